// Told of every trade of a book.  The book never owns its listener.
#pragma once

#include "types.h"

namespace vantrel {
namespace book {

template <class Book>
class TradeListener {
 public:
  virtual void on_trade(const Book *book, Quantity qty, Price price) = 0;
};

}  // namespace book
}  // namespace vantrel
