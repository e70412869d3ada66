// The depth order book: the depth follows the book's events, and the depth
// and best-bid-and-offer listeners hear of a change once per operation.
#include "book/depth_order_book.h"
#include "book/logger.h"
#include "simple/simple_order.h"
#include "test_in_step.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using vantrel::book::ChangeId;
using vantrel::book::oc_all_or_none;
using vantrel::book::oc_immediate_or_cancel;
using vantrel::book::DepthOrderBook;
using vantrel::book::OrderConditions;
using vantrel::book::Price;
using vantrel::book::Quantity;
using vantrel::simple::SimpleOrder;

// Every member compiles for both pointer types the module uses.
template class vantrel::book::DepthOrderBook<std::shared_ptr<SimpleOrder>, 5>;
template class vantrel::book::DepthOrderBook<SimpleOrder *, 5>;

namespace vantrel::book {
// Starts a depth's ids (and those of its visible slots) at `id`, as if that
// many changes had been published.
struct DepthIdsForTests {
  template <int SIZE>
  static void start_at(Depth<SIZE> &depth, ChangeId id) {
    depth.last_change_ = depth.last_published_change_ = id;
    for (int i = 0; i < 2 * SIZE; ++i) depth.levels_[i].last_change(id);
  }
};
}  // namespace vantrel::book

namespace {

// (price, order count, quantity)
typedef std::tuple<Price, uint32_t, Quantity> Level;
typedef std::vector<Level> Levels;

// Orders as each instantiation holds them.
template <class Ptr>
struct Orders;
template <>
struct Orders<std::shared_ptr<SimpleOrder>> {
  std::shared_ptr<SimpleOrder> make(bool buy, Price price, Quantity qty, Price stop = 0) {
    return std::make_shared<SimpleOrder>(buy, price, qty, stop);
  }
};
template <>
struct Orders<SimpleOrder *> {
  std::vector<std::unique_ptr<SimpleOrder>> kept;
  SimpleOrder *make(bool buy, Price price, Quantity qty, Price stop = 0) {
    kept.push_back(std::make_unique<SimpleOrder>(buy, price, qty, stop));
    return kept.back().get();
  }
};

template <class Book>
struct Publications : Book::TypedDepthListener, Book::TypedBboListener {
  void on_depth_change(const Book *book, const typename Book::DepthTracker *depth) override {
    EXPECT_EQ(&book->depth(), depth);
    calls.push_back("depth");
    if (publish_in_depth_listener) const_cast<typename Book::DepthTracker *>(depth)->published();
    if (throw_in_depth_listener) throw std::runtime_error("listener failed");
  }
  void on_bbo_change(const Book *book, const typename Book::DepthTracker *depth) override {
    EXPECT_EQ(&book->depth(), depth);
    calls.push_back("bbo");
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
  std::vector<std::string> calls;
  bool publish_in_depth_listener = false;
  bool throw_in_depth_listener = false;
};

struct QuietLogger : vantrel::book::Logger {
  void log_exception(const std::string &, const std::exception &ex) override {
    messages.push_back(ex.what());
  }
  void log_message(const std::string &message) override { messages.push_back(message); }
  std::vector<std::string> messages;
};

template <class Ptr>
class DepthBook : public ::testing::Test {
 protected:
  typedef DepthOrderBook<Ptr, 5> Book;
  typedef std::vector<std::string> Calls;

  DepthBook() {
    book.set_depth_listener(&listeners);
    book.set_bbo_listener(&listeners);
    book.set_logger(&logger);
  }

  Ptr buy(Price price, Quantity qty, OrderConditions conditions = 0) {
    Ptr order = orders.make(true, price, qty);
    book.add(order, conditions);
    return order;
  }
  Ptr sell(Price price, Quantity qty, OrderConditions conditions = 0) {
    Ptr order = orders.make(false, price, qty);
    book.add(order, conditions);
    return order;
  }

  Levels side(bool bid) const {
    Levels out;
    const auto &depth = book.depth();
    const vantrel::book::DepthLevel *slots = bid ? depth.bids() : depth.asks();
    for (int i = 0; i < 5 && slots[i].price() != 0; ++i)
      out.emplace_back(slots[i].price(), slots[i].order_count(), slots[i].aggregate_qty());
    auto collect = [&out](const auto &excess) {
      for (const vantrel::book::DepthLevel &level : excess)
        out.emplace_back(level.price(), level.order_count(), level.aggregate_qty());
    };
    if (bid)
      collect(depth.excess_bids());
    else
      collect(depth.excess_asks());
    return out;
  }
  // A trade at 100, then a buy stop for 10 at 106 (stop 105) held; asks of
  // 4 at 105 and `at_106` at 106; a buy of 1 at 105 then releases the stop,
  // which takes 3 at 105 and what it can at 106.
  void release_stop(OrderConditions conditions, Quantity at_106) {
    buy(100, 1);
    sell(100, 1);
    Ptr stop = orders.make(true, 106, 10, 105);
    book.add(stop, conditions);
    ASSERT_EQ(book.stopBids().size(), 1u);
    sell(105, 4);
    sell(106, at_106);
    buy(105, 1);
    ASSERT_TRUE(book.stopBids().empty());
  }

  Levels bids() const { return side(true); }
  Levels asks() const { return side(false); }

  Orders<Ptr> orders;  // outlives the book
  Publications<Book> listeners;
  QuietLogger logger;
  Book book;
};

typedef ::testing::Types<std::shared_ptr<SimpleOrder>, SimpleOrder *> PointerTypes;
TYPED_TEST_SUITE(DepthBook, PointerTypes);

TYPED_TEST(DepthBook, RestingOrderEntersAndBothListenersHearOnce) {
  this->buy(10, 100);
  EXPECT_EQ(this->bids(), (Levels{{10, 1, 100}}));
  EXPECT_TRUE(this->asks().empty());
  EXPECT_EQ(this->listeners.take(), (std::vector<std::string>{"depth", "bbo"}));
  EXPECT_FALSE(this->book.depth().changed());
}

TYPED_TEST(DepthBook, OrderFilledOnEntryNeverEntersTheDepth) {
  this->buy(10, 100);
  this->listeners.take();
  this->sell(10, 100);
  EXPECT_TRUE(this->bids().empty());
  EXPECT_TRUE(this->asks().empty());
  EXPECT_EQ(this->listeners.take(), (std::vector<std::string>{"depth", "bbo"}));
  // The ignored fills used the whole ignore quantity up.
  EXPECT_NO_THROW(this->book.depth().ignore_fill_qty(1, false));
  EXPECT_TRUE(this->logger.messages.empty());
}

TYPED_TEST(DepthBook, PartlyFilledIncomingOrderRestsWithItsRest) {
  this->buy(10, 100);
  this->sell(10, 150);
  EXPECT_TRUE(this->bids().empty());
  EXPECT_EQ(this->asks(), (Levels{{10, 1, 50}}));
}

TYPED_TEST(DepthBook, OneNotificationForAnOperationOfManyEvents) {
  this->sell(11, 5);
  this->sell(12, 5);
  this->sell(13, 5);
  this->listeners.take();
  this->buy(13, 12);  // three fills, one accept, one book update
  EXPECT_EQ(this->asks(), (Levels{{13, 1, 3}}));
  EXPECT_EQ(this->listeners.take(), (std::vector<std::string>{"depth", "bbo"}));
}

TYPED_TEST(DepthBook, MarketOrderWithNothingToMatchChangesNothing) {
  this->buy(10, 100);
  this->listeners.take();
  const ChangeId before = this->book.depth().last_change();
  this->buy(0, 30);  // rests as a market order, outside the depth
  this->sell(0, 0);  // rejected
  EXPECT_EQ(this->bids(), (Levels{{10, 1, 100}}));
  EXPECT_EQ(this->book.depth().last_change(), before);
  EXPECT_TRUE(this->listeners.take().empty());
}

TYPED_TEST(DepthBook, BboListenerOnlyForABestLevel) {
  this->buy(10, 100);
  this->sell(20, 100);
  this->listeners.take();
  this->buy(9, 5);  // behind the best bid
  EXPECT_EQ(this->listeners.take(), (std::vector<std::string>{"depth"}));
  this->sell(19, 5);  // a new best offer
  EXPECT_EQ(this->listeners.take(), (std::vector<std::string>{"depth", "bbo"}));
  this->buy(10, 5);  // more at the best bid
  EXPECT_EQ(this->listeners.take(), (std::vector<std::string>{"depth", "bbo"}));
}

// The change ids wrap after 2^32 visible changes; publication goes on
// across the wrap.
TYPED_TEST(DepthBook, ListenersHearChangesAcrossTheWrapOfTheChangeIds) {
  this->buy(10, 100);
  this->sell(20, 100);
  vantrel::book::DepthIdsForTests::start_at(this->book.depth(), 0xFFFFFFFEu);
  this->listeners.take();
  this->buy(9, 5);  // behind the best bid: id 0xFFFFFFFF
  EXPECT_EQ(this->listeners.take(), (std::vector<std::string>{"depth"}));
  this->sell(19, 5);  // a new best offer: id 0
  EXPECT_EQ(this->listeners.take(), (std::vector<std::string>{"depth", "bbo"}));
  EXPECT_EQ(this->book.depth().last_change(), 0u);
  this->buy(8, 5);
  EXPECT_EQ(this->listeners.take(), (std::vector<std::string>{"depth"}));
  this->buy(11, 5);
  EXPECT_EQ(this->listeners.take(), (std::vector<std::string>{"depth", "bbo"}));
}

TYPED_TEST(DepthBook, SixthBestBidChangesOnlyExcessLevels) {
  for (Price p = 105; p >= 101; --p) this->buy(p, 10);
  this->listeners.take();
  auto alone = this->buy(100, 10);
  EXPECT_TRUE(this->listeners.take().empty());
  this->book.cancel(alone);
  EXPECT_TRUE(this->listeners.take().empty());

  auto first = this->buy(100, 10);
  auto second = this->buy(100, 7);
  this->listeners.take();
  this->book.cancel(first);  // sharing its level: the id moves, inside excess
  EXPECT_EQ(this->listeners.take(), (std::vector<std::string>{"depth"}));
  EXPECT_EQ(this->bids().back(), (Level{100, 1, 7}));
  this->book.replace(second, 3);
  EXPECT_EQ(this->listeners.take(), (std::vector<std::string>{"depth"}));
  EXPECT_EQ(this->bids().back(), (Level{100, 1, 10}));
}

TYPED_TEST(DepthBook, ReplaceChangesSizeOrMovesTheOrder) {
  auto order = this->buy(100, 10);
  this->buy(100, 20);
  this->book.replace(order, 5);
  EXPECT_EQ(this->bids(), (Levels{{100, 2, 35}}));
  // A plain-pointer book without a simple order book's bookkeeping: keep the
  // order in step by hand before moving it.
  order->accept();
  order->replace(5, 100);
  this->book.replace(order, 0, 101);
  EXPECT_EQ(this->bids(), (Levels{{101, 1, 15}, {100, 1, 20}}));
}

TYPED_TEST(DepthBook, ReplaceToNothingTakesTheOrderOff) {
  auto order = this->buy(100, 10);
  this->book.replace(order, -10);  // replace lowers the level, cancel removes the order
  EXPECT_TRUE(this->bids().empty());

  auto shared = this->buy(100, 10);
  this->buy(100, 4);
  this->book.replace(shared, -25);  // clamped to the open quantity
  EXPECT_EQ(this->bids(), (Levels{{100, 1, 4}}));
  EXPECT_TRUE(this->logger.messages.empty());
}

TYPED_TEST(DepthBook, DepthListenerThatPublishesSuppressesTheBbo) {
  this->listeners.publish_in_depth_listener = true;
  this->buy(10, 100);
  EXPECT_EQ(this->listeners.take(), (std::vector<std::string>{"depth"}));
}

TYPED_TEST(DepthBook, FailingListenerIsReportedAgainAtTheNextUpdate) {
  this->listeners.throw_in_depth_listener = true;
  this->buy(10, 100);
  EXPECT_EQ(this->listeners.take(), (std::vector<std::string>{"depth"}));
  EXPECT_EQ(this->logger.messages, (std::vector<std::string>{"listener failed"}));
  EXPECT_TRUE(this->book.depth().changed());  // not published

  this->listeners.throw_in_depth_listener = false;
  auto none = this->orders.make(true, 10, 1);
  this->book.cancel(none);  // rejected: no book update, no notification
  EXPECT_TRUE(this->listeners.take().empty());
  this->buy(9, 1);
  EXPECT_EQ(this->listeners.take(), (std::vector<std::string>{"depth", "bbo"}));
}

TYPED_TEST(DepthBook, ListenersCanBeReplacedAndCleared) {
  Publications<typename TestFixture::Book> other;
  this->book.set_depth_listener(&other);
  this->book.set_bbo_listener(nullptr);
  this->buy(10, 100);
  EXPECT_TRUE(this->listeners.take().empty());
  EXPECT_EQ(other.take(), (std::vector<std::string>{"depth"}));
  this->book.set_depth_listener(nullptr);
  this->buy(11, 100);
  EXPECT_TRUE(other.take().empty());
  EXPECT_FALSE(this->book.depth().changed());  // published all the same
}

// The depth equals the book also where the events alone would mislead it.

TYPED_TEST(DepthBook, ImmediateOrCancelRestLeavesASharedLevel) {
  this->buy(100, 5);
  this->buy(100, 10, oc_immediate_or_cancel);  // nothing to trade with
  EXPECT_EQ(this->bids(), (Levels{{100, 1, 5}}));
  // Trading in part first: an all-or-none ask too big for the resting bid.
  this->sell(100, 8, oc_all_or_none);
  this->buy(100, 10, oc_immediate_or_cancel);  // takes the 8, its 2 are cancelled
  EXPECT_EQ(this->bids(), (Levels{{100, 1, 5}}));
  EXPECT_TRUE(this->asks().empty());
  EXPECT_TRUE(this->logger.messages.empty());
}

TYPED_TEST(DepthBook, ReleasedStopThatTradesEntersWithWhatRests) {
  this->release_stop(0, 3);
  EXPECT_EQ(this->bids(), (Levels{{106, 1, 4}}));
  EXPECT_TRUE(this->asks().empty());
  EXPECT_TRUE(this->logger.messages.empty());
}

TYPED_TEST(DepthBook, ReleasedStopFilledInFullNeverEnters) {
  this->release_stop(0, 20);
  EXPECT_TRUE(this->bids().empty());
  EXPECT_EQ(this->asks(), (Levels{{106, 1, 13}}));
  EXPECT_TRUE(this->logger.messages.empty());
}

TYPED_TEST(DepthBook, ReleasedImmediateOrCancelStopLeavesNoRest) {
  this->release_stop(oc_immediate_or_cancel, 3);
  EXPECT_TRUE(this->bids().empty());
  EXPECT_TRUE(this->asks().empty());
  EXPECT_TRUE(this->logger.messages.empty());
}

TYPED_TEST(DepthBook, ReplacedMarketOrderEntersOnlyWithALimitPrice) {
  auto market = this->buy(0, 10);  // nothing to match: rests as a market order
  this->buy(99, 5);
  this->book.replace(market, 5);  // still a market order: the depth stays
  EXPECT_EQ(this->bids(), (Levels{{99, 1, 5}}));
  this->book.replace(market, 0, 98);  // a limit price: enters with its open 15
  EXPECT_EQ(this->bids(), (Levels{{99, 1, 5}, {98, 1, 15}}));
  EXPECT_TRUE(this->logger.messages.empty());
}

// The same stop order held twice and released: the second entry's window
// holds a fill of the first entry (an all-or-none bid that takes both);
// only the second entry's own fills come before its trigger_stop.
TYPED_TEST(DepthBook, AStopOrderHeldTwiceTradesAsTwoEntries) {
  this->book.set_market_price(104);
  auto stop = this->orders.make(false, 96, 19, 96);
  this->book.add(stop);
  this->book.add(stop);  // held again: a second entry
  this->buy(96, 25, oc_all_or_none);
  this->book.set_market_price(95);  // releases both
  this->buy(90, 1);                 // submits them
  EXPECT_EQ(this->asks(), (Levels{{96, 1, 13}}));
  EXPECT_EQ(this->bids(), (Levels{{90, 1, 1}}));
  this->book.cancel(stop);
  EXPECT_TRUE(this->asks().empty());
  EXPECT_TRUE(this->logger.messages.empty());
}

// An order listener that copies the book when a buy is accepted, while the
// book is still delivering that operation's records.
template <class Book, class Ptr>
struct CopyOnBuyAccept : vantrel::book::OrderListener<Ptr> {
  const Book *book = nullptr;
  std::unique_ptr<Book> copy;
  void on_accept(const Ptr &order) override {
    if (book != nullptr && !copy && order->is_buy()) copy = std::make_unique<Book>(*book);
  }
  void on_reject(const Ptr &, const char *) override {}
  void on_fill(const Ptr &, const Ptr &, Quantity, Price) override {}
  void on_cancel(const Ptr &) override {}
  void on_cancel_reject(const Ptr &, const char *) override {}
  void on_replace(const Ptr &, const int64_t &, Price) override {}
  void on_replace_reject(const Ptr &, const char *) override {}
};

TYPED_TEST(DepthBook, CopiesAndMovesKeepTheDepthOfTheirOrders) {
  typedef typename TestFixture::Book Book;
  CopyOnBuyAccept<Book, TypeParam> copier;
  this->book.set_order_listener(&copier);
  this->sell(100, 10);
  this->sell(101, 3);
  copier.book = &this->book;
  this->buy(100, 4);  // copied after the accept, before the fill is delivered
  ASSERT_TRUE(copier.copy);
  Book &copy = *copier.copy;
  copy.set_order_listener(nullptr);
  EXPECT_EQ(in_step::depth_differs(copy), "");
  EXPECT_EQ(copy.depth().asks()[0].aggregate_qty(), 6u);
  copy.add(this->orders.make(true, 100, 2));  // filled in full on entry
  EXPECT_EQ(in_step::depth_differs(copy), "");

  Book moved(std::move(copy));
  EXPECT_EQ(in_step::depth_differs(moved), "");
  EXPECT_EQ(in_step::depth_differs(copy), "");  // empty, depth and maps alike
  EXPECT_EQ(copy.depth().asks()[0].price(), 0u);
  copy.add(this->orders.make(false, 105, 5));
  EXPECT_EQ(in_step::depth_differs(copy), "");
  copy = std::move(moved);
  EXPECT_EQ(in_step::depth_differs(copy), "");
  EXPECT_EQ(in_step::depth_differs(moved), "");
  EXPECT_EQ(copy.depth().asks()[0].aggregate_qty(), 4u);
}

// An order listener that assigns to the book when a buy is accepted, while
// the book still has that operation's fill to deliver: from itself, or from
// another book by copy or by move.
template <class Book, class Ptr>
struct AssignOnBuyAccept : CopyOnBuyAccept<Book, Ptr> {
  Book *target = nullptr;
  Book *source = nullptr;
  bool by_move = false;
  void on_accept(const Ptr &order) override {
    if (target == nullptr || !order->is_buy()) return;
    Book *into = target;
    target = nullptr;
    if (by_move)
      *into = std::move(*source);
    else
      *into = *source;
  }
};

TYPED_TEST(DepthBook, ABookAssignedToWhileItDeliversHasTheDepthOfItsOrders) {
  typedef typename TestFixture::Book Book;
  for (const int from : {0, 1, 2}) {  // itself, another by copy, another by move
    SCOPED_TRACE(from);
    Book book, other;
    AssignOnBuyAccept<Book, TypeParam> assigner;
    book.set_order_listener(&assigner);
    other.set_order_listener(&assigner);
    book.add(this->orders.make(false, 100, 10));
    other.add(this->orders.make(false, 100, 10));
    other.add(this->orders.make(false, 101, 7));
    assigner.target = &book;
    assigner.source = from == 0 ? &book : &other;
    assigner.by_move = from == 2;
    book.add(this->orders.make(true, 100, 4));  // accepted, then filled
    EXPECT_EQ(in_step::depth_differs(book), "");
    EXPECT_EQ(book.depth().asks()[0].aggregate_qty(), from == 0 ? 6u : 10u);
    book.add(this->orders.make(true, 100, 3));
    book.add(this->orders.make(false, 102, 3));
    EXPECT_EQ(in_step::depth_differs(book), "");
  }
}

// The same from a derived book's perform_callback before it calls the
// base, when no record's hooks run yet: the records of that operation from
// the one being delivered on pass the depth by, and no later ones.
template <class Ptr>
class AssigningDeliveryBook : public DepthOrderBook<Ptr, 5> {
 public:
  typedef DepthOrderBook<Ptr, 5> Base;
  using typename Base::TypedCallback;
  Base *source = nullptr;

 protected:
  void perform_callback(TypedCallback &cb) override {
    if (Base *from = source) {
      source = nullptr;
      static_cast<Base &>(*this) = *from;
    }
    Base::perform_callback(cb);
  }
};

// And from a matcher, after the book's own has traded: the records queued
// so far pass the depth by too.
template <class Ptr>
class AssigningMatcherBook : public DepthOrderBook<Ptr, 5> {
 public:
  typedef DepthOrderBook<Ptr, 5> Base;
  using typename Base::DeferredMatches;
  using typename Base::Tracker;
  using typename Base::TrackerMap;
  Base *source = nullptr;

 protected:
  bool match_order(Tracker &inbound, Price price, TrackerMap &orders, DeferredMatches &aons) override {
    const bool matched = Base::match_order(inbound, price, orders, aons);
    if (Base *from = source) {
      source = nullptr;
      static_cast<Base &>(*this) = *from;
    }
    return matched;
  }
};

TYPED_TEST(DepthBook, ABookAssignedToByItsMatcherHasTheDepthOfItsOrders) {
  AssigningMatcherBook<TypeParam> book;
  typename AssigningMatcherBook<TypeParam>::Base other;
  book.add(this->orders.make(false, 100, 10));
  other.add(this->orders.make(false, 100, 20));
  book.source = &other;
  book.add(this->orders.make(true, 100, 4));  // trades 4, then the book is made `other`
  EXPECT_EQ(in_step::depth_differs(book), "");
  EXPECT_EQ(book.depth().asks()[0].aggregate_qty(), 20u);
}

TYPED_TEST(DepthBook, ABookAssignedToBeforeARecordIsDeliveredHasTheDepthOfItsOrders) {
  AssigningDeliveryBook<TypeParam> book;
  typename AssigningDeliveryBook<TypeParam>::Base other;
  other.add(this->orders.make(false, 100, 10));
  book.add(this->orders.make(false, 200, 5));
  book.source = &other;
  book.add(this->orders.make(true, 50, 1));  // its first record finds the book made `other`
  EXPECT_EQ(in_step::depth_differs(book), "");
  book.add(this->orders.make(true, 90, 3));
  EXPECT_EQ(in_step::depth_differs(book), "");
  EXPECT_EQ(book.depth().bids()[0].aggregate_qty(), 3u);
}

// A book moved out of by its own listener, copied by its own matcher, or
// moved into itself: each book ends with the depth of its orders, and a
// copy's listeners hear of real changes only.
template <class Book, class Ptr>
struct MoveOutOnBuyAccept : CopyOnBuyAccept<Book, Ptr> {
  Book *from = nullptr;
  std::unique_ptr<Book> taken;
  void on_accept(const Ptr &order) override {
    if (from != nullptr && order->is_buy()) {
      taken = std::make_unique<Book>(std::move(*from));
      from = nullptr;
    }
  }
};

template <class Ptr>
class CopyingMatcherBook : public DepthOrderBook<Ptr, 5> {
 public:
  typedef DepthOrderBook<Ptr, 5> Base;
  using typename Base::DeferredMatches;
  using typename Base::Tracker;
  using typename Base::TrackerMap;
  std::unique_ptr<Base> copy;  // of the book's own part
  bool armed = false;

 protected:
  bool match_order(Tracker &inbound, Price price, TrackerMap &orders, DeferredMatches &aons) override {
    const bool matched = Base::match_order(inbound, price, orders, aons);
    if (armed) copy = std::make_unique<Base>(static_cast<const Base &>(*this));
    armed = false;
    return matched;
  }
};

TYPED_TEST(DepthBook, ABookCopiedOrMovedFromInTheMiddleOfAnOperationKeepsItsDepth) {
  typedef typename TestFixture::Book Book;
  {
    Book book;
    MoveOutOnBuyAccept<Book, TypeParam> mover;
    book.set_order_listener(&mover);
    book.set_market_price(100);
    book.add(this->orders.make(true, 95, 5, 101));  // a held buy stop, limit 95
    book.add(this->orders.make(false, 101, 3));
    mover.from = &book;
    book.add(this->orders.make(true, 101, 3));  // trades, releases the stop
    ASSERT_TRUE(mover.taken);
    EXPECT_EQ(in_step::depth_differs(book), "");
    EXPECT_EQ(book.depth().bids()[0].price(), 0u);
    EXPECT_EQ(in_step::depth_differs(*mover.taken), "");
  }
  {
    CopyingMatcherBook<TypeParam> book;
    book.add(this->orders.make(false, 100, 10));
    book.armed = true;
    book.add(this->orders.make(true, 100, 4));  // copied after the match
    ASSERT_TRUE(book.copy);
    EXPECT_EQ(in_step::depth_differs(*book.copy), "");
    EXPECT_EQ(book.copy->depth().asks()[0].aggregate_qty(), 6u);
    Publications<Book> seen;
    book.copy->set_depth_listener(&seen);
    book.copy->set_bbo_listener(&seen);
    book.copy->add(this->orders.make(true, 90, 1, 120));  // a held stop: no change
    EXPECT_TRUE(seen.take().empty());
  }
  {
    Book book;
    book.add(this->orders.make(false, 100, 10));
    book.add(this->orders.make(true, 99, 10));
    Book &same = book;
    book = std::move(same);
    EXPECT_EQ(book.bids().size() + book.asks().size(), 2u);
    EXPECT_EQ(in_step::depth_differs(book), "");
  }
}

// A book assigned from another has that book's depth, stamps included: it
// kept its own old stamps in the visible slots and then told its BBO
// listener of a best level that had not changed.
TYPED_TEST(DepthBook, ABookAssignedFromAnotherHasItsChangeStamps) {
  typedef typename TestFixture::Book Book;
  for (const bool by_move : {false, true}) {
    SCOPED_TRACE(by_move);
    Book x, y, source;
    x.add(this->orders.make(true, 100, 10));
    source.add(this->orders.make(true, 100, 10));
    for (Price p = 200; p < 204; ++p) y.add(this->orders.make(false, p, 10));
    y.add(this->orders.make(true, 99, 10));
    if (by_move)
      y = std::move(source);
    else
      y = x;
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(y.depth().bids()[i].last_change(), x.depth().bids()[i].last_change()) << i;
    EXPECT_EQ(y.depth().last_change(), x.depth().last_change());
    Publications<Book> seen_x, seen_y;
    x.set_bbo_listener(&seen_x);
    y.set_bbo_listener(&seen_y);
    for (Price p = 98; p > 94; --p) {  // worse bids only
      x.add(this->orders.make(true, p, 10));
      y.add(this->orders.make(true, p, 10));
    }
    EXPECT_EQ(seen_y.take(), seen_x.take());
    EXPECT_EQ(in_step::depth_differs(y), "");
  }
}

TYPED_TEST(DepthBook, MovedPartlyFilledOrderTakesItsOpenQuantity) {
  auto order = this->buy(100, 10);
  this->buy(100, 5);
  this->sell(100, 4);  // the first bid has 6 open
  this->book.replace(order, 0, 101);
  EXPECT_EQ(this->bids(), (Levels{{101, 1, 6}, {100, 1, 5}}));
  EXPECT_TRUE(this->logger.messages.empty());
}

}  // namespace
