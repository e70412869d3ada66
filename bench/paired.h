// Benchmarks that replay each flow on two books in turn, so that machine
// noise hits both alike, and print each one's ns/op and the second's time
// as a ratio to the first's.
#pragma once

#include "workloads.h"

#include <benchmark/benchmark.h>

#include <string>

namespace bench {

// One repetition of a flow on a fresh book; returns the seconds of its
// timed phases.
typedef double (*Replay)(const Flow &flow);

struct Side {
  const char *name;  // the counter is "<name> ns/op"
  Replay replay;
};

inline void register_paired(const std::string &name, Workload workload, Side first, Side second,
                            const char *ratio_name) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [=](benchmark::State &state) {
                                 const Flow &flow = flow_for(workload, state.range(0));
                                 double first_seconds = 0, second_seconds = 0;
                                 for (auto _ : state) {
                                   const double a = first.replay(flow);
                                   const double b = second.replay(flow);
                                   first_seconds += a;
                                   second_seconds += b;
                                   state.SetIterationTime(a + b);
                                 }
                                 const double ops = double(flow.timed_ops) * double(state.iterations());
                                 state.counters[std::string(first.name) + " ns/op"] = first_seconds * 1e9 / ops;
                                 state.counters[std::string(second.name) + " ns/op"] = second_seconds * 1e9 / ops;
                                 state.counters[ratio_name] = second_seconds / first_seconds;
                               })
      ->Arg(100)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(1.0);
}

}  // namespace bench
