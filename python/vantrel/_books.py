"""Order books and their listeners."""

from __future__ import annotations

import _vantrel

from ._base import Proxy


class vantrel_book_OrderBook(Proxy):
    pass


_vantrel.vantrel_book_OrderBook_swigregister(vantrel_book_OrderBook)


class DepthOrderBook(vantrel_book_OrderBook):
    pass


_vantrel.DepthOrderBook_swigregister(DepthOrderBook)


class SimpleOrderBook(Proxy):
    pass


_vantrel.SimpleOrderBook_swigregister(SimpleOrderBook)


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
