"""Listeners: every order event, every depth change and every change of the best levels.

    python examples/listeners.py
"""

from __future__ import annotations

from typing import Any, Optional

import vantrel
from vantrel.snapshot import InStepListener, snapshot


class Events(InStepListener):
    """Prints every order event.  The book calls these in the order events happen."""

    def on_accept(self, order: vantrel.SimpleOrder) -> None:
        print(f"  accept   #{order.order_id_}")
        super().on_accept(order)

    def on_reject(self, order: vantrel.SimpleOrder, reason: Optional[str]) -> None:
        print(f"  reject   #{order.order_id_}: {reason}")

    def on_fill(self, order: vantrel.SimpleOrder, matched_order: vantrel.SimpleOrder,
                qty: int, price: int) -> None:
        print(f"  fill     #{order.order_id_} with #{matched_order.order_id_}: {qty} @ {price}")
        super().on_fill(order, matched_order, qty, price)

    def on_cancel(self, order: vantrel.SimpleOrder) -> None:
        print(f"  cancel   #{order.order_id_} ({order.open_qty()} open)")
        super().on_cancel(order)

    def on_cancel_reject(self, order: vantrel.SimpleOrder, reason: Optional[str]) -> None:
        print(f"  cancel of #{order.order_id_} refused: {reason}")

    def on_replace(self, order: vantrel.SimpleOrder, size_delta: int, new_price: int) -> None:
        print(f"  replace  #{order.order_id_}: size change {size_delta:+}, price {new_price}")
        super().on_replace(order, size_delta, new_price)

    def on_replace_reject(self, order: vantrel.SimpleOrder, reason: Optional[str]) -> None:
        print(f"  replace of #{order.order_id_} refused: {reason}")


class Depth(vantrel.DepthListener):
    """Told once per book operation when anything visible in the depth changed."""

    def on_depth_change(self, book: Any, depth: Any) -> None:
        snap = snapshot(depth)
        print(f"  depth    bids {[tuple(level) for level in snap.bids]} "
              f"asks {[tuple(level) for level in snap.asks]}")


class Bbo(vantrel.DepthOrderBookBboListener):
    """Told only when the best bid or the best ask level changed."""

    def on_bbo_change(self, book: Any, depth: Any) -> None:
        snap = snapshot(depth)
        print(f"  bbo      {snap.best_bid} / {snap.best_ask}")


def main() -> None:
    book = vantrel.DepthOrderBook("XYZ")
    events, depth, bbo = Events(), Depth(), Bbo()
    book.set_order_listener(events)
    book.set_depth_listener(depth)
    book.set_bbo_listener(bbo)

    buy = vantrel.SimpleOrder(True, 100, 10)
    steps = [
        ("add a buy of 10 at 100", lambda: book.add(buy)),
        ("add a sell of 4 at 100: trades", lambda: book.add(vantrel.SimpleOrder(False, 100, 4))),
        ("add a sell of 5 at 103", lambda: book.add(vantrel.SimpleOrder(False, 103, 5))),
        ("add a buy of 5 at 95: a second bid level",
         lambda: book.add(vantrel.SimpleOrder(True, 95, 5))),
        ("replace the first buy: 2 more", lambda: book.replace(buy, 2)),
        ("cancel it", lambda: book.cancel(buy)),
        ("cancel it again", lambda: book.cancel(buy)),
        ("add an order of quantity 0", lambda: book.add(vantrel.SimpleOrder(True, 100, 0))),
    ]
    for title, step in steps:
        print(title)
        step()

    book.set_order_listener(None)
    book.set_depth_listener(None)
    book.set_bbo_listener(None)


if __name__ == "__main__":
    main()
