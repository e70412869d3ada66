"""Order entry through the Python package: time per add and events per second.

    python bench/bench_python.py [--quick]

Each case enters prepared orders into a fresh book and reports the best of a
few runs: nanoseconds per add and, where Python code receives events, the
events delivered to Python per second.  The cases:

- resting: buys at spread prices that never trade (accept and book update);
- crossing: buys that each fill one resting sell completely (accept, fill,
  book update; the sells are entered before the clock starts);

on these books:

- plain: a vantrel_book_OrderBook with no listener;
- depth: a DepthOrderBook with no listener (native hooks keep the depth);
- subclass: a Python subclass of vantrel_book_OrderBook that overrides
  nothing (its hooks are answered by the engine without a call into Python);
- order subclass: a plain book whose orders are of a Python subclass of
  SimpleOrder that overrides nothing (the reads of the order likewise);
- listener: a plain book with a Python OrderListener that counts its calls.

A last line times making a SimpleOrder from Python.
"""

from __future__ import annotations

import argparse
import gc
import time
from typing import Callable, List, Tuple

import vantrel
from vantrel import SimpleOrder


class CountingListener(vantrel.OrderListener):
    def __init__(self) -> None:
        super().__init__()
        self.calls = 0

    def on_accept(self, order):
        self.calls += 1

    def on_reject(self, order, reason):
        self.calls += 1

    def on_fill(self, order, matched, qty, price):
        self.calls += 1

    def on_cancel(self, order):
        self.calls += 1

    def on_cancel_reject(self, order, reason):
        self.calls += 1

    def on_replace(self, order, size_delta, new_price):
        self.calls += 1

    def on_replace_reject(self, order, reason):
        self.calls += 1


class SubclassBook(vantrel.vantrel_book_OrderBook):
    pass


class SubclassOrder(SimpleOrder):
    pass


def make_book(kind: str) -> Tuple[vantrel.vantrel_book_OrderBook, Callable[[], int]]:
    """A book and a function that counts the events Python received."""
    if kind == "depth":
        return vantrel.DepthOrderBook(), lambda: 0
    if kind == "subclass":
        return SubclassBook(), lambda: 0
    book = vantrel.vantrel_book_OrderBook()
    if kind == "listener":
        listener = CountingListener()
        book.set_order_listener(listener)
        return book, lambda: listener.calls
    return book, lambda: 0


def orders_for(case: str, n: int, order: type = SimpleOrder) -> Tuple[List[SimpleOrder], List[SimpleOrder]]:
    """(orders entered before the clock, orders timed)."""
    if case == "resting":
        return [], [order(True, 1000 + i % 64, 10) for i in range(n)]
    sells = [order(False, 1000 + i % 64, 10) for i in range(n)]
    buys = [order(True, 2000, 10) for _ in range(n)]
    return sells, buys


def run_once(case: str, kind: str, n: int) -> Tuple[float, int]:
    before, timed = orders_for(case, n, SubclassOrder if kind == "order subclass" else SimpleOrder)
    book, events = make_book(kind)
    add = book.add
    for order in before:
        add(order)
    start_events = events()
    gc.disable()
    try:
        start = time.perf_counter()
        for order in timed:
            add(order)
        elapsed = time.perf_counter() - start
    finally:
        gc.enable()
    return elapsed, events() - start_events


def measure(case: str, kind: str, n: int, runs: int) -> Tuple[float, float]:
    best = None
    for _ in range(runs):
        elapsed, events = run_once(case, kind, n)
        if best is None or elapsed < best[0]:
            best = (elapsed, events)
    elapsed, events = best
    return elapsed / n * 1e9, events / elapsed


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer orders and runs")
    args = parser.parse_args()
    n, runs = (20_000, 2) if args.quick else (200_000, 5)

    print(f"{n} adds per run, best of {runs} runs")
    print(f"{'case':<10} {'book':<14} {'ns/add':>6} {'adds/s':>12} {'events to Python/s':>20}")
    for case in ("resting", "crossing"):
        for kind in ("plain", "depth", "subclass", "order subclass", "listener"):
            ns, events_per_second = measure(case, kind, n, runs)
            events = f"{events_per_second:,.0f}" if events_per_second else "-"
            print(f"{case:<10} {kind:<14} {ns:>6.0f} {1e9 / ns:>12,.0f} {events:>20}")
    print(f"making a SimpleOrder: {make_order_ns(n, runs):.0f} ns")


def make_order_ns(n: int, runs: int) -> float:
    """Best time to make one SimpleOrder (and let it go), in ns."""
    best = float("inf")
    gc.disable()
    try:
        for _ in range(runs):
            start = time.perf_counter()
            for i in range(n):
                SimpleOrder(True, 1000 + i % 64, 10)
            best = min(best, time.perf_counter() - start)
    finally:
        gc.enable()
    return best / n * 1e9


if __name__ == "__main__":
    main()
