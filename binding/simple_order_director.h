// The director of SimpleOrder: a Python subclass of SimpleOrder answers the
// engine's virtual calls of its ten virtual members.
//
// The order is always held through a shared pointer made from this type
// (new_SimpleOrder), so its last share destroys it as a director although
// SimpleOrder's own destructor is not virtual.
#pragma once

#include "frame/director.h"

#include "book/types.h"
#include "simple/simple_order.h"

#include <Python.h>

#include <string>
#include <typeinfo>

class SwigDirector_SimpleOrder final : public vantrel::simple::SimpleOrder, public Swig::Director {
 public:
  typedef vantrel::simple::SimpleOrder Base;

  SwigDirector_SimpleOrder(PyObject *self, bool is_buy, vantrel::book::Price price, vantrel::book::Quantity qty,
                           vantrel::book::Price stop_price = 0, vantrel::book::OrderConditions conditions = 0)
      : Base(is_buy, price, qty, stop_price, conditions), Swig::Director(self) {}

  // Each forwards to the Python method of the same name while the Python
  // instance exists; once it is gone the engine's own implementation answers,
  // so a book that still holds the order never calls into a dead object.
  bool is_buy() const override;
  vantrel::book::Price price() const override;
  vantrel::book::Price stop_price() const override;
  vantrel::book::Quantity order_qty() const override;
  bool all_or_none() const override;
  bool immediate_or_cancel() const override;
  vantrel::book::Quantity open_qty() const override;
  // The engine receives a reference: the value is kept by the director, one
  // slot per director, until the director dies.
  const vantrel::book::Quantity &filled_qty() const override;
  void fill(vantrel::book::Quantity fill_qty, vantrel::book::Cost fill_cost, vantrel::book::FillId fill_id) override;
  vantrel::book::OrderConditions conditions() const override;

  bool in_call(const std::string &name) const override { return inner_calls_.get(name); }
  void set_in_call(const std::string &name, bool flag) override { inner_calls_.set(name, flag); }

 private:
  SwigDirector_SimpleOrder *self_director() const { return const_cast<SwigDirector_SimpleOrder *>(this); }

  Swig::InCallFlags inner_calls_;
};

// The director part of an order, or null for a plain order.  Every order made
// from Python is a SimpleOrder or this final director, so the dynamic type
// answers at once (cheaper than a cross cast on every call).
inline Swig::Director *order_director(vantrel::simple::SimpleOrder *order) {
  if (!order) return nullptr;
  const std::type_info &type = typeid(*order);
  if (type == typeid(vantrel::simple::SimpleOrder)) return nullptr;
  if (type == typeid(SwigDirector_SimpleOrder)) return static_cast<SwigDirector_SimpleOrder *>(order);
  return dynamic_cast<Swig::Director *>(order);
}
