"""Listener interfaces of the books: subclass them in Python."""

from __future__ import annotations

import _vantrel

from ._base import Proxy


class OrderListener(Proxy):
    pass


_vantrel.OrderListener_swigregister(OrderListener)


class vantrel_book_OrderBookListener(Proxy):
    pass


_vantrel.vantrel_book_OrderBookListener_swigregister(vantrel_book_OrderBookListener)


class OrderBookListener(Proxy):
    pass


_vantrel.OrderBookListener_swigregister(OrderBookListener)


class DepthListener(Proxy):
    pass


_vantrel.DepthListener_swigregister(DepthListener)


class DepthOrderBookBboListener(Proxy):
    pass


_vantrel.DepthOrderBookBboListener_swigregister(DepthOrderBookBboListener)
