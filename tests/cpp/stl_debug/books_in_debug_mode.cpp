// The depth books built in the standard library's debug mode (checked
// iterators: arithmetic past the end, use of an erased position): random
// adds of every kind (now and then of an order that is already in the
// book), cancels, replaces, market prices and now and then a copy of the
// book assigned back to it, with the depth checked
// against the resting orders after each step.  Debug mode changes
// the containers' layout, so this is a program of its own, without
// GoogleTest; it exits non-zero on the first problem.
#include "book/depth_order_book.h"
#include "simple/simple_order.h"
#include "simple/simple_order_book.h"
#include "../test_in_step.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

using vantrel::book::OrderConditions;
using vantrel::book::Price;
using vantrel::book::Quantity;
using vantrel::simple::SimpleOrder;

namespace {

// Orders as a book of pointer type P holds them, and their owner.
template <class P>
struct Orders;

template <>
struct Orders<SimpleOrder *> {
  std::deque<std::unique_ptr<SimpleOrder>> storage;
  std::vector<SimpleOrder *> all;
  SimpleOrder *make(bool buy, Price price, Quantity qty, Price stop, OrderConditions conditions) {
    storage.push_back(std::make_unique<SimpleOrder>(buy, price, qty, stop, conditions));
    all.push_back(storage.back().get());
    return all.back();
  }
};

template <>
struct Orders<in_step::SharedOrder> {
  std::vector<in_step::SharedOrder> all;
  in_step::SharedOrder make(bool buy, Price price, Quantity qty, Price stop, OrderConditions conditions) {
    all.push_back(std::make_shared<SimpleOrder>(buy, price, qty, stop, conditions));
    return all.back();
  }
};

template <class Book, class P>
bool run(const char *name, uint64_t seed, int steps, in_step::InStepListener *listener) {
  std::mt19937_64 rng(seed);
  auto pick = [&](uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng); };
  auto chance = [&](int percent) { return pick(1, 100) <= uint64_t(percent); };
  Orders<P> orders;  // declared before the book: outlives it
  std::vector<P> twice;
  Book book;
  in_step::RecordingLogger logger;
  book.set_logger(&logger);
  if constexpr (std::is_same_v<P, in_step::SharedOrder>) book.set_order_listener(listener);
  static const OrderConditions conditions_by_roll[] = {0, 0, 0, 0, 1, 2, 3};
  for (int i = 0; i < steps; ++i) {
    const uint64_t roll = pick(1, 100);
    if (roll <= 2 && !orders.all.empty()) {
      // Again: an order with two entries is never replaced below (a
      // replace moves one entry, and the order then reads a price that the
      // other entry does not have).
      const P order = orders.all[orders.all.size() - 1 - pick(0, std::min<uint64_t>(orders.all.size(), 20) - 1)];
      twice.push_back(order);
      book.add(order);
    } else if (roll <= 50 || orders.all.empty()) {
      const Price stop = chance(15) ? Price(pick(90, 110)) : 0;
      const OrderConditions conditions = conditions_by_roll[pick(0, 6)];
      book.add(orders.make(chance(50), chance(8) ? 0 : Price(pick(90, 110)), pick(1, 30), stop, conditions),
               conditions);
    } else {
      const P order = orders.all[orders.all.size() - 1 - pick(0, std::min<uint64_t>(orders.all.size(), 50) - 1)];
      if (roll <= 70 || std::find(twice.begin(), twice.end(), order) != twice.end())
        book.cancel(order);
      else if (roll <= 95)
        book.replace(order, static_cast<int64_t>(pick(0, 20)) - 10, chance(50) ? 0 : Price(pick(90, 110)));
      else
        book.set_market_price(Price(pick(90, 110)));
    }
    if (i % 500 == 499) {
      // A snapshot and a restore: the copy rebuilds its index of resting
      // orders, and so does the book assigned from it.
      Book snapshot(book);
      book = snapshot;
    } else if (i % 500 == 249) {
      // Assigned to itself: its maps' positions may be invalidated.
      Book &same = book;
      book = same;
    }
    std::string problem = logger.failures.empty() ? in_step::depth_differs(book) : logger.failures.front();
    if (!problem.empty()) {
      std::printf("%s seed %llu step %d: %s\n", name, static_cast<unsigned long long>(seed), i, problem.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main() {
  bool ok = true;
  for (uint64_t seed = 1; seed <= 20 && ok; ++seed) {
    in_step::InStepListener listener;
    ok = run<vantrel::book::DepthOrderBook<in_step::SharedOrder, 5>, in_step::SharedOrder>(
             "DepthOrderBook<shared_ptr, 5>", seed, 3000, &listener) &&
         run<vantrel::simple::SimpleOrderBook<5>, SimpleOrder *>("SimpleOrderBook<5>", seed, 3000, nullptr) &&
         run<vantrel::simple::SimpleOrderBook<2>, SimpleOrder *>("SimpleOrderBook<2>", seed, 3000, nullptr);
  }
  std::printf("books in debug mode: %s\n", ok ? "sound" : "FAILED");
  return ok ? 0 : 1;
}
