"""Order books.

``vantrel_book_OrderBook`` is the limit order book of one instrument over
shared ``SimpleOrder`` objects; ``DepthOrderBook`` adds an aggregated depth
of five visible levels per side; ``SimpleOrderBook`` is the book over plain
order pointers.  Every book can be subclassed: the engine then calls the
subclass's methods for its event hooks (``on_accept``, ``on_fill``, ...),
``perform_callback`` and ``match_order``.  Those hooks are protected: they
can be called only from their own override, typically to run the base
implementation with ``super()``.
"""

from __future__ import annotations

import weakref
from typing import Any, Optional

import _vantrel
from _vantrel_methods import flat_method

from ._base import Proxy, director_arg

# A method descriptor: `obj.method(...)` makes no bound method per call.
_instance_method = flat_method


def _book_repr(book: Any) -> str:
    name = type(book).__name__
    try:
        symbol = _vantrel.vantrel_book_OrderBook_symbol(book)
        market = _vantrel.vantrel_book_OrderBook_market_price(book)
    except (ReferenceError, AttributeError, TypeError, ValueError):
        return f"<{name} (no native book)>"
    try:
        sizes = (f" bids={len(_vantrel.vantrel_book_OrderBook_bids(book))}"
                 f" asks={len(_vantrel.vantrel_book_OrderBook_asks(book))}")
    except Exception:  # noqa: BLE001 - a representation never fails
        sizes = ""
    return f"<{name} symbol={symbol!r}{sizes} market_price={market}>"


class vantrel_book_OrderBook(Proxy):
    """The limit order book of one instrument.

    ``add(order[, conditions]) -> bool`` enters an order (True when it traded
    on entry), ``cancel(order)`` removes a resting or held stop order and
    ``replace(order[, size_delta[, new_price]]) -> bool`` changes a resting
    order (0 or an argument left out keeps the quantity or the price; True
    when it traded at once).  Arguments are passed by position only.
    Each changes the book at once and delivers the resulting events before it
    returns: first to the book's own hooks, then to the listeners that are set.
    """

    def __init__(self, *args: Any) -> None:
        """``vantrel_book_OrderBook([symbol])``; the symbol is "unknown" when left out."""
        _vantrel.vantrel_book_OrderBook_swiginit(
            self, _vantrel.new_vantrel_book_OrderBook(director_arg(self, vantrel_book_OrderBook), *args))

    __swig_destroy__ = _vantrel.delete_vantrel_book_OrderBook

    def __disown__(self) -> Any:
        self.this.disown()
        _vantrel.disown_vantrel_book_OrderBook(self)
        return weakref.proxy(self)

    def __repr__(self) -> str:
        return _book_repr(self)

    # Order entry: the flat functions themselves, bound as methods.
    add = _instance_method(_vantrel.vantrel_book_OrderBook_add)
    cancel = _instance_method(_vantrel.vantrel_book_OrderBook_cancel)
    replace = _instance_method(_vantrel.vantrel_book_OrderBook_replace)

    def set_symbol(self, symbol: str) -> None:
        _vantrel.vantrel_book_OrderBook_set_symbol(self, symbol)

    def symbol(self) -> str:
        return _vantrel.vantrel_book_OrderBook_symbol(self)

    def set_order_listener(self, listener: Any) -> None:
        """Sets (or with None clears) the order listener; the book keeps it alive while set."""
        _vantrel.vantrel_book_OrderBook_set_order_listener(self, listener)

    def set_trade_listener(self, listener: Any) -> None:
        _vantrel.vantrel_book_OrderBook_set_trade_listener(self, listener)

    def set_order_book_listener(self, listener: Any) -> None:
        """Sets (or with None clears) the listener told at the end of every change."""
        _vantrel.vantrel_book_OrderBook_set_order_book_listener(self, listener)

    def set_logger(self, logger: Any) -> None:
        _vantrel.vantrel_book_OrderBook_set_logger(self, logger)

    def set_market_price(self, price: int) -> None:
        """Stores a market price and releases the stop orders it reaches (submitted by the next add)."""
        _vantrel.vantrel_book_OrderBook_set_market_price(self, price)

    def market_price(self) -> int:
        return _vantrel.vantrel_book_OrderBook_market_price(self)

    def bids(self) -> Any:
        """Live view of the resting buy orders (valid while the book lives)."""
        return _vantrel.vantrel_book_OrderBook_bids(self)

    def asks(self) -> Any:
        return _vantrel.vantrel_book_OrderBook_asks(self)

    def stopBids(self) -> Any:
        return _vantrel.vantrel_book_OrderBook_stopBids(self)

    def stopAsks(self) -> Any:
        return _vantrel.vantrel_book_OrderBook_stopAsks(self)

    def log(self, out: Any) -> Any:
        return _vantrel.vantrel_book_OrderBook_log(self, out)

    def perform_callbacks(self) -> None:
        """Deprecated: does nothing but warn once."""
        _vantrel.vantrel_book_OrderBook_perform_callbacks(self)

    def move_callbacks(self, callbacks: Any) -> None:
        """Deprecated: does nothing but warn once."""
        _vantrel.vantrel_book_OrderBook_move_callbacks(self, callbacks)

    # Protected members: overridable; callable only from their own override.

    def perform_callback(self, cb: Any) -> None:
        _vantrel.vantrel_book_OrderBook_perform_callback(self, cb)

    def match_order(self, inbound: Any, inbound_price: int, current_orders: Any, deferred_aons: Any) -> bool:
        return _vantrel.vantrel_book_OrderBook_match_order(self, inbound, inbound_price, current_orders,
                                                          deferred_aons)

    def on_accept(self, order: Any, quantity: int) -> None:
        _vantrel.vantrel_book_OrderBook_on_accept(self, order, quantity)

    def on_accept_stop(self, order: Any) -> None:
        _vantrel.vantrel_book_OrderBook_on_accept_stop(self, order)

    def on_trigger_stop(self, order: Any) -> None:
        _vantrel.vantrel_book_OrderBook_on_trigger_stop(self, order)

    def on_reject(self, order: Any, reason: Optional[str]) -> None:
        _vantrel.vantrel_book_OrderBook_on_reject(self, order, reason)

    def on_fill(self, order: Any, counter_order: Any, qty: int, price: int, order_complete: bool,
                counter_complete: bool) -> None:
        _vantrel.vantrel_book_OrderBook_on_fill(self, order, counter_order, qty, price, order_complete,
                                               counter_complete)

    def on_cancel(self, order: Any, quantity: int) -> None:
        _vantrel.vantrel_book_OrderBook_on_cancel(self, order, quantity)

    def on_cancel_stop(self, order: Any) -> None:
        _vantrel.vantrel_book_OrderBook_on_cancel_stop(self, order)

    def on_cancel_reject(self, order: Any, reason: Optional[str]) -> None:
        _vantrel.vantrel_book_OrderBook_on_cancel_reject(self, order, reason)

    def on_replace(self, order: Any, current_qty: int, new_qty: int, new_price: int) -> None:
        _vantrel.vantrel_book_OrderBook_on_replace(self, order, current_qty, new_qty, new_price)

    def on_replace_reject(self, order: Any, reason: Optional[str]) -> None:
        _vantrel.vantrel_book_OrderBook_on_replace_reject(self, order, reason)

    def on_trade(self, book: Any, qty: int, price: int) -> None:
        _vantrel.vantrel_book_OrderBook_on_trade(self, book, qty, price)

    def on_order_book_change(self) -> None:
        _vantrel.vantrel_book_OrderBook_on_order_book_change(self)


# The protected members above only hand the call to their flat function;
# so marked, the binding runs that function's engine implementation itself
# when a subclass does not override one, instead of calling into Python.
_PROTECTED = ("perform_callback", "match_order", "on_accept", "on_accept_stop", "on_trigger_stop",
              "on_reject", "on_fill", "on_cancel", "on_cancel_stop", "on_cancel_reject", "on_replace",
              "on_replace_reject", "on_trade", "on_order_book_change")


def _mark_handoffs(cls: type, prefix: str, names: Any) -> None:
    # The mark names the method it is put on, so that a decorator that
    # copies a method's attributes does not carry it over.
    for name in names:
        method = cls.__dict__[name]
        method.__vantrel_handoff__ = (getattr(_vantrel, prefix + name), method, method.__code__)


_mark_handoffs(vantrel_book_OrderBook, "vantrel_book_OrderBook_", _PROTECTED)
_vantrel.vantrel_book_OrderBook_swigregister(vantrel_book_OrderBook)


class DepthOrderBook(vantrel_book_OrderBook):
    """An order book that also aggregates its resting limit orders into a depth.

    A depth listener hears of every change of the depth, a best-bid-and-offer
    listener of every change of a best level, each at most once per operation.
    """

    def __init__(self, *args: Any) -> None:
        """``DepthOrderBook([symbol])``; the symbol is "unknown" when left out."""
        _vantrel.DepthOrderBook_swiginit(
            self, _vantrel.new_DepthOrderBook(director_arg(self, DepthOrderBook), *args))

    __swig_destroy__ = _vantrel.delete_DepthOrderBook

    def __disown__(self) -> Any:
        self.this.disown()
        _vantrel.disown_DepthOrderBook(self)
        return weakref.proxy(self)

    def set_bbo_listener(self, listener: Any) -> None:
        _vantrel.DepthOrderBook_set_bbo_listener(self, listener)

    def set_depth_listener(self, listener: Any) -> None:
        _vantrel.DepthOrderBook_set_depth_listener(self, listener)

    def depth(self) -> Any:
        """The book's depth (valid while the book lives)."""
        return _vantrel.DepthOrderBook_depth(self)

    def perform_callback(self, cb: Any) -> None:
        _vantrel.DepthOrderBook_perform_callback(self, cb)

    def match_order(self, inbound: Any, inbound_price: int, current_orders: Any, deferred_aons: Any) -> bool:
        return _vantrel.DepthOrderBook_match_order(self, inbound, inbound_price, current_orders, deferred_aons)

    def on_accept(self, order: Any, quantity: int) -> None:
        _vantrel.DepthOrderBook_on_accept(self, order, quantity)

    def on_accept_stop(self, order: Any) -> None:
        _vantrel.DepthOrderBook_on_accept_stop(self, order)

    def on_trigger_stop(self, order: Any) -> None:
        _vantrel.DepthOrderBook_on_trigger_stop(self, order)

    def on_reject(self, order: Any, reason: Optional[str]) -> None:
        _vantrel.DepthOrderBook_on_reject(self, order, reason)

    def on_fill(self, order: Any, counter_order: Any, qty: int, price: int, order_complete: bool,
                counter_complete: bool) -> None:
        _vantrel.DepthOrderBook_on_fill(self, order, counter_order, qty, price, order_complete, counter_complete)

    def on_cancel(self, order: Any, quantity: int) -> None:
        _vantrel.DepthOrderBook_on_cancel(self, order, quantity)

    def on_cancel_stop(self, order: Any) -> None:
        _vantrel.DepthOrderBook_on_cancel_stop(self, order)

    def on_cancel_reject(self, order: Any, reason: Optional[str]) -> None:
        _vantrel.DepthOrderBook_on_cancel_reject(self, order, reason)

    def on_replace(self, order: Any, current_qty: int, new_qty: int, new_price: int) -> None:
        _vantrel.DepthOrderBook_on_replace(self, order, current_qty, new_qty, new_price)

    def on_replace_reject(self, order: Any, reason: Optional[str]) -> None:
        _vantrel.DepthOrderBook_on_replace_reject(self, order, reason)

    def on_trade(self, book: Any, qty: int, price: int) -> None:
        _vantrel.DepthOrderBook_on_trade(self, book, qty, price)

    def on_order_book_change(self) -> None:
        _vantrel.DepthOrderBook_on_order_book_change(self)


_mark_handoffs(DepthOrderBook, "DepthOrderBook_", _PROTECTED)
_vantrel.DepthOrderBook_swigregister(DepthOrderBook)


class SimpleOrderBook(Proxy):
    """The book over plain order pointers; from Python it can be made,
    subclassed (``perform_callback`` receives every event) and destroyed."""

    def __init__(self) -> None:
        _vantrel.SimpleOrderBook_swiginit(self, _vantrel.new_SimpleOrderBook(director_arg(self, SimpleOrderBook)))

    __swig_destroy__ = _vantrel.delete_SimpleOrderBook

    def __disown__(self) -> Any:
        self.this.disown()
        _vantrel.disown_SimpleOrderBook(self)
        return weakref.proxy(self)

    def __repr__(self) -> str:
        return f"<{type(self).__name__}>"

    def perform_callback(self, cb: Any) -> None:
        _vantrel.SimpleOrderBook_perform_callback(self, cb)


_mark_handoffs(SimpleOrderBook, "SimpleOrderBook_", ("perform_callback",))
_vantrel.SimpleOrderBook_swigregister(SimpleOrderBook)
