"""The module frame: wrappers, ownership, class binding, the type registry and
the conversion conventions shared by every flat function."""

import gc
import os
import subprocess
import sys
import textwrap
import types

import pytest

import _vantrel
import _vantrel_peer as peer
import vantrel
from vantrel import ComparablePrice

CALLBACK = "Callback< std::shared_ptr< vantrel::simple::SimpleOrder > > *"


def bare_price(is_buy=True, price=100):
    return _vantrel.new_ComparablePrice(is_buy, price)


# ---- start-up --------------------------------------------------------------


def test_constants_in_order():
    expected = [("DEPTH", 5), ("SHARED_PTR_DISOWN", 0), ("oc_no_conditions", 0),
                ("oc_all_or_none", 1), ("oc_immediate_or_cancel", 2), ("oc_fill_or_kill", 3),
                ("oc_stop", 4), ("os_new", 0), ("os_accepted", 1), ("os_complete", 2),
                ("os_cancelled", 3), ("os_rejected", 4)]
    names = [n for n in vars(_vantrel) if n in dict(expected)]
    assert names == [n for n, _ in expected]
    assert all(getattr(_vantrel, n) == v and type(getattr(_vantrel, n)) is int for n, v in expected)


def test_module_has_no_docs_and_shares_the_capsule():
    assert _vantrel.__doc__ is None
    holder = sys.modules["swig_runtime_data4"]
    assert type(holder.type_pointer_capsule).__name__ == "PyCapsule"


# ---- the wrapper -----------------------------------------------------------


def test_wrapper_type_and_methods():
    w = bare_price()
    t = type(w)
    assert t.__name__ == "SwigPyObject"
    assert t.__doc__ == "Swig object carries a C/C++ instance pointer"
    docs = {name: getattr(t, name).__doc__ for name in
            ["disown", "acquire", "own", "append", "next", "__repr__"]}
    assert docs == {
        "disown": "releases ownership of the pointer",
        "acquire": "acquires ownership of the pointer",
        "own": "returns/sets ownership of the pointer",
        "append": "appends another 'this' object",
        "next": "returns the next 'this' object",
        "__repr__": "returns object representation",
    }
    with pytest.raises(TypeError):
        t()
    with pytest.raises(TypeError):
        class Sub(t):  # noqa: F841 - not subclassable
            pass


def test_representation_of_bare_wrapper_names_last_readable_name():
    w = peer.peer_wrap_raw(0x1234)
    assert repr(w) == f"<Swig Object of type '{CALLBACK}' at 0x{id(w):x}>"
    assert int(w) == 0x1234


def test_representation_follows_the_next_chain():
    a, b = bare_price(), bare_price()
    assert a.next() is None
    a.append(b)
    assert a.next() is b
    assert repr(a) == (f"<Swig Object of type 'vantrel::book::ComparablePrice *' at 0x{id(a):x}>"
                       f"<Swig Object of type 'vantrel::book::ComparablePrice *' at 0x{id(b):x}>")
    with pytest.raises(TypeError, match="^Attempt to append a non SwigPyObject$"):
        a.append(5)


def test_equality_only_and_unhashable():
    w = peer.peer_wrap_raw(77)
    same = peer.peer_wrap_raw(77)
    other = peer.peer_wrap_raw(78)
    assert w == same and not (w != same)
    assert w != other
    assert (w == 5) is False
    with pytest.raises(TypeError):
        w < same  # noqa: B015
    with pytest.raises(TypeError):
        hash(w)


def test_ownership_flags():
    w = bare_price()
    assert w.own() is True
    assert w.own(0) is True
    assert w.own() is False
    w.acquire()
    assert w.own() is True
    w.disown()
    assert w.own() is False
    assert w.own([1]) is False and w.own() is True  # any object taken by its truth value
    with pytest.raises(TypeError):
        w.own(1, 2)
    w.acquire()


def test_proxy_thisown_and_destroy_on_death(subprocess_python):
    p = ComparablePrice(True, 5)
    assert p.thisown is True
    p.thisown = False
    assert p.this.own() is False
    p.thisown = True
    # A destroyed object's wrapper no longer reaches it.
    _vantrel.delete_ComparablePrice(p)
    assert p.thisown is False
    with pytest.raises(ReferenceError):
        p.price()
    _vantrel.delete_ComparablePrice(p)  # a second delete does nothing
    assert _vantrel.delete_ComparablePrice(None) is None


def test_leak_message_without_destroy_function(subprocess_python):
    done = subprocess_python("""
        import _vantrel
        class NoDestroy:
            pass
        _vantrel.ComparablePrice_swigregister(NoDestroy)
        w = _vantrel.new_ComparablePrice(True, 1)
        del w
        w = _vantrel.new_ComparablePrice(True, 1)
        w.disown()
        del w
        print("end")
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout == ("swig/python detected a memory leak of type "
                           "'vantrel::book::ComparablePrice *', no destructor found.\nend\n")


def test_failing_destroy_is_unraisable_and_keeps_pending_error(subprocess_python):
    done = subprocess_python("""
        import sys, _vantrel
        seen = []
        sys.unraisablehook = lambda u: seen.append(type(u.exc_value).__name__)
        def destroy(w):
            seen.append(repr(w)[:21])
            raise KeyError("boom")
        class P:
            __swig_destroy__ = destroy
        _vantrel.ComparablePrice_swigregister(P)
        w = _vantrel.new_ComparablePrice(True, 1)
        del w
        print(seen)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "['<Swig Object of type ', 'KeyError']"


def test_wrapper_chains_that_loop_or_run_long(subprocess_python):
    # A chain that comes back on itself is tried once round (a match on it
    # is found, none is an argument error); a long chain is released
    # without a nested deallocation per link (in a fresh interpreter, so
    # that a stack overflow shows as a dead process).
    result = subprocess_python("""
        import _vantrel
        price = _vantrel.ComparablePrice_price
        level, other, key = (_vantrel.new_DepthLevel(), _vantrel.new_DepthLevel(),
                             _vantrel.new_ComparablePrice(True, 7))
        level.append(level)
        other.append(key)
        key.append(other)
        for chain in (level, other):
            try:
                print(price(chain))
            except TypeError as e:
                print("TypeError", e)
        head = link = _vantrel.new_DepthLevel()
        for _ in range(200000):
            nxt = _vantrel.new_DepthLevel()
            link.append(nxt)
            link = nxt
        del link, nxt, head
        print("released")
    """)
    assert result.returncode == 0, result.stderr[-2000:]
    # (bare wrappers of records without a destroy function report a leak)
    lines = [line for line in result.stdout.splitlines() if not line.startswith("swig/python")]
    assert lines == [
        "TypeError in method 'ComparablePrice_price', argument 1 of type "
        "'vantrel::book::ComparablePrice const *'", "7", "released"]


def test_this_chains_that_lead_nowhere_are_argument_errors(subprocess_python):
    # A cycle of "this" links ends (in a fresh interpreter, so that a hang
    # is a timeout); a wrapper made by the read itself would die at once and
    # is not used; a chain through objects that hold their links works.
    result = subprocess_python("""
        import _vantrel, vantrel
        class Holder:
            pass
        class Made:
            this = property(lambda self: vantrel.SimpleOrder(True, 5, 5))
        looped, a, b = Holder(), Holder(), Holder()
        looped.this, a.this, b.this = looped, b, a
        for obj in (looped, a, Made()):
            try:
                _vantrel.SimpleOrder_price(obj)
            except TypeError as e:
                print("TypeError", e)
        outer, inner = Holder(), Holder()
        outer.this, inner.this = inner, vantrel.SimpleOrder(True, 7, 1)
        print(_vantrel.SimpleOrder_price(outer))
        order = vantrel.SimpleOrder.__new__(vantrel.SimpleOrder)
        order.this = order
        _vantrel.SimpleOrder_swiginit(order, _vantrel.new_SimpleOrder(None, True, 9, 1))
        print(order.price())
    """)
    refused = "TypeError in method 'SimpleOrder_price', argument 1 of type " \
              "'vantrel::simple::SimpleOrder const *'"
    assert result.stdout.splitlines() == [refused] * 3 + ["7", "9"], result.stderr


def test_a_wrapper_in_a_slot_is_read_as_the_attribute_would_be():
    refused = r"^in method 'SimpleOrder_price', argument 1 of type 'vantrel::simple::SimpleOrder const \*'$"
    order, other = vantrel.SimpleOrder(True, 3, 1), vantrel.SimpleOrder(True, 8, 1)

    class Slotted:
        __slots__ = ("this",)

    s = Slotted()
    s.this = order.this
    assert _vantrel.SimpleOrder_price(s) == 3
    del s.this
    with pytest.raises(TypeError, match=refused):
        _vantrel.SimpleOrder_price(s)

    # A slot's descriptor put into a class that does not have the slot is
    # not read at the slot's place: the attribute itself fails.
    class Elsewhere:
        this = Slotted.this

    with pytest.raises(TypeError, match=refused):
        _vantrel.SimpleOrder_price(Elsewhere())

    class Borrowing(vantrel.SimpleOrder):
        this = Slotted.this

    with pytest.raises(TypeError, match="doesn't apply to a 'Borrowing' object"):
        Borrowing(True, 1, 1)

    # A class changed after its instances were read answers as it now is.
    class K(vantrel.SimpleOrder):
        pass

    k = K(True, 5, 1)
    assert k.price() == 5
    K.this = property(lambda self: other.this)
    assert _vantrel.SimpleOrder_price(k) == 8
    del K.this
    assert k.price() == 5
    k.tag = "kept"  # other attributes still go into the instance's dictionary
    assert vars(k) == {"tag": "kept"} and k.price() == 5


def test_an_instance_dictionary_replaced_while_it_is_searched():
    # A key that collides with the name looked up runs its __eq__ during the
    # look-up, and replaces the instance's dictionary there: once for the
    # wrapper an argument keeps as "this", once for the method an order
    # subclass may override.
    order = vantrel.SimpleOrder(True, 100, 10)

    class Colliding:
        def __init__(self, name, instance, replacement):
            self.name, self.instance, self.replacement = name, instance, replacement

        def __hash__(self):
            return hash(self.name)

        def __eq__(self, other):
            if self.instance is not None:
                instance, self.instance = self.instance, None
                [{} for _ in range(100)]
                instance.__dict__ = self.replacement()
            return False

    def crowded(instance, names, **entries):
        d = {Colliding(name, instance, lambda: dict(entries)) for name in names}
        d = dict.fromkeys(d, 1)
        d.update(entries)
        d.update(("k%d" % i, i) for i in range(20))
        return d

    class Holder:
        pass

    holder = Holder()
    holder.__dict__ = crowded(holder, ["this"], this=order.this)
    assert _vantrel.SimpleOrder_price(holder) == 100

    class Sub(vantrel.SimpleOrder):
        pass

    sub = Sub(True, 100, 10)
    sub.__dict__ = crowded(sub, ["is_buy", "price", "order_qty", "open_qty", "stop_price", "conditions",
                                 "all_or_none", "immediate_or_cancel", "order_id_", "state", "accept"])
    book = vantrel.DepthOrderBook("X")
    assert book.add(sub, 0) is False
    assert len(book.bids()) == 1


def test_what_a_dictionary_search_lets_go_of_is_not_used_after_it():
    # A colliding key's __eq__ lets go of what the search came through: an
    # inner link of a "this" chain, an order subclass instance that only a
    # list kept, the attributes of the method whose mark is looked for.
    armed = []

    class Colliding:
        def __init__(self, name, action):
            self.name, self.action = name, action

        def __hash__(self):
            return hash(self.name)

        def __eq__(self, other):
            if armed:
                armed.clear()
                self.action()
                [dict(a=1) for _ in range(200)]
            return False

    class Plain:
        pass

    order = vantrel.SimpleOrder(True, 100, 10)
    holder, mid = Plain(), Plain()
    mid.__dict__ = {Colliding("this", lambda: setattr(holder, "__dict__", {})): 1, "this": order.this}
    holder.this = mid
    del mid
    armed.append(True)
    with pytest.raises(TypeError):  # the chain no longer leads to the order
        _vantrel.SimpleOrder_price(holder)

    class Sub(vantrel.SimpleOrder):
        pass

    keep = [Sub(False, 100, 10)]
    book = vantrel.DepthOrderBook("X")
    book.add(keep[0], 0)
    keep[0].__dict__ = {Colliding(name, keep.clear): 1 for name in ("price", "order_qty", "is_buy")}
    armed.append(True)
    assert book.add(vantrel.SimpleOrder(True, 100, 4), 0) is True
    assert not keep and len(book.asks()) == 1

    class Priced(vantrel.SimpleOrder):
        def price(self):
            return 90

    Priced.price.__dict__ = {Colliding("__vantrel_handoff__", lambda: setattr(Priced.price, "__dict__", {})): 1}
    Priced.price.__dict__.update(("k%d" % i, i) for i in range(40))
    armed.append(True)
    assert book.add(Priced(True, 90, 1), 0) is False
    assert len(book.bids()) == 1

    # The instance goes while the mark of its class's method is looked for.
    class Marked(vantrel.SimpleOrder):
        def price(self):
            return _vantrel.SimpleOrder_price(self)

    keep = [Marked(False, 100, 10)]
    book = vantrel.DepthOrderBook("Y")
    book.add(keep[0], 0)
    method = Marked.__dict__["price"]
    method.__dict__ = {Colliding("__vantrel_handoff__", keep.clear): 1,
                       "__vantrel_handoff__": (_vantrel.SimpleOrder_price, method, method.__code__)}
    Marked.changed = True  # the class is asked again
    armed.append(True)
    assert book.add(vantrel.SimpleOrder(True, 100, 4), 0) is True
    assert not keep


def test_a_python_subclass_made_without_memory_is_not_kept_alive():
    # Each object of a Python subclass has a native object that refers back
    # to it weakly; without memory for that reference the construction
    # fails, rather than hold the instance in a cycle the collector cannot
    # see.
    testcapi = pytest.importorskip("_testcapi")

    class Order(vantrel.SimpleOrder):
        pass

    class Listener(vantrel.DepthListener):
        def on_depth_change(self, book, depth):
            pass

    class Book(vantrel.DepthOrderBook):
        pass

    def alive(cls):
        return sum(type(o) is cls for o in gc.get_objects())

    for cls, make in ((Order, lambda: Order(True, 1, 1)), (Listener, Listener), (Book, lambda: Book("X"))):
        make()
        for start in range(40):
            gc.collect()
            before = alive(cls)
            gc.disable()
            testcapi.set_nomemory(start, start + 1)
            try:
                make()
            except MemoryError:
                pass
            finally:
                testcapi.remove_mem_hooks()
                gc.enable()
            gc.collect()
            assert alive(cls) == before, (cls.__name__, start)


# ---- class binding ----------------------------------------------------------


def test_register_accepts_one_element_tuple_only():
    assert _vantrel.ComparablePrice_swigregister((ComparablePrice,)) is None
    p = vantrel.ComparablePrice(False, 3)
    assert type(_vantrel.ComparablePrice_swigregister) is type(len)
    with pytest.raises(TypeError, match=r"^swigregister expected 1 arguments, got 2$"):
        _vantrel.ComparablePrice_swigregister((ComparablePrice, ComparablePrice))
    assert p.price() == 3


def test_swiginit_attaches_and_appends():
    class Holder:
        pass

    h = Holder()
    first, second = bare_price(True, 1), bare_price(True, 2)
    assert _vantrel.ComparablePrice_swiginit(h, first) is None
    assert h.this is first
    _vantrel.ComparablePrice_swiginit(h, second)
    assert first.next() is second
    with pytest.raises(TypeError, match="^Attempt to append a non SwigPyObject$"):
        _vantrel.ComparablePrice_swiginit(h, 5)
    with pytest.raises(TypeError, match=r"^swiginit expected 2 arguments, got 1$"):
        _vantrel.ComparablePrice_swiginit(h)
    # Conversion walks the chain: the first wrapper of the wanted type answers.
    assert _vantrel.ComparablePrice_price(h) == 1


def test_wrapped_results_are_proxies_without_initialiser():
    calls = []

    class Tracked(ComparablePrice):
        def __init__(self, *args):
            calls.append(args)
            super().__init__(*args)

    _vantrel.ComparablePrice_swigregister(Tracked)
    try:
        w = peer.peer_make_price(True, 9)  # bare: constructors never make proxies
        assert type(w).__name__ == "SwigPyObject"
    finally:
        _vantrel.ComparablePrice_swigregister(ComparablePrice)
    assert calls == []


def test_instance_method_new():
    m = _vantrel.SWIG_PyInstanceMethod_New(_vantrel.ComparablePrice_price)

    class K:
        price = m

    k = K()
    k.this = bare_price(True, 42)
    assert k.price() == 42


def test_flat_method_behaves_as_an_instance_method():
    from _vantrel_methods import flat_method

    function = _vantrel.ComparablePrice_price

    class K:
        price = flat_method(function)
        matches = flat_method(_vantrel.ComparablePrice_matches)

    k = K()
    k.this = bare_price(True, 42)
    assert k.price() == 42 and k.matches(42) is True          # called as a method
    assert K.price is function and K.price(k) == 42            # read from the class
    bound = k.price
    assert isinstance(bound, types.MethodType) and bound.__self__ is k and bound.__func__ is function
    descriptor = K.__dict__["price"]
    assert descriptor.__func__ is function and descriptor.__name__ == "ComparablePrice_price"
    assert descriptor.__doc__ is None and descriptor(k) == 42
    assert repr(descriptor).startswith("<flat method ComparablePrice_price at ")
    with pytest.raises(TypeError, match=r"^ComparablePrice_matches\(\) takes no keyword arguments$"):
        k.matches(price=42)
    with pytest.raises(TypeError, match="must be callable"):
        flat_method(42)
    with pytest.raises(TypeError):
        class Sub(flat_method):
            pass
    # An instance attribute of that name is called instead, as for any method.
    k.price = lambda: "own"
    assert k.price() == "own"
    # A method of a method of ... calls the function itself.
    deep = function
    for _ in range(100_000):
        deep = flat_method(deep)
    assert deep.__func__ is function and deep(k) == 42


def test_a_class_named_like_the_method_type_is_not_taken_for_it():
    # A descriptor class of the user's own with the method type's name and
    # size overrides the order's price: the book asks it.
    class Accessor:
        __slots__ = ("function", "answer")

        def __init__(self, function, answer):
            self.function, self.answer = function, answer

        def __get__(self, obj, cls=None):
            return lambda: self.answer

    Accessor.__name__ = "_vantrel_methods.flat_method"

    class Sub(vantrel.SimpleOrder):
        price = Accessor(_vantrel.SimpleOrder_price, 77)

    book = vantrel.DepthOrderBook("X")
    book.add(Sub(True, 100, 10))
    assert [key.price() for key in book.bids().keys()] == [77]


# ---- the registry -------------------------------------------------------------


@pytest.mark.parametrize("query, found", [
    ("vantrel::book::DepthLevel *", "_p_vantrel__book__DepthLevel"),
    ("vantrel::book::DepthLevel*", "_p_vantrel__book__DepthLevel"),
    ("std::vector< vantrel::book::DepthLevel * >::value_type", "_p_vantrel__book__DepthLevel"),
    ("_p_vantrel__book__Order", "_p_vantrel__book__Order"),
    ("uint64_t *", "_p_unsigned_long_long"),
    ("PyObject **", "_p_p_PyObject"),
    ("Asks *", "_p_Asks"),
    ("vantrel::book::DepthLevel", None),
    ("no such type", None),
])
def test_lookup(query, found):
    assert peer.lookup(query) == found
    assert peer.is_cached(query) == (found is not None)


def test_pretty_names():
    assert peer.pretty_name("_p_vantrel__book__ComparablePrice") == "vantrel::book::ComparablePrice *"
    assert peer.pretty_name("_p_CallbackT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_t") == CALLBACK


def test_casts_move_to_front():
    book = "_p_vantrel__book__OrderBookT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_t"
    depth = "_p_vantrel__book__DepthOrderBookT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_5_t"
    assert sorted(peer.casts_of(book)) == sorted([book, depth])
    assert peer.casts_of("_p_vantrel__book__Order") [-1:] != []
    assert peer.casts_of("_p_vantrel__book__DepthLevel") == ["_p_vantrel__book__DepthLevel"]


def test_second_module_shares_types():
    p = ComparablePrice(True, 11)
    assert peer.peer_price(p) == 11
    from_peer = peer.peer_make_price(False, 12)
    assert _vantrel.ComparablePrice_price(from_peer) == 12
    assert _vantrel.ComparablePrice_isBuy(from_peer) is False


def test_simple_order_is_not_an_order():
    with pytest.raises(TypeError, match=r"^in method 'Order_is_limit', argument 1 of type "
                                        r"'vantrel::book::Order const \*'$"):
        _vantrel.Order_is_limit(ComparablePrice(True, 1))


# ---- conversions ---------------------------------------------------------------


def argument_error(function, position, spelled):
    return f"in method '{function}', argument {position} of type '{spelled}'"


@pytest.mark.parametrize("value, exception", [
    (1, TypeError), (0, TypeError), (None, TypeError), ("True", TypeError), (1.0, TypeError),
])
def test_bool_refuses_everything_but_bools(value, exception):
    with pytest.raises(exception) as info:
        _vantrel.new_ComparablePrice(value, 1)
    assert str(info.value) == argument_error("new_ComparablePrice", 1, "bool")


class IndexOnly:
    def __index__(self):
        return 3


@pytest.mark.parametrize("value, exception", [
    (-1, OverflowError), (2 ** 64, OverflowError), (-2 ** 70, OverflowError),
    (1.5, TypeError), ("3", TypeError), (None, TypeError), (IndexOnly(), TypeError),
])
def test_unsigned_64_refusals(value, exception):
    with pytest.raises(exception) as info:
        _vantrel.new_ComparablePrice(True, value)
    assert type(info.value) is exception
    assert str(info.value) == argument_error("new_ComparablePrice", 2, "vantrel::book::Price")


@pytest.mark.parametrize("value, price", [(True, 1), (False, 0), (2 ** 64 - 1, 2 ** 64 - 1),
                                          (2 ** 31, 2 ** 31)])
def test_unsigned_64_accepts_ints_and_bools(value, price):
    assert ComparablePrice(True, value).price() == price


def test_fixed_tuple_count_message():
    with pytest.raises(TypeError, match=r"^ComparablePrice_matches expected 2 arguments, got 3$"):
        _vantrel.ComparablePrice_matches(ComparablePrice(True, 1), 1, 2)


def test_function_table_conventions():
    # 298 functions: one object each (METH_O) for 141, none (METH_NOARGS) for
    # two, an argument tuple (METH_VARARGS) for the rest.
    import ctypes

    class MethodDef(ctypes.Structure):
        _fields_ = [("name", ctypes.c_char_p), ("meth", ctypes.c_void_p), ("flags", ctypes.c_int),
                    ("doc", ctypes.c_char_p)]

    class CFunction(ctypes.Structure):
        _fields_ = [("refcnt", ctypes.c_ssize_t), ("type", ctypes.c_void_p),
                    ("ml", ctypes.POINTER(MethodDef))]

    functions = [v for v in vars(_vantrel).values() if type(v).__name__ == "builtin_function_or_method"]
    flags = sorted(CFunction.from_address(id(f)).ml.contents.flags for f in functions)
    assert len(functions) == 298
    assert (flags.count(1), flags.count(4), flags.count(8)) == (155, 2, 141)
    assert all(f.__doc__ is None for f in functions)


@pytest.mark.parametrize("function, args", [
    ("ComparablePrice_matches", (ComparablePrice(True, 1), 1)),   # one signature
    ("new_SimpleOrder", (None, True, 10, 5)),                      # overloaded
    ("ComparablePrice___lt__", (ComparablePrice(True, 1), 2)),    # operator
    ("SimpleOrder_swiginit", (object(), None)),                    # attach
])
def test_flat_functions_refuse_keywords_and_take_any_positional_form(function, args):
    fn = getattr(_vantrel, function)
    with pytest.raises(TypeError, match=rf"^{function}\(\) takes no keyword arguments$"):
        fn(*args, extra=1)
    if function == "SimpleOrder_swiginit":
        return
    # An empty keyword dictionary is no keyword; a built tuple, a call
    # through a bound method and the declared entry (reached by calling the
    # function's type slot) give the same result as plain positions.
    first = fn(*args)
    assert type(fn(*args, **{})) is type(first)
    assert type(fn(*tuple(list(args)))) is type(first)
    assert type(type(fn).__call__(fn, *args)) is type(first)
    if args[0] is not None:
        assert type(types.MethodType(fn, args[0])(*args[1:])) is type(first)


def test_none_as_object_is_refused():
    with pytest.raises(ValueError, match=r"^invalid null reference in method 'ComparablePrice_price', "
                                         r"argument 1 of type 'vantrel::book::ComparablePrice const \*'$"):
        _vantrel.ComparablePrice_price(None)


@pytest.mark.parametrize("name", ["__lt__", "__le__", "__ge__", "__eq__", "__ne__", "__gt__"])
@pytest.mark.parametrize("other", ["x", -1, None, 2 ** 64, 1.5])
def test_operators_return_not_implemented(name, other):
    p = ComparablePrice(True, 1)
    assert getattr(_vantrel, "ComparablePrice_" + name)(p, other) is NotImplemented
    assert getattr(_vantrel, name)(other, p) is NotImplemented
    assert getattr(_vantrel, name)(p) is NotImplemented


def test_lshift_cannot_be_reached_from_python():
    assert _vantrel.__lshift__(None, ComparablePrice(True, 1)) is NotImplemented
    assert _vantrel.__lshift__(ComparablePrice(True, 1), ComparablePrice(True, 1)) is NotImplemented


# ---- results of any size and wrappers that Python code frees -----------------------


def available_gib():
    try:
        with open("/proc/meminfo") as info:
            for line in info:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) / 2 ** 20
    except OSError:
        pass
    return 0.0


@pytest.mark.skipif(available_gib() < 8, reason="needs about 6 GiB of free memory")
def test_string_longer_than_2_gib_comes_back_as_a_str(subprocess_python):
    # The string a call returns is gone once it returns: a long one comes
    # back as a str like any other, and goes back in unchanged.
    done = subprocess_python("""
        import _vantrel, vantrel
        book = vantrel.vantrel_book_OrderBook("S")
        _vantrel.vantrel_book_OrderBook_set_symbol(book, "x" * 2 ** 31 + "yz")
        symbol = _vantrel.vantrel_book_OrderBook_symbol(book)
        print(type(symbol).__name__, len(symbol), symbol[-3:])
        _vantrel.vantrel_book_OrderBook_set_symbol(book, symbol)
        print("set again")
    """)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == [f"str {2 ** 31 + 2} xyz", "set again"]


def run_with_debug_allocator(code):
    # The interpreter's debug allocator fills freed memory, so that a read of
    # a freed wrapper shows instead of finding the old values.
    env = dict(os.environ, PYTHONMALLOC="debug")
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=120, env=env)


def test_overload_checks_keep_the_wrappers_they_found():
    # Finding argument 2's wrapper runs Python code that drops argument 1's
    # only wrapper (owned or not) between the checks and the conversion.
    done = run_with_debug_allocator("""
        import _vantrel, vantrel
        class Holder:
            pass
        for owned in (False, True):
            holder = Holder()
            holder.this = _vantrel.new_vantrel_book_OrderBook(None, "X")
            if not owned:
                holder.this.disown()
            order = vantrel.SimpleOrder(True, 100, 10)
            class Evil:
                @property
                def this(self):
                    holder.this = None
                    return order.this
            print(_vantrel.vantrel_book_OrderBook_add(holder, Evil()))
    """)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == ["False", "False"]


# Without overloads there is no check phase to look again: finding
# argument 2's wrapper runs Python code that destroys argument 1's object
# after its conversion; the arguments are read afresh, and the call fails
# as any call on a destroyed object does instead of using freed memory.
# The order book listener is read as two listener types, both in the
# argument phase.
@pytest.mark.parametrize("setter, listener", [
    ("set_order_listener", vantrel.OrderListener),
    ("set_order_book_listener", vantrel.vantrel_book_OrderBookListener),
    ("set_order_book_listener", vantrel.OrderBookListener),
])
@pytest.mark.parametrize("book_class", [vantrel.DepthOrderBook, vantrel.vantrel_book_OrderBook])
def test_an_argument_destroyed_while_a_later_one_is_read(setter, listener, book_class):
    book = book_class("X")

    class Listener(listener):
        pass

    kept = Listener()

    class Evil:
        @property
        def this(self):
            getattr(_vantrel, "delete_" + book_class.__name__)(book)
            return kept.this

    with pytest.raises(ReferenceError, match="argument 1 of type 'vantrel::book::OrderBook<"):
        getattr(_vantrel, "vantrel_book_OrderBook_" + setter)(book, Evil())


@pytest.mark.parametrize("listener_class, destroy, call", [
    (vantrel.OrderListener, "delete_OrderListener",
     lambda lis, order, later: _vantrel.OrderListener_on_fill(lis, order, later(order), 1, 1)),
    (vantrel.DepthListener, "delete_DepthListener",
     lambda lis, book, later: _vantrel.DepthListener_on_depth_change(lis, later(book), book.depth())),
    (vantrel.DepthOrderBookBboListener, "delete_DepthOrderBookBboListener",
     lambda lis, book, later: _vantrel.DepthOrderBookBboListener_on_bbo_change(lis, later(book), book.depth())),
    (vantrel.vantrel_book_OrderBookListener, "delete_vantrel_book_OrderBookListener",
     lambda lis, book, later: _vantrel.vantrel_book_OrderBookListener_on_order_book_change(lis, later(book))),
])
def test_a_listener_destroyed_while_a_later_argument_is_read(listener_class, destroy, call):
    lis = type("Listener", (listener_class,), {})()
    subject = vantrel.SimpleOrder(True, 100, 1) if listener_class is vantrel.OrderListener \
        else vantrel.DepthOrderBook("X")

    def later(target):
        class Evil:
            @property
            def this(self):
                getattr(_vantrel, destroy)(lis)
                return target.this
        return Evil()

    with pytest.raises(ReferenceError, match="argument 1 of type .*no longer exists"):
        call(lis, subject, later)


def test_a_partial_whose_arguments_are_replaced_during_the_call():
    # functools.partial lends the call its stored arguments; Python code run
    # by a conversion replaces them, freeing the book they held.  The call
    # holds what it was given and runs on the live book.
    import functools

    function = _vantrel.vantrel_book_OrderBook_cancel
    order = vantrel.SimpleOrder(True, 100, 10)
    holder = {}

    class Book(vantrel.DepthOrderBook):
        pass

    class Evil:
        @property
        def this(self):
            p = holder.pop("p", None)
            if p is not None:
                p.__setstate__((function, (), {}, None))
            return order.this

    class Cancels(vantrel.OrderListener):
        def on_cancel(self, cancelled):
            seen.append(cancelled.order_id_)

    seen = []
    book = Book("X")
    book.set_order_listener(Cancels())
    book.add(order)
    holder["p"] = call = functools.partial(function, book)
    del book
    assert call(Evil()) is None
    assert holder == {} and call.args == ()
    assert seen == [order.order_id_]


# Python code that runs in the middle of a call (an order's accessor, a
# collector callback) lets go of the wrapper the call's object came from,
# or destroys the object with its destroy function: the call finishes on
# the live object, and the object goes when the call returns.
def _tracker_whose_order_qty_runs(action):
    class Order(vantrel.SimpleOrder):
        def order_qty(self):
            if armed:
                armed.clear()
                action(holder)
            return 10

    armed = []
    holder = {"order": Order(True, 100, 10)}  # its methods run while it lives
    holder["tracker"] = vantrel.OrderTracker(holder["order"])
    armed.append(True)
    return holder


def test_a_call_whose_object_is_let_go_by_code_it_runs():
    # The proxy was the wrapper's only holder.
    holder = _tracker_whose_order_qty_runs(lambda holder: delattr(holder["tracker"], "this"))
    assert holder["tracker"].filled_qty() == 0
    with pytest.raises(TypeError, match="argument 1 of type"):
        holder["tracker"].open_qty()


def test_a_call_whose_object_is_destroyed_by_code_it_runs():
    holder = _tracker_whose_order_qty_runs(lambda holder: _vantrel.delete_OrderTracker(holder["tracker"]))
    with pytest.raises(ReferenceError, match="OrderTracker_filled_qty.*no longer exists"):
        holder["tracker"].filled_qty()
    with pytest.raises(ReferenceError):
        holder["tracker"].open_qty()


def _destroyed_by_the_collector(target, destroy, call):
    # The collector runs at the call's first allocation, inside the flat
    # function; its callback destroys the call's object.
    fired = []

    def callback(phase, info):
        if phase == "start" and not fired:
            fired.append(True)
            destroy(target)

    threshold = gc.get_threshold()
    gc.callbacks.append(callback)
    gc.set_threshold(1)
    try:
        result = call(target)
    finally:
        gc.callbacks.remove(callback)
        gc.set_threshold(*threshold)
    assert fired
    return result


@pytest.mark.parametrize("container, first", [
    (lambda book: book.bids(), lambda item: (item[0].price(), item[1].open_qty())),
    (lambda book: book.depth().get_bid_levels(), lambda level: (level.price(), level.aggregate_qty())),
])
def test_an_iterator_destroyed_by_the_collector_during_next(container, first):
    book = vantrel.DepthOrderBook("X")
    for i in range(20):
        book.add(vantrel.SimpleOrder(True, 100 + i, 10))
    it = container(book).iterator()
    item = _destroyed_by_the_collector(it, _vantrel.delete_SwigPyIterator, _vantrel.SwigPyIterator___next__)
    assert first(item) == (119, 10)
    with pytest.raises(ReferenceError):
        next(it)


@pytest.mark.parametrize("step", [_vantrel.SwigPyIterator___iadd__, _vantrel.SwigPyIterator___isub__])
def test_an_iterator_destroyed_while_it_steps_in_place_passes_nothing_on(step):
    # The step's result would own the iterator that the call's end destroys.
    levels = vantrel.depth_level_vector([vantrel.DepthLevel() for _ in range(5)])
    it = levels.begin() + 2
    with pytest.raises(ReferenceError, match="SwigPyIterator___i"):
        _destroyed_by_the_collector(it, _vantrel.delete_SwigPyIterator, lambda it: step(it, 1))
    with pytest.raises(ReferenceError):
        it.value()


@pytest.mark.parametrize("step", [_vantrel.SwigPyIterator___iadd__, _vantrel.SwigPyIterator___isub__])
def test_an_iterator_stepped_in_place_by_code_its_own_step_runs_has_one_owner(step):
    levels = vantrel.depth_level_vector([vantrel.DepthLevel() for _ in range(5)])
    it = levels.begin() + 2
    inner = []
    outer = _destroyed_by_the_collector(it, lambda it: inner.append(step(it, 1)), lambda it: step(it, 1))
    owners = [r for r in (it, outer, inner[0]) if r.this.own()]
    assert owners == [inner[0]]
    del it, outer, owners
    inner[0].value()  # the iterator lives with its one owner


def test_iterator_operators_let_go_of_their_operands_when_they_return():
    # Called from a listener, inside a book operation, they held their
    # operands until the operation ended.
    levels = vantrel.depth_level_vector([None] * 3)
    a, b = levels.begin(), levels.end()
    counts = []

    class Compares(vantrel.OrderListener):
        def on_accept(self, order):
            before = sys.getrefcount(a.this)
            for _ in range(100):
                a == b, a != b, a + 1, a - 1, b - a
            counts.append((before, sys.getrefcount(a.this)))

    book = vantrel.DepthOrderBook("X")
    book.set_order_listener(Compares())
    book.add(vantrel.SimpleOrder(True, 100, 10))
    assert counts and counts[0][0] == counts[0][1]


def test_overload_checks_know_an_argument_by_the_object_not_its_address():
    # A sequence whose items are made afresh on each read: the full
    # conversion's items may take the addresses of the check's, let go of
    # in between, and were given those items' levels.
    levels = [vantrel.DepthLevel() for _ in range(8)]
    for i, level in enumerate(levels):
        level.init(100 + i, False)

    class Item:
        __slots__ = ("this",)

        def __init__(self, level):
            self.this = level.this

    class Remade:
        def __init__(self):
            self.kept, self.reads = [], 0

        def __len__(self):
            return len(levels)

        def __getitem__(self, i):
            if i >= len(levels):
                raise IndexError
            self.reads += 1
            if self.reads == len(levels) + 1:
                while self.kept:  # the first reading's items go, oldest first
                    self.kept.pop(0)
            item = Item(levels[i])
            if self.reads <= len(levels):
                self.kept.append(item)
            return item

    made = vantrel.depth_level_vector(Remade())
    assert [level.price() for level in made] == list(range(100, 108))


def test_a_child_forked_while_another_thread_runs_a_call(subprocess_python):
    # The child has the forking thread only; the other thread's call, whose
    # stack is gone there, no longer counts as running (new threads of the
    # child reuse that stack).
    done = subprocess_python("""
        import os, threading, _vantrel, vantrel
        inside, go = threading.Event(), threading.Event()
        class Waits(vantrel.OrderListener):
            def on_accept(self, order):
                inside.set(); go.wait()
        listener = Waits().__disown__()  # the flat function then calls its on_accept
        order = vantrel.SimpleOrder(True, 100, 10)
        thread = threading.Thread(target=lambda: _vantrel.OrderListener_on_accept(listener, order))
        thread.start()
        inside.wait()
        pid = os.fork()
        if pid == 0:
            def churn():
                def deep(n):
                    return vantrel.DepthLevel().price() if n == 0 else deep(n - 1)
                for _ in range(20):
                    deep(300)
            for _ in range(10):
                worker = threading.Thread(target=churn); worker.start(); worker.join()
                for _ in range(50):
                    _vantrel.delete_DepthLevel(vantrel.DepthLevel())
            os._exit(0)
        _, status = os.waitpid(pid, 0)
        go.set(); thread.join()
        print("child", status)
    """)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["child", "0"]


def test_daemon_threads_ended_inside_calls_at_exit(subprocess_python):
    # Python ends them at exit by unwinding their stacks from where they
    # wait for the interpreter lock (here inside the conversion of a
    # sequence argument); the calls they were in leave Python's objects
    # alone then.
    script = """
        import threading, time, vantrel
        levels = [vantrel.DepthLevel() for _ in range(4)]
        class Slow:
            def __len__(self): return 2
            def __getitem__(self, i):
                if i >= 2: raise IndexError
                time.sleep(0.0005)
                return levels[i]
        def vectors(v):
            while True:
                try:
                    v[0:1] = Slow()
                    vantrel.depth_level_vector(Slow())
                except RuntimeError:  # refused by a build that took others' changes for its own
                    pass
        for _ in range(3):
            threading.Thread(target=vectors, args=(vantrel.depth_level_vector(levels),), daemon=True).start()
        time.sleep(0.2)
        junk = [[vantrel.depth_level_vector(levels) for _ in range(50)] for _ in range(200)]
        print("exits")
    """
    # A few threads only: with many that wake all the time, CPython 3.10
    # itself crashes now and then when one takes the lock after the
    # interpreter is gone.
    for _ in range(5):
        done = subprocess_python(script)
        assert (done.returncode, done.stdout.split()) == (0, ["exits"]), done.stderr[-2000:]


def test_shutdown_after_another_module_made_the_capsule(subprocess_python):
    # The capsule belongs to the module that loaded first; when it goes at
    # exit, this module's classes go with it: objects made after that are
    # bare wrappers, and owning ones neither destroy nor report a leak.
    done = subprocess_python("""
        import sys
        import _vantrel_peer
        import _vantrel, vantrel
        class Late:
            def __init__(self, tracker):
                self.tracker = tracker
            def __del__(self):
                print("late", type(_vantrel.OrderTracker_ptr(self.tracker)).__name__, flush=True)
        # Held by the capsule's module alone, so that they die after it.
        capsule_module = sys.modules["swig_runtime_data4"]
        capsule_module.late = Late(vantrel.OrderTracker(vantrel.SimpleOrder(True, 100, 5)))
        capsule_module.kept = [vantrel.ComparablePrice(True, 1), vantrel.DepthOrderBook("S")]
        del capsule_module
        print("main done", flush=True)
    """)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == ["main done", "late SwigPyObject"]


def test_class_that_makes_no_instances_fails_at_the_handout(subprocess_python):
    # An object that is no type and hides "__new__", or a type that has no
    # allocation of its own, may be registered; handing out an object of
    # its record then fails with a TypeError instead of crashing.
    done = subprocess_python("""
        import _vantrel, vantrel
        class Hide:
            def __getattribute__(self, name):
                raise AttributeError(name)
        book = vantrel.vantrel_book_OrderBook("S")
        order = vantrel.SimpleOrder(True, 100, 10)
        book.add(order)
        tracker = vantrel.OrderTracker(order)
        bids = _vantrel.vantrel_book_OrderBook_bids(book)
        for register, hand_out in [
                (_vantrel.ComparablePrice_swigregister, lambda: _vantrel.OrderTrackerMap_keys(bids)),
                (_vantrel.SimpleOrder_swigregister, lambda: _vantrel.OrderTracker_ptr(tracker))]:
            for klass in (Hide(), type(iter([]))):
                register(klass)
                try:
                    hand_out()
                except TypeError as e:
                    print(e)
        print(order.price())
    """)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == ["cannot create 'Hide' instances",
                                        "cannot create 'list_iterator' instances"] * 2 + ["100"]


def test_destroy_callable_that_keeps_the_wrapper():
    # A one-object destroy callable that keeps its argument makes the dying
    # wrapper live on: it stays usable and no longer owns.
    done = run_with_debug_allocator("""
        import _vantrel
        kept = []
        class Keeper:
            __swig_destroy__ = kept.append
        _vantrel.ComparablePrice_swigregister(Keeper)
        w = _vantrel.new_ComparablePrice(True, 1)
        del w
        print(len(kept), kept[0].own(), repr(kept[0]).split(" at ")[0])
        del kept[:]
        print("released")
    """)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == [
        "1 False <Swig Object of type 'vantrel::book::ComparablePrice *'", "released"]


def test_destroy_callable_given_a_pointer_into_a_book(subprocess_python):
    # A destroy callable that takes its argument as a tuple is handed a new
    # wrapper of the dying one's pointer: a level inside a book's depth
    # stays bound to the book's life there too.
    done = subprocess_python("""
        import _vantrel, vantrel
        kept = []
        class Level(vantrel.DepthLevel):
            __swig_destroy__ = kept.append.__call__
        _vantrel.DepthLevel_swigregister(Level)
        book = vantrel.DepthOrderBook("S")
        book.add(vantrel.SimpleOrder(True, 100, 5))
        level = book.depth().bids()
        level.thisown = True
        del level
        print(_vantrel.DepthLevel_price(kept[0]))
        _vantrel.delete_DepthOrderBook(book)
        try:
            _vantrel.DepthLevel_price(kept[0])
        except ReferenceError as e:
            print("ReferenceError")
    """)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == ["100", "ReferenceError"]


def test_wrapper_of_another_module_with_the_shared_fields_only(subprocess_python):
    # Another module's wrapper type has the shared fields (pointer, record,
    # ownership, next) and nothing after them.  One is laid out by hand in
    # memory whose bytes after those fields would read as a token of a
    # native object that is gone; they are not this wrapper's.
    done = subprocess_python("""
        import ctypes, struct
        import _vantrel, vantrel, _vantrel_peer
        Foreign = _vantrel_peer.shared_fields_type()
        assert Foreign.__name__ == "SwigPyObject" and Foreign.__basicsize__ == 48
        buffers = []
        def foreign_copy(proxy):
            real = proxy.this
            record = ctypes.c_void_p.from_address(id(real) + 24).value
            memory = ctypes.create_string_buffer(16 + 96)  # a cleared collector head first
            struct.pack_into("qQQQi4xQQQi", memory, 16, 1 << 40, id(Foreign), int(real), record, 0, 0,
                             0xDEAD0, 7, 1)
            buffers.append(memory)
            return ctypes.cast(ctypes.addressof(memory) + 16, ctypes.py_object).value
        price = vantrel.ComparablePrice(True, 42)
        print(_vantrel.ComparablePrice_price(foreign_copy(price)))
        level = vantrel.DepthLevel()
        _vantrel.DepthLevel_set(foreign_copy(level), 7, 3, 1)  # overloaded
        print(level.price(), level.order_count())
    """)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == ["42", "7 1"]


# Only a wrapper type made in C is read at the wrapper's offsets: a class
# statement may name its class so too, and holds other objects there (a
# pointer and a record read from them crashed) or ends before them.
@pytest.mark.parametrize("slots", [(), ("a", "b"), ("ptr", "type", "own", "next")])
def test_a_python_class_named_like_the_wrapper_is_no_wrapper(slots):
    Fake = type("SwigPyObject", (), {"__slots__": slots})
    fake = Fake()
    for name, value in zip(slots, (1, b"abc", 0, None)):
        setattr(fake, name, value)
    with pytest.raises(TypeError, match="argument 1 of type 'vantrel::book::ComparablePrice const \\*'"):
        _vantrel.ComparablePrice_price(fake)
    with pytest.raises(TypeError, match="Attempt to append a non SwigPyObject"):
        ComparablePrice(True, 1).this.append(fake)


# A harness that restores sys.modules drops the module that holds the shared
# capsule; its end released every class binding for the rest of the process.
def test_the_capsules_module_lives_as_long_as_the_binding(subprocess_python):
    done = subprocess_python("""
        import gc, sys
        from unittest import mock
        with mock.patch.dict(sys.modules):
            import vantrel
            book = vantrel.DepthOrderBook("S")
        gc.collect()
        import vantrel
        print(vantrel.DepthOrderBook("T").symbol(), book.add(vantrel.SimpleOrder(True, 100, 10)))
    """)
    assert (done.returncode, done.stdout) == (0, "T False\n"), done.stderr[-2000:]


# The bindings are one per process: a sub-interpreter's import is refused,
# whichever interpreter imports first, and the main one keeps its classes.
@pytest.mark.parametrize("main_first", [True, False])
def test_a_sub_interpreter_cannot_use_the_module(subprocess_python, main_first):
    done = subprocess_python(f"""
        import sys, _xxsubinterpreters as interpreters
        if {main_first}:
            import vantrel
        sub = interpreters.create()
        try:
            interpreters.run_string(sub, f"import sys; sys.path[:] = {{sys.path!r}}; import vantrel")
        except interpreters.RunFailedError as e:
            print(str(e).splitlines()[0])
        interpreters.destroy(sub)
        import vantrel
        book = vantrel.DepthOrderBook()
        book.add(vantrel.SimpleOrder(True, 100, 1))
        print(type(book.depth()) is vantrel.vantrel_book_Depth, book.depth().bids().price())
    """)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == [
        "<class 'ImportError'>: _vantrel cannot be used in a sub-interpreter", "True 100"]


# The process's first iterator looks its type record up, which imports the
# capsule; the collector running meanwhile makes an iterator too, which
# asked for the record while it was being found (the process aborted).
def test_the_first_iterator_made_again_while_its_record_is_looked_up(subprocess_python):
    done = subprocess_python("""
        import gc
        import vantrel
        v = vantrel.depth_level_vector()
        busy = False
        def again(phase, info):
            global busy
            if phase == "start" and not busy:
                busy = True
                iter(v)
                busy = False
        gc.callbacks.append(again)
        gc.set_threshold(1)
        iter(v)
        gc.callbacks.clear()
        print("ok")
    """)
    assert (done.returncode, done.stdout) == (0, "ok\n"), done.stderr[-2000:]
