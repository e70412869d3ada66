"""vantrel: an order-matching engine for limit order books.

Price-time matching with market, limit, stop, all-or-none,
immediate-or-cancel and fill-or-kill orders; events delivered to listeners
in order; a five-level aggregated depth with best-bid-and-offer tracking.

Plain-Python helpers live in :mod:`vantrel.snapshot` (``snapshot(book)``,
``depth_table``, ``book_text``, ``InStepListener``); the command line is
``python -m vantrel``.
"""

from __future__ import annotations

import _vantrel

from ._base import Proxy
from ._vocabulary import ComparablePrice, Order
from ._values import DepthLevel, Logger, OrderTracker, SimpleOrder, vantrel_book_Depth
from ._books import DepthOrderBook, SimpleOrderBook, vantrel_book_OrderBook
from ._listeners import (
    DepthListener,
    DepthOrderBookBboListener,
    OrderBookListener,
    OrderListener,
    vantrel_book_OrderBookListener,
)
from ._containers import OrderTrackerMap, SwigPyIterator, depth_level_vector
from .snapshot import DepthSnapshot, InStepListener, Level, book_text, depth_table

__version__ = "0.1.0"

DEPTH: int = _vantrel.DEPTH
SHARED_PTR_DISOWN: int = _vantrel.SHARED_PTR_DISOWN
oc_no_conditions: int = _vantrel.oc_no_conditions
oc_all_or_none: int = _vantrel.oc_all_or_none
oc_immediate_or_cancel: int = _vantrel.oc_immediate_or_cancel
oc_fill_or_kill: int = _vantrel.oc_fill_or_kill
oc_stop: int = _vantrel.oc_stop
os_new: int = _vantrel.os_new
os_accepted: int = _vantrel.os_accepted
os_complete: int = _vantrel.os_complete
os_cancelled: int = _vantrel.os_cancelled
os_rejected: int = _vantrel.os_rejected

__all__ = [
    "ComparablePrice", "Order", "DepthLevel", "Logger", "OrderTracker", "SimpleOrder",
    "vantrel_book_Depth", "vantrel_book_OrderBook", "DepthOrderBook", "SimpleOrderBook",
    "OrderListener", "vantrel_book_OrderBookListener", "OrderBookListener", "DepthListener",
    "DepthOrderBookBboListener", "SwigPyIterator", "depth_level_vector", "OrderTrackerMap",
    "DEPTH", "SHARED_PTR_DISOWN", "oc_no_conditions", "oc_all_or_none",
    "oc_immediate_or_cancel", "oc_fill_or_kill", "oc_stop", "os_new", "os_accepted",
    "os_complete", "os_cancelled", "os_rejected", "Proxy",
    "InStepListener", "DepthSnapshot", "Level", "book_text", "depth_table",
]
