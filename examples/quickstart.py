"""Quick start: a book, a few orders, the fills they make and the depth they leave.

    python examples/quickstart.py
"""

from __future__ import annotations

import vantrel
from vantrel.snapshot import InStepListener, book_text, depth_table, snapshot


class PrintFills(InStepListener):
    """Prints each fill; the base class keeps the orders' own state in step."""

    def on_fill(self, order: vantrel.SimpleOrder, matched_order: vantrel.SimpleOrder,
                qty: int, price: int) -> None:
        side = "buy" if order.is_buy() else "sell"
        print(f"fill: {qty} @ {price}, incoming {side} #{order.order_id_} "
              f"against resting #{matched_order.order_id_}")
        super().on_fill(order, matched_order, qty, price)


def main() -> None:
    book = vantrel.DepthOrderBook("XYZ")
    listener = PrintFills()
    book.set_order_listener(listener)

    # SimpleOrder(is_buy, price, qty[, stop_price[, conditions]]); price 0 is a market order.
    book.add(vantrel.SimpleOrder(False, 1252, 100))
    book.add(vantrel.SimpleOrder(False, 1251, 200))
    book.add(vantrel.SimpleOrder(True, 1249, 300))
    bid = vantrel.SimpleOrder(True, 1250, 100)
    book.add(bid)

    # A buy at 1251 takes the 200 offered there; its other 50 rest as the best bid.
    taker = vantrel.SimpleOrder(True, 1251, 250)
    traded = book.add(taker)
    print(f"traded on entry: {traded}; filled {taker.filled_qty()}, open {taker.open_qty()}, "
          f"cost {taker.filled_cost()}")

    # Replace: 50 more (size change +50) at a new price; cancel takes it out.
    book.replace(bid, 50, 1248)
    book.cancel(bid)
    print(f"market price {book.market_price()}, bid state cancelled: "
          f"{bid.state() == vantrel.os_cancelled}")

    snap = snapshot(book)
    print(f"best bid {snap.best_bid}, best ask {snap.best_ask}, spread {snap.spread}")
    print(depth_table(book), end="")
    print("the book's dump:")
    print(book_text(book), end="")

    # The book refers to its listener: keep the listener alive while it is set.
    book.set_order_listener(None)


if __name__ == "__main__":
    main()
