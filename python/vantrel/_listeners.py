"""Listener interfaces of the books: subclass them in Python.

A book calls its listeners during every operation, after the book has
changed.  Subclass the interface and override the methods you need::

    class Fills(vantrel.OrderListener):
        def on_fill(self, order, matched, qty, price):
            print(order.order_id_, matched.order_id_, qty, price)

The abstract methods that a subclass does not override raise RuntimeError
when the book calls them; the book reports that on standard error (or to its
logger) and goes on.  Each call receives new Python objects: recognise an
order by its data (its id), not by identity.  A book keeps the listeners set
on it alive while they are set.
"""

from __future__ import annotations

import weakref
from typing import TYPE_CHECKING, Any

import _vantrel

from ._base import Proxy, director_arg

if TYPE_CHECKING:
    from ._books import DepthOrderBook, SimpleOrderBook
    from ._values import SimpleOrder, vantrel_book_Depth


class OrderListener(Proxy):
    """Told of every event that concerns an order: one call per event.

    A fill reaches it once, naming both orders: ``order`` is the order being
    matched, ``matched_order`` the resting order it traded with.  A held stop
    order is reported as accepted and its release by ``on_trigger_stop``.
    """

    def __init__(self) -> None:
        _vantrel.OrderListener_swiginit(self, _vantrel.new_OrderListener(director_arg(self, OrderListener)))

    def on_accept(self, order: SimpleOrder) -> None:
        return _vantrel.OrderListener_on_accept(self, order)

    def on_trigger_stop(self, order: SimpleOrder) -> None:
        """A held stop order was released; does nothing unless overridden."""
        return _vantrel.OrderListener_on_trigger_stop(self, order)

    def on_reject(self, order: SimpleOrder, reason: str) -> None:
        return _vantrel.OrderListener_on_reject(self, order, reason)

    def on_fill(self, order: SimpleOrder, matched_order: SimpleOrder, fill_qty: int, fill_price: int) -> None:
        return _vantrel.OrderListener_on_fill(self, order, matched_order, fill_qty, fill_price)

    def on_cancel(self, order: SimpleOrder) -> None:
        return _vantrel.OrderListener_on_cancel(self, order)

    def on_cancel_reject(self, order: SimpleOrder, reason: str) -> None:
        return _vantrel.OrderListener_on_cancel_reject(self, order, reason)

    def on_replace(self, order: SimpleOrder, size_delta: int, new_price: int) -> None:
        return _vantrel.OrderListener_on_replace(self, order, size_delta, new_price)

    def on_replace_reject(self, order: SimpleOrder, reason: str) -> None:
        return _vantrel.OrderListener_on_replace_reject(self, order, reason)

    __swig_destroy__ = _vantrel.delete_OrderListener

    def __disown__(self) -> Any:
        self.this.disown()
        _vantrel.disown_OrderListener(self)
        return weakref.proxy(self)


_vantrel.OrderListener_swigregister(OrderListener)


class vantrel_book_OrderBookListener(Proxy):
    """Told once at the end of every operation that changed a depth order book."""

    def __init__(self) -> None:
        _vantrel.vantrel_book_OrderBookListener_swiginit(
            self, _vantrel.new_vantrel_book_OrderBookListener(director_arg(self, vantrel_book_OrderBookListener)))

    def on_order_book_change(self, book: DepthOrderBook) -> None:
        return _vantrel.vantrel_book_OrderBookListener_on_order_book_change(self, book)

    __swig_destroy__ = _vantrel.delete_vantrel_book_OrderBookListener

    def __disown__(self) -> Any:
        self.this.disown()
        _vantrel.disown_vantrel_book_OrderBookListener(self)
        return weakref.proxy(self)


_vantrel.vantrel_book_OrderBookListener_swigregister(vantrel_book_OrderBookListener)


class OrderBookListener(Proxy):
    """Told once at the end of every operation that changed a simple order book."""

    def __init__(self) -> None:
        _vantrel.OrderBookListener_swiginit(self, _vantrel.new_OrderBookListener(director_arg(self, OrderBookListener)))

    def on_order_book_change(self, book: SimpleOrderBook) -> None:
        return _vantrel.OrderBookListener_on_order_book_change(self, book)

    __swig_destroy__ = _vantrel.delete_OrderBookListener

    def __disown__(self) -> Any:
        self.this.disown()
        _vantrel.disown_OrderBookListener(self)
        return weakref.proxy(self)


_vantrel.OrderBookListener_swigregister(OrderBookListener)


class DepthListener(Proxy):
    """Told when anything in a depth order book's depth changed.

    At most once per book operation, after all of its events have updated
    the depth.  The book and depth passed are valid while the book lives.
    """

    def __init__(self) -> None:
        _vantrel.DepthListener_swiginit(self, _vantrel.new_DepthListener(director_arg(self, DepthListener)))

    def on_depth_change(self, book: DepthOrderBook, depth: vantrel_book_Depth) -> None:
        return _vantrel.DepthListener_on_depth_change(self, book, depth)

    __swig_destroy__ = _vantrel.delete_DepthListener

    def __disown__(self) -> Any:
        self.this.disown()
        _vantrel.disown_DepthListener(self)
        return weakref.proxy(self)


_vantrel.DepthListener_swigregister(DepthListener)


class DepthOrderBookBboListener(Proxy):
    """Told when the best bid or the best offer of a depth order book changed.

    At most once per book operation, after the depth listener.
    """

    def __init__(self) -> None:
        _vantrel.DepthOrderBookBboListener_swiginit(
            self, _vantrel.new_DepthOrderBookBboListener(director_arg(self, DepthOrderBookBboListener)))

    def on_bbo_change(self, book: DepthOrderBook, depth: vantrel_book_Depth) -> None:
        return _vantrel.DepthOrderBookBboListener_on_bbo_change(self, book, depth)

    __swig_destroy__ = _vantrel.delete_DepthOrderBookBboListener

    def __disown__(self) -> Any:
        self.this.disown()
        _vantrel.disown_DepthOrderBookBboListener(self)
        return weakref.proxy(self)


_vantrel.DepthOrderBookBboListener_swigregister(DepthOrderBookBboListener)
