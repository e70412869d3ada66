"""Runs operations through a recording ``vantrel.DepthOrderBook`` and the
reference model of ``model.py`` side by side and compares everything after
every operation.  Used by the property test and by the long run script.

An operation is a tuple:

  ("add", is_buy, price, qty, stop, own_conditions, add_conditions)
  ("cancel", pick)                      pick chooses an order, see `Pair.pick`
  ("replace", pick, size_delta, new_price)
  ("market", price)                     set_market_price
  ("nested", outer, inner)              inner is started by the order listener
                                        during the delivery of outer's events
"""

from __future__ import annotations

import random

import vantrel
from vantrel import SimpleOrder

import model

PRICES = list(range(95, 106))
STOPS = list(range(93, 108))


class ThroughPython(SimpleOrder):
    """An order whose every read by the book goes through Python."""

    def is_buy(self):
        return SimpleOrder.is_buy(self)

    def price(self):
        return SimpleOrder.price(self)

    def stop_price(self):
        return SimpleOrder.stop_price(self)

    def order_qty(self):
        return SimpleOrder.order_qty(self)

    def open_qty(self):
        return SimpleOrder.open_qty(self)


class Failures:
    """Collects exceptions raised inside the recording callbacks, which the
    book would only report on standard error."""

    def __init__(self):
        self.errors = []

    def guard(self, fn):
        try:
            fn()
        except BaseException as exc:  # noqa: B902 - reported after the operation
            self.errors.append(exc)
            raise


def _recording_book(log, failures):
    def hook(name, record):
        base = getattr(vantrel.DepthOrderBook, name)

        def method(self, *args):
            def run():
                log.append(record(*args))
                base(self, *args)
            failures.guard(run)
        method.__name__ = name
        return method

    def oid(order):
        return order.order_id_

    methods = {
        "on_accept": hook("on_accept", lambda o, q: ("accept", oid(o), q)),
        "on_accept_stop": hook("on_accept_stop", lambda o: ("accept_stop", oid(o))),
        "on_trigger_stop": hook("on_trigger_stop", lambda o: ("trigger_stop", oid(o))),
        "on_reject": hook("on_reject", lambda o, r: ("reject", oid(o), r)),
        "on_fill": hook("on_fill", lambda o, c, q, p, oc, cc: ("fill", oid(o), oid(c), q, p, oc, cc)),
        "on_cancel": hook("on_cancel", lambda o, q: ("cancel", oid(o), q)),
        "on_cancel_stop": hook("on_cancel_stop", lambda o: ("cancel_stop", oid(o))),
        "on_cancel_reject": hook("on_cancel_reject", lambda o, r: ("cancel_reject", oid(o), r)),
        "on_replace": hook("on_replace", lambda o, c, n, p: ("replace", oid(o), c, n, p)),
        "on_replace_reject": hook("on_replace_reject", lambda o, r: ("replace_reject", oid(o), r)),
        "on_trade": hook("on_trade", lambda b, q, p: ("trade", q, p)),
        "on_order_book_change": hook("on_order_book_change", lambda: ("change",)),
    }
    return type("RecordingDepthBook", (vantrel.DepthOrderBook,), methods)


class Recorder(vantrel.InStepListener):
    """Records each order listener call, then keeps the orders in step."""

    def __init__(self, log, failures):
        super().__init__()
        self.log = log
        self.failures = failures
        self.pending = None   # an operation to start on the book at the next call

    def _record(self, entry, then):
        def run():
            self.log.append(entry)
            then()
            if self.pending is not None:
                action, self.pending = self.pending, None
                action()
        self.failures.guard(run)

    def on_accept(self, order):
        self._record(("on_accept", order.order_id_), lambda: super(Recorder, self).on_accept(order))

    def on_trigger_stop(self, order):
        self._record(("on_trigger_stop", order.order_id_),
                     lambda: super(Recorder, self).on_trigger_stop(order))

    def on_reject(self, order, reason):
        self._record(("on_reject", order.order_id_, reason), lambda: None)

    def on_fill(self, order, matched, qty, price):
        self._record(("on_fill", order.order_id_, matched.order_id_, qty, price),
                     lambda: super(Recorder, self).on_fill(order, matched, qty, price))

    def on_cancel(self, order):
        self._record(("on_cancel", order.order_id_), lambda: super(Recorder, self).on_cancel(order))

    def on_cancel_reject(self, order, reason):
        self._record(("on_cancel_reject", order.order_id_, reason), lambda: None)

    def on_replace(self, order, size_delta, new_price):
        self._record(("on_replace", order.order_id_, size_delta, new_price),
                     lambda: super(Recorder, self).on_replace(order, size_delta, new_price))

    def on_replace_reject(self, order, reason):
        self._record(("on_replace_reject", order.order_id_, reason), lambda: None)


class DepthRecorder(vantrel.DepthListener):
    def __init__(self, log):
        super().__init__()
        self.log = log

    def on_depth_change(self, book, depth):
        self.log.append(("depth",))


class BboRecorder(vantrel.DepthOrderBookBboListener):
    def __init__(self, log):
        super().__init__()
        self.log = log

    def on_bbo_change(self, book, depth):
        self.log.append(("bbo",))


class BookRecorder(vantrel.vantrel_book_OrderBookListener):
    def __init__(self, log):
        super().__init__()
        self.log = log

    def on_order_book_change(self, book):
        self.log.append(("book",))


class Mismatch(AssertionError):
    pass


def _levels(vector):
    return [(level.price(), level.order_count(), level.aggregate_qty()) for level in vector]


def _padded(levels):
    levels = list(levels[:model.DEPTH])
    return levels + [(0, 0, 0)] * (model.DEPTH - len(levels))


def _aggregate(listing, is_buy):
    levels = {}
    for price, open_qty, _ in listing:
        if price:
            level = levels.setdefault(price, [0, 0])
            level[0] += 1
            level[1] += open_qty
    return [(p, c, q) for p, (c, q) in sorted(levels.items(), reverse=is_buy)]


class Pair:
    """One engine book and one model book, driven together."""

    def __init__(self):
        self.log = []
        self.failures = Failures()
        self.book = _recording_book(self.log, self.failures)("MODEL")
        self.listeners = (Recorder(self.log, self.failures), DepthRecorder(self.log),
                          BboRecorder(self.log), BookRecorder(self.log))
        self.book.set_order_listener(self.listeners[0])
        self.book.set_depth_listener(self.listeners[1])
        self.book.set_bbo_listener(self.listeners[2])
        self.book.set_order_book_listener(self.listeners[3])
        self.model = model.Book()
        self.orders = {}     # id -> (SimpleOrder, model.Order)
        self.ids = []        # in creation order
        self.operations = 0
        self.history = []

    # -- choosing orders ---------------------------------------------------

    def _live_ids(self):
        m = self.model
        return [e.order.id for side in (m.bids, m.asks, m.stop_bids, m.stop_asks)
                for e in side.entries] + [e.order.id for e in m.triggered]

    def pick(self, pick):
        """pick >= 0 chooses among the orders the model holds (resting, held
        or released), falling back to every order made; a negative pick makes
        a fresh order that was never added."""
        if pick < 0 or not self.ids:
            return self._new_order(pick % 2 == 0, PRICES[pick % len(PRICES)], 5, 0, 0)
        live = self._live_ids()
        if live and pick % 4:
            return self.orders[live[pick % len(live)]]
        return self.orders[self.ids[pick % len(self.ids)]]

    def _new_order(self, is_buy, price, qty, stop, conditions):
        # Every third order is a Python subclass.
        cls = ThroughPython if len(self.ids) % 3 == 2 else SimpleOrder
        order = cls(is_buy, price, qty, stop, conditions)
        mirror = model.Order(order.order_id_, is_buy, price, qty, stop)
        self.orders[mirror.id] = (order, mirror)
        self.ids.append(mirror.id)
        return order, mirror

    # -- running -----------------------------------------------------------

    def resolve(self, op, outer=None):
        """The orders an operation works on, chosen (or made) before it runs,
        so that the engine and the model get the same ones."""
        kind = op[0]
        if kind == "add":
            _, is_buy, price, qty, stop, own, conditions = op
            return ("add", *self._new_order(is_buy, price, qty, stop, own), conditions)
        if kind in ("cancel", "replace"):
            chosen = outer if op[1] == -2 and outer is not None else self.pick(op[1])
            return (kind, *chosen, *op[2:])
        if kind == "market":
            return op
        raise ValueError(f"unknown operation {op!r}")

    @staticmethod
    def _engine(book, resolved):
        kind = resolved[0]
        if kind == "add":
            return book.add(resolved[1], resolved[3])
        if kind == "cancel":
            return book.cancel(resolved[1])
        if kind == "replace":
            return book.replace(resolved[1], resolved[3], resolved[4])
        return book.set_market_price(resolved[1])

    @staticmethod
    def _model(book, resolved):
        kind = resolved[0]
        if kind == "add":
            return book.add(resolved[2], resolved[3])
        if kind == "cancel":
            return book.cancel(resolved[2])
        if kind == "replace":
            return book.replace(resolved[2], resolved[3], resolved[4])
        return book.set_market_price(resolved[1])

    def apply(self, op):
        """Runs one operation.  ("nested", outer, inner) runs `outer`, and
        its order listener starts `inner` on the book at its first call
        (an inner pick of -2 chooses the outer operation's order)."""
        self.history.append(op)
        start = len(self.log)
        self.model.log = expected = []
        if op[0] == "nested":
            outer = self.resolve(op[1])
            inner = self.resolve(op[2], outer[1:3] if outer[0] != "market" else None)
            listener, book, m = self.listeners[0], self.book, self.model

            def engine_inner():
                self.log.append(("nested", self._engine(book, inner)))

            def model_inner():
                expected.append(("nested", self._model(m, inner)))

            listener.pending = engine_inner
            m.on_listener = model_inner
        else:
            outer = self.resolve(op)
        try:
            got = self._engine(self.book, outer)
            want = self._model(self.model, outer)
        finally:
            self.listeners[0].pending = None
            self.model.on_listener = None
        self.operations += 1
        if self.failures.errors:
            raise Mismatch(f"a callback failed: {self.failures.errors[0]!r}") from self.failures.errors[0]
        self._expect("result", got, want)
        self._expect("events", self.log[start:], expected)
        self.compare()

    def _expect(self, what, got, want):
        if got != want:
            raise Mismatch(f"{what} differ after {self.history[-1]!r}\n  engine: {got!r}\n"
                           f"  model:  {want!r}\n  operations: {self.history!r}")

    def compare(self):
        book, m = self.book, self.model
        m.check_self()

        def listing(view):
            return [(k.price(), t.open_qty(), t.ptr().order_id_) for k, t in view.items()]

        bids, asks = listing(book.bids()), listing(book.asks())
        self._expect("resting orders", (bids, asks), m.resting())
        self._expect("held stop orders", (listing(book.stopBids()), listing(book.stopAsks())),
                     m.held_stops())
        self._expect("market price", book.market_price(), m.market)

        depth = book.depth()
        got = (_levels(depth.get_bid_levels()), _levels(depth.get_ask_levels()))
        self._expect("depth and the engine's own book",
                     got, (_padded(_aggregate(bids, True)), _padded(_aggregate(asks, False))))
        self._expect("depth and the model", got,
                     (_padded(m.aggregated(True)), _padded(m.aggregated(False))))
        self._expect("change ids", (depth.last_change(), depth.last_published_change(),
                                    depth.changed()),
                     (m.depth.last_change, m.depth.last_change, False))

        for order, mirror in self.orders.values():
            self._expect(f"order {mirror.id}",
                         (order.state(), order.filled_qty(), order.filled_cost(), order.order_qty(),
                          order.price(), order.open_qty()),
                         (mirror.state, mirror.filled, mirror.cost, mirror.qty, mirror.price,
                          mirror.open()))


# -- random operations for the long run ------------------------------------

def random_op(rng: random.Random):
    if rng.random() < 0.08:
        inner = _plain_op(rng)
        if inner[0] in ("cancel", "replace") and rng.random() < 0.3:
            inner = (inner[0], -2, *inner[2:])
        return ("nested", _plain_op(rng), inner)
    return _plain_op(rng)


def _plain_op(rng: random.Random):
    r = rng.random()
    if r < 0.55:
        conditions = rng.choice((0, 0, 0, 0, 1, 2, 3, 4, 5))
        stop = rng.choice(STOPS) if rng.random() < 0.2 else 0
        price = 0 if rng.random() < 0.1 else rng.choice(PRICES)
        qty = 0 if rng.random() < 0.02 else rng.randint(1, 20)
        own = conditions if rng.random() < 0.8 else rng.choice((0, 1, 2, 3))
        return ("add", rng.random() < 0.5, price, qty, stop, own, conditions)
    if r < 0.75:
        return ("cancel", rng.randint(-1, 1000))
    if r < 0.95:
        delta = rng.choice((0, rng.randint(-25, 25), rng.randint(-5, 5)))
        new_price = 0 if rng.random() < 0.4 else rng.choice(PRICES)
        return ("replace", rng.randint(-1, 1000), delta, new_price)
    return ("market", 0 if rng.random() < 0.1 else rng.choice(PRICES))


def run_random(seed: int, operations: int) -> int:
    """Runs `operations` random operations on fresh books of 20 to 400
    operations each; returns the number checked."""
    rng = random.Random(seed)
    done = 0
    while done < operations:
        pair = Pair()
        per_book = rng.choice((20, 80, 80, 400))
        for _ in range(min(per_book, operations - done)):
            pair.apply(random_op(rng))
        done += pair.operations
    return done
