"""Order tracker, simple order, depth level, depth and logger."""

from __future__ import annotations

import _vantrel

from ._base import Proxy


class OrderTracker(Proxy):
    pass


_vantrel.OrderTracker_swigregister(OrderTracker)


class SimpleOrder(Proxy):
    pass


_vantrel.SimpleOrder_swigregister(SimpleOrder)


class DepthLevel(Proxy):
    pass


_vantrel.DepthLevel_swigregister(DepthLevel)


class vantrel_book_Depth(Proxy):
    pass


_vantrel.vantrel_book_Depth_swigregister(vantrel_book_Depth)


class Logger(Proxy):
    pass


_vantrel.Logger_swigregister(Logger)
