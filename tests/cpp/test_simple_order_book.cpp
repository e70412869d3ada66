// The simple order book keeps its orders in step with its events, after the
// normal dispatch, with per-book fill ids and fill costs.
#include "book/order_listener.h"
#include "simple/simple_order.h"
#include "simple/simple_order_book.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantrel::book::Cost;
using vantrel::book::FillId;
using vantrel::book::OrderListener;
using vantrel::book::Price;
using vantrel::book::Quantity;
using namespace vantrel::simple;

// Every member compiles for the size the module uses.
template class vantrel::simple::SimpleOrderBook<5>;

namespace {

typedef SimpleOrderBook<5> Book;

// Records the fill ids it is given; the book must reach fill through the
// virtual slot.
class NumberedOrder : public SimpleOrder {
 public:
  using SimpleOrder::SimpleOrder;
  void fill(Quantity qty, Cost cost, FillId fill_id) override {
    fill_ids.push_back(fill_id);
    SimpleOrder::fill(qty, cost, fill_id);
  }
  std::vector<FillId> fill_ids;
};

// Sees each order as it was before the event it is told about.
class Witness : public OrderListener<SimpleOrder *> {
 public:
  void on_accept(SimpleOrder *const &order) override { seen("accept", order); }
  void on_reject(SimpleOrder *const &order, const char *) override { seen("reject", order); }
  void on_fill(SimpleOrder *const &order, SimpleOrder *const &counter, Quantity,
               Price) override {
    seen("fill", order);
    seen("fill-counter", counter);
  }
  void on_cancel(SimpleOrder *const &order) override { seen("cancel", order); }
  void on_cancel_reject(SimpleOrder *const &order, const char *) override {
    seen("cancel_reject", order);
  }
  void on_replace(SimpleOrder *const &order, const int64_t &, Price) override {
    seen("replace", order);
  }
  void on_replace_reject(SimpleOrder *const &order, const char *) override {
    seen("replace_reject", order);
  }

  void seen(const char *what, const SimpleOrder *order) {
    log.push_back(std::string(what) + " #" + std::to_string(order->order_id_) + " state " +
                  std::to_string(order->state()) + " qty " + std::to_string(order->order_qty()) +
                  " @ " + std::to_string(order->price()) + " filled " +
                  std::to_string(order->filled_qty()));
  }
  std::vector<std::string> log;
};

std::string line(const char *what, const SimpleOrder &order, int state, Quantity qty, Price price,
                 Quantity filled) {
  return std::string(what) + " #" + std::to_string(order.order_id_) + " state " +
         std::to_string(state) + " qty " + std::to_string(qty) + " @ " + std::to_string(price) +
         " filled " + std::to_string(filled);
}

TEST(SimpleOrderBook, OrdersFollowTheirEvents) {
  Book book;
  Witness witness;
  book.set_order_listener(&witness);

  NumberedOrder buy(true, 100, 10);
  book.add(&buy);
  EXPECT_EQ(buy.state(), os_accepted);
  EXPECT_EQ(buy.filled_qty(), 0u);

  NumberedOrder sell(false, 100, 4);
  witness.log.clear();
  EXPECT_TRUE(book.add(&sell));
  EXPECT_EQ(sell.state(), os_complete);
  EXPECT_EQ(buy.state(), os_accepted);
  EXPECT_EQ(buy.open_qty(), 6u);
  EXPECT_EQ(buy.filled_cost(), 400u);
  EXPECT_EQ(sell.filled_cost(), 400u);
  EXPECT_EQ(buy.fill_ids, (std::vector<FillId>{1}));
  EXPECT_EQ(sell.fill_ids, (std::vector<FillId>{1}));
  // The listener saw each order before its event was applied.
  EXPECT_EQ(witness.log, (std::vector<std::string>{line("accept", sell, os_new, 4, 100, 0),
                                                   line("fill", sell, os_accepted, 4, 100, 0),
                                                   line("fill-counter", buy, os_accepted, 10,
                                                        100, 0)}));

  NumberedOrder second(false, 99, 2);
  book.add(&second);
  EXPECT_EQ(second.fill_ids, (std::vector<FillId>{2}));
  EXPECT_EQ(buy.fill_ids, (std::vector<FillId>{1, 2}));
  EXPECT_EQ(buy.filled_cost(), 600u);  // 2 at the resting price 100

  witness.log.clear();
  book.replace(&buy, 5, 101);
  EXPECT_EQ(buy.state(), os_accepted);
  EXPECT_EQ(buy.order_qty(), 15u);
  EXPECT_EQ(buy.price(), 101u);
  EXPECT_EQ(witness.log, (std::vector<std::string>{line("replace", buy, os_accepted, 10, 100, 6)}));

  book.cancel(&buy);
  EXPECT_EQ(buy.state(), os_cancelled);
  book.cancel(&sell);  // not found: the state stays
  EXPECT_EQ(sell.state(), os_complete);
  SimpleOrder stranger(true, 100, 1);
  book.cancel(&stranger);
  book.replace(&stranger, 1);
  EXPECT_EQ(stranger.state(), os_new);
}

TEST(SimpleOrderBook, FillIdsArePerBook) {
  Book first;
  Book second;
  NumberedOrder a(true, 100, 1), b(false, 100, 1), c(true, 100, 1), d(false, 100, 1);
  first.add(&a);
  first.add(&b);
  second.add(&c);
  second.add(&d);
  EXPECT_EQ(b.fill_ids, (std::vector<FillId>{1}));
  EXPECT_EQ(d.fill_ids, (std::vector<FillId>{1}));
}

TEST(SimpleOrderBook, StopOrderStaysNewWhileHeldAndAfterItTriggers) {
  Book book;
  SimpleOrder seed_buy(true, 100, 1), seed_sell(false, 100, 1);
  book.add(&seed_buy);
  book.add(&seed_sell);  // market price 100
  ASSERT_EQ(book.market_price(), 100u);

  SimpleOrder stop(true, 106, 10, 105);
  book.add(&stop);
  EXPECT_EQ(book.stopBids().size(), 1u);
  EXPECT_EQ(stop.state(), os_new);

  SimpleOrder ask(false, 105, 4), lifter(true, 105, 4);
  book.add(&ask);
  book.add(&lifter);  // trades at 105: the stop is released and rests, untouched
  EXPECT_EQ(stop.state(), os_new);
  EXPECT_EQ(book.bids().size(), 1u);
  EXPECT_EQ(stop.open_qty(), 10u);

  SimpleOrder hitter(false, 106, 3);
  book.add(&hitter);
  EXPECT_EQ(stop.filled_qty(), 3u);  // fills count as for any order
  EXPECT_EQ(stop.state(), os_new);
  book.cancel(&stop);
  EXPECT_EQ(stop.state(), os_cancelled);
}

// A released stop order rests while still new; a replace moves it in the
// book and the order follows: it trades at its new price, a cancel finds it,
// and the depth leaves nothing of it behind.
TEST(SimpleOrderBook, ReplacedReleasedStopFollowsItsEntry) {
  Book book;
  SimpleOrder seed_buy(true, 100, 1), seed_sell(false, 100, 1);
  book.add(&seed_buy);
  book.add(&seed_sell);  // market price 100
  SimpleOrder stop(true, 106, 10, 105);
  book.add(&stop);
  SimpleOrder ask(false, 105, 4), lifter(true, 105, 4);
  book.add(&ask);
  book.add(&lifter);  // releases the stop, which rests at 106
  ASSERT_EQ(book.bids().size(), 1u);
  ASSERT_EQ(stop.state(), os_new);

  book.replace(&stop, -2, 104);
  EXPECT_EQ(stop.state(), os_new);
  EXPECT_EQ(stop.price(), 104u);
  EXPECT_EQ(stop.order_qty(), 8u);

  SimpleOrder hitter(false, 104, 3);
  book.add(&hitter);
  EXPECT_EQ(hitter.filled_cost(), 3u * 104u);
  EXPECT_EQ(stop.open_qty(), 5u);
  EXPECT_EQ(book.depth().bids()->price(), 104u);
  EXPECT_EQ(book.depth().bids()->aggregate_qty(), 5u);

  book.cancel(&stop);
  EXPECT_EQ(stop.state(), os_cancelled);
  EXPECT_TRUE(book.bids().empty());
  EXPECT_EQ(book.depth().bids()->order_count(), 0u);
}

TEST(SimpleOrderBook, ImmediateOrCancelRestIsCancelled) {
  Book book;
  SimpleOrder resting(false, 100, 4);
  book.add(&resting);
  SimpleOrder ioc(true, 100, 10, 0, vantrel::book::oc_immediate_or_cancel);
  book.add(&ioc, vantrel::book::oc_immediate_or_cancel);
  EXPECT_EQ(ioc.filled_qty(), 4u);
  EXPECT_EQ(ioc.state(), os_cancelled);
  EXPECT_TRUE(book.bids().empty());
}

TEST(SimpleOrderBook, DirectDeliveryAppliesTheEvent) {
  Book book;
  SimpleOrder order(true, 100, 10);
  Book::SimpleCallback accept = Book::SimpleCallback::make_accept(&order);
  book.perform_callback(accept);
  EXPECT_EQ(order.state(), os_accepted);
  EXPECT_EQ(book.depth().bids()->aggregate_qty(), 10u);  // the depth hook ran first

  // A trigger_stop record made by the caller enters the whole ordered
  // quantity (the book's own records carry what rests after the order's
  // own fills).
  SimpleOrder released(false, 105, 7, 104);
  Book::SimpleCallback trigger = Book::SimpleCallback::make_trigger_stop(&released);
  book.perform_callback(trigger);
  EXPECT_EQ(book.depth().asks()->price(), 105u);
  EXPECT_EQ(book.depth().asks()->aggregate_qty(), 7u);

  // A replace record of an order that is done with changes nothing of it.
  for (const bool cancel : {true, false}) {
    SimpleOrder done(true, 90, 4);
    done.accept();
    if (cancel)
      done.cancel();
    else
      done.fill(4, 360, 1);
    const auto state = done.state();
    Book::SimpleCallback replace = Book::SimpleCallback::make_replace(&done, 0, 5, 120);
    book.perform_callback(replace);
    EXPECT_EQ(done.state(), state);
    EXPECT_EQ(done.order_qty(), 4u);
    EXPECT_EQ(done.price(), 90u);
  }
}

}  // namespace
