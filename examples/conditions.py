"""Order conditions: all-or-none, immediate-or-cancel and fill-or-kill.

    python examples/conditions.py
"""

from __future__ import annotations

import vantrel
from vantrel.snapshot import InStepListener, snapshot


class Events(InStepListener):
    def on_fill(self, order: vantrel.SimpleOrder, matched_order: vantrel.SimpleOrder,
                qty: int, price: int) -> None:
        print(f"    fill {qty} @ {price}")
        super().on_fill(order, matched_order, qty, price)

    def on_cancel(self, order: vantrel.SimpleOrder) -> None:
        print(f"    cancel #{order.order_id_} ({order.open_qty()} not traded)")
        super().on_cancel(order)


def fresh_book(listener: Events) -> vantrel.DepthOrderBook:
    """A book with sells of 6 and 3 at 100."""
    book = vantrel.DepthOrderBook("XYZ")
    book.set_order_listener(listener)
    book.add(vantrel.SimpleOrder(False, 100, 6))
    book.add(vantrel.SimpleOrder(False, 100, 3))
    return book


def main() -> None:
    events = Events()
    cases = [
        ("plain buy of 10 at 100: trades 9, rests 1", vantrel.oc_no_conditions),
        ("immediate-or-cancel buy of 10: trades 9, the rest is cancelled",
         vantrel.oc_immediate_or_cancel),
        ("all-or-none buy of 10: 9 is not enough, nothing trades, it rests "
         "(across the asks: they cannot fill it whole)",
         vantrel.oc_all_or_none),
        ("fill-or-kill buy of 10: nothing trades, it is cancelled", vantrel.oc_fill_or_kill),
    ]
    for title, conditions in cases:
        print(title)
        book = fresh_book(events)
        book.add(vantrel.SimpleOrder(True, 100, 10), conditions)
        snap = snapshot(book)
        print(f"    bids {[tuple(level) for level in snap.bids]}, "
              f"asks {[tuple(level) for level in snap.asks]}")
        book.set_order_listener(None)


if __name__ == "__main__":
    main()
