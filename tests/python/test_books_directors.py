"""Python subclasses of the books: forwarding, upcalls, protected members,
failures inside the engine's calls, re-entry and lifetimes."""

import functools
import gc
import threading

import pytest

import _vantrel
import vantrel
from vantrel import DepthOrderBook, SimpleOrder, vantrel_book_OrderBook

MISMATCH_BOOL = "SWIG director type mismatch in output value of type 'bool'"


class Entry(vantrel_book_OrderBook):
    """Overrides the three public operations; each records and runs the base."""

    def __init__(self, result=None):
        super().__init__()
        self.calls = []
        self.result = result

    def add(self, order, conditions=0):
        self.calls.append(("add", order.order_id_, conditions))
        return super().add(order, conditions) if self.result is None else self.result

    def cancel(self, order):
        self.calls.append(("cancel", order.order_id_))
        super().cancel(order)

    def replace(self, order, size_delta=0, new_price=0):
        self.calls.append(("replace", order.order_id_, size_delta, new_price))
        return super().replace(order, size_delta, new_price)

    def perform_callbacks(self):
        self.calls.append(("perform_callbacks",))


def test_calls_through_the_wrapper_are_forwarded_and_upcalls_reach_the_engine():
    book = Entry()
    order = SimpleOrder(True, 100, 10)
    assert book.add(order) is False  # the override, then the engine
    assert _vantrel.vantrel_book_OrderBook_add(book.this, order, 0) is False  # forwarded to the override
    _vantrel.vantrel_book_OrderBook_replace(book.this, order, 5)
    _vantrel.vantrel_book_OrderBook_cancel(book.this, order)
    _vantrel.vantrel_book_OrderBook_perform_callbacks(book.this)
    oid = order.order_id_
    assert book.calls == [("add", oid, 0), ("add", oid, 0), ("replace", oid, 5, 0), ("cancel", oid),
                          ("perform_callbacks",)]


def test_wrong_result_of_a_forwarded_call_is_a_type_mismatch():
    book = Entry(result=1)
    with pytest.raises(TypeError, match=f"^{MISMATCH_BOOL}$"):
        _vantrel.vantrel_book_OrderBook_add(book.this, SimpleOrder(True, 100, 10))
    book.result = None
    assert _vantrel.vantrel_book_OrderBook_add(book.this, SimpleOrder(True, 100, 10)) is False


class Probe(DepthOrderBook):
    """Runs a probe inside a hook and keeps what it raised or returned."""

    def __init__(self, probe=None):
        super().__init__("P")
        self.probe = probe
        self.seen = []

    def on_accept(self, order, quantity):
        super().on_accept(order, quantity)
        if self.probe:
            try:
                self.seen.append(self.probe(self, order))
            except Exception as e:  # noqa: BLE001 - the test reads it
                self.seen.append(e)


def raised(book):
    assert len(book.seen) == 1 and isinstance(book.seen[0], Exception), book.seen
    return type(book.seen[0]), str(book.seen[0])


@pytest.mark.parametrize("call, member", [
    (lambda b, o: b.on_fill(o, o, 1, 100, False, False), "on_fill"),
    (lambda b, o: DepthOrderBook.on_cancel(b, o, 1), "on_cancel"),
    (lambda b, o: vantrel_book_OrderBook.on_trade(b, None, 1, 1), "on_trade"),
    (lambda b, o: b.on_order_book_change(), "on_order_book_change"),
])
def test_protected_member_of_another_override_is_refused(call, member):
    book = Probe(call)
    book.add(SimpleOrder(True, 100, 10))
    assert raised(book) == (RuntimeError, f"accessing protected member {member}")


def test_upcalled_hook_refuses_an_empty_order():
    class Filling(DepthOrderBook):
        def on_fill(self, order, counter, *rest):
            try:
                super().on_fill(order, None, *rest)
            except ValueError as e:
                errors.append(str(e))

    errors = []
    book = Filling()
    book.add(SimpleOrder(False, 100, 1))
    book.add(SimpleOrder(True, 100, 1))
    assert errors == ["invalid null reference in method 'DepthOrderBook_on_fill', argument 3 of type "
                      "'std::shared_ptr< vantrel::simple::SimpleOrder > const &'"]
    with pytest.raises(RuntimeError, match="^accessing protected member on_fill$"):
        book.on_fill(None, None, 1, 100, False, False)


def test_base_hook_of_the_plain_book_skips_the_depth():
    class Skipping(DepthOrderBook):
        def on_accept(self, order, quantity):
            vantrel_book_OrderBook.on_accept(self, order, quantity)  # the empty hook of the plain book

    book = Skipping()
    book.add(SimpleOrder(True, 100, 10))
    assert book.depth().bids().order_count() == 0


def test_methods_that_only_hand_back_are_skipped_and_anything_else_is_called(monkeypatch):
    # A subclass that overrides nothing behaves as the plain depth book; an
    # override added later, on the instance or on a class, is called.
    class Quiet(DepthOrderBook):
        pass

    plain, quiet = DepthOrderBook(), Quiet()
    for book in (plain, quiet):
        book.add(SimpleOrder(False, 101, 5))
        book.add(SimpleOrder(True, 99, 7))
        book.add(SimpleOrder(True, 101, 2))
    assert [(lv.price(), lv.order_count(), lv.aggregate_qty()) for lv in
            (quiet.depth().bids(), quiet.depth().asks())] == [(99, 1, 7), (101, 1, 3)]
    assert quiet.market_price() == plain.market_price() == 101

    seen = []
    quiet.on_accept = lambda order, quantity: seen.append(("instance", order.order_qty()))
    quiet.add(SimpleOrder(True, 98, 4))
    del quiet.on_accept
    monkeypatch.setattr(Quiet, "on_fill", lambda self, *args: seen.append(("class", args[2])))
    quiet.add(SimpleOrder(True, 101, 1))
    passing = SimpleOrder(True, 90, 3)  # a cancel handed back before the base changes
    quiet.add(passing)
    quiet.cancel(passing)
    marked = DepthOrderBook.__dict__["on_cancel"]
    monkeypatch.setattr(DepthOrderBook, "on_cancel", lambda self, order, qty: seen.append(("base", qty)))
    quiet.cancel(quiet.bids().values()[0].ptr())
    assert seen == [("instance", 4), ("class", 1), ("base", 7)]
    assert marked.__vantrel_handoff__[0] is _vantrel.DepthOrderBook_on_cancel
    # The depth missed what the replaced hooks did not pass on.
    assert quiet.depth().bids().order_count() == 1


def test_a_handed_back_member_fails_as_its_python_method_would(subprocess_python):
    # A failure inside a perform_callback that a subclass does not override
    # is still reported as that member's failure, and its protected members
    # can be called from a nested override as during the Python call.
    result = subprocess_python("""
        import vantrel
        calls = []

        class Book(vantrel.DepthOrderBook):
            def on_accept(self, order, quantity):
                try:
                    self.perform_callback(None)
                except Exception as e:
                    calls.append(type(e).__name__)
                raise KeyError("hook")

        book = Book()
        book.add(vantrel.SimpleOrder(True, 100, 1))
        print(calls, book.depth().bids().order_count())
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "['ValueError'] 0\n"
    assert result.stderr.splitlines() == [
        "Caught exception during callback: SWIG director method error. "
        "Error detected when calling 'DepthOrderBook.perform_callback'"]


def test_the_first_hooks_of_a_process_run_while_python_finds_no_memory(subprocess_python):
    # Whether the subclass overrides a hook is asked by the hook's name: in
    # a fresh process, the first cancel asks it for the first time.
    result = subprocess_python("""
        import gc
        import _testcapi
        import vantrel

        class Plain(vantrel.DepthOrderBook):
            pass

        book = Plain("S")
        orders = [vantrel.SimpleOrder(True, price, 5) for price in (98, 99, 100)]
        for order in orders:
            book.add(order)
        gc.collect()
        gc.disable()
        _testcapi.set_nomemory(0, 0)
        try:
            book.cancel(orders[1])
        except MemoryError:
            pass
        finally:
            _testcapi.remove_mem_hooks()
        print([level.price() for level in book.depth().get_bid_levels() if level.price()],
              [key.price() for key in book.bids().keys()])
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "[100, 98] [100, 98]\n", result.stderr


def test_hook_arguments_are_new_objects_and_the_trade_book_is_a_plain_book_proxy():
    seen = []

    class Book(DepthOrderBook):
        def on_accept(self, order, quantity):
            seen.append(order)

        def on_fill(self, order, counter, qty, price, order_complete, counter_complete):
            seen.append(order)

        def on_trade(self, book, qty, price):
            seen.append(book)

    book = Book("T")
    book.add(SimpleOrder(False, 100, 5))
    buy = SimpleOrder(True, 100, 5)
    book.add(buy)
    accepted, filled, trade_book = seen[1:]
    assert accepted is not filled and accepted.this != filled.this
    assert accepted.order_id_ == filled.order_id_ == buy.order_id_
    assert type(trade_book) is vantrel_book_OrderBook and trade_book is not book
    assert trade_book.symbol() == "T" and not trade_book.thisown
    del book
    gc.collect()
    with pytest.raises(ReferenceError):
        trade_book.symbol()


class Delivering(DepthOrderBook):
    """Overrides perform_callback; delivers through the base unless told not to."""

    def __init__(self, deliver=True):
        super().__init__()
        self.deliver = deliver
        self.records = []
        self.accepts = 0

    def perform_callback(self, cb):
        self.records.append(cb)
        if self.deliver:
            super().perform_callback(cb)

    def on_accept(self, order, quantity):
        self.accepts += 1
        super().on_accept(order, quantity)


def test_perform_callback_override_receives_each_record_valid_only_during_the_call():
    book = Delivering()
    book.add(SimpleOrder(True, 100, 10))
    assert len(book.records) == 2 and book.accepts == 1  # accept, book update
    assert book.depth().bids().aggregate_qty() == 10
    stale = book.records[0]
    assert type(stale).__name__ == "SwigPyObject"
    with pytest.raises(ReferenceError, match="no longer exists"):
        book.perform_callback(stale)
    with pytest.raises(ReferenceError):
        _vantrel.vantrel_book_OrderBook_perform_callback(book, stale)


def test_perform_callback_that_does_not_deliver_silences_hooks_and_listeners():
    accepted = []

    class Listener(vantrel.OrderListener):
        def on_accept(self, order):
            accepted.append(order)

    book = Delivering(deliver=False)
    listener = Listener()
    book.set_order_listener(listener)
    book.add(SimpleOrder(True, 100, 10))
    assert len(book.records) == 2 and book.accepts == 0 and accepted == []


def test_perform_callback_of_another_book_is_protected():
    other = Delivering()
    errors = []

    class Book(DepthOrderBook):
        def perform_callback(self, cb):
            try:
                other.perform_callback(cb)
            except RuntimeError as e:
                errors.append(str(e))
            super().perform_callback(cb)

    Book().add(SimpleOrder(True, 100, 10))
    assert errors == ["accessing protected member perform_callback"] * 2


class Matching(vantrel_book_OrderBook):
    """Overrides match_order; keeps what it received."""

    def __init__(self, behaviour=None):
        super().__init__()
        self.behaviour = behaviour
        self.received = []

    def match_order(self, inbound, price, current_orders, deferred):
        self.received.append((inbound, price, current_orders, deferred))
        if self.behaviour:
            return self.behaviour(self, inbound, price, current_orders, deferred)
        return super().match_order(inbound, price, current_orders, deferred)


def test_match_order_override_takes_over_matching():
    book = Matching()
    book.add(SimpleOrder(False, 100, 4))
    assert book.add(SimpleOrder(True, 101, 10)) is True
    inbound, price, orders, deferred = book.received[1]
    assert price == 101
    assert type(inbound).__name__ == "OrderTracker" and type(orders).__name__ == "OrderTrackerMap"
    assert type(deferred).__name__ == "SwigPyObject"
    for stale in (inbound.open_qty, lambda: _vantrel.OrderTrackerMap_size(orders)):
        with pytest.raises(ReferenceError):
            stale()

    never = Matching(behaviour=lambda *args: False)
    never.add(SimpleOrder(False, 100, 4))
    assert never.add(SimpleOrder(True, 101, 10)) is False  # nothing matched: both rest


def test_match_order_refuses_foreign_arguments_and_wrong_results():
    other = Matching()

    def foreign(book, inbound, price, orders, deferred):
        with pytest.raises(RuntimeError, match="^accessing protected member match_order$"):
            other.match_order(inbound, price, orders, deferred)
        stranger = vantrel.OrderTracker(SimpleOrder(True, 100, 1))
        return vantrel_book_OrderBook.match_order(book, stranger, price, orders, deferred)

    book = Matching(behaviour=foreign)
    with pytest.raises(ValueError, match="^match_order takes only the tracker, map and deferred matches"):
        book.add(SimpleOrder(True, 100, 1))

    bad = Matching(behaviour=lambda *args: 1)
    with pytest.raises(TypeError, match=f"^{MISMATCH_BOOL}$"):
        bad.add(SimpleOrder(True, 100, 1))
    bad.behaviour = None
    assert bad.add(SimpleOrder(False, 100, 1)) is False  # the book is usable again


def test_reentry_from_a_hook_is_delivered_after_the_current_batch():
    events = []

    class Book(vantrel_book_OrderBook):
        def on_accept(self, order, quantity):
            events.append(("accept", order.order_id_))
            if order.order_id_ == first.order_id_:
                events.append(("nested add", self.add(nested)))

        def on_fill(self, order, *args):
            events.append(("fill", order.order_id_))

        def on_order_book_change(self):
            events.append(("change",))

    first, nested = SimpleOrder(True, 100, 10), SimpleOrder(True, 50, 1)
    book = Book()
    book.add(SimpleOrder(False, 100, 10))
    del events[:]
    assert book.add(first) is True
    assert events == [("accept", first.order_id_), ("nested add", False), ("fill", first.order_id_), ("change",),
                      ("accept", nested.order_id_), ("change",)]


class Reentrant(SimpleOrder):
    """An order whose price() calls back into the book."""

    def __init__(self, book, other, swallow):
        super().__init__(True, 100, 10)
        self.book, self.other, self.swallow = book, other, swallow
        self.errors = []

    def price(self):
        try:
            self.book.add(self.other)
        except RuntimeError as e:
            if not self.swallow:
                raise
            self.errors.append(str(e))
        return 100


NESTED = "order book is matching: nested add, cancel or replace is not allowed"


def test_order_accessor_calling_the_matching_book_is_refused():
    book = DepthOrderBook()
    with pytest.raises(RuntimeError, match=f"^{NESTED}$"):
        book.add(Reentrant(book, SimpleOrder(True, 1, 1), swallow=False))
    polite = Reentrant(book, SimpleOrder(True, 1, 1), swallow=True)
    assert book.add(polite) is False
    assert polite.errors and set(polite.errors) == {NESTED}
    assert book.depth().bids().aggregate_qty() == 10
    assert book.add(SimpleOrder(False, 100, 10)) is True  # the book goes on normally


def test_a_book_is_not_destroyed_while_its_operation_runs():
    def destroy(book, order):
        book.__swig_destroy__(book)

    book = Probe(destroy)
    assert book.add(SimpleOrder(True, 100, 10)) is False
    assert raised(book) == (RuntimeError, "cannot destroy an order book while one of its operations is running")
    assert book.depth().bids().aggregate_qty() == 10
    book.__swig_destroy__(book)
    with pytest.raises(ReferenceError):
        book.symbol()


def test_book_whose_python_instance_is_gone_runs_the_engine_alone():
    calls = []

    class Book(DepthOrderBook):
        def on_accept(self, order, quantity):
            calls.append(quantity)

    book = Book()
    wrapper = book.this
    del book
    gc.collect()
    assert _vantrel.vantrel_book_OrderBook_add(wrapper, SimpleOrder(True, 100, 10)) is False
    assert calls == []
    assert _vantrel.vantrel_book_Depth_bids(_vantrel.DepthOrderBook_depth(wrapper)) is not None
    _vantrel.delete_DepthOrderBook(wrapper)


def test_order_subclass_dropped_while_resting_is_matched_safely():
    class Pricey(SimpleOrder):
        def price(self):
            return 100

    book = DepthOrderBook()
    book.add(Pricey(False, 100, 5))
    gc.collect()
    assert book.add(SimpleOrder(True, 100, 5)) is True
    assert book.depth().asks().order_count() == 0


def test_failures_in_hooks_and_listeners_are_reported_and_delivery_goes_on(subprocess_python):
    result = subprocess_python("""
        import sys
        import vantrel

        seen = []

        class Book(vantrel.DepthOrderBook):
            def on_accept(self, order, quantity):
                raise ValueError("boom")
            def on_fill(self, *args):
                seen.append("fill")
            def on_order_book_change(self):
                seen.append("change")
                super().on_order_book_change()

        class Listener(vantrel.OrderListener):
            def on_accept(self, order):
                raise KeyError("listener")
            def on_fill(self, *args):
                seen.append("listener fill")

        listener = Listener()
        for book in (Book(), vantrel.DepthOrderBook()):
            book.set_order_listener(listener)
            book.add(vantrel.SimpleOrder(False, 100, 5))
            result = book.add(vantrel.SimpleOrder(True, 100, 5))
            assert sys.exc_info() == (None, None, None)
            print(result, seen, book.market_price(), int("7"), flush=True)
            del seen[:]
            book.cancel(vantrel.SimpleOrder(True, 1, 1))  # the listener lacks on_cancel_reject
            print("cancel returned", file=sys.stderr, flush=True)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ("True ['change', 'fill', 'listener fill', 'change'] 100 7\n"
                             "True ['listener fill'] 100 7\n")
    report = "Caught exception during callback: SWIG director method error. Error detected when calling '{}'"
    # A hook of a subclass runs inside its forwarded perform_callback, which
    # is what fails; the listener of that record is not reached.
    hook = report.format("DepthOrderBook.perform_callback")
    assert result.stderr.splitlines() == [hook, hook, hook, "cancel returned",
                                          report.format("OrderListener.on_accept"),
                                          report.format("OrderListener.on_accept"),
                                          report.format("OrderListener.on_cancel_reject"), "cancel returned"]


def test_a_decorated_hook_is_called_though_it_took_over_the_base_methods_attributes():
    # functools.wraps copies the base method's attributes onto the wrapper,
    # and with them what marks the base method as a plain hand-back.
    calls = []

    def muted(base):
        @functools.wraps(base)
        def hook(self, *args):
            calls.append(base.__name__)
        return hook

    class Book(DepthOrderBook):
        on_accept = muted(DepthOrderBook.on_accept)

    book = Book()
    book.add(SimpleOrder(True, 100, 10))
    assert calls == ["on_accept"]
    assert book.depth().bids().order_count() == 0  # the hook did not pass the event on


def test_hooks_reach_python_while_the_collector_finalizes_and_after_it_resurrects():
    # The collector clears the weak references of what it collects before
    # finalizers run; the books' Python halves are still there for them.
    seen = []

    class Book(DepthOrderBook):
        def on_accept(self, order, quantity):
            seen.append(("on_accept", quantity))
            super().on_accept(order, quantity)

        def on_cancel(self, order, quantity):
            seen.append(("on_cancel", order.order_qty()))
            super().on_cancel(order, quantity)

    class Session:
        def __init__(self, book):
            self.book, self.orders, self.me = book, [], self  # a cycle

        def __del__(self):
            for order in self.orders:
                self.book.cancel(order)
            survivors.append(self.book)

    survivors = []
    session = Session(Book())
    order = SimpleOrder(True, 100, 5)
    session.orders.append(order)
    session.book.add(order)
    del session
    gc.collect()
    assert seen == [("on_accept", 0), ("on_cancel", 5)]

    book = survivors.pop()
    book.add(SimpleOrder(True, 100, 3))
    assert seen[-1] == ("on_accept", 0)
    assert book.depth().bids().aggregate_qty() == 3


def test_books_of_two_threads_stay_busy_each_for_its_own_operation():
    # Python code inside an operation lets another thread run its own book's
    # operation; each book counts as busy exactly while its own one runs.
    entered = [threading.Event(), threading.Event()]
    go_on = [threading.Event(), threading.Event()]

    class Book(DepthOrderBook):
        def __init__(self, number):
            super().__init__()
            self.number = number

        def on_accept(self, order, quantity):
            entered[self.number].set()
            assert go_on[self.number].wait(10)
            super().on_accept(order, quantity)

    books = [Book(0), Book(1)]
    threads = [threading.Thread(target=b.add, args=(SimpleOrder(True, 100, 1),)) for b in books]
    threads[0].start()
    assert entered[0].wait(10)
    threads[1].start()
    assert entered[1].wait(10)
    go_on[0].set()
    threads[0].join(10)  # the first operation ends while the second still runs
    try:
        with pytest.raises(RuntimeError, match="one of its operations is running"):
            books[1].__swig_destroy__(books[1])
    finally:
        go_on[1].set()
        threads[1].join(10)
    first = books.pop(0)
    first.__swig_destroy__(first)  # not busy any more
    assert books[0].depth().bids().order_count() == 1


# A book is driven by one thread at a time.  While one thread's operation
# waits in a listener, another thread's operation on that book was taken for
# a nested call: it returned at once, and its events reached its listener
# later, on the first thread.  It is refused instead.
def test_an_operation_of_a_second_thread_while_the_first_ones_runs_is_refused():
    entered, go_on = threading.Event(), threading.Event()
    seen = []

    class Listener(vantrel.InStepListener):
        def on_accept(self, order):
            seen.append((threading.current_thread().name, order.price()))
            if order.price() == 100:
                entered.set()
                assert go_on.wait(10)
            super().on_accept(order)

    book = DepthOrderBook()
    book.set_order_listener(Listener())
    first = threading.Thread(target=book.add, args=(SimpleOrder(True, 100, 1),), name="first")
    first.start()
    assert entered.wait(10)
    try:
        for operation in (lambda: book.add(SimpleOrder(True, 101, 7)), lambda: book.set_market_price(5)):
            with pytest.raises(RuntimeError, match="^order book is busy: an operation of another thread is running$"):
                operation()
    finally:
        go_on.set()
        first.join(10)
    book.add(SimpleOrder(True, 101, 7))
    assert seen == [("first", 100), ("MainThread", 101)]
    assert book.market_price() == 0


# An order subclass instance that only a cycle keeps rests in a book; the
# collector runs inside the book's call into it (the call's new frame is
# the allocation that collects) and freed the instance the call was using.
def test_an_instance_only_a_cycle_keeps_lives_through_the_books_call_into_it(subprocess_python):
    result = subprocess_python("""
        import gc
        import _vantrel, vantrel

        class Resting(vantrel.SimpleOrder):
            def __init__(self, *args):
                super().__init__(*args)
                self.me = self

        def fresh_price(n):
            # never called before: its first call makes a new frame
            space = {"SimpleOrder": vantrel.SimpleOrder}
            exec(compile("def price(self):\\n    return SimpleOrder.price(self)\\n", f"<price {n}>", "exec"), space)
            return space["price"]

        def holder():
            yield

        add = _vantrel.vantrel_book_OrderBook_add
        for j in (-1, 0, 1, 2):
            gc.set_threshold(100000, 1000, 1000)
            gc.collect()
            book = vantrel.DepthOrderBook()
            add(book, Resting(False, 100, 1))
            Resting.price = fresh_price(j)
            incoming = vantrel.SimpleOrder(True, 100, 1)
            frames = [holder() for _ in range(400)]  # takes the free frames
            for g in frames:
                next(g)
            gc.set_threshold(gc.get_count()[0] + j, 1000, 1000)
            print(add(book, incoming), incoming.open_qty(), len(book.asks()))
            gc.set_threshold(700, 10, 10)
            del book, frames
    """)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.splitlines() == ["True 1 0"] * 4, result.stderr[-3000:]
