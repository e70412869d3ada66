// SimpleOrder: held in Python through a heap shared pointer; its director
// forwards the ten virtual members to a Python subclass.
#include "simple_order_director.h"

#include "frame/forward.h"
#include "frame/kit.h"
#include "frame/table.h"

#include "simple/simple_order.h"

#include <memory>

// ---- the director ---------------------------------------------------------------

namespace {

const char kClassName[] = "SimpleOrder";

frame::MethodName m_is_buy("is_buy");
frame::MethodName m_price("price");
frame::MethodName m_stop_price("stop_price");
frame::MethodName m_order_qty("order_qty");
frame::MethodName m_all_or_none("all_or_none");
frame::MethodName m_immediate_or_cancel("immediate_or_cancel");
frame::MethodName m_open_qty("open_qty");
frame::MethodName m_filled_qty("filled_qty");
frame::MethodName m_fill("fill");
frame::MethodName m_conditions("conditions");

// The slot of the kept filled quantity.
const char kFilledQtySlot = 0;

// Whether the instance's method `method` is the flat function `flat`
// itself, installed as a method (frame::handoff_of): its call would only
// run the engine's implementation through an upcall, which the director then
// runs without calling into Python.
bool hands_back(const SwigDirector_SimpleOrder *director, frame::MethodName &method,
                const PyMethodDef *flat) {
  const PyMethodDef *handoff = frame::handoff_of(director->python_self, method, &director->memo);
  // (The look-up may run Python code that lets go of the instance: the
  // caller then runs the engine's own.)
  if (!handoff || handoff != flat || !director->self_alive()) return false;
  // And the instance still leads the flat function to this very order.
  auto *held = static_cast<std::shared_ptr<vantrel::simple::SimpleOrder> *>(
      frame::own_pointer(director->python_self, types::SimpleOrderPtr, &director->memo));
  return held && held->get() == director;
}

}  // namespace

// The flat function's entry is looked up once per member.
#define VANTREL_HANDS_BACK(NAME)                                                              \
  [this] {                                                                                    \
    static const PyMethodDef *const flat = frame::flat_function("SimpleOrder_" #NAME);        \
    return hands_back(this, m_##NAME, flat) || !self_alive();                                 \
  }()

bool SwigDirector_SimpleOrder::is_buy() const {
  if (!self_alive() || VANTREL_HANDS_BACK(is_buy)) return Base::is_buy();
  return frame::result_bool(frame::call_python(self_director(), kClassName, m_is_buy, false));
}

vantrel::book::Price SwigDirector_SimpleOrder::price() const {
  if (!self_alive() || VANTREL_HANDS_BACK(price)) return Base::price();
  return frame::result_u64(frame::call_python(self_director(), kClassName, m_price, false), "vantrel::book::Price");
}

vantrel::book::Price SwigDirector_SimpleOrder::stop_price() const {
  if (!self_alive() || VANTREL_HANDS_BACK(stop_price)) return Base::stop_price();
  return frame::result_u64(frame::call_python(self_director(), kClassName, m_stop_price, false),
                           "vantrel::book::Price");
}

vantrel::book::Quantity SwigDirector_SimpleOrder::order_qty() const {
  if (!self_alive() || VANTREL_HANDS_BACK(order_qty)) return Base::order_qty();
  return frame::result_u64(frame::call_python(self_director(), kClassName, m_order_qty, false),
                           "vantrel::book::Quantity");
}

bool SwigDirector_SimpleOrder::all_or_none() const {
  if (!self_alive() || VANTREL_HANDS_BACK(all_or_none)) return Base::all_or_none();
  return frame::result_bool(frame::call_python(self_director(), kClassName, m_all_or_none, false));
}

bool SwigDirector_SimpleOrder::immediate_or_cancel() const {
  if (!self_alive() || VANTREL_HANDS_BACK(immediate_or_cancel)) return Base::immediate_or_cancel();
  return frame::result_bool(frame::call_python(self_director(), kClassName, m_immediate_or_cancel, false));
}

vantrel::book::Quantity SwigDirector_SimpleOrder::open_qty() const {
  if (!self_alive() || VANTREL_HANDS_BACK(open_qty)) return Base::open_qty();
  return frame::result_u64(frame::call_python(self_director(), kClassName, m_open_qty, false),
                           "vantrel::book::Quantity");
}

const vantrel::book::Quantity &SwigDirector_SimpleOrder::filled_qty() const {
  if (!self_alive() || VANTREL_HANDS_BACK(filled_qty)) return Base::filled_qty();
  vantrel::book::Quantity value = frame::result_u64(
      frame::call_python(self_director(), kClassName, m_filled_qty, false), "vantrel::book::Quantity const &");
  return self_director()->keep(&kFilledQtySlot, value);
}

void SwigDirector_SimpleOrder::fill(vantrel::book::Quantity fill_qty, vantrel::book::Cost fill_cost,
                                    vantrel::book::FillId fill_id) {
  if (!self_alive() || VANTREL_HANDS_BACK(fill)) return Base::fill(fill_qty, fill_cost, fill_id);
  frame::result_ignore(frame::call_python(this, kClassName, m_fill, false, frame::py_int(fill_qty),
                                          frame::py_int(fill_cost), frame::py_int(fill_id)));
}

vantrel::book::OrderConditions SwigDirector_SimpleOrder::conditions() const {
  if (!self_alive() || VANTREL_HANDS_BACK(conditions)) return Base::conditions();
  return frame::result_u32(frame::call_python(self_director(), kClassName, m_conditions, false),
                           "vantrel::book::OrderConditions");
}

// ---- the flat functions -----------------------------------------------------------

namespace {

using namespace kit;
using vantrel::book::Cost;
using vantrel::book::FillId;
using vantrel::book::OrderConditions;
using vantrel::book::Price;
using vantrel::book::Quantity;
using vantrel::simple::SimpleOrder;

using ConstOrder = OrderSelf<"vantrel::simple::SimpleOrder const *">;
using MutOrder = OrderSelf<"vantrel::simple::SimpleOrder *">;
using PriceArg = U64<"vantrel::book::Price">;
using QtyArg = U64<"vantrel::book::Quantity">;

typedef const Target<SimpleOrder> &O;

// How a flat function reaches a virtual member.  With a director, the call
// may run Python code that drops the Python object's share of the order, so
// the function holds one of its own until it returns; it runs the engine's
// implementation (an upcall) exactly when argument 1 is the director's own
// Python instance, else it makes the virtual call, which forwards to Python.
struct Reach {
  explicit Reach(O order) {
    if (Swig::Director *director = order_director(order.ptr)) {
      hold = *static_cast<const OrderPtr *>(order.wrapper->ptr);
      upcall = director->is_self(order.object);
    }
  }
  OrderPtr hold;
  bool upcall = false;
};

#define VANTREL_VIRTUAL(NAME)                                   \
  [](O o) {                                                     \
    Reach reach(o);                                             \
    return reach.upcall ? o->SimpleOrder::NAME() : o->NAME();   \
  }

// The shared pointer's control block records the type built, so the last
// share destroys a director as a director.
PyObject *make_order(PyObject *self, bool is_buy, Price price, Quantity qty, Price stop_price,
                     OrderConditions conditions) {
  OrderPtr order;
  if (self == Py_None)
    order = std::make_shared<SimpleOrder>(is_buy, price, qty, stop_price, conditions);
  else
    order = std::make_shared<SwigDirector_SimpleOrder>(self, is_buy, price, qty, stop_price, conditions);
  OrderPtr *holder = new OrderPtr(std::move(order));
  PyObject *result = constructed(holder, types::SimpleOrderPtr);
  if (!result) delete holder;
  return result;
}

constexpr const char *new_prototypes[] = {
    "vantrel::simple::SimpleOrder::SimpleOrder(bool,vantrel::book::Price,vantrel::book::Quantity,"
    "vantrel::book::Price,vantrel::book::OrderConditions)",
    "vantrel::simple::SimpleOrder::SimpleOrder(bool,vantrel::book::Price,vantrel::book::Quantity,"
    "vantrel::book::Price)",
    "vantrel::simple::SimpleOrder::SimpleOrder(PyObject *,bool,vantrel::book::Price,vantrel::book::Quantity)",
};

Table functions{
    overloaded<"new_SimpleOrder", new_prototypes,
               Sig<[](PyObject *self, bool b, Price p, Quantity q, Price s, OrderConditions c) {
                     return make_order(self, b, p, q, s, c);
                   }, Any<>, Bool<"bool">, PriceArg, QtyArg, PriceArg, U32<"vantrel::book::OrderConditions">>,
               Sig<[](PyObject *self, bool b, Price p, Quantity q, Price s) { return make_order(self, b, p, q, s, 0); },
                   Any<>, Bool<"bool">, PriceArg, QtyArg, PriceArg>,
               Sig<[](PyObject *self, bool b, Price p, Quantity q) { return make_order(self, b, p, q, 0, 0); },
                   Any<>, Bool<"bool">, PriceArg, QtyArg>>(),

    def<"SimpleOrder_state", [](O o) { return static_cast<int>(o->state()); }, ConstOrder>(),
    def<"SimpleOrder_is_buy", VANTREL_VIRTUAL(is_buy), ConstOrder>(),
    def<"SimpleOrder_price", VANTREL_VIRTUAL(price), ConstOrder>(),
    def<"SimpleOrder_stop_price", VANTREL_VIRTUAL(stop_price), ConstOrder>(),
    def<"SimpleOrder_order_qty", VANTREL_VIRTUAL(order_qty), ConstOrder>(),
    def<"SimpleOrder_open_qty", VANTREL_VIRTUAL(open_qty), ConstOrder>(),
    def<"SimpleOrder_filled_qty", [](O o) -> Quantity {
          Reach reach(o);
          return reach.upcall ? o->SimpleOrder::filled_qty() : o->filled_qty();
        }, ConstOrder>(),
    def<"SimpleOrder_filled_cost", [](O o) { return o->filled_cost(); }, ConstOrder>(),
    def<"SimpleOrder_fill", [](O o, Quantity qty, Cost cost, FillId id) {
          Reach reach(o);
          if (reach.upcall)
            o->SimpleOrder::fill(qty, cost, id);
          else
            o->fill(qty, cost, id);
        }, MutOrder, QtyArg, U64<"vantrel::book::Cost">, U32<"vantrel::book::FillId">>(),
    def<"SimpleOrder_conditions", VANTREL_VIRTUAL(conditions), ConstOrder>(),
    def<"SimpleOrder_all_or_none", VANTREL_VIRTUAL(all_or_none), ConstOrder>(),
    def<"SimpleOrder_immediate_or_cancel", VANTREL_VIRTUAL(immediate_or_cancel), ConstOrder>(),
    def<"SimpleOrder_accept", [](O o) { o->accept(); }, MutOrder>(),
    def<"SimpleOrder_cancel", [](O o) { o->cancel(); }, MutOrder>(),
    def<"SimpleOrder_replace", [](O o, Quantity delta, Price price) { o->replace(delta, price); }, MutOrder,
        QtyArg, PriceArg>(),
    def<"SimpleOrder_order_id__get", [](O o) { return o->order_id_; }, MutOrder>(),

    // Releases the Python object's share; the order dies with its last one.
    def<"delete_SimpleOrder", [](const Target<OrderPtr> &t) { destroy(t); },
        Doomed<OrderPtr, types::SimpleOrderPtr, "vantrel::simple::SimpleOrder *">>(),
    def<"disown_SimpleOrder", [](O o) {
          if (!o.ptr) return;
          // A director whose Python instance is gone has nothing left to hold.
          Swig::Director *director = order_director(o.ptr);
          if (director && director->self_alive()) director->swig_disown();
        }, OrderObject<"vantrel::simple::SimpleOrder *">>(),
};

#undef VANTREL_VIRTUAL

}  // namespace
