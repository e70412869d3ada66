"""``replay FILE``: apply a CSV file of order actions to a ``DepthOrderBook``.

File format: one action per line, '-' reads standard input.

    # Lines starting with '#' and blank lines are ignored; so is text after '#'.
    action,id,side,price,qty,stop_price,conditions
    add,b1,buy,100,10
    add,s1,sell,101,5,,aon
    add,s2,sell,market,3,,ioc      # price 0 or 'market': a market order
    add,bs,buy,0,4,105             # a buy stop at 105; a market order once released
    replace,b1,,99,-4              # new price 99 (empty or 0 keeps it), 4 fewer
    cancel,s1
    market_price,,,104             # sets the market price; may release stop orders

The columns come in this order, unless a header line (first cell 'action')
names them in another order:

  action      add, cancel, replace or market_price
  id          the order's name in the file (text without ',' or '#'); add
              introduces it, cancel and replace refer to it
  side        buy or sell (b, s); add needs it, cancel and replace may repeat it
  price       whole ticks; 0 or 'market' is a market order.  For replace the
              new price (empty or 0 keeps it); for market_price the price
  qty         for add the quantity; for replace the signed size change
              (-4, +5; empty keeps it); at most 10**12 either way, so that a
              level's total stays far from the unsigned 64-bit range
  stop_price  add only; empty or 0 for no stop
  conditions  add only: empty, aon (all-or-none), ioc (immediate-or-cancel),
              fok (fill-or-kill), names joined with '+', or the number

A line that cannot be applied is reported on standard error as FILE:LINE:
and the reason; the good lines are still replayed, and the exit status is 1
when any line failed (2 when the file cannot be read at all).
"""

from __future__ import annotations

import argparse
import csv
import io
import json
import sys
from dataclasses import dataclass
from typing import Any, BinaryIO, Callable, Iterator, Optional, TextIO

import vantrel
from vantrel.snapshot import InStepListener, depth_table, snapshot

from . import _args

COLUMNS = ("action", "id", "side", "price", "qty", "stop_price", "conditions")
ACTIONS = ("add", "cancel", "replace", "market_price")
EVENT_FIELDS = ("line", "event", "order", "side", "qty", "price", "matched", "reason", "bid", "ask")

_U64 = (1 << 64) - 1
_U32 = (1 << 32) - 1
_I64_MIN = -(1 << 63)
_I64_MAX = (1 << 63) - 1
# As the demo's largest order: a thousand thousand such orders at one price
# still total well below 2**64, where a level's quantity would wrap.
_QTY_LIMIT = 10**12

_SIDES = {"buy": True, "b": True, "sell": False, "s": False}
_CONDITION_NAMES = {
    "none": 0, "aon": 1, "all_or_none": 1, "all-or-none": 1,
    "ioc": 2, "immediate_or_cancel": 2, "immediate-or-cancel": 2,
    "fok": 3, "fill_or_kill": 3, "fill-or-kill": 3,
}
# Which columns each action reads; any other column must be empty.
_USES = {
    "add": {"id", "side", "price", "qty", "stop_price", "conditions"},
    "cancel": {"id", "side"},
    "replace": {"id", "side", "price", "qty"},
    "market_price": {"price"},
}


class LineError(ValueError):
    """A line that cannot be applied; the message says why."""


class FileFormatError(ValueError):
    """The file as a whole cannot be read (for instance a bad header)."""


@dataclass(frozen=True)
class Action:
    """One parsed line of a replay file."""

    line: int
    action: str
    order: str = ""
    is_buy: Optional[bool] = None
    price: int = 0
    qty: int = 0  # the size change for a replace
    stop_price: int = 0
    conditions: int = 0


def parse_header(cells: list[str]) -> Optional[tuple[str, ...]]:
    """The column order a header line gives, or None when ``cells`` is not a header."""
    names = tuple(cell.strip().lower() for cell in cells)
    if not names or names[0] != "action":
        return None
    unknown = [name for name in names if name not in COLUMNS]
    if unknown:
        raise FileFormatError(f"unknown column {unknown[0]!r} in the header "
                              f"(known: {', '.join(COLUMNS)})")
    twice = [name for name in names if names.count(name) > 1]
    if twice:
        raise FileFormatError(f"column {twice[0]!r} appears twice in the header")
    if "id" not in names and len(names) > 1:
        raise FileFormatError("the header has no 'id' column")
    return names


def parse_action(line: int, cells: list[str], columns: tuple[str, ...] = COLUMNS) -> Action:
    """Parse one line's cells into an :class:`Action`; raises :class:`LineError`."""
    if len(cells) > len(columns):
        extra = cells[len(columns):]
        if any(cell.strip() for cell in extra):
            raise LineError(f"{len(cells)} fields, at most {len(columns)} expected "
                            f"({','.join(columns)})")
    values = {name: "" for name in COLUMNS}
    for name, cell in zip(columns, cells):
        values[name] = cell.strip()
    action = values["action"].lower()
    if not action:
        raise LineError(f"no action (expected one of {', '.join(ACTIONS)})")
    if action not in ACTIONS:
        raise LineError(f"unknown action {values['action']!r} (expected one of "
                        f"{', '.join(ACTIONS)})")
    for name in COLUMNS[1:]:
        if values[name] and name not in _USES[action]:
            raise LineError(f"{action} takes no {name} (found {values[name]!r})")

    order = values["id"]
    if action != "market_price" and not order:
        raise LineError(f"{action} needs an order id")
    side_text = values["side"].lower()
    is_buy: Optional[bool] = None
    if side_text:
        if side_text not in _SIDES:
            raise LineError(f"unknown side {values['side']!r} (expected buy or sell)")
        is_buy = _SIDES[side_text]

    if action == "add":
        if is_buy is None:
            raise LineError("add needs a side (buy or sell)")
        if not values["price"]:
            raise LineError("add needs a price (0 or 'market' for a market order)")
        if not values["qty"]:
            raise LineError("add needs a quantity")
        return Action(line, action, order, is_buy,
                      price=_price(values["price"], "price"),
                      qty=_unsigned(values["qty"], "quantity", _QTY_LIMIT),
                      stop_price=_price(values["stop_price"], "stop price") if values["stop_price"] else 0,
                      conditions=_conditions(values["conditions"]))
    if action == "cancel":
        return Action(line, action, order, is_buy)
    if action == "replace":
        return Action(line, action, order, is_buy,
                      price=_price(values["price"], "new price") if values["price"] else 0,
                      qty=_signed(values["qty"], "size change") if values["qty"] else 0)
    if not values["price"]:
        raise LineError("market_price needs a price")
    return Action(line, action, price=_price(values["price"], "market price"))


def _whole(text: str, what: str) -> int:
    value = _args.whole_number(text)
    if value is None:
        raise LineError(f"{what} must be a whole number, got {text!r}")
    return value


def _unsigned(text: str, what: str, largest: int) -> int:
    value = _whole(text, what)
    if value < 0:
        raise LineError(f"{what} must not be negative, got {text}")
    if value > largest:
        raise LineError(f"{what} {value} is larger than the largest allowed ({largest})")
    return value


def _price(text: str, what: str) -> int:
    if text.lower() in ("market", "mkt"):
        return 0
    return _unsigned(text, what, _U64)


def _signed(text: str, what: str) -> int:
    value = _whole(text, what)
    if not _I64_MIN <= value <= _I64_MAX:
        raise LineError(f"{what} {value} is outside the 64-bit signed range")
    if abs(value) > _QTY_LIMIT:
        raise LineError(f"{what} {value} is larger than the largest allowed ({_QTY_LIMIT})")
    return value


def _conditions(text: str) -> int:
    if not text:
        return 0
    if text.lstrip("+-").isdigit():
        return _unsigned(text, "conditions", _U32)
    value = 0
    for name in text.lower().replace("|", "+").split("+"):
        name = name.strip()
        if name not in _CONDITION_NAMES:
            raise LineError(f"unknown condition {name!r} (expected aon, ioc, fok or a number)")
        value |= _CONDITION_NAMES[name]
    return value


def read_lines(stream: BinaryIO) -> Iterator[tuple[int, Optional[str], Optional[str]]]:
    """Yield (line number, text, decoding problem) for each line of a byte stream."""
    for number, raw in enumerate(stream, start=1):
        try:
            text = raw.decode("utf-8-sig" if number == 1 else "utf-8")
        except UnicodeDecodeError as exc:
            yield number, None, f"not valid UTF-8 text ({exc.reason} at byte {exc.start})"
            continue
        yield number, text.rstrip("\r\n"), None


@dataclass
class Event:
    """One event the book delivered while a line was applied."""

    line: int
    event: str
    order: Optional[str] = None
    side: Optional[str] = None
    qty: Optional[int] = None
    price: Optional[int] = None
    matched: Optional[str] = None
    reason: Optional[str] = None
    bid: Optional[int] = None
    ask: Optional[int] = None
    levels: Optional[dict[str, Any]] = None  # the visible depth, for depth_change

    def as_dict(self) -> dict[str, Any]:
        data = {name: getattr(self, name) for name in EVENT_FIELDS}
        data = {key: value for key, value in data.items() if value is not None}
        if self.levels is not None:
            data.update(self.levels)
        return data


class _Names:
    """Maps the engine's order ids to the file's order names and sides."""

    def __init__(self) -> None:
        self.by_id: dict[int, tuple[str, bool]] = {}

    def of(self, order: vantrel.SimpleOrder) -> tuple[str, str]:
        known = self.by_id.get(order.order_id_)
        if known is None:
            return f"#{order.order_id_}", "buy" if order.is_buy() else "sell"
        return known[0], "buy" if known[1] else "sell"


class _EventListener(InStepListener):
    """Keeps the orders in step and turns every order event into an :class:`Event`."""

    def __init__(self, names: _Names, emit: Callable[[Event], None]) -> None:
        super().__init__()
        self.names = names
        self.emit = emit
        self.line = 0
        # Stop orders the book holds, by engine id: their accept and cancel
        # events are the held-stop kinds.
        self.held: set[int] = set()
        self.holding: Optional[int] = None  # the order the running add holds

    def _event(self, kind: str, order: vantrel.SimpleOrder, **fields: Any) -> None:
        name, side = self.names.of(order)
        self.emit(Event(self.line, kind, name, side, **fields))

    def on_accept(self, order: vantrel.SimpleOrder) -> None:
        order_id = order.order_id_
        if order_id == self.holding:
            self.held.add(order_id)
            self._event("accept_stop", order, qty=order.order_qty(), price=order.stop_price())
        else:
            self._event("accept", order, qty=order.order_qty(), price=order.price())
        super().on_accept(order)

    def on_trigger_stop(self, order: vantrel.SimpleOrder) -> None:
        self.held.discard(order.order_id_)
        self._event("trigger_stop", order, qty=order.open_qty(), price=order.price())

    def on_reject(self, order: vantrel.SimpleOrder, reason: Optional[str]) -> None:
        self._event("reject", order, reason=reason)

    def on_fill(self, order: vantrel.SimpleOrder, matched_order: vantrel.SimpleOrder,
                qty: int, price: int) -> None:
        matched, _ = self.names.of(matched_order)
        self._event("fill", order, qty=qty, price=price, matched=matched)
        super().on_fill(order, matched_order, qty, price)

    def on_cancel(self, order: vantrel.SimpleOrder) -> None:
        order_id = order.order_id_
        if order_id in self.held:
            self.held.discard(order_id)
            self._event("cancel_stop", order, qty=order.open_qty())
        else:
            self._event("cancel", order, qty=order.open_qty())
        super().on_cancel(order)

    def on_cancel_reject(self, order: vantrel.SimpleOrder, reason: Optional[str]) -> None:
        self._event("cancel_reject", order, reason=reason)

    def on_replace(self, order: vantrel.SimpleOrder, size_delta: int, new_price: int) -> None:
        self._event("replace", order, qty=size_delta, price=new_price)
        super().on_replace(order, size_delta, new_price)

    def on_replace_reject(self, order: vantrel.SimpleOrder, reason: Optional[str]) -> None:
        self._event("replace_reject", order, reason=reason)


class _DepthEvents(vantrel.DepthListener):
    def __init__(self, owner: "Replay") -> None:
        super().__init__()
        self.owner = owner

    def on_depth_change(self, book: Any, depth: Any) -> None:
        snap = snapshot(depth)
        self.owner.emit(Event(self.owner.line, "depth_change",
                              bid=snap.bids[0].price if snap.bids else None,
                              ask=snap.asks[0].price if snap.asks else None,
                              levels=snap.as_dict() if self.owner.with_levels else None))


class _BboEvents(vantrel.DepthOrderBookBboListener):
    def __init__(self, owner: "Replay") -> None:
        super().__init__()
        self.owner = owner

    def on_bbo_change(self, book: Any, depth: Any) -> None:
        snap = snapshot(depth)
        self.owner.emit(Event(self.owner.line, "bbo_change",
                              bid=snap.bids[0].price if snap.bids else None,
                              ask=snap.asks[0].price if snap.asks else None))


class _BookEvents(vantrel.vantrel_book_OrderBookListener):
    def __init__(self, owner: "Replay") -> None:
        super().__init__()
        self.owner = owner

    def on_order_book_change(self, book: Any) -> None:
        self.owner.emit(Event(self.owner.line, "book_update"))


class Replay:
    """Applies actions to one ``DepthOrderBook``, handing every event to ``sink``."""

    def __init__(self, sink: Callable[[Event], None], symbol: str = "REPLAY",
                 with_levels: bool = False) -> None:
        self.book = vantrel.DepthOrderBook(symbol)
        self.sink = sink
        self.with_levels = with_levels
        self.line = 0
        self.names = _Names()
        self.orders: dict[str, vantrel.SimpleOrder] = {}
        self.added_on: dict[str, int] = {}
        self.failure: Optional[BaseException] = None  # of the sink, not raised yet
        self.output_failure: Optional[BaseException] = None  # of the sink, raised
        self.listener = _EventListener(self.names, self.emit)
        self.depth_listener = _DepthEvents(self)
        self.bbo_listener = _BboEvents(self)
        self.book_listener = _BookEvents(self)
        self.book.set_order_listener(self.listener)
        self.book.set_depth_listener(self.depth_listener)
        self.book.set_bbo_listener(self.bbo_listener)
        self.book.set_order_book_listener(self.book_listener)

    def emit(self, event: Event) -> None:
        # The listeners run inside the book's delivery, which reports what
        # they raise and goes on: a failure of the sink (a closed pipe, a
        # full disk, an interrupt) is kept here, ends the output, and is
        # raised again once the book's operation has returned.
        if self.failure is not None:
            return
        try:
            self.sink(event)
        except BaseException as failure:
            self.failure = failure

    def apply(self, action: Action) -> None:
        """Apply one action; raises :class:`LineError` when it cannot be applied."""
        try:
            self._apply(action)
        finally:
            failure, self.failure = self.failure, None
            if failure is not None:
                self.output_failure = failure
                raise failure

    def _apply(self, action: Action) -> None:
        self.line = self.listener.line = action.line
        if action.action == "market_price":
            self.book.set_market_price(action.price)
            return
        if action.action == "add":
            if action.order in self.orders:
                raise LineError(f"order id {action.order!r} is already used "
                                f"(line {self.added_on[action.order]})")
            assert action.is_buy is not None
            order = vantrel.SimpleOrder(action.is_buy, action.price, action.qty,
                                        action.stop_price, action.conditions)
            order_id = order.order_id_
            self.names.by_id[order_id] = (action.order, action.is_buy)
            self.listener.holding = order_id if self._will_hold(order) else None
            try:
                self.book.add(order, action.conditions)
            except BaseException:
                del self.names.by_id[order_id]
                raise
            finally:
                self.listener.holding = None
            self.orders[action.order] = order
            self.added_on[action.order] = action.line
            return
        known = self.orders.get(action.order)
        if known is None:
            raise LineError(f"unknown order id {action.order!r} (no earlier add)")
        order = known
        if action.is_buy is not None and action.is_buy != order.is_buy():
            raise LineError(f"order {action.order!r} is a {'buy' if order.is_buy() else 'sell'} "
                            f"order, the line says {'buy' if action.is_buy else 'sell'}")
        if action.action == "cancel":
            self.book.cancel(order)
        else:
            self.book.replace(order, action.qty, action.price)

    def _will_hold(self, order: vantrel.SimpleOrder) -> bool:
        # The book holds a stop order whose stop the known market price has not
        # reached yet: a buy stop above the market, a sell stop below it.
        stop = order.stop_price()
        market = self.book.market_price()
        if stop == 0 or market == 0:
            return False
        return bool(vantrel.ComparablePrice(order.is_buy(), stop) < market)

    def close(self) -> None:
        self.book.set_order_book_listener(None)
        self.book.set_order_listener(None)
        self.book.set_depth_listener(None)
        self.book.set_bbo_listener(None)


@dataclass
class ReplayReport:
    lines: int = 0
    applied: int = 0
    failed: int = 0


def replay_stream(stream: BinaryIO, name: str, replay: Replay, err: TextIO) -> ReplayReport:
    """Replay every line of ``stream``; bad lines are reported to ``err`` and skipped."""
    report = ReplayReport()
    columns: tuple[str, ...] = COLUMNS
    seen_content = False

    def fail(number: int, reason: str) -> None:
        report.failed += 1
        print(f"{name}:{number}: {reason}", file=err)

    def _replay_line(number: int, text: Optional[str], problem: Optional[str]) -> None:
        nonlocal columns, seen_content
        if problem is not None or text is None:
            report.lines += 1
            fail(number, problem or "unreadable line")
            return
        stripped = text.strip()
        if not stripped or stripped.startswith("#"):
            return
        # A '#' after the fields starts a comment.
        body = _strip_comment(text)
        try:
            cells = next(csv.reader(io.StringIO(body), skipinitialspace=True), [])
        except csv.Error as exc:
            report.lines += 1
            fail(number, f"not a CSV line: {exc}")
            return
        if not seen_content:
            seen_content = True
            header = parse_header(cells)  # FileFormatError ends the replay
            if header is not None:
                columns = header
                return
        report.lines += 1
        try:
            action = parse_action(number, cells, columns)
            replay.apply(action)
        except LineError as exc:
            fail(number, str(exc))
            return
        except (TypeError, ValueError, OverflowError, RuntimeError, MemoryError) as exc:
            if exc is replay.output_failure:
                raise  # writing the events failed (text the output cannot encode)
            fail(number, f"the book refused the action: {exc}")
            return
        report.applied += 1

    # Ctrl-C while the input is awaited (a terminal, a pipe) ends the
    # replay at once; inside an action it waits for the action's end.
    with _args.Interrupts(operating=False) as interrupts:
        for number, text, problem in read_lines(stream):
            interrupts.check()
            with interrupts.operation():
                _replay_line(number, text, problem)
    return report


def _strip_comment(text: str) -> str:
    # Order names cannot hold '#' outside quotes; keep quoted cells intact.
    quoted = False
    for i, ch in enumerate(text):
        if ch == '"':
            quoted = not quoted
        elif ch == "#" and not quoted:
            return text[:i]
    return text


class _FillPrinter:
    """The default output: one line per fill and per refusal."""

    def __init__(self, out: TextIO) -> None:
        self.out = out

    def __call__(self, event: Event) -> None:
        if event.event == "fill":
            self.out.write(f"line {event.line}: fill {event.qty} @ {event.price}: "
                           f"{event.order} ({event.side}) with {event.matched}\n")
        elif event.reason is not None:
            self.out.write(f"line {event.line}: {event.event} {event.order}: {event.reason}\n")


class _CsvEvents:
    # The header row goes out with the first event, or at the end of a
    # replay that had none: a file that cannot be read prints nothing.
    def __init__(self, out: TextIO) -> None:
        self.writer = csv.writer(out, lineterminator="\n")
        self.started = False

    def start(self) -> None:
        if not self.started:
            self.started = True
            self.writer.writerow(EVENT_FIELDS)

    def __call__(self, event: Event) -> None:
        self.start()
        self.writer.writerow(["" if getattr(event, name) is None else getattr(event, name)
                              for name in EVENT_FIELDS])


class _JsonEvents:
    def __init__(self, out: TextIO) -> None:
        self.out = out

    def __call__(self, event: Event) -> None:
        self.out.write(json.dumps(event.as_dict()) + "\n")


def _format_help() -> str:
    # The file format part of this module's documentation.
    doc = __doc__ or ""
    start = doc.find("File format")
    end = doc.find("A line that cannot")
    return doc[start:end].rstrip() if start >= 0 and end > start else ""


def add_parser(commands: Any) -> argparse.ArgumentParser:
    parser: argparse.ArgumentParser = commands.add_parser(
        "replay", help="apply a CSV file of order actions to a book",
        description="Apply the add, cancel and replace actions of a CSV file to a "
                    "DepthOrderBook; print the fills and the final depth, or every event.",
        epilog=_format_help(),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", metavar="FILE", help="the CSV file ('-' for standard input)")
    parser.add_argument("--events", action="store_true",
                        help="print every event instead of the fills and the final depth")
    parser.add_argument("--format", choices=("csv", "json"), default="csv",
                        help="with --events: CSV rows (default) or JSON lines")
    parser.add_argument("--symbol", type=_args.symbol, default="REPLAY", help="the book's symbol")
    parser.set_defaults(run=run)
    return parser


def run(args: argparse.Namespace, out: Optional[TextIO] = None,
        err: Optional[TextIO] = None) -> int:
    """The ``replay`` command; returns its exit status."""
    out = sys.stdout if out is None else out
    err = sys.stderr if err is None else err
    name = "<stdin>" if args.file == "-" else args.file
    sink: Callable[[Event], None]
    if not args.events:
        sink = _FillPrinter(out)
    elif args.format == "json":
        sink = _JsonEvents(out)
    else:
        sink = _CsvEvents(out)
    if args.file == "-" and sys.stdin is None:
        print("vantrel replay: cannot read <stdin>: standard input is closed", file=err)
        return 2
    try:
        stream: BinaryIO = sys.stdin.buffer if args.file == "-" else open(args.file, "rb")
    except OSError as exc:
        print(f"vantrel replay: cannot read {name}: {exc.strerror or exc}", file=err)
        return 2
    replay = Replay(sink, args.symbol, with_levels=args.events and args.format == "json")
    try:
        with stream if args.file != "-" else _no_close(stream):
            report = replay_stream(stream, name, replay, err)
    except FileFormatError as exc:
        print(f"{name}: {exc}", file=err)
        return 2
    except OSError as exc:
        if exc is replay.output_failure:
            raise  # writing failed, not reading
        print(f"vantrel replay: cannot read {name}: {exc.strerror or exc}", file=err)
        return 2
    finally:
        replay.close()
    if isinstance(sink, _CsvEvents):
        sink.start()
    if not args.events:
        out.write("\nfinal depth\n")
        out.write(depth_table(replay.book))
        out.write(f"\n{report.lines} actions: {report.applied} applied, {report.failed} failed\n")
    if report.failed:
        print(f"{name}: {report.failed} of {report.lines} lines failed", file=err)
        return 1
    return 0


class _no_close:
    def __init__(self, stream: BinaryIO) -> None:
        self.stream = stream

    def __enter__(self) -> BinaryIO:
        return self.stream

    def __exit__(self, *exc: object) -> None:
        return None
