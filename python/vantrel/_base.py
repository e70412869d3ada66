"""Shared pieces of the proxy classes."""

from __future__ import annotations

from typing import Any

import _vantrel


def _own_get(self: Any) -> bool:
    return bool(self.this.own())


def _own_set(self: Any, value: Any) -> None:
    self.this.own(value)


class Proxy:
    """Base of every proxy class: carries the native wrapper in ``this``."""

    # The wrapper is kept in a slot, which the binding reads and sets
    # directly: a proxy made for every order and event then needs no
    # dictionary.  Instances still take other attributes, in a dictionary
    # made when the first is set, and weak references.
    __slots__ = ("this", "__dict__", "__weakref__")
    this: Any
    thisown = property(_own_get, _own_set, doc="Whether Python owns the native object")

    def __copy__(self) -> Any:
        # A shallow copy would be a second proxy of the same native object
        # (an order added twice, a vector grown through its "copy").
        raise TypeError(f"cannot copy a {type(self).__name__}: it stands for a native object")

    def __repr__(self) -> str:
        try:
            this = repr(self.this)
        except AttributeError:
            this = "(no native object)"
        return f"<{type(self).__module__}.{type(self).__name__}; proxy of {this} >"


def director_arg(self: Any, cls: type) -> Any:
    """First constructor argument of a class Python may subclass."""
    return None if type(self) is cls else self


__all__ = ["Proxy", "director_arg", "_vantrel"]
