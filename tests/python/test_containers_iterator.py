"""SwigPyIterator: the iteration protocol, cursor arithmetic, comparison,
ownership and the errors of its functions."""

import gc
import operator

import pytest

import _vantrel
import vantrel


def make_level(price):
    level = vantrel.DepthLevel()
    level.init(price, False)
    return level


@pytest.fixture
def levels():
    return [make_level(p) for p in (1, 2, 3)]


@pytest.fixture
def v(levels):
    return vantrel.depth_level_vector(levels)


def price(element):
    return element.price()


# ---- iteration ------------------------------------------------------------------------


def test_bounded_iteration_and_exhaustion(v):
    it = v.iterator()
    assert [price(next(it)) for _ in range(3)] == [1, 2, 3]
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)
    assert price(it.previous()) == 3
    assert price(it.previous()) == 2
    assert price(it.value()) == 2
    assert [price(level) for level in v] == [1, 2, 3]


def test_empty_container():
    it = vantrel.depth_level_vector().iterator()
    for operation in (it.value, it.__next__, it.next, it.previous):
        with pytest.raises(StopIteration):
            operation()


def test_incr_beyond_end_stays_at_end(v):
    it = v.iterator()
    with pytest.raises(StopIteration):
        it.incr(5)
    assert it.equal(v.end())
    with pytest.raises(StopIteration):
        it.value()


def test_decr_at_begin_and_advance_zero(v):
    it = v.iterator()
    with pytest.raises(StopIteration):
        it.decr()
    assert price(it.advance(0).value()) == 1
    it.incr(2)
    with pytest.raises(StopIteration):
        it.decr(5)
    assert it.equal(v.begin())


def test_null_elements_come_back_as_none(levels):
    v = vantrel.depth_level_vector([None, levels[0], None])
    assert list(v) == [None, levels[0], None] or [e is None for e in v] == [True, False, True]
    assert v.begin().value() is None


# ---- arithmetic and comparison ---------------------------------------------------------------


def test_arithmetic(v):
    it = v.begin()
    two = it + 2
    assert two - it == 2 and it - two == -2
    assert it.distance(two) == 2 and two.distance(it) == -2
    assert price(it.value()) == 1 and price(two.value()) == 3
    assert price((two - 1).value()) == 2
    assert (v.end() - v.begin()) == 3
    assert (v.rend() - v.rbegin()) == 3
    assert price(v.rbegin().value()) == 3 and price((v.rbegin() + 2).value()) == 1


def test_copy_keeps_position_and_bounds(v):
    it = v.iterator()
    next(it)
    copy = it.copy()
    assert copy.thisown
    assert price(copy.previous()) == price(it.previous()) == 1
    with pytest.raises(StopIteration):
        copy.previous()


def test_equality(v):
    assert v.begin() == v.iterator()
    assert v.begin() != v.end()
    assert not (v.begin() == 5) and v.begin() != None  # noqa: E711
    other = vantrel.depth_level_vector(list(v))
    assert v.begin() != other.begin()
    assert v.begin().equal(v.iterator())


@pytest.mark.parametrize("operation", [
    lambda a, b: a == b, lambda a, b: a != b, lambda a, b: a.equal(b), lambda a, b: a.distance(b),
    lambda a, b: a - b,
])
def test_different_iterator_kinds_raise_runtime_error(v, operation, capfd):
    with pytest.raises(RuntimeError) as info:
        operation(v.begin(), v.rbegin())
    carried = info.value.args[0]
    assert repr(carried).startswith("<Swig Object of type 'std::invalid_argument *' at ")
    assert carried.own()
    m = vantrel.OrderTrackerMap()
    with pytest.raises(RuntimeError):
        operation(v.begin(), m.begin())
    # The carried copy goes with the exception's value, reported as no leak.
    del carried, info
    gc.collect()
    assert "memory leak" not in capfd.readouterr().out


def test_operator_functions_return_not_implemented(v):
    it = v.begin()
    for function in (_vantrel.SwigPyIterator___eq__, _vantrel.SwigPyIterator___ne__,
                     _vantrel.SwigPyIterator___add__, _vantrel.SwigPyIterator___sub__):
        for args in ((it, "x"), (it, None), (it, 2**63), (it,), (None, it), (5, 1), (it, 1, 2)):
            if function in (_vantrel.SwigPyIterator___add__, _vantrel.SwigPyIterator___sub__) \
                    and len(args) == 2 and isinstance(args[1], vantrel.SwigPyIterator):
                continue
            assert function(*args) is NotImplemented, (function, args)
    assert _vantrel.SwigPyIterator___add__(it, it) is NotImplemented
    with pytest.raises(TypeError):
        it + "x"
    with pytest.raises(TypeError):
        it - 1.5


@pytest.mark.parametrize("operation", [operator.eq, operator.ne, operator.sub])
def test_operators_whose_operand_destroys_the_iterator(v, operation):
    # Reading the second operand runs Python code that destroys the first:
    # the iterator is read again, and found gone.
    it, end = v.begin(), v.end()

    class Destroying:
        @property
        def this(self):
            _vantrel.delete_SwigPyIterator(it)
            return end.this

    if operation is operator.sub:
        with pytest.raises(TypeError):
            operation(it, Destroying())
    else:
        assert operation(it, Destroying()) is (operation is operator.ne)


def test_stop_iteration_from_operators(v):
    with pytest.raises(StopIteration):
        v.iterator() + 4
    with pytest.raises(StopIteration):
        v.iterator() - 1


def test_in_place_operators_move_ownership(v):
    it = v.iterator()
    first = it
    it += 1
    assert it is not first and it.thisown and not first.thisown
    assert price(it.value()) == 2 and price(first.value()) == 2
    it -= 1
    assert price(it.value()) == 1
    del it
    gc.collect()
    # The object that gave its ownership away does not outlive the iterator.
    with pytest.raises(ReferenceError):
        first.value()


def test_in_place_step_that_fails_keeps_ownership(v):
    it = v.iterator()
    it.incr(3)
    with pytest.raises(StopIteration):
        it += 1
    assert it.thisown
    with pytest.raises(TypeError):
        _vantrel.SwigPyIterator___iadd__(it, "x")
    assert it.thisown


def test_results_of_incr_decr_advance_share_the_iterator(v):
    it = v.iterator()
    moved = it.incr()
    assert not moved.thisown and moved == it and price(moved.value()) == 2
    assert price(it.decr().value()) == 1
    assert price(it.advance(2).value()) == 3
    # A result keeps the iterator alive; destroyed explicitly, it is gone.
    del it
    gc.collect()
    assert price(moved.value()) == 3
    assert price(v.begin().advance(1).value()) == 2
    owner = v.iterator()
    moved = owner.incr()
    _vantrel.delete_SwigPyIterator(moved)  # detaches it; the owner's iterator stays
    assert price(owner.value()) == 2
    moved = owner.incr()
    _vantrel.delete_SwigPyIterator(owner)
    with pytest.raises(ReferenceError):
        moved.value()


def test_delete_iterator(v):
    it = v.iterator()
    _vantrel.delete_SwigPyIterator(it)
    with pytest.raises(ReferenceError):
        it.value()
    _vantrel.delete_SwigPyIterator(None)
    _vantrel.delete_SwigPyIterator(it)


def test_no_constructor():
    with pytest.raises(AttributeError):
        vantrel.SwigPyIterator()


# ---- argument errors -------------------------------------------------------------------------


def test_overload_errors(v):
    it = v.begin()
    for name in ("incr", "decr"):
        with pytest.raises(TypeError) as info:
            getattr(_vantrel, f"SwigPyIterator_{name}")(it, -1)
        assert str(info.value) == (
            f"Wrong number or type of arguments for overloaded function 'SwigPyIterator_{name}'.\n"
            "  Possible C/C++ prototypes are:\n"
            f"    swig::SwigPyIterator::{name}(size_t)\n"
            f"    swig::SwigPyIterator::{name}()\n")


@pytest.mark.parametrize("name, args, kind, message", [
    ("SwigPyIterator_value", (None,), ValueError,
     "invalid null reference in method 'SwigPyIterator_value', argument 1 of type 'swig::SwigPyIterator const *'"),
    ("SwigPyIterator_next", (5,), TypeError,
     "in method 'SwigPyIterator_next', argument 1 of type 'swig::SwigPyIterator *'"),
    ("SwigPyIterator_advance", ("it", 2**63), OverflowError,
     "in method 'SwigPyIterator_advance', argument 2 of type 'ptrdiff_t'"),
    ("SwigPyIterator_distance", ("it", None), ValueError,
     "invalid null reference in method 'SwigPyIterator_distance', argument 2 of type 'swig::SwigPyIterator const &'"),
    ("SwigPyIterator___iadd__", ("it", 1.0), TypeError,
     "in method 'SwigPyIterator___iadd__', argument 2 of type 'ptrdiff_t'"),
])
def test_argument_errors(v, name, args, kind, message):
    args = tuple(v.begin() if a == "it" else a for a in args)
    with pytest.raises(kind) as info:
        getattr(_vantrel, name)(*args)
    assert str(info.value) == message


# ---- open iterators stay inside their container ---------------------------------------------


def test_open_iterators_never_read_outside(v):
    end = v.end()
    with pytest.raises(StopIteration):
        end.value()
    before = v.begin() - 1
    with pytest.raises(StopIteration):
        before.value()
    assert price((before + 1).value()) == 1
    with pytest.raises(StopIteration):
        v.rend().value()
    far = v.begin().advance(2**62)
    with pytest.raises(StopIteration):
        far.value()
    with pytest.raises(StopIteration):
        far.advance(2**62)


def test_map_open_iterators_stop_at_the_ends():
    m = vantrel.OrderTrackerMap()
    for operation in (lambda: m.end().incr(), lambda: m.begin().decr(), lambda: m.end().value(),
                      lambda: m.rend().value(), lambda: m.rend().incr(), lambda: m.rbegin().decr()):
        with pytest.raises(StopIteration):
            operation()


def test_the_first_iterator_of_a_process_made_without_memory(subprocess_python):
    # The iterators' type record is looked up when the first one is made;
    # without memory for that, the call is a MemoryError, not an object of
    # no type that could neither be used nor destroy its iterator.
    result = subprocess_python("""
        import gc, _testcapi, vantrel
        book = vantrel.DepthOrderBook("S")
        book.add(vantrel.SimpleOrder(True, 100, 5))
        levels = book.depth().get_bid_levels()
        gc.disable()
        for start in range(10):
            _testcapi.set_nomemory(start, start + 1)
            try:
                made = levels.begin()
            except MemoryError:
                continue
            finally:
                _testcapi.remove_mem_hooks()
            print(start, type(made).__name__, made.value().price())
            break
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split()[1:] == ["SwigPyIterator", "100"], result.stdout + result.stderr


@pytest.mark.parametrize("step", [
    lambda it: it.__iadd__(1), lambda it: it.__isub__(1), lambda it: it.incr(), lambda it: it.incr(1),
    lambda it: it.decr(), lambda it: it.decr(1), lambda it: it.advance(1), lambda it: it.previous(),
])
@pytest.mark.parametrize("of_map", [False, True])
def test_a_step_whose_result_finds_no_memory_leaves_the_iterator_where_it_was(step, of_map):
    testcapi = pytest.importorskip("_testcapi")
    book = vantrel.DepthOrderBook("S")
    for price in (96, 97, 98, 99, 100):
        book.add(vantrel.SimpleOrder(True, price, 5))
    container = book.bids() if of_map else book.depth().get_bid_levels()

    def where(it):
        item = it.value()
        return item.price() if not of_map else item[0].price()

    for start in range(40):
        it = container.begin()
        it += 2
        before = where(it)
        gc.disable()
        testcapi.set_nomemory(start, start + 1)
        try:
            step(it)
            failed = False
        except MemoryError:
            failed = True
        finally:
            testcapi.remove_mem_hooks()
            gc.enable()
        if not failed:
            return
        assert where(it) == before, start
    pytest.fail("the step always ran out of memory")
