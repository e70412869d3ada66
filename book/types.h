// Value types shared by every part of the engine.
#pragma once

#include <cstdint>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

// A thread ended from outside (pthread_cancel, pthread_exit, or an
// interpreter that stops its daemon threads at exit) unwinds with an
// exception of the runtime's own, which every handler must pass on: one
// that keeps it aborts the process.  Put in front of each catch (...) that
// does not rethrow.
#if defined(__GLIBCXX__)
#define VANTREL_PASS_THREAD_EXIT \
  catch (abi::__forced_unwind &) { throw; }
#else
#define VANTREL_PASS_THREAD_EXIT
#endif

namespace vantrel {
namespace book {

typedef uint64_t Price;     // 0 means market (no limit) wherever a price is given
typedef uint64_t Quantity;  // quantity of an order, a fill or a price level
typedef uint64_t Cost;      // accumulated quantity * price
typedef uint32_t FillId;
typedef uint32_t ChangeId;  // counter of changes of the aggregated depth
typedef uint32_t OrderConditions;

// Order condition bits.  The book reads the conditions given to add(), not
// the order's own accessors.
enum OrderCondition : OrderConditions {
  oc_no_conditions = 0,
  oc_all_or_none = 1,
  oc_immediate_or_cancel = 2,
  oc_fill_or_kill = oc_all_or_none | oc_immediate_or_cancel,
  oc_stop = 4  // published; stop orders are known by a non-zero stop price
};

const Price MARKET_ORDER_PRICE = 0;
const Price PRICE_UNCHANGED = 0;
const int64_t SIZE_UNCHANGED = 0;

}  // namespace book
}  // namespace vantrel
