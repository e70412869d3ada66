"""OrderTrackerMap: multimap lookups, the map's own operations and errors,
the book's live views, and the lifetimes of views, trackers and iterators."""

import gc
import threading

import pytest
from hypothesis import given, settings, strategies as st

import _vantrel
import vantrel
from vantrel import ComparablePrice, OrderTracker, OrderTrackerMap, SimpleOrder

MAP = ("std::multimap< vantrel::book::ComparablePrice,vantrel::book::OrderTracker< "
       "std::shared_ptr< vantrel::simple::SimpleOrder > > >")
KEY = MAP + "::key_type const &"
ITER = MAP + "::iterator"


def overload_error(name, *prototypes):
    lines = "".join(f"    {MAP}::{p}\n" for p in prototypes)
    return (f"Wrong number or type of arguments for overloaded function '{name}'.\n"
            f"  Possible C/C++ prototypes are:\n{lines}")


def buy(price):
    return ComparablePrice(True, price)


def tracker(qty=10, is_buy=True, price=100):
    return OrderTracker(SimpleOrder(is_buy, price, qty))


def order_ids(trackers):
    return [t.ptr().order_id_ for t in trackers]


@pytest.fixture
def book():
    return vantrel.DepthOrderBook()


def rest(book, is_buy, price, qty=10, stop=0):
    order = SimpleOrder(is_buy, price, qty, stop) if stop else SimpleOrder(is_buy, price, qty)
    book.add(order)
    return order


# ---- a map of its own ------------------------------------------------------------------


def test_equivalent_keys_keep_insertion_order():
    m = OrderTrackerMap()
    a, b = tracker(1), tracker(2)
    m[buy(100)] = a
    m[buy(100)] = b
    m[buy(101)] = tracker(3)
    assert len(m) == 3 and m.size() == 3 and bool(m)
    assert [k.price() for k in m.keys()] == [101, 100, 100]
    assert [t.open_qty() for t in m.values()] == [3, 1, 2]
    assert m.count(buy(100)) == 2 and m.count(ComparablePrice(True, 100)) == 2
    assert m[buy(100)].open_qty() == 1
    assert buy(100) in m and m.has_key(buy(101)) and buy(99) not in m
    del m[buy(100)]
    assert [t.open_qty() for t in m.values()] == [3, 2]
    m.__setitem__(buy(100))
    assert len(m) == 1
    assert m.erase(buy(101)) == 1 and m.erase(buy(101)) == 0
    assert not m and m.empty()


def test_missing_keys():
    m = OrderTrackerMap()
    m[buy(100)] = tracker()
    for operation in (lambda: m[buy(99)], lambda: m.__delitem__(buy(99))):
        with pytest.raises(IndexError, match="^key not found$"):
            operation()
    assert buy(99) not in m and m.get(buy(99)) is None
    assert m.find(buy(99)) == m.end()
    assert m.find(buy(100)) == m.begin()
    assert len(m) == 1


def test_order_of_each_side():
    bids, asks = OrderTrackerMap(), OrderTrackerMap()
    for price in (99, 101, 100):
        bids[ComparablePrice(True, price)] = tracker()
        asks[ComparablePrice(False, price)] = tracker(is_buy=False)
    bids[ComparablePrice(True, 0)] = tracker()
    assert [k.price() for k in bids] == [0, 101, 100, 99]
    assert [k.price() for k in asks] == [99, 100, 101]
    assert [(k.price(), t.open_qty()) for k, t in asks.items()] == [(99, 10), (100, 10), (101, 10)]
    assert [k.price() for k, _ in asks.iterator()] == [99, 100, 101]
    assert [t.open_qty() for t in asks.value_iterator()] == [10, 10, 10]


def test_bounds_and_equal_range():
    m = OrderTrackerMap()
    for price in (101, 100, 100, 99):
        m[buy(price)] = tracker(price)
    low, high = m.equal_range(buy(100))
    assert low.distance(high) == 2 and high - low == 2
    assert low == m.lower_bound(buy(100)) and high == m.upper_bound(buy(100))
    assert low.value()[1].open_qty() == 100
    assert high.value()[0].price() == 99
    assert m.lower_bound(buy(50)) == m.end()
    assert m.begin().distance(m.end()) == 4
    assert m.rbegin().distance(m.rend()) == 4
    assert m.rbegin().value()[0].price() == 99


def test_distance_between_positions_that_never_meet():
    m = OrderTrackerMap()
    for price in (101, 100):
        m[buy(price)] = tracker()
    with pytest.raises(RuntimeError):
        m.end().distance(m.begin())
    with pytest.raises(RuntimeError):
        m.rend().distance(m.rbegin())
    other = OrderTrackerMap()
    with pytest.raises(RuntimeError):
        m.begin().distance(other.end())


def test_erase_with_positions():
    m = OrderTrackerMap()
    for price in (103, 102, 101, 100):
        m[buy(price)] = tracker(price)
    assert m.erase(m.begin()) is None
    assert [k.price() for k in m] == [102, 101, 100]
    assert m.erase(m.find(buy(101)), m.end()) is None
    assert [k.price() for k in m] == [102]
    m.erase(m.iterator())
    assert len(m) == 0


def test_erase_refuses_wrong_positions():
    m = OrderTrackerMap()
    m[buy(100)] = tracker()
    v = vantrel.depth_level_vector()
    for bad in (m.rbegin(), v.begin(), None, 5):
        with pytest.raises(TypeError) as info:
            m.erase(bad)
        assert str(info.value) == overload_error(
            "OrderTrackerMap_erase", f"erase({KEY})", f"erase({ITER})", f"erase({ITER},{ITER})")
    other = OrderTrackerMap(m)
    with pytest.raises(IndexError):
        m.erase(m.end())
    with pytest.raises(ValueError):
        m.erase(other.begin())
    with pytest.raises(ValueError):
        m.erase(m.end(), m.begin())
    with pytest.raises(ValueError):
        m.erase(m.begin(), other.end())
    assert len(m) == 1 and len(other) == 1


def test_values_are_copies_and_getitem_is_live():
    m = OrderTrackerMap()
    m[buy(100)] = tracker(10)
    m.values()[0].fill(3)
    next(iter(m.value_iterator())).fill(3)
    m.items()[0][1].fill(3)
    assert m[buy(100)].open_qty() == 10
    live = m[buy(100)]
    assert not live.thisown
    live.fill(4)
    assert m.values()[0].open_qty() == 6
    key = m.keys()[0]
    assert key.thisown and key.price() == 100


def test_clear_swap_copy():
    m = OrderTrackerMap()
    m[buy(100)] = tracker()
    copy = OrderTrackerMap(m)
    other = OrderTrackerMap()
    other[buy(7)] = tracker()
    other[buy(8)] = tracker()
    m.swap(other)
    assert [k.price() for k in m] == [8, 7] and [k.price() for k in other] == [100]
    m.clear()
    assert len(m) == 0 and len(copy) == 1


def test_constructors():
    t = tracker(5)
    assert len(OrderTrackerMap({})) == 0

    # Price keys are not hashable: a dict subclass gives its pairs through items().
    class Items(dict):
        def __init__(self, pairs):
            super().__init__()
            self.pairs = pairs

        def items(self):
            return self.pairs

    m = OrderTrackerMap(Items([[buy(1), t], (buy(2), t), (buy(1), tracker(6))]))
    assert [k.price() for k in m] == [2, 1, 1]
    assert [v.open_qty() for v in m.values()] == [5, 5, 6]
    prototypes = (f"multimap(std::less< vantrel::book::ComparablePrice > const &)", "multimap()",
                  f"multimap({MAP} const &)")
    for bad in ({1: t}, Items([(buy(1), 5)]), Items([(buy(1), t, t)]), Items([buy(1)]), [(buy(1), t)], 3):
        with pytest.raises(TypeError) as info:
            OrderTrackerMap(bad)
        assert str(info.value) == overload_error("new_OrderTrackerMap", *prototypes)
    with pytest.raises(ValueError) as info:
        OrderTrackerMap(None)
    assert str(info.value) == ("invalid null reference in method 'new_OrderTrackerMap', argument 1 of type "
                               "'std::less< vantrel::book::ComparablePrice > const &'")


def test_dict_whose_items_fail():
    class Failing(dict):
        def items(self):
            raise KeyError("broken")

    class NotASequence(dict):
        def items(self):
            return 5

    with pytest.raises(KeyError, match="broken"):
        OrderTrackerMap(Failing())
    with pytest.raises(TypeError, match=r"^\.items\(\) didn't return a sequence!$"):
        OrderTrackerMap(NotASequence())


# Pairs made on each items() call die between two reads of the argument;
# the reading kept starting again for that and gave up.  Code that reading a
# pair runs may empty the items list (its pairs were read freed) or destroy
# a key already read.
def test_dict_whose_pairs_are_made_when_asked_for_or_change_while_read():
    t = tracker(5)

    class ByPrice(dict):
        def items(self):
            return [(buy(price), t) for price in dict.keys(self)]

    assert [k.price() for k in OrderTrackerMap(ByPrice({100: 0, 101: 0}))] == [101, 100]

    class OnceChanging(ByPrice):
        calls = 0

        def items(self):
            OnceChanging.calls += 1
            if OnceChanging.calls == 2:  # the conversion's own reading
                vantrel.DepthLevel()  # an object dies: the arguments are read again, once
            return super().items()

    assert len(OrderTrackerMap(OnceChanging({100: 0}))) == 1

    class Emptying:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            listed.clear()
            return (buy(7), t)[i]

    class Listed(dict):
        def items(self):
            return listed

    listed = [Emptying(), Emptying()]
    assert len(OrderTrackerMap(Listed())) == 0  # the conversion saw them gone

    class DestroysKey:
        reads = 0

        @property
        def this(self):
            DestroysKey.reads += 1
            if DestroysKey.reads == 2:  # the conversion itself, after the check
                _vantrel.delete_ComparablePrice(doomed)
            return t.this

    class Keys(ComparablePrice):
        __hash__ = object.__hash__

    doomed = Keys(True, 999)
    pairs = {Keys(True, 100 + i): t for i in range(6)}
    pairs[doomed] = DestroysKey()
    with pytest.raises(ReferenceError, match="no longer exists"):
        OrderTrackerMap(pairs)


def test_argument_errors():
    m = OrderTrackerMap()
    with pytest.raises(ValueError) as info:
        m[None]
    assert str(info.value) == f"invalid null reference in method 'OrderTrackerMap___getitem__', argument 2 of type '{KEY}'"
    with pytest.raises(TypeError) as info:
        m.count(100)
    assert str(info.value) == f"in method 'OrderTrackerMap_count', argument 2 of type '{KEY}'"
    with pytest.raises(TypeError) as info:
        m[buy(1)] = 5
    assert str(info.value) == overload_error(
        "OrderTrackerMap___setitem__", f"__setitem__({KEY})", f"__setitem__({KEY},{MAP}::mapped_type const &)")
    with pytest.raises(ValueError, match="invalid null reference"):
        m[buy(1)] = None
    with pytest.raises(TypeError) as info:
        m.equal_range(5)
    assert str(info.value) == overload_error(
        "OrderTrackerMap_equal_range", f"equal_range({KEY})", f"equal_range({KEY}) const")
    assert len(m) == 0


def test_allocator_object():
    allocator = OrderTrackerMap().get_allocator()
    assert "allocator" in repr(allocator) and allocator.own()


# ---- the book's views ------------------------------------------------------------------


def test_views_of_an_empty_book(book):
    for view in (book.bids(), book.asks(), book.stopBids(), book.stopAsks()):
        assert len(view) == 0 and view.keys() == [] and not view
        assert isinstance(view, OrderTrackerMap) and not view.thisown


def test_views_are_live(book):
    bids = book.bids()
    rest(book, True, 100, 10)
    assert [(k.price(), k.isBuy()) for k in bids.keys()] == [(100, True)]
    assert bids.values()[0].open_qty() == 10
    asks = book.asks()
    rest(book, False, 105, 3)
    assert [(k.price(), k.isBuy()) for k in asks.keys()] == [(105, False)]
    rest(book, True, 105, 3)
    assert len(asks) == 0 and len(bids) == 1


def test_stop_views(book):
    book.set_market_price(100)
    rest(book, True, 0, 5, stop=110)
    rest(book, False, 0, 5, stop=90)
    assert [k.price() for k in book.stopBids()] == [110]
    assert [k.price() for k in book.stopAsks()] == [90]


def test_tracker_of_a_held_stop_dies_when_a_market_price_releases_it(book):
    book.set_market_price(100)
    rest(book, True, 0, 10, stop=105)
    tracker = book.stopBids()[buy(105)]
    assert tracker.open_qty() == 10
    book.set_market_price(110)  # the stop leaves its map
    assert len(book.stopBids()) == 0
    with pytest.raises(ReferenceError):
        tracker.open_qty()


def test_a_key_of_the_other_side_put_into_a_book_map_leaves_the_map_whole():
    # The two sides order prices in opposite directions: in a map holding
    # both, the book's own inserts behind an order at the same price still
    # keep every entry reachable.
    book = vantrel.vantrel_book_OrderBook()
    book.bids()[ComparablePrice(False, 98)] = OrderTracker(SimpleOrder(False, 98, 2))
    book.cancel(SimpleOrder(True, 1, 1))  # a look-up: the book takes in the changed map
    first, second = SimpleOrder(True, 102, 3), SimpleOrder(True, 102, 4)
    book.add(first)
    book.add(second)
    bids = book.bids()
    assert len(bids) == len(bids.items()) == 3
    assert [t.ptr().order_id_ for t in bids.values() if t.ptr().is_buy()] == [first.order_id_,
                                                                            second.order_id_]
    book.cancel(second)
    book.cancel(first)
    assert len(bids) == len(bids.items()) == 1


# The last entry at a price is handed to the entry before it only when that
# one has the same price and side: an entry of the other side before it
# (after a swap of the two sides) once became the last at a price it does
# not have, and the book later walked from its released node (a hang, or a
# crash).
@pytest.mark.parametrize("mix", ["swapped sides", "other side key in the bids"])
def test_entries_of_both_sides_in_one_map_keep_later_adds_sound(mix):
    book = vantrel.vantrel_book_OrderBook()
    if mix == "swapped sides":
        book.add(SimpleOrder(True, 98, 3))
        book.bids().swap(book.asks())  # the buy at 98 now rests in the asks
        sell = SimpleOrder(False, 101, 2)
        book.add(sell)
        book.replace(sell, 0, 100)
        book.add(SimpleOrder(True, 98, 3))  # trades the buy entry away
        book.add(SimpleOrder(True, 0, 2))   # and the sell at 100
        book.add(SimpleOrder(False, 101, 2))
        side = book.asks()
    else:
        first = SimpleOrder(True, 101, 2)
        book.add(first)
        book.cancel(first)
        book.bids()[ComparablePrice(False, 106)] = OrderTracker(SimpleOrder(False, 106, 1))
        book.add(SimpleOrder(True, 99, 2))
        later = SimpleOrder(True, 101, 2)
        book.add(later)
        book.cancel(later)  # the entry before it, at 106, is of the other side
        book.add(SimpleOrder(True, 99, 2))
        for _ in range(2):  # the 106 entry leaves with the second
            book.add(SimpleOrder(False, 0, 3), vantrel.oc_immediate_or_cancel)
        book.add(SimpleOrder(True, 101, 1))
        side = book.bids()
    assert len(side) == len(side.items())
    for key, tracker in side.items():
        assert key.price() == tracker.ptr().price()


def test_two_orders_at_one_price(book):
    a = rest(book, True, 100, 10)
    b = rest(book, True, 100, 20)
    k = buy(100)
    bids = book.bids()
    assert bids.count(k) == 2
    assert bids[k].ptr().order_id_ == a.order_id_
    del bids[k]
    assert order_ids(bids.values()) == [b.order_id_]
    assert [k.price() for k in book.bids()] == [100]


def test_price_order_of_book_views(book):
    for price in (99, 101, 100):
        rest(book, True, price)
        rest(book, False, price + 10)
    assert [k.price() for k in book.bids().keys()] == [101, 100, 99]
    assert [k.price() for k in book.asks().keys()] == [109, 110, 111]


def test_fill_through_a_view_changes_the_book(book):
    rest(book, True, 100, 10)
    book.bids().values()[0].fill(4)
    assert book.bids().values()[0].open_qty() == 10
    book.bids()[buy(100)].fill(4)
    assert book.bids().values()[0].open_qty() == 6
    book.add(SimpleOrder(False, 100, 10))
    # The book traded only the open quantity the view left it.
    assert len(book.bids()) == 0
    assert [t.open_qty() for t in book.asks().values()] == [4]


def test_copy_of_a_view_is_independent(book):
    rest(book, True, 100)
    copy = OrderTrackerMap(book.bids())
    assert copy.thisown
    copy.clear()
    assert len(book.bids()) == 1
    book.bids().clear()
    assert len(book.bids()) == 0


def test_iterating_a_view_over_book_changes(book):
    for price in (101, 100, 99):
        rest(book, True, price)
    keys = book.bids().key_iterator()
    assert next(keys).price() == 101
    rest(book, True, 98)
    assert [k.price() for k in keys] == [100, 99, 98]
    assert book.bids().values()[0].ptr() is not None


# ---- lifetimes ---------------------------------------------------------------------------


def test_view_of_a_destroyed_book(book):
    rest(book, True, 100)
    bids = book.bids()
    it = bids.iterator()
    position = bids.begin()
    _vantrel.delete_DepthOrderBook(book)
    for operation in (lambda: len(bids), bids.keys, lambda: next(it), position.value, lambda: position == it):
        with pytest.raises(ReferenceError):
            operation()


def test_view_does_not_keep_its_book_alive():
    book = vantrel.DepthOrderBook()
    rest(book, True, 100)
    bids = book.bids()
    keys = bids.key_iterator()
    del book
    gc.collect()
    with pytest.raises(ReferenceError):
        len(bids)
    with pytest.raises(ReferenceError):
        next(keys)


def test_positions_whose_entry_was_removed(book):
    a = rest(book, True, 101)
    rest(book, True, 100)
    bids = book.bids()
    it = bids.iterator()
    first = bids.begin()
    book.cancel(a)
    with pytest.raises(RuntimeError):
        next(it)
    with pytest.raises(RuntimeError):
        first.value()
    with pytest.raises(RuntimeError):
        bids.erase(first)
    assert len(bids) == 1


# The book holds an order's last share; releasing it runs the order's
# Python code, which reads a position at the order's own entry.  The entry
# is gone by then (it was read half destroyed, its order's share revived).
@pytest.mark.parametrize("release", ["erase through the view", "fill by the book"])
def test_position_read_by_the_code_that_releasing_its_entry_runs(book, release):
    seen = []

    class Handed(SimpleOrder):
        # answered in Python: the order's own native part is out of reach
        price = lambda self: 100  # noqa: E731
        is_buy = lambda self: True  # noqa: E731
        order_qty = lambda self: 5  # noqa: E731

        def __del__(self):
            try:
                seen.append(position.value())
            except RuntimeError as e:
                seen.append(str(e))

    order = Handed(True, 100, 5)
    book.add(order)
    _vantrel.disown_SimpleOrder(order)  # the native order keeps its Python instance
    _vantrel.delete_SimpleOrder(order)  # and Python's share is gone
    del order
    position = book.bids().begin()
    if release == "erase through the view":
        del book.bids()[buy(100)]
    else:
        book.add(SimpleOrder(False, 100, 5))
    assert seen == ["the iterator's position is no longer in its container"]
    assert len(book.bids()) == 0


def test_positions_in_a_deep_level_follow_book_changes(book):
    # Many orders at one price: a position is found again after the book
    # changed, and refused once its own entry has left.
    orders = [rest(book, True, 100) for _ in range(40)]
    bids = book.bids()
    it = bids.value_iterator()
    for _ in range(10):
        next(it)
    rest(book, True, 99)
    book.cancel(orders[20])
    assert next(it).ptr().order_id_ == orders[10].order_id_
    book.cancel(orders[11])
    with pytest.raises(RuntimeError):
        next(it)
    it = bids.value_iterator()
    rest(book, True, 101)  # ahead of the position: not met
    seen = [t.ptr().order_id_ for t in it]
    assert seen == [o.order_id_ for o in orders if o not in (orders[11], orders[20])] + [seen[-1]]


def test_positions_in_an_own_map_whose_entry_was_removed():
    m = OrderTrackerMap()
    m[buy(101)] = tracker()
    m[buy(100)] = tracker()
    it = m.iterator()
    end = m.end()
    del m[buy(101)]
    with pytest.raises(RuntimeError):
        next(it)
    assert end == m.end()
    it = m.iterator()
    m.clear()
    with pytest.raises(RuntimeError):
        next(it)


def test_tracker_whose_entry_was_removed_through_the_map():
    m = OrderTrackerMap()
    m[buy(100)] = tracker(7)
    live = m[buy(100)]
    copy = m.values()[0]
    m.erase(buy(100))
    with pytest.raises(ReferenceError):
        live.open_qty()
    assert copy.open_qty() == 7


def test_tracker_of_a_destroyed_map():
    m = OrderTrackerMap()
    m[buy(100)] = tracker(7)
    live = m[buy(100)]
    it = m.begin()
    del m
    gc.collect()
    with pytest.raises(ReferenceError):
        live.open_qty()
    with pytest.raises(ReferenceError):
        it.value()


def test_tracker_of_a_swapped_map():
    m, other = OrderTrackerMap(), OrderTrackerMap()
    m[buy(100)] = tracker(7)
    live = m[buy(100)]
    it = m.iterator()
    m.swap(other)
    with pytest.raises(ReferenceError):
        live.open_qty()
    with pytest.raises(RuntimeError):
        next(it)


# The book removes entries and dies without going through the map's own
# functions: its operations invalidate trackers taken from its views.
def test_tracker_from_a_view_whose_entry_the_book_removed(subprocess_python):
    result = subprocess_python("""
        import vantrel
        book = vantrel.DepthOrderBook()
        order = vantrel.SimpleOrder(True, 100, 10)
        book.add(order)
        live = book.bids()[vantrel.ComparablePrice(True, 100)]
        book.cancel(order)
        try:
            live.open_qty()
        except ReferenceError:
            print("refused")
    """)
    assert result.stdout.strip() == "refused", result.stderr


# Taken by an order's own code while the book matches: the book may remove
# the entry as soon as that code returns (here the sweep fills the order at
# 100 before it asks the order at 101 for its price).
def test_tracker_taken_while_the_book_matches_dies_when_that_code_returns(subprocess_python):
    result = subprocess_python("""
        import vantrel
        book = vantrel.DepthOrderBook()
        key = vantrel.ComparablePrice(False, 100)
        kept = {}
        class Peeking(vantrel.SimpleOrder):
            def price(self):
                if kept.get("armed"):
                    if self.tag == "first" and "live" not in kept:
                        kept["live"] = book.asks()[key]
                    elif self.tag == "second" and "live" in kept and "seen" not in kept:
                        try:
                            kept["seen"] = kept["live"].open_qty()
                        except ReferenceError:
                            kept["seen"] = "refused"
                return vantrel.SimpleOrder.price(self)
        first, second = Peeking(False, 100, 2), Peeking(False, 101, 2)
        first.tag, second.tag = "first", "second"
        book.add(first)
        book.add(second)
        kept["armed"] = True
        book.add(vantrel.SimpleOrder(True, 101, 4))
        print(kept.get("seen"))
    """)
    assert result.stdout.strip() == "refused", result.stderr


# Python code that the engine sets off between its calls into Python (here
# a weak reference's callback, run when the engine drops its argument
# wrappers) cannot know when the engine next removes an entry: a tracker it
# takes while the book matches is dead at once, there and in the engine's
# next call into Python.
def test_tracker_taken_between_the_books_calls_into_python(subprocess_python):
    result = subprocess_python("""
        import weakref, vantrel
        from vantrel import SimpleOrder
        key = vantrel.ComparablePrice(False, 105)
        kept = {}
        def read(tracker):
            try:
                return tracker.open_qty()
            except ReferenceError:
                return "refused"
        def take(book):
            kept["live"] = book.asks()[key]
            kept["now"] = read(kept["live"])
        class Book(vantrel.DepthOrderBook):
            def match_order(self, inbound, price, current, deferred):
                if "live" in kept and "seen" not in kept:
                    kept["seen"] = read(kept["live"])
                if kept.get("armed") and "ref" not in kept:
                    kept["ref"] = weakref.ref(inbound, lambda ref: take(self))
                return super().match_order(inbound, price, current, deferred)
        book = Book("X")
        book.set_order_listener(vantrel.InStepListener())
        book.add(SimpleOrder(False, 105, 3))
        book.add(SimpleOrder(False, 100, 50), vantrel.oc_all_or_none)
        kept["armed"] = True
        book.add(SimpleOrder(True, 100, 5))  # the all-or-none sell is tried again
        print(kept.get("now"), kept.get("seen"))
    """)
    assert result.stdout.strip() == "refused refused", result.stderr


# The engine's calls into Python nest; a tracker taken in an outer one lives
# until that one returns, whatever inner calls return before.
def test_tracker_outlives_the_calls_nested_in_the_code_that_took_it(subprocess_python):
    result = subprocess_python("""
        import vantrel
        from vantrel import SimpleOrder
        key = vantrel.ComparablePrice(False, 105)
        seen = []
        class Counted(SimpleOrder):
            def order_qty(self):
                seen.append("asked")
                return SimpleOrder.order_qty(self)
        class Book(vantrel.DepthOrderBook):
            armed = False
            def match_order(self, inbound, price, current, deferred):
                matched = super().match_order(inbound, price, current, deferred)
                if self.armed:
                    live = self.asks()[key]
                    vantrel.OrderTracker(Counted(True, 1, 1))  # calls order_qty
                    seen.append(live.open_qty())
                    self.kept = live
                return matched
        book = Book("X")
        book.set_order_listener(vantrel.InStepListener())
        book.add(SimpleOrder(False, 105, 3))
        book.armed = True
        book.add(SimpleOrder(True, 100, 1))
        try:
            book.kept.open_qty()
        except ReferenceError:
            seen.append("refused")
        print(seen)
    """)
    assert result.stdout.strip() == "['asked', 3, 'refused']", result.stderr


# A match_order override that calls the book's own matching: what Python
# code takes while that matching runs dies as it would without the override,
# whether an order's accessor took it (also when the override holds a
# tracker of the same map) or a __del__ that the engine set off between its
# calls into Python (here of the value an accessor returned).  The sweep
# fills and removes the sell at 100 before it asks the sell at 101.
@pytest.mark.parametrize("taker", ["accessor", "accessor, override holds one", "__del__"])
def test_tracker_taken_inside_an_overrides_matching(subprocess_python, taker):
    result = subprocess_python(f"""
        import vantrel
        from vantrel import SimpleOrder
        taker = {taker!r}
        k100, k101 = vantrel.ComparablePrice(False, 100), vantrel.ComparablePrice(False, 101)
        kept = {{}}
        class Price(int):
            def __del__(self):
                if "t" not in kept:
                    kept["t"] = book.asks()[k100]
        class Taker(SimpleOrder):
            def price(self):
                if not Book.armed:
                    return SimpleOrder.price(self)
                if taker == "__del__":
                    return Price(SimpleOrder.price(self))
                kept.setdefault("t", book.asks()[k100])
                return SimpleOrder.price(self)
        class Reader(SimpleOrder):
            def price(self):
                if "t" in kept and "read" not in kept:
                    try:
                        kept["read"] = kept["t"].open_qty()
                    except ReferenceError:
                        kept["read"] = "refused"
                return SimpleOrder.price(self)
        class Book(vantrel.DepthOrderBook):
            armed = False
            def match_order(self, inbound, price, current, deferred):
                if self.armed and taker.endswith("holds one"):
                    self.held = self.asks()[k101]
                return super().match_order(inbound, price, current, deferred)
        book = Book("X")
        book.set_order_listener(vantrel.InStepListener())
        orders = [Taker(False, 100, 3), Reader(False, 101, 3)]  # kept: their code runs
        for order in orders:
            book.add(order)
        Book.armed = True
        book.add(SimpleOrder(True, 101, 6))
        print(kept.get("read"), len(book.asks()))
    """)
    assert result.stdout.split() == ["refused", "0"], result.stderr


def test_tracker_from_a_view_of_a_destroyed_book(subprocess_python):
    result = subprocess_python("""
        import gc, vantrel
        book = vantrel.DepthOrderBook()
        book.add(vantrel.SimpleOrder(True, 100, 10))
        live = book.bids()[vantrel.ComparablePrice(True, 100)]
        del book
        gc.collect()
        try:
            live.open_qty()
        except ReferenceError:
            print("refused")
    """)
    assert result.stdout.strip() == "refused", result.stderr


def test_views_cannot_change_a_book_while_it_matches():
    import vantrel

    book = vantrel.DepthOrderBook()
    book.add(vantrel.SimpleOrder(False, 100, 5))
    book.add(vantrel.SimpleOrder(False, 101, 5))
    seen = []

    class Meddler(vantrel.SimpleOrder):
        def price(self):
            if not seen:
                try:
                    book.asks().clear()
                except RuntimeError as failure:
                    seen.append(str(failure))
            return 101

    order = Meddler(True, 101, 10)
    assert book.add(order) is True
    assert seen == ["order book is matching: its maps cannot be changed now"]
    assert len(book.asks()) == 0
    # Outside matching the view may change the book.
    book.add(vantrel.SimpleOrder(False, 105, 5))
    book.asks().clear()
    assert len(book.asks()) == 0


# ---- random use: positions and trackers never reach removed entries -------------------------

operations = st.lists(st.tuples(st.sampled_from([
    "add", "del", "erase_pos", "erase_key", "clear", "swap", "take_iterator", "take_position",
    "take_tracker", "step", "read", "back", "fill", "delete_other",
]), st.integers(0, 3), st.integers(0, 5)), max_size=40)


@settings(max_examples=150, deadline=None)
@given(steps=operations)
def test_random_use_of_a_map_and_what_it_hands_out(steps):
    maps = [OrderTrackerMap(), OrderTrackerMap()]
    model = [[], []]  # prices in map order (bids: highest first), per map
    iterators, trackers = [], []
    expected = (ReferenceError, RuntimeError, StopIteration, IndexError, ValueError, TypeError)
    for name, which, n in steps:
        m = maps[which % 2]
        keys = model[which % 2]
        price = 100 + n
        try:
            if name == "add":
                m[buy(price)] = tracker(n + 1)
                keys.append(price)
                keys.sort(reverse=True)
            elif name == "del":
                del m[buy(price)]
                keys.remove(price)
            elif name == "erase_pos" and iterators:
                m.erase(iterators[n % len(iterators)])
                keys[:] = [k.price() for k in m.keys()]
            elif name == "erase_key":
                assert m.erase(buy(price)) == keys.count(price)
                keys[:] = [k for k in keys if k != price]
            elif name == "clear":
                m.clear()
                keys.clear()
            elif name == "swap":
                maps[0].swap(maps[1])
                model.reverse()
            elif name == "take_iterator":
                iterators.append(m.iterator() if n % 2 else m.key_iterator())
            elif name == "take_position":
                iterators.append(m.find(buy(price)) if n % 2 else m.rbegin())
            elif name == "take_tracker":
                trackers.append(m[buy(price)])
            elif name == "step" and iterators:
                next(iterators[n % len(iterators)])
            elif name == "back" and iterators:
                iterators[n % len(iterators)].previous()
            elif name == "read" and iterators:
                iterators[n % len(iterators)].value()
            elif name == "fill" and trackers:
                trackers[n % len(trackers)].reserve(1)
            elif name == "delete_other":
                _vantrel.delete_OrderTrackerMap(maps[1])
                maps[1] = OrderTrackerMap()
                model[1] = []
        except expected:
            pass
        for live, prices_in_order in zip(maps, model):
            assert [k.price() for k in live.keys()] == prices_in_order


def test_book_keeps_working_after_its_maps_were_changed_through_views():
    # The book indexes its resting orders; changes made behind its back through
    # the views (swap, erase, clear) must not leave it reading stale entries.
    import vantrel
    from vantrel import ComparablePrice, SimpleOrder

    book = vantrel.vantrel_book_OrderBook()
    bids = [SimpleOrder(True, 100 - i, 5) for i in range(4)]
    asks = [SimpleOrder(False, 110 + i, 5) for i in range(4)]
    for order in bids + asks:
        book.add(order)
    book.bids().swap(book.asks())
    assert len(book.bids()) == 4 and len(book.asks()) == 4
    del book.asks()[ComparablePrice(True, 100)]
    # The book looks for an order on its own side: after the swap none is found.
    for order in bids + asks:
        book.cancel(order)
    assert len(book.bids()) == 4 and len(book.asks()) == 3
    book.bids().swap(book.asks())
    for order in bids + asks:
        book.cancel(order)  # the erased buy at 100 is not found, the rest leave
    assert len(book.bids()) == 0 and len(book.asks()) == 0
    book.add(SimpleOrder(True, 100, 5))
    book.asks().clear()
    book.bids().clear()
    late = SimpleOrder(False, 100, 5)
    assert book.add(late) is False  # nothing left to trade with
    book.cancel(late)
    assert len(book.asks()) == 0


def test_tracker_taken_from_another_thread_while_the_book_matches_is_dead_at_once():
    # The matching thread's Python code lets this one run; the book's own
    # thread may remove the entry as soon as it runs again.
    book = vantrel.DepthOrderBook()
    entered, go_on = threading.Event(), threading.Event()

    class Slow(vantrel.SimpleOrder):
        armed = False

        def price(self):
            if Slow.armed:
                Slow.armed = False
                entered.set()
                assert go_on.wait(10)
            return super().price()

    for step in range(3):
        book.add(vantrel.SimpleOrder(False, 101 + step, 1))
    Slow.armed = True
    matching = threading.Thread(target=book.add, args=(Slow(True, 110, 2),))
    matching.start()
    try:
        assert entered.wait(10)
        tracker = book.asks()[vantrel.ComparablePrice(False, 101)]
        with pytest.raises(ReferenceError):
            tracker.open_qty()
    finally:
        go_on.set()
        matching.join(10)
    assert len(book.asks()) == 1


# Making equal_range's first iterator may run the collector, whose callback
# removes the entry the second was to stand at: the second was stamped
# valid at the freed entry (erasing through it corrupted the map).
def test_equal_range_when_the_collector_changes_the_map_between_its_iterators(book):
    for price in (101, 100, 99, 98):
        rest(book, True, price)
    bids = book.bids()
    armed = [True]

    def remove_100(phase, info):
        if phase == "start" and armed[0]:
            armed[0] = False
            del bids[buy(100)]

    iter(vantrel.depth_level_vector())  # the iterator type is known before the collector runs
    gc.callbacks.append(remove_100)
    threshold = gc.get_threshold()
    gc.set_threshold(1)
    try:
        first, second = _vantrel.OrderTrackerMap_equal_range(bids, buy(101))
    finally:
        gc.callbacks.remove(remove_100)
        gc.set_threshold(*threshold)
    assert not armed[0]
    assert first.value()[0].price() == 101 and second.value()[0].price() == 99
    bids.erase(second)
    assert [k.price() for k in bids] == [101, 98]
