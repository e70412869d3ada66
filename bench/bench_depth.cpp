// What depth tracking costs.  One mixed order flow over a book of realistic
// depth, replayed on the plain book, the depth book and the simple order
// book, so that the cost of the depth shows as a ratio to the plain book.
//
// After a warm-up that leaves about 4000 resting orders over some 200 price
// levels, the measured flow is 60% limit orders added near the touch, 20%
// cancels of live orders, 10% replaces of live orders (size up or down, some
// moving a few ticks) and 10% crossing immediate-or-cancel orders that take a
// few levels.  The flow is generated once; every repetition replays it with
// fresh orders on a fresh book.  The shared-pointer books have an order
// listener that keeps the orders in step (replaces change them), as a real
// caller must; the simple order book does that itself.
#include "book/depth_order_book.h"
#include "book/order_book.h"
#include "book/order_listener.h"
#include "simple/simple_order.h"
#include "simple/simple_order_book.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using vantrel::book::Cost;
using vantrel::book::DepthOrderBook;
using vantrel::book::FillId;
using vantrel::book::OrderBook;
using vantrel::book::OrderConditions;
using vantrel::book::OrderListener;
using vantrel::book::Price;
using vantrel::book::Quantity;
using vantrel::simple::SimpleOrder;
using vantrel::simple::SimpleOrderBook;

typedef std::shared_ptr<SimpleOrder> SharedOrder;

constexpr std::size_t kWarmupOrders = 4000;
constexpr std::size_t kMeasuredOps = 200000;
constexpr Price kMid = 100000;
constexpr int64_t kReach = 100;  // how far behind the touch a passive order may go

struct OrderTerms {
  bool buy;
  Price price;
  Quantity qty;
  OrderConditions conditions;
};

struct Op {
  enum Kind : uint8_t { add, cancel, replace } kind;
  uint32_t order;  // index into the flow's orders
  int64_t delta;
  Price new_price;
};

struct Flow {
  std::vector<OrderTerms> orders;
  std::vector<Op> warmup;
  std::vector<Op> measured;
};

// Generated on a simple order book, which keeps the orders in step, so that
// the live orders are known by their own state.
Flow make_flow() {
  Flow f;
  std::vector<std::unique_ptr<SimpleOrder>> made;
  SimpleOrderBook<5> book;
  std::vector<uint32_t> live;
  std::mt19937_64 rng(11);
  auto pick = [&rng](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  auto touch = [&book](bool buy) -> Price {
    const auto &side = buy ? book.bids() : book.asks();
    if (side.empty()) return buy ? kMid - 1 : kMid + 1;
    return side.begin()->first.price();
  };
  auto enter = [&](std::vector<Op> &ops, bool buy, Price price, Quantity qty,
                   OrderConditions conditions) {
    const uint32_t index = static_cast<uint32_t>(f.orders.size());
    f.orders.push_back(OrderTerms{buy, price, qty, conditions});
    made.push_back(std::make_unique<SimpleOrder>(buy, price, qty, 0, conditions));
    ops.push_back(Op{Op::add, index, 0, 0});
    book.add(made.back().get(), conditions);
    if (conditions == 0) live.push_back(index);
  };
  // At the touch or up to kReach levels behind it, nearer levels likelier.
  auto passive_price = [&](bool buy) {
    const Price other = touch(!buy);
    Price price = touch(buy);
    const int64_t behind = std::min<int64_t>(pick(0, kReach), pick(0, kReach));
    price = buy ? price - behind : price + behind;
    if (buy && price >= other) price = other - 1;
    if (!buy && price <= other) price = other + 1;
    return price;
  };
  auto add_passive = [&](std::vector<Op> &ops) {
    const bool buy = pick(0, 1) == 1;
    enter(ops, buy, passive_price(buy), Quantity(pick(1, 10) * 10), 0);
  };
  // A live order, dropping the ones that have left the book meanwhile.
  auto some_live = [&]() -> int64_t {
    while (!live.empty()) {
      const std::size_t at = std::size_t(pick(0, int64_t(live.size()) - 1));
      const SimpleOrder &order = *made[live[at]];
      if (order.state() == vantrel::simple::os_accepted && order.open_qty() != 0) return int64_t(at);
      live[at] = live.back();
      live.pop_back();
    }
    return -1;
  };

  for (std::size_t i = 0; i < kWarmupOrders; ++i) add_passive(f.warmup);
  while (f.measured.size() < kMeasuredOps) {
    const int64_t roll = pick(0, 99);
    const int64_t at = roll >= 60 && roll < 90 ? some_live() : -1;
    if (roll < 60 || (roll < 90 && at < 0)) {
      add_passive(f.measured);
    } else if (roll < 80) {
      const uint32_t index = live[std::size_t(at)];
      f.measured.push_back(Op{Op::cancel, index, 0, 0});
      book.cancel(made[index].get());
      live[std::size_t(at)] = live.back();
      live.pop_back();
    } else if (roll < 90) {
      const uint32_t index = live[std::size_t(at)];
      SimpleOrder &order = *made[index];
      const int64_t delta = pick(-5, 5) * 10;
      Price new_price = 0;
      if (pick(0, 9) < 3) {
        // A few ticks, staying on the passive side.
        const Price moved = Price(int64_t(order.price()) + pick(-3, 3));
        const Price other = touch(!order.is_buy());
        if (order.is_buy() ? moved < other : moved > other) new_price = moved;
      }
      f.measured.push_back(Op{Op::replace, index, delta, new_price});
      book.replace(&order, delta, new_price);
    } else {
      // Sized to take about five resting orders at the book's size.
      const bool buy = pick(0, 1) == 1;
      const double scale = double(book.bids().size() + book.asks().size()) / double(kWarmupOrders);
      const Quantity qty = Quantity(double(pick(100, 450)) * scale * scale) + 1;
      const Price other = touch(!buy);
      enter(f.measured, buy, buy ? other + 3 : other - 3, qty,
            vantrel::book::oc_immediate_or_cancel);
    }
  }
  return f;
}

const Flow &mixed_flow() {
  static const Flow flow = make_flow();
  return flow;
}

// Keeps the orders in step with the book's events, as the simple order book
// does for its own.
template <class Ptr>
class InStepListener : public OrderListener<Ptr> {
 public:
  void on_accept(const Ptr &order) override { order->accept(); }
  void on_reject(const Ptr &, const char *) override {}
  void on_fill(const Ptr &order, const Ptr &counter, Quantity qty, Price price) override {
    const FillId id = ++fill_id_;
    const Cost cost = qty * price;
    counter->fill(qty, cost, id);
    order->fill(qty, cost, id);
  }
  void on_cancel(const Ptr &order) override { order->cancel(); }
  void on_cancel_reject(const Ptr &, const char *) override {}
  void on_replace(const Ptr &order, const int64_t &delta, Price price) override {
    order->replace(static_cast<Quantity>(delta), price);
  }
  void on_replace_reject(const Ptr &, const char *) override {}

 private:
  FillId fill_id_ = 0;
};

template <class Book, class Ptr>
void replay(Book &book, const std::vector<Op> &ops, const std::vector<Ptr> &orders,
            const Flow &flow) {
  for (const Op &op : ops) {
    const Ptr &order = orders[op.order];
    switch (op.kind) {
      case Op::add:
        benchmark::DoNotOptimize(book.add(order, flow.orders[op.order].conditions));
        break;
      case Op::cancel:
        book.cancel(order);
        break;
      case Op::replace:
        benchmark::DoNotOptimize(book.replace(order, op.delta, op.new_price));
        break;
    }
  }
}

// Fresh orders for one repetition, and what keeps them alive.
template <class Ptr>
struct FreshOrders;
template <>
struct FreshOrders<SharedOrder> {
  explicit FreshOrders(const Flow &flow) {
    orders.reserve(flow.orders.size());
    for (const OrderTerms &s : flow.orders)
      orders.push_back(std::make_shared<SimpleOrder>(s.buy, s.price, s.qty, 0, s.conditions));
  }
  std::vector<SharedOrder> orders;
};
template <>
struct FreshOrders<SimpleOrder *> {
  explicit FreshOrders(const Flow &flow) {
    storage.reserve(flow.orders.size());
    orders.reserve(flow.orders.size());
    for (const OrderTerms &s : flow.orders) {
      storage.push_back(std::make_unique<SimpleOrder>(s.buy, s.price, s.qty, 0, s.conditions));
      orders.push_back(storage.back().get());
    }
  }
  std::vector<std::unique_ptr<SimpleOrder>> storage;
  std::vector<SimpleOrder *> orders;
};

// One repetition on a fresh book: the warm-up untimed, then the measured
// flow; returns the measured seconds.  Books other than the simple order
// book get the in-step listener.
template <class Book, class Ptr, bool LISTENER>
double run(const Flow &flow) {
  FreshOrders<Ptr> fresh(flow);
  InStepListener<Ptr> listener;
  auto book = std::make_unique<Book>();
  if (LISTENER) book->set_order_listener(&listener);
  replay(*book, flow.warmup, fresh.orders, flow);
  const auto start = std::chrono::steady_clock::now();
  replay(*book, flow.measured, fresh.orders, flow);
  const auto stop = std::chrono::steady_clock::now();
  book.reset();
  return std::chrono::duration<double>(stop - start).count();
}

typedef OrderBook<SharedOrder> PlainBook;
typedef DepthOrderBook<SharedOrder, 5> DepthBook;
typedef OrderBook<SimpleOrder *> PlainPointerBook;

void report(benchmark::State &state, double seconds_total) {
  const double ops = double(mixed_flow().measured.size()) * double(state.iterations());
  state.SetItemsProcessed(int64_t(ops));
  state.counters["ns/op"] = seconds_total * 1e9 / ops;
}

template <double (*RUN)(const Flow &)>
void BM_DepthCost(benchmark::State &state) {
  const Flow &flow = mixed_flow();
  double total = 0;
  for (auto _ : state) {
    const double seconds = RUN(flow);
    total += seconds;
    state.SetIterationTime(seconds);
  }
  report(state, total);
}

// The plain and the depth book in turn on the same flow, so that machine
// noise hits both alike; the ratio is the depth book's time over the plain
// book's.
void BM_DepthCost_DepthOverPlain(benchmark::State &state) {
  const Flow &flow = mixed_flow();
  double plain = 0, depth = 0;
  for (auto _ : state) {
    const double p = run<PlainBook, SharedOrder, true>(flow);
    const double d = run<DepthBook, SharedOrder, true>(flow);
    plain += p;
    depth += d;
    state.SetIterationTime(p + d);
  }
  const double ops = double(flow.measured.size()) * double(state.iterations());
  state.counters["plain ns/op"] = plain * 1e9 / ops;
  state.counters["depth ns/op"] = depth * 1e9 / ops;
  state.counters["depth/plain"] = depth / plain;
}

BENCHMARK_TEMPLATE(BM_DepthCost, run<PlainBook, SharedOrder, true>)
    ->Name("BM_DepthCost/OrderBook<shared_ptr>")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DepthCost, run<DepthBook, SharedOrder, true>)
    ->Name("BM_DepthCost/DepthOrderBook<shared_ptr,5>")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DepthCost, run<PlainPointerBook, SimpleOrder *, true>)
    ->Name("BM_DepthCost/OrderBook<SimpleOrder*>")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DepthCost, run<SimpleOrderBook<5>, SimpleOrder *, false>)
    ->Name("BM_DepthCost/SimpleOrderBook<5>")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthCost_DepthOverPlain)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace
