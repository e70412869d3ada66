// Time priority inside a price level: after every operation, the entries at
// each price of bids() and asks() stand in the order in which they entered
// the book (an add, or a replace, which re-enters at the back).  Random
// sequences of adds near the touch (some crossing, some market orders),
// cancels and replaces with and without a new price, on a book whose
// resting maps are also changed from outside now and then, as a live view
// can (the book then finds its bearings again).
#include "book/order_book.h"
#include "book/order_listener.h"
#include "simple/simple_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

using vantrel::book::OrderBook;
using vantrel::book::OrderListener;
using vantrel::book::Price;
using vantrel::book::Quantity;
using vantrel::simple::SimpleOrder;

namespace {

typedef OrderBook<SimpleOrder *> Book;

// Keeps the orders in step with the book, as their owner must, and numbers
// each entry into the book: the caller stamps an add, the listener a
// successful replace.
class Arrivals : public OrderListener<SimpleOrder *> {
 public:
  void stamp(const SimpleOrder *order) { seq[order] = ++clock; }
  void on_accept(SimpleOrder *const &order) override { order->accept(); }
  void on_reject(SimpleOrder *const &, const char *) override {}
  void on_fill(SimpleOrder *const &order, SimpleOrder *const &counter, Quantity qty,
               Price price) override {
    order->fill(qty, qty * price, ++fills);
    counter->fill(qty, qty * price, fills);
  }
  void on_cancel(SimpleOrder *const &order) override { order->cancel(); }
  void on_cancel_reject(SimpleOrder *const &, const char *) override {}
  void on_replace(SimpleOrder *const &order, const int64_t &delta, Price price) override {
    order->replace(Quantity(delta), price);
    stamp(order);
  }
  void on_replace_reject(SimpleOrder *const &, const char *) override {}

  std::unordered_map<const SimpleOrder *, uint64_t> seq;
  uint64_t clock = 0;
  uint64_t fills = 0;
};

// "" when every run of equal prices is in arrival order, else where not.
std::string check_priority(const Book::TrackerMap &side, const Arrivals &arrivals) {
  const SimpleOrder *previous = nullptr;
  Price previous_price = 0;
  for (const auto &entry : side) {
    const SimpleOrder *order = entry.second.ptr();
    if (previous != nullptr && previous_price == entry.first.price() &&
        arrivals.seq.at(previous) >= arrivals.seq.at(order))
      return "order " + std::to_string(order->order_id_) + " ahead of its time at " +
             std::to_string(previous_price);
    previous = order;
    previous_price = entry.first.price();
  }
  return "";
}

void run_sequence(uint64_t seed, int steps) {
  std::mt19937_64 rng(seed);
  auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  Book book;
  Arrivals arrivals;
  book.set_order_listener(&arrivals);
  std::vector<std::unique_ptr<SimpleOrder>> orders;
  auto some_order = [&]() -> SimpleOrder * {
    return orders.empty() ? nullptr : orders[std::size_t(pick(0, int64_t(orders.size()) - 1))].get();
  };
  for (int step = 0; step < steps; ++step) {
    const int64_t roll = pick(0, 99);
    if (roll < 55 || orders.empty()) {
      const bool buy = pick(0, 1) == 1;
      // Few prices, so that levels hold several orders and often empty.
      Price price = Price(buy ? pick(95, 101) : pick(99, 105));
      if (pick(0, 49) == 0) price = 0;
      orders.push_back(std::make_unique<SimpleOrder>(buy, price, Quantity(pick(1, 5) * 10)));
      arrivals.stamp(orders.back().get());
      const bool ioc = pick(0, 19) == 0;
      book.add(orders.back().get(), ioc ? vantrel::book::OrderConditions(vantrel::book::oc_immediate_or_cancel) : vantrel::book::OrderConditions(0));
    } else if (roll < 75) {
      book.cancel(some_order());
    } else if (roll < 95) {
      SimpleOrder *order = some_order();
      const Price new_price = pick(0, 1) == 0 ? vantrel::book::PRICE_UNCHANGED
                                              : Price(order->is_buy() ? pick(95, 100) : pick(100, 105));
      book.replace(order, pick(-2, 2) * 10, new_price);
    } else {
      // A change from outside: an entry erased or added behind the book's back.
      auto &side = const_cast<Book::TrackerMap &>(pick(0, 1) == 0 ? book.bids() : book.asks());
      if (!side.empty() && pick(0, 1) == 0) {
        auto at = side.begin();
        std::advance(at, pick(0, int64_t(side.size()) - 1));
        side.erase(at);
      } else if (!side.empty()) {
        auto at = side.begin();
        std::advance(at, pick(0, int64_t(side.size()) - 1));
        orders.push_back(std::make_unique<SimpleOrder>(&side == &book.bids(), at->first.price(), 10));
        orders.back()->accept();
        arrivals.stamp(orders.back().get());
        side.emplace(at->first, Book::Tracker(orders.back().get()));
      }
    }
    const std::string bids = check_priority(book.bids(), arrivals);
    const std::string asks = check_priority(book.asks(), arrivals);
    ASSERT_EQ(bids, "") << "seed " << seed << " step " << step;
    ASSERT_EQ(asks, "") << "seed " << seed << " step " << step;
  }
}

TEST(OrderBookPriority, EntriesAtOnePriceKeepArrivalOrder) {
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    run_sequence(seed, 3000);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
