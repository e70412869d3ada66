"""Order tracker, simple order, depth level, depth and logger."""

from __future__ import annotations

import weakref
from typing import TYPE_CHECKING, Any, Optional

import _vantrel
from _vantrel_methods import flat_method, initialiser, install_class_call

from ._base import Proxy, director_arg
from ._vocabulary import Order

_STATE_NAMES = {
    _vantrel.os_new: "os_new",
    _vantrel.os_accepted: "os_accepted",
    _vantrel.os_complete: "os_complete",
    _vantrel.os_cancelled: "os_cancelled",
    _vantrel.os_rejected: "os_rejected",
}

# A representation never fails: an object whose native part is gone, or a
# Python subclass whose own methods fail, shows the plain proxy form.
_REPR_ERRORS = (Exception,)

# A method descriptor: `obj.method(...)` makes no bound method per call.
_instance_method = flat_method


class OrderTracker(Proxy):
    """The book's record of one order: its open and reserved quantity and its conditions."""

    def __init__(self, *args: Any) -> None:
        """``OrderTracker(order[, conditions])``, by position; the order must not be None."""
        _vantrel.OrderTracker_swiginit(self, _vantrel.new_OrderTracker(*args))

    def change_qty(self, size_delta: int) -> None:
        """Adds a signed change to the open quantity; a reduction beyond it raises RuntimeError."""
        return _vantrel.OrderTracker_change_qty(self, size_delta)

    def fill(self, qty: int) -> None:
        """Lowers the open quantity; a fill larger than it raises RuntimeError."""
        return _vantrel.OrderTracker_fill(self, qty)

    def filled(self) -> bool:
        return _vantrel.OrderTracker_filled(self)

    def filled_qty(self) -> int:
        return _vantrel.OrderTracker_filled_qty(self)

    def open_qty(self) -> int:
        return _vantrel.OrderTracker_open_qty(self)

    def ptr(self) -> Optional["SimpleOrder"]:
        """The order, as a new object sharing it."""
        return _vantrel.OrderTracker_ptr(self)

    def all_or_none(self) -> bool:
        return _vantrel.OrderTracker_all_or_none(self)

    def immediate_or_cancel(self) -> bool:
        return _vantrel.OrderTracker_immediate_or_cancel(self)

    def reserve(self, reserved: int) -> int:
        """Sets quantity aside (negative gives it back); returns the new open quantity."""
        return _vantrel.OrderTracker_reserve(self, reserved)

    def __repr__(self) -> str:
        try:
            order = self.ptr()
            order_id = order.order_id_ if order is not None else None
            return (f"<OrderTracker order={order_id} open_qty={self.open_qty()} "
                    f"filled={self.filled()} aon={self.all_or_none()} "
                    f"ioc={self.immediate_or_cancel()}>")
        except _REPR_ERRORS:
            return Proxy.__repr__(self)

    __swig_destroy__ = _vantrel.delete_OrderTracker


_vantrel.OrderTracker_swigregister(OrderTracker)


class SimpleOrder(Order):
    """An order with its own state, filled quantity and cost and a process-unique id.

    ``SimpleOrder(is_buy, price, qty, stop_price=0, conditions=0)``; price 0 is a
    market order.  Subclass it to answer the book's reads of an order in Python.
    """

    # Orders are made in hot loops: the initialiser installed below runs a
    # call by position natively, as this one would, and hands every other
    # call (keywords, a wrong count) to this one.  Passing the defaults
    # explicitly builds the same order as the shorter constructors.
    def __init__(self, is_buy: bool, price: int, qty: int, stop_price: int = 0,
                 conditions: int = 0) -> None:
        if not isinstance(self, SimpleOrder):
            raise TypeError(f"SimpleOrder.__init__() needs a SimpleOrder instance, not {type(self).__name__}")
        _vantrel.SimpleOrder_swiginit(self, _vantrel.new_SimpleOrder(
            None if type(self) is SimpleOrder else self, is_buy, price, qty, stop_price, conditions))

    if TYPE_CHECKING:
        def state(self) -> int: ...
        def is_buy(self) -> bool: ...
        def price(self) -> int: ...
        def stop_price(self) -> int: ...
        def order_qty(self) -> int: ...
        def open_qty(self) -> int: ...
        def filled_qty(self) -> int: ...
        def filled_cost(self) -> int: ...
        def fill(self, fill_qty: int, fill_cost: int, fill_id: int) -> None: ...
        def conditions(self) -> int: ...
        def all_or_none(self) -> bool: ...
        def immediate_or_cancel(self) -> bool: ...
        def accept(self) -> None: ...
        def cancel(self) -> None: ...
        def replace(self, size_delta: int, new_price: int) -> None: ...
    else:
        # Listeners and order subclasses call these all the time: the flat
        # functions themselves, bound as methods, skip a Python frame each.
        #   state()                   one of the ``os_`` constants
        #   fill(qty, cost, fill_id)  adds a fill; complete once nothing is open
        #   replace(size_delta, new_price)
        #       for an accepted order: adds ``size_delta`` (two's complement
        #       for a reduction) and sets the price
        state = _instance_method(_vantrel.SimpleOrder_state)
        is_buy = _instance_method(_vantrel.SimpleOrder_is_buy)
        price = _instance_method(_vantrel.SimpleOrder_price)
        stop_price = _instance_method(_vantrel.SimpleOrder_stop_price)
        order_qty = _instance_method(_vantrel.SimpleOrder_order_qty)
        open_qty = _instance_method(_vantrel.SimpleOrder_open_qty)
        filled_qty = _instance_method(_vantrel.SimpleOrder_filled_qty)
        filled_cost = _instance_method(_vantrel.SimpleOrder_filled_cost)
        fill = _instance_method(_vantrel.SimpleOrder_fill)
        conditions = _instance_method(_vantrel.SimpleOrder_conditions)
        all_or_none = _instance_method(_vantrel.SimpleOrder_all_or_none)
        immediate_or_cancel = _instance_method(_vantrel.SimpleOrder_immediate_or_cancel)
        accept = _instance_method(_vantrel.SimpleOrder_accept)
        cancel = _instance_method(_vantrel.SimpleOrder_cancel)
        replace = _instance_method(_vantrel.SimpleOrder_replace)

    def is_limit(self) -> bool:
        """True unless the order is a market order (price 0)."""
        return self.price() != 0

    order_id_ = property(_vantrel.SimpleOrder_order_id__get, doc="The order's id, fixed at construction")

    def __disown__(self) -> Any:
        self.this.disown()
        _vantrel.disown_SimpleOrder(self)
        return weakref.proxy(self)

    def __repr__(self) -> str:
        # The order's own record, also for a subclass that answers differently.
        try:
            f = _vantrel
            side = "buy" if f.SimpleOrder_is_buy(self) else "sell"
            price = f.SimpleOrder_price(self)
            text = (f"<SimpleOrder #{self.order_id_} {side} {f.SimpleOrder_order_qty(self)} @ "
                    f"{price if price else 'market'}")
            stop = f.SimpleOrder_stop_price(self)
            if stop:
                text += f" stop {stop}"
            conditions = f.SimpleOrder_conditions(self)
            if conditions:
                text += f" conditions={conditions}"
            state = f.SimpleOrder_state(self)
            text += (f" {_STATE_NAMES.get(state, state)} filled={f.SimpleOrder_filled_qty(self)}"
                     f" cost={f.SimpleOrder_filled_cost(self)}>")
            return text
        except _REPR_ERRORS:
            return Proxy.__repr__(self)

    __swig_destroy__ = _vantrel.delete_SimpleOrder


SimpleOrder.__init__ = initialiser(  # type: ignore[method-assign]
    SimpleOrder, _vantrel.new_SimpleOrder, _vantrel.SimpleOrder_swiginit, SimpleOrder.__init__, 3, 2)
install_class_call(SimpleOrder)
_vantrel.SimpleOrder_swigregister(SimpleOrder)


class DepthLevel(Proxy):
    """One aggregated price level: order count and total open quantity at a price."""

    def __init__(self) -> None:
        _vantrel.DepthLevel_swiginit(self, _vantrel.new_DepthLevel())

    def price(self) -> int:
        return _vantrel.DepthLevel_price(self)

    def order_count(self) -> int:
        return _vantrel.DepthLevel_order_count(self)

    def aggregate_qty(self) -> int:
        return _vantrel.DepthLevel_aggregate_qty(self)

    def is_excess(self) -> bool:
        return _vantrel.DepthLevel_is_excess(self)

    def init(self, price: int, is_excess: bool) -> None:
        return _vantrel.DepthLevel_init(self, price, is_excess)

    def add_order(self, qty: int) -> None:
        return _vantrel.DepthLevel_add_order(self, qty)

    def increase_qty(self, qty: int) -> None:
        return _vantrel.DepthLevel_increase_qty(self, qty)

    def decrease_qty(self, qty: int) -> None:
        return _vantrel.DepthLevel_decrease_qty(self, qty)

    def set(self, *args: Any) -> None:
        """``set(price, qty, order_count, last_change=0)``."""
        return _vantrel.DepthLevel_set(self, *args)

    def close_order(self, qty: int) -> bool:
        """Takes one order off the level; True when the level became empty."""
        return _vantrel.DepthLevel_close_order(self, qty)

    def last_change(self, *args: Any) -> Any:
        """Without an argument, the change id of the last visible change; with one, sets it."""
        return _vantrel.DepthLevel_last_change(self, *args)

    def changed_since(self, last_published_change: int) -> bool:
        return _vantrel.DepthLevel_changed_since(self, last_published_change)

    last_change_ = property(_vantrel.DepthLevel_last_change__get, _vantrel.DepthLevel_last_change__set,
                            doc="Change id of the last visible change to the level")

    def __repr__(self) -> str:
        try:
            text = (f"<DepthLevel price={self.price()} orders={self.order_count()} "
                    f"qty={self.aggregate_qty()} last_change={self.last_change_}")
            return text + (" excess>" if self.is_excess() else ">")
        except _REPR_ERRORS:
            return Proxy.__repr__(self)

    __swig_destroy__ = _vantrel.delete_DepthLevel


_vantrel.DepthLevel_swigregister(DepthLevel)


class vantrel_book_Depth(Proxy):
    """The aggregated depth: five visible levels per side, best first, with change ids."""

    def __init__(self) -> None:
        _vantrel.vantrel_book_Depth_swiginit(self, _vantrel.new_vantrel_book_Depth())

    def bids(self) -> DepthLevel:
        """The best bid slot (a level inside the depth)."""
        return _vantrel.vantrel_book_Depth_bids(self)

    def asks(self) -> DepthLevel:
        """The best ask slot (a level inside the depth)."""
        return _vantrel.vantrel_book_Depth_asks(self)

    def last_bid_level(self) -> DepthLevel:
        return _vantrel.vantrel_book_Depth_last_bid_level(self)

    def last_ask_level(self) -> DepthLevel:
        return _vantrel.vantrel_book_Depth_last_ask_level(self)

    def end(self) -> DepthLevel:
        """One past the last ask slot: a position to compare with, not a level to read."""
        return _vantrel.vantrel_book_Depth_end(self)

    def add_order(self, price: int, qty: int, is_bid: bool) -> None:
        return _vantrel.vantrel_book_Depth_add_order(self, price, qty, is_bid)

    def ignore_fill_qty(self, qty: int, is_bid: bool) -> None:
        return _vantrel.vantrel_book_Depth_ignore_fill_qty(self, qty, is_bid)

    def fill_order(self, price: int, fill_qty: int, filled: bool, is_bid: bool) -> None:
        return _vantrel.vantrel_book_Depth_fill_order(self, price, fill_qty, filled, is_bid)

    def close_order(self, price: int, open_qty: int, is_bid: bool) -> bool:
        return _vantrel.vantrel_book_Depth_close_order(self, price, open_qty, is_bid)

    def change_qty_order(self, price: int, qty_delta: int, is_bid: bool) -> None:
        return _vantrel.vantrel_book_Depth_change_qty_order(self, price, qty_delta, is_bid)

    def replace_order(self, current_price: int, new_price: int, current_qty: int, new_qty: int,
                      is_bid: bool) -> bool:
        return _vantrel.vantrel_book_Depth_replace_order(self, current_price, new_price, current_qty,
                                                         new_qty, is_bid)

    def needs_bid_restoration(self, restoration_price: Any) -> bool:
        return _vantrel.vantrel_book_Depth_needs_bid_restoration(self, restoration_price)

    def needs_ask_restoration(self, restoration_price: Any) -> bool:
        return _vantrel.vantrel_book_Depth_needs_ask_restoration(self, restoration_price)

    def changed(self) -> bool:
        return _vantrel.vantrel_book_Depth_changed(self)

    def last_change(self) -> int:
        return _vantrel.vantrel_book_Depth_last_change(self)

    def last_published_change(self) -> int:
        return _vantrel.vantrel_book_Depth_last_published_change(self)

    def published(self) -> None:
        return _vantrel.vantrel_book_Depth_published(self)

    def get_bid_levels(self) -> Any:
        """A new vector of the five bid slots, best first, free slots included."""
        return _vantrel.vantrel_book_Depth_get_bid_levels(self)

    def get_ask_levels(self) -> Any:
        """A new vector of the five ask slots, best first, free slots included."""
        return _vantrel.vantrel_book_Depth_get_ask_levels(self)

    def __repr__(self) -> str:
        try:
            sides = []
            for name, level in (("bid", self.bids()), ("ask", self.asks())):
                price = level.price()
                sides.append(f"{name} {level.aggregate_qty()} @ {price}" if price else f"{name} none")
            return f"<vantrel_book_Depth best {', '.join(sides)}; change {self.last_change()}>"
        except _REPR_ERRORS:
            return Proxy.__repr__(self)

    __swig_destroy__ = _vantrel.delete_vantrel_book_Depth


_vantrel.vantrel_book_Depth_swigregister(vantrel_book_Depth)


class Logger(Proxy):
    """Receives the failures a book's event delivery catches (no Python implementation)."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        raise AttributeError("No constructor defined - class is abstract")

    def log_exception(self, message: str, ex: Any) -> None:
        return _vantrel.Logger_log_exception(self, message, ex)

    def log_message(self, message: str) -> None:
        return _vantrel.Logger_log_message(self, message)

    __swig_destroy__ = _vantrel.delete_Logger


_vantrel.Logger_swigregister(Logger)
