// Told of every event that concerns an order: one call per event.  A fill
// reaches it once, naming both orders.  The book never owns its listener.
#pragma once

#include "types.h"

#include <cstdint>

namespace vantrel {
namespace book {

template <class OrderPtr>
class OrderListener {
 public:
  virtual void on_accept(const OrderPtr &order) = 0;
  // A held stop order was released; most listeners need not care.
  virtual void on_trigger_stop(const OrderPtr & /*order*/) {}
  virtual void on_reject(const OrderPtr &order, const char *reason) = 0;
  // order is the order being matched, counter_order the resting one.
  virtual void on_fill(const OrderPtr &order, const OrderPtr &counter_order, Quantity qty,
                       Price price) = 0;
  virtual void on_cancel(const OrderPtr &order) = 0;
  virtual void on_cancel_reject(const OrderPtr &order, const char *reason) = 0;
  virtual void on_replace(const OrderPtr &order, const int64_t &size_delta, Price new_price) = 0;
  virtual void on_replace_reject(const OrderPtr &order, const char *reason) = 0;
};

}  // namespace book
}  // namespace vantrel
