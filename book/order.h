// The abstract order the book reads.  The book identifies an order by its
// pointer value, never by its contents.
#pragma once

#include "types.h"

namespace vantrel {
namespace book {

class Order {
 public:
  virtual bool is_buy() const = 0;
  virtual Price price() const = 0;          // 0 for a market order
  virtual Price stop_price() const = 0;     // 0 when not a stop order
  virtual Quantity order_qty() const = 0;
  virtual bool all_or_none() const = 0;
  virtual bool immediate_or_cancel() const = 0;

  bool is_limit() const { return price() != MARKET_ORDER_PRICE; }

 protected:
  // Orders are destroyed through their concrete type.
  ~Order() = default;
};

}  // namespace book
}  // namespace vantrel
