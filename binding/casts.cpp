// The two derived-to-base pointer conversions of the type registry.
#include "book/depth_order_book.h"
#include "book/order_book.h"
#include "simple/simple_order.h"

#include <memory>

namespace types {

void *simple_order_to_order(void *p, int *) {
  return static_cast<vantrel::book::Order *>(static_cast<vantrel::simple::SimpleOrder *>(p));
}

void *depth_book_to_book(void *p, int *) {
  typedef std::shared_ptr<vantrel::simple::SimpleOrder> Ptr;
  return static_cast<vantrel::book::OrderBook<Ptr> *>(
      static_cast<vantrel::book::DepthOrderBook<Ptr, 5> *>(p));
}

}  // namespace types
