// The book's per-order record: quantities, reservations, refusals.
#include "book/order_tracker.h"
#include "simple/simple_order.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using vantrel::book::OrderTracker;
using vantrel::simple::SimpleOrder;

namespace {

// A shared pointer lets the tests read from use_count how many shares the trackers hold.
typedef OrderTracker<std::shared_ptr<SimpleOrder>> Tracker;

// For a tracker, filled_qty is the order's quantity less what is open to trade, so a reservation
// raises it too, while filled() looks at the unreserved remainder.
void expect_quantities(const Tracker &t, uint64_t open, uint64_t filled_qty, bool filled) {
  EXPECT_EQ(t.open_qty(), open);
  EXPECT_EQ(t.filled_qty(), filled_qty);
  EXPECT_EQ(t.filled(), filled);
}

// The text must match exactly. An exception that is not a runtime_error is not caught here and
// fails the test by itself.
template <class F>
void expect_refusal(F f, const char *message) {
  try {
    f();
    // Reached only when f returns normally; it records a failure and lets the test go on.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error &ex) {
    EXPECT_STREQ(ex.what(), message);
  }
}

TEST(OrderTracker, FillsDownToZeroAndRefusesMore) {
  auto order = std::make_shared<SimpleOrder>(true, 100, 100);
  Tracker t(order);
  expect_quantities(t, 100, 0, false);
  EXPECT_EQ(t.ptr(), order);
  EXPECT_EQ(order.use_count(), 2);  // the tracker holds one share

  t.fill(100);
  expect_quantities(t, 0, 100, true);
  // The refusal must come before any change, which the repeated check of the quantities confirms.
  expect_refusal([&] { t.fill(1); }, "Fill size larger than open quantity");
  expect_quantities(t, 0, 100, true);
}

TEST(OrderTracker, ReserveLowersWhatCanTradeButNotFilled) {
  Tracker t(std::make_shared<SimpleOrder>(true, 100, 100));
  // Reserve returns what is left to trade, 100 - 30 = 70; a negative amount gives the reservation
  // back.
  EXPECT_EQ(t.reserve(30), 70u);
  expect_quantities(t, 70, 30, false);
  EXPECT_EQ(t.reserve(-30), 100u);
  // The refusal looks at the open quantity itself, not at what is reserved.
  t.reserve(50);
  // 80 is more than the 50 left unreserved but less than the 100 open, so it is accepted. It
  // leaves 20 open against 50 reserved, and 20 - 50 is the wrapped -30 checked next.
  t.fill(80);
  EXPECT_EQ(t.open_qty(), uint64_t(0) - 30);  // wraps, as the formula says
  EXPECT_FALSE(t.filled());
}

TEST(OrderTracker, ChangeQty) {
  Tracker t(std::make_shared<SimpleOrder>(false, 100, 100));
  expect_refusal([&] { t.change_qty(-101); }, "Replace size reduction larger than open quantity");
  EXPECT_EQ(t.open_qty(), 100u);
  // Taking away exactly what is open is allowed and makes the tracker filled; a later increase
  // opens it again.
  t.change_qty(-100);
  EXPECT_EQ(t.open_qty(), 0u);
  EXPECT_TRUE(t.filled());
  t.change_qty(5);
  EXPECT_EQ(t.open_qty(), 5u);
  // The most negative change has no positive counterpart; still refused.
  expect_refusal([&] { t.change_qty(INT64_MIN); },
                 "Replace size reduction larger than open quantity");
}

// Bit 1 is all-or-none and bit 2 is immediate-or-cancel, so 3 and 7 give both, while 4 alone gives
// neither.
TEST(OrderTracker, ConditionBits) {
  const struct {
    uint32_t conditions;
    bool aon, ioc;
  } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true},
               {4, false, false}, {7, true, true}};
  // The order carries no conditions of its own, so the answers come from the value passed to each
  // tracker.
  auto order = std::make_shared<SimpleOrder>(true, 1, 1);
  for (const auto &c : cases) {
    Tracker t(order, c.conditions);
    EXPECT_EQ(t.all_or_none(), c.aon) << c.conditions;
    EXPECT_EQ(t.immediate_or_cancel(), c.ioc) << c.conditions;
  }
}

TEST(OrderTracker, FilledQtyFollowsTheOrder) {
  auto order = std::make_shared<SimpleOrder>(true, 100, 10);
  // Without this the replace below would be ignored, as it applies to accepted orders only.
  order->accept();
  Tracker t(order);
  t.fill(4);
  EXPECT_EQ(t.filled_qty(), 4u);
  order->replace(5, 100);  // the order now reads 15, the tracker still 6 open
  // Computed as 15 - 6 = 9 although 4 were traded: the figure is right only while order and
  // tracker are changed together.
  EXPECT_EQ(t.filled_qty(), 9u);
}

TEST(OrderTracker, MovesItsShare) {
  auto order = std::make_shared<SimpleOrder>(true, 100, 10);
  Tracker t(order);
  Tracker moved(std::move(t));
  // One share is the local one and one is in moved; the source gave its share up instead of adding
  // a third.
  EXPECT_EQ(order.use_count(), 2);
  EXPECT_EQ(moved.open_qty(), 10u);
  Tracker copy(moved);
  EXPECT_EQ(order.use_count(), 3);
}

TEST(OrderTracker, PlainPointer) {
  SimpleOrder order(false, 10, 3);
  // With a plain pointer the tracker owns nothing, so the order has to outlive it.
  OrderTracker<SimpleOrder *> t(&order, 2);
  EXPECT_EQ(t.ptr(), &order);
  EXPECT_TRUE(t.immediate_or_cancel());
  t.fill(3);
  EXPECT_TRUE(t.filled());
}

}  // namespace
