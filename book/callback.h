// One queued event of a book.  The book never calls outward while it changes
// its own state: every outcome becomes one of these records, and the records
// are delivered when the operation has finished.
#pragma once

#include "types.h"

#include <cstdint>
#include <utility>

namespace vantrel {
namespace book {

template <class OrderPtr>
class Callback {
 public:
  enum Kind {
    unknown = 0,
    accept = 1,
    accept_stop = 2,
    trigger_stop = 3,
    reject = 4,
    fill = 5,
    cancel = 6,
    cancel_stop = 7,
    cancel_reject = 8,
    replace = 9,
    replace_reject = 10,
    book_update = 11
  };

  // Bits of `flags` for a fill.
  enum FillFlags : uint8_t {
    ff_neither_filled = 0,
    ff_inbound_filled = 1,   // the order being matched has nothing left open
    ff_matched_filled = 2,   // the resting order has nothing left open
    ff_both_filled = 3
  };

  // Every field that a kind does not use stays zero or empty.
  int32_t type = unknown;
  OrderPtr order{};          // empty for a book update
  OrderPtr matched_order{};  // for a fill: the resting order
  Quantity quantity = 0;     // meaning depends on the kind
  Price price = 0;           // fill: trade price; replace: new price
  uint8_t flags = 0;         // fill: FillFlags
  int64_t delta = 0;         // replace: signed size change
  const char *reject_reason = nullptr;  // the three reject kinds: a static text

  Callback() = default;

  static Callback make_accept(const OrderPtr &order) { return Callback(accept, order); }
  static Callback make_accept_stop(const OrderPtr &order) { return Callback(accept_stop, order); }
  static Callback make_trigger_stop(OrderPtr order) {
    return Callback(trigger_stop, std::move(order));
  }
  static Callback make_reject(const OrderPtr &order, const char *reason) {
    Callback cb(reject, order);
    cb.reject_reason = reason;
    return cb;
  }
  static Callback make_fill(const OrderPtr &inbound, const OrderPtr &matched, Quantity qty,
                            Price price, uint8_t flags) {
    Callback cb(fill, inbound);
    cb.matched_order = matched;
    cb.quantity = qty;
    cb.price = price;
    cb.flags = flags;
    return cb;
  }
  static Callback make_cancel(const OrderPtr &order, Quantity open_qty) {
    Callback cb(cancel, order);
    cb.quantity = open_qty;
    return cb;
  }
  static Callback make_cancel_stop(const OrderPtr &order) { return Callback(cancel_stop, order); }
  static Callback make_cancel_reject(const OrderPtr &order, const char *reason) {
    Callback cb(cancel_reject, order);
    cb.reject_reason = reason;
    return cb;
  }
  static Callback make_replace(const OrderPtr &order, Quantity open_qty, int64_t size_delta,
                               Price new_price) {
    Callback cb(replace, order);
    cb.quantity = open_qty;
    cb.delta = size_delta;
    cb.price = new_price;
    return cb;
  }
  static Callback make_replace_reject(const OrderPtr &order, const char *reason) {
    Callback cb(replace_reject, order);
    cb.reject_reason = reason;
    return cb;
  }
  static Callback make_book_update() { return Callback(book_update, OrderPtr()); }

 private:
  Callback(Kind kind, OrderPtr subject) : type(kind), order(std::move(subject)) {}
};

}  // namespace book
}  // namespace vantrel
