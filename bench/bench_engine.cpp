// The engine on its own: each workload of workloads.h on each kind of book.
//
// Workloads, over a book of about 4000 live orders around a wandering mid:
//   rest-only add         limit orders that rest at or behind the touch
//   cancel                cancels of live orders anywhere in the book
//   cross, fills one      limit orders that take exactly the first order at
//                         the other touch
//   cross, fills several  immediate-or-cancel orders that take two to eight
//                         resting orders over one to three levels
//   mixed                 60% adds, 25% cancels, 10% replaces, 5% market or
//                         immediate-or-cancel crossing orders
// The argument is the reach of passive orders: 100 gives about 20 orders per
// price level near the touch, 20 about 100 (a cancel must find its order
// among those at its price).
//
// Books: the plain book and the depth book over shared pointers, each with an
// order listener that keeps the orders in step (as their callers must), the
// plain book over plain pointers with the same listener, and the simple order
// book, which keeps its orders in step itself.  The timed operations include
// making each order just before it is entered and letting it go when it is
// done, as a caller does (see workloads.h).  Printed per benchmark: ns/op
// and Mops/s over the timed operations, fills per operation, and the book's
// shape at the end (resting orders, orders per level).
#include "workloads.h"

#include <benchmark/benchmark.h>

namespace {

using namespace bench;

template <class Book>
void BM_Engine(benchmark::State &state, Workload workload) {
  const Flow &flow = flow_for(workload, state.range(0));
  double total = 0;
  for (auto _ : state) {
    const double seconds = run_flow<Book>(flow);
    total += seconds;
    state.SetIterationTime(seconds);
  }
  const double ops = double(flow.timed_ops) * double(state.iterations());
  state.SetItemsProcessed(int64_t(ops));
  state.counters["ns/op"] = total * 1e9 / ops;
  state.counters["Mops/s"] = ops / total / 1e6;
  state.counters["fills/op"] = double(flow.fills) / double(flow.timed_ops);
  state.counters["resting"] = double(flow.resting);
  state.counters["per_level"] = double(flow.resting) / double(flow.levels);
}

template <class Book>
void register_book(const char *book_name) {
  for (Workload w : kWorkloads) {
    const std::string name = std::string("Engine/") + workload_name(w) + "/" + book_name;
    auto *b = benchmark::RegisterBenchmark(name.c_str(), [w](benchmark::State &s) {
      BM_Engine<Book>(s, w);
    });
    b->Arg(100);
    if (w == Workload::cancel || w == Workload::mixed) b->Arg(20);
    b->UseManualTime()->Unit(benchmark::kMillisecond);
  }
}

const int registered = [] {
  register_book<PlainBook>("OrderBook<shared_ptr>");
  register_book<DepthBook>("DepthOrderBook<shared_ptr,5>");
  register_book<PlainPointerBook>("OrderBook<SimpleOrder*>");
  register_book<SimpleBook>("SimpleOrderBook<5>");
  return 0;
}();

}  // namespace
