// The concrete order: state table, fill accounting, ids.
#include "simple/simple_order.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace vantrel::simple;

namespace {

// Made during static initialisation, before any test makes an order.
const uint32_t kFirstOrderId = SimpleOrder(true, 1, 1).order_id_;

// The first check relies on the namespace-scope order above being made before any other in the
// program, so another order built during static initialisation could break it.
TEST(SimpleOrder, IdsStartAtOneAndRiseByOne) {
  EXPECT_EQ(kFirstOrderId, 1u);
  SimpleOrder a(true, 1, 1);
  SimpleOrder b(false, 1, 1);
  EXPECT_EQ(b.order_id_, a.order_id_ + 1);
  // Only greater, not an exact number, because tests that ran earlier may have made orders too.
  EXPECT_GT(a.order_id_, kFirstOrderId);
}

TEST(SimpleOrder, Construction) {
  SimpleOrder order(true, 100, 10);
  EXPECT_EQ(order.state(), os_new);
  EXPECT_TRUE(order.is_buy());
  EXPECT_EQ(order.price(), 100u);
  EXPECT_EQ(order.order_qty(), 10u);
  EXPECT_EQ(order.stop_price(), 0u);
  EXPECT_EQ(order.conditions(), 0u);
  EXPECT_EQ(order.open_qty(), 10u);
  EXPECT_EQ(order.filled_qty(), 0u);
  EXPECT_EQ(order.filled_cost(), 0u);
  EXPECT_FALSE(order.all_or_none());
  EXPECT_FALSE(order.immediate_or_cancel());
  EXPECT_TRUE(order.is_limit());

  // Price 0 makes it a market order, so is_limit is false even with a stop price of 95. Conditions
  // 3 sets both flags.
  SimpleOrder stop(false, 0, 5, 95, 3);
  EXPECT_FALSE(stop.is_limit());
  EXPECT_EQ(stop.stop_price(), 95u);
  EXPECT_TRUE(stop.all_or_none());
  EXPECT_TRUE(stop.immediate_or_cancel());
  EXPECT_FALSE(SimpleOrder(true, 1, 1, 0, 4).all_or_none());
  EXPECT_FALSE(SimpleOrder(true, 1, 1, 0, 4).immediate_or_cancel());
}

TEST(SimpleOrder, FillAccounting) {
  SimpleOrder order(true, 100, 10);
  // The cost is passed in by the caller, here 4 * 100, and added up; the order does not work it
  // out from its own price.
  order.fill(4, 400, 1);
  EXPECT_EQ(order.state(), os_new);  // a fill does not accept
  EXPECT_EQ(order.open_qty(), 6u);
  EXPECT_EQ(order.filled_cost(), 400u);
  order.fill(6, 600, 2);
  EXPECT_EQ(order.state(), os_complete);
  EXPECT_EQ(order.filled_cost(), 1000u);

  SimpleOrder over(true, 100, 10);
  over.cancel();
  over.fill(15, 1500, 3);  // complete from any state, never below zero open
  EXPECT_EQ(over.filled_qty(), 15u);
  // 10 - 15 would wrap in an unsigned quantity, so open_qty stops at 0.
  EXPECT_EQ(over.open_qty(), 0u);
  EXPECT_EQ(over.state(), os_complete);

  SimpleOrder empty(true, 100, 0);
  // Nothing is open from the start, yet it takes a fill, even one of 0, to make the order
  // complete.
  empty.fill(0, 0, 0);
  EXPECT_EQ(empty.state(), os_complete);
}

// A subclass's open_qty decides completion.
TEST(SimpleOrder, FillAsksOpenQtyThroughTheVirtualSlot) {
  struct HalfIsEnough : SimpleOrder {
    HalfIsEnough() : SimpleOrder(true, 100, 10) {}
    vantrel::book::Quantity open_qty() const override {
      // After 5 of 10, 5 * 2 >= 10 gives 0 open, whereas the base class would still report 5 and
      // leave the order new.
      return filled_qty() * 2 >= order_qty() ? 0 : SimpleOrder::open_qty();
    }
  } order;
  order.fill(5, 500, 1);
  EXPECT_EQ(order.state(), os_complete);
}

// State table: from each state, what accept, cancel and replace do.
TEST(SimpleOrder, StateTable) {
  const struct {
    const char *from;
    SimpleOrderState after_accept, after_cancel;
    bool replace_applies;
  } rows[] = {
      {"new", os_accepted, os_cancelled, false},
      {"accepted", os_accepted, os_cancelled, true},
      {"complete", os_complete, os_complete, false},
      {"cancelled", os_cancelled, os_cancelled, false},
  };
  // Reaches each state through the public calls; "new" matches none of the branches and is
  // returned as built.
  auto make = [](const std::string &from) {
    SimpleOrder order(true, 100, 10);
    if (from == "accepted") order.accept();
    if (from == "complete") order.fill(10, 1000, 1);
    if (from == "cancelled") order.cancel();
    return order;
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.from);
    // Accept, cancel and replace each get a fresh order, since the first action could change the
    // state the next one starts from.
    SimpleOrder a = make(row.from);
    a.accept();
    EXPECT_EQ(a.state(), row.after_accept);
    SimpleOrder c = make(row.from);
    c.cancel();
    EXPECT_EQ(c.state(), row.after_cancel);
    SimpleOrder r = make(row.from);
    // The first argument is a change, not a new quantity: 10 + 5 = 15 where it applies, and
    // otherwise both quantity and price stay.
    r.replace(5, 101);
    EXPECT_EQ(r.order_qty(), row.replace_applies ? 15u : 10u);
    EXPECT_EQ(r.price(), row.replace_applies ? 101u : 100u);
  }
}

TEST(SimpleOrder, ReplaceDownDoesNotComplete) {
  SimpleOrder order(false, 100, 10);
  order.accept();
  order.fill(6, 600, 1);
  // Adding 2^64 - 4 to 10 wraps round to 6, which is how a reduction passes through an unsigned
  // parameter.
  order.replace(static_cast<vantrel::book::Quantity>(-int64_t(4)), 100);  // two's complement
  EXPECT_EQ(order.order_qty(), 6u);
  EXPECT_EQ(order.open_qty(), 0u);
  // All 6 are filled and nothing is open, but completion is decided in fill, so the order stays
  // accepted.
  EXPECT_EQ(order.state(), os_accepted);
}

}  // namespace
