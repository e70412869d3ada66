// The book's record of one order while the book holds it: the order pointer,
// the quantity still open in this book, a quantity set aside by a caller and
// the conditions the order was entered with.  All matching arithmetic works
// on these quantities, never on the order's own fill state.
#pragma once

#include "types.h"

#include <cstdint>
#include <stdexcept>

namespace vantrel {
namespace book {

template <class OrderPtr>
class OrderTracker {
 public:
  // Reads order->order_qty() once; the pointer must not be empty.
  OrderTracker(const OrderPtr &order, OrderConditions conditions = 0)
      : order_(order), open_qty_(order->order_qty()), reserved_(0), conditions_(conditions) {}

  // Lowers the open quantity; refuses to go below zero.
  void fill(Quantity qty) {
    if (qty > open_qty_) throw std::runtime_error("Fill size larger than open quantity");
    open_qty_ -= qty;
  }

  // Adds a signed change to the open quantity; refuses to go below zero.
  void change_qty(int64_t size_delta) {
    if (size_delta < 0 && magnitude(size_delta) > open_qty_)
      throw std::runtime_error("Replace size reduction larger than open quantity");
    open_qty_ += static_cast<Quantity>(size_delta);  // two's complement: wraps as intended
  }

  // Sets quantity aside (or gives it back, when negative); no limit applies.
  Quantity reserve(int64_t reserved) {
    reserved_ += static_cast<Quantity>(reserved);
    return open_qty();
  }

  // The quantity that can still trade.
  Quantity open_qty() const { return open_qty_ - reserved_; }
  // Read from the order at the time of the call.
  Quantity filled_qty() const { return order_->order_qty() - open_qty(); }
  // Nothing left open, whatever is reserved.
  bool filled() const { return open_qty_ == 0; }

  const OrderPtr &ptr() const { return order_; }
  OrderPtr &ptr() { return order_; }

  bool all_or_none() const { return (conditions_ & oc_all_or_none) != 0; }
  bool immediate_or_cancel() const { return (conditions_ & oc_immediate_or_cancel) != 0; }

 private:
  static Quantity magnitude(int64_t value) { return Quantity(0) - static_cast<Quantity>(value); }

  OrderPtr order_;
  Quantity open_qty_;
  Quantity reserved_;
  OrderConditions conditions_;
};

}  // namespace book
}  // namespace vantrel
