// Told once at the end of every operation that changed a book.  The book
// never owns its listener.
#pragma once

namespace vantrel {
namespace book {

template <class Book>
class OrderBookListener {
 public:
  virtual void on_order_book_change(const Book *book) = 0;
};

}  // namespace book
}  // namespace vantrel
