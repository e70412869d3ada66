// Order flows for the engine benchmarks, over a book of realistic shape.
//
// Every flow starts with a warm-up that leaves about 4000 live orders over a
// few hundred price levels around the mid (passive orders at the touch or up
// to `reach` ticks behind it, nearer ticks likelier).  Crossing orders eat
// the touch and passive orders refill it, so the mid wanders.  A flow is a
// list of operations cut into phases; only the timed phases are measured,
// the others keep the book at its shape (for instance, the cancels that
// follow a timed batch of adds).
//
// A flow is generated once on a simple order book, which keeps its orders in
// step with the events, so that the generator knows which orders are live
// and what rests at the touch.  Every repetition replays it on a fresh book
// with a fresh client, which makes each order just before entering it and
// lets it go when it is done, as any caller must (the measured time
// includes both): a shared-pointer client drops its share after the order's
// last operation in the flow, a plain-pointer client frees an order once the
// book no longer holds it.
#pragma once

#include "book/depth_order_book.h"
#include "book/order_book.h"
#include "book/order_listener.h"
#include "simple/simple_order.h"
#include "simple/simple_order_book.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace bench {

using vantrel::book::Cost;
using vantrel::book::FillId;
using vantrel::book::OrderConditions;
using vantrel::book::Price;
using vantrel::book::Quantity;
using vantrel::simple::SimpleOrder;

typedef std::shared_ptr<SimpleOrder> SharedOrder;

constexpr std::size_t kLiveOrders = 4000;
constexpr Price kMid = 100000;

struct OrderTerms {
  bool buy;
  Price price;
  Quantity qty;
  OrderConditions conditions;
};

struct Op {
  enum Kind : uint8_t { add, cancel, replace } kind;
  uint32_t order;  // index into the flow's orders
  int64_t delta;   // replace only
  Price new_price; // replace only
};

struct Phase {
  std::size_t end;  // one past its last operation
  bool timed;
};

struct Flow {
  std::vector<OrderTerms> orders;
  std::vector<Op> ops;
  std::vector<uint32_t> last_op;  // per order: its last operation in the flow
  std::vector<Phase> phases;
  std::size_t timed_ops = 0;
  std::size_t fills = 0;      // fill events in the timed phases
  std::size_t resting = 0;    // live orders at the end
  std::size_t levels = 0;     // price levels at the end, both sides
};

// The shapes of flow.  `reach` sets how far behind the touch passive orders
// go: 100 gives about 20 orders per level near the touch, 20 about 100.
enum class Workload { add, cancel, cross_one, cross_many, mixed };
constexpr Workload kWorkloads[] = {Workload::add, Workload::cancel, Workload::cross_one,
                                  Workload::cross_many, Workload::mixed};

inline const char *workload_name(Workload w) {
  switch (w) {
    case Workload::add: return "rest-only add";
    case Workload::cancel: return "cancel";
    case Workload::cross_one: return "cross, fills one";
    case Workload::cross_many: return "cross, fills several";
    case Workload::mixed: return "mixed";
  }
  return "?";
}

class FlowMaker {
 public:
  FlowMaker(int64_t reach, uint64_t seed) : reach_(reach), rng_(seed) {}

  Flow make(Workload workload, std::size_t timed_ops) {
    for (std::size_t i = 0; i < kLiveOrders; ++i) add_passive();
    end_phase(false);
    switch (workload) {
      case Workload::add:
        // Batches of adds that rest, each followed by as many cancels.
        while (flow_.timed_ops < timed_ops) {
          for (int i = 0; i < 1000; ++i) add_passive();
          end_phase(true);
          for (int i = 0; i < 1000; ++i) cancel_some();
          end_phase(false);
        }
        break;
      case Workload::cancel:
        while (flow_.timed_ops < timed_ops) {
          for (int i = 0; i < 1000; ++i) add_passive();
          end_phase(false);
          for (int i = 0; i < 1000; ++i) cancel_some();
          end_phase(true);
        }
        break;
      case Workload::cross_one:
        // Each takes exactly the first order at the other touch.
        while (flow_.timed_ops < timed_ops) {
          for (int i = 0; i < 500; ++i) {
            const bool buy = pick(0, 1) == 1;
            const auto &other = buy ? book_.asks() : book_.bids();
            if (other.empty()) continue;
            cross(buy, other.begin()->first.price(), other.begin()->second.open_qty(), 0);
          }
          end_phase(true);
          refill();
          end_phase(false);
        }
        break;
      case Workload::cross_many:
        // Immediate-or-cancel orders two ticks through the touch, sized to
        // take two to eight resting orders.
        while (flow_.timed_ops < timed_ops) {
          for (int i = 0; i < 500; ++i) {
            const bool buy = pick(0, 1) == 1;
            const auto &other = buy ? book_.asks() : book_.bids();
            if (other.empty()) continue;
            const int take = int(pick(2, 8));
            Quantity qty = 0;
            int taken = 0;
            for (auto it = other.begin(); it != other.end() && taken < take; ++it, ++taken)
              qty += it->second.open_qty();
            const Price touch = other.begin()->first.price();
            cross(buy, buy ? touch + 2 : touch - 2, qty, vantrel::book::oc_immediate_or_cancel);
          }
          end_phase(true);
          refill();
          end_phase(false);
        }
        break;
      case Workload::mixed:
        // 60% adds, 25% cancels, 10% replaces, 5% crossing orders (market
        // orders or immediate-or-cancel limit orders); the crossing size
        // follows the book's size so that the book keeps its shape.
        while (flow_.timed_ops < timed_ops) {
          for (int i = 0; i < 1000; ++i) {
            const int64_t roll = pick(0, 99);
            if (roll < 60) {
              add_passive();
            } else if (roll < 85) {
              cancel_some();
            } else if (roll < 95) {
              replace_some();
            } else {
              const bool buy = pick(0, 1) == 1;
              const double scale = double(live_count()) / double(kLiveOrders);
              const Quantity qty = Quantity(double(pick(200, 570)) * scale * scale) + 1;
              if (pick(0, 1) == 0) {
                const auto &other = buy ? book_.asks() : book_.bids();
                Quantity there = 0;
                for (const auto &entry : other) there += entry.second.open_qty();
                cross(buy, 0, std::min(qty, there / 2 + 1), 0);
              } else {
                const Price touch = touch_price(!buy);
                cross(buy, buy ? touch + 3 : touch - 3, qty,
                      vantrel::book::oc_immediate_or_cancel);
              }
            }
          }
          end_phase(true);
        }
        break;
    }
    flow_.resting = book_.bids().size() + book_.asks().size();
    flow_.levels = count_levels(book_.bids()) + count_levels(book_.asks());
    flow_.fills = timed_fills_;
    flow_.last_op.assign(flow_.orders.size(), 0);
    for (uint32_t i = 0; i < flow_.ops.size(); ++i) flow_.last_op[flow_.ops[i].order] = i;
    return std::move(flow_);
  }

 private:
  // Counts fills while a timed phase is generated.
  class FillCounter : public vantrel::book::OrderListener<SimpleOrder *> {
   public:
    void on_accept(SimpleOrder *const &) override {}
    void on_reject(SimpleOrder *const &, const char *) override {}
    void on_fill(SimpleOrder *const &, SimpleOrder *const &, Quantity, Price) override { ++fills; }
    void on_cancel(SimpleOrder *const &) override {}
    void on_cancel_reject(SimpleOrder *const &, const char *) override {}
    void on_replace(SimpleOrder *const &, const int64_t &, Price) override {}
    void on_replace_reject(SimpleOrder *const &, const char *) override {}
    std::size_t fills = 0;
  };

  template <class Map>
  static std::size_t count_levels(const Map &map) {
    std::size_t levels = 0;
    for (auto it = map.begin(); it != map.end(); it = map.upper_bound(it->first)) ++levels;
    return levels;
  }

  int64_t pick(int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng_);
  }

  Price touch_price(bool buy) {
    const auto &side = buy ? book_.bids() : book_.asks();
    if (side.empty()) return buy ? kMid - 1 : kMid + 1;
    return side.begin()->first.price();
  }

  void end_phase(bool timed) {
    if (timed) {
      flow_.timed_ops += flow_.ops.size() - phase_start_;
      timed_fills_ += fills_.fills - fills_at_start_;
    }
    flow_.phases.push_back(Phase{flow_.ops.size(), timed});
    phase_start_ = flow_.ops.size();
    fills_at_start_ = fills_.fills;
  }

  void enter(bool buy, Price price, Quantity qty, OrderConditions conditions) {
    const uint32_t index = uint32_t(flow_.orders.size());
    flow_.orders.push_back(OrderTerms{buy, price, qty, conditions});
    made_.push_back(std::make_unique<SimpleOrder>(buy, price, qty, 0, conditions));
    flow_.ops.push_back(Op{Op::add, index, 0, 0});
    if (!listening_) {
      book_.set_order_listener(&fills_);
      listening_ = true;
    }
    book_.add(made_.back().get(), conditions);
    if (conditions == 0 && price != 0) live_.push_back(index);
  }

  // At the touch or up to reach_ ticks behind it, never crossing.
  Price passive_price(bool buy) {
    const Price other = touch_price(!buy);
    const int64_t behind = std::min(pick(0, reach_), pick(0, reach_));
    Price price = touch_price(buy);
    price = buy ? price - Price(behind) : price + Price(behind);
    if (buy && price >= other) price = other - 1;
    if (!buy && price <= other) price = other + 1;
    return price;
  }

  void add_passive() {
    const bool buy = pick(0, 1) == 1;
    enter(buy, passive_price(buy), Quantity(pick(1, 10) * 10), 0);
  }

  void cross(bool buy, Price price, Quantity qty, OrderConditions conditions) {
    enter(buy, price, qty, conditions);
  }

  // Refills the book to its shape after a batch of crossing orders.
  void refill() {
    while (live_count() < kLiveOrders) add_passive();
  }

  // A live order at random (orders that have left the book are dropped from
  // the list as they are met); -1 when there is none.
  int64_t some_live() {
    while (!live_.empty()) {
      const std::size_t at = std::size_t(pick(0, int64_t(live_.size()) - 1));
      const SimpleOrder &order = *made_[live_[at]];
      if (order.state() == vantrel::simple::os_accepted && order.open_qty() != 0)
        return int64_t(at);
      live_[at] = live_.back();
      live_.pop_back();
    }
    return -1;
  }

  std::size_t live_count() const { return book_.bids().size() + book_.asks().size(); }

  void cancel_some() {
    const int64_t at = some_live();
    if (at < 0) return add_passive();
    const uint32_t index = live_[std::size_t(at)];
    flow_.ops.push_back(Op{Op::cancel, index, 0, 0});
    book_.cancel(made_[index].get());
    live_[std::size_t(at)] = live_.back();
    live_.pop_back();
  }

  // A size change of up to 50 either way; three in ten also move the price
  // by up to three ticks, staying on the passive side.
  void replace_some() {
    const int64_t at = some_live();
    if (at < 0) return add_passive();
    const uint32_t index = live_[std::size_t(at)];
    SimpleOrder &order = *made_[index];
    const int64_t delta = pick(-5, 5) * 10;
    Price new_price = 0;
    if (pick(0, 9) < 3) {
      const Price moved = Price(int64_t(order.price()) + pick(-3, 3));
      const Price other = touch_price(!order.is_buy());
      if (order.is_buy() ? moved < other : moved > other) new_price = moved;
    }
    flow_.ops.push_back(Op{Op::replace, index, delta, new_price});
    book_.replace(&order, delta, new_price);
  }

  int64_t reach_;
  std::mt19937_64 rng_;
  vantrel::simple::SimpleOrderBook<5> book_;
  FillCounter fills_;
  bool listening_ = false;
  std::vector<std::unique_ptr<SimpleOrder>> made_;
  std::vector<uint32_t> live_;
  Flow flow_;
  std::size_t phase_start_ = 0;
  std::size_t fills_at_start_ = 0;
  std::size_t timed_fills_ = 0;
};

// Flows are made once per shape and kept for the whole run.
inline const Flow &flow_for(Workload workload, int64_t reach) {
  static std::map<std::pair<int, int64_t>, Flow> flows;
  const auto key = std::make_pair(int(workload), reach);
  auto it = flows.find(key);
  if (it == flows.end()) {
    const std::size_t timed = workload == Workload::mixed ? 200000 : 100000;
    it = flows.emplace(key, FlowMaker(reach, 11 + uint64_t(workload)).make(workload, timed)).first;
  }
  return it->second;
}

// Keeps shared-pointer orders in step with the book's events, as a caller of
// such a book must (a replace changes the order only through its owner); the
// simple order book does this itself.  It also notes the orders of each
// fill, so that a plain-pointer client can free those that are complete.
template <class Ptr>
class InStepListener : public vantrel::book::OrderListener<Ptr> {
 public:
  explicit InStepListener(bool keep_in_step) : keep_in_step_(keep_in_step) {}
  void on_accept(const Ptr &order) override {
    if (keep_in_step_) order->accept();
  }
  void on_reject(const Ptr &, const char *) override {}
  void on_fill(const Ptr &order, const Ptr &counter, Quantity qty, Price price) override {
    if (keep_in_step_) {
      const FillId id = ++fill_id_;
      const Cost cost = qty * price;
      counter->fill(qty, cost, id);
      order->fill(qty, cost, id);
    }
    if constexpr (std::is_pointer_v<Ptr>) {
      filled.push_back(order);
      filled.push_back(counter);
    }
  }
  void on_cancel(const Ptr &order) override {
    if (keep_in_step_) order->cancel();
  }
  void on_cancel_reject(const Ptr &, const char *) override {}
  void on_replace(const Ptr &order, const int64_t &delta, Price price) override {
    if (keep_in_step_) order->replace(static_cast<Quantity>(delta), price);
  }
  void on_replace_reject(const Ptr &, const char *) override {}

  std::vector<SimpleOrder *> filled;  // plain pointers only: since the client last looked

 private:
  bool keep_in_step_;
  FillId fill_id_ = 0;
};

// The caller's side of a replay: makes the orders and lets them go.
template <class Ptr>
class Client;

template <>
class Client<SharedOrder> {
 public:
  explicit Client(const Flow &flow) : flow_(flow), orders_(flow.orders.size()) {}
  const SharedOrder &make(uint32_t i) {
    const OrderTerms &t = flow_.orders[i];
    orders_[i] = std::make_shared<SimpleOrder>(t.buy, t.price, t.qty, 0, t.conditions);
    return orders_[i];
  }
  const SharedOrder &operator[](uint32_t i) const { return orders_[i]; }
  // The book keeps its own share as long as it needs the order.
  void done_with(std::size_t op, InStepListener<SharedOrder> &) {
    const uint32_t i = flow_.ops[op].order;
    if (flow_.last_op[i] == op) orders_[i].reset();
  }

 private:
  const Flow &flow_;
  std::vector<SharedOrder> orders_;
};

template <>
class Client<SimpleOrder *> {
 public:
  explicit Client(const Flow &flow) : flow_(flow), orders_(flow.orders.size()) {}
  SimpleOrder *make(uint32_t i) {
    const OrderTerms &t = flow_.orders[i];
    orders_[i] = std::make_unique<SimpleOrder>(t.buy, t.price, t.qty, 0, t.conditions);
    if (i == 0) first_id_ = orders_[i]->order_id_;
    return orders_[i].get();
  }
  SimpleOrder *operator[](uint32_t i) const { return orders_[i].get(); }
  // The book holds plain pointers: an order is freed once it is complete
  // (seen through the listener), after its last operation when that was a
  // cancel, or at once when it could not rest.  Orders that still rest
  // stay until the end.
  void done_with(std::size_t op, InStepListener<SimpleOrder *> &listener) {
    std::vector<SimpleOrder *> &filled = listener.filled;
    if (filled.size() > 2) {  // an order may be in several fills of one operation
      std::sort(filled.begin(), filled.end());
      filled.erase(std::unique(filled.begin(), filled.end()), filled.end());
    }
    for (SimpleOrder *order : filled)
      if (order->state() == vantrel::simple::os_complete) release(order);
    filled.clear();
    const Op &o = flow_.ops[op];
    SimpleOrder *order = orders_[o.order].get();
    if (order == nullptr) return;
    const bool gone = (o.kind == Op::cancel && flow_.last_op[o.order] == op) ||
                      (o.kind == Op::add && (flow_.orders[o.order].conditions &
                                             vantrel::book::oc_immediate_or_cancel) != 0);
    if (gone) release(order);
  }

 private:
  void release(SimpleOrder *order) {
    std::unique_ptr<SimpleOrder> &slot = orders_[order->order_id_ - first_id_];
    if (slot.get() == order) slot.reset();
  }

  const Flow &flow_;
  std::vector<std::unique_ptr<SimpleOrder>> orders_;
  uint32_t first_id_ = 0;
};

template <class Book, class Ptr>
void replay_ops(Book &book, const Flow &flow, Client<Ptr> &client,
                InStepListener<Ptr> &listener, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const Op &op = flow.ops[i];
    switch (op.kind) {
      case Op::add:
        book.add(client.make(op.order), flow.orders[op.order].conditions);
        break;
      case Op::cancel:
        book.cancel(client[op.order]);
        break;
      case Op::replace:
        book.replace(client[op.order], op.delta, op.new_price);
        break;
    }
    client.done_with(i, listener);
  }
}

// The books measured, with what each needs around it.
typedef vantrel::book::OrderBook<SharedOrder> PlainBook;
typedef vantrel::book::DepthOrderBook<SharedOrder, 5> DepthBook;
typedef vantrel::book::OrderBook<SimpleOrder *> PlainPointerBook;
typedef vantrel::simple::SimpleOrderBook<5> SimpleBook;

template <class Book>
struct BookTraits;
template <>
struct BookTraits<PlainBook> {
  typedef SharedOrder Ptr;
  static constexpr bool keeps_in_step = false;
};
template <>
struct BookTraits<DepthBook> {
  typedef SharedOrder Ptr;
  static constexpr bool keeps_in_step = false;
};
template <>
struct BookTraits<PlainPointerBook> {
  typedef SimpleOrder *Ptr;
  static constexpr bool keeps_in_step = false;
};
template <>
struct BookTraits<SimpleBook> {
  typedef SimpleOrder *Ptr;
  static constexpr bool keeps_in_step = true;  // the book updates its orders itself
};

// One repetition on a fresh book; returns the seconds of the timed phases.
template <class Book>
double run_flow(const Flow &flow) {
  typedef typename BookTraits<Book>::Ptr Ptr;
  auto client = std::make_unique<Client<Ptr>>(flow);
  InStepListener<Ptr> listener(!BookTraits<Book>::keeps_in_step);
  auto book = std::make_unique<Book>();
  book->set_order_listener(&listener);
  double seconds = 0;
  std::size_t begin = 0;
  for (const Phase &phase : flow.phases) {
    if (phase.timed) {
      const auto start = std::chrono::steady_clock::now();
      replay_ops(*book, flow, *client, listener, begin, phase.end);
      const auto stop = std::chrono::steady_clock::now();
      seconds += std::chrono::duration<double>(stop - start).count();
    } else {
      replay_ops(*book, flow, *client, listener, begin, phase.end);
    }
    begin = phase.end;
  }
  book.reset();
  client.reset();
  return seconds;
}

}  // namespace bench
