// What depth tracking costs: every workload of workloads.h replayed in turn
// on the plain book and on the depth book (both over shared pointers, both
// with the in-step order listener), so that machine noise hits both alike.
// Printed: each book's ns/op and the depth book's time as a ratio to the
// plain book's ("depth/plain").  The simple order book is set against the
// plain book over plain pointers the same way ("simple/plain*"): it pays for
// the depth and for keeping its orders in step itself.
#include "paired.h"

namespace {

using namespace bench;

const int registered = [] {
  for (Workload w : kWorkloads) {
    register_paired(std::string("DepthCost/") + workload_name(w) + "/shared_ptr", w,
                    {"plain", run_flow<PlainBook>}, {"depth", run_flow<DepthBook>}, "depth/plain");
    register_paired(std::string("DepthCost/") + workload_name(w) + "/simple", w,
                    {"plain", run_flow<PlainPointerBook>}, {"depth", run_flow<SimpleBook>}, "simple/plain*");
  }
  return 0;
}();

}  // namespace
