/*
 * Checks the arithmetic and copying rules of a single DepthLevel, with no order book around it.
 * Each test builds its own levels, changes them through the mutators and reads the result back
 * through the accessors, so no state is shared and the tests can run in any order. Closing an
 * order is driven by a table that covers success and both exceptions.
 */
#include "book/depth_level.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using vantrel::book::DepthLevel;

TEST(DepthLevel, StartsEmpty) {
  DepthLevel level;
  EXPECT_EQ(level.price(), 0u);
  EXPECT_EQ(level.order_count(), 0u);
  EXPECT_EQ(level.aggregate_qty(), 0u);
  EXPECT_FALSE(level.is_excess());
  EXPECT_EQ(level.last_change(), 0u);
}

TEST(DepthLevel, CountsOrdersAndQuantity) {
  DepthLevel level;
  level.init(100, false);
  level.add_order(10);
  level.add_order(5);
  level.increase_qty(3);
  level.decrease_qty(4);
  EXPECT_EQ(level.order_count(), 2u);
  EXPECT_EQ(level.aggregate_qty(), 14u);
  level.decrease_qty(20);  // unchecked: wraps
  // 14 - 20 is -6, which as an unsigned 64-bit value is 2^64 - 6, or the maximum less 5.
  EXPECT_EQ(level.aggregate_qty(), std::numeric_limits<uint64_t>::max() - 5);
}

// The `_after` fields hold for failing closes too; `emptied` is read only when `error` is null.
struct CloseCase {
  const char *name;
  uint32_t count;
  uint64_t qty;
  uint64_t close_qty;
  const char *error;  // nullptr when the close succeeds
  bool emptied;
  uint32_t count_after;
  uint64_t qty_after;
};

TEST(DepthLevel, CloseOrder) {
  const CloseCase cases[] = {
      {"last order leaves whatever it reports", 1, 3, 5, nullptr, true, 0, 0},
      {"one of two", 2, 30, 10, nullptr, false, 1, 20},
      {"exact quantity of two", 2, 10, 10, nullptr, false, 1, 0},
      {"too much of two: count already lowered", 2, 3, 5,
       "DepthLevel::close_order level quantity too low", false, 1, 3},
      {"no orders", 0, 0, 1, "DepthLevel::close_order order count too low", false, 0, 0},
  };
  for (const CloseCase &c : cases) {
    SCOPED_TRACE(c.name);
    DepthLevel level;
    // `set` takes the quantity before the count, the reverse of the table's columns.
    level.set(100, c.qty, c.count, 7);
    if (c.error) {
      try {
        level.close_order(c.close_qty);
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error &ex) {
        EXPECT_EQ(std::string(ex.what()), c.error);
      }
    } else {
      EXPECT_EQ(level.close_order(c.close_qty), c.emptied);
    }
    // Checked after a throw as well: with 2 orders and quantity 3, closing 5 leaves count 1 and
    // quantity 3.
    EXPECT_EQ(level.order_count(), c.count_after);
    EXPECT_EQ(level.aggregate_qty(), c.qty_after);
    EXPECT_EQ(level.price(), 100u);
    EXPECT_EQ(level.last_change(), 7u);  // a level never stamps itself
  }
}

TEST(DepthLevel, SetInitAndChangeIds) {
  DepthLevel level;
  level.set(10, 100, 2, 9);
  EXPECT_EQ(level.last_change(), 9u);
  level.set(10, 100, 2);  // three arguments reset the change id
  EXPECT_EQ(level.last_change(), 0u);
  EXPECT_EQ(level.aggregate_qty(), 100u);
  EXPECT_EQ(level.order_count(), 2u);

  level.last_change(7);
  // The comparison is strict: a change id equal to the given one is not a later change.
  EXPECT_FALSE(level.changed_since(7));
  EXPECT_TRUE(level.changed_since(6));
  level.last_change_ = 8;  // the public member is the same field
  EXPECT_TRUE(level.changed_since(7));

  level.init(50, true);
  EXPECT_EQ(level.price(), 50u);
  EXPECT_EQ(level.order_count(), 0u);
  EXPECT_EQ(level.aggregate_qty(), 0u);
  EXPECT_TRUE(level.is_excess());
  // `init` clears the count and quantity but keeps the change id, here the 8 assigned above.
  EXPECT_EQ(level.last_change(), 8u);
}

TEST(DepthLevel, AssignmentMovesContentsOnly) {
  DepthLevel source;
  source.init(105, true);
  source.add_order(40);
  source.last_change(12);

  DepthLevel slot;
  // An id unlike the source's 12 shows whether assignment overwrites it.
  slot.last_change(3);
  slot = source;
  EXPECT_EQ(slot.price(), 105u);
  EXPECT_EQ(slot.order_count(), 1u);
  EXPECT_EQ(slot.aggregate_qty(), 40u);
  EXPECT_FALSE(slot.is_excess());      // the target keeps its own flag
  EXPECT_EQ(slot.last_change(), 3u);   // and its own change id

  DepthLevel copy(source);  // a new level carries everything
  EXPECT_TRUE(copy.is_excess());
  EXPECT_EQ(copy.last_change(), 12u);
}
