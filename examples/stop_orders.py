"""Stop orders: held until the market price reaches the stop, then entered like new orders.

    python examples/stop_orders.py
"""

from __future__ import annotations

import vantrel
from vantrel.snapshot import InStepListener


class Events(InStepListener):
    def on_accept(self, order: vantrel.SimpleOrder) -> None:
        # A held stop order is reported to the order listener as accepted.
        kind = f"stop at {order.stop_price()}" if order.stop_price() else "order"
        print(f"  accept        #{order.order_id_} ({kind})")
        super().on_accept(order)

    def on_trigger_stop(self, order: vantrel.SimpleOrder) -> None:
        # Delivered after the released order's own fills.
        print(f"  trigger_stop  #{order.order_id_}")

    def on_fill(self, order: vantrel.SimpleOrder, matched_order: vantrel.SimpleOrder,
                qty: int, price: int) -> None:
        print(f"  fill          #{order.order_id_} with #{matched_order.order_id_}: "
              f"{qty} @ {price}")
        super().on_fill(order, matched_order, qty, price)


def held(book: vantrel.DepthOrderBook) -> str:
    return f"{len(book.stopBids())} buy stops and {len(book.stopAsks())} sell stops held"


def main() -> None:
    book = vantrel.DepthOrderBook("XYZ")
    events = Events()
    book.set_order_listener(events)

    print("a trade at 100 sets the market price")
    book.add(vantrel.SimpleOrder(False, 100, 10))
    book.add(vantrel.SimpleOrder(True, 100, 10))
    print(f"  market price {book.market_price()}")

    print("a buy stop at 105 (a market order once released) and a sell stop at 95")
    buy_stop = vantrel.SimpleOrder(True, 0, 5, 105)
    book.add(buy_stop)
    book.add(vantrel.SimpleOrder(False, 0, 5, 95))
    print(f"  {held(book)}")

    print("asks at 105 and 106; a buy at 105 trades: the rise releases the buy stop")
    book.add(vantrel.SimpleOrder(False, 105, 3))
    book.add(vantrel.SimpleOrder(False, 106, 10))
    book.add(vantrel.SimpleOrder(True, 105, 3))
    print(f"  market price {book.market_price()}, {held(book)}; "
          f"the buy stop filled {buy_stop.filled_qty()}")

    print("set_market_price(90) releases the sell stop; the next add submits it")
    book.set_market_price(90)
    print(f"  {held(book)}")
    book.add(vantrel.SimpleOrder(True, 80, 5))

    book.set_order_listener(None)


if __name__ == "__main__":
    main()
