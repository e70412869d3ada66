// The depth always equals the book: after every add, cancel and replace the
// depth's levels (visible, then excess) are the aggregation by price of the
// resting limit orders of bids() and asks(), best first, with the visible
// slots holding the best five.  Random operation sequences, seeded and
// repeatable, on the shared-pointer depth book (kept in step by an order
// listener, as a caller must) and on the simple order book.
#include "book/depth_order_book.h"
#include "book/logger.h"
#include "book/order_listener.h"
#include "simple/simple_order.h"
#include "simple/simple_order_book.h"
#include "test_in_step.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using vantrel::book::Cost;
using vantrel::book::DepthOrderBook;
using vantrel::book::FillId;
using vantrel::book::Logger;
using vantrel::book::OrderConditions;
using vantrel::book::OrderListener;
using vantrel::book::Price;
using vantrel::book::Quantity;
using vantrel::simple::SimpleOrder;
using vantrel::simple::SimpleOrderBook;

namespace {

// Two kinds of book are driven with random operations, and each book is compared with its own
// depth and orders after every operation. A kind class supplies the pointer type, the book type
// and an Owner that creates orders and keeps them alive, so one PropertyRun template serves both.
// Each run draws all its choices from one seeded generator, applies an operation, then checks. The
// first mismatch ends that seed's run, while the remaining seeds still get theirs.
typedef std::shared_ptr<SimpleOrder> SharedOrder;
typedef DepthOrderBook<SharedOrder, 5> SharedDepthBook;

using in_step::InStepListener;
using in_step::RecordingLogger;

struct SharedBookKind {
  typedef SharedOrder Ptr;
  typedef SharedDepthBook Book;
  // The book receives the address of the listener held here, so an Owner must stay in place and
  // outlive its book.
  struct Owner {
    InStepListener listener;
    std::vector<Ptr> orders;
    void attach(Book &book) { book.set_order_listener(&listener); }
    Ptr make(bool buy, Price price, Quantity qty, Price stop, OrderConditions conditions) {
      orders.push_back(std::make_shared<SimpleOrder>(buy, price, qty, stop, conditions));
      return orders.back();
    }
  };
  static const char *name() { return "DepthOrderBook<shared_ptr>"; }
  static bool may_replace(const Ptr &) { return true; }
};

struct SimpleBookKind {
  typedef SimpleOrder *Ptr;
  typedef SimpleOrderBook<5> Book;
  struct Owner {
    // Owns the orders that the raw pointers refer to; each is a separate heap object, so its
    // address holds as the containers grow.
    std::deque<std::unique_ptr<SimpleOrder>> storage;  // outlives nothing the book holds
    std::vector<Ptr> orders;
    void attach(Book &) {}
    Ptr make(bool buy, Price price, Quantity qty, Price stop, OrderConditions conditions) {
      storage.push_back(std::make_unique<SimpleOrder>(buy, price, qty, stop, conditions));
      orders.push_back(storage.back().get());
      return orders.back();
    }
  };
  static const char *name() { return "SimpleOrderBook<5>"; }
  static bool may_replace(const Ptr &) { return true; }
};

template <class Kind>
class PropertyRun {
 public:
  typedef typename Kind::Ptr Ptr;
  typedef typename Kind::Book Book;

  // Listener and logger are connected before the first operation, so no record can pass them by.
  explicit PropertyRun(uint64_t seed) : seed_(seed), rng_(seed) {
    owner_.attach(book_);
    book_.set_logger(&logger_);
  }

  // Runs up to `count` operations; returns how many were checked.  Stops at
  // the first broken invariant, which it reports.
  int run(int count) {
    // The check follows each single operation, so a reported problem first showed after operation
    // i. The return value counts that one too: failing at i = 4 returns 5.
    for (int i = 0; i < count; ++i) {
      step();
      std::string problem = check();
      if (!problem.empty()) {
        std::ostringstream out;
        out << Kind::name() << " seed " << seed_ << ", operation " << i << ": " << problem
            << "\nlast operations:";
        for (const std::string &op : recent_) out << "\n  " << op;
        ADD_FAILURE() << out.str();
        return i + 1;
      }
    }
    return count;
  }

 private:
  // Both bounds are inclusive. Adding, removing or reordering draws changes the operations that a
  // given seed produces from there on.
  uint64_t pick(uint64_t lo, uint64_t hi) {
    return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_);
  }
  // With percent 8, the draws 1 to 8 out of 100 succeed; 0 never does and 100 always does.
  bool chance(int percent) { return pick(1, 100) <= uint64_t(percent); }

  void note(const std::string &op) {
    recent_.push_back(op);
    if (recent_.size() > 12) recent_.pop_front();
  }

  // Only 31 prices, so orders often share a level or cross, yet a side can still have more than
  // the five visible levels.
  Price band_price() { return pick(85, 115); }

  void step() {
    // About 50% adds, 18% cancels, 26% replaces and 6% market price changes. With no orders yet
    // the step is always an add, which some_order() relies on.
    const uint64_t roll = pick(1, 100);
    if (roll <= 50 || owner_.orders.empty())
      add_new();
    else if (roll <= 68)
      cancel_one();
    else if (roll <= 94)
      replace_one();
    else
      set_market();
  }

  void add_new() {
    const bool buy = chance(50);
    const Price price = chance(8) ? 0 : band_price();
    Quantity qty = chance(10) ? pick(30, 120) : pick(1, 25);
    // Drawn last so that it overrides either size range: about one add in a hundred has zero
    // quantity.
    if (chance(1)) qty = 0;
    const Price stop = chance(15) ? band_price() : 0;
    static const OrderConditions conditions_by_roll[] = {0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3};
    // The bounds must match the eleven table entries. Condition 0 comes up 5 times in 11, and 1, 2
    // and 3 twice each.
    const OrderConditions conditions = conditions_by_roll[pick(0, 10)];
    Ptr order = owner_.make(buy, price, qty, stop, conditions);
    std::ostringstream op;
    op << "add #" << order->order_id_ << (buy ? " buy " : " sell ") << qty << " @ " << price
       << " stop " << stop << " cond " << conditions << " (market " << book_.market_price()
       << ")";
    // Noted before the book is called, so the text shows the market price the order met.
    note(op.str());
    book_.add(order, conditions);
  }

  // Needs at least one order, or window - 1 would wrap around. With 100 orders the window is 60
  // and the index runs from 40 to 99. Orders are never removed from the list, so cancels and
  // replaces also name ones that have already finished.
  Ptr some_order() {
    // Mostly recent orders, which are the likeliest to rest.
    const std::size_t n = owner_.orders.size();
    const std::size_t window = n < 60 ? n : 60;
    return owner_.orders[n - 1 - pick(0, window - 1)];
  }

  void cancel_one() {
    Ptr order = some_order();
    note("cancel #" + std::to_string(order->order_id_));
    book_.cancel(order);
  }

  void replace_one() {
    Ptr order = some_order();
    if (!Kind::may_replace(order)) return cancel_one();
    // The cast comes before the subtraction to keep it signed; delta runs from -15 to 15.
    int64_t delta = static_cast<int64_t>(pick(0, 30)) - 15;
    const Price new_price = chance(50) ? 0 : band_price();
    std::ostringstream op;
    // Reads the order before the replace changes it, so a report shows the state the operation
    // started from.
    op << "replace #" << order->order_id_ << " by " << delta << " to " << new_price
       << " (was " << order->order_qty() << " @ " << order->price() << ", open "
       << order->open_qty() << ", state " << order->state() << ")";
    note(op.str());
    book_.replace(order, delta, new_price);
  }

  void set_market() {
    const Price price = chance(5) ? 0 : band_price();
    note("set_market_price " + std::to_string(price));
    book_.set_market_price(price);
  }

  // Compares each order's own open quantity and price with its tracker and map key. The depth
  // comparison alone would not show that the caller's order object had fallen out of step.
  template <class TrackerMap>
  static std::string check_orders(const TrackerMap &side) {
    for (const auto &entry : side) {
      const auto &order = entry.second.ptr();
      if (order->open_qty() != entry.second.open_qty() || order->price() != entry.first.price()) {
        std::ostringstream out;
        out << "order #" << order->order_id_ << " reads open " << order->open_qty() << " @ "
            << order->price() << ", its tracker " << entry.second.open_qty() << " @ "
            << entry.first.price();
        return out.str();
      }
    }
    return "";
  }

  std::string check() {
    // The logger's failures are never cleared, and they come first because a failed delivery can
    // be what put the depth or the orders out of step.
    if (!logger_.failures.empty()) return "delivery reported: " + logger_.failures.front();
    std::string problem = in_step::depth_differs(book_);
    if (!problem.empty()) return problem;
    problem = check_orders(book_.bids());
    if (problem.empty()) problem = check_orders(book_.asks());
    return problem;
  }

  uint64_t seed_;
  std::mt19937_64 rng_;
  // Like the owner, declared before the book, which is given its address; members are destroyed in
  // reverse order.
  RecordingLogger logger_;
  typename Kind::Owner owner_;  // declared before the book: outlives it
  Book book_;
  std::deque<std::string> recent_;
};

const int kSeeds = 40;
const int kOperationsPerSeed = 3000;

// Each seed gets a fresh book, owner and generator. Without failures the result is 40 * 3000 =
// 120000; a lower count means some run stopped early.
template <class Kind>
int run_all() {
  int checked = 0;
  for (uint64_t seed = 1; seed <= uint64_t(kSeeds); ++seed) {
    PropertyRun<Kind> run(seed);
    checked += run.run(kOperationsPerSeed);
  }
  return checked;
}

// Contains no assertion of its own: the test fails through the ADD_FAILURE in run(), and the
// printed count shows how far the runs got.
TEST(DepthProperty, SharedPointerBookKeptInStep) {
  const int checked = run_all<SharedBookKind>();
  std::cout << "[ property ] " << SharedBookKind::name() << ": " << checked
            << " operations checked" << std::endl;
}

TEST(DepthProperty, SimpleOrderBook) {
  const int checked = run_all<SimpleBookKind>();
  std::cout << "[ property ] " << SimpleBookKind::name() << ": " << checked
            << " operations checked" << std::endl;
}

}  // namespace
