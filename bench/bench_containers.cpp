// What the book's containers cost on their own, set beside the depth book.
//
// Each workload of workloads.h is replayed in turn on the depth book over
// shared pointers (as in bench_engine.cpp) and on the containers alone: the
// two multimaps of trackers, the book's index from order to entry, and the
// orders made and let go as the caller does.  The containers-only replay
// keeps price-time priority (an entry goes behind those at its price) and
// trades quantities at the other side's best prices, but makes no event,
// keeps no depth and tells no listener.  It is a floor for any book built
// on these containers: what the depth book costs above it is the book's own
// work.  Printed: "containers ns/op", "depth ns/op" and "depth/containers".
#include "paired.h"

#include "book/order_index.h"

namespace {

using namespace bench;
using vantrel::book::ComparablePrice;
using vantrel::book::OrderIndex;

typedef vantrel::book::OrderTracker<SharedOrder> Tracker;
typedef std::multimap<ComparablePrice, Tracker> Side;

class ContainersOnly {
 public:
  explicit ContainersOnly(const Flow &flow) : flow_(flow), orders_(flow.orders.size()) {}

  void replay(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Op &op = flow_.ops[i];
      switch (op.kind) {
        case Op::add: add(op.order); break;
        case Op::cancel: cancel(op.order); break;
        case Op::replace: replace(op.order, op.delta, op.new_price); break;
      }
      if (flow_.last_op[op.order] == i) orders_[op.order].reset();
    }
  }

 private:
  void add(uint32_t i) {
    const OrderTerms &t = flow_.orders[i];
    orders_[i] = std::make_shared<SimpleOrder>(t.buy, t.price, t.qty, 0, t.conditions);
    const SharedOrder &order = orders_[i];
    const bool buy = order->is_buy();
    const ComparablePrice key(buy, order->price());
    Side &other = buy ? asks_ : bids_;
    Tracker tracker(order, t.conditions);
    while (tracker.open_qty() != 0 && !other.empty() &&
           key.matches(other.begin()->first.price())) {
      const auto best = other.begin();
      const Quantity qty = std::min(tracker.open_qty(), best->second.open_qty());
      tracker.fill(qty);
      best->second.fill(qty);
      if (best->second.filled()) {
        index_.erase(best->second.ptr().get(), best);
        other.erase(best);
      }
    }
    if (tracker.open_qty() != 0 && !tracker.immediate_or_cancel() && !key.isMarket()) {
      Side &own = buy ? bids_ : asks_;
      const auto position = own.emplace(key, std::move(tracker));
      index_.insert(position->second.ptr().get(), position, buy);
    }
  }

  void cancel(uint32_t i) {
    const auto *entry = index_.find(orders_[i].get());
    if (entry == nullptr) return;
    Side &side = entry->is_buy ? bids_ : asks_;
    const auto position = entry->position;
    index_.erase(entry->order, position);
    side.erase(position);
  }

  void replace(uint32_t i, int64_t delta, Price new_price) {
    const auto *entry = index_.find(orders_[i].get());
    if (entry == nullptr) return;
    const bool buy = entry->is_buy;
    Side &side = buy ? bids_ : asks_;
    const auto position = entry->position;
    if (delta < 0 && Quantity(-delta) >= position->second.open_qty()) {
      index_.erase(entry->order, position);
      side.erase(position);
      return;
    }
    position->second.change_qty(delta);
    if (new_price == 0) return;
    Tracker tracker = std::move(position->second);
    index_.erase(entry->order, position);
    side.erase(position);
    const auto moved = side.emplace(ComparablePrice(buy, new_price), std::move(tracker));
    index_.insert(moved->second.ptr().get(), moved, buy);
  }

  const Flow &flow_;
  std::vector<SharedOrder> orders_;
  Side bids_;
  Side asks_;
  OrderIndex<Side::iterator> index_;
};

double run_containers_only(const Flow &flow) {
  auto replay = std::make_unique<ContainersOnly>(flow);
  double seconds = 0;
  std::size_t begin = 0;
  for (const Phase &phase : flow.phases) {
    const auto start = std::chrono::steady_clock::now();
    replay->replay(begin, phase.end);
    if (phase.timed)
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    begin = phase.end;
  }
  return seconds;
}

const int registered = [] {
  for (Workload w : kWorkloads)
    register_paired(std::string("Containers/") + workload_name(w) + "/shared_ptr", w,
                    {"containers", run_containers_only}, {"depth", run_flow<DepthBook>}, "depth/containers");
  return 0;
}();

}  // namespace
