// Order entry: add, cancel and replace, with their events and refusals.
#include "test_order_book_fixture.h"

#include "book/depth_order_book.h"

#include <cstdint>
#include <type_traits>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// Every member compiles for both order-pointer kinds.
template class vantrel::book::OrderBook<std::shared_ptr<vantrel::simple::SimpleOrder>>;
template class vantrel::book::OrderBook<vantrel::simple::SimpleOrder *>;

namespace vantrel_test {
namespace {

using vantrel::book::oc_immediate_or_cancel;

const OrderDesc b1{"b1", true, 100, 10}, b2{"b2", true, 100, 5}, b0{"b0", true, 100, 0},
    s1{"s1", false, 99, 10}, s4{"s4", false, 100, 4}, s3{"s3", false, 100, 3},
    ask100{"s1", false, 100, 10}, bid99{"b1", true, 99, 10};

const Case kEntryCases[] = {
    {"add rests in an empty book", {b1}, {}, add("b1"), false,
     {"accept b1 0", "update"}, "bids[b1 10@100] asks[] mkt=0"},
    {"add trades in full on entry", {b1, s1}, {add("s1")}, add("b1"), true,
     {"accept b1 10", "fill b1 s1 10@99 1 1", "update"}, "bids[] asks[] mkt=99"},
    {"immediate-or-cancel rest is cancelled with its untraded quantity", {b1, s4}, {add("s4")},
     add("b1", oc_immediate_or_cancel), true,
     {"accept b1 4", "fill b1 s4 4@100 0 1", "cancel b1 6", "update"}, "bids[] asks[] mkt=100"},
    {"immediate-or-cancel without a trade", {b1}, {}, add("b1", oc_immediate_or_cancel), false,
     {"accept b1 0", "cancel b1 10", "update"}, "bids[] asks[] mkt=0"},
    {"quantity 0 is rejected, no book update", {b0}, {}, add("b0"), false,
     {"reject b0 size must be positive"}, "bids[] asks[] mkt=0"},
    {"the same order added twice is held twice", {b1}, {add("b1")}, add("b1"), false,
     {"accept b1 0", "update"}, "bids[b1 10@100, b1 10@100] asks[] mkt=0"},
    {"earlier order at a price trades first", {b1, b2, {"s", false, 100, 10}},
     {add("b1"), add("b2")}, add("s"), true,
     {"accept s 10", "fill s b1 10@100 1 1", "update"}, "bids[b2 5@100] asks[] mkt=100"},

    {"cancel removes the open quantity", {b1, s3}, {add("b1"), add("s3")}, cancel("b1"), false,
     {"cancel b1 7", "update"}, "bids[] asks[] mkt=100"},
    {"cancel of an order not held", {b1}, {add("b1"), cancel("b1")}, cancel("b1"), false,
     {"cancel_reject b1 not found"}, "bids[] asks[] mkt=0"},
    {"cancel of an order that traded away", {b1, s1}, {add("s1"), add("b1")}, cancel("b1"),
     false, {"cancel_reject b1 not found"}, "bids[] asks[] mkt=99"},

    {"replace down goes to the back of the level", {b1, b2}, {add("b1"), add("b2")},
     replace("b1", -3), false, {"replace b1 10 7 100", "update"},
     "bids[b2 5@100, b1 7@100] asks[] mkt=0"},
    {"replace with no change still goes to the back", {b1, b2}, {add("b1"), add("b2")},
     replace("b1", 0), false, {"replace b1 10 10 100", "update"},
     "bids[b2 5@100, b1 10@100] asks[] mkt=0"},
    {"replace up", {b1}, {add("b1")}, replace("b1", 5), false, {"replace b1 10 15 100", "update"},
     "bids[b1 15@100] asks[] mkt=0"},
    {"replace to a new price", {b1, b2}, {add("b1"), add("b2")}, replace("b1", 0, 101), false,
     {"replace b1 10 10 101", "update"}, "bids[b1 10@101, b2 5@100] asks[] mkt=0"},
    {"replace beyond the open quantity cancels", {b1}, {add("b1")}, replace("b1", -15), false,
     {"replace b1 10 0 100", "cancel b1 0", "update"}, "bids[] asks[] mkt=0"},
    {"replace of a partly filled order is clamped to its open quantity", {b1, s3},
     {add("b1"), add("s3")}, replace("b1", INT64_MIN), false,
     {"replace b1 10 3 100", "cancel b1 0", "update"}, "bids[] asks[] mkt=100"},
    {"replace that crosses trades at once", {ask100, bid99}, {add("s1"), add("b1")},
     replace("s1", 0, 98), true,
     {"replace s1 10 10 98", "fill s1 b1 10@99 1 1", "update"}, "bids[] asks[] mkt=99"},
    {"replace of an order not held", {b1}, {}, replace("b1", -3), false,
     {"replace_reject b1 not found"}, "bids[] asks[] mkt=0"},
    {"replace does not find a held stop", {{"t", true, 0, 5, 105}},
     {market(100), add("t")}, replace("t", 1), false, {"replace_reject t not found"},
     "bids[] asks[] mkt=100 stop_bids[t 5@105]"},
};

template <class OrderPtr>
class OrderEntry : public ::testing::Test {};
TYPED_TEST_SUITE(OrderEntry, OrderPtrTypes);

TYPED_TEST(OrderEntry, Scenarios) {
  for (const Case &c : kEntryCases) run_case<TypeParam>(c);
}

// The only way to a resting order with nothing open is a reservation made
// through the book's map.
TYPED_TEST(OrderEntry, ReplaceReductionOfAFullyReservedOrderIsRefused) {
  Scene<TypeParam> scene;
  scene.make(b1);
  scene.book.add(scene["b1"]);
  auto &bids = const_cast<typename OrderBook<TypeParam>::TrackerMap &>(scene.book.bids());
  bids.begin()->second.reserve(10);
  scene.log.clear();
  EXPECT_FALSE(scene.book.replace(scene["b1"], -1));
  EXPECT_EQ(scene.log, Log({"replace_reject b1 order is already filled"}));
  // An increase is still carried out.
  scene.log.clear();
  scene.book.replace(scene["b1"], 4);
  EXPECT_EQ(scene.log, Log({"replace b1 10 14 100", "update"}));
}

// The book looks an order up by its current price: changed behind the
// book's back, it is no longer found.
TYPED_TEST(OrderEntry, AnOrderRepricedOutsideTheBookIsNotFound) {
  Scene<TypeParam> scene;
  scene.make(b1);
  scene.book.add(scene["b1"]);
  scene.owned["b1"]->accept();
  scene.owned["b1"]->replace(0, 101);
  scene.log.clear();
  scene.book.cancel(scene["b1"]);
  EXPECT_EQ(scene.log, Log({"cancel_reject b1 not found"}));
}

// A caller that cancels or replaces what it finds in the book's maps passes
// the entry's own pointer, which the book empties when the entry leaves.
// The book's index then kept the emptied order's address, and a later order
// resting in the same node was taken for it: cancelled in its place, then
// read as null.
TYPED_TEST(OrderEntry, CancelAndReplaceThroughTheEntrysOwnPointer) {
  Scene<TypeParam> scene;
  scene.make(b1);
  scene.make(b2);
  scene.make({"t", true, 0, 5, 105});
  scene.book.set_market_price(100);
  scene.book.add(scene["b1"]);
  scene.book.add(scene["t"]);
  scene.log.clear();
  scene.book.cancel(scene.book.bids().begin()->second.ptr());
  scene.book.cancel(scene.book.stopBids().begin()->second.ptr());
  EXPECT_EQ(scene.log, Log({"cancel b1 10", "update", "cancel_stop t", "update"}));
  scene.book.add(scene["b2"]);
  scene.log.clear();
  scene.book.cancel(scene["b1"]);
  EXPECT_EQ(scene.log, Log({"cancel_reject b1 not found"}));
  EXPECT_EQ(scene.state(), "bids[b2 5@100] asks[] mkt=100");

  // A replace enters the entry's order anew: the old entry goes.
  scene.log.clear();
  scene.book.replace(scene.book.bids().begin()->second.ptr(), 3);
  EXPECT_EQ(scene.log, Log({"replace b2 5 8 100", "update"}));
  scene.book.add(scene["b1"]);
  scene.log.clear();
  scene.book.cancel(scene["b2"]);
  scene.book.cancel(scene["b1"]);
  EXPECT_EQ(scene.log, Log({"cancel b2 8", "update", "cancel b1 10", "update"}));
  EXPECT_EQ(scene.state(), "bids[] asks[] mkt=100");
}

// A moved-from book is empty and usable; it crashed on its next order (its
// pools had gone with the move).
TYPED_TEST(OrderEntry, ABookMovedFromIsEmptyAndUsable) {
  auto a = std::make_shared<SimpleOrder>(true, 100, 10);
  auto b = std::make_shared<SimpleOrder>(false, 101, 5);
  OrderBook<TypeParam> from("X");
  from.add(as_ptr<TypeParam>(a));
  OrderBook<TypeParam> to(std::move(from));
  EXPECT_EQ(to.bids().size(), 1u);
  from = OrderBook<TypeParam>("Y");
  for (int round = 0; round < 2; ++round) {
    from.add(as_ptr<TypeParam>(b));
    EXPECT_EQ(from.asks().size(), 1u);
    from.cancel(as_ptr<TypeParam>(b));
    EXPECT_TRUE(from.asks().empty());
    OrderBook<TypeParam> again(std::move(from));  // and moved from once more
  }
  to.cancel(as_ptr<TypeParam>(a));
  EXPECT_TRUE(to.bids().empty());
}

// A book restored from a copy of itself (a snapshot) reuses its own nodes
// for the copied entries; its index had kept positions whose nodes now held
// other orders, and a cancel removed another order than the one named.
TYPED_TEST(OrderEntry, ABookAssignedFromItsCopyFindsItsOrders) {
  std::vector<std::shared_ptr<SimpleOrder>> orders;
  for (Quantity qty : {10, 20, 30}) orders.push_back(std::make_shared<SimpleOrder>(true, 100, qty));
  OrderBook<TypeParam> book("X");
  for (const auto &order : orders) book.add(as_ptr<TypeParam>(order));
  const OrderBook<TypeParam> snapshot(book);
  book = snapshot;
  for (int i = 0; i < 3; ++i) {
    book.cancel(as_ptr<TypeParam>(orders[i]));
    ASSERT_EQ(book.bids().size(), 2u - i);
    for (const auto &entry : book.bids()) EXPECT_NE(raw(entry.second.ptr()), orders[i].get());
  }
  EXPECT_EQ(snapshot.bids().size(), 3u);  // the copy is a book of its own
}

// A match_order override may move entries into or out of the map it is
// given without making a node (merge): the book notices by the map's size,
// finds what rests there, and leaves what went elsewhere alone.
template <class Ptr>
class MergingBook : public OrderBook<Ptr> {
 public:
  typedef OrderBook<Ptr> Base;
  using typename Base::DeferredMatches;
  using typename Base::Tracker;
  using typename Base::TrackerMap;
  TrackerMap parked;
  bool into = true;

 protected:
  bool match_order(Tracker &inbound, vantrel::book::Price price, TrackerMap &orders,
                   DeferredMatches &aons) override {
    if (!inbound.ptr()->is_buy()) {
      if (into)
        orders.merge(parked);
      else
        parked.merge(orders);
    }
    return Base::match_order(inbound, price, orders, aons);
  }
};

TYPED_TEST(OrderEntry, EntriesMergedInOrOutByAMatchOrderOverrideAreFoundWhereTheyAre) {
  for (const bool into : {true, false}) {
    auto parked = std::make_shared<SimpleOrder>(true, 100, 5);
    auto sell = std::make_shared<SimpleOrder>(false, 105, 1);
    MergingBook<TypeParam> book;
    book.into = into;
    if (into)
      book.parked.emplace(vantrel::book::ComparablePrice(true, 100),
                          typename MergingBook<TypeParam>::Tracker(as_ptr<TypeParam>(parked)));
    else
      book.add(as_ptr<TypeParam>(parked));
    book.add(as_ptr<TypeParam>(sell));  // the merge happens here
    EXPECT_EQ(book.bids().size(), into ? 1u : 0u);
    book.cancel(as_ptr<TypeParam>(parked));
    EXPECT_TRUE(book.bids().empty());
    EXPECT_EQ(book.parked.size(), into ? 0u : 1u);
    book.parked.clear();
  }
}

// An override may also exchange two trackers in place: no node is made,
// moved or released, so nothing counts it, and the index names each order's
// old entry.  A cancel then took the other order, or (once that one was
// filled and its node released) followed a released node.
template <class Ptr>
class SwappingBook : public OrderBook<Ptr> {
 public:
  typedef OrderBook<Ptr> Base;
  using typename Base::DeferredMatches;
  using typename Base::Tracker;
  using typename Base::TrackerMap;
  bool swap_next = false;

 protected:
  bool match_order(Tracker &inbound, vantrel::book::Price price, TrackerMap &orders,
                   DeferredMatches &aons) override {
    if (swap_next && orders.size() >= 2) {
      swap_next = false;
      std::swap(orders.begin()->second, std::next(orders.begin())->second);
    }
    return Base::match_order(inbound, price, orders, aons);
  }
};

TYPED_TEST(OrderEntry, TrackersExchangedInPlaceByAMatchOrderOverrideAreFoundWhereTheyAre) {
  for (const bool fill_first : {false, true}) {
    SCOPED_TRACE(fill_first);
    auto a = std::make_shared<SimpleOrder>(false, 100, 5);
    auto b = std::make_shared<SimpleOrder>(false, 100, 7);
    auto probe = std::make_shared<SimpleOrder>(true, 90, 1);
    auto taker = std::make_shared<SimpleOrder>(true, 100, 7);
    SwappingBook<TypeParam> book;
    book.add(as_ptr<TypeParam>(a));
    book.add(as_ptr<TypeParam>(b));
    book.swap_next = true;
    book.add(as_ptr<TypeParam>(probe));  // no trade; the asks at 100 are b, a now
    if (fill_first) {
      EXPECT_TRUE(book.add(as_ptr<TypeParam>(taker)));  // takes b, now first, in full
      ASSERT_EQ(book.asks().size(), 1u);
    }
    book.cancel(as_ptr<TypeParam>(a));
    for (const auto &entry : book.asks()) EXPECT_NE(raw(entry.second.ptr()), a.get());
    EXPECT_EQ(book.asks().size(), fill_first ? 0u : 1u);
    book.cancel(as_ptr<TypeParam>(b));
    EXPECT_TRUE(book.asks().empty());
  }
}

// Two more changes that make no node and keep the size: a node handle taken
// out and put back (the level reordered: the last entry at the price was no
// longer last, and a new order went in front of older ones), and a merge by
// an override that then fails (the merged order was not found).
template <class Ptr>
class ReorderingBook : public OrderBook<Ptr> {
 public:
  typedef OrderBook<Ptr> Base;
  using typename Base::DeferredMatches;
  using typename Base::Tracker;
  using typename Base::TrackerMap;
  TrackerMap stash;
  enum { none, requeue, rekey_last, merge_and_fail } next = none;

 protected:
  bool match_order(Tracker &inbound, vantrel::book::Price price, TrackerMap &orders,
                   DeferredMatches &aons) override {
    const auto what = next;
    next = none;
    if (what == requeue) orders.insert(orders.extract(orders.begin()));
    if (what == rekey_last) {  // the last order moves to a better price
      auto node = orders.extract(std::prev(orders.end()));
      node.key() = vantrel::book::ComparablePrice(false, node.key().price() - 3);
      orders.insert(std::move(node));
    }
    if (what == merge_and_fail) {
      orders.merge(stash);
      throw std::runtime_error("matcher failed");
    }
    return Base::match_order(inbound, price, orders, aons);
  }
};

TYPED_TEST(OrderEntry, EntriesReorderedOrMergedWithoutANodeMadeAreFoundInTheirPlace) {
  typedef ReorderingBook<TypeParam> Book;
  auto sell = [](Quantity qty) { return std::make_shared<SimpleOrder>(false, 100, qty); };
  auto probe = std::make_shared<SimpleOrder>(true, 90, 1);
  {
#if defined(__SANITIZE_ADDRESS__)
    // libstdc++ 12 never destroys the allocator copy that a node handle
    // carries back into its map, and the map's node pool lives as long as
    // a copy of its allocator does: the pool is left behind, which is not
    // the book's leak.
    __lsan::ScopedDisabler pool_left_by_the_node_handle;
#endif
    auto a = sell(1), b = sell(2), c = sell(3);
    Book book;
    book.add(as_ptr<TypeParam>(a));
    book.add(as_ptr<TypeParam>(b));
    book.next = Book::requeue;
    book.add(as_ptr<TypeParam>(probe));  // the asks at 100 are b, a now
    book.add(as_ptr<TypeParam>(c));
    std::vector<const SimpleOrder *> order;
    for (const auto &entry : book.asks()) order.push_back(raw(entry.second.ptr()));
    EXPECT_EQ(order, (std::vector<const SimpleOrder *>{b.get(), a.get(), c.get()}));
  }
  {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler pool_left_by_the_node_handle;
#endif
    auto a = sell(1), b = sell(2), c = sell(3);
    Book book;
    book.add(as_ptr<TypeParam>(a));
    book.add(as_ptr<TypeParam>(b));
    book.next = Book::rekey_last;
    book.add(as_ptr<TypeParam>(probe));  // b asks 97 now, a stays at 100
    book.add(as_ptr<TypeParam>(c));
    std::vector<const SimpleOrder *> order;
    for (const auto &entry : book.asks()) order.push_back(raw(entry.second.ptr()));
    EXPECT_EQ(order, (std::vector<const SimpleOrder *>{b.get(), a.get(), c.get()}));
    book.cancel(as_ptr<TypeParam>(c));
    book.cancel(as_ptr<TypeParam>(a));
    ASSERT_EQ(book.asks().size(), 1u);
  }
  {
    auto a = sell(1), merged = sell(2);
    Book book;
    book.add(as_ptr<TypeParam>(a));
    book.stash.emplace(vantrel::book::ComparablePrice(false, 100),
                       typename Book::Tracker(as_ptr<TypeParam>(merged)));
    book.next = Book::merge_and_fail;
    EXPECT_THROW(book.add(as_ptr<TypeParam>(probe)), std::runtime_error);
    ASSERT_EQ(book.asks().size(), 2u);
    book.cancel(as_ptr<TypeParam>(merged));
    ASSERT_EQ(book.asks().size(), 1u);
    EXPECT_EQ(raw(book.asks().begin()->second.ptr()), a.get());
  }
}

// A matcher that runs the book's own twice lists a passed-over all-or-none
// order twice: the book retried it twice, the second time after the first
// retry had filled it and let its entry go.
template <class Ptr>
class TwiceMatchingBook : public OrderBook<Ptr> {
 public:
  typedef OrderBook<Ptr> Base;
  using typename Base::DeferredMatches;
  using typename Base::Tracker;
  using typename Base::TrackerMap;

 protected:
  bool match_order(Tracker &inbound, vantrel::book::Price price, TrackerMap &orders,
                   DeferredMatches &aons) override {
    const bool first = Base::match_order(inbound, price, orders, aons);
    return Base::match_order(inbound, price, orders, aons) || first;
  }
};

TYPED_TEST(OrderEntry, AnAllOrNoneOrderListedTwiceByTheMatcherIsRetriedOnce) {
  TwiceMatchingBook<TypeParam> book;
  auto aon = std::make_shared<SimpleOrder>(true, 100, 10);
  auto a = std::make_shared<SimpleOrder>(false, 100, 5), b = std::make_shared<SimpleOrder>(false, 100, 5);
  book.add(as_ptr<TypeParam>(aon), vantrel::book::oc_all_or_none);
  EXPECT_FALSE(book.add(as_ptr<TypeParam>(a)));  // too small for it: rests
  EXPECT_TRUE(book.add(as_ptr<TypeParam>(b)));   // the retry takes both
  EXPECT_TRUE(book.bids().empty());
  EXPECT_TRUE(book.asks().empty());
}

// A matcher that fails after the book's own has run, on the retry of a
// passed-over all-or-none order that the retry filled: the order's entry,
// with nothing open, stayed in the map.
template <class Ptr>
class FailingRetryBook : public OrderBook<Ptr> {
 public:
  typedef OrderBook<Ptr> Base;
  using typename Base::DeferredMatches;
  using typename Base::Tracker;
  using typename Base::TrackerMap;
  int fail_at = 0;

 protected:
  bool match_order(Tracker &inbound, vantrel::book::Price price, TrackerMap &orders,
                   DeferredMatches &aons) override {
    const bool matched = Base::match_order(inbound, price, orders, aons);
    if (fail_at != 0 && --fail_at == 0) throw std::runtime_error("matcher failed");
    return matched;
  }
};

TYPED_TEST(OrderEntry, AnAllOrNoneOrderFilledByAFailingRetryLeavesTheBook) {
  FailingRetryBook<TypeParam> book;
  auto first = std::make_shared<SimpleOrder>(true, 100, 6), second = std::make_shared<SimpleOrder>(true, 100, 4);
  auto aon = std::make_shared<SimpleOrder>(false, 100, 10);
  book.add(as_ptr<TypeParam>(first));
  book.add(as_ptr<TypeParam>(aon), vantrel::book::oc_all_or_none);  // passes over the 6: rests
  book.fail_at = 2;  // the retry after the second bid rests
  EXPECT_THROW(book.add(as_ptr<TypeParam>(second)), std::runtime_error);
  EXPECT_TRUE(book.asks().empty());
  EXPECT_TRUE(book.bids().empty());
}

TYPED_TEST(OrderEntry, SymbolAndShares) {
  Scene<TypeParam> scene;
  EXPECT_EQ(scene.book.symbol(), "unknown");
  scene.book.set_symbol("XYZ");
  EXPECT_EQ(scene.book.symbol(), "XYZ");
  EXPECT_EQ(OrderBook<TypeParam>("ABC").symbol(), "ABC");

  // A shared-pointer book holds one share per resting order and drops it
  // when the order leaves; delivered events keep none.
  scene.make(b1);
  scene.book.add(scene["b1"]);
  if constexpr (std::is_same_v<TypeParam, std::shared_ptr<SimpleOrder>>) {
    EXPECT_EQ(scene.owned["b1"].use_count(), 2);
    scene.book.cancel(scene["b1"]);
    EXPECT_EQ(scene.owned["b1"].use_count(), 1);
  }
}

// An order pointer type with only what the book needs of one: copies, ->
// to the order, == for the same order, and an empty default value.
struct Handle {
  SimpleOrder *p = nullptr;
  SimpleOrder *operator->() const { return p; }
  bool operator==(const Handle &other) const { return p == other.p; }
};

TEST(OrderEntryHandle, ABookOverAMinimalOrderPointerType) {
  vantrel::book::DepthOrderBook<Handle, 5> book;
  SimpleOrder buy(true, 100, 10), sell(false, 100, 4), low(true, 99, 3);
  EXPECT_FALSE(book.add(Handle{&buy}));
  EXPECT_TRUE(book.add(Handle{&sell}));
  EXPECT_FALSE(book.add(Handle{&low}));
  book.replace(Handle{&low}, 2, 98);
  book.cancel(Handle{&buy});
  ASSERT_EQ(book.bids().size(), 1u);
  EXPECT_EQ(book.bids().begin()->second.open_qty(), 5u);
  EXPECT_EQ(book.depth().bids()[0].price(), 98u);
  EXPECT_EQ(book.depth().bids()[0].aggregate_qty(), 5u);
  EXPECT_TRUE(book.asks().empty());
}

}  // namespace
}  // namespace vantrel_test
