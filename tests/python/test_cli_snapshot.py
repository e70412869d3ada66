"""The plain-Python helpers the command line is built on: snapshots, the book text,
the depth table and the listener that keeps orders in step."""

import json

import pytest

import vantrel
from vantrel.snapshot import DepthSnapshot, InStepListener, Level, book_text, depth_table, snapshot


@pytest.fixture
def book():
    book = vantrel.DepthOrderBook("T")
    listener = InStepListener()
    book.set_order_listener(listener)
    yield book
    book.set_order_listener(None)


def add(book, is_buy, price, qty, conditions=0):
    order = vantrel.SimpleOrder(is_buy, price, qty)
    book.add(order, conditions)
    return order


def test_book_text_in_the_dump_format(book):
    assert book_text(book) == ""
    add(book, False, 101, 5)
    add(book, False, 102, 3)
    add(book, True, 100, 4)
    add(book, True, 99, 2)
    add(book, True, 99, 6)
    add(book, False, 100, 1)  # the bid at 100 is written with its open quantity
    assert book_text(book) == ("  Ask 3 @ Sell at 102\n  Ask 5 @ Sell at 101\n"
                               "  Bid 3 @ Buy at 100\n  Bid 2 @ Buy at 99\n  Bid 6 @ Buy at 99\n")


def test_book_text_of_resting_market_orders(book):
    # With no market price known, two market orders do not trade: both rest,
    # next to the middle of the text.
    add(book, True, 0, 7)
    add(book, False, 0, 2)
    add(book, False, 105, 1)  # trades with the market bid, at 105
    assert book.market_price() == 105
    assert book_text(book) == "  Ask 2 @ Sell at Market\n  Bid 6 @ Buy at Market\n"


def test_snapshot_copies_the_visible_levels(book):
    assert snapshot(book) == DepthSnapshot((), ())
    assert snapshot(book).best_bid is None and snapshot(book).spread is None
    for price in (94, 95, 96, 97, 98, 99, 99):   # six bid prices: the sixth is not visible
        add(book, True, price, 10)
    add(book, False, 103, 4)
    snap = snapshot(book)
    assert snap.bids == (Level(99, 20, 2), Level(98, 10, 1), Level(97, 10, 1),
                         Level(96, 10, 1), Level(95, 10, 1))
    assert snap.asks == (Level(103, 4, 1),)
    assert snap == snapshot(book.depth())
    assert (snap.best_bid.price, snap.best_ask.price, snap.spread) == (99, 103, 4)
    # Plain values all the way down.
    assert json.loads(json.dumps(snap.as_dict())) == {
        "bids": [{"price": p, "qty": q, "orders": n} for p, q, n in snap.bids],
        "asks": [{"price": 103, "qty": 4, "orders": 1}]}
    # A copy: later operations do not change it.
    add(book, False, 99, 20)
    assert snap.bids[0] == Level(99, 20, 2)
    assert snapshot(book).bids[0] == Level(98, 10, 1)


@pytest.mark.parametrize("wrong", [None, 5, "book", vantrel.SimpleOrder(True, 1, 1)])
def test_snapshot_of_something_else(wrong):
    with pytest.raises(TypeError, match="expected a DepthOrderBook or its depth"):
        snapshot(wrong)


def test_depth_table_lines_up(book):
    add(book, True, 99, 12_345_678)
    add(book, False, 100_000_000, 3)
    add(book, False, 100_000_000, 4)
    lines = depth_table(book).splitlines()
    assert len(lines) == 2 + 5
    bar = lines[0].index("|")
    assert all(line.index("|") == bar for line in lines[2:])
    assert lines[2].split() == ["1", "12345678", "99", "|", "100000000", "7", "2"]
    assert lines[3].split() == ["|"]
    assert depth_table(snapshot(book), levels=1).splitlines()[2] == lines[2]


def test_in_step_listener_keeps_orders_findable_after_a_replace(book):
    # The book finds a resting order by the order's own price: after a price
    # replace the order must follow, or a later cancel would not find it.
    buy = add(book, True, 100, 10)
    assert buy.state() == vantrel.os_accepted
    book.replace(buy, -4, 98)
    assert (buy.order_qty(), buy.price()) == (6, 98)
    sell = add(book, False, 98, 2)
    assert (sell.state(), sell.filled_qty(), sell.filled_cost()) == (vantrel.os_complete, 2, 196)
    assert (buy.filled_qty(), buy.open_qty(), buy.filled_cost()) == (2, 4, 196)
    book.cancel(buy)
    assert buy.state() == vantrel.os_cancelled
    assert book_text(book) == ""
    assert snapshot(book) == DepthSnapshot((), ())


def test_in_step_listener_subclass_sees_the_order_before_the_event(book):
    seen = []

    class Watch(InStepListener):
        def on_fill(self, order, matched_order, qty, price):
            seen.append((order.filled_qty(), matched_order.filled_qty()))
            super().on_fill(order, matched_order, qty, price)
            seen.append((order.filled_qty(), matched_order.filled_qty()))

    watch = Watch()
    book.set_order_listener(watch)
    add(book, True, 100, 10)
    add(book, False, 100, 4)
    assert seen == [(0, 0), (4, 4)]
    assert watch.last_fill_id == 1
