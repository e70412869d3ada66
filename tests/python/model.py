"""A reference order book, written plainly, to check the engine against.

Nothing here is shared with the engine or imports it.  The book keeps its
orders in Python lists in arrival order and finds the priority order by a
stable sort whenever it needs it; every operation produces the calls a
recording depth order book subclass, its order listener (one that keeps the
orders in step, as ``vantrel.InStepListener`` does) and its depth, BBO and
book listeners receive, in the order they receive them, together with the
resting orders, the held stop orders, the market price, the order objects'
own state and the visible depth.

The log entries, one per call:

  hooks              ("accept", id, qty), ("accept_stop", id), ("trigger_stop", id),
                     ("reject", id, reason), ("fill", id, counter_id, qty, price,
                     order_complete, counter_complete), ("cancel", id, qty),
                     ("cancel_stop", id), ("cancel_reject", id, reason),
                     ("replace", id, current_qty, new_qty, new_price),
                     ("replace_reject", id, reason), ("trade", qty, price), ("change",)
  order listener     ("on_accept", id), ("on_trigger_stop", id), ("on_reject", id, reason),
                     ("on_fill", id, counter_id, qty, price), ("on_cancel", id),
                     ("on_cancel_reject", id, reason), ("on_replace", id, delta, new_price),
                     ("on_replace_reject", id, reason)
  other listeners    ("depth",), ("bbo",), ("book",)
  nested operation   ("nested", result): an operation the order listener started on
                     the book; its events follow the batch being delivered

Decisions the model shares with the engine where the plain rules leave a
choice or would leave the depth out of step with the book:

* The cancel of an immediate-or-cancel order's untraded rest carries that
  rest as its quantity, so the depth drops it.
* A released stop order's own fills (as the order being matched, or as the
  resting order an all-or-none order retried against before its
  ``trigger_stop`` was delivered) do not touch the depth; its
  ``trigger_stop`` adds what rests of it after them.
* A replace moves open quantities (the replace record's quantity and
  delta), not ordered ones; a resting market order enters the depth only
  when a replace gives it a limit price; price 0 never reaches the depth.
* A candidate of an all-or-none order that trades in full leaves the
  candidate list as well as the book; when a combination trades less than
  planned (only trades that cannot be priced do that), the running totals
  are lowered by what did trade.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import List, Optional

U64 = (1 << 64) - 1
DEPTH = 5
NO_LIMIT = U64

# Order states of the simple order.
NEW, ACCEPTED, COMPLETE, CANCELLED = 0, 1, 2, 3


class ModelError(AssertionError):
    """The model met a state its own rules say cannot happen."""


@dataclass(eq=False)
class Order:
    """The order object as its owner sees it; changed only by the listener."""

    id: int
    is_buy: bool
    price: int
    qty: int
    stop: int = 0
    state: int = NEW
    filled: int = 0
    cost: int = 0

    def open(self) -> int:
        return self.qty - self.filled if self.filled < self.qty else 0

    # The listener's effects, as the simple order applies them.
    def accept(self) -> None:
        if self.state == NEW:
            self.state = ACCEPTED

    def fill(self, qty: int, price: int) -> None:
        self.filled = (self.filled + qty) & U64
        self.cost = (self.cost + qty * price) & U64
        if self.open() == 0:
            self.state = COMPLETE

    def cancel(self) -> None:
        if self.state != COMPLETE:
            self.state = CANCELLED

    def replace(self, delta: int, new_price: int) -> None:
        if self.state == ACCEPTED:
            self.qty = (self.qty + delta) & U64
            self.price = new_price


@dataclass(eq=False)
class Entry:
    """The book's record of one order: the quantity still open here and the
    conditions it was added with.  `key` is the price it is filed under."""

    order: Order
    open: int
    aon: bool
    ioc: bool
    key: int = 0
    alive: bool = True

    def copy(self) -> "Entry":
        return Entry(self.order, self.open, self.aon, self.ioc, self.key)


@dataclass
class Event:
    kind: str
    order: Optional[Order] = None
    matched: Optional[Order] = None
    qty: int = 0
    price: int = 0
    inbound_done: bool = False
    matched_done: bool = False
    # The order (or the matched order) of a fill is a released stop order
    # whose trigger_stop has not been delivered yet.
    inbound_unannounced: bool = False
    matched_unannounced: bool = False
    delta: int = 0
    reason: Optional[str] = None


def rank(price: int, is_buy: bool):
    """Sort key of a price in its side: market first, then best price first."""
    if price == 0:
        return (0, 0)
    return (1, -price) if is_buy else (1, price)


def crosses(key: int, key_is_buy: bool, price: int) -> bool:
    """Whether a resting key can trade with an incoming order priced `price`."""
    if key == 0 or price == 0:
        return True
    return price <= key if key_is_buy else key <= price


class Side:
    """Entries of one side in arrival order."""

    def __init__(self, is_buy: bool):
        self.is_buy = is_buy
        self.entries: List[Entry] = []

    def ordered(self) -> List[Entry]:
        return sorted(self.entries, key=lambda e: rank(e.key, self.is_buy))

    def insert(self, entry: Entry, key: int) -> None:
        entry.key = key
        entry.alive = True
        self.entries.append(entry)

    def remove(self, entry: Entry) -> None:
        entry.alive = False
        self.entries.remove(entry)

    def find(self, order: Order, key: int) -> Optional[Entry]:
        for entry in self.ordered():
            if entry.key == key and entry.order is order:
                return entry
        return None


class DepthModel:
    """Levels per side as a dict price -> [orders, qty], fed by the events in
    delivery order.  It also counts the change ids the depth hands out and
    remembers whether a best level changed since the last publication."""

    def __init__(self):
        self.levels = {True: {}, False: {}}
        self.ignore = {True: 0, False: 0}
        self.last_change = 0
        self.published = 0
        self.best_touched = False

    def _rank(self, price, is_buy):
        prices = sorted(self.levels[is_buy], reverse=is_buy)
        return prices.index(price)

    def _stamp(self, rank):
        self.last_change += 1
        if rank == 0:
            self.best_touched = True

    def add(self, price, qty, is_buy):
        if price == 0:
            raise ModelError("price 0 reached the depth")
        side = self.levels[is_buy]
        level = side.setdefault(price, [0, 0])
        level[0] += 1
        level[1] += qty
        r = self._rank(price, is_buy)
        if r < DEPTH:
            self._stamp(r)

    def close(self, price, qty, is_buy):
        side = self.levels[is_buy]
        if price not in side:
            return
        level = side[price]
        r = self._rank(price, is_buy)
        if level[0] == 1:
            del side[price]
            if r < DEPTH:
                self._stamp(r)
            return
        if level[1] < qty:
            raise ModelError(f"close of {qty} from a level of {level[1]} at {price}")
        level[0] -= 1
        level[1] -= qty
        self._stamp(r)

    def change(self, price, delta, is_buy):
        side = self.levels[is_buy]
        if price not in side or delta == 0:
            return
        side[price][1] = (side[price][1] + delta) & U64
        self._stamp(self._rank(price, is_buy))

    def fill(self, price, qty, filled, is_buy):
        if self.ignore[is_buy]:
            self.ignore[is_buy] = (self.ignore[is_buy] - qty) & U64
            return
        if filled:
            self.close(price, qty, is_buy)
        else:
            self.change(price, -qty, is_buy)

    def ignore_fills(self, qty, is_buy):
        if self.ignore[is_buy]:
            raise ModelError("fills to ignore were still pending")
        self.ignore[is_buy] = qty

    def publish(self):
        """What a book update tells: (depth listener called, BBO listener called)."""
        if self.last_change == self.published:
            return False, False
        bbo = self.best_touched
        self.published = self.last_change
        self.best_touched = False
        return True, bbo

    def visible(self, is_buy):
        prices = sorted(self.levels[is_buy], reverse=is_buy)[:DEPTH]
        return [(p, self.levels[is_buy][p][0], self.levels[is_buy][p][1]) for p in prices]


class Book:
    """The reference depth order book."""

    def __init__(self):
        self.bids = Side(True)
        self.asks = Side(False)
        self.stop_bids = Side(True)
        self.stop_asks = Side(False)
        self.triggered: List[Entry] = []
        self.market = 0
        self.queue: List[Event] = []
        self.depth = DepthModel()
        self.log: list = []
        self.depth_listener = True
        self.bbo_listener = True
        self.book_listener = True
        self.delivering = False
        # Called once after the next order listener call: an operation the
        # listener starts on the book (see deliver).
        self.on_listener = None

    # -- order entry -------------------------------------------------------

    def add(self, order: Order, conditions: int = 0) -> bool:
        if order.qty == 0:
            self.queue.append(Event("reject", order, reason="size must be positive"))
            self.deliver()
            return False
        inbound = Entry(order, order.qty, bool(conditions & 1), bool(conditions & 2))
        matched = False
        if order.stop and self.market and self._stop_ahead(order.is_buy, order.stop):
            stops = self.stop_bids if order.is_buy else self.stop_asks
            stops.insert(inbound, order.stop)
            self.queue.append(Event("accept_stop", order))
        else:
            accept = Event("accept", order)
            self.queue.append(accept)
            matched = self._submit(inbound, order.price)
            accept.qty = order.qty - inbound.open
            if inbound.ioc and inbound.open:
                self.queue.append(Event("cancel", order, qty=inbound.open))
        while self.triggered:
            self._submit_triggered()
        self.queue.append(Event("book_update"))
        self.deliver()
        return matched

    def cancel(self, order: Order) -> None:
        side = self.bids if order.is_buy else self.asks
        entry = side.find(order, order.price)
        if entry is not None:
            side.remove(entry)
            self.queue.append(Event("cancel", order, qty=entry.open))
            self.queue.append(Event("book_update"))
        else:
            stops = self.stop_bids if order.is_buy else self.stop_asks
            entry = stops.find(order, order.stop) if order.stop else None
            if entry is not None:
                stops.remove(entry)
                self.queue.append(Event("cancel_stop", order))
                self.queue.append(Event("book_update"))
            else:
                self.queue.append(Event("cancel_reject", order, reason="not found"))
        self.deliver()

    def replace(self, order: Order, delta: int = 0, new_price: int = 0) -> bool:
        if new_price == 0:
            new_price = order.price
        side = self.bids if order.is_buy else self.asks
        entry = side.find(order, order.price)
        if entry is None:
            self.queue.append(Event("replace_reject", order, reason="not found"))
            self.deliver()
            return False
        open_qty = entry.open
        if delta < 0 and -delta > open_qty:
            if open_qty == 0:
                self.queue.append(Event("replace_reject", order, reason="order is already filled"))
                self.deliver()
                return False
            delta = -open_qty
        self.queue.append(Event("replace", order, qty=open_qty, price=new_price, delta=delta))
        entry.open += delta
        side.remove(entry)
        matched = False
        if entry.open == 0:
            self.queue.append(Event("cancel", order, qty=0))
        else:
            matched = self._submit(entry.copy(), new_price)
        while self.triggered:
            self._submit_triggered()
        self.queue.append(Event("book_update"))
        self.deliver()
        return matched

    def set_market_price(self, price: int) -> None:
        self._new_market_price(price)

    # -- matching ----------------------------------------------------------

    def _submit(self, inbound: Entry, price: int) -> bool:
        is_buy = inbound.order.is_buy
        own, other = (self.bids, self.asks) if is_buy else (self.asks, self.bids)
        passed: List[Entry] = []
        matched = self._match(inbound, price, other, passed)
        if inbound.open and not inbound.ioc:
            # The book files a copy: later trades of the resting order are
            # not seen through `inbound`.
            own.insert(inbound.copy(), price)
            for aon in passed:
                if self._match(aon, aon.key, own, []):
                    matched = True
                if aon.open == 0 and aon.alive:
                    other.remove(aon)
        return matched

    def _match(self, inbound, price, other, passed) -> bool:
        if inbound.aon:
            return self._match_all_or_none(inbound, price, other, passed)
        return self._match_regular(inbound, price, other, passed)

    def _match_regular(self, inbound, price, other, passed) -> bool:
        matched = False
        left = inbound.open
        for entry in other.ordered():
            if inbound.open == 0:
                break
            if not entry.alive:
                continue
            if not crosses(entry.key, other.is_buy, price):
                break
            if entry.aon and entry.open > left:
                passed.append(entry)
                continue
            traded = self._trade(inbound, price, entry, NO_LIMIT)
            if traded:
                matched = True
                if entry.open == 0:
                    other.remove(entry)
                left -= traded
        return matched

    def _match_all_or_none(self, inbound, price, other, passed) -> bool:
        matched = False
        left = inbound.open      # still to trade
        counted = 0              # quantity of the candidates
        candidates: List[Entry] = []
        for entry in other.ordered():
            if inbound.open == 0:
                break
            if not entry.alive:
                continue
            if not crosses(entry.key, other.is_buy, price):
                break
            qty = entry.open
            if entry.aon:
                if qty > left:
                    passed.append(entry)
                elif counted + qty < left:
                    counted += qty
                    candidates.append(entry)
                else:
                    need = left - qty
                    got = self._fill_from(inbound, price, candidates, need, need, other)
                    if got == need:
                        left = qty
                        traded = self._trade(inbound, price, entry, NO_LIMIT)
                        if traded:
                            left -= traded
                            matched = True
                            other.remove(entry)
                    else:
                        left -= got
                        counted -= got
            else:
                if counted + qty < left:
                    counted += qty
                    candidates.append(entry)
                else:
                    least = left - qty if left > qty else 0
                    got = self._fill_from(inbound, price, candidates, left, least, other)
                    if got + qty >= left:
                        traded = self._trade(inbound, price, entry, NO_LIMIT)
                        if got + traded:
                            matched = True
                        left -= got + traded
                        if entry.open == 0:
                            other.remove(entry)
                    else:
                        left -= got
                        counted -= got
        return matched

    def _fill_from(self, inbound, price, candidates, most, least, other) -> int:
        def planned(candidate, total):
            amount = candidate.open
            if amount > most - total:
                amount = 0 if candidate.aon else most - total
            return amount

        total = 0
        for candidate in candidates:
            if total >= most:
                break
            total += planned(candidate, total)
        if total == 0 or total < least or total > most:
            return 0
        planned_total = traded_total = 0
        for candidate in list(candidates):
            if traded_total >= total:
                break
            amount = planned(candidate, planned_total) if planned_total < most else 0
            planned_total += amount
            traded_total += self._trade(inbound, price, candidate, amount)
            if candidate.open == 0:
                other.remove(candidate)
                candidates.remove(candidate)
        return traded_total

    def _trade(self, inbound: Entry, inbound_price: int, resting: Entry, limit: int) -> int:
        # At the prices the book holds the orders at: the resting order's key,
        # the price the incoming order entered with (an order's own price
        # lags behind a replace until the replace event reaches it).
        price = resting.key or inbound_price or self.market
        if price == 0:
            return 0
        qty = min(resting.open, inbound.open, limit)
        if qty == 0:
            return 0
        inbound.open -= qty
        resting.open -= qty
        self._new_market_price(price)
        self.queue.append(Event("fill", inbound.order, resting.order, qty, price,
                                inbound_done=inbound.open == 0,
                                matched_done=resting.open == 0))
        return qty

    # -- stop orders -------------------------------------------------------

    def _stop_ahead(self, is_buy, stop) -> bool:
        return stop > self.market if is_buy else stop < self.market

    def _new_market_price(self, price: int) -> None:
        previous = self.market
        self.market = price
        if price > previous or previous == 0:
            self._release(self.stop_bids, lambda stop: price == 0 or stop <= price)
        elif price < previous:
            self._release(self.stop_asks, lambda stop: price == 0 or stop >= price)

    def _release(self, stops: Side, reached) -> None:
        for entry in stops.ordered():
            if reached(entry.key):
                stops.remove(entry)
                self.triggered.append(entry)

    def _submit_triggered(self) -> None:
        released, self.triggered = self.triggered, []
        for entry in released:
            order = entry.order
            open_before = entry.open
            first = len(self.queue)
            self._submit(entry, order.price)
            traded = 0
            for event in self.queue[first:]:
                if event.kind != "fill":
                    continue
                if event.order is order:
                    event.inbound_unannounced = True
                    traded += event.qty
                if event.matched is order:
                    event.matched_unannounced = True
                    traded += event.qty
            rests = entry.open != 0 and not entry.ioc
            self.queue.append(Event("trigger_stop", order,
                                    qty=open_before - traded if rests else 0))

    # -- delivery ----------------------------------------------------------

    def deliver(self) -> None:
        # An operation started by a listener during delivery leaves its
        # events to the delivery already running: they follow the current
        # batch.
        if self.delivering:
            return
        self.delivering = True
        try:
            while self.queue:
                batch, self.queue = self.queue, []
                for event in batch:
                    self._deliver_one(event)
        finally:
            self.delivering = False

    def _listener_done(self) -> None:
        """After the order listener's call: the operation it was told to
        start, if any (once)."""
        if self.on_listener is not None:
            action, self.on_listener = self.on_listener, None
            action()

    def _deliver_one(self, ev: Event) -> None:
        log, depth, order = self.log, self.depth, ev.order
        kind = ev.kind
        if kind == "accept":
            log.append(("accept", order.id, ev.qty))
            if order.price:
                if ev.qty == order.qty:
                    depth.ignore_fills(ev.qty, order.is_buy)
                else:
                    depth.add(order.price, order.qty, order.is_buy)
            log.append(("on_accept", order.id))
            order.accept()
            self._listener_done()
        elif kind == "accept_stop":
            log.append(("accept_stop", order.id))
            log.append(("on_accept", order.id))
            order.accept()
            self._listener_done()
        elif kind == "trigger_stop":
            log.append(("trigger_stop", order.id))
            if order.price and ev.qty:
                depth.add(order.price, ev.qty, order.is_buy)
            log.append(("on_trigger_stop", order.id))
            self._listener_done()
        elif kind in ("reject", "cancel_reject", "replace_reject"):
            log.append((kind, order.id, ev.reason))
            log.append(("on_" + kind, order.id, ev.reason))
            self._listener_done()
        elif kind == "fill":
            matched = ev.matched
            log.append(("fill", order.id, matched.id, ev.qty, ev.price, ev.inbound_done,
                        ev.matched_done))
            if matched.price and not ev.matched_unannounced:
                depth.fill(matched.price, ev.qty, ev.matched_done, matched.is_buy)
            if order.price and not ev.inbound_unannounced:
                depth.fill(order.price, ev.qty, ev.inbound_done, order.is_buy)
            log.append(("on_fill", order.id, matched.id, ev.qty, ev.price))
            matched.fill(ev.qty, ev.price)
            order.fill(ev.qty, ev.price)
            self._listener_done()
            log.append(("trade", ev.qty, ev.price))
        elif kind == "cancel":
            log.append(("cancel", order.id, ev.qty))
            if order.price:
                depth.close(order.price, ev.qty, order.is_buy)
            log.append(("on_cancel", order.id))
            order.cancel()
            self._listener_done()
        elif kind == "cancel_stop":
            log.append(("cancel_stop", order.id))
            log.append(("on_cancel", order.id))
            order.cancel()
            self._listener_done()
        elif kind == "replace":
            current = order.qty
            log.append(("replace", order.id, current, (current + ev.delta) & U64, ev.price))
            before, after = ev.qty, ev.qty + ev.delta
            if order.price == ev.price:
                if order.price:
                    depth.change(order.price, after - before, order.is_buy)
            else:
                if ev.price:
                    depth.add(ev.price, after, order.is_buy)
                if order.price:
                    depth.close(order.price, before, order.is_buy)
            log.append(("on_replace", order.id, ev.delta, ev.price))
            order.replace(ev.delta, ev.price)
            self._listener_done()
        elif kind == "book_update":
            log.append(("change",))
            tell_depth, tell_bbo = depth.publish()
            if tell_depth and self.depth_listener:
                log.append(("depth",))
            if tell_bbo and self.bbo_listener:
                log.append(("bbo",))
            if self.book_listener:
                log.append(("book",))
        else:
            raise ModelError(f"unknown event {kind}")

    # -- state for comparison ---------------------------------------------

    @staticmethod
    def _listing(side: Side):
        return [(e.key, e.open, e.order.id) for e in side.ordered()]

    def resting(self):
        return self._listing(self.bids), self._listing(self.asks)

    def held_stops(self):
        return self._listing(self.stop_bids), self._listing(self.stop_asks)

    def aggregated(self, is_buy):
        """The depth the resting limit orders add up to: best first, all levels."""
        levels = {}
        for entry in (self.bids if is_buy else self.asks).entries:
            if entry.key:
                level = levels.setdefault(entry.key, [0, 0])
                level[0] += 1
                level[1] += entry.open
        return [(p, levels[p][0], levels[p][1]) for p in sorted(levels, reverse=is_buy)]

    def check_self(self) -> None:
        """The model's own depth follows the book; nothing is left to ignore."""
        for is_buy in (True, False):
            if self.depth.visible(is_buy) != self.aggregated(is_buy)[:DEPTH]:
                raise ModelError("the model's depth left its book")
            full = sorted(self.depth.levels[is_buy].items(), reverse=is_buy)
            if [(p, c, q) for p, (c, q) in full] != self.aggregated(is_buy):
                raise ModelError("the model's excess levels left its book")
            if self.depth.ignore[is_buy]:
                raise ModelError("fills to ignore left over")
        for side in (self.bids, self.asks):
            for entry in side.entries:
                if entry.key != entry.order.price:
                    raise ModelError("an order left its place in the book")
