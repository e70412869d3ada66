// What depth tracking costs: every workload of workloads.h replayed in turn
// on the plain book and on the depth book (both over shared pointers, both
// with the in-step order listener), so that machine noise hits both alike.
// Printed: each book's ns/op and the depth book's time as a ratio to the
// plain book's ("depth/plain").  The simple order book is set against the
// plain book over plain pointers the same way ("simple/plain*"): it pays for
// the depth and for keeping its orders in step itself.
#include "workloads.h"

#include <benchmark/benchmark.h>

namespace {

using namespace bench;

template <class Plain, class Depth>
void BM_Ratio(benchmark::State &state, Workload workload, const char *ratio_name) {
  const Flow &flow = flow_for(workload, state.range(0));
  double plain = 0, depth = 0;
  for (auto _ : state) {
    const double p = run_flow<Plain>(flow);
    const double d = run_flow<Depth>(flow);
    plain += p;
    depth += d;
    state.SetIterationTime(p + d);
  }
  const double ops = double(flow.timed_ops) * double(state.iterations());
  state.counters["plain ns/op"] = plain * 1e9 / ops;
  state.counters["depth ns/op"] = depth * 1e9 / ops;
  state.counters[ratio_name] = depth / plain;
}

const int registered = [] {
  for (Workload w : {Workload::add, Workload::cancel, Workload::cross_one, Workload::cross_many,
                     Workload::mixed}) {
    const std::string depth_name = std::string("DepthCost/") + workload_name(w) + "/shared_ptr";
    benchmark::RegisterBenchmark(depth_name.c_str(),
                                 [w](benchmark::State &s) {
                                   BM_Ratio<PlainBook, DepthBook>(s, w, "depth/plain");
                                 })
        ->Arg(100)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    const std::string simple_name = std::string("DepthCost/") + workload_name(w) + "/simple";
    benchmark::RegisterBenchmark(simple_name.c_str(),
                                 [w](benchmark::State &s) {
                                   BM_Ratio<PlainPointerBook, SimpleBook>(s, w, "simple/plain*");
                                 })
        ->Arg(100)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
  return 0;
}();

}  // namespace
