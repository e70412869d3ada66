"""vantrel side by side with other order books from the Python package index.

    python bench/peers/compare.py [--quick] [--seed N] [--skipped NAME=REASON ...]

bench/peers/run.sh makes the throwaway environment this runs in (the peers
are not dependencies of the project).  One seeded order flow is generated on a
small reference book written here, and every book replays it through its own
Python API, in one run:

- rest-only add: limit orders that rest at or behind the touch;
- cancel: cancels of live orders anywhere in the book;
- cross, fills one: a limit order that takes exactly the first order at the
  other touch;
- cross, fills several: a limit order that takes the first two to eight
  orders on the other side, all of them in full (priced at the level of the
  last of them);
- mixed: 60% adds, 30% cancels, 10% crossing orders that take one to six
  orders in full.

Every flow starts from a book of about 2000 live orders over some 100 price
levels around a wandering mid; the operations that keep the book at that
shape between timed batches (the cancels after a batch of adds, the refills
after a batch of crossing orders) are replayed but not timed.  Crossing
orders always fill in full, so no book needs immediate-or-cancel orders and
every book ends each flow with the same best bid and ask as the reference
(checked, and marked in the table when not).

Timed per operation: making the order object where the API takes one, and
the call that enters or cancels it.  vantrel is used through the package:
vantrel.DepthOrderBook and vantrel.SimpleOrder, with no Python listener (the
book's own depth follows every event natively); "vantrel+listener" adds a
Python OrderListener that counts the fills it is told of.  The table gives
nanoseconds per operation (best of a few runs) and each book's time as a
ratio to vantrel's: 12.0x means twelve times as long.
"""

from __future__ import annotations

import argparse
import bisect
import gc
import random
import sys
import time
from collections import deque
from datetime import datetime, timedelta
from typing import Callable, Dict, List, Optional, Tuple

ADD, CANCEL = 0, 1
MID = 10_000
SLOW_RUN_SECONDS = 20.0


# ---------------------------------------------------------------------------
# The flow


class Reference:
    """A price-time book just good enough to generate the flow: trades at the
    resting price, earlier orders first at one price."""

    def __init__(self) -> None:
        self.levels: Dict[bool, Dict[int, deque]] = {True: {}, False: {}}
        self.prices: Dict[bool, List[int]] = {True: [], False: []}  # ascending
        self.where: Dict[int, Tuple[bool, int]] = {}
        self.live: List[int] = []
        self.live_at: Dict[int, int] = {}

    def best(self, buy: bool) -> Optional[int]:
        prices = self.prices[buy]
        if not prices:
            return None
        return prices[-1] if buy else prices[0]

    def _forget(self, oid: int) -> None:
        at = self.live_at.pop(oid)
        last = self.live.pop()
        if last != oid:
            self.live[at] = last
            self.live_at[last] = at
        del self.where[oid]

    def _drop_level(self, buy: bool, price: int) -> None:
        del self.levels[buy][price]
        prices = self.prices[buy]
        prices.pop(bisect.bisect_left(prices, price))

    def add(self, oid: int, buy: bool, price: int, qty: int) -> None:
        other = not buy
        while qty > 0:
            touch = self.best(other)
            if touch is None or (touch > price if buy else touch < price):
                break
            queue = self.levels[other][touch]
            head = queue[0]
            take = min(qty, head[1])
            qty -= take
            head[1] -= take
            if head[1] == 0:
                queue.popleft()
                self._forget(head[0])
                if not queue:
                    self._drop_level(other, touch)
        if qty > 0:
            levels = self.levels[buy]
            if price not in levels:
                levels[price] = deque()
                bisect.insort(self.prices[buy], price)
            levels[price].append([oid, qty])
            self.where[oid] = (buy, price)
            self.live_at[oid] = len(self.live)
            self.live.append(oid)

    def cancel(self, oid: int) -> None:
        buy, price = self.where[oid]
        queue = self.levels[buy][price]
        for i, entry in enumerate(queue):
            if entry[0] == oid:
                del queue[i]
                break
        if not queue:
            self._drop_level(buy, price)
        self._forget(oid)

    def first_orders(self, buy: bool, count: int) -> List[int]:
        """Open quantities of the first `count` orders of a side, best first."""
        result: List[int] = []
        prices = self.prices[buy]
        for price in reversed(prices) if buy else prices:
            for entry in self.levels[buy][price]:
                result.append(entry[1])
                if len(result) == count:
                    return result
        return result


class Flow:
    def __init__(self) -> None:
        self.ops: List[Tuple[int, int, bool, int, int]] = []  # kind, id, buy, price, qty
        self.phases: List[Tuple[int, bool]] = []  # end, timed
        self.timed = 0
        self.best: Tuple[Optional[int], Optional[int]] = (None, None)


class FlowMaker:
    LIVE = 2000
    REACH = 50  # ticks behind the touch a passive order may go

    def __init__(self, seed: int) -> None:
        self.rng = random.Random(seed)
        self.ref = Reference()
        self.flow = Flow()
        self.next_id = 1
        self.phase_start = 0

    def end_phase(self, timed: bool) -> None:
        if timed:
            self.flow.timed += len(self.flow.ops) - self.phase_start
        self.flow.phases.append((len(self.flow.ops), timed))
        self.phase_start = len(self.flow.ops)

    def enter(self, buy: bool, price: int, qty: int) -> None:
        oid = self.next_id
        self.next_id += 1
        self.flow.ops.append((ADD, oid, buy, price, qty))
        self.ref.add(oid, buy, price, qty)

    def touch(self, buy: bool) -> int:
        best = self.ref.best(buy)
        return best if best is not None else (MID - 1 if buy else MID + 1)

    def add_passive(self) -> None:
        rng = self.rng
        buy = rng.random() < 0.5
        other = self.touch(not buy)
        behind = min(rng.randint(0, self.REACH), rng.randint(0, self.REACH))
        price = self.touch(buy) - behind if buy else self.touch(buy) + behind
        if buy and price >= other:
            price = other - 1
        if not buy and price <= other:
            price = other + 1
        self.enter(buy, price, rng.randint(1, 10) * 10)

    def cancel_some(self) -> None:
        live = self.ref.live
        if not live:
            return self.add_passive()
        oid = live[self.rng.randrange(len(live))]
        buy, price = self.ref.where[oid]
        self.flow.ops.append((CANCEL, oid, buy, price, 0))
        self.ref.cancel(oid)

    def cross_filling(self, take: int) -> None:
        """A limit order sized to take the first `take` orders of the other
        side in full, priced at the level of the last of them, so that it
        stops there."""
        buy = self.rng.random() < 0.5
        other = not buy
        levels = self.ref.prices[other]
        if not levels:
            return self.add_passive()
        qty, taken, last_price = 0, 0, None
        for price in (reversed(levels) if buy else levels):
            for entry in self.ref.levels[other][price]:
                qty += entry[1]
                taken += 1
                last_price = price
                if taken == take:
                    break
            if taken == take:
                break
        self.enter(buy, last_price, qty)

    def refill(self) -> None:
        while len(self.ref.live) < self.LIVE:
            self.add_passive()

    def make(self, workload: str, timed_ops: int) -> Flow:
        for _ in range(self.LIVE):
            self.add_passive()
        self.end_phase(False)
        batch = 500
        while self.flow.timed < timed_ops:
            if workload == "add":
                for _ in range(batch):
                    self.add_passive()
                self.end_phase(True)
                for _ in range(batch):
                    self.cancel_some()
                self.end_phase(False)
            elif workload == "cancel":
                for _ in range(batch):
                    self.add_passive()
                self.end_phase(False)
                for _ in range(batch):
                    self.cancel_some()
                self.end_phase(True)
            elif workload in ("cross1", "crossN"):
                for _ in range(batch // 2):
                    if workload == "cross1":
                        self.cross_filling(1)
                    else:
                        self.cross_filling(self.rng.randint(2, 8))
                self.end_phase(True)
                self.refill()
                self.end_phase(False)
            elif workload == "mixed":
                for _ in range(batch):
                    roll = self.rng.random()
                    if roll < 0.60:
                        self.add_passive()
                    elif roll < 0.90:
                        self.cancel_some()
                    else:
                        self.cross_filling(self.rng.randint(1, 6))
                self.end_phase(True)
                self.refill()
                self.end_phase(False)
            else:
                raise ValueError(workload)
        self.flow.best = (self.ref.best(True), self.ref.best(False))
        return self.flow


WORKLOADS = [
    ("add", "rest-only add"),
    ("cancel", "cancel"),
    ("cross1", "cross, fills one"),
    ("crossN", "cross, fills several"),
    ("mixed", "mixed"),
]


# ---------------------------------------------------------------------------
# The books, each through its own API.  A maker returns (add, cancel, best):
# add(id, buy, price, qty) and cancel(id, buy, price) run one operation of the
# flow; best() gives (best bid, best ask) for the check at the end.

Book = Tuple[Callable, Callable, Callable]


def vantrel_book(listener: bool = False) -> Callable[[], Book]:
    import vantrel

    class FillCounter(vantrel.OrderListener):
        def __init__(self) -> None:
            super().__init__()
            self.fills = 0

        def on_accept(self, order):
            pass

        def on_reject(self, order, reason):
            pass

        def on_fill(self, order, matched, qty, price):
            self.fills += 1

        def on_cancel(self, order):
            pass

        def on_cancel_reject(self, order, reason):
            pass

        def on_replace(self, order, size_delta, new_price):
            pass

        def on_replace_reject(self, order, reason):
            pass

    def make() -> Book:
        book = vantrel.DepthOrderBook("PEERS")
        if listener:
            counter = FillCounter()
            book.set_order_listener(counter)
        SimpleOrder = vantrel.SimpleOrder
        book_add, book_cancel = book.add, book.cancel
        orders: Dict[int, object] = {}

        def add(oid, buy, price, qty):
            order = SimpleOrder(buy, price, qty)
            orders[oid] = order
            book_add(order)

        def cancel(oid, buy, price):
            book_cancel(orders.pop(oid))

        def best():
            bids, asks = book.bids(), book.asks()
            bid = bids.keys()[0].price() if len(bids) else None
            ask = asks.keys()[0].price() if len(asks) else None
            return bid, ask

        return add, cancel, best

    return make


def orderly_chaos_book() -> Book:
    from orderly_chaos import LimitOrderBook, Side

    book = LimitOrderBook()
    limit, book_cancel = book.limit, book.cancel
    BUY, SELL = Side.BUY, Side.SELL

    def add(oid, buy, price, qty):
        limit(BUY if buy else SELL, oid, qty, price)

    def cancel(oid, buy, price):
        book_cancel(oid)

    def best():
        return book.best_buy(), book.best_sell()

    return add, cancel, best


def cython_orderbook_book() -> Book:
    from cython_orderbook import Order, OrderBook, OrderSide

    book = OrderBook()
    add_limit, book_cancel = book.add_limit_order, book.cancel_order
    BID, ASK = OrderSide.BID, OrderSide.ASK
    ids: Dict[int, object] = {}

    def add(oid, buy, price, qty):
        order = Order(BID if buy else ASK, qty, float(price))
        ids[oid] = order.order_id
        add_limit(order)

    def cancel(oid, buy, price):
        book_cancel(ids.pop(oid))

    def best():
        bid, ask = book.best_bid(), book.best_ask()
        return (None if bid is None else int(bid)), (None if ask is None else int(ask))

    return add, cancel, best


def lightmatchingengine_book() -> Book:
    from lightmatchingengine.lightmatchingengine import LightMatchingEngine, Side

    engine = LightMatchingEngine()
    add_order, cancel_order = engine.add_order, engine.cancel_order
    BUY, SELL = Side.BUY, Side.SELL
    ids: Dict[int, int] = {}

    def add(oid, buy, price, qty):
        order, _trades = add_order("PEERS", float(price), qty, BUY if buy else SELL)
        ids[oid] = order.order_id

    def cancel(oid, buy, price):
        cancel_order(ids.pop(oid), "PEERS")

    def best():
        book = engine.order_books["PEERS"]
        bids = [p for p, q in book.bids.items() if q]
        asks = [p for p, q in book.asks.items() if q]
        return (int(max(bids)) if bids else None), (int(min(asks)) if asks else None)

    return add, cancel, best


def order_matching_book() -> Book:
    from order_matching.matching_engine import MatchingEngine
    from order_matching.order import LimitOrder
    from order_matching.orders import Orders
    from order_matching.side import Side
    from order_matching.status import Status

    engine = MatchingEngine(seed=1)
    match = engine.match
    BUY, SELL = Side.BUY, Side.SELL
    start = datetime(2024, 1, 1)
    orders: Dict[int, object] = {}

    def add(oid, buy, price, qty):
        stamp = start + timedelta(microseconds=oid)  # arrival order
        order = LimitOrder(side=BUY if buy else SELL, price=float(price), size=float(qty),
                           timestamp=stamp, order_id=str(oid), trader_id="peers")
        orders[oid] = order
        match(timestamp=stamp, orders=Orders([order]))

    def cancel(oid, buy, price):
        order = orders.pop(oid)
        order.status = Status.CANCEL
        match(timestamp=order.timestamp, orders=Orders([order]))

    def best():
        book = engine.unprocessed_orders
        bid, ask = book.max_bid, book.min_offer
        bid = bid() if callable(bid) else bid
        ask = ask() if callable(ask) else ask
        bid = None if bid in (None, 0, float("-inf")) else int(bid)
        ask = None if ask in (None, float("inf")) else int(ask)
        return bid, ask

    return add, cancel, best


def orderbook_book() -> Book:
    from orderbook.orderbook import OrderBook

    book = OrderBook()
    process = book.process_order
    ids: Dict[int, int] = {}

    def add(oid, buy, price, qty):
        quote = {"type": "limit", "side": "bid" if buy else "ask", "quantity": qty,
                 "price": price, "trade_id": oid}
        _trades, resting = process(quote, False, False)
        if resting is not None:
            ids[oid] = resting["order_id"]

    def cancel(oid, buy, price):
        book.cancel_order("bid" if buy else "ask", ids.pop(oid))

    def best():
        return book.get_best_bid(), book.get_best_ask()

    return add, cancel, best


PEERS: List[Tuple[str, str, Callable[[], Book]]] = [
    # name, kind, maker
    ("vantrel", "C++", vantrel_book()),
    ("vantrel+listener", "C++", vantrel_book(listener=True)),
    ("orderly-chaos", "C++ via ctypes", orderly_chaos_book),
    ("cython-orderbook", "Cython", cython_orderbook_book),
    ("lightmatchingengine", "pure Python", lightmatchingengine_book),
    ("order-matching", "pure Python", order_matching_book),
    ("orderbook", "pure Python", orderbook_book),
]


# ---------------------------------------------------------------------------
# Running


def replay(make: Callable[[], Book], flow: Flow) -> Tuple[float, tuple]:
    add, cancel, best = make()
    ops = flow.ops
    seconds = 0.0
    begin = 0
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        for end, timed in flow.phases:
            t0 = time.perf_counter()
            for i in range(begin, end):
                kind, oid, buy, price, qty = ops[i]
                if kind == ADD:
                    add(oid, buy, price, qty)
                else:
                    cancel(oid, buy, price)
            if timed:
                seconds += time.perf_counter() - t0
            begin = end
    finally:
        if gc_was_enabled:
            gc.enable()
    return seconds, best()


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small flows, one run each")
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--runs", type=int, default=3, help="runs per book and flow (best kept)")
    parser.add_argument("--skipped", action="append", default=[],
                        help="NAME=REASON of a peer that could not be installed")
    args = parser.parse_args(argv)
    timed_ops = 1000 if args.quick else 10000
    runs = 1 if args.quick else args.runs

    available = []
    unavailable = [tuple(s.split("=", 1)) if "=" in s else (s, "not installed") for s in args.skipped]
    for name, kind, make in PEERS:
        try:
            make()
            available.append((name, kind, make))
        except Exception as ex:  # a peer that does not work here is reported, not fatal
            unavailable.append((name, f"{type(ex).__name__}: {ex}"))

    print(f"python {sys.version.split()[0]}; {timed_ops} timed operations per flow, "
          f"best of {runs} run(s); seed {args.seed}")
    results: Dict[Tuple[str, str], Tuple[float, bool]] = {}
    for index, (key, label) in enumerate(WORKLOADS):
        flow = FlowMaker(args.seed + index).make(key, timed_ops)
        for name, _kind, make in available:
            best_seconds = float("inf")
            agrees = True
            for _ in range(runs):
                started = time.perf_counter()
                try:
                    seconds, best = replay(make, flow)
                except Exception as ex:
                    print(f"  {name} failed on {label}: {type(ex).__name__}: {ex}")
                    best_seconds, agrees = float("nan"), False
                    break
                best_seconds = min(best_seconds, seconds)
                agrees = agrees and best == flow.best
                if time.perf_counter() - started > SLOW_RUN_SECONDS:
                    break  # a slow book's runs vary little next to its margin
            results[(key, name)] = (best_seconds * 1e9 / flow.timed, agrees)
        print(f"  {label}: done")

    names = [name for name, _, _ in available]
    print()
    print("ns per operation, and the ratio to vantrel's time (! = the book's best bid or ask")
    print("at the end differs from the reference)")
    print(f"{'':<20}" + "".join(f"{label:>22}" for _, label in WORKLOADS))
    for n in names:
        cells = []
        for key, _ in WORKLOADS:
            ns, agrees = results[(key, n)]
            ratio = ns / results[(key, "vantrel")][0]
            cells.append(f"{ns:.0f}{'' if agrees else '!'} ({ratio:.1f}x)")
        print(f"{n:<20}" + "".join(f"{c:>22}" for c in cells))
    print()
    print("kinds: " + ", ".join(f"{n} ({k})" for n, k, _ in available))
    for name, reason in unavailable:
        print(f"left out: {name}: {reason}")

    # Where the goals stand: faster than every peer on every flow, and at
    # least ten times the fastest pure-Python peer.
    peers = [(n, k) for n, k, _ in available if not n.startswith("vantrel")]
    slowest_margin = min((results[(key, n)][0] / results[(key, "vantrel")][0], key, n)
                         for key, _ in WORKLOADS for n, _ in peers) if peers else None
    pure = [n for n, k in peers if k == "pure Python"]
    if slowest_margin is not None:
        ratio, key, n = slowest_margin
        print(f"smallest margin over a peer: {ratio:.1f}x ({n}, {dict(WORKLOADS)[key]})")
    if pure:
        ratio, key, n = min((results[(key, n)][0] / results[(key, "vantrel")][0], key, n)
                            for key, _ in WORKLOADS for n in pure)
        print(f"smallest margin over a pure-Python peer: {ratio:.1f}x ({n}, {dict(WORKLOADS)[key]})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
