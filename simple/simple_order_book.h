// The ready-to-use book over plain SimpleOrder pointers: a depth order book
// that also keeps every order it handles in step with its events.  Each event
// first goes through the normal dispatch (so the depth follows and every
// listener sees the order as it was before the event); then the order's own
// accept, fill, cancel or replace is applied.  The book does not own the
// orders: the caller keeps them alive while the book refers to them.
#pragma once

#include "book/callback.h"
#include "book/depth_order_book.h"
#include "book/types.h"
#include "simple/simple_order.h"

namespace vantrel {
namespace simple {

template <int SIZE = 5>
class SimpleOrderBook : public book::DepthOrderBook<SimpleOrder *, SIZE> {
 public:
  typedef book::Callback<SimpleOrder *> SimpleCallback;
  typedef book::DepthOrderBook<SimpleOrder *, SIZE> Base;

  SimpleOrderBook() : Base("unknown"), fill_id_counter_(0) {}

  void perform_callback(SimpleCallback &cb) override;

 private:
  book::FillId fill_id_counter_;  // the last fill id handed out; per book
};

// A failure in the dispatch leaves before the order is touched, so the
// order's state is not updated for an event whose delivery failed.
template <int SIZE>
void SimpleOrderBook<SIZE>::perform_callback(SimpleCallback &cb) {
  Base::perform_callback(cb);
  switch (cb.type) {
    case SimpleCallback::accept:
      cb.order->accept();
      break;
    case SimpleCallback::fill: {
      // Both orders of one fill share its id; the cost wraps like the sums.
      const book::FillId fill_id = ++fill_id_counter_;
      const book::Cost cost = cb.quantity * cb.price;
      cb.matched_order->fill(cb.quantity, cost, fill_id);
      cb.order->fill(cb.quantity, cost, fill_id);
      break;
    }
    case SimpleCallback::cancel:
      cb.order->cancel();
      break;
    case SimpleCallback::replace:
      // The order follows the book's entry: the book finds a resting order,
      // prices its trades and files its depth by the order's own price.  A
      // released stop order rests while still new, and is changed too; the
      // state stays as it is.  An order that is complete or cancelled has
      // no entry to follow and stays as it is (a record its caller made).
      // The delta arrives as its two's complement.
      if (cb.order->state() == os_accepted || cb.order->state() == os_new)
        cb.order->apply_replace(static_cast<book::Quantity>(cb.delta), cb.price);
      break;
    default:
      break;
  }
}

}  // namespace simple
}  // namespace vantrel
