"""Iterators, depth level vectors and order tracker maps.

``depth_level_vector`` is a mutable sequence of depth levels (or None); the
depth hands out new ones whose elements show its live levels.
``OrderTrackerMap`` is a mapping with multimap rules, from a price key to an
order tracker; a book's ``bids()``, ``asks()``, ``stopBids()`` and
``stopAsks()`` are live views of its own maps.  Both also offer the
operations of the native container by their names, with ``SwigPyIterator``
positions (``begin()``, ``find(key)``, ...) to hand back to ``erase`` and
``insert``.
"""

from __future__ import annotations

from typing import Any, List, Optional, Tuple

import _vantrel

from ._base import Proxy

_REPR_ERRORS = (Exception,)


class SwigPyIterator(Proxy):
    """A position in a container, and a Python iterator over its elements.

    ``next()`` returns the element at the position and steps forward;
    ``previous()`` steps back and returns the element there.  Iterators made
    by ``iterator()`` (and a for loop) stop at the end of their container;
    those of ``begin()``, ``end()``, ``find()`` and so on are positions.
    ``it + n``, ``it - n``, ``it += n`` move; ``it - other`` counts the steps
    from ``other`` to ``it``.
    """

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        raise AttributeError("No constructor defined - class is abstract")

    __swig_destroy__ = _vantrel.delete_SwigPyIterator

    def value(self) -> Any:
        return _vantrel.SwigPyIterator_value(self)

    def incr(self, *args: Any) -> "SwigPyIterator":
        """``incr(n=1)``: n steps forward."""
        return _vantrel.SwigPyIterator_incr(self, *args)

    def decr(self, *args: Any) -> "SwigPyIterator":
        """``decr(n=1)``: n steps back."""
        return _vantrel.SwigPyIterator_decr(self, *args)

    def distance(self, other: "SwigPyIterator") -> int:
        return _vantrel.SwigPyIterator_distance(self, other)

    def equal(self, other: "SwigPyIterator") -> bool:
        return _vantrel.SwigPyIterator_equal(self, other)

    def copy(self) -> "SwigPyIterator":
        return _vantrel.SwigPyIterator_copy(self)

    def next(self) -> Any:
        return _vantrel.SwigPyIterator_next(self)

    def __next__(self) -> Any:
        return _vantrel.SwigPyIterator___next__(self)

    def previous(self) -> Any:
        return _vantrel.SwigPyIterator_previous(self)

    def advance(self, n: int) -> "SwigPyIterator":
        return _vantrel.SwigPyIterator_advance(self, n)

    def __eq__(self, other: Any) -> Any:
        return _vantrel.SwigPyIterator___eq__(self, other)

    def __ne__(self, other: Any) -> Any:
        return _vantrel.SwigPyIterator___ne__(self, other)

    def __iadd__(self, n: Any) -> Any:
        return _vantrel.SwigPyIterator___iadd__(self, n)

    def __isub__(self, n: Any) -> Any:
        return _vantrel.SwigPyIterator___isub__(self, n)

    def __add__(self, n: Any) -> Any:
        return _vantrel.SwigPyIterator___add__(self, n)

    def __sub__(self, other: Any) -> Any:
        return _vantrel.SwigPyIterator___sub__(self, other)

    def __iter__(self) -> "SwigPyIterator":
        return self

    __hash__ = None  # type: ignore[assignment]


_vantrel.SwigPyIterator_swigregister(SwigPyIterator)


def _same_object(a: Any, b: Any) -> bool:
    """Whether two elements are the same native object (or both None)."""
    if a is None or b is None:
        return a is b
    try:
        return bool(a.this == b.this)
    except AttributeError:
        return False


class depth_level_vector(Proxy):
    """A mutable sequence of depth levels; an element may be None.

    ``depth_level_vector()``, ``depth_level_vector(n)`` (n times None),
    ``depth_level_vector(sequence)`` or ``depth_level_vector(n, level)``.
    The elements are not owned: they point to levels that live elsewhere (a
    depth's elements show its current state) and become unusable once those
    are gone.
    """

    def __init__(self, *args: Any) -> None:
        _vantrel.depth_level_vector_swiginit(self, _vantrel.new_depth_level_vector(*args))

    __swig_destroy__ = _vantrel.delete_depth_level_vector

    def iterator(self) -> SwigPyIterator:
        return _vantrel.depth_level_vector_iterator(self)

    def __iter__(self) -> SwigPyIterator:
        return self.iterator()

    def __nonzero__(self) -> bool:
        return _vantrel.depth_level_vector___nonzero__(self)

    def __bool__(self) -> bool:
        return _vantrel.depth_level_vector___bool__(self)

    def __len__(self) -> int:
        return _vantrel.depth_level_vector___len__(self)

    def __getslice__(self, i: int, j: int) -> "depth_level_vector":
        return _vantrel.depth_level_vector___getslice__(self, i, j)

    def __setslice__(self, *args: Any) -> None:
        return _vantrel.depth_level_vector___setslice__(self, *args)

    def __delslice__(self, i: int, j: int) -> None:
        return _vantrel.depth_level_vector___delslice__(self, i, j)

    def __delitem__(self, *args: Any) -> None:
        return _vantrel.depth_level_vector___delitem__(self, *args)

    def __getitem__(self, *args: Any) -> Any:
        return _vantrel.depth_level_vector___getitem__(self, *args)

    def __setitem__(self, *args: Any) -> None:
        return _vantrel.depth_level_vector___setitem__(self, *args)

    def __contains__(self, item: Any) -> bool:
        return any(_same_object(element, item) for element in self)

    def pop(self) -> Any:
        return _vantrel.depth_level_vector_pop(self)

    def append(self, x: Any) -> None:
        return _vantrel.depth_level_vector_append(self, x)

    def empty(self) -> bool:
        return _vantrel.depth_level_vector_empty(self)

    def size(self) -> int:
        return _vantrel.depth_level_vector_size(self)

    def swap(self, v: "depth_level_vector") -> None:
        return _vantrel.depth_level_vector_swap(self, v)

    def begin(self) -> SwigPyIterator:
        return _vantrel.depth_level_vector_begin(self)

    def end(self) -> SwigPyIterator:
        return _vantrel.depth_level_vector_end(self)

    def rbegin(self) -> SwigPyIterator:
        return _vantrel.depth_level_vector_rbegin(self)

    def rend(self) -> SwigPyIterator:
        return _vantrel.depth_level_vector_rend(self)

    def clear(self) -> None:
        return _vantrel.depth_level_vector_clear(self)

    def get_allocator(self) -> Any:
        return _vantrel.depth_level_vector_get_allocator(self)

    def pop_back(self) -> None:
        return _vantrel.depth_level_vector_pop_back(self)

    def erase(self, *args: Any) -> SwigPyIterator:
        """``erase(pos)`` or ``erase(first, last)``; returns the position after."""
        return _vantrel.depth_level_vector_erase(self, *args)

    def push_back(self, x: Any) -> None:
        return _vantrel.depth_level_vector_push_back(self, x)

    def front(self) -> Any:
        return _vantrel.depth_level_vector_front(self)

    def back(self) -> Any:
        return _vantrel.depth_level_vector_back(self)

    def assign(self, n: int, x: Any) -> None:
        return _vantrel.depth_level_vector_assign(self, n, x)

    def resize(self, *args: Any) -> None:
        """``resize(n)`` (new elements None) or ``resize(n, level)``."""
        return _vantrel.depth_level_vector_resize(self, *args)

    def insert(self, *args: Any) -> Any:
        """``insert(pos, x)`` returns the new position; ``insert(pos, n, x)`` returns None."""
        return _vantrel.depth_level_vector_insert(self, *args)

    def reserve(self, n: int) -> None:
        return _vantrel.depth_level_vector_reserve(self, n)

    def capacity(self) -> int:
        return _vantrel.depth_level_vector_capacity(self)

    def __repr__(self) -> str:
        try:
            return f"<depth_level_vector of {len(self)} levels>"
        except _REPR_ERRORS:
            return "<depth_level_vector (no native vector)>"


_vantrel.depth_level_vector_swigregister(depth_level_vector)


class OrderTrackerMap(Proxy):
    """A mapping with multimap rules from a price key to an order tracker.

    ``OrderTrackerMap()``, ``OrderTrackerMap({key: tracker, ...})`` or
    ``OrderTrackerMap(other_map)`` (a copy).  Entries are ordered by key,
    best price first, and equal keys keep their insertion order.
    ``m[key]`` is the first tracker with that key, live: changing it changes
    the map.  ``keys()``, ``values()``, ``items()`` and iteration give
    copies.  ``m[key] = tracker`` adds an entry (it never replaces);
    ``del m[key]`` removes the first entry with that key.
    """

    def __init__(self, *args: Any) -> None:
        _vantrel.OrderTrackerMap_swiginit(self, _vantrel.new_OrderTrackerMap(*args))

    __swig_destroy__ = _vantrel.delete_OrderTrackerMap

    def iterator(self) -> SwigPyIterator:
        """Iterates over (key, tracker) copies."""
        return _vantrel.OrderTrackerMap_iterator(self)

    def iteritems(self) -> SwigPyIterator:
        return self.iterator()

    def key_iterator(self) -> SwigPyIterator:
        return _vantrel.OrderTrackerMap_key_iterator(self)

    def iterkeys(self) -> SwigPyIterator:
        return self.key_iterator()

    def value_iterator(self) -> SwigPyIterator:
        return _vantrel.OrderTrackerMap_value_iterator(self)

    def itervalues(self) -> SwigPyIterator:
        return self.value_iterator()

    def __iter__(self) -> SwigPyIterator:
        return self.key_iterator()

    def __nonzero__(self) -> bool:
        return _vantrel.OrderTrackerMap___nonzero__(self)

    def __bool__(self) -> bool:
        return _vantrel.OrderTrackerMap___bool__(self)

    def __len__(self) -> int:
        return _vantrel.OrderTrackerMap___len__(self)

    def __getitem__(self, key: Any) -> Any:
        return _vantrel.OrderTrackerMap___getitem__(self, key)

    def __delitem__(self, key: Any) -> None:
        return _vantrel.OrderTrackerMap___delitem__(self, key)

    def has_key(self, key: Any) -> bool:
        return _vantrel.OrderTrackerMap_has_key(self, key)

    def __contains__(self, key: Any) -> bool:
        return _vantrel.OrderTrackerMap___contains__(self, key)

    def get(self, key: Any, default: Any = None) -> Any:
        """The live tracker of the first entry with the key, or ``default``."""
        return self[key] if key in self else default

    def keys(self) -> List[Any]:
        return _vantrel.OrderTrackerMap_keys(self)

    def values(self) -> List[Any]:
        return _vantrel.OrderTrackerMap_values(self)

    def items(self) -> List[Tuple[Any, Any]]:
        return _vantrel.OrderTrackerMap_items(self)

    def __setitem__(self, *args: Any) -> None:
        return _vantrel.OrderTrackerMap___setitem__(self, *args)

    def empty(self) -> bool:
        return _vantrel.OrderTrackerMap_empty(self)

    def size(self) -> int:
        return _vantrel.OrderTrackerMap_size(self)

    def swap(self, other: "OrderTrackerMap") -> None:
        return _vantrel.OrderTrackerMap_swap(self, other)

    def begin(self) -> SwigPyIterator:
        return _vantrel.OrderTrackerMap_begin(self)

    def end(self) -> SwigPyIterator:
        return _vantrel.OrderTrackerMap_end(self)

    def rbegin(self) -> SwigPyIterator:
        return _vantrel.OrderTrackerMap_rbegin(self)

    def rend(self) -> SwigPyIterator:
        return _vantrel.OrderTrackerMap_rend(self)

    def clear(self) -> None:
        return _vantrel.OrderTrackerMap_clear(self)

    def get_allocator(self) -> Any:
        return _vantrel.OrderTrackerMap_get_allocator(self)

    def count(self, key: Any) -> int:
        return _vantrel.OrderTrackerMap_count(self, key)

    def erase(self, *args: Any) -> Optional[int]:
        """``erase(key)`` returns the number removed; ``erase(pos)`` and ``erase(first, last)`` return None."""
        return _vantrel.OrderTrackerMap_erase(self, *args)

    def find(self, key: Any) -> SwigPyIterator:
        return _vantrel.OrderTrackerMap_find(self, key)

    def lower_bound(self, key: Any) -> SwigPyIterator:
        return _vantrel.OrderTrackerMap_lower_bound(self, key)

    def upper_bound(self, key: Any) -> SwigPyIterator:
        return _vantrel.OrderTrackerMap_upper_bound(self, key)

    def equal_range(self, key: Any) -> Tuple[SwigPyIterator, SwigPyIterator]:
        return _vantrel.OrderTrackerMap_equal_range(self, key)

    def __repr__(self) -> str:
        try:
            return f"<OrderTrackerMap of {len(self)} entries>"
        except _REPR_ERRORS:
            return "<OrderTrackerMap (no native map)>"


_vantrel.OrderTrackerMap_swigregister(OrderTrackerMap)

__all__ = ["SwigPyIterator", "depth_level_vector", "OrderTrackerMap"]
