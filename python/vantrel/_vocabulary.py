"""Side-aware price keys and the abstract order."""

from __future__ import annotations

from typing import Any

import _vantrel

from ._base import Proxy


class ComparablePrice(Proxy):
    """A price on one side of the book; less means ahead in the book."""

    def __init__(self, is_buy: bool, price: int) -> None:
        _vantrel.ComparablePrice_swiginit(self, _vantrel.new_ComparablePrice(is_buy, price))

    def matches(self, rhs: int) -> bool:
        """Whether an order of the other side priced ``rhs`` can trade against this price."""
        return _vantrel.ComparablePrice_matches(self, rhs)

    def __lt__(self, other: Any) -> Any:
        return _vantrel.ComparablePrice___lt__(self, other)

    def __le__(self, other: Any) -> Any:
        return _vantrel.ComparablePrice___le__(self, other)

    def __ge__(self, other: Any) -> Any:
        return _vantrel.ComparablePrice___ge__(self, other)

    def __eq__(self, other: Any) -> Any:
        return _vantrel.ComparablePrice___eq__(self, other)

    def __ne__(self, other: Any) -> Any:
        return _vantrel.ComparablePrice___ne__(self, other)

    def __gt__(self, other: Any) -> Any:
        return _vantrel.ComparablePrice___gt__(self, other)

    __hash__ = None  # type: ignore[assignment]

    def price(self) -> int:
        return _vantrel.ComparablePrice_price(self)

    def isBuy(self) -> bool:
        return _vantrel.ComparablePrice_isBuy(self)

    def isMarket(self) -> bool:
        return _vantrel.ComparablePrice_isMarket(self)

    # Neither text fails: a key whose native part is gone shows the plain
    # proxy form.
    def __str__(self) -> str:
        try:
            side = "Buy at " if self.isBuy() else "Sell at "
            return side + ("Market" if self.isMarket() else str(self.price()))
        except Exception:  # noqa: BLE001 - a representation never fails
            return Proxy.__repr__(self)

    def __repr__(self) -> str:
        try:
            return f"ComparablePrice({self.isBuy()}, {self.price()})"
        except Exception:  # noqa: BLE001 - a representation never fails
            return Proxy.__repr__(self)

    __swig_destroy__ = _vantrel.delete_ComparablePrice


_vantrel.ComparablePrice_swigregister(ComparablePrice)


class Order(Proxy):
    """The abstract order the book reads; Python meets concrete orders only."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        raise AttributeError("No constructor defined - class is abstract")

    def is_limit(self) -> bool:
        return _vantrel.Order_is_limit(self)

    def is_buy(self) -> bool:
        return _vantrel.Order_is_buy(self)

    def price(self) -> int:
        return _vantrel.Order_price(self)

    def stop_price(self) -> int:
        return _vantrel.Order_stop_price(self)

    def order_qty(self) -> int:
        return _vantrel.Order_order_qty(self)

    def all_or_none(self) -> bool:
        return _vantrel.Order_all_or_none(self)

    def immediate_or_cancel(self) -> bool:
        return _vantrel.Order_immediate_or_cancel(self)

    __swig_destroy__ = _vantrel.delete_Order


_vantrel.Order_swigregister(Order)
