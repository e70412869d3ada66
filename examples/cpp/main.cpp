// A small market in C++: a book over plain SimpleOrder pointers that keeps
// its orders' state in step, an order listener that prints every fill, a BBO
// listener, and the five-level depth printed at the end.
#include "simple/simple_order.h"
#include "simple/simple_order_book.h"

#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <memory>
#include <vector>

namespace {

using vantrel::simple::SimpleOrder;
using Book = vantrel::simple::SimpleOrderBook<5>;
// The depth and BBO listeners are typed on the depth order book underneath.
using DepthBook = vantrel::book::DepthOrderBook<SimpleOrder *, 5>;

// These calls run inside the book's dispatch, before the order's own accept, fill, cancel or
// replace is applied, so the order still shows its old state here. That is why the lines print
// only ids and the event's own arguments.
class PrintFills : public vantrel::book::OrderListener<SimpleOrder *> {
 public:
  void on_accept(SimpleOrder *const &order) override {
    std::cout << "accepted  #" << order->order_id_ << '\n';
  }
  void on_reject(SimpleOrder *const &order, const char *reason) override {
    std::cout << "rejected  #" << order->order_id_ << ": " << reason << '\n';
  }
  void on_fill(SimpleOrder *const &order, SimpleOrder *const &counter, vantrel::book::Quantity qty,
               vantrel::book::Price price) override {
    std::cout << "fill      #" << order->order_id_ << " x #" << counter->order_id_ << ": " << qty
              << " @ " << price << '\n';
    ++fills;
  }
  void on_cancel(SimpleOrder *const &order) override {
    std::cout << "cancelled #" << order->order_id_ << '\n';
  }
  void on_cancel_reject(SimpleOrder *const &order, const char *reason) override {
    std::cout << "cancel of #" << order->order_id_ << " rejected: " << reason << '\n';
  }
  void on_replace(SimpleOrder *const &order, const int64_t &size_delta,
                  vantrel::book::Price new_price) override {
    std::cout << "replaced  #" << order->order_id_ << ": " << size_delta << " @ " << new_price
              << '\n';
  }
  void on_replace_reject(SimpleOrder *const &order, const char *reason) override {
    std::cout << "replace of #" << order->order_id_ << " rejected: " << reason << '\n';
  }

  int fills = 0;
};

// SimpleOrderBook<5> derives from DepthBook, so the listener it takes is typed on that base. A
// side with no visible level prints as 0, the price of a free slot.
class PrintBbo : public DepthBook::TypedBboListener {
 public:
  void on_bbo_change(const DepthBook *, const DepthBook::DepthTracker *depth) override {
    std::cout << "bbo       " << depth->bids()->price() << " / " << depth->asks()->price() << '\n';
    ++changes;
  }

  int changes = 0;
};

// A free slot has price 0 and prints as a dash padded to 21 columns. An occupied slot fills the
// same width while its count has one digit: 8 + 3 + 6 for quantity, separator and price, then 4
// for the count in its brackets.
void print_level(const vantrel::book::DepthLevel &level) {
  if (level.price() == 0) {
    std::cout << std::setw(21) << "-";
    return;
  }
  std::cout << std::setw(8) << level.aggregate_qty() << " @ " << std::setw(6) << level.price()
            << " (" << level.order_count() << ")";
}

void print_depth(const Book::DepthTracker &depth) {
  std::cout << std::setw(21) << "bids" << " | " << std::setw(21) << "asks" << '\n';
  // The bound must not exceed the SIZE given to Book, since the slots are read by plain index.
  for (int i = 0; i < 5; ++i) {
    print_level(depth.bids()[i]);
    std::cout << " | ";
    print_level(depth.asks()[i]);
    std::cout << '\n';
  }
}

}  // namespace

int main() {
  Book book;
  book.set_symbol("XYZ");
  PrintFills fills;
  PrintBbo bbo;
  book.set_order_listener(&fills);
  book.set_bbo_listener(&bbo);

  // The book holds plain pointers: the orders must outlive their time in it.
  std::vector<std::unique_ptr<SimpleOrder>> orders;
  // The raw pointer stays good when the vector grows, because growth moves the unique_ptr and not
  // the order it owns.
  auto order = [&orders](bool buy, vantrel::book::Price price, vantrel::book::Quantity qty) {
    orders.push_back(std::make_unique<SimpleOrder>(buy, price, qty));
    return orders.back().get();
  };

  book.add(order(false, 1252, 100));
  book.add(order(false, 1251, 200));
  SimpleOrder *bid = order(true, 1249, 300);
  book.add(bid);
  book.add(order(true, 1250, 100));
  SimpleOrder *taker = order(true, 1251, 250);  // takes 200 @ 1251, rests 50
  book.add(taker);
  // The bid goes from 300 @ 1249 to 200 @ 1248, and the cancel then takes it out. Neither step
  // trades, as both prices are below the best ask of 1252.
  book.replace(bid, -100, 1248);
  book.cancel(bid);

  std::cout << "market price " << book.market_price() << '\n';
  // Left in the depth are bids of 50 @ 1251 and 100 @ 1250 and an ask of 100 @ 1252; the other
  // slots print as dashes.
  print_depth(book.depth());
  std::cout << "book:\n";
  book.log(std::cout);

  // The simple order book kept the orders in step with its events.
  const bool ok = fills.fills == 1 && taker->filled_qty() == 200 && taker->open_qty() == 50 &&
                  taker->filled_cost() == 200 * 1251 &&
                  bid->state() == vantrel::simple::os_cancelled && book.market_price() == 1251 &&
                  book.depth().bids()->price() == 1251 && book.depth().asks()->price() == 1252 &&
                  bbo.changes > 0;
  // The verdict also sets the exit status, so a script can run the example as a check.
  std::cout << (ok ? "example ok" : "example FAILED") << '\n';
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
