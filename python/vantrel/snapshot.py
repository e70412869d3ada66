"""Plain-Python views of a book and a listener that keeps orders in step.

* :func:`snapshot` copies the visible depth levels of a :class:`DepthOrderBook`
  (or of its ``depth()``) into plain tuples; :meth:`DepthSnapshot.as_dict`
  turns them into a dict ready for JSON.
* :func:`depth_table` renders those levels as a text ladder, bids on the left
  and asks on the right.
* :func:`book_text` renders a book's resting orders in the text form of the
  book's own dump (``log``), which the module can only write to a native
  stream that Python cannot hand it.
* :class:`InStepListener` is an order listener that applies every event to the
  :class:`SimpleOrder` it names (accept, fill, cancel, replace), as
  ``SimpleOrderBook`` does for its own orders.  Shared-pointer books
  (``DepthOrderBook``) need this: they find a resting order by its current
  price, and their depth reads each order's own side and price.
"""

from __future__ import annotations

from typing import Any, Iterable, NamedTuple, Optional, Union

from ._books import DepthOrderBook, vantrel_book_OrderBook
from ._listeners import OrderListener
from ._values import SimpleOrder, vantrel_book_Depth

_U64 = (1 << 64) - 1
_U32 = (1 << 32) - 1


class Level(NamedTuple):
    """One visible price level: its price, total open quantity and order count."""

    price: int
    qty: int
    orders: int


class DepthSnapshot(NamedTuple):
    """The occupied visible levels of both sides, best first, copied out of a depth."""

    bids: tuple[Level, ...]
    asks: tuple[Level, ...]

    @property
    def best_bid(self) -> Optional[Level]:
        """The highest bid level, or None when no bid rests."""
        return self.bids[0] if self.bids else None

    @property
    def best_ask(self) -> Optional[Level]:
        """The lowest ask level, or None when no ask rests."""
        return self.asks[0] if self.asks else None

    @property
    def spread(self) -> Optional[int]:
        """Best ask price minus best bid price, or None when a side is empty."""
        if not self.bids or not self.asks:
            return None
        return self.asks[0].price - self.bids[0].price

    def as_dict(self) -> dict[str, list[dict[str, int]]]:
        """``{"bids": [{"price": .., "qty": .., "orders": ..}, ...], "asks": [...]}``."""
        return {
            "bids": [level._asdict() for level in self.bids],
            "asks": [level._asdict() for level in self.asks],
        }


DepthSource = Union[DepthOrderBook, vantrel_book_Depth]


def _depth_of(source: DepthSource) -> vantrel_book_Depth:
    if isinstance(source, DepthOrderBook):
        return source.depth()
    if isinstance(source, vantrel_book_Depth):
        return source
    raise TypeError(
        f"expected a DepthOrderBook or its depth(), got {type(source).__name__}")


def _occupied(levels: Iterable[Any]) -> tuple[Level, ...]:
    # The occupied slots of a side form an unbroken run from the best one;
    # a free slot (price 0) ends it.
    out = []
    for level in levels:
        if level is None:
            break
        price = level.price()
        if price == 0:
            break
        out.append(Level(price, level.aggregate_qty(), level.order_count()))
    return tuple(out)


def snapshot(source: DepthSource) -> DepthSnapshot:
    """Copy the visible depth of a depth order book (or of a depth) into plain tuples.

    >>> book = DepthOrderBook("XYZ")                      # doctest: +SKIP
    >>> book.add(SimpleOrder(True, 100, 10))              # doctest: +SKIP
    >>> snapshot(book)                                    # doctest: +SKIP
    DepthSnapshot(bids=(Level(price=100, qty=10, orders=1),), asks=())

    The result is a copy: later book operations do not change it.
    """
    depth = _depth_of(source)
    return DepthSnapshot(_occupied(depth.get_bid_levels()), _occupied(depth.get_ask_levels()))


def depth_table(source: Union[DepthSource, DepthSnapshot], levels: int = 5) -> str:
    """Render the visible depth as a ladder: bids on the left, asks on the right.

    ``source`` is a depth order book, a depth, or a :class:`DepthSnapshot`.
    Every line ends with a line break; empty levels are left blank.
    """
    snap = source if isinstance(source, DepthSnapshot) else snapshot(source)
    header = f"{'orders':>7} {'bid qty':>10} {'bid':>10} | {'ask':<10} {'ask qty':>10} {'orders':>7}"
    lines = [header, "-" * len(header)]
    for i in range(levels):
        bid = snap.bids[i] if i < len(snap.bids) else None
        ask = snap.asks[i] if i < len(snap.asks) else None
        left = (f"{bid.orders:>7} {bid.qty:>10} {bid.price:>10}" if bid else " " * 29)
        right = (f"{ask.price:<10} {ask.qty:>10} {ask.orders:>7}" if ask else "")
        lines.append(f"{left} | {right}".rstrip())
    return "\n".join(lines) + "\n"


def book_text(book: vantrel_book_OrderBook) -> str:
    """The book's dump as text: one line per resting order, highest ask first.

    Each line reads like ``"  Ask 5 @ Sell at 101"`` or ``"  Bid 4 @ Buy at Market"``
    and ends with a line break; orders at one price are not added up, and held
    stop orders are not shown.  An empty book gives the empty string.
    """
    lines = [f"  Ask {tracker.open_qty()} @ {key}\n" for key, tracker in reversed(book.asks().items())]
    lines += [f"  Bid {tracker.open_qty()} @ {key}\n" for key, tracker in book.bids().items()]
    return "".join(lines)


class InStepListener(OrderListener):
    """An order listener that keeps every :class:`SimpleOrder` in step with the book.

    Each event is applied to the order it names: ``on_accept`` calls
    ``accept()``, ``on_fill`` calls ``fill()`` on both orders with the cost
    ``qty * price`` and a fill id counted by this listener, ``on_cancel`` calls
    ``cancel()`` and ``on_replace`` calls ``replace()``.  Set it (or a subclass)
    on a ``DepthOrderBook`` with ``book.set_order_listener(listener)``.

    A subclass that wants to see the order as it was before the event does its
    own work first and then calls the base method::

        class Printer(InStepListener):
            def on_fill(self, order, matched_order, qty, price):
                print(f"{qty} @ {price}")
                super().on_fill(order, matched_order, qty, price)

    A held stop order is reported to an order listener as accepted; this
    listener accepts it then, so that a replace after its release keeps the
    order in step as well.
    """

    def __init__(self) -> None:
        super().__init__()
        self.last_fill_id = 0

    def on_accept(self, order: SimpleOrder) -> None:
        order.accept()

    def on_reject(self, order: SimpleOrder, reason: Optional[str]) -> None:
        pass

    def on_fill(self, order: SimpleOrder, matched_order: SimpleOrder, qty: int, price: int) -> None:
        self.last_fill_id = (self.last_fill_id + 1) & _U32
        cost = (qty * price) & _U64
        matched_order.fill(qty, cost, self.last_fill_id)
        order.fill(qty, cost, self.last_fill_id)

    def on_cancel(self, order: SimpleOrder) -> None:
        order.cancel()

    def on_cancel_reject(self, order: SimpleOrder, reason: Optional[str]) -> None:
        pass

    def on_replace(self, order: SimpleOrder, size_delta: int, new_price: int) -> None:
        # The order takes its quantity change as an unsigned two's complement.
        order.replace(size_delta & _U64, new_price)

    def on_replace_reject(self, order: SimpleOrder, reason: Optional[str]) -> None:
        pass


__all__ = ["Level", "DepthSnapshot", "snapshot", "depth_table", "book_text", "InStepListener"]
