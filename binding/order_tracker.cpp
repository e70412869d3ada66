// OrderTracker over shared pointers of SimpleOrder: the book's record of one
// order.  A tracker is never made for, nor read through, an empty order.
#include "simple_order_director.h"

#include "frame/kit.h"
#include "frame/table.h"

#include "book/order_tracker.h"
#include "simple/simple_order.h"

namespace {

using namespace kit;
using vantrel::book::OrderConditions;
using vantrel::book::Quantity;

typedef vantrel::book::OrderTracker<OrderPtr> Tracker;

#define VANTREL_TRACKER "vantrel::book::OrderTracker< std::shared_ptr< vantrel::simple::SimpleOrder > >"
#define VANTREL_ORDER_REF "std::shared_ptr< vantrel::simple::SimpleOrder > const &"

using ConstTracker = Self<const Tracker, types::OrderTracker, VANTREL_TRACKER " const *">;
using MutTracker = Self<Tracker, types::OrderTracker, VANTREL_TRACKER " *">;
using OrderArg = SharedOrder<VANTREL_ORDER_REF>;
using Conditions = U32<"vantrel::book::OrderConditions">;

typedef const Target<const Tracker> &T;
typedef const Target<Tracker> &M;

// The constructor reads the order's quantity, so an empty order is refused
// before the engine sees it.  The order is held by the call as well: a
// Python subclass's order_qty may drop the Python object's own share.
PyObject *make_tracker(const OrderPtr &order, OrderConditions conditions) {
  if (!order) {
    null_reference(Site{"new_OrderTracker", 1}, VANTREL_ORDER_REF);
    throw PythonError{};
  }
  OrderPtr hold = order;
  Tracker *tracker = new Tracker(hold, conditions);
  PyObject *result = constructed(tracker, types::OrderTracker);
  if (!result) delete tracker;
  return result;
}

// filled_qty reads the order's quantity, which for a Python subclass runs
// Python code that may drop the tracker or the order: both are checked.
Quantity filled_qty(T t) {
  OrderPtr order = t->ptr();
  if (!order) {
    PyErr_SetString(PyExc_ValueError, "OrderTracker_filled_qty: the tracker holds no order");
    throw PythonError{};
  }
  if (!order_director(order.get())) return t->filled_qty();
  Quantity ordered = order->order_qty();
  SwigPyObject *w = t.wrapper;
  if (!frame::reaches_live(w)) {
    pointer_error(kDeadObject, Site{"OrderTracker_filled_qty", 1}, VANTREL_TRACKER " const *");
    throw PythonError{};
  }
  return ordered - t->open_qty();  // as the tracker computes it, after the call
}

constexpr const char *new_prototypes[] = {
    VANTREL_TRACKER "::OrderTracker(" VANTREL_ORDER_REF ",vantrel::book::OrderConditions)",
    VANTREL_TRACKER "::OrderTracker(" VANTREL_ORDER_REF ")",
};

constexpr const char *ptr_prototypes[] = {
    VANTREL_TRACKER "::ptr() const",
    VANTREL_TRACKER "::ptr()",
};

Table functions{
    overloaded<"new_OrderTracker", new_prototypes,
               Sig<[](const OrderPtr &order, OrderConditions c) { return make_tracker(order, c); }, OrderArg,
                   Conditions>,
               Sig<[](const OrderPtr &order) { return make_tracker(order, 0); }, OrderArg>>(),
    def<"OrderTracker_change_qty", [](M t, int64_t delta) { t->change_qty(delta); }, MutTracker,
        I64<"int64_t">>(),
    def<"OrderTracker_fill", [](M t, Quantity qty) { t->fill(qty); }, MutTracker,
        U64<"vantrel::book::Quantity">>(),
    def<"OrderTracker_filled", [](T t) { return t->filled(); }, ConstTracker>(),
    def<"OrderTracker_filled_qty", filled_qty, ConstTracker>(),
    def<"OrderTracker_open_qty", [](T t) { return t->open_qty(); }, ConstTracker>(),
    // Both forms hand out a new share of the order.
    overloaded<"OrderTracker_ptr", ptr_prototypes,
               Sig<[](M t) { return order_to_python(t->ptr()); }, MutTracker>,
               Sig<[](T t) { return order_to_python(t->ptr()); }, ConstTracker>>(),
    def<"OrderTracker_all_or_none", [](T t) { return t->all_or_none(); }, ConstTracker>(),
    def<"OrderTracker_immediate_or_cancel", [](T t) { return t->immediate_or_cancel(); }, ConstTracker>(),
    def<"OrderTracker_reserve", [](M t, int64_t reserved) { return t->reserve(reserved); }, MutTracker,
        I64<"int64_t">>(),
    def<"delete_OrderTracker", [](M t) { destroy(t); }, Doomed<Tracker, types::OrderTracker, VANTREL_TRACKER " *">>(),
};

#undef VANTREL_TRACKER
#undef VANTREL_ORDER_REF

}  // namespace
