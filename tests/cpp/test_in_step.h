// Pieces the property tests share: an order listener that keeps
// shared-pointer orders in step with a book's events (the way the simple
// order book does for its own orders), a logger that collects every
// failure the delivery loop catches (each is a broken invariant there), and
// the check that a depth is the aggregation of its book's resting orders.
#pragma once

#include "book/depth.h"
#include "book/depth_level.h"
#include "book/logger.h"
#include "book/order_listener.h"
#include "simple/simple_order.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace in_step {

typedef std::shared_ptr<vantrel::simple::SimpleOrder> SharedOrder;

// A held stop order is accepted when it is held (its accept_stop reaches an
// order listener as on_accept); one released before it was ever held is
// accepted when it enters, so that a later replace changes it as the book
// changes its entry.
class InStepListener : public vantrel::book::OrderListener<SharedOrder> {
 public:
  typedef vantrel::book::Price Price;
  typedef vantrel::book::Quantity Quantity;

  void on_accept(const SharedOrder &order) override { order->accept(); }
  void on_trigger_stop(const SharedOrder &order) override { order->accept(); }
  void on_reject(const SharedOrder &, const char *) override {}
  void on_fill(const SharedOrder &order, const SharedOrder &counter, Quantity qty,
               Price price) override {
    const vantrel::book::FillId id = ++fill_id_;
    const vantrel::book::Cost cost = qty * price;
    counter->fill(qty, cost, id);
    order->fill(qty, cost, id);
  }
  void on_cancel(const SharedOrder &order) override { order->cancel(); }
  void on_cancel_reject(const SharedOrder &, const char *) override {}
  void on_replace(const SharedOrder &order, const int64_t &delta, Price price) override {
    order->replace(static_cast<Quantity>(delta), price);
  }
  void on_replace_reject(const SharedOrder &, const char *) override {}

 private:
  vantrel::book::FillId fill_id_ = 0;
};

class RecordingLogger : public vantrel::book::Logger {
 public:
  void log_exception(const std::string &message, const std::exception &ex) override {
    failures.push_back(message + ex.what());
  }
  void log_message(const std::string &message) override { failures.push_back(message); }
  std::vector<std::string> failures;
};

// ---- depth versus book

typedef vantrel::book::Price Price;
typedef vantrel::book::Quantity Quantity;

// (price, order count, total open quantity)
typedef std::tuple<Price, uint64_t, Quantity> Level;
typedef std::vector<Level> Levels;

inline std::string describe(const Levels &levels) {
  std::ostringstream out;
  for (const Level &l : levels)
    out << " " << std::get<0>(l) << "x" << std::get<1>(l) << "=" << std::get<2>(l);
  return out.str();
}

template <class TrackerMap>
Levels aggregate(const TrackerMap &side) {
  Levels out;
  for (const auto &entry : side) {
    const Price price = entry.first.price();
    if (price == 0) continue;  // resting market orders are not in the depth
    if (!out.empty() && std::get<0>(out.back()) == price) {
      std::get<1>(out.back()) += 1;
      std::get<2>(out.back()) += entry.second.open_qty();
    } else {
      out.emplace_back(price, 1, entry.second.open_qty());
    }
  }
  return out;
}

// The visible levels, then the excess ones; `problem` names a broken rule
// of their layout.
template <int SIZE, class ExcessMap>
Levels depth_levels(const vantrel::book::DepthLevel *slots, const ExcessMap &excess,
                    std::string &problem) {
  Levels out;
  int occupied = 0;
  for (int i = 0; i < SIZE && slots[i].price() != 0; ++i, ++occupied)
    out.emplace_back(slots[i].price(), slots[i].order_count(), slots[i].aggregate_qty());
  for (int i = occupied; i < SIZE; ++i)
    if (slots[i].price() != 0 || slots[i].order_count() != 0 || slots[i].aggregate_qty() != 0)
      problem = "a free slot is not empty";
  if (!excess.empty() && occupied < SIZE) problem = "excess levels while a visible slot is free";
  for (const vantrel::book::DepthLevel &level : excess) {
    if (!level.is_excess()) problem = "an excess level is not marked excess";
    out.emplace_back(level.price(), level.order_count(), level.aggregate_qty());
  }
  return out;
}

// Empty when the depth of `book` (visible and excess levels) is the
// aggregation of its bids and asks; else what differs.
template <class Depth>
struct visible_levels;
template <int SIZE>
struct visible_levels<vantrel::book::Depth<SIZE>> {
  static constexpr int value = SIZE;
};

template <class Book>
std::string depth_differs(const Book &book) {
  std::string problem;
  const auto &depth = book.depth();
  constexpr int size = visible_levels<std::decay_t<decltype(book.depth())>>::value;
  const Levels depth_bids = depth_levels<size>(depth.bids(), depth.excess_bids(), problem);
  const Levels depth_asks = depth_levels<size>(depth.asks(), depth.excess_asks(), problem);
  if (!problem.empty()) return problem;
  const Levels book_bids = aggregate(book.bids());
  const Levels book_asks = aggregate(book.asks());
  if (depth_bids != book_bids)
    return "bids: depth" + describe(depth_bids) + " / book" + describe(book_bids);
  if (depth_asks != book_asks)
    return "asks: depth" + describe(depth_asks) + " / book" + describe(book_asks);
  return "";
}

}  // namespace in_step
