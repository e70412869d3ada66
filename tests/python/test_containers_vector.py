"""depth_level_vector: indexing, slicing, the vector's own operations, errors
and the lifetimes of what its elements point to."""

import gc

import pytest
from hypothesis import given, settings, strategies as st

import _vantrel
import vantrel

VECTOR = "std::vector< vantrel::book::DepthLevel * >"
SEQUENCE = "std::vector< vantrel::book::DepthLevel *,std::allocator< vantrel::book::DepthLevel * > > const &"
ITER = VECTOR + "::iterator"


def overload_error(name, *prototypes):
    lines = "".join(f"    {VECTOR}::{p}\n" for p in prototypes)
    return (f"Wrong number or type of arguments for overloaded function '{name}'.\n"
            f"  Possible C/C++ prototypes are:\n{lines}")


def make_level(price):
    level = vantrel.DepthLevel()
    level.init(price, False)
    return level


@pytest.fixture
def levels():
    """Five levels a..e, priced 1..5, kept alive by the test."""
    return [make_level(p) for p in range(1, 6)]


def prices(v):
    """The elements of a vector by price; None stays None."""
    return [None if e is None else e.price() for e in v]


def same(a, b):
    return int(a.this) == int(b.this)


# ---- construction -------------------------------------------------------------------


def test_constructors(levels):
    a = levels[0]
    assert prices(vantrel.depth_level_vector()) == []
    assert prices(vantrel.depth_level_vector(3)) == [None, None, None]
    assert prices(vantrel.depth_level_vector([a, None])) == [1, None]
    assert prices(vantrel.depth_level_vector((a,) * 2)) == [1, 1]
    assert prices(vantrel.depth_level_vector(2, a)) == [1, 1]
    copy = vantrel.depth_level_vector(vantrel.depth_level_vector(levels))
    assert prices(copy) == [1, 2, 3, 4, 5]
    assert same(copy[0], a)


@pytest.mark.parametrize("args", [(-1,), ("ab",), ([1, 2],), (1.5,), (3, 4), (1, 2, 3)])
def test_constructor_overload_error(args):
    with pytest.raises(TypeError) as info:
        _vantrel.new_depth_level_vector(*args)
    message = overload_error("new_depth_level_vector", "vector()", f"vector({VECTOR} const &)",
                             f"vector({VECTOR}::size_type)",
                             f"vector({VECTOR}::size_type,{VECTOR}::value_type)")
    if len(args) > 2:
        message = ("new_depth_level_vector expected at most 2 arguments, got 3\n"
                   "Additional information:\n" + message)
    assert str(info.value) == message


def test_constructor_refuses_none_as_vector():
    with pytest.raises(ValueError) as info:
        _vantrel.new_depth_level_vector(None)
    assert str(info.value) == ("invalid null reference in method 'new_depth_level_vector', "
                               f"argument 1 of type '{VECTOR} const &'")


def test_truth_length_and_contains(levels):
    a, b = levels[:2]
    v = vantrel.depth_level_vector([a, None])
    assert len(v) == 2 and v.size() == 2 and bool(v) and not v.empty()
    assert a in v and None in v and b not in v
    assert not vantrel.depth_level_vector() and vantrel.depth_level_vector().empty()


# ---- indexing and slicing --------------------------------------------------------------


@pytest.mark.parametrize("index, price", [(0, 1), (4, 5), (-1, 5), (-5, 1)])
def test_index(levels, index, price):
    v = vantrel.depth_level_vector(levels)
    assert v[index].price() == price


@pytest.mark.parametrize("index", [5, -6, 2**63 - 1, -2**63])
def test_index_out_of_range(levels, index):
    v = vantrel.depth_level_vector(levels)
    for operation in (lambda: v[index], lambda: v.__setitem__(index, None), lambda: v.__delitem__(index)):
        with pytest.raises(IndexError, match="^index out of range$"):
            operation()
    assert prices(v) == [1, 2, 3, 4, 5]


@pytest.mark.parametrize("index", [2**63, -2**63 - 1])
def test_index_beyond_difference_type(levels, index):
    v = vantrel.depth_level_vector(levels)
    with pytest.raises(TypeError, match="Wrong number or type of arguments for overloaded function "
                                        "'depth_level_vector___getitem__'"):
        v[index]


@pytest.mark.parametrize("s, expected", [
    (slice(1, 3), [2, 3]),
    (slice(None, None, 2), [1, 3, 5]),
    (slice(None, None, -1), [5, 4, 3, 2, 1]),
    (slice(3, 1, -1), [4, 3]),
    (slice(-2, None), [4, 5]),
    (slice(5, None), []),
    (slice(7, 9), []),
    (slice(4, 2), []),
    (slice(-10, 2), [1, 2]),
    (slice(None, -10, -1), [5, 4, 3, 2, 1]),
    (slice(10**30, None), []),
    (slice(-10**30, 10**30, 2**70), [1]),
])
def test_get_slice(levels, s, expected):
    v = vantrel.depth_level_vector(levels)
    part = v[s]
    assert isinstance(part, vantrel.depth_level_vector) and part.thisown
    assert prices(part) == expected
    assert prices(v) == [1, 2, 3, 4, 5]


def test_slice_step_zero(levels):
    v = vantrel.depth_level_vector(levels)
    for operation in (lambda: v[::0], lambda: v.__setitem__(slice(None, None, 0), []),
                      lambda: v.__delitem__(slice(None, None, 0))):
        with pytest.raises(ValueError, match="^slice step cannot be zero$"):
            operation()


def test_slice_with_non_integer_bounds(levels):
    v = vantrel.depth_level_vector(levels)
    with pytest.raises(TypeError):
        v["a":]
    with pytest.raises(TypeError):
        del v[:1.5]
    assert len(v) == 5


def test_set_slice_cases(levels):
    a, b, c, d, e = levels
    x, y, z = make_level(7), make_level(8), make_level(9)
    cases = [
        (slice(1, 3), [x], [1, 7, 4, 5]),
        (slice(1, 1), [x, y], [1, 7, 8, 2, 3, 4, 5]),
        (slice(9, None), [x], [1, 2, 3, 4, 5, 7]),
        (slice(None, None, 2), [x, y, z], [7, 2, 8, 4, 9]),
        (slice(None, None, -2), [x, y, z], [9, 2, 8, 4, 7]),
        (slice(None), [], []),
    ]
    for s, items, expected in cases:
        v = vantrel.depth_level_vector(levels)
        v[s] = items
        assert prices(v) == expected, s


def test_extended_slice_with_wrong_count_writes_nothing(levels):
    x, y = make_level(7), make_level(8)
    v = vantrel.depth_level_vector(levels)
    with pytest.raises(ValueError) as info:
        v[::2] = [x, y]
    assert str(info.value) == "attempt to assign sequence of size 2 to extended slice of size 3"
    assert prices(v) == [1, 2, 3, 4, 5]


def test_slice_assignment_of_the_vector_itself(levels):
    v = vantrel.depth_level_vector(levels)
    v[1:2] = v
    assert prices(v) == [1, 1, 2, 3, 4, 5, 3, 4, 5]
    w = vantrel.depth_level_vector(levels)
    w[::-1] = w
    assert prices(w) == [5, 4, 3, 2, 1]


def test_slice_assignment_errors(levels):
    v = vantrel.depth_level_vector(levels)
    prototypes = (f"__setitem__(PySliceObject *,{SEQUENCE})", "__setitem__(PySliceObject *)",
                  f"__setitem__({VECTOR}::difference_type,{VECTOR}::value_type)")
    for bad in ([1], "ab", [levels[0], 3], 5):
        with pytest.raises(TypeError) as info:
            v[0:1] = bad
        assert str(info.value) == overload_error("depth_level_vector___setitem__", *prototypes)
    with pytest.raises(ValueError) as info:
        v[0:1] = None
    assert str(info.value) == ("invalid null reference in method 'depth_level_vector___setitem__', "
                               f"argument 3 of type '{SEQUENCE}'")
    assert prices(v) == [1, 2, 3, 4, 5]


def test_delete_slices(levels):
    for s, expected in [(slice(None, None, 2), [2, 4]), (slice(7, None), [1, 2, 3, 4, 5]),
                        (slice(None, None, -2), [2, 4]), (slice(3, 0, -1), [1, 5]), (slice(1, 3), [1, 4, 5])]:
        v = vantrel.depth_level_vector(levels)
        del v[s]
        assert prices(v) == expected, s


def test_old_slice_functions_take_their_bounds_as_given(levels):
    x = make_level(7)
    v = vantrel.depth_level_vector(levels)
    v.__delslice__(-3, 2)
    assert prices(v) == [3, 4, 5]
    assert prices(v.__getslice__(-1, 2)) == [3, 4]
    v.__setslice__(1, 2, [x, x])
    assert prices(v) == [3, 7, 7, 5]
    v.__setslice__(0, 1)
    assert prices(v) == [7, 7, 5]


# Every slice operation against the same operation on a Python list.
bounds = st.one_of(st.none(), st.integers(-8, 8))
steps = st.one_of(st.none(), st.integers(-4, 4).filter(lambda s: s != 0))


@settings(max_examples=400, deadline=None)
@given(size=st.integers(0, 6), start=bounds, stop=bounds, step=steps, extra=st.integers(0, 4),
       operation=st.sampled_from(["get", "set", "del"]))
def test_slices_behave_as_python_lists(size, start, stop, step, extra, operation):
    pool = [make_level(p) for p in range(1, 12)]
    model = list(range(1, size + 1))
    v = vantrel.depth_level_vector(pool[:size])
    s = slice(start, stop, step)
    if operation == "get":
        assert prices(v[s]) == model[s]
        return
    if operation == "del":
        del model[s]
        del v[s]
        assert prices(v) == model
        return
    count = len(model[s]) if step not in (None, 1) else extra
    values = list(range(20, 20 + count))
    new = [make_level(p) for p in values]
    model[s] = values
    v[s] = new
    assert prices(v) == model


# ---- the vector's own operations ----------------------------------------------------------


def test_pop_append_front_back(levels):
    a, b = levels[:2]
    v = vantrel.depth_level_vector()
    v.append(a)
    v.push_back(None)
    v.push_back(b)
    assert v.front().price() == 1 and v.back().price() == 2
    assert v.pop().price() == 2
    assert v.pop() is None
    v.pop_back()
    assert len(v) == 0
    for operation in (v.pop, v.pop_back):
        with pytest.raises(IndexError, match="^pop from empty container$"):
            operation()
    for operation in (v.front, v.back):
        with pytest.raises(IndexError):
            operation()


def test_a_growing_vector_grows_its_capacity_geometrically():
    # Appending one by one takes linear time, as with a list.
    for grow in (lambda v: v.append(None), lambda v: v.insert(v.begin(), None), lambda v: v.resize(len(v) + 1)):
        v = vantrel.depth_level_vector()
        capacities = set()
        for _ in range(1000):
            grow(v)
            capacities.add(v.capacity())
        assert len(v) == 1000 and len(capacities) <= 12


def test_assign_resize_reserve_clear_swap(levels):
    a, b = levels[:2]
    v = vantrel.depth_level_vector([a])
    v.assign(3, b)
    assert prices(v) == [2, 2, 2]
    v.resize(4)
    assert prices(v) == [2, 2, 2, None]
    v.resize(5, a)
    assert prices(v) == [2, 2, 2, None, 1]
    v.resize(1)
    assert prices(v) == [2]
    v.reserve(100)
    assert v.capacity() >= 100
    v.clear()
    assert len(v) == 0 and v.capacity() >= 100
    w = vantrel.depth_level_vector([a, a])
    v.swap(w)
    assert prices(v) == [1, 1] and prices(w) == []
    with pytest.raises(ValueError, match="invalid null reference"):
        v.swap(None)
    with pytest.raises(TypeError):
        v.swap([a])


class Endless:
    """A sequence longer than any vector (its items were all read, for ever)."""

    def __len__(self):
        return 2**62

    def __getitem__(self, i):
        return None


@pytest.mark.parametrize("operation", [
    lambda v: v.resize(2**62), lambda v: v.reserve(2**63), lambda v: v.assign(2**61, None),
    lambda v: v.insert(v.begin(), 2**62, None), lambda v: vantrel.depth_level_vector(2**62),
    lambda v: vantrel.depth_level_vector(Endless()), lambda v: v.__setitem__(slice(0, 1), Endless()),
])
def test_requests_beyond_memory_leave_the_vector_as_it_was(levels, operation):
    v = vantrel.depth_level_vector(levels)
    with pytest.raises(MemoryError):
        operation(v)
    assert prices(v) == [1, 2, 3, 4, 5]


# A change whose result object cannot be made for want of memory is undone:
# the failed call leaves the vector as it was, so a retry does not repeat it.
@pytest.mark.parametrize("operation, after", [
    (lambda v: v.erase(v.begin() + 1), [1, 3, 4, 5]),
    (lambda v: v.erase(v.begin() + 1, v.begin() + 3), [1, 4, 5]),
    (lambda v: v.insert(v.begin() + 1, None), [1, None, 2, 3, 4, 5]),
    (lambda v: v.pop(), [1, 2, 3, 4]),
])
def test_a_change_whose_result_finds_no_memory_is_undone(levels, operation, after):
    testcapi = pytest.importorskip("_testcapi")
    for start in range(0, 40):
        v = vantrel.depth_level_vector(levels)
        testcapi.set_nomemory(start, 0)
        try:
            operation(v)
            failed = False
        except MemoryError:
            failed = True
        finally:
            testcapi.remove_mem_hooks()
        assert prices(v) == ([1, 2, 3, 4, 5] if failed else after), start
        if not failed:
            return
    pytest.fail("the operation always ran out of memory")


def _made_when_read(length, item):
    """A sequence whose items `item(i)` makes anew at every read."""

    class Made:
        def __len__(self):
            return length

        def __getitem__(self, i):
            if i >= length:
                raise IndexError(i)
            return item(i)

    return Made()


# Items made when asked for (a new object per read) die between two reads;
# the reading kept starting again for that and gave up.
def test_sequence_whose_items_are_made_when_asked_for():
    book = vantrel.DepthOrderBook()
    book.add(vantrel.SimpleOrder(True, 100, 5))
    depth = book.depth()

    lazy = _made_when_read(2, lambda i: depth.bids())
    assert prices(vantrel.depth_level_vector(lazy)) == [100, 100]
    v = vantrel.depth_level_vector(3)
    v[0:2] = lazy
    assert prices(v) == [100, 100, None]


# Objects made and gone while the arguments are read (a vector indexed and
# let go, each closing what it handed out) concern the call only when its
# own arguments led to them.
def test_arguments_read_while_other_objects_come_and_go():
    book = vantrel.DepthOrderBook()
    for price in (100, 99, 98):
        book.add(vantrel.SimpleOrder(True, price, 5))

    bid_levels = _made_when_read(5, lambda i: book.depth().get_bid_levels()[i])
    assert prices(vantrel.depth_level_vector(bid_levels)) == [100, 99, 98, 0, 0]  # empty levels
    v = vantrel.depth_level_vector(5)
    v[0:5] = bid_levels
    assert prices(v) == [100, 99, 98, 0, 0]

    class Cursor:
        def __init__(self, target):
            self.target = target

        @property
        def this(self):
            vantrel.depth_level_vector(1)  # made and gone at once
            return self.target.this

    assert (v.begin() == Cursor(v.begin())) is True and v.begin().equal(Cursor(v.begin()))
    v.append(Cursor(book.depth().bids()))
    assert prices(v)[-1] == 100
    # A destroy function's own argument too.
    doomed = vantrel.depth_level_vector(2)
    assert _vantrel.delete_depth_level_vector(Cursor(doomed)) is None
    with pytest.raises(ReferenceError):
        len(doomed)


def test_get_allocator_is_a_bare_owning_object(capfd):
    allocator = vantrel.depth_level_vector().get_allocator()
    assert repr(allocator).startswith(f"<Swig Object of type '{VECTOR}::allocator_type *'") or \
        "allocator" in repr(allocator)
    assert allocator.own()


def test_erase_and_insert_with_positions(levels):
    a, b, c, d, e = levels
    v = vantrel.depth_level_vector(levels)
    after = v.erase(v.begin() + 1)
    assert prices(v) == [1, 3, 4, 5] and after.value().price() == 3
    after = v.erase(v.begin(), v.begin() + 2)
    assert prices(v) == [4, 5] and after.value().price() == 4
    at = v.insert(v.end(), a)
    assert prices(v) == [4, 5, 1] and at.value().price() == 1
    assert v.insert(v.begin(), 2, None) is None
    assert prices(v) == [None, None, 4, 5, 1]
    it = v.iterator()
    v.erase(it)
    assert prices(v) == [None, 4, 5, 1]


def test_erase_and_insert_refuse_other_iterators(levels):
    v = vantrel.depth_level_vector(levels)
    m = vantrel.OrderTrackerMap()
    for bad in (v.rbegin(), m.begin(), None, 3, levels[0]):
        with pytest.raises(TypeError) as info:
            v.erase(bad)
        assert str(info.value) == overload_error("depth_level_vector_erase", f"erase({ITER})",
                                                 f"erase({ITER},{ITER})")
        with pytest.raises(TypeError, match="'depth_level_vector_insert'"):
            v.insert(bad, None)
    assert prices(v) == [1, 2, 3, 4, 5]


def test_positions_outside_the_vector_fail_cleanly(levels):
    v = vantrel.depth_level_vector(levels)
    other = vantrel.depth_level_vector(levels)
    with pytest.raises(IndexError):
        v.erase(v.end())
    with pytest.raises(IndexError):
        v.insert(v.end() + 1, None)
    with pytest.raises(IndexError):
        v.erase(v.begin() - 1)
    with pytest.raises(ValueError):
        v.erase(other.begin())
    with pytest.raises(ValueError):
        v.erase(v.begin() + 3, v.begin() + 1)
    assert prices(v) == [1, 2, 3, 4, 5]
    far = v.end() + 10
    with pytest.raises(StopIteration):
        far.value()


# ---- the depth's vectors and lifetimes ------------------------------------------------------


def test_depth_vectors_show_the_current_levels():
    depth = vantrel.vantrel_book_Depth()
    bids = depth.get_bid_levels()
    asks = depth.get_ask_levels()
    assert len(bids) == len(asks) == vantrel.DEPTH and bids.thisown
    assert [l.price() for l in bids] == [0] * 5
    depth.add_order(100, 10, True)
    depth.add_order(101, 5, True)
    depth.add_order(105, 3, False)
    assert [l.price() for l in bids] == [101, 100, 0, 0, 0]
    assert [l.aggregate_qty() for l in bids][:2] == [5, 10]
    assert asks[0].price() == 105
    assert same(bids[0], depth.bids())
    assert not bids[0].thisown


def test_book_depth_vectors_follow_the_book():
    book = vantrel.DepthOrderBook()
    levels = book.depth().get_bid_levels()
    book.add(vantrel.SimpleOrder(True, 100, 10))
    assert levels[0].price() == 100 and levels[0].aggregate_qty() == 10


def test_elements_of_a_destroyed_depth_are_not_followed():
    depth = vantrel.vantrel_book_Depth()
    depth.add_order(100, 10, True)
    levels = depth.get_bid_levels()
    copied = vantrel.depth_level_vector(levels)
    del depth
    gc.collect()
    for v in (levels, copied):
        assert len(v) == 5
        with pytest.raises(ReferenceError):
            v[0].price()
        with pytest.raises(ReferenceError):
            next(iter(v)).price()


def test_elements_of_a_destroyed_book_are_not_followed():
    book = vantrel.DepthOrderBook()
    book.add(vantrel.SimpleOrder(True, 100, 10))
    levels = book.depth().get_bid_levels()
    _vantrel.delete_DepthOrderBook(book)
    with pytest.raises(ReferenceError):
        levels[0].price()


def test_a_level_destroyed_after_it_was_stored():
    level = make_level(3)
    v = vantrel.depth_level_vector([level])
    _vantrel.delete_DepthLevel(level)
    with pytest.raises(ReferenceError):
        v[0].price()
    # A level owned by a temporary object dies with it.
    v.append(make_level(4))
    kept = make_level(5)
    v.append(kept)
    with pytest.raises(ReferenceError):
        v[1].price()
    assert v[2].price() == 5


def test_iterators_after_the_vector_changed_or_died(levels):
    v = vantrel.depth_level_vector(levels)
    it = v.iterator()
    begin = v.begin()
    next(it)
    v.reserve(1000)  # moves the storage
    assert next(it).price() == 2 and begin.value().price() == 1
    del v[1:]
    with pytest.raises(RuntimeError):
        next(it)
    end = v.end() + 3
    _vantrel.delete_depth_level_vector(v)
    for operation in (begin.value, lambda: next(it), lambda: end.incr(), lambda: begin == end):
        with pytest.raises(ReferenceError):
            operation()


def test_a_bounded_iterator_keeps_its_vector_alive(levels):
    it = iter(vantrel.depth_level_vector(levels))
    gc.collect()
    assert [l.price() for l in it] == [1, 2, 3, 4, 5]


def test_destroyed_vector_refuses_every_use(levels):
    v = vantrel.depth_level_vector(levels)
    _vantrel.delete_depth_level_vector(v)
    with pytest.raises(ReferenceError):
        len(v)
    with pytest.raises(ReferenceError):
        v[0]
    _vantrel.delete_depth_level_vector(v)
    _vantrel.delete_depth_level_vector(None)


# ---- random use: iterators and elements never reach freed memory ----------------------------

vector_operations = st.lists(st.tuples(st.sampled_from([
    "append", "pop", "insert", "erase", "del_slice", "set_slice", "reserve", "clear", "take_iterator",
    "take_position", "step", "read", "back", "kill_level", "kill_depth", "kill_vector",
]), st.integers(-3, 6)), max_size=40)


@settings(max_examples=150, deadline=None)
@given(steps=vector_operations)
def test_random_use_of_a_vector_and_what_it_hands_out(steps):
    depth = vantrel.vantrel_book_Depth()
    depth.add_order(100, 1, True)
    pool = [make_level(p) for p in range(1, 5)]
    v = depth.get_bid_levels()
    iterators = []
    expected = (ReferenceError, RuntimeError, StopIteration, IndexError, ValueError, TypeError)
    for name, n in steps:
        try:
            if name == "append":
                v.append(pool[n % len(pool)] if pool else None)
            elif name == "pop":
                v.pop()
            elif name == "insert" and iterators:
                v.insert(iterators[n % len(iterators)], None)
            elif name == "erase" and iterators:
                v.erase(iterators[n % len(iterators)])
            elif name == "del_slice":
                del v[n::2]
            elif name == "set_slice":
                v[n:n + 1] = pool[:2]
            elif name == "reserve":
                v.reserve(100 + n)
            elif name == "clear":
                v.clear()
            elif name == "take_iterator":
                iterators.append(v.iterator())
            elif name == "take_position":
                iterators.append(v.begin() + n if n >= 0 else v.rbegin())
            elif name == "step" and iterators:
                next(iterators[n % len(iterators)])
            elif name == "back" and iterators:
                iterators[n % len(iterators)].previous()
            elif name == "read" and iterators:
                element = iterators[n % len(iterators)].value()
                if element is not None:
                    element.price()
            elif name == "kill_level" and pool:
                _vantrel.delete_DepthLevel(pool.pop(n % len(pool)))
            elif name == "kill_depth":
                _vantrel.delete_vantrel_book_Depth(depth)
            elif name == "kill_vector":
                _vantrel.delete_depth_level_vector(v)
                v = vantrel.depth_level_vector()
        except expected:
            pass
        for element in v:
            try:
                if element is not None:
                    element.price()
            except ReferenceError:
                pass
