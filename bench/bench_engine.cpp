// The engine core on its own: a mixed order flow over a book of realistic
// depth.  After a warm-up that leaves about 4000 resting orders (about 20
// per price level, or about 100 in the deep variant), the measured flow of
// 200000 operations is 70% limit orders added near the
// touch, 20% cancels of live orders and 10% crossing immediate-or-cancel
// orders that take a few levels; crossing sizes follow the book's depth so
// that it stays near its size.  The flow is generated once on a real book
// and replayed on a fresh book for every repetition.  The measured time
// includes making each order object, as any caller must.
#include "book/order_book.h"
#include "simple/simple_order.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using vantrel::book::OrderBook;
using vantrel::book::OrderConditions;
using vantrel::book::Price;
using vantrel::book::Quantity;
using vantrel::simple::SimpleOrder;

constexpr std::size_t kWarmupOrders = 4000;
constexpr std::size_t kMeasuredOps = 200000;
constexpr Price kMid = 100000;

struct Op {
  enum Kind : uint8_t { add, cancel } kind;
  OrderConditions conditions;
  uint32_t order;  // index into the flow's orders
};

struct OrderDesc {
  bool buy;
  Price price;
  Quantity qty;
};

struct Flow {
  std::vector<OrderDesc> orders;
  std::vector<Op> warmup;
  std::vector<Op> measured;
  std::size_t adds = 0, cancels = 0, crossings = 0, fills = 0;
};

// Keeps the set of live orders while the flow is generated.
class GeneratingBook : public OrderBook<SimpleOrder *> {
 public:
  void track(SimpleOrder *order) {
    if (!index_.count(order)) {
      index_[order] = live_.size();
      live_.push_back(order);
    }
  }
  bool live_empty() const { return live_.empty(); }
  std::size_t live_count() const { return live_.size(); }
  SimpleOrder *live_at(std::size_t i) const { return live_[i]; }
  std::size_t fills = 0;

 protected:
  void on_fill(SimpleOrder *const &order, SimpleOrder *const &counter, Quantity, Price,
               bool order_complete, bool counter_complete) override {
    ++fills;
    if (order_complete) forget(order);
    if (counter_complete) forget(counter);
  }
  void on_cancel(SimpleOrder *const &order, Quantity) override { forget(order); }

 private:
  void forget(SimpleOrder *order) {
    auto it = index_.find(order);
    if (it == index_.end()) return;
    const std::size_t at = it->second;
    index_.erase(it);
    if (at + 1 != live_.size()) {
      live_[at] = live_.back();
      index_[live_[at]] = at;
    }
    live_.pop_back();
  }
  std::vector<SimpleOrder *> live_;
  std::unordered_map<SimpleOrder *, std::size_t> index_;
};

// `reach` is how many levels behind the touch a passive order may go; the
// book then spreads its orders over about that many levels per side.
Flow make_flow(int64_t reach) {
  {
    Flow f;
    std::vector<std::unique_ptr<SimpleOrder>> made;  // alive while the book runs
    GeneratingBook book;
    std::mt19937_64 rng(7);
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
      f.orders.push_back({buy, price, qty});
      made.push_back(std::make_unique<SimpleOrder>(buy, price, qty));
      SimpleOrder *order = made.back().get();
      ops.push_back({Op::add, conditions, index});
      if (conditions == 0) book.track(order);
      book.add(order, conditions);
    };
    // A passive order: at the touch or up to 20 levels behind it, nearer
    // levels more likely.
    auto add_passive = [&](std::vector<Op> &ops) {
      const bool buy = pick(0, 1) == 1;
      const Price other = touch(!buy);
      Price price = touch(buy);
      const int64_t behind = std::min<int64_t>(pick(0, reach), pick(0, reach));
      price = buy ? price - behind : price + behind;
      if (buy && price >= other) price = other - 1;
      if (!buy && price <= other) price = other + 1;
      enter(ops, buy, price, Quantity(pick(1, 10) * 10), 0);
    };

    for (std::size_t i = 0; i < kWarmupOrders; ++i) add_passive(f.warmup);

    std::unordered_map<SimpleOrder *, uint32_t> index_of;
    for (uint32_t i = 0; i < made.size(); ++i) index_of[made[i].get()] = i;
    book.fills = 0;
    while (f.measured.size() < kMeasuredOps) {
      const int64_t roll = pick(0, 99);
      if (roll < 70 || book.live_empty()) {
        add_passive(f.measured);
        index_of[made.back().get()] = static_cast<uint32_t>(made.size() - 1);
        ++f.adds;
      } else if (roll < 90) {
        SimpleOrder *victim = book.live_at(pick(0, int64_t(book.live_count()) - 1));
        f.measured.push_back({Op::cancel, 0, index_of[victim]});
        book.cancel(victim);
        ++f.cancels;
      } else {
        // Sized to take about five resting orders at the book's size, more
        // when the book is bigger, fewer when smaller.
        const bool buy = pick(0, 1) == 1;
        const double scale = double(book.live_count()) / double(kWarmupOrders);
        const Quantity qty = Quantity(pick(100, 450) * scale * scale) + 1;
        const Price other = touch(!buy);
        enter(f.measured, buy, buy ? other + 3 : other - 3, qty,
              vantrel::book::oc_immediate_or_cancel);
        index_of[made.back().get()] = static_cast<uint32_t>(made.size() - 1);
        ++f.crossings;
      }
    }
    f.fills = book.fills;
    return f;
  }
}

const Flow &mixed_flow(int64_t reach) {
  static std::map<int64_t, Flow> flows;
  auto it = flows.find(reach);
  if (it == flows.end()) it = flows.emplace(reach, make_flow(reach)).first;
  return it->second;
}

// Makes each order just before it is entered, as a caller would, and keeps
// it for the cancels that name it later.
template <class OrderPtr>
class Client;

template <>
class Client<SimpleOrder *> {
 public:
  explicit Client(std::size_t n) {
    store_.reserve(n);  // never moves: the book holds plain pointers
    ptrs_.reserve(n);
  }
  SimpleOrder *make(const OrderDesc &desc) {
    store_.emplace_back(desc.buy, desc.price, desc.qty);
    ptrs_.push_back(&store_.back());
    return ptrs_.back();
  }
  SimpleOrder *operator[](uint32_t i) const { return ptrs_[i]; }

 private:
  std::vector<SimpleOrder> store_;
  std::vector<SimpleOrder *> ptrs_;
};

template <>
class Client<std::shared_ptr<SimpleOrder>> {
 public:
  explicit Client(std::size_t n) { ptrs_.reserve(n); }
  const std::shared_ptr<SimpleOrder> &make(const OrderDesc &desc) {
    ptrs_.push_back(std::make_shared<SimpleOrder>(desc.buy, desc.price, desc.qty));
    return ptrs_.back();
  }
  const std::shared_ptr<SimpleOrder> &operator[](uint32_t i) const { return ptrs_[i]; }

 private:
  std::vector<std::shared_ptr<SimpleOrder>> ptrs_;
};

template <class Map>
std::size_t count_levels(const Map &map) {
  std::size_t levels = 0;
  for (auto it = map.begin(); it != map.end(); it = map.upper_bound(it->first)) ++levels;
  return levels;
}

// Orders are made in index order, so an add always makes the next one.
template <class OrderPtr>
void replay(OrderBook<OrderPtr> &book, const std::vector<Op> &ops, const Flow &flow,
            Client<OrderPtr> &client) {
  for (const Op &op : ops) {
    if (op.kind == Op::add)
      benchmark::DoNotOptimize(book.add(client.make(flow.orders[op.order]), op.conditions));
    else
      book.cancel(client[op.order]);
  }
}

template <class OrderPtr>
void BM_MixedFlow(benchmark::State &state) {
  const Flow &flow = mixed_flow(state.range(0));
  std::size_t resting = 0, levels = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto client = std::make_unique<Client<OrderPtr>>(flow.orders.size());
    auto book = std::make_unique<OrderBook<OrderPtr>>("BENCH");
    replay(*book, flow.warmup, flow, *client);
    state.ResumeTiming();
    replay(*book, flow.measured, flow, *client);
    state.PauseTiming();
    resting = book->bids().size() + book->asks().size();
    levels = count_levels(book->bids()) + count_levels(book->asks());
    book.reset();
    client.reset();
    state.ResumeTiming();
  }
  const double ops = double(flow.measured.size());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(flow.measured.size()));
  // Seconds per operation, printed with its prefix (e.g. "320n").
  state.counters["time/op"] = benchmark::Counter(
      ops, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["adds%"] = 100.0 * double(flow.adds) / ops;
  state.counters["cancels%"] = 100.0 * double(flow.cancels) / ops;
  state.counters["cross%"] = 100.0 * double(flow.crossings) / ops;
  state.counters["fills/op"] = double(flow.fills) / ops;
  state.counters["resting"] = double(resting);
  state.counters["per_level"] = double(resting) / double(levels);
}

// Reach 100 gives about 20 orders per price level near the touch, reach 20
// about 100: a cancel walks its level, so deep levels cost more.
BENCHMARK_TEMPLATE(BM_MixedFlow, SimpleOrder *)->Arg(100)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MixedFlow, std::shared_ptr<SimpleOrder>)
    ->Arg(100)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
