"""No leaks: a hundred thousand operations on a book subclass with listeners,
views, iterators, level vectors and order subclasses, after which the
memory the interpreter traces, the process's resident size and the
reference counts of the objects involved have stopped growing."""

import gc
import os
import random
import sys
import tracemalloc

import pytest

import _vantrel
import vantrel
from vantrel import SimpleOrder

ROUNDS = 6            # the first is the warm-up; the second is measured, not judged
# A sanitizer runtime holds freed memory back for a while, so the resident
# size only says something about leaks without one.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
PER_ROUND = 20_000    # operations


class Book(vantrel.DepthOrderBook):
    """Hooks that look at what they get and run the engine's own hooks."""

    def __init__(self):
        super().__init__("LEAK")
        self.seen = 0

    def on_accept(self, order, quantity):
        self.seen += order.order_qty() >= quantity
        super().on_accept(order, quantity)

    def on_fill(self, order, matched, qty, price, order_complete, counter_complete):
        self.seen += order.filled_qty() + matched.filled_qty() >= 0
        super().on_fill(order, matched, qty, price, order_complete, counter_complete)

    def on_cancel(self, order, quantity):
        super().on_cancel(order, quantity)

    def on_replace(self, order, current_qty, new_qty, new_price):
        super().on_replace(order, current_qty, new_qty, new_price)

    def on_order_book_change(self):
        super().on_order_book_change()


class Order(SimpleOrder):
    """An order whose reads go through Python."""

    def price(self):
        return SimpleOrder.price(self)

    def filled_qty(self):
        return SimpleOrder.filled_qty(self)


class Listener(vantrel.InStepListener):
    def on_fill(self, order, matched, qty, price):
        super().on_fill(order, matched, qty, price)
        order.open_qty()


class Depth(vantrel.DepthListener):
    def __init__(self):
        super().__init__()
        self.total = 0

    def on_depth_change(self, book, depth):
        for level in depth.get_bid_levels():
            self.total += level.aggregate_qty()
        self.total += depth.asks().order_count()


class Bbo(vantrel.DepthOrderBookBboListener):
    def on_bbo_change(self, book, depth):
        depth.bids().price()


class Changes(vantrel.vantrel_book_OrderBookListener):
    def on_order_book_change(self, book):
        book.market_price()


class Workload:
    def __init__(self):
        self.rng = random.Random(9)
        self.book = Book()
        self.listeners = (Listener(), Depth(), Bbo(), Changes())
        self.book.set_order_listener(self.listeners[0])
        self.book.set_depth_listener(self.listeners[1])
        self.book.set_bbo_listener(self.listeners[2])
        self.book.set_order_book_listener(self.listeners[3])
        self.resting = []
        self.operations = 0

    def step(self):
        rng, book = self.rng, self.book
        r = rng.random()
        if r < 0.45 or not self.resting:
            cls = Order if rng.random() < 0.3 else SimpleOrder
            stop = rng.choice((0, 0, 0, 0, 98, 102))
            order = cls(rng.random() < 0.5, rng.choice((0, 97, 98, 99, 100, 101, 102, 103)),
                        rng.randint(1, 30), stop)
            book.add(order, rng.choice((0, 0, 0, 1, 2, 3)))
            self.resting.append(order)
        elif r < 0.65:
            book.cancel(self.resting.pop(rng.randrange(len(self.resting))))
        elif r < 0.8:
            book.replace(rng.choice(self.resting), rng.randint(-10, 10), rng.choice((0, 99, 101)))
        elif r < 0.85:
            book.set_market_price(rng.choice((0, 99, 100, 101)))
        elif r < 0.9:
            for key, tracker in book.bids().items():
                key.price() + tracker.open_qty()
            it = book.asks().iterator()
            for key, tracker in it:
                tracker.ptr()
        elif r < 0.95:
            vector = book.depth().get_ask_levels()
            vector[0].price()
            list(vector.iterator())
            vector.begin().value()
        else:
            view = book.stopBids()
            if len(view):
                view[view.keys()[0]].open_qty()
            book.stopAsks().size()
        if self.resting and isinstance(self.resting[-1], Order):
            # Through the wrapper, so the call goes to the Python override
            # and the engine keeps the value it returns by reference.
            _vantrel.SimpleOrder_filled_qty(self.resting[-1].this)
        if len(self.resting) > 60:
            # Keep the book small: drop the orders that left it long ago.
            del self.resting[:20]
        self.operations += 1

    def run(self, n):
        for _ in range(n):
            self.step()


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def refcounts(work):
    objects = (work.book, *work.listeners, Book, Order, Listener, Depth, Bbo, Changes,
               SimpleOrder, vantrel.DepthLevel, vantrel.OrderTracker, vantrel.ComparablePrice,
               vantrel.OrderTrackerMap, vantrel.depth_level_vector, vantrel.SwigPyIterator,
               vantrel.vantrel_book_Depth, None, True, False)
    return [sys.getrefcount(o) for o in objects]


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_memory_and_references_stop_growing():
    work = Workload()
    work.run(PER_ROUND)                       # warm-up
    gc.collect()
    tracemalloc.start()
    try:
        traced, resident, counts, objects = [], [], [], []
        for _ in range(ROUNDS - 1):
            work.run(PER_ROUND)
            gc.collect()
            traced.append(tracemalloc.get_traced_memory()[0])
            resident.append(resident_bytes())
            counts.append(refcounts(work))
            objects.append(len(gc.get_objects()))
    finally:
        tracemalloc.stop()
    assert work.operations == ROUNDS * PER_ROUND

    # Generous bounds over the last three rounds: a leak of one small object
    # per operation would add more than a megabyte.  The allocator of a
    # process that ran many tests before may still grow its heap once.
    report = f"traced {traced}, resident {resident}, gc objects {objects}"
    assert traced[-1] - traced[1] < 256 * 1024, report
    if not SANITIZED:
        assert resident[-1] - resident[1] < 1024 * 1024, report
    assert objects[-1] - objects[1] < 500, report
    for before, after in zip(counts[1], counts[-1]):
        assert after - before < 200, (counts[1], counts[-1])
