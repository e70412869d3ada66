"""Event sequences of order entry, matching and stop orders, as a book
subclass that records its hooks and a recording order listener see them."""

import pytest

import vantrel
from vantrel import SimpleOrder
from vantrel.snapshot import InStepListener, snapshot

IOC = vantrel.oc_immediate_or_cancel
AON = vantrel.oc_all_or_none
FOK = vantrel.oc_fill_or_kill


class Names:
    """Orders by readable name; events name orders by name too."""

    def __init__(self):
        self.by_id = {}
        self.orders = {}

    def __call__(self, name, buy, price, qty, stop=0):
        order = SimpleOrder(buy, price, qty, stop)
        self.by_id[order.order_id_] = name
        self.orders[name] = order
        return order

    def __getitem__(self, name):
        return self.orders[name]

    def of(self, order):
        return self.by_id.get(order.order_id_, order.order_id_)


class Recording:
    """Hooks that record each event and then run the book's own hook."""

    def __init__(self, names, *args):
        self.names = names
        self.events = []
        super().__init__(*args)

    def on_accept(self, order, quantity):
        self.events.append(("accept", self.names.of(order), quantity))
        super().on_accept(order, quantity)

    def on_accept_stop(self, order):
        self.events.append(("accept_stop", self.names.of(order)))
        super().on_accept_stop(order)

    def on_trigger_stop(self, order):
        self.events.append(("trigger_stop", self.names.of(order)))
        super().on_trigger_stop(order)

    def on_reject(self, order, reason):
        self.events.append(("reject", self.names.of(order), reason))
        super().on_reject(order, reason)

    def on_fill(self, order, counter, qty, price, order_complete, counter_complete):
        self.events.append(("fill", self.names.of(order), self.names.of(counter), qty, price,
                            order_complete, counter_complete))
        super().on_fill(order, counter, qty, price, order_complete, counter_complete)

    def on_cancel(self, order, quantity):
        self.events.append(("cancel", self.names.of(order), quantity))
        super().on_cancel(order, quantity)

    def on_cancel_stop(self, order):
        self.events.append(("cancel_stop", self.names.of(order)))
        super().on_cancel_stop(order)

    def on_cancel_reject(self, order, reason):
        self.events.append(("cancel_reject", self.names.of(order), reason))
        super().on_cancel_reject(order, reason)

    def on_replace(self, order, current_qty, new_qty, new_price):
        self.events.append(("replace", self.names.of(order), current_qty, new_qty, new_price))
        super().on_replace(order, current_qty, new_qty, new_price)

    def on_replace_reject(self, order, reason):
        self.events.append(("replace_reject", self.names.of(order), reason))
        super().on_replace_reject(order, reason)

    def on_trade(self, book, qty, price):
        self.events.append(("trade", qty, price))
        super().on_trade(book, qty, price)

    def on_order_book_change(self):
        self.events.append(("change",))
        super().on_order_book_change()


class RecordingBook(Recording, vantrel.vantrel_book_OrderBook):
    pass


class RecordingDepthBook(Recording, vantrel.DepthOrderBook):
    pass


@pytest.fixture
def names():
    return Names()


@pytest.fixture
def book(names):
    return RecordingBook(names)


def run(book, before, action):
    for step in before:
        step(book)
    del book.events[:]
    return action(book)


def add(o, conditions=None):
    if conditions is None:
        return lambda book: book.add(book.names[o])
    return lambda book: book.add(book.names[o], conditions)


def order(name, buy, price, qty, stop=0):
    return lambda book: book.names(name, buy, price, qty, stop)


def steps(*fns):
    def run_all(book):
        result = None
        for fn in fns:
            result = fn(book)
        return result
    return run_all


def make(name, buy, price, qty, conditions=None, stop=0):
    return steps(order(name, buy, price, qty, stop), add(name, conditions))


ENTRY_CASES = {
    "resting buy": (
        [], make("b1", True, 100, 10), False,
        [("accept", "b1", 0), ("change",)]),
    "crossing buy fills in full": (
        [make("s1", False, 99, 10)], make("b1", True, 100, 10), True,
        [("accept", "b1", 10), ("fill", "b1", "s1", 10, 99, True, True), ("trade", 10, 99), ("change",)]),
    "immediate or cancel rest is cancelled": (  # the cancel carries the untraded rest
        [make("s1", False, 100, 4)], make("b1", True, 100, 10, IOC), True,
        [("accept", "b1", 4), ("fill", "b1", "s1", 4, 100, False, True), ("trade", 4, 100),
         ("cancel", "b1", 6), ("change",)]),
    "zero quantity is rejected": (
        [], make("z", True, 100, 0), False,
        [("reject", "z", "size must be positive")]),
    "cancel removes the open quantity": (
        [make("b1", True, 100, 7)], lambda b: b.cancel(b.names["b1"]), None,
        [("cancel", "b1", 7), ("change",)]),
    "cancel of an unknown order": (
        [order("b1", True, 100, 7)], lambda b: b.cancel(b.names["b1"]), None,
        [("cancel_reject", "b1", "not found")]),
    "replace reduces": (
        [make("b1", True, 100, 10)], lambda b: b.replace(b.names["b1"], -3), False,
        [("replace", "b1", 10, 7, 100), ("change",)]),
    "replace beyond the open quantity cancels": (
        [make("b1", True, 100, 10)], lambda b: b.replace(b.names["b1"], -15), False,
        [("replace", "b1", 10, 0, 100), ("cancel", "b1", 0), ("change",)]),
    "replace to a crossing price trades": (
        [make("s1", False, 100, 10), make("b1", True, 99, 10)], lambda b: b.replace(b.names["s1"], 0, 98), True,
        [("replace", "s1", 10, 10, 98), ("fill", "s1", "b1", 10, 99, True, True), ("trade", 10, 99),
         ("change",)]),
    "replace of an unknown order": (
        [order("b1", True, 100, 10)], lambda b: b.replace(b.names["b1"], 5, 101), False,
        [("replace_reject", "b1", "not found")]),
    "walk through two levels": (
        [make("s1", False, 100, 5), make("s2", False, 100, 5), make("s3", False, 101, 5)],
        make("b1", True, 101, 12), True,
        [("accept", "b1", 12), ("fill", "b1", "s1", 5, 100, False, True), ("trade", 5, 100),
         ("fill", "b1", "s2", 5, 100, False, True), ("trade", 5, 100),
         ("fill", "b1", "s3", 2, 101, True, False), ("trade", 2, 101), ("change",)]),
    "time priority at one price": (
        [make("b1", True, 100, 5), make("b2", True, 100, 5)], make("s1", False, 100, 5), True,
        [("accept", "s1", 5), ("fill", "s1", "b1", 5, 100, True, True), ("trade", 5, 100), ("change",)]),
    "market buy walks and rests": (
        [make("s1", False, 100, 4), make("s2", False, 102, 4)], make("m", True, 0, 10), True,
        [("accept", "m", 8), ("fill", "m", "s1", 4, 100, False, True), ("trade", 4, 100),
         ("fill", "m", "s2", 4, 102, False, True), ("trade", 4, 102), ("change",)]),
    "two market orders without a market price": (
        [make("s1", False, 0, 5)], make("b1", True, 0, 5), False,
        [("accept", "b1", 0), ("change",)]),
    "all or none retried when the book grows": (
        [make("s1", False, 100, 10, AON), make("b1", True, 100, 6)], make("b2", True, 100, 4), True,
        [("accept", "b2", 0), ("fill", "s1", "b1", 6, 100, False, True), ("trade", 6, 100),
         ("fill", "s1", "b2", 4, 100, True, True), ("trade", 4, 100), ("change",)]),
    "fill or kill that cannot fill": (
        [make("s1", False, 100, 6)], make("b1", True, 100, 10, FOK), False,
        [("accept", "b1", 0), ("cancel", "b1", 10), ("change",)]),
    "fill or kill that fills": (
        [make("s1", False, 100, 12)], make("b1", True, 100, 10, FOK), True,
        [("accept", "b1", 10), ("fill", "b1", "s1", 10, 100, True, False), ("trade", 10, 100), ("change",)]),
}


@pytest.mark.parametrize("before, action, result, events", ENTRY_CASES.values(), ids=list(ENTRY_CASES))
def test_entry_and_matching_events(book, before, action, result, events):
    assert run(book, before, action) is result
    assert book.events == events


def trade_at(price):
    """Steps that leave the market price at `price` and nothing resting."""
    tag = f"t{price}"
    return steps(make(tag + "s", False, price, 1), make(tag + "b", True, price, 1))


STOP_CASES = {
    "no market price: a stop order enters at once": (
        [], make("st", True, 0, 10, stop=105),
        [("accept", "st", 0), ("change",)]),
    "stop ahead of the market is held": (
        [trade_at(100)], make("st", True, 106, 10, stop=105),
        [("accept_stop", "st"), ("change",)]),
    "reached stop enters at once": (
        [trade_at(100)], make("st", True, 100, 10, stop=100),
        [("accept", "st", 0), ("change",)]),
    "trade releases the stop within the same add": (
        [trade_at(100), make("st", True, 0, 5, stop=105), make("s2", False, 105, 5), make("s3", False, 106, 5)],
        make("b2", True, 105, 5),
        [("accept", "b2", 5), ("fill", "b2", "s2", 5, 105, True, True), ("trade", 5, 105),
         ("fill", "st", "s3", 5, 106, True, True), ("trade", 5, 106), ("trigger_stop", "st"), ("change",)]),
    "cancel of a held stop": (
        [trade_at(100), make("st", False, 90, 5, stop=95)], lambda b: b.cancel(b.names["st"]),
        [("cancel_stop", "st"), ("change",)]),
}


@pytest.mark.parametrize("before, action, events", STOP_CASES.values(), ids=list(STOP_CASES))
def test_stop_order_events(book, before, action, events):
    run(book, before, action)
    assert book.events == events


def test_set_market_price_releases_but_submits_with_the_next_add(book, names):
    trade_at(100)(book)
    make("st", True, 107, 5, stop=105)(book)
    del book.events[:]
    book.set_market_price(106)
    assert book.events == [] and book.market_price() == 106
    book.cancel(names["st"])  # released, waiting: found nowhere
    assert book.events == [("cancel_reject", "st", "not found")]
    del book.events[:]
    make("b", True, 90, 1)(book)
    assert book.events == [("accept", "b", 0), ("trigger_stop", "st"), ("change",)]


def test_a_failing_order_of_a_released_wave_loses_no_other_order(book, names):
    # The first released order's price() raises; the add that submits the
    # wave fails with that error after it announced and cancelled that order
    # (it did not rest), and the second released order stays waiting for the
    # next add, which enters it.
    class Failing(SimpleOrder):
        armed = False

        def price(self):
            if Failing.armed:
                raise ValueError("price unavailable")
            return SimpleOrder.price(self)

    trade_at(100)(book)
    first = Failing(True, 50, 1, 103)
    names.orders["first"] = first
    names.by_id[first.order_id_] = "first"
    book.add(first)
    make("second", True, 50, 2, stop=103)(book)
    book.set_market_price(105)
    del book.events[:]
    Failing.armed = True
    try:
        with pytest.raises(ValueError, match="price unavailable"):
            make("x", False, 200, 1)(book)
    finally:
        Failing.armed = False
    assert book.events == [("accept", "x", 0), ("trigger_stop", "first"), ("cancel", "first", 1),
                           ("change",)]
    assert len(book.bids()) == 0 and len(book.stopBids()) == 0
    del book.events[:]
    make("y", False, 201, 1)(book)
    assert book.events == [("accept", "y", 0), ("trigger_stop", "second"), ("change",)]
    assert [t.ptr().order_id_ for t in book.bids().values()] == [names["second"].order_id_]


def test_market_price_zero_releases_sell_stops_only(book, names):
    trade_at(100)(book)
    make("sell_stop", False, 80, 5, stop=95)(book)
    make("buy_stop", True, 120, 5, stop=110)(book)
    book.set_market_price(0)
    del book.events[:]
    make("x", True, 50, 1)(book)
    assert ("trigger_stop", "sell_stop") in book.events
    assert ("trigger_stop", "buy_stop") not in book.events


class RecordingListener(vantrel.OrderListener):
    def __init__(self, names):
        super().__init__()
        self.names = names
        self.calls = []

    def on_accept(self, order):
        self.calls.append(("accept", self.names.of(order)))

    def on_trigger_stop(self, order):
        self.calls.append(("trigger_stop", self.names.of(order)))

    def on_reject(self, order, reason):
        self.calls.append(("reject", self.names.of(order), reason))

    def on_fill(self, order, matched, qty, price):
        self.calls.append(("fill", self.names.of(order), self.names.of(matched), qty, price))

    def on_cancel(self, order):
        self.calls.append(("cancel", self.names.of(order)))

    def on_cancel_reject(self, order, reason):
        self.calls.append(("cancel_reject", self.names.of(order), reason))

    def on_replace(self, order, size_delta, new_price):
        self.calls.append(("replace", self.names.of(order), size_delta, new_price))

    def on_replace_reject(self, order, reason):
        self.calls.append(("replace_reject", self.names.of(order), reason))


@pytest.mark.parametrize("book_class", [RecordingBook, RecordingDepthBook])
def test_order_listener_hears_one_call_per_event_after_the_hook(names, book_class):
    book = book_class(names)
    listener = RecordingListener(names)
    book.set_order_listener(listener)
    trade_at(100)(book)
    make("st", False, 90, 5, stop=95)(book)
    make("b1", True, 99, 10)(book)
    make("s1", False, 98, 4)(book)
    book.replace(names["b1"], -2)
    book.cancel(names["st"])
    book.cancel(names["st"])
    make("z", True, 1, 0)(book)
    assert listener.calls[3:] == [
        ("accept", "st"),                       # a held stop is reported as accepted
        ("accept", "b1"),
        ("accept", "s1"), ("fill", "s1", "b1", 4, 99),  # one call names both orders
        ("replace", "b1", -2, 99),
        ("cancel", "st"),                       # a held stop's cancel is a cancel
        ("cancel_reject", "st", "not found"),
        ("reject", "z", "size must be positive"),
    ]
    book.set_order_listener(None)
    make("quiet", True, 1, 1)(book)
    assert listener.calls[-1] == ("reject", "z", "size must be positive")


def test_hooks_run_before_the_listener(names):
    order_of_calls = []

    class Book(vantrel.vantrel_book_OrderBook):
        def on_fill(self, *args):
            order_of_calls.append("hook on_fill")

        def on_trade(self, *args):
            order_of_calls.append("hook on_trade")

    class Listener(RecordingListener):
        def on_fill(self, *args):
            order_of_calls.append("listener on_fill")

    book = Book()
    book.set_order_listener(Listener(names))
    book.add(SimpleOrder(False, 100, 1))
    book.add(SimpleOrder(True, 100, 1))
    assert order_of_calls == ["hook on_fill", "listener on_fill", "hook on_trade"]


def test_depth_follows_through_the_upcalled_hooks(names):
    book = RecordingDepthBook(names)
    make("b1", True, 100, 10)(book)
    make("b2", True, 99, 3)(book)
    make("s1", False, 100, 4)(book)
    best = book.depth().bids()
    assert (best.price(), best.order_count(), best.aggregate_qty()) == (100, 1, 6)


def test_depth_stays_empty_when_overrides_skip_the_base_hook():
    class Silent(vantrel.DepthOrderBook):
        def on_accept(self, order, quantity):
            pass

    book = Silent()
    book.add(SimpleOrder(True, 100, 10))
    assert book.depth().bids().order_count() == 0
    plain = vantrel.DepthOrderBook()
    plain.add(SimpleOrder(True, 100, 10))
    assert plain.depth().bids().aggregate_qty() == 10


class Flaky(SimpleOrder):
    """An order whose price() raises while armed, as an order of the caller's
    own code may do in the middle of a match."""

    armed = False

    def price(self):
        if Flaky.armed:
            raise ValueError("price unavailable")
        return SimpleOrder.price(self)


def book_levels(book, side):
    levels = {}
    for key, tracker in (book.bids() if side else book.asks()).items():
        count, qty = levels.get(key.price(), (0, 0))
        levels[key.price()] = (count + 1, qty + tracker.open_qty())
    prices = sorted(levels, reverse=side)[:5]
    return [(p, levels[p][1], levels[p][0]) for p in prices]


def depth_levels(book):
    snap = snapshot(book)
    return ([(lv.price, lv.qty, lv.orders) for lv in snap.bids],
            [(lv.price, lv.qty, lv.orders) for lv in snap.asks])


# A match that reaches a resting order whose price() raises: the operation
# fails with that error, but first delivers what it did (the fill before the
# failure) and cancels what of the incoming order neither traded nor rested,
# so that the depth still shows the book and nothing is left for the next
# operation.
FAILING_CASES = {
    "add": (lambda b, n: b.add(n("buy", True, 101, 10)),
            [("accept", "buy", 3), ("fill", "buy", "s1", 3, 100, False, True), ("trade", 3, 100),
             ("cancel", "buy", 7), ("change",)]),
    "replace": (lambda b, n: b.replace(n["bid"], 8, 101),
                [("replace", "bid", 2, 10, 101), ("fill", "bid", "s1", 3, 100, False, True),
                 ("trade", 3, 100), ("cancel", "bid", 7), ("change",)]),
}


@pytest.mark.parametrize("operation, events", FAILING_CASES.values(), ids=list(FAILING_CASES))
def test_an_operation_that_fails_in_a_match_delivers_what_it_did(names, operation, events):
    book = RecordingDepthBook(names)
    listener = InStepListener()  # the depth files an order by its own price
    book.set_order_listener(listener)
    make("bid", True, 90, 2)(book)
    make("s1", False, 100, 3)(book)
    flaky = Flaky(False, 101, 4)
    names.by_id[flaky.order_id_] = "flaky"
    book.add(flaky)
    del book.events[:]
    Flaky.armed = True
    try:
        with pytest.raises(ValueError, match="price unavailable"):
            operation(book, names)
        assert book.events == events
    finally:
        Flaky.armed = False
    assert depth_levels(book) == (book_levels(book, True), book_levels(book, False))
    assert [t.ptr().order_id_ for t in book.asks().values()] == [flaky.order_id_]
    del book.events[:]
    make("x", True, 50, 1)(book)
    assert book.events == [("accept", "x", 0), ("change",)]


def test_an_all_or_none_combination_that_fails_trades_nothing(names):
    # The buy needs both sells; the second one's price() raises.  Every trade
    # of the combination is priced before any is made, so the buy does not
    # keep a part of the first sell.
    book = RecordingDepthBook(names)
    book.set_order_listener(InStepListener())
    make("s1", False, 100, 3)(book)
    flaky = Flaky(False, 101, 4)
    names.by_id[flaky.order_id_] = "flaky"
    book.add(flaky)
    del book.events[:]
    buy = names("buy", True, 101, 7)
    Flaky.armed = True
    try:
        with pytest.raises(ValueError, match="price unavailable"):
            book.add(buy, vantrel.oc_all_or_none)
    finally:
        Flaky.armed = False
    assert book.events == [("accept", "buy", 0), ("cancel", "buy", 7), ("change",)]
    assert [t.open_qty() for t in book.asks().values()] == [3, 4]
    assert depth_levels(book) == (book_levels(book, True), book_levels(book, False))
