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
  // Bits of `marks` for a fill: the order is a released stop order whose
  // trigger_stop record follows this fill, so it had not entered the book
  // when it traded.  Kept apart from `flags`, which hold only the fill bits
  // that listeners and derived books read.
  enum FillMarks : uint8_t {
    mark_inbound_triggering = 1,
    mark_matched_triggering = 2
  };
  // Bit of `marks` for a trigger_stop the book made: its quantity is what
  // rests of the order after its own fills.  A record without it (one a
  // caller made) stands for the whole ordered quantity.
  enum TriggerMarks : uint8_t { mark_rest_carried = 4 };

  // Every field that a kind does not use stays zero or empty.
  int32_t type = unknown;
  OrderPtr order{};          // empty for a book update
  OrderPtr matched_order{};  // for a fill: the resting order
  Quantity quantity = 0;     // meaning depends on the kind
  Price price = 0;           // fill: trade price; replace: new price
  uint8_t flags = 0;         // fill: FillFlags
  uint8_t marks = 0;         // fill: FillMarks; trigger_stop: TriggerMarks
  int64_t delta = 0;         // replace: signed size change
  const char *reject_reason = nullptr;  // the three reject kinds: a static text
  // The cancel of an immediate-or-cancel order's untraded rest carries that
  // rest as its quantity (it entered a depth book's depth with the accept and
  // leaves it with the cancel).  A trigger_stop carries in
  // quantity what rests of the released order after its own fills.

  Callback() = default;
  Callback(Kind kind, OrderPtr subject, OrderPtr matched = OrderPtr(), Quantity qty = 0,
           Price at = 0, uint8_t fill_flags = 0, int64_t size_delta = 0,
           const char *reason = nullptr)
      : type(kind),
        order(std::move(subject)),
        matched_order(std::move(matched)),
        quantity(qty),
        price(at),
        flags(fill_flags),
        delta(size_delta),
        reject_reason(reason) {}

  static Callback make_accept(const OrderPtr &order) { return Callback(accept, order); }
  static Callback make_accept_stop(const OrderPtr &order) { return Callback(accept_stop, order); }
  static Callback make_trigger_stop(const OrderPtr &order) {
    return Callback(trigger_stop, order);
  }
  static Callback make_reject(const OrderPtr &order, const char *reason) {
    return Callback(reject, order, OrderPtr(), 0, 0, 0, 0, reason);
  }
  static Callback make_fill(const OrderPtr &inbound, const OrderPtr &matched, Quantity qty,
                            Price price, uint8_t flags) {
    return Callback(fill, inbound, matched, qty, price, flags);
  }
  static Callback make_cancel(const OrderPtr &order, Quantity open_qty) {
    return Callback(cancel, order, OrderPtr(), open_qty);
  }
  static Callback make_cancel_stop(const OrderPtr &order) { return Callback(cancel_stop, order); }
  static Callback make_cancel_reject(const OrderPtr &order, const char *reason) {
    return Callback(cancel_reject, order, OrderPtr(), 0, 0, 0, 0, reason);
  }
  static Callback make_replace(const OrderPtr &order, Quantity open_qty, int64_t size_delta,
                               Price new_price) {
    return Callback(replace, order, OrderPtr(), open_qty, new_price, 0, size_delta);
  }
  static Callback make_replace_reject(const OrderPtr &order, const char *reason) {
    return Callback(replace_reject, order, OrderPtr(), 0, 0, 0, 0, reason);
  }
  static Callback make_book_update() { return Callback(book_update, OrderPtr()); }
};

}  // namespace book
}  // namespace vantrel
