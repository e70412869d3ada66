"""``demo``: a seeded simulated trading session on one ``DepthOrderBook``.

Random limit, market, stop, immediate-or-cancel, all-or-none and
fill-or-kill orders arrive around a mid price that drifts as a random walk;
resting orders are cancelled and replaced at random.  The same seed and sizes
give the same session, trade for trade.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import sys
import time
from collections import Counter
from dataclasses import dataclass, field
from typing import Any, Optional, TextIO

import vantrel
from vantrel.snapshot import DepthSnapshot, InStepListener, depth_table, snapshot

from . import _args
from ._progress import Progress

#: Session size of ``demo`` without ``--orders``: a few seconds on a desktop machine.
DEFAULT_ACTIONS = 150_000

# What one step of the session does, by weight.
_ACTION_WEIGHTS = {
    "limit": 52,
    "immediate_or_cancel": 8,
    "market": 4,
    "stop": 6,
    "all_or_none": 2,
    "fill_or_kill": 2,
    "cancel": 16,
    "replace": 10,
}
_CONDITIONS = {
    "limit": vantrel.oc_no_conditions,
    "immediate_or_cancel": vantrel.oc_immediate_or_cancel,
    "market": vantrel.oc_immediate_or_cancel,
    "stop": vantrel.oc_no_conditions,
    "all_or_none": vantrel.oc_all_or_none,
    "fill_or_kill": vantrel.oc_fill_or_kill,
}
# The resting book is kept around this many orders: above it cancels dominate.
_BOOK_TARGET = 400
# Depth samples kept for the plot.
_PLOT_SAMPLES = 600


@dataclass
class DemoConfig:
    """Parameters of one simulated session."""

    actions: int = DEFAULT_ACTIONS
    seed: int = 1
    symbol: str = "DEMO"
    start_price: int = 10_000
    max_qty: int = 100
    volatility: float = 0.35
    record: bool = False  # keep the series that --plot draws


@dataclass
class Series:
    """What a plot of the session draws: sampled depth and the trades."""

    sample_at: list[int] = field(default_factory=list)
    bids: list[tuple[tuple[int, int], ...]] = field(default_factory=list)  # (price, qty) per level
    asks: list[tuple[tuple[int, int], ...]] = field(default_factory=list)
    trade_at: list[int] = field(default_factory=list)
    trade_price: list[int] = field(default_factory=list)
    trade_qty: list[int] = field(default_factory=list)


@dataclass
class DemoResult:
    """The summary of a session."""

    config: DemoConfig
    orders: Counter[str]
    cancels: int
    replaces: int
    trades: int
    volume: int
    notional: int
    events: Counter[str]
    seconds: float
    market_price: int
    resting: int
    stops_held: int
    depth: DepthSnapshot
    series: Optional[Series] = None
    book: Optional[vantrel.DepthOrderBook] = None  # the session's book, listeners cleared

    @property
    def orders_added(self) -> int:
        return sum(self.orders.values())

    @property
    def vwap(self) -> Optional[float]:
        return self.notional / self.volume if self.volume else None

    @property
    def events_total(self) -> int:
        return sum(self.events.values())

    def as_dict(self) -> dict[str, Any]:
        """The summary as plain values (what ``--json`` prints)."""
        return {
            "actions": self.config.actions,
            "seed": self.config.seed,
            "symbol": self.config.symbol,
            "orders": {"total": self.orders_added, **dict(sorted(self.orders.items()))},
            "cancels": self.cancels,
            "replaces": self.replaces,
            "trades": self.trades,
            "volume": self.volume,
            "vwap": self.vwap,
            "events": dict(sorted(self.events.items())),
            "market_price": self.market_price,
            "resting_orders": self.resting,
            "stop_orders_held": self.stops_held,
            "depth": self.depth.as_dict(),
            "seconds": self.seconds,
            "actions_per_second": self.config.actions / self.seconds if self.seconds else None,
            "events_per_second": self.events_total / self.seconds if self.seconds else None,
        }


class _Recorder(InStepListener):
    """Keeps the orders in step, counts events and trades, and tracks the open orders."""

    def __init__(self, open_orders: "_OpenOrders", series: Optional[Series]) -> None:
        super().__init__()
        self.events: Counter[str] = Counter()
        self.trades = 0
        self.volume = 0
        self.notional = 0
        self.step = 0
        self.open_orders = open_orders
        self.series = series

    def on_accept(self, order: vantrel.SimpleOrder) -> None:
        self.events["accept"] += 1
        super().on_accept(order)

    def on_trigger_stop(self, order: vantrel.SimpleOrder) -> None:
        self.events["trigger_stop"] += 1

    def on_reject(self, order: vantrel.SimpleOrder, reason: Optional[str]) -> None:
        self.events["reject"] += 1

    def on_fill(self, order: vantrel.SimpleOrder, matched_order: vantrel.SimpleOrder,
                qty: int, price: int) -> None:
        self.events["fill"] += 1
        self.trades += 1
        self.volume += qty
        self.notional += qty * price
        series = self.series
        if series is not None:
            series.trade_at.append(self.step)
            series.trade_price.append(price)
            series.trade_qty.append(qty)
        super().on_fill(order, matched_order, qty, price)
        if matched_order.open_qty() == 0:
            self.open_orders.remove(matched_order.order_id_)
        if order.open_qty() == 0:
            self.open_orders.remove(order.order_id_)

    def on_cancel(self, order: vantrel.SimpleOrder) -> None:
        self.events["cancel"] += 1
        super().on_cancel(order)
        self.open_orders.remove(order.order_id_)

    def on_cancel_reject(self, order: vantrel.SimpleOrder, reason: Optional[str]) -> None:
        self.events["cancel_reject"] += 1

    def on_replace(self, order: vantrel.SimpleOrder, size_delta: int, new_price: int) -> None:
        self.events["replace"] += 1
        super().on_replace(order, size_delta, new_price)

    def on_replace_reject(self, order: vantrel.SimpleOrder, reason: Optional[str]) -> None:
        self.events["replace_reject"] += 1


class _DepthCounter(vantrel.DepthListener):
    def __init__(self, events: Counter[str]) -> None:
        super().__init__()
        self.events = events

    def on_depth_change(self, book: Any, depth: Any) -> None:
        self.events["depth_change"] += 1


class _BboCounter(vantrel.DepthOrderBookBboListener):
    def __init__(self, events: Counter[str]) -> None:
        super().__init__()
        self.events = events

    def on_bbo_change(self, book: Any, depth: Any) -> None:
        self.events["bbo_change"] += 1


class _BookCounter(vantrel.vantrel_book_OrderBookListener):
    def __init__(self, events: Counter[str]) -> None:
        super().__init__()
        self.events = events

    def on_order_book_change(self, book: Any) -> None:
        self.events["book_update"] += 1


class _OpenOrders:
    """The session's orders still in the book, for picking one at random in O(1)."""

    def __init__(self) -> None:
        self.orders: list[vantrel.SimpleOrder] = []
        self.index: dict[int, int] = {}

    def __len__(self) -> int:
        return len(self.orders)

    def add(self, order: vantrel.SimpleOrder, order_id: int) -> None:
        self.index[order_id] = len(self.orders)
        self.orders.append(order)

    def remove(self, order_id: int) -> None:
        i = self.index.pop(order_id, None)
        if i is None:
            return
        last = self.orders.pop()
        if i < len(self.orders):
            self.orders[i] = last
            self.index[last.order_id_] = i

    def pick(self, rng: random.Random) -> vantrel.SimpleOrder:
        return self.orders[rng.randrange(len(self.orders))]


# Far enough below the largest price that the session's walk of the mid and
# the prices it quotes around it never leave the unsigned 64-bit range.
_START_PRICE_LIMIT = 1 << 62
# Small enough that the session's levels, replaces and volumes stay far from
# the unsigned 64-bit range of the book's quantities.
_MAX_QTY_LIMIT = 10**12


def run_session(config: DemoConfig, progress: Optional[Progress] = None) -> DemoResult:
    """Run one seeded session and return its summary."""
    if config.actions < 0:
        raise ValueError("the number of actions must not be negative")
    if config.max_qty < 1:
        raise ValueError("the largest order quantity must be at least 1")
    if config.max_qty > _MAX_QTY_LIMIT:
        raise ValueError(f"the largest order quantity must be at most {_MAX_QTY_LIMIT:,}")
    if config.start_price < 20:
        raise ValueError("the start price must be at least 20 ticks")
    if config.start_price >= _START_PRICE_LIMIT:
        raise ValueError(f"the start price must be below {_START_PRICE_LIMIT:,} ticks")

    rng = random.Random(config.seed)
    book = vantrel.DepthOrderBook(config.symbol)
    open_orders = _OpenOrders()
    series = Series() if config.record else None
    recorder = _Recorder(open_orders, series)
    depth_counter = _DepthCounter(recorder.events)
    bbo_counter = _BboCounter(recorder.events)
    book_counter = _BookCounter(recorder.events)
    book.set_order_listener(recorder)
    book.set_depth_listener(depth_counter)
    book.set_bbo_listener(bbo_counter)
    book.set_order_book_listener(book_counter)

    kinds = list(_ACTION_WEIGHTS)
    weights = list(_ACTION_WEIGHTS.values())
    floor = max(10, config.start_price // 10)
    mid = float(config.start_price)
    orders: Counter[str] = Counter()
    cancels = replaces = 0
    sample_every = max(1, config.actions // _PLOT_SAMPLES)

    start = time.perf_counter()
    with _args.Interrupts() as interrupts:
        for step in range(config.actions):
            recorder.step = step
            mid = max(float(floor), mid + rng.gauss(0.0, config.volatility))
            kind = rng.choices(kinds, weights)[0]
            if len(open_orders) > _BOOK_TARGET and rng.random() < 0.5:
                kind = "cancel"
            if kind in ("cancel", "replace") and not open_orders:
                kind = "limit"

            if kind == "cancel":
                cancels += 1
                book.cancel(open_orders.pick(rng))
            elif kind == "replace":
                replaces += 1
                order = open_orders.pick(rng)
                delta = rng.randint(-config.max_qty // 2, config.max_qty // 2)
                new_price = 0 if rng.random() < 0.5 else _passive_price(rng, mid, order.is_buy())
                book.replace(order, delta, new_price)
            else:
                is_buy = rng.random() < 0.5
                qty = rng.randint(1, config.max_qty)
                stop_price = 0
                if kind == "market":
                    price = 0
                elif kind == "stop":
                    # Stops wait beyond the market: buy stops above it, sell stops below.
                    base = book.market_price() or round(mid)
                    distance = rng.randint(1, 12)
                    stop_price = base + distance if is_buy else max(1, base - distance)
                    price = 0 if rng.random() < 0.3 else (
                        stop_price + 2 if is_buy else max(1, stop_price - 2))
                elif kind in ("immediate_or_cancel", "fill_or_kill"):
                    price = _aggressive_price(rng, mid, is_buy)
                elif rng.random() < 0.12:
                    price = _aggressive_price(rng, mid, is_buy)
                else:
                    price = _passive_price(rng, mid, is_buy)
                order = vantrel.SimpleOrder(is_buy, price, qty, stop_price)
                orders[kind] += 1
                order_id = order.order_id_
                # In the book until the listener sees it filled in full or cancelled.
                open_orders.add(order, order_id)
                book.add(order, _CONDITIONS[kind])

            if series is not None and step % sample_every == 0:
                _sample(series, step, book)
            if progress is not None and step & 1023 == 0:
                progress.update(step)
            interrupts.check()
    seconds = time.perf_counter() - start
    if progress is not None:
        progress.close()

    held = len(book.stopBids()) + len(book.stopAsks())
    resting = len(book.bids()) + len(book.asks())
    result = DemoResult(
        config=config, orders=orders, cancels=cancels, replaces=replaces,
        trades=recorder.trades, volume=recorder.volume, notional=recorder.notional,
        events=recorder.events, seconds=seconds, market_price=book.market_price(),
        resting=resting, stops_held=held, depth=snapshot(book), series=series,
        book=book)
    book.set_order_book_listener(None)
    book.set_order_listener(None)
    book.set_depth_listener(None)
    book.set_bbo_listener(None)
    return result


def _passive_price(rng: random.Random, mid: float, is_buy: bool) -> int:
    # Resting orders gather near the mid: the offset is geometric, mostly a few ticks.
    offset = 1 + int(rng.expovariate(0.35))
    return max(1, round(mid) - offset) if is_buy else round(mid) + offset


def _aggressive_price(rng: random.Random, mid: float, is_buy: bool) -> int:
    # Crosses the mid by a few ticks, so it usually trades.
    offset = rng.randint(0, 4)
    return round(mid) + offset if is_buy else max(1, round(mid) - offset)


def _sample(series: Series, step: int, book: vantrel.DepthOrderBook) -> None:
    snap = snapshot(book)
    series.sample_at.append(step)
    series.bids.append(tuple((level.price, level.qty) for level in snap.bids))
    series.asks.append(tuple((level.price, level.qty) for level in snap.asks))


_ORDER_NAMES = [
    ("limit", "limit"), ("immediate_or_cancel", "immediate-or-cancel"), ("market", "market"),
    ("stop", "stop"), ("all_or_none", "all-or-none"), ("fill_or_kill", "fill-or-kill"),
]
_EVENT_ORDER = ["accept", "fill", "cancel", "replace", "trigger_stop", "reject", "cancel_reject",
                "replace_reject", "book_update", "depth_change", "bbo_change"]


def _wrapped(label: str, items: list[str], width: int = 90) -> list[str]:
    # One item per cell, never broken inside: "label  a, b, c," / "        d, e".
    lines, line = [], f"  {label:<12}"
    indent = " " * len(line)
    for i, item in enumerate(items):
        text = item + ("," if 0 < i < len(items) - 1 else "")
        if line.strip() and len(line) + 1 + len(text) > width and line != indent:
            lines.append(line.rstrip())
            line = indent
        line += ("" if line.endswith(" ") else " ") + text
    lines.append(line.rstrip())
    return lines


def format_summary(result: DemoResult) -> str:
    """The human-readable summary that ``demo`` prints."""
    c = result.config
    kinds = [f"{label} {result.orders[key]:,}" for key, label in _ORDER_NAMES
             if result.orders[key]]
    vwap = f"{result.vwap:,.2f}" if result.vwap is not None else "-"
    events = [f"{kind} {result.events[kind]:,}" for kind in _EVENT_ORDER
              if result.events[kind]]
    secs = result.seconds
    rate = (f"{c.actions / secs:,.0f} actions/s, {result.events_total / secs:,.0f} events/s"
            if secs > 0 else "-")
    lines = [f"vantrel demo: {c.actions:,} actions on {c.symbol}, seed {c.seed}", ""]
    lines += _wrapped("orders", [f"{result.orders_added:,} added:"] + (kinds or ["none"]))
    lines += _wrapped("", [f"{result.cancels:,} cancels and {result.replaces:,} replaces "
                           f"requested"])
    lines += _wrapped("trades", [f"{result.trades:,}, volume {result.volume:,}, VWAP {vwap}"])
    lines += _wrapped("book", [f"market price {result.market_price:,}, {result.resting:,} "
                               f"orders resting, {result.stops_held:,} stop orders held"])
    lines += _wrapped("events", [f"{result.events_total:,}:"] + (events or ["none"]))
    lines += _wrapped("throughput", [f"{secs:.2f} s: {rate}"])
    lines += ["", "  depth (five visible levels per side)"]
    lines += ["    " + line for line in depth_table(result.depth).splitlines()]
    return "\n".join(lines) + "\n"


def add_parser(commands: Any) -> argparse.ArgumentParser:
    parser: argparse.ArgumentParser = commands.add_parser(
        "demo", help="run a seeded simulated trading session",
        description="Run a seeded simulated trading session on one DepthOrderBook and print "
                    "a summary: orders, trades, volume, VWAP, events by kind, throughput and "
                    "the final five-level depth.")
    parser.add_argument("--orders", type=_count, default=DEFAULT_ACTIONS, metavar="N",
                        help=f"number of actions (orders, cancels, replaces); default {DEFAULT_ACTIONS:,}")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    parser.add_argument("--max-qty", type=_max_qty, default=100, metavar="Q",
                        help="largest order quantity, at most 10**12 (default 100)")
    parser.add_argument("--start-price", type=_start_price, default=10_000, metavar="P",
                        help="mid price at the start, in ticks (default 10000)")
    parser.add_argument("--symbol", type=_args.symbol, default="DEMO", help="the book's symbol (default DEMO)")
    parser.add_argument("--plot", metavar="FILE.png", type=_plot_path,
                        help="draw the depth over time and the trades into FILE.png "
                             "(needs matplotlib: pip install 'vantrel[plot]')")
    parser.add_argument("--json", action="store_true", help="print the summary as JSON")
    parser.add_argument("--no-progress", action="store_true",
                        help="never show the progress bar (it shows only on a terminal, "
                             "for long runs)")
    parser.set_defaults(run=run)
    return parser


def _count(text: str) -> int:
    value = _int(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"must not be negative: {text}")
    return value


def _positive(text: str) -> int:
    value = _int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {text}")
    return value


def _max_qty(text: str) -> int:
    value = _positive(text)
    if value > _MAX_QTY_LIMIT:
        raise argparse.ArgumentTypeError(f"must be at most {_MAX_QTY_LIMIT:,}: {text}")
    return value


def _start_price(text: str) -> int:
    value = _int(text)
    if value < 20:
        raise argparse.ArgumentTypeError(f"must be at least 20 ticks: {text}")
    if value >= _START_PRICE_LIMIT:
        raise argparse.ArgumentTypeError(
            f"must be below {_START_PRICE_LIMIT:,} ticks: {text}")
    return value


def _int(text: str) -> int:
    # ',' between groups is allowed.
    value = _args.whole_number(text.replace(",", ""))
    if value is None:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}")
    return value


def _plot_path(text: str) -> str:
    if not text:
        raise argparse.ArgumentTypeError("needs a file name")
    # Without a suffix the plot would be written to FILE.png: say so.
    return text if os.path.splitext(text)[1] else text + ".png"


def run(args: argparse.Namespace, out: Optional[TextIO] = None,
        err: Optional[TextIO] = None) -> int:
    """The ``demo`` command; returns its exit status."""
    out = sys.stdout if out is None else out
    err = sys.stderr if err is None else err
    plot_module = None
    if args.plot:
        from . import _plot

        plot_module = _plot.load_pyplot()
        if plot_module is None:
            print(f"vantrel demo: --plot needs matplotlib, which is not installed.\n"
                  f"  install it with: python -m pip install 'vantrel[plot]'  "
                  f"(or: python -m pip install matplotlib)", file=err)
            return 2
    config = DemoConfig(actions=args.orders, seed=args.seed, symbol=args.symbol,
                        start_price=args.start_price, max_qty=args.max_qty,
                        record=plot_module is not None)
    progress = None if args.no_progress else Progress(config.actions, err)
    result = run_session(config, progress)
    if args.json:
        out.write(json.dumps(result.as_dict(), indent=2) + "\n")
    else:
        out.write(format_summary(result))
    if plot_module is not None and result.series is not None:
        from . import _plot

        try:
            _plot.draw(plot_module, result, args.plot)
        except (OSError, ValueError) as exc:  # ValueError: a format matplotlib cannot write
            print(f"vantrel demo: cannot write the plot {args.plot}: {exc}", file=err)
            return 1
        if not args.json:
            out.write(f"\nplot written to {args.plot}\n")
    return 0
