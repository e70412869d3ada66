"""Order tracker, simple order (with Python subclasses), depth level, depth and logger."""

import gc
import inspect
import types

import pytest

import _vantrel
import vantrel
from vantrel import (DepthLevel, Logger, OrderTracker, SimpleOrder, os_accepted, os_cancelled,
                     os_complete, os_new, vantrel_book_Depth)

TRACKER = "vantrel::book::OrderTracker< std::shared_ptr< vantrel::simple::SimpleOrder > >"
ORDER_REF = "std::shared_ptr< vantrel::simple::SimpleOrder > const &"
MISMATCH = "SWIG director type mismatch in output value of type "


def overload_text(name, *prototypes):
    return (f"Wrong number or type of arguments for overloaded function '{name}'.\n"
            "  Possible C/C++ prototypes are:\n" + "".join(f"    {p}\n" for p in prototypes))


def arg_text(function, position, spelled):
    return f"in method '{function}', argument {position} of type '{spelled}'"


def raises_exactly(exc, text, fn, *args):
    with pytest.raises(exc) as info:
        fn(*args)
    assert type(info.value) is exc
    assert str(info.value) == text


NEW_ORDER = overload_text(
    "new_SimpleOrder",
    "vantrel::simple::SimpleOrder::SimpleOrder(bool,vantrel::book::Price,vantrel::book::Quantity,"
    "vantrel::book::Price,vantrel::book::OrderConditions)",
    "vantrel::simple::SimpleOrder::SimpleOrder(bool,vantrel::book::Price,vantrel::book::Quantity,"
    "vantrel::book::Price)",
    "vantrel::simple::SimpleOrder::SimpleOrder(PyObject *,bool,vantrel::book::Price,vantrel::book::Quantity)")
NEW_TRACKER = overload_text(
    "new_OrderTracker",
    f"{TRACKER}::OrderTracker({ORDER_REF},vantrel::book::OrderConditions)",
    f"{TRACKER}::OrderTracker({ORDER_REF})")


def dead_text(function, position, spelled):
    return arg_text(function, position, spelled) + ": the native object behind it no longer exists"


# ---- SimpleOrder ---------------------------------------------------------------


def test_first_order_ids_in_a_fresh_interpreter(subprocess_python):
    done = subprocess_python("""
        import vantrel
        class Sub(vantrel.SimpleOrder):
            pass
        a = vantrel.SimpleOrder(True, 100, 10)
        b = Sub(False, 0, 5)
        c = vantrel.SimpleOrder(True, 1, 1)
        print(a.order_id_, b.order_id_, c.order_id_)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["1", "2", "3"]


def test_new_order_defaults():
    o = SimpleOrder(True, 100, 10)
    assert (o.state(), o.is_buy(), o.price(), o.order_qty(), o.stop_price(), o.conditions()) == \
        (os_new, True, 100, 10, 0, 0)
    assert (o.open_qty(), o.filled_qty(), o.filled_cost()) == (10, 0, 0)
    assert not o.all_or_none() and not o.immediate_or_cancel()
    assert o.is_limit() and not SimpleOrder(False, 0, 1).is_limit()
    assert isinstance(o, vantrel.Order)
    assert o.thisown
    following = [SimpleOrder(True, 100, 10).order_id_ for _ in range(3)]
    assert following == [following[0], following[0] + 1, following[0] + 2] and following[0] > o.order_id_
    with pytest.raises(AttributeError):
        o.order_id_ = 5
    assert repr(o) == f"<SimpleOrder #{o.order_id_} buy 10 @ 100 os_new filled=0 cost=0>"


def test_new_order_by_keyword_and_bad_arguments():
    o = SimpleOrder(is_buy=False, price=5, qty=3, conditions=2)
    assert (o.is_buy(), o.price(), o.order_qty(), o.stop_price(), o.conditions()) == (False, 5, 3, 0, 2)
    with pytest.raises(TypeError, match="qty"):
        SimpleOrder(True, 100)
    with pytest.raises(TypeError, match="^Wrong number or type of arguments for overloaded function 'new_SimpleOrder'"):
        SimpleOrder(True, "100", 10)


def test_every_way_of_making_an_order_makes_the_same_order():
    # Calls by position run natively, others in Python: the results agree.
    def fields(o):
        return (type(o), o.is_buy(), o.price(), o.order_qty(), o.stop_price(), o.conditions(), o.state())

    class Sub(SimpleOrder):
        pass

    class OwnInit(SimpleOrder):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.tag = "own"

    for cls in (SimpleOrder, Sub, OwnInit):
        assert len({fields(o) for o in (cls(True, 7, 3), cls(True, 7, 3, 0), cls(True, 7, 3, 0, 0),
                                        cls(True, 7, qty=3), cls(is_buy=True, price=7, qty=3))}) == 1
        assert fields(cls(False, 7, 3, 6, 1)) == (cls, False, 7, 3, 6, 1, os_new)
    # Only instances of a subclass are directors: their reads may be overridden.
    assert type(SimpleOrder(True, 1, 1)) is SimpleOrder
    assert OwnInit(True, 1, 1).tag == "own"
    for args in [(), (True,), (True, 1, 2, 3, 4, 5)]:
        with pytest.raises(TypeError, match=r"^SimpleOrder\.__init__\(\) (missing|takes)"):
            SimpleOrder(*args)
    with pytest.raises(TypeError, match="unexpected keyword argument 'colour'"):
        SimpleOrder(True, 1, 1, colour=2)
    assert str(inspect.signature(SimpleOrder)) == ("(is_buy: 'bool', price: 'int', qty: 'int', "
                                                   "stop_price: 'int' = 0, conditions: 'int' = 0) -> 'None'")
    # Only an order is initialised as one (the class itself would lead every
    # later order to its wrapper).
    for not_an_order in (SimpleOrder, 5):
        with pytest.raises(TypeError, match=r"^SimpleOrder\.__init__\(\) needs a SimpleOrder instance, not "):
            SimpleOrder.__init__(not_an_order, True, 1, 1)
        with pytest.raises(TypeError, match=r"needs a SimpleOrder instance"):
            SimpleOrder.__init__(not_an_order, True, 1, qty=1)
    assert isinstance(SimpleOrder.this, types.MemberDescriptorType) and SimpleOrder(True, 1, 1).price() == 1
    # A second initialisation appends a second native order, as before.
    o = SimpleOrder(True, 1, 1)
    SimpleOrder.__init__(o, False, 2, 2)
    assert o.this.next() is not None and o.price() == 1


def test_calling_the_order_class_follows_what_the_class_now_is(subprocess_python):
    # Calls by position skip the ordinary class call; a class changed since
    # (its __init__, its __new__, made abstract) is called the ordinary way.
    # In a fresh interpreter: a __new__ once set cannot be taken back.
    result = subprocess_python("""
        from _vantrel_methods import install_class_call
        from vantrel import SimpleOrder
        native_init = SimpleOrder.__dict__["__init__"]

        def own_init(self, *args):
            print("init", args)
            native_init(self, *args)

        SimpleOrder.__init__ = own_init
        print(SimpleOrder(True, 4, 2).price())
        SimpleOrder.__init__ = native_init
        print(SimpleOrder(True, 5, 2).price())
        SimpleOrder.__abstractmethods__ = frozenset({"price"})
        try:
            SimpleOrder(True, 1, 1)
        except TypeError as e:
            print(e)
        del SimpleOrder.__abstractmethods__
        print(SimpleOrder(True, 6, 2).price())
        for cls in (type("Plain", (), {}), int, 5):
            try:
                install_class_call(cls)
            except TypeError as e:
                print(e)
        install_class_call(SimpleOrder)  # once is enough

        def own_new(cls, *args):
            print("new", args)
            return object.__new__(cls)

        SimpleOrder.__new__ = staticmethod(own_new)
        print(SimpleOrder(True, 7, 2).price())
    """)
    assert result.stdout.splitlines() == [
        "init (True, 4, 2)", "4", "5",
        "Can't instantiate abstract class SimpleOrder with abstract method price", "6",
        "install_class_call: the class's __init__ must be an initialiser of it"] + \
        ["install_class_call: cls must be a class made by a class statement"] * 2 + \
        ["new (True, 7, 2)", "7"], result.stderr


def test_a_collection_while_the_class_call_allocates_may_change_the_initialiser(subprocess_python):
    # The collection's callback gives the class another initialiser, which
    # drops the only reference to the one the call had found; then it drops
    # the arguments a functools.partial lends the call.
    result = subprocess_python("""
        import functools, gc
        import _vantrel
        from _vantrel_methods import initialiser
        from vantrel import SimpleOrder

        big = 2 ** 40 + 12345
        partial = functools.partial(SimpleOrder, True, big * 1, big * 2)

        def drop_arguments(phase, info):
            if phase == "start":
                gc.callbacks.remove(drop_arguments)
                partial.__setstate__((SimpleOrder, (False, 1, 1), {}, None))
                [[object() for _ in range(10)] for _ in range(100)]

        gc.collect()
        gc.callbacks.append(drop_arguments)
        gc.set_threshold(1)
        order = partial()
        gc.set_threshold(700)
        print(order.price() == big, order.order_qty() == 2 * big)

        def make(director, *args):
            print("new initialiser", args[:3])
            return _vantrel.new_SimpleOrder(director, *args)

        def on_gc(phase, info):
            if phase == "start" and "__init__" in SimpleOrder.__dict__ and not hasattr(on_gc, "done"):
                on_gc.done = True
                SimpleOrder.__init__ = initialiser(SimpleOrder, make, _vantrel.SimpleOrder_swiginit,
                                                   lambda *a, **k: None, 3, 2)

        SimpleOrder(True, 1, 1)
        gc.collect()
        gc.callbacks.append(on_gc)
        gc.set_threshold(1)
        order = SimpleOrder(True, 100, 10)
        gc.set_threshold(700)
        print(order.price(), order.order_qty())
    """)
    assert result.stdout.splitlines() == ["True True", "new initialiser (True, 100, 10)", "100 10"], \
        result.stderr


def test_an_initialiser_checks_its_counts_and_lives_through_its_call():
    import functools
    from _vantrel_methods import initialiser

    def fallback(self, *args):
        raise AssertionError("not reached")

    for counts in [(-1, 0), (0, -1), (9, 0), (2 ** 63 - 1, 1), (2 ** 62, 2 ** 62)]:
        with pytest.raises((ValueError, OverflowError)):
            initialiser(SimpleOrder, _vantrel.new_SimpleOrder, _vantrel.SimpleOrder_swiginit, fallback, *counts)
    with pytest.raises(TypeError):
        initialiser(5, _vantrel.new_SimpleOrder, _vantrel.SimpleOrder_swiginit, fallback, 3, 0)

    # Reached through a partial whose only reference it is, and dropped by
    # the code it runs.
    def make(director, is_buy, price, qty):
        call.__setstate__((print, (), {}, None))
        return _vantrel.new_SimpleOrder(director, is_buy, price, qty)

    call = functools.partial(initialiser(SimpleOrder, make, _vantrel.SimpleOrder_swiginit, fallback, 3, 0))
    order = SimpleOrder.__new__(SimpleOrder)
    assert call(order, True, 100, 10) is None
    assert (order.price(), order.order_qty()) == (100, 10)


@pytest.mark.parametrize("conditions, aon, ioc", [(0, False, False), (1, True, False), (2, False, True),
                                                  (3, True, True), (4, False, False)])
def test_order_conditions(conditions, aon, ioc):
    o = SimpleOrder(False, 50, 10, 45, conditions)
    assert (o.conditions(), o.all_or_none(), o.immediate_or_cancel(), o.stop_price()) == \
        (conditions, aon, ioc, 45)


def test_fills_complete_from_any_state():
    o = SimpleOrder(True, 100, 10)
    o.fill(4, 400, 1)
    assert (o.state(), o.open_qty(), o.filled_cost()) == (os_new, 6, 400)
    o.fill(6, 600, 2)
    assert (o.state(), o.filled_qty(), o.filled_cost()) == (os_complete, 10, 1000)
    over = SimpleOrder(True, 100, 10)
    over.fill(15, 0, 0)
    assert (over.filled_qty(), over.open_qty(), over.state()) == (15, 0, os_complete)
    empty = SimpleOrder(True, 100, 0)
    empty.fill(0, 0, 0)
    assert empty.state() == os_complete
    wraps = SimpleOrder(True, 1, 1)
    wraps.fill(0, 2**64 - 1, 0)
    wraps.fill(0, 2, 0)
    assert wraps.filled_cost() == 1


def test_state_table():
    o = SimpleOrder(True, 100, 10)
    o.replace(5, 101)                       # not accepted: nothing changes
    assert (o.order_qty(), o.price()) == (10, 100)
    o.accept()
    assert o.state() == os_accepted
    o.replace(5, 101)
    assert (o.order_qty(), o.price()) == (15, 101)
    o.replace(2**64 - 15, 101)              # a reduction as two's complement, no completion
    assert (o.order_qty(), o.open_qty(), o.state()) == (0, 0, os_accepted)
    o.cancel()
    assert o.state() == os_cancelled
    o.accept()
    assert o.state() == os_cancelled
    done = SimpleOrder(True, 100, 1)
    done.fill(1, 100, 1)
    done.accept()
    done.cancel()
    assert done.state() == os_complete
    fresh = SimpleOrder(True, 100, 1)
    fresh.cancel()
    assert fresh.state() == os_cancelled


def test_new_order_overload_and_count_errors():
    for args in [(None, 1, 100, 10), (None, True, -5, 10), (None, True, 100, 10, 0, 2**32), (None, True),
                 (None, True, 1.5, 10)]:
        raises_exactly(TypeError, NEW_ORDER, _vantrel.new_SimpleOrder, *args)
    raises_exactly(TypeError, "new_SimpleOrder expected at most 6 arguments, got 7\nAdditional information:\n"
                   + NEW_ORDER, _vantrel.new_SimpleOrder, None, True, 1, 2, 3, 4, 5)
    bare = _vantrel.new_SimpleOrder(None, True, 100, 10)
    assert type(bare).__name__ == "SwigPyObject" and bare.own()
    assert _vantrel.SimpleOrder_stop_price(bare) == 0


def test_order_argument_errors():
    o = SimpleOrder(True, 100, 10)
    raises_exactly(OverflowError, arg_text("SimpleOrder_fill", 2, "vantrel::book::Quantity"),
                   _vantrel.SimpleOrder_fill, o, -1, 0, 0)
    raises_exactly(TypeError, arg_text("SimpleOrder_fill", 2, "vantrel::book::Quantity"),
                   _vantrel.SimpleOrder_fill, o, 1.5, 0, 0)
    raises_exactly(TypeError, arg_text("SimpleOrder_fill", 3, "vantrel::book::Cost"),
                   _vantrel.SimpleOrder_fill, o, 1, None, 0)
    raises_exactly(OverflowError, arg_text("SimpleOrder_fill", 4, "vantrel::book::FillId"),
                   _vantrel.SimpleOrder_fill, o, 1, 0, 2**32)
    raises_exactly(TypeError, "SimpleOrder_fill expected 4 arguments, got 3", _vantrel.SimpleOrder_fill, o, 1, 0)
    assert o.open_qty() == 10
    _vantrel.SimpleOrder_fill(o, True, 0, 0)
    assert o.filled_qty() == 1
    raises_exactly(OverflowError, arg_text("SimpleOrder_replace", 3, "vantrel::book::Price"),
                   _vantrel.SimpleOrder_replace, o, 1, 2**64)
    level = DepthLevel()
    raises_exactly(TypeError, arg_text("SimpleOrder_price", 1, "vantrel::simple::SimpleOrder const *"),
                   _vantrel.SimpleOrder_price, level)
    raises_exactly(TypeError, arg_text("SimpleOrder_accept", 1, "vantrel::simple::SimpleOrder *"),
                   _vantrel.SimpleOrder_accept, level)
    raises_exactly(ValueError, "invalid null reference " + arg_text(
        "SimpleOrder_order_id__get", 1, "vantrel::simple::SimpleOrder *"), _vantrel.SimpleOrder_order_id__get, None)
    # The wrapper holds a shared pointer, which no cast makes an Order.
    raises_exactly(TypeError, arg_text("Order_is_limit", 1, "vantrel::book::Order const *"),
                   _vantrel.Order_is_limit, o)


def test_delete_releases_one_share():
    o = SimpleOrder(True, 100, 10)
    tracker = OrderTracker(o)
    first, second = tracker.ptr(), tracker.ptr()
    assert first.thisown and first.order_id_ == o.order_id_
    assert first.this != second.this != o.this    # each holds its own share
    assert _vantrel.delete_SimpleOrder(o) is None
    assert not o.thisown
    raises_exactly(ReferenceError, dead_text("SimpleOrder_price", 1, "vantrel::simple::SimpleOrder const *"),
                   o.price)
    with pytest.raises(ReferenceError):
        OrderTracker(o)
    assert _vantrel.delete_SimpleOrder(o) is None and _vantrel.delete_SimpleOrder(None) is None
    for name in ["delete_SimpleOrder", "disown_SimpleOrder"]:
        raises_exactly(TypeError, arg_text(name, 1, "vantrel::simple::SimpleOrder *"), getattr(_vantrel, name),
                       DepthLevel())
    first.accept()
    assert second.state() == os_accepted and tracker.ptr().price() == 100
    assert repr(o).startswith("<vantrel._values.SimpleOrder; proxy of")


# ---- Python subclasses of SimpleOrder ------------------------------------------


def returning(method, value):
    return type("Returning", (SimpleOrder,), {method: lambda self: value})


@pytest.mark.parametrize("method, value, exc, spelled", [
    ("price", -1, OverflowError, "vantrel::book::Price"),
    ("price", 1.5, TypeError, "vantrel::book::Price"),
    ("stop_price", 2**64, OverflowError, "vantrel::book::Price"),
    ("is_buy", 1, TypeError, "bool"),
    ("all_or_none", None, TypeError, "bool"),
    ("open_qty", "3", TypeError, "vantrel::book::Quantity"),
    ("filled_qty", -1, OverflowError, "vantrel::book::Quantity const &"),
    ("conditions", 2**32, OverflowError, "vantrel::book::OrderConditions"),
])
def test_override_result_mismatch(method, value, exc, spelled):
    o = returning(method, value)(True, 100, 10)
    # Through the wrapper there is no upcall: the call goes to the override.
    raises_exactly(exc, MISMATCH + f"'{spelled}'", getattr(_vantrel, "SimpleOrder_" + method), o.this)


def test_override_results_that_fit():
    assert _vantrel.SimpleOrder_price(returning("price", True)(True, 100, 10).this) == 1
    assert _vantrel.SimpleOrder_is_buy(returning("is_buy", False)(True, 100, 10).this) is False
    big = returning("order_qty", 2**64 - 1)(True, 100, 10)
    assert OrderTracker(big).open_qty() == 2**64 - 1


def test_tracker_construction_reads_the_override():
    raises_exactly(OverflowError, MISMATCH + "'vantrel::book::Quantity'", OrderTracker,
                   returning("order_qty", -1)(True, 100, 10))
    raises_exactly(TypeError, MISMATCH + "'vantrel::book::Quantity'", OrderTracker,
                   returning("order_qty", 1.5)(True, 100, 10))

    class Failing(SimpleOrder):
        def order_qty(self):
            raise KeyError("no quantity")

    with pytest.raises(KeyError, match="no quantity"):
        OrderTracker(Failing(True, 100, 10))


def test_upcall_only_for_the_instance_itself():
    class Seven(SimpleOrder):
        def price(self):
            return 7

    o = Seven(True, 100, 10)
    assert o.price() == 7
    assert _vantrel.SimpleOrder_price(o) == 100           # the instance: the engine's own
    assert _vantrel.SimpleOrder_price(o.this) == 7        # the wrapper: the override
    shared = OrderTracker(o).ptr()
    assert type(shared) is SimpleOrder and shared.price() == 7
    assert shared.is_limit() and o.stop_price() == 0      # not overridden: the engine answers


def test_an_override_added_after_reads_were_answered_is_called(monkeypatch):
    # Reads of an order subclass that overrides nothing are answered by the
    # engine; a method set later on its class or on a base is called.
    class Late(SimpleOrder):
        pass

    o = Late(True, 100, 10)
    read = {m: getattr(_vantrel, "SimpleOrder_" + m) for m in ("price", "order_qty")}
    assert (read["price"](o.this), read["order_qty"](o.this)) == (100, 10)
    monkeypatch.setattr(Late, "price", lambda self: 7)
    monkeypatch.setattr(SimpleOrder, "order_qty", lambda self: 3)
    assert (read["price"](o.this), read["order_qty"](o.this)) == (7, 3)
    monkeypatch.undo()
    assert (read["price"](o.this), read["order_qty"](o.this)) == (100, 10)


def test_reads_follow_changes_to_the_instance_after_the_engine_answered():
    # What the engine found on the instance while answering its reads does
    # not outlive a change to the instance: an attribute set or deleted, or
    # a "this" that leads to another order.
    class Sub(SimpleOrder):
        pass

    o, other = Sub(True, 100, 10), SimpleOrder(False, 55, 3)
    wrapper, read = o.this, _vantrel.SimpleOrder_price
    assert read(wrapper) == read(wrapper) == 100
    o.price = lambda: 7
    assert read(wrapper) == 7
    del o.price
    assert read(wrapper) == 100
    o.this = other.this  # the method now reads the other order
    assert read(wrapper) == 55
    o.this = wrapper
    assert read(wrapper) == 100


def test_fill_forwards_and_reads_open_qty_virtually():
    seen = []

    class Recording(SimpleOrder):
        def fill(self, qty, cost, fill_id):
            seen.append((qty, cost, fill_id))
            SimpleOrder.fill(self, qty, cost, fill_id)

        def open_qty(self):
            return 0

    o = Recording(True, 100, 10)
    OrderTracker(o).ptr().fill(2, 200, 9)
    assert seen == [(2, 200, 9)]
    assert (o.filled_qty(), o.filled_cost(), o.state()) == (2, 200, os_complete)


def test_filled_qty_kept_per_call():
    class Counting(SimpleOrder):
        n = 0

        def filled_qty(self):
            Counting.n += 1
            return Counting.n

    o = Counting(True, 100, 10)
    assert [_vantrel.SimpleOrder_filled_qty(o.this) for _ in range(1000)][-3:] == [998, 999, 1000]
    assert o.filled_qty() == 1001 and _vantrel.SimpleOrder_filled_qty(o) == 0


def test_dropping_its_own_share_inside_an_override():
    class Dropping(SimpleOrder):
        def filled_qty(self):
            _vantrel.delete_SimpleOrder(self)
            return 3

        def order_qty(self):
            _vantrel.delete_SimpleOrder(self)
            return 4

    assert _vantrel.SimpleOrder_filled_qty(Dropping(True, 100, 10).this) == 3
    tracker = OrderTracker(Dropping(True, 100, 10))
    assert tracker.open_qty() == 4 and tracker.ptr().price() == 100


def test_engine_answers_once_the_instance_is_gone():
    class Seven(SimpleOrder):
        def price(self):
            return 7

        def order_qty(self):
            return 8

    o = Seven(True, 100, 10)
    tracker = OrderTracker(o)
    assert tracker.open_qty() == 8 and tracker.ptr().price() == 7
    del o
    gc.collect()
    order = tracker.ptr()
    assert (order.price(), order.order_qty(), tracker.filled_qty()) == (100, 10, 2)
    order.fill(10, 1000, 1)
    assert order.state() == os_complete


def test_disowned_instance_lives_with_the_order():
    class Seven(SimpleOrder):
        def price(self):
            return 7

    o = Seven(True, 100, 10)
    tracker = OrderTracker(o)
    proxy = o.__disown__()
    assert not o.thisown
    assert proxy.price() == 7
    del o, proxy
    gc.collect()
    assert tracker.ptr().price() == 7
    assert _vantrel.disown_SimpleOrder(None) is None
    plain = SimpleOrder(True, 1, 1)
    assert _vantrel.disown_SimpleOrder(plain) is None and plain.thisown


def test_new_order_with_an_instance_builds_a_director():
    class Marker:
        def price(self):
            return 42

    marker = Marker()
    bare = _vantrel.new_SimpleOrder(marker, True, 100, 10)
    assert _vantrel.SimpleOrder_price(bare) == 42
    del marker
    gc.collect()
    assert _vantrel.SimpleOrder_price(bare) == 100


# ---- OrderTracker ----------------------------------------------------------------


@pytest.fixture
def tracker():
    return OrderTracker(SimpleOrder(True, 100, 100))


def test_tracker_quantities(tracker):
    assert (tracker.open_qty(), tracker.filled_qty(), tracker.filled()) == (100, 0, False)
    assert tracker.thisown
    tracker.fill(100)
    assert (tracker.open_qty(), tracker.filled(), tracker.filled_qty()) == (0, True, 100)
    raises_exactly(RuntimeError, "Fill size larger than open quantity", tracker.fill, 1)
    assert (tracker.open_qty(), tracker.filled_qty()) == (0, 100)
    tracker.change_qty(5)
    assert tracker.open_qty() == 5


def test_tracker_reserve_and_change(tracker):
    assert tracker.reserve(30) == 70
    assert (tracker.open_qty(), tracker.filled_qty(), tracker.filled()) == (70, 30, False)
    assert tracker.reserve(-30) == 100
    tracker.change_qty(-100)
    assert tracker.open_qty() == 0
    raises_exactly(RuntimeError, "Replace size reduction larger than open quantity", tracker.change_qty, -1)
    assert tracker.open_qty() == 0


@pytest.mark.parametrize("conditions, aon, ioc", [(3, True, True), (4, False, False), (2, False, True)])
def test_tracker_conditions(conditions, aon, ioc):
    t = OrderTracker(SimpleOrder(True, 100, 10), conditions)
    assert (t.all_or_none(), t.immediate_or_cancel()) == (aon, ioc)


def test_tracker_filled_qty_follows_the_order():
    o = SimpleOrder(True, 100, 10)
    o.accept()
    t = OrderTracker(o)
    o.replace(5, 100)
    assert (t.open_qty(), t.filled_qty()) == (10, 5)
    assert repr(t) == f"<OrderTracker order={o.order_id_} open_qty=10 filled=False aon=False ioc=False>"


def test_tracker_refuses_an_empty_order():
    null = "invalid null reference " + arg_text("new_OrderTracker", 1, ORDER_REF)
    raises_exactly(ValueError, null, OrderTracker, None)
    raises_exactly(ValueError, null, _vantrel.new_OrderTracker, None, 3)


def test_tracker_errors(tracker):
    for args in [(), (1,), (SimpleOrder(True, 1, 1), -1), (DepthLevel(),)]:
        raises_exactly(TypeError, NEW_TRACKER, _vantrel.new_OrderTracker, *args)
    raises_exactly(TypeError, "new_OrderTracker expected at most 2 arguments, got 3\nAdditional information:\n"
                   + NEW_TRACKER, _vantrel.new_OrderTracker, None, 0, 0)
    ptr = overload_text("OrderTracker_ptr", f"{TRACKER}::ptr() const", f"{TRACKER}::ptr()")
    raises_exactly(TypeError, ptr, _vantrel.OrderTracker_ptr, DepthLevel())
    raises_exactly(TypeError, ptr, _vantrel.OrderTracker_ptr)
    raises_exactly(OverflowError, arg_text("OrderTracker_fill", 2, "vantrel::book::Quantity"),
                   _vantrel.OrderTracker_fill, tracker, -1)
    raises_exactly(OverflowError, arg_text("OrderTracker_reserve", 2, "int64_t"),
                   _vantrel.OrderTracker_reserve, tracker, 2**63)
    raises_exactly(TypeError, arg_text("OrderTracker_change_qty", 2, "int64_t"),
                   _vantrel.OrderTracker_change_qty, tracker, "1")
    raises_exactly(TypeError, arg_text("OrderTracker_open_qty", 1, f"{TRACKER} const *"),
                   _vantrel.OrderTracker_open_qty, SimpleOrder(True, 1, 1))
    raises_exactly(ValueError, "invalid null reference " + arg_text("OrderTracker_fill", 1, f"{TRACKER} *"),
                   _vantrel.OrderTracker_fill, None, 1)
    _vantrel.delete_OrderTracker(tracker)
    raises_exactly(ReferenceError, dead_text("OrderTracker_filled", 1, f"{TRACKER} const *"), tracker.filled)
    raises_exactly(ReferenceError, dead_text("OrderTracker_ptr", 1, f"{TRACKER} *"), tracker.ptr)


# ---- DepthLevel ---------------------------------------------------------------------


def level_with(count, qty):
    level = DepthLevel()
    level.set(100, qty, count)
    return level


def test_new_level():
    level = DepthLevel()
    assert (level.price(), level.order_count(), level.aggregate_qty(), level.is_excess(),
            level.last_change(), level.last_change_) == (0, 0, 0, False, 0, 0)
    assert level.thisown and _vantrel.new_DepthLevel().own()
    raises_exactly(TypeError, "_vantrel.new_DepthLevel() takes no arguments (1 given)", _vantrel.new_DepthLevel, 1)


def test_level_close_order():
    one = level_with(1, 3)
    assert one.close_order(5) is True and (one.order_count(), one.aggregate_qty()) == (0, 0)
    two = level_with(2, 3)
    raises_exactly(RuntimeError, "DepthLevel::close_order level quantity too low", two.close_order, 5)
    assert (two.order_count(), two.aggregate_qty()) == (1, 3)
    raises_exactly(RuntimeError, "DepthLevel::close_order order count too low", DepthLevel().close_order, 1)
    three = level_with(3, 30)
    assert three.close_order(10) is False and (three.order_count(), three.aggregate_qty()) == (2, 20)


def test_level_updates():
    level = DepthLevel()
    level.add_order(10)
    level.add_order(5)
    level.increase_qty(1)
    level.decrease_qty(20)
    assert (level.order_count(), level.aggregate_qty()) == (2, 2**64 - 4)
    level.set(10, 100, 2, 9)
    assert level.last_change() == 9
    level.set(10, 100, 2)
    assert level.last_change() == 0
    level.last_change(7)
    assert level.changed_since(6) and not level.changed_since(7)
    level.last_change_ = 8
    assert level.changed_since(7) and level.last_change() == 8
    level.init(50, True)
    assert (level.price(), level.order_count(), level.aggregate_qty(), level.is_excess(), level.last_change_) == \
        (50, 0, 0, True, 8)
    assert repr(level) == "<DepthLevel price=50 orders=0 qty=0 last_change=8 excess>"


def test_level_errors():
    level = DepthLevel()
    set_text = overload_text(
        "DepthLevel_set",
        "vantrel::book::DepthLevel::set(vantrel::book::Price,vantrel::book::Quantity,uint32_t,vantrel::book::ChangeId)",
        "vantrel::book::DepthLevel::set(vantrel::book::Price,vantrel::book::Quantity,uint32_t)")
    for args in [(level, 1, 2), (level, 1, 2, 2**32), (level, 1, 2, 3, -1), (SimpleOrder(True, 1, 1), 1, 2, 3)]:
        raises_exactly(TypeError, set_text, _vantrel.DepthLevel_set, *args)
    # None passes the overload check and then fails its own conversion.
    raises_exactly(ValueError, "invalid null reference " + arg_text("DepthLevel_set", 1, "vantrel::book::DepthLevel *"),
                   _vantrel.DepthLevel_set, None, 1, 2, 3)
    raises_exactly(TypeError, "DepthLevel_set expected at most 5 arguments, got 6\nAdditional information:\n"
                   + set_text, _vantrel.DepthLevel_set, level, 1, 2, 3, 4, 5)
    last = overload_text("DepthLevel_last_change", "vantrel::book::DepthLevel::last_change(vantrel::book::ChangeId)",
                         "vantrel::book::DepthLevel::last_change() const")
    raises_exactly(TypeError, last, _vantrel.DepthLevel_last_change, level, 2**32)
    raises_exactly(TypeError, last, _vantrel.DepthLevel_last_change, SimpleOrder(True, 1, 1))
    raises_exactly(OverflowError, arg_text("DepthLevel_add_order", 2, "vantrel::book::Quantity"),
                   level.add_order, -1)
    raises_exactly(TypeError, arg_text("DepthLevel_init", 3, "bool"), level.init, 1, 0)
    raises_exactly(OverflowError, arg_text("DepthLevel_last_change__set", 2, "vantrel::book::ChangeId"),
                   _vantrel.DepthLevel_last_change__set, level, -1)
    raises_exactly(TypeError, arg_text("DepthLevel_last_change__get", 1, "vantrel::book::DepthLevel *"),
                   _vantrel.DepthLevel_last_change__get, vantrel_book_Depth())
    raises_exactly(TypeError, arg_text("DepthLevel_price", 1, "vantrel::book::DepthLevel const *"),
                   _vantrel.DepthLevel_price, 5)
    raises_exactly(ValueError, "invalid null reference " + arg_text(
        "DepthLevel_changed_since", 1, "vantrel::book::DepthLevel const *"), _vantrel.DepthLevel_changed_since,
        None, 1)
    _vantrel.delete_DepthLevel(level)
    raises_exactly(ReferenceError, dead_text("DepthLevel_price", 1, "vantrel::book::DepthLevel const *"),
                   level.price)


# ---- Depth -------------------------------------------------------------------------

DEPTH = "vantrel::book::Depth< 5 >"
has_level_vectors = pytest.mark.skipif(not hasattr(_vantrel, "vantrel_book_Depth_get_bid_levels"),
                                       reason="depth level vectors not built")


def depth_with_bids(*prices, qty=10):
    depth = vantrel_book_Depth()
    for price in prices:
        depth.add_order(price, qty, True)
    return depth


def ends(depth, is_bid=True):
    """Price of the best and of the last visible slot of a side."""
    if is_bid:
        return depth.bids().price(), depth.last_bid_level().price()
    return depth.asks().price(), depth.last_ask_level().price()


def test_fresh_depth():
    depth = vantrel_book_Depth()
    assert depth.thisown and _vantrel.new_vantrel_book_Depth().own()
    for level in [depth.bids(), depth.asks(), depth.last_bid_level(), depth.last_ask_level()]:
        assert type(level) is DepthLevel and not level.thisown
        assert (level.price(), level.order_count(), level.aggregate_qty(), level.is_excess()) == (0, 0, 0, False)
    assert (depth.changed(), depth.last_change(), depth.last_published_change()) == (False, 0, 0)


def test_levels_point_into_the_depth():
    depth = vantrel_book_Depth()
    best_bid, best_ask = depth.bids(), depth.asks()
    depth.add_order(100, 10, True)
    depth.add_order(101, 7, False)
    depth.add_order(100, 5, True)
    assert (best_bid.price(), best_bid.order_count(), best_bid.aggregate_qty(), best_bid.last_change_) == \
        (100, 2, 15, 3)
    assert (best_ask.price(), best_ask.aggregate_qty()) == (101, 7)
    # Slot addresses: five bids, then five asks, then the end position.
    step = (int(best_ask.this) - int(best_bid.this)) // 5
    assert int(depth.last_ask_level().this) == int(best_bid.this) + 9 * step
    assert int(depth.end().this) == int(best_bid.this) + 10 * step


def test_adds_order_and_stamp():
    depth = depth_with_bids(100, 102)
    assert depth.last_change() == 2
    depth.add_order(101, 10, True)
    assert depth.last_change() == 3 and ends(depth) == (102, 0)
    assert depth.bids().last_change() == 2


def slots(vector):
    return [_vantrel.depth_level_vector___getitem__(vector, i) for i in range(5)]


@has_level_vectors
def test_every_slot_through_the_level_vectors():
    depth = depth_with_bids(100, 102, 101)
    rows = [(level.price(), level.last_change()) for level in slots(depth.get_bid_levels())]
    assert rows == [(102, 2), (101, 3), (100, 3), (0, 0), (0, 0)]
    depth.close_order(102, 10, True)
    rows = [(level.price(), level.last_change()) for level in slots(depth.get_bid_levels())]
    assert rows == [(101, 4), (100, 4), (0, 4), (0, 0), (0, 0)]
    empty = vantrel_book_Depth()
    assert [level.price() for level in slots(empty.get_ask_levels())] == [0] * 5
    kept = slots(depth.get_bid_levels())[0]
    _vantrel.delete_vantrel_book_Depth(depth)
    with pytest.raises(ReferenceError):
        kept.price()


def test_excess_levels_move_into_view():
    depth = depth_with_bids(105, 104, 103, 102, 101)
    assert ends(depth) == (105, 101) and depth.last_change() == 5
    depth.add_order(100, 10, True)                  # excess: nothing visible moves
    depth.add_order(99, 10, True)
    assert ends(depth) == (105, 101) and depth.last_change() == 5
    depth.add_order(106, 10, True)                  # pushes 101 out of view
    assert ends(depth) == (106, 102) and depth.last_change() == 6
    assert depth.close_order(106, 10, True) is True
    assert ends(depth) == (105, 101) and depth.last_change() == 7
    assert depth.close_order(105, 10, True) is True
    assert ends(depth) == (104, 100)
    assert depth.last_bid_level().is_excess() is False
    depth.close_order(104, 10, True)
    depth.close_order(103, 10, True)
    assert ends(depth) == (102, 0)


def test_close_and_change_quantities():
    depth = depth_with_bids(100, 101, 102)
    assert depth.close_order(100, 10, True) is True and depth.last_change() == 4
    assert depth.close_order(55, 10, True) is False
    depth.change_qty_order(55, 5, True)
    depth.change_qty_order(102, 0, True)
    assert depth.last_change() == 4
    depth.add_order(102, 10, True)
    assert depth.close_order(102, 4, True) is False
    assert (depth.bids().order_count(), depth.bids().aggregate_qty(), depth.last_change()) == (1, 16, 6)
    depth.change_qty_order(102, -6, True)
    assert depth.bids().aggregate_qty() == 10 and depth.last_change() == 7
    raises_exactly(RuntimeError, "DepthLevel::close_order level quantity too low", depth_with_bids(7, 7).close_order,
                   7, 21, True)


def test_ignored_fills():
    depth = depth_with_bids(100)
    depth.ignore_fill_qty(30, True)
    depth.fill_order(100, 10, False, True)
    depth.fill_order(100, 20, True, True)
    assert (depth.bids().aggregate_qty(), depth.bids().order_count(), depth.last_change()) == (10, 1, 1)
    depth.fill_order(100, 4, False, True)
    assert depth.bids().aggregate_qty() == 6 and depth.last_change() == 2
    depth.fill_order(100, 6, True, True)
    assert ends(depth) == (0, 0)
    raises_exactly(RuntimeError, "Unexpected ignore_bid_fill_qty_", _twice, True)
    raises_exactly(RuntimeError, "Unexpected ignore_ask_fill_qty_", _twice, False)


def _twice(is_bid):
    depth = vantrel_book_Depth()
    depth.ignore_fill_qty(5, is_bid)
    depth.ignore_fill_qty(5, is_bid)


def test_replace_and_publication():
    depth = depth_with_bids(100)
    assert depth.replace_order(100, 100, 10, 15, True) is False
    assert (depth.bids().aggregate_qty(), depth.bids().order_count(), depth.last_change()) == (15, 1, 2)
    assert depth.replace_order(100, 101, 15, 15, True) is True
    assert ends(depth) == (101, 0) and depth.bids().aggregate_qty() == 15
    assert depth.changed()
    depth.published()
    assert not depth.changed() and depth.last_published_change() == depth.last_change()
    assert not depth.bids().changed_since(depth.last_published_change())
    asks = vantrel_book_Depth()
    asks.add_order(101, 1, False)
    asks.add_order(100, 1, False)
    assert ends(asks, False) == (100, 0)


def test_price_zero_is_refused():
    depth = vantrel_book_Depth()
    raises_exactly(RuntimeError, "Depth: price 0 is not a level price", depth.add_order, 0, 10, True)
    assert depth.last_change() == 0 and ends(depth) == (0, 0)


def test_depth_errors():
    depth = vantrel_book_Depth()
    for name in ["bids", "asks", "last_bid_level", "last_ask_level"]:
        text = overload_text(f"vantrel_book_Depth_{name}", f"{DEPTH}::{name}() const", f"{DEPTH}::{name}()")
        raises_exactly(TypeError, text, getattr(_vantrel, f"vantrel_book_Depth_{name}"), DepthLevel())
    raises_exactly(TypeError, f"vantrel_book_Depth_bids expected at most 1 arguments, got 2\n"
                   "Additional information:\n" + overload_text("vantrel_book_Depth_bids", f"{DEPTH}::bids() const",
                                                               f"{DEPTH}::bids()"),
                   _vantrel.vantrel_book_Depth_bids, depth, depth)
    raises_exactly(TypeError, arg_text("vantrel_book_Depth_add_order", 4, "bool"), depth.add_order, 100, 10, 1)
    raises_exactly(OverflowError, arg_text("vantrel_book_Depth_change_qty_order", 3, "int64_t"),
                   depth.change_qty_order, 100, 2**63, True)
    raises_exactly(OverflowError, arg_text("vantrel_book_Depth_replace_order", 5, "vantrel::book::Quantity"),
                   depth.replace_order, 1, 2, 3, -4, True)
    raises_exactly(TypeError, arg_text("vantrel_book_Depth_changed", 1, f"{DEPTH} const *"),
                   _vantrel.vantrel_book_Depth_changed, DepthLevel())
    raises_exactly(TypeError, arg_text("vantrel_book_Depth_published", 1, f"{DEPTH} *"),
                   _vantrel.vantrel_book_Depth_published, DepthLevel())
    raises_exactly(TypeError, "vantrel_book_Depth_add_order expected 4 arguments, got 3",
                   _vantrel.vantrel_book_Depth_add_order, depth, 1, 2)
    # No function hands out a price reference, so restoration can only be refused.
    raises_exactly(ValueError, "invalid null reference " + arg_text(
        "vantrel_book_Depth_needs_bid_restoration", 2, "vantrel::book::Price &"), depth.needs_bid_restoration, None)
    raises_exactly(TypeError, arg_text("vantrel_book_Depth_needs_ask_restoration", 2, "vantrel::book::Price &"),
                   depth.needs_ask_restoration, 5)


LEVEL_GONE = dead_text("DepthLevel_price", 1, "vantrel::book::DepthLevel const *")


def test_levels_outliving_their_depth():
    depth = depth_with_bids(100)
    best, last = depth.bids(), depth.last_ask_level()
    del depth
    gc.collect()
    others = [depth_with_bids(100) for _ in range(20)]   # may reuse the address: still gone
    raises_exactly(ReferenceError, LEVEL_GONE, best.price)
    with pytest.raises(ReferenceError):
        _vantrel.DepthLevel_set(last, 1, 2, 3)
    assert repr(best).startswith("<vantrel._values.DepthLevel; proxy of")
    assert all(d.bids().price() == 100 for d in others)


def test_deleted_depth():
    depth = depth_with_bids(100)
    best = depth.bids()
    assert _vantrel.delete_vantrel_book_Depth(depth) is None
    raises_exactly(ReferenceError, LEVEL_GONE, best.price)
    raises_exactly(ReferenceError, dead_text("vantrel_book_Depth_changed", 1, f"{DEPTH} const *"), depth.changed)
    with pytest.raises(ReferenceError):
        depth.bids()
    assert _vantrel.delete_vantrel_book_Depth(depth) is None


def test_handed_out_levels_never_destroy_their_slot():
    depth = depth_with_bids(100)
    best = depth.bids()
    assert _vantrel.delete_DepthLevel(best) is None
    raises_exactly(ReferenceError, LEVEL_GONE, best.price)
    claimed = depth.bids()
    claimed.thisown = True
    del claimed
    gc.collect()
    depth.add_order(101, 1, True)
    assert ends(depth) == (101, 0) and depth.bids().order_count() == 1


def test_end_is_a_position_only():
    depth = depth_with_bids(100)
    end = depth.end()
    assert type(end) is DepthLevel and not end.thisown
    assert end.this == depth.end().this and end.this != depth.last_ask_level().this
    with pytest.raises(ReferenceError):
        end.price()
    with pytest.raises(ReferenceError):
        _vantrel.DepthLevel_set(end, 1, 2, 3, 4)
    depth.add_order(99, 1, True)
    assert ends(depth) == (100, 0) and depth.last_change() == 2


# ---- Logger ------------------------------------------------------------------------


def test_logger_functions_refuse_what_is_not_a_logger():
    with pytest.raises(AttributeError):
        Logger()
    raises_exactly(ValueError, "invalid null reference " + arg_text("Logger_log_message", 1, "vantrel::book::Logger *"),
                   _vantrel.Logger_log_message, None, "text")
    raises_exactly(TypeError, arg_text("Logger_log_message", 1, "vantrel::book::Logger *"),
                   _vantrel.Logger_log_message, SimpleOrder(True, 1, 1), "text")
    raises_exactly(TypeError, arg_text("Logger_log_exception", 1, "vantrel::book::Logger *"),
                   _vantrel.Logger_log_exception, DepthLevel(), "text", None)
    raises_exactly(TypeError, "Logger_log_exception expected 3 arguments, got 2", _vantrel.Logger_log_exception,
                   None, "text")
    assert _vantrel.delete_Logger(None) is None


# ---- with a book -------------------------------------------------------------------


def test_levels_of_a_book_depth_die_with_the_book():
    book = vantrel.DepthOrderBook("XYZ")
    book.add(SimpleOrder(True, 100, 10), 0)
    depth = book.depth()
    best = depth.bids()
    assert not depth.thisown and (best.price(), best.aggregate_qty()) == (100, 10)
    _vantrel.delete_vantrel_book_Depth(book.depth())       # lets go of the object, not of the book's depth
    assert book.depth().bids().price() == 100 and best.price() == 100
    del book
    gc.collect()
    raises_exactly(ReferenceError, LEVEL_GONE, best.price)
    with pytest.raises(ReferenceError):
        depth.bids()


def test_a_dropped_subclass_order_still_trades_in_a_book():
    calls = []

    class Watched(SimpleOrder):
        def price(self):
            calls.append("price")
            return SimpleOrder.price(self)

    book = vantrel.vantrel_book_OrderBook("XYZ")
    book.add(Watched(True, 100, 10), 0)       # the book keeps the only share
    gc.collect()
    seen = len(calls)
    assert book.add(SimpleOrder(False, 100, 4), 0) is True
    assert len(calls) == seen                  # the instance is gone: the engine answers


def test_a_proxy_refuses_a_shallow_copy():
    # The copy would stand for the same native object: an order added twice,
    # a vector grown through its copy.
    import copy

    class Listener(vantrel.OrderListener):
        pass

    for obj in (SimpleOrder(True, 1, 1), vantrel.depth_level_vector(2), vantrel.DepthOrderBook("X"), Listener()):
        with pytest.raises(TypeError, match=f"^cannot copy a {type(obj).__name__}: it stands for a native object$"):
            copy.copy(obj)
        with pytest.raises(TypeError):
            copy.deepcopy(obj)
