"""Order books."""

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
