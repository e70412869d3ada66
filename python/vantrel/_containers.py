"""Iterators, depth level vectors and order tracker maps."""

from __future__ import annotations

import _vantrel

from ._base import Proxy


class SwigPyIterator(Proxy):
    pass


_vantrel.SwigPyIterator_swigregister(SwigPyIterator)


class depth_level_vector(Proxy):
    pass


_vantrel.depth_level_vector_swigregister(depth_level_vector)


class OrderTrackerMap(Proxy):
    pass


_vantrel.OrderTrackerMap_swigregister(OrderTrackerMap)
