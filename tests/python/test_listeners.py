"""Listener interfaces subclassed in Python: the events they receive from the
books, their abstract members, failures, re-entry and lifetimes."""

import gc
import sys
import weakref

import pytest

import _vantrel
import vantrel

ORDER_LISTENER = "vantrel::book::OrderListener< std::shared_ptr< vantrel::simple::SimpleOrder > >"
DEPTH_BOOK = "vantrel::book::DepthOrderBook< std::shared_ptr< vantrel::simple::SimpleOrder >,5 >"
SIMPLE_BOOK = "vantrel::simple::SimpleOrderBook< 5 >"
PURE = "SWIG director pure virtual method called "


def make_order(is_buy, price, qty, stop_price=0):
    return vantrel.SimpleOrder(is_buy, price, qty, stop_price)


def oid(order):
    return order.order_id_


class Recorder(vantrel.OrderListener):
    """Records every call as a tuple; orders by their id."""

    def __init__(self):
        super().__init__()
        self.events = []

    def on_accept(self, order):
        self.events.append(("accept", oid(order)))

    def on_trigger_stop(self, order):
        self.events.append(("trigger_stop", oid(order)))

    def on_reject(self, order, reason):
        self.events.append(("reject", oid(order), reason))

    def on_fill(self, order, matched_order, qty, price):
        self.events.append(("fill", oid(order), oid(matched_order), qty, price))

    def on_cancel(self, order):
        self.events.append(("cancel", oid(order)))

    def on_cancel_reject(self, order, reason):
        self.events.append(("cancel_reject", oid(order), reason))

    def on_replace(self, order, size_delta, new_price):
        self.events.append(("replace", oid(order), size_delta, new_price))

    def on_replace_reject(self, order, reason):
        self.events.append(("replace_reject", oid(order), reason))


class DepthCounter(vantrel.DepthListener):
    def __init__(self):
        super().__init__()
        self.calls = []

    def on_depth_change(self, book, depth):
        self.calls.append((book, depth))


class BboCounter(vantrel.DepthOrderBookBboListener):
    def __init__(self):
        super().__init__()
        self.calls = []

    def on_bbo_change(self, book, depth):
        self.calls.append((book, depth))


@pytest.fixture
def book():
    return vantrel.DepthOrderBook()


@pytest.fixture
def recorder(book):
    listener = Recorder()
    book.set_order_listener(listener)
    return listener


# ---- construction ------------------------------------------------------------

LISTENERS = ["OrderListener", "vantrel_book_OrderBookListener", "OrderBookListener",
             "DepthListener", "DepthOrderBookBboListener"]


@pytest.mark.parametrize("name", LISTENERS)
def test_interface_itself_cannot_be_built(name):
    with pytest.raises(RuntimeError, match="^accessing abstract class or protected constructor$"):
        getattr(_vantrel, "new_" + name)(None)
    with pytest.raises(RuntimeError, match="^accessing abstract class or protected constructor$"):
        getattr(vantrel, name)()


@pytest.mark.parametrize("name", LISTENERS)
def test_subclass_builds_an_owning_director(name):
    cls = type("Sub", (getattr(vantrel, name),), {})
    listener = cls()
    assert listener.thisown
    # The wrapper is bare (no proxy of its own) and names the listener type.
    assert type(listener.this).__name__ == "SwigPyObject"


# ---- events from a book --------------------------------------------------------


def scenario_resting(book):
    buy = make_order(True, 10, 100)
    return [book.add(buy)], [("accept", oid(buy))]


def scenario_crossing(book):
    buy, sell = make_order(True, 10, 100), make_order(False, 9, 150)
    results = [book.add(buy), book.add(sell)]
    return results, [("accept", oid(buy)), ("accept", oid(sell)), ("fill", oid(sell), oid(buy), 100, 10)]


def scenario_reject(book):
    empty = make_order(True, 10, 0)
    return [book.add(empty)], [("reject", oid(empty), "size must be positive")]


def scenario_cancel(book):
    buy = make_order(True, 10, 100)
    book.add(buy)
    book.cancel(buy)
    book.cancel(buy)
    return [], [("accept", oid(buy)), ("cancel", oid(buy)), ("cancel_reject", oid(buy), "not found")]


def scenario_replace(book):
    buy = make_order(True, 10, 100)
    book.add(buy)
    results = [book.replace(buy, -30, 11)]
    stranger = make_order(False, 12, 5)
    results.append(book.replace(stranger, 5, 12))
    return results, [("accept", oid(buy)), ("replace", oid(buy), -30, 11),
                     ("replace_reject", oid(stranger), "not found")]


def scenario_ioc(book):
    buy = make_order(True, 10, 10)
    ioc = make_order(False, 10, 25)
    book.add(buy)
    results = [book.add(ioc, vantrel.oc_immediate_or_cancel)]
    return results, [("accept", oid(buy)), ("accept", oid(ioc)), ("fill", oid(ioc), oid(buy), 10, 10),
                     ("cancel", oid(ioc))]


@pytest.mark.parametrize("scenario,results", [
    (scenario_resting, [False]),
    (scenario_crossing, [False, True]),
    (scenario_reject, [False]),
    (scenario_cancel, []),
    (scenario_replace, [False, False]),
    (scenario_ioc, [True]),
])
def test_recorded_events(book, recorder, scenario, results):
    got_results, expected = scenario(book)
    assert got_results == results
    assert recorder.events == expected


def test_stop_order_events(book, recorder):
    book.add(make_order(True, 10, 1))
    book.add(make_order(False, 10, 1))
    stop = make_order(True, 0, 5, 12)
    held = make_order(False, 0, 5, 8)
    book.add(stop)
    book.add(held)
    book.cancel(held)
    resting = make_order(False, 12, 6)
    book.add(resting)
    recorder.events.clear()
    lift = make_order(True, 12, 1)
    assert book.add(lift)
    # The trade at 12 releases the buy stop: it trades against the rest of the
    # resting sell as a market order, its fill before its trigger.
    assert recorder.events == [("accept", oid(lift)), ("fill", oid(lift), oid(resting), 1, 12),
                               ("fill", oid(stop), oid(resting), 5, 12), ("trigger_stop", oid(stop))]


def test_held_stop_reported_as_accept_and_cancel(book, recorder):
    book.set_market_price(10)
    held = make_order(False, 0, 5, 8)
    book.add(held)
    book.cancel(held)
    assert recorder.events == [("accept", oid(held)), ("cancel", oid(held))]


def test_each_call_gets_new_objects(book):
    seen = []

    class Keeper(vantrel.OrderListener):
        def on_accept(self, order):
            seen.append(order)

        def on_cancel(self, order):
            seen.append(order)

    listener = Keeper()
    book.set_order_listener(listener)
    order = make_order(True, 10, 100)
    book.add(order)
    book.cancel(order)
    first, second = seen
    assert first is not second and first is not order
    assert first.this != second.this  # each wraps its own new shared pointer
    assert oid(first) == oid(second) == oid(order)
    # The kept proxies share the order: it outlives the book's interest in it.
    del order
    gc.collect()
    assert oid(first) == oid(second)


def test_listener_may_reenter_the_book(book):
    events = []
    follower = make_order(False, 11, 7)

    class Reentrant(vantrel.OrderListener):
        def on_accept(self, order):
            events.append(("accept", oid(order)))
            if oid(order) != oid(follower):
                assert book.add(follower) is False

        def on_fill(self, order, matched_order, qty, price):
            events.append(("fill", oid(order), oid(matched_order)))

    counter = DepthCounter()
    book.set_depth_listener(counter)
    book.add(make_order(False, 10, 5))
    events.clear()
    counter.calls.clear()
    listener = Reentrant()
    book.set_order_listener(listener)
    crossing = make_order(True, 10, 5)
    assert book.add(crossing) is True
    # The nested add's events come after the rest of the outer batch.
    assert [e[0] for e in events] == ["accept", "fill", "accept"]
    assert events[2] == ("accept", oid(follower))
    # The depth listener hears of both operations' changes.
    assert 1 <= len(counter.calls) <= 2


# ---- abstract members ----------------------------------------------------------


class Partial(vantrel.OrderListener):
    """Overrides only on_accept and on_fill."""

    def __init__(self):
        super().__init__()
        self.accepted = []

    def on_accept(self, order):
        self.accepted.append(oid(order))

    def on_fill(self, order, matched_order, qty, price):
        pass


@pytest.mark.parametrize("member,args", [
    ("on_reject", ("why",)),
    ("on_cancel", ()),
    ("on_cancel_reject", ("why",)),
    ("on_replace", (5, 10)),
    ("on_replace_reject", ("why",)),
])
def test_inherited_abstract_member_raises(member, args):
    listener = Partial()
    order = make_order(True, 10, 1)
    with pytest.raises(RuntimeError) as info:
        getattr(listener, member)(order, *args)
    assert str(info.value) == PURE + ORDER_LISTENER + "::" + member


def test_abstract_member_through_the_book_is_reported(subprocess_python):
    result = subprocess_python("""
        import vantrel
        order = vantrel.SimpleOrder
        class Partial(vantrel.OrderListener):
            def on_accept(self, o): print("accept", flush=True)
            def on_fill(self, o, m, q, p): print("fill", flush=True)
        class Depth(vantrel.DepthListener):
            def on_depth_change(self, b, d): print("depth", flush=True)
        book = vantrel.DepthOrderBook()
        listener, depth = Partial(), Depth()
        book.set_order_listener(listener)
        book.set_depth_listener(depth)
        o = order(True, 10, 5)
        book.add(o)
        book.cancel(o)                       # on_cancel is not overridden
        stop = order(True, 0, 1, 12)
        book.set_market_price(10)
        book.add(stop)
        book.add(order(False, 12, 1))
        print("result", book.add(order(True, 12, 1)), flush=True)   # releases the stop
    """)
    assert result.returncode == 0, result.stderr
    err = [line for line in result.stderr.splitlines() if "callback" in line]
    assert err == ["Caught exception during callback: SWIG director method error. "
                   "Error detected when calling 'OrderListener.on_cancel'"]
    # Delivery went on (the book update after the cancel reached the depth
    # listener), the inherited on_trigger_stop did nothing, and add returned
    # its own result.
    assert result.stdout.split() == ["accept", "depth", "depth", "accept", "accept", "depth",
                                     "accept", "fill", "depth", "result", "True"]


@pytest.mark.parametrize("name,call,member", [
    ("vantrel_book_OrderBookListener", lambda l: l.on_order_book_change(None),
     "vantrel::book::OrderBookListener< " + DEPTH_BOOK + " >::on_order_book_change"),
    ("OrderBookListener", lambda l: l.on_order_book_change(None),
     "vantrel::book::OrderBookListener< " + SIMPLE_BOOK + " >::on_order_book_change"),
    ("DepthListener", lambda l: l.on_depth_change(None, None),
     "vantrel::book::DepthListener< " + DEPTH_BOOK + " >::on_depth_change"),
    ("DepthOrderBookBboListener", lambda l: l.on_bbo_change(None, None),
     "vantrel::book::BboListener< " + DEPTH_BOOK + " >::on_bbo_change"),
])
def test_book_listener_abstract_members(name, call, member):
    listener = type("Empty", (getattr(vantrel, name),), {})()
    with pytest.raises(RuntimeError) as info:
        call(listener)
    assert str(info.value) == PURE + member


def test_inherited_trigger_stop_does_nothing():
    listener = Partial()
    assert listener.on_trigger_stop(make_order(True, 10, 1)) is None


# ---- upcalls and flat functions -----------------------------------------------


def test_wrapper_as_argument_forwards_to_python():
    listener = Recorder()
    order = make_order(True, 10, 3)
    # Given the wrapper, the flat function calls the member virtually, which
    # reaches the Python override; given the instance, it upcalls.
    _vantrel.OrderListener_on_fill(listener.this, order, order, 3, 10)
    _vantrel.OrderListener_on_replace(listener.this, order, -2, 9)
    _vantrel.OrderListener_on_reject(listener.this, order, None)
    assert listener.events == [("fill", oid(order), oid(order), 3, 10), ("replace", oid(order), -2, 9),
                               ("reject", oid(order), None)]
    with pytest.raises(RuntimeError, match="pure virtual method called .*::on_fill$"):
        _vantrel.OrderListener_on_fill(listener, order, order, 3, 10)


def test_python_failure_reaches_the_flat_caller():
    class Failing(vantrel.OrderListener):
        def on_accept(self, order):
            raise KeyError("boom")

    listener = Failing()
    with pytest.raises(KeyError, match="boom"):
        _vantrel.OrderListener_on_accept(listener.this, make_order(True, 1, 1))


@pytest.mark.parametrize("call,exc,text", [
    (lambda l, o: _vantrel.OrderListener_on_fill(l, o, o, -1, 10), OverflowError,
     "in method 'OrderListener_on_fill', argument 4 of type 'vantrel::book::Quantity'"),
    (lambda l, o: _vantrel.OrderListener_on_fill(l, o, o, 1, 1.5), TypeError,
     "in method 'OrderListener_on_fill', argument 5 of type 'vantrel::book::Price'"),
    (lambda l, o: _vantrel.OrderListener_on_replace(l, o, 2 ** 63, 1), OverflowError,
     "in method 'OrderListener_on_replace', argument 3 of type 'int64_t'"),
    (lambda l, o: _vantrel.OrderListener_on_reject(l, o, b"x"), TypeError,
     "in method 'OrderListener_on_reject', argument 3 of type 'char const *'"),
    (lambda l, o: _vantrel.OrderListener_on_accept(o, o), TypeError,
     "in method 'OrderListener_on_accept', argument 1 of type '" + ORDER_LISTENER + " *'"),
    (lambda l, o: _vantrel.OrderListener_on_accept(None, o), ValueError,
     "invalid null reference in method 'OrderListener_on_accept', argument 1 of type '" + ORDER_LISTENER + " *'"),
    (lambda l, o: _vantrel.OrderListener_on_cancel(l), TypeError,
     "OrderListener_on_cancel expected 2 arguments, got 1"),
    (lambda l, o: _vantrel.DepthListener_on_depth_change(l, None, None), TypeError,
     "in method 'DepthListener_on_depth_change', argument 1 of type 'vantrel::book::DepthListener< "
     + DEPTH_BOOK + " > *'"),
])
def test_argument_errors(call, exc, text):
    listener = Recorder()
    with pytest.raises(exc) as info:
        call(listener, make_order(True, 10, 1))
    assert str(info.value) == text


# ---- depth and best-bid-and-offer listeners -------------------------------------


def test_depth_and_bbo_listeners_once_per_operation(book):
    depth, bbo = DepthCounter(), BboCounter()
    book.set_depth_listener(depth)
    book.set_bbo_listener(bbo)

    def counts(action):
        depth.calls.clear()
        bbo.calls.clear()
        action()
        return len(depth.calls), len(bbo.calls)

    prices = [10, 9, 8, 7, 6]
    orders = [make_order(True, p, 10) for p in prices]
    assert counts(lambda: book.add(orders[0])) == (1, 1)
    for order in orders[1:]:
        assert counts(lambda: book.add(order)) == (1, 0)
    sixth = make_order(True, 5, 10)
    assert counts(lambda: book.add(sixth)) == (0, 0)          # excess level only
    assert counts(lambda: book.add(make_order(False, 0, 5))) == (1, 1)   # market sell trades at 10
    assert counts(lambda: book.add(make_order(False, 50, 0))) == (0, 0)  # rejected
    assert counts(lambda: book.add(make_order(True, 0, 5))) == (0, 0)    # market buy, no asks
    assert counts(lambda: book.replace(orders[2], 5, 8)) == (1, 0)


def test_depth_listener_arguments(book):
    depth = DepthCounter()
    book.set_depth_listener(depth)
    book.set_symbol("XYZ")
    book.add(make_order(True, 10, 10))
    book.add(make_order(True, 11, 10))
    (b1, d1), (b2, d2) = depth.calls
    assert type(b1) is vantrel.DepthOrderBook and type(d1) is vantrel.vantrel_book_Depth
    assert b1 is not b2 and b1 is not book and d1 is not d2
    assert b1.this == book.this == b2.this and d1.this == d2.this
    assert b1.symbol() == "XYZ"
    # The depth passed is the book's live depth: best bid now 11.
    assert d1.bids().price() == 11 and d1.last_change() == book.depth().last_change()


def test_book_objects_kept_after_the_book_died(book):
    depth = DepthCounter()
    book.set_depth_listener(depth)
    book.add(make_order(True, 10, 10))
    kept_book, kept_depth = depth.calls[0]
    _vantrel.delete_DepthOrderBook(book)
    gc.collect()
    with pytest.raises(ReferenceError):
        kept_book.symbol()
    with pytest.raises(ReferenceError):
        kept_depth.last_change()
    with pytest.raises(ReferenceError):
        _vantrel.DepthListener_on_depth_change(depth.this, kept_book, None)
    with pytest.raises(ReferenceError):
        _vantrel.DepthListener_on_depth_change(depth.this, None, kept_depth)


def test_depth_passed_by_hand_keeps_its_own_guard():
    # A depth of one book passed with another book: the depth handed to
    # Python is guarded by the book it belongs to.
    owner, other = vantrel.DepthOrderBook(), vantrel.DepthOrderBook()
    listener = DepthCounter()
    _vantrel.DepthListener_on_depth_change(listener.this, other, owner.depth())
    (got_book, got_depth), = listener.calls
    assert got_book.this == other.this and got_depth.this == owner.depth().this
    del owner
    gc.collect()
    assert got_book.symbol() == "unknown"
    with pytest.raises(ReferenceError):
        _vantrel.DepthListener_on_depth_change(listener.this, None, got_depth)


def test_depth_book_listener_on_a_depth_book(book):
    calls = []

    class Changes(vantrel.vantrel_book_OrderBookListener):
        def on_order_book_change(self, b):
            calls.append(b)

    listener = Changes()
    book.set_order_book_listener(listener)
    order = make_order(True, 10, 10)
    book.add(order)
    book.cancel(order)
    book.add(make_order(True, 10, 0))  # rejected: no change
    assert len(calls) == 2
    assert all(type(b) is vantrel.DepthOrderBook and b.this == book.this for b in calls)


def test_simple_book_listener():
    calls = []

    class Changes(vantrel.OrderBookListener):
        def on_order_book_change(self, b):
            calls.append(b)

    listener = Changes()
    simple = vantrel.SimpleOrderBook()
    _vantrel.OrderBookListener_on_order_book_change(listener.this, simple)
    _vantrel.OrderBookListener_on_order_book_change(listener.this, None)
    assert type(calls[0]) is vantrel.SimpleOrderBook and calls[0].this == simple.this
    assert calls[1] is None


# ---- lifetimes --------------------------------------------------------------------


def test_listener_dropped_while_set_on_a_book(book):
    listener = Recorder()
    events = listener.events
    watch = weakref.ref(listener)
    book.set_order_listener(listener)
    del listener
    gc.collect()
    assert watch() is not None  # the book's binding keeps it
    order = make_order(True, 10, 1)
    book.add(order)
    assert events == [("accept", oid(order))]
    book.set_order_listener(None)
    gc.collect()
    assert watch() is None
    book.add(make_order(True, 10, 1))


def test_listener_leaving_its_book_during_its_own_call(book):
    calls = []

    class Once(vantrel.OrderListener):
        def on_accept(self, order):
            calls.append(oid(order))
            book.set_order_listener(None)  # drops the last reference

        def on_fill(self, order, matched_order, qty, price):
            calls.append("fill")

    listener = Once()
    watch = weakref.ref(listener)
    book.set_order_listener(listener)
    del listener
    book.add(make_order(False, 10, 5))
    gc.collect()
    assert watch() is None
    assert book.add(make_order(True, 10, 5)) is True
    assert len(calls) == 1


def test_listener_kept_until_the_book_dies():
    book = vantrel.DepthOrderBook()
    listener = Recorder()
    watch = weakref.ref(listener)
    book.set_order_listener(listener)
    book.set_depth_listener(DepthCounter())
    del listener, book
    gc.collect()
    assert watch() is None


def _listener_of(base):
    """An instance of a listener class that ignores what it is told."""
    methods = {name: (lambda self, *args: None)
               for name in ("on_accept", "on_fill", "on_cancel", "on_order_book_change",
                            "on_depth_change", "on_bbo_change")}
    return type("Ignoring", (base,), methods)()


SETTERS = [
    (vantrel.DepthOrderBook, vantrel.OrderListener, "set_order_listener"),
    (vantrel.vantrel_book_OrderBook, vantrel.OrderListener, "set_order_listener"),
    (vantrel.DepthOrderBook, vantrel.vantrel_book_OrderBookListener, "set_order_book_listener"),
    (vantrel.DepthOrderBook, vantrel.DepthListener, "set_depth_listener"),
    (vantrel.DepthOrderBook, vantrel.DepthOrderBookBboListener, "set_bbo_listener"),
]


# The collector clears the objects of a cycle in an order that follows
# which was made first and what each instance's dictionary holds first.
@pytest.mark.parametrize("listener_first, book_before_this", [(False, False), (True, False), (True, True)])
@pytest.mark.parametrize("book_class, base, setter", SETTERS)
def test_a_book_and_a_listener_that_refers_back_to_it_are_collected(book_class, base, setter,
                                                                    listener_first, book_before_this,
                                                                    monkeypatch):
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    if listener_first:
        listener = _listener_of(base)
        book = book_class("XYZ")
    else:
        book = book_class("XYZ")
        listener = _listener_of(base)
    if book_before_this:
        listener.__dict__ = {"book": book, "this": listener.this}
    else:
        listener.book = book
    getattr(book, setter)(listener)
    book.add(make_order(True, 10, 5))
    watches = [weakref.ref(book), weakref.ref(listener)]
    del book, listener
    gc.collect()
    assert [w() for w in watches] == [None, None]
    # Whichever the collector cleared first, nothing was refused on the way.
    assert unraisable == []


def test_a_book_subclass_that_keeps_its_listener_is_collected():
    class Book(vantrel.DepthOrderBook):
        def __init__(self):
            super().__init__("XYZ")
            self.listener = _listener_of(vantrel.OrderListener)
            self.listener.book = self
            self.set_order_listener(self.listener)

    book = Book()
    book.add(make_order(True, 10, 5))
    watches = [weakref.ref(book), weakref.ref(book.listener)]
    del book
    gc.collect()
    assert [w() for w in watches] == [None, None]


def test_a_listener_only_its_live_book_keeps_survives_the_collector():
    book = vantrel.DepthOrderBook()
    listener = Recorder()
    listener.book = book
    book.set_order_listener(listener)
    watch = weakref.ref(listener)
    del listener
    gc.collect()
    order = make_order(True, 10, 1)
    book.add(order)
    assert watch().events == [("accept", oid(order))]
    # A book that Python no longer owns is never destroyed: what it holds
    # stays, cycle or not.
    book.thisown = False
    watches = [weakref.ref(book), watch]
    del book
    gc.collect()
    assert all(w() is not None for w in watches)


def test_the_collector_leaves_the_listeners_of_a_book_that_is_running():
    told, borrowed = [], []

    class Depth(vantrel.DepthListener):
        collect = False

        def on_depth_change(self, book, depth):
            borrowed.append(book)  # a handle that does not keep the book
            if self.collect:
                gc.collect()

    book = vantrel.DepthOrderBook()
    listener = Recorder()
    listener.book = book
    depth = Depth()
    book.set_order_listener(listener)
    book.set_depth_listener(depth)
    book.add(make_order(True, 10, 5))
    watch = weakref.ref(listener)
    gc.disable()
    try:
        del book, listener  # only their cycle keeps them
        handle = borrowed[0]
        depth.collect = True
        handle.add(make_order(False, 10, 2))  # the collector runs inside
        depth.collect = False
        order = make_order(True, 11, 1)
        handle.add(order)
        assert watch().events[-1] == ("accept", oid(order))
        del handle
        borrowed.clear()
    finally:
        gc.enable()
    gc.collect()  # idle now: the cycle goes
    assert watch() is None


def test_a_held_listener_whose_wrapper_dies_lives_until_the_book_lets_go(book, recorder, monkeypatch):
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    del recorder.this  # the wrapper dies; the book still holds the listener
    assert unraisable == []
    order = make_order(True, 10, 1)
    book.add(order)
    assert recorder.events == [("accept", oid(order))]
    book.set_order_listener(None)  # destroyed here
    book.add(make_order(True, 10, 1))
    assert recorder.events == [("accept", oid(order))]


def test_delete_of_a_held_listener_is_refused(book, recorder):
    with pytest.raises(RuntimeError, match="a book still holds it"):
        _vantrel.delete_OrderListener(recorder)
    assert recorder.thisown  # nothing changed
    order = make_order(True, 10, 1)
    book.add(order)
    assert recorder.events == [("accept", oid(order))]
    book.set_order_listener(None)
    _vantrel.delete_OrderListener(recorder)
    assert not recorder.thisown
    with pytest.raises(ReferenceError):
        _vantrel.OrderListener_on_accept(recorder.this, order)
    _vantrel.delete_OrderListener(recorder)  # a second delete does nothing


@pytest.mark.parametrize("setter, make", [
    ("set_order_listener", Recorder), ("set_depth_listener", DepthCounter), ("set_bbo_listener", BboCounter),
])
def test_a_listener_set_through_its_bare_wrapper_is_kept_too(book, setter, make):
    listener = make()
    watch = weakref.ref(listener)
    getattr(book, setter)(listener.this)
    del listener
    gc.collect()
    order = make_order(True, 10, 1)
    book.add(order)
    told = watch()
    assert told is not None
    assert (told.events if setter == "set_order_listener" else told.calls)
    getattr(book, setter)(None)
    del told
    gc.collect()
    assert watch() is None


def test_director_of_a_dead_instance_does_nothing(book):
    listener = Recorder()
    wrapper = listener.this
    del listener
    gc.collect()
    # The native listener lives on through its wrapper; its Python instance
    # is gone, so the engine's calls do nothing.
    book.set_order_listener(wrapper)
    book.set_depth_listener(None)
    assert book.add(make_order(True, 10, 1)) is False
    _vantrel.OrderListener_on_accept(wrapper, make_order(True, 1, 1))


def test_disowned_listener_lives_on_its_own():
    listener = Recorder()
    watch = weakref.ref(listener)
    proxy = listener.__disown__()
    assert isinstance(proxy, weakref.ProxyType)
    assert not listener.thisown
    wrapper = listener.this
    del listener, proxy
    gc.collect()
    assert watch() is not None  # the director holds its instance now
    book = vantrel.DepthOrderBook()
    book.set_order_listener(wrapper)
    order = make_order(True, 10, 1)
    book.add(order)
    assert watch().events == [("accept", oid(order))]
    book.set_order_listener(None)
    _vantrel.delete_OrderListener(wrapper)
    gc.collect()
    assert watch() is None
    _vantrel.disown_OrderListener(None)


def test_listener_failure_is_reported_and_delivery_goes_on(subprocess_python):
    result = subprocess_python("""
        import vantrel
        order = vantrel.SimpleOrder
        class Failing(vantrel.OrderListener):
            def on_accept(self, o): raise ValueError("no thanks")
            def on_fill(self, o, m, q, p): print("fill", q, p, flush=True)
        class Bbo(vantrel.DepthOrderBookBboListener):
            def on_bbo_change(self, b, d): raise KeyError("bbo")
        book = vantrel.DepthOrderBook()
        listener, bbo = Failing(), Bbo()
        book.set_order_listener(listener)
        book.set_bbo_listener(bbo)
        print(book.add(order(True, 10, 5)), flush=True)
        print(book.add(order(False, 10, 5)), flush=True)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["False", "fill", "5", "10", "True"]
    lines = result.stderr.splitlines()
    assert lines == [
        "Caught exception during callback: SWIG director method error. Error detected when calling 'OrderListener.on_accept'",
        "Caught exception during callback: SWIG director method error. Error detected when calling 'DepthOrderBookBboListener.on_bbo_change'",
        "Caught exception during callback: SWIG director method error. Error detected when calling 'OrderListener.on_accept'",
        "Caught exception during callback: SWIG director method error. Error detected when calling 'DepthOrderBookBboListener.on_bbo_change'",
    ]


# The interpreter ends while a daemon thread's book runs Python code (a
# listener, an order's own accessor) that gives up the interpreter lock;
# the thread is stopped and the process exits normally (it aborted, or
# crashed in the thread's half-run operation).
@pytest.mark.parametrize("where", ["listener", "accessor"])
def test_interpreter_exit_while_a_daemon_threads_book_runs_python_code(subprocess_python, where):
    result = subprocess_python(f"""
        import threading, time
        import vantrel
        where = {where!r}
        class Order(vantrel.SimpleOrder):
            def price(self):
                if where == "accessor":
                    time.sleep(0.0005)
                return super().price()
        class Listener(vantrel.InStepListener):
            def on_accept(self, order):
                if where == "listener":
                    time.sleep(0.0005)
                super().on_accept(order)
        book = vantrel.DepthOrderBook()
        book.set_order_listener(Listener())
        started = threading.Event()
        def work():
            started.set()
            k = 0
            while True:
                k += 1
                book.add(Order(k % 2 == 0, 100, 1))
        threading.Thread(target=work, daemon=True).start()
        started.wait()
        time.sleep(0.05)
        print("leaving", flush=True)
    """)
    assert (result.returncode, result.stdout, result.stderr) == (0, "leaving\n", "")
