"""The flat functions of the three books: construction, arguments and their
errors, symbol, market price, listener setters, text dump, deprecated
operations, protected members and the end of a book's life."""

import gc

import pytest

import _vantrel
import vantrel
from vantrel import DepthOrderBook, SimpleOrder, SimpleOrderBook, vantrel_book_OrderBook

BOOK = "vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > >"
DEPTH_BOOK = "vantrel::book::DepthOrderBook< std::shared_ptr< vantrel::simple::SimpleOrder >,5 >"
ORDER = "std::shared_ptr< vantrel::simple::SimpleOrder > const &"


def overload_message(name, prototypes):
    return (f"Wrong number or type of arguments for overloaded function '{name}'.\n"
            "  Possible C/C++ prototypes are:\n" + "".join(f"    {p}\n" for p in prototypes))


NEW_BOOK = [f"{BOOK}::OrderBook(std::string const &)", f"{BOOK}::OrderBook(PyObject *)"]
ADD = [f"{BOOK}::add({ORDER},vantrel::book::OrderConditions)", f"{BOOK}::add({ORDER})"]
REPLACE = [f"{BOOK}::replace({ORDER},int64_t,vantrel::book::Price)", f"{BOOK}::replace({ORDER},int64_t)",
           f"{BOOK}::replace({ORDER})"]
NEW_DEPTH = [f"{DEPTH_BOOK}::DepthOrderBook(std::string const &)", f"{DEPTH_BOOK}::DepthOrderBook(PyObject *)"]
DEPTH = [f"{DEPTH_BOOK}::depth()", f"{DEPTH_BOOK}::depth() const"]


@pytest.fixture(params=[vantrel_book_OrderBook, DepthOrderBook], ids=["book", "depth_book"])
def book(request):
    return request.param()


def test_construction_and_symbol():
    for cls in (vantrel_book_OrderBook, DepthOrderBook):
        assert cls().symbol() == "unknown"
        assert cls("XYZ").symbol() == "XYZ"
        assert cls().thisown
    book = DepthOrderBook("X")
    book.add(SimpleOrder(True, 100, 1))
    assert repr(book) == "<DepthOrderBook symbol='X' bids=1 asks=0 market_price=0>"
    raw = _vantrel.new_vantrel_book_OrderBook(None)
    assert repr(raw).startswith(f"<Swig Object of type '{BOOK} *' at ")
    _vantrel.delete_vantrel_book_OrderBook(raw)


def test_symbol_keeps_nul_and_returns_undecodable_bytes_escaped(book):
    book.set_symbol("A\0B\u00e9")
    assert book.symbol() == "A\0B\u00e9"
    with pytest.raises(ValueError, match=r"^invalid null reference in method "
                       r"'vantrel_book_OrderBook_set_symbol', argument 2 of type 'std::string const &'$"):
        book.set_symbol(None)
    with pytest.raises(TypeError, match=r"^in method 'vantrel_book_OrderBook_set_symbol', argument 2 of type "):
        book.set_symbol(b"bytes")
    with pytest.raises(TypeError):
        book.set_symbol("\udcff")  # a lone surrogate cannot be encoded


@pytest.mark.parametrize("name, args, prototypes", [
    ("new_vantrel_book_OrderBook", (None, 1), NEW_BOOK),
    ("new_vantrel_book_OrderBook", (), NEW_BOOK),
    ("new_DepthOrderBook", (None, None, None), None),
    ("vantrel_book_OrderBook_add", ("book", "order", -1), ADD),
    ("vantrel_book_OrderBook_add", ("book", "order", True, 1), None),
    ("vantrel_book_OrderBook_replace", ("book", "order", 1.5), REPLACE),
    ("DepthOrderBook_depth", ("plain",), DEPTH),
])
def test_overload_errors(name, args, prototypes):
    plain, depth_book = vantrel_book_OrderBook(), DepthOrderBook()
    values = {"book": depth_book, "order": SimpleOrder(True, 1, 1), "plain": plain}
    args = tuple(values.get(a, a) if isinstance(a, str) else a for a in args)
    with pytest.raises(TypeError) as info:
        getattr(_vantrel, name)(*args)
    text = str(info.value)
    if prototypes is None:  # too many arguments: the count message comes first
        most = {"new_DepthOrderBook": 2, "vantrel_book_OrderBook_add": 3}[name]
        assert text.startswith(f"{name} expected at most {most} arguments, got {len(args)}\n"
                               "Additional information:\nWrong number or type")
    else:
        assert text == overload_message(name, prototypes)


def test_new_depth_book_overload_message():
    with pytest.raises(TypeError) as info:
        _vantrel.new_DepthOrderBook(None, 5)
    assert str(info.value) == overload_message("new_DepthOrderBook", NEW_DEPTH)


def test_none_order_is_refused_before_the_engine(book):
    for call, position in [(lambda: book.add(None), 2), (lambda: book.add(None, 0), 2),
                           (lambda: book.cancel(None), 2), (lambda: book.replace(None, 1, 2), 2)]:
        with pytest.raises(ValueError, match=r"^invalid null reference in method 'vantrel_book_OrderBook_\w+', "
                           rf"argument {position} of type 'std::shared_ptr< vantrel::simple::SimpleOrder > const &'$"):
            call()
    assert book.market_price() == 0


def test_argument_errors(book):
    with pytest.raises(TypeError, match="argument 2 of type 'std::shared_ptr"):
        _vantrel.vantrel_book_OrderBook_cancel(book, book)
    with pytest.raises(OverflowError, match=r"^in method 'vantrel_book_OrderBook_set_market_price', argument 2 "
                       r"of type 'vantrel::book::Price'$"):
        book.set_market_price(-1)
    with pytest.raises(ValueError, match=r"^invalid null reference in method 'vantrel_book_OrderBook_market_price"
                       rf"', argument 1 of type '{BOOK} const \*'$"):
        _vantrel.vantrel_book_OrderBook_market_price(None)


def test_depth_book_is_a_book_but_not_conversely():
    depth_book, plain = DepthOrderBook(), vantrel_book_OrderBook()
    order = SimpleOrder(True, 100, 10)
    assert _vantrel.vantrel_book_OrderBook_add(depth_book, order) is False
    _vantrel.vantrel_book_OrderBook_cancel(depth_book, order)
    with pytest.raises(TypeError) as info:
        _vantrel.DepthOrderBook_set_depth_listener(plain, None)
    assert str(info.value) == f"in method 'DepthOrderBook_set_depth_listener', argument 1 of type '{DEPTH_BOOK} *'"


def test_market_price_is_stored_without_events(book):
    book.set_market_price(2 ** 64 - 1)
    assert book.market_price() == 2 ** 64 - 1
    book.set_market_price(0)
    assert book.market_price() == 0


def test_log_accepts_no_stream_from_python(book):
    with pytest.raises(ValueError, match=r"^invalid null reference in method 'vantrel_book_OrderBook_log', "
                       r"argument 2 of type 'std::ostream &'$"):
        book.log(None)
    with pytest.raises(TypeError, match=r"^in method 'vantrel_book_OrderBook_log', argument 2 of type "
                       r"'std::ostream &'$"):
        book.log(book)


def test_deprecated_operations_warn_once(subprocess_python):
    result = subprocess_python("""
        import vantrel
        book = vantrel.DepthOrderBook()
        other = vantrel.vantrel_book_OrderBook()
        for b in (book, other, book):
            b.perform_callbacks()
        try:
            book.move_callbacks(None)
        except ValueError as e:
            print(e)
        print("done")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stderr == "One-time Warning: Ignoring call to deprecated method: perform_callbacks\n"
    assert result.stdout == ("invalid null reference in method 'vantrel_book_OrderBook_move_callbacks', argument 2 "
                             f"of type '{BOOK}::Callbacks &'\ndone\n")


SETTERS = [
    ("vantrel_book_OrderBook_set_order_listener", f"{BOOK}::TypedOrderListener *"),
    ("vantrel_book_OrderBook_set_trade_listener", f"{BOOK}::TypedTradeListener *"),
    ("vantrel_book_OrderBook_set_order_book_listener", f"{BOOK}::TypedOrderBookListener *"),
    ("vantrel_book_OrderBook_set_logger", "vantrel::book::Logger *"),
    ("DepthOrderBook_set_bbo_listener", f"{DEPTH_BOOK}::TypedBboListener *"),
    ("DepthOrderBook_set_depth_listener", f"{DEPTH_BOOK}::TypedDepthListener *"),
]


@pytest.mark.parametrize("name, spelled", SETTERS, ids=[s[0].split("_set_")[1] for s in SETTERS])
def test_setters_accept_none_and_refuse_other_objects(name, spelled):
    book = DepthOrderBook()
    getattr(_vantrel, name)(book, None)
    with pytest.raises(TypeError) as info:
        getattr(_vantrel, name)(book, SimpleOrder(True, 1, 1))
    assert str(info.value) == f"in method '{name}', argument 2 of type '{spelled}'"


def test_order_book_listener_of_a_depth_book_is_accepted_by_a_depth_book_only():
    calls = []

    class Listener(vantrel.vantrel_book_OrderBookListener):
        def on_order_book_change(self, book):
            calls.append((type(book).__name__, book.symbol()))

    depth_book = DepthOrderBook("D")
    depth_book.set_order_book_listener(Listener())
    depth_book.add(SimpleOrder(True, 100, 1))
    assert calls == [("DepthOrderBook", "D")]
    depth_book.set_order_book_listener(None)
    depth_book.add(SimpleOrder(True, 100, 1))
    assert len(calls) == 1
    with pytest.raises(TypeError, match=r"argument 2 of type '.*::TypedOrderBookListener \*'"):
        vantrel_book_OrderBook().set_order_book_listener(Listener())


def test_listener_set_on_a_book_is_kept_alive_while_set():
    accepted = []

    class Listener(vantrel.OrderListener):
        def on_accept(self, order):
            accepted.append(order.order_id_)

    book = vantrel_book_OrderBook()
    book.set_order_listener(Listener())  # no other reference
    gc.collect()
    order = SimpleOrder(True, 100, 1)
    book.add(order)
    assert accepted == [order.order_id_]
    book.set_order_listener(None)
    gc.collect()
    book.add(SimpleOrder(True, 100, 1))
    assert len(accepted) == 1


PROTECTED = [
    ("perform_callback", 1), ("match_order", 4), ("on_accept", 2), ("on_accept_stop", 1),
    ("on_trigger_stop", 1), ("on_reject", 2), ("on_fill", 6), ("on_cancel", 2), ("on_cancel_stop", 1),
    ("on_cancel_reject", 2), ("on_replace", 4), ("on_replace_reject", 2), ("on_trade", 3),
    ("on_order_book_change", 0),
]


def protected_args(member, count):
    order = SimpleOrder(True, 100, 10)
    values = {"on_fill": (order, order, 1, 100, True, False), "on_trade": (None, 1, 100),
              "on_replace": (order, 10, 5, 100)}
    if member in values:
        return values[member]
    if count == 2:
        return (order, "why") if member.endswith("reject") else (order, 3)
    return (order,)[:count]


@pytest.mark.parametrize("prefix, cls", [("vantrel_book_OrderBook", vantrel_book_OrderBook),
                                         ("DepthOrderBook", DepthOrderBook)])
@pytest.mark.parametrize("member, count", PROTECTED[2:], ids=[p[0] for p in PROTECTED[2:]])
def test_protected_members_refuse_outside_their_override(prefix, cls, member, count):
    # perform_callback and match_order take arguments that only their own
    # override receives: tested with the directors.
    args = protected_args(member, count)

    class Sub(cls):
        pass

    for book in (cls(), Sub()):
        with pytest.raises(RuntimeError, match=rf"^accessing protected member {member}$"):
            getattr(_vantrel, f"{prefix}_{member}")(book, *args)


def test_dead_book_fails_cleanly(book):
    depth = book.depth() if isinstance(book, DepthOrderBook) else None
    order = SimpleOrder(True, 100, 10)
    book.add(order)
    book.__swig_destroy__(book)
    book.__swig_destroy__(book)  # a second destroy does nothing
    with pytest.raises(ReferenceError, match="no longer exists"):
        book.add(order)
    with pytest.raises(ReferenceError):
        book.symbol()
    if depth is not None:
        with pytest.raises(ReferenceError):
            depth.bids()
    assert "no native book" in repr(book)
    assert order.open_qty() == 10  # the order outlives the book


def test_depth_of_a_dropped_book_fails_cleanly():
    book = DepthOrderBook()
    book.add(SimpleOrder(True, 100, 10))
    depth, level = book.depth(), book.depth().bids()
    assert level.aggregate_qty() == 10 and not depth.thisown
    del book
    gc.collect()
    for call in (depth.bids, depth.changed, level.aggregate_qty):
        with pytest.raises(ReferenceError):
            call()


def test_simple_order_book_functions():
    book = SimpleOrderBook()
    assert book.thisown and repr(book) == "<SimpleOrderBook>"
    with pytest.raises(ValueError, match=r"^invalid null reference in method 'SimpleOrderBook_perform_callback', "
                       r"argument 2 of type 'vantrel::simple::SimpleOrderBook< 5 >::SimpleCallback &'$"):
        book.perform_callback(None)
    with pytest.raises(TypeError, match=r"^in method 'SimpleOrderBook_perform_callback', argument 1 of type "
                       r"'vantrel::simple::SimpleOrderBook< 5 > \*'$"):
        _vantrel.SimpleOrderBook_perform_callback(DepthOrderBook(), None)
    with pytest.raises(TypeError, match=r"new_SimpleOrderBook\(\) takes exactly one argument \(0 given\)$"):
        _vantrel.new_SimpleOrderBook()

    class Sub(SimpleOrderBook):
        pass

    sub = Sub()
    _vantrel.disown_SimpleOrderBook(sub)
    _vantrel.delete_SimpleOrderBook(sub)
    _vantrel.delete_SimpleOrderBook(book)
    with pytest.raises(ReferenceError):
        book.perform_callback(None)


def test_disown_keeps_the_python_instance_of_a_subclass():
    class Sub(DepthOrderBook):
        def on_order_book_change(self):
            self.changes += 1
            super().on_order_book_change()

    book = Sub()
    book.changes = 0
    proxy = book.__disown__()
    assert not book.thisown
    wrapper = book.this
    del book
    gc.collect()
    assert proxy.changes == 0  # the director holds the instance now
    _vantrel.vantrel_book_OrderBook_add(wrapper, SimpleOrder(True, 100, 1))
    assert proxy.changes == 1
    _vantrel.disown_DepthOrderBook(None)
    _vantrel.disown_vantrel_book_OrderBook(vantrel_book_OrderBook())  # a plain book: nothing to do


def test_a_fill_the_depth_missed_does_not_spoil_later_operations(capfd):
    # The resting order's price() fails while the depth takes in the fill of
    # an incoming order that was filled on entry: that fill never reaches the
    # depth, and what the depth set aside for it ends with the operation.
    class Flaky(SimpleOrder):
        reads = None

        def price(self):
            if self.reads is not None:
                self.reads += 1
                if self.reads == 2:
                    raise ValueError("price feed down")
            return SimpleOrder.price(self)

    book = DepthOrderBook()
    flaky = Flaky(False, 100, 5)
    book.add(flaky)
    flaky.reads = 0
    book.add(SimpleOrder(True, 100, 5))
    assert "Error detected when calling 'SimpleOrder.price'" in capfd.readouterr().err
    book.add(SimpleOrder(True, 99, 4))
    book.add(SimpleOrder(False, 99, 4))  # fills the buy in full: its level goes
    book.add(SimpleOrder(False, 98, 2))
    book.add(SimpleOrder(True, 98, 2))  # filled on entry
    assert capfd.readouterr().err == ""
    assert len(book.bids()) == 0 and book.depth().bids().price() == 0
