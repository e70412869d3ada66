/*
 * Checks the aggregated depth of a book: five visible slots on each side, the excess levels behind
 * them, and the change ids that tell a publisher what moved. Most tests run once for bids and once
 * for asks through a fixture that writes prices as ranks and reads the levels back as plain
 * tuples. A typical test notes last_change(), performs one operation, then compares the levels and
 * how far the id advanced. The last test drives random adds and closes against a sorted map as a
 * model.
 */
#include "book/depth.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using vantrel::book::ChangeId;
using vantrel::book::Depth;
using vantrel::book::DepthLevel;
using vantrel::book::Price;
using vantrel::book::Quantity;

// Every member compiles for the size the module uses.
template class vantrel::book::Depth<5>;

namespace {

// (price, order count, quantity) of one level.
typedef std::tuple<Price, uint32_t, Quantity> Level;
// Vectors of tuples compare as a whole, so one EXPECT_EQ covers the order of the levels, their
// number, their counts and their quantities.
typedef std::vector<Level> Levels;

// Every test runs on both sides.  Prices are given as ranks, higher is
// better; the fixture turns a rank into a bid price (the rank) or an ask
// price (mirrored, so that a better rank is a lower ask).
class DepthSide : public ::testing::TestWithParam<bool> {
 protected:
  bool bid() const { return GetParam(); }
  // Rank 101 is bid price 101 or ask price 899. Ranks must stay between 1 and 999: rank 1000 would
  // give an ask price of 0, which marks a free slot, and a higher one would wrap, as Price is
  // unsigned.
  Price p(Price rank) const { return bid() ? rank : 1000 - rank; }

  const DepthLevel *slots() const { return bid() ? depth.bids() : depth.asks(); }
  const DepthLevel &slot(int i) const { return slots()[i]; }

  void add(Price rank, Quantity qty = 10) { depth.add_order(p(rank), qty, bid()); }
  // True means that the level itself went away with its last order; false means that it still has
  // orders or that there was no such level.
  bool close(Price rank, Quantity qty = 10) { return depth.close_order(p(rank), qty, bid()); }

  // The visible occupied slots, best first.
  Levels visible() const {
    Levels out;
    // Reading stops at the first free slot, so a level behind a gap would not be listed;
    // check_structure() looks for such gaps.
    for (int i = 0; i < 5 && slot(i).price() != 0; ++i)
      out.emplace_back(slot(i).price(), slot(i).order_count(), slot(i).aggregate_qty());
    return out;
  }
  // The excess levels, best first.
  Levels excess() const {
    Levels out;
    // The lambda is generic so that it takes the excess container of either side, whatever its
    // type.
    auto collect = [&out](const auto &excess) {
      for (const DepthLevel &level : excess)
        out.emplace_back(level.price(), level.order_count(), level.aggregate_qty());
    };
    if (bid())
      collect(depth.excess_bids());
    else
      collect(depth.excess_asks());
    return out;
  }
  Level lv(Price rank, uint32_t count, Quantity qty) const { return Level(p(rank), count, qty); }

  // The structural rules every operation keeps.
  void check_structure() const {
    int occupied = 0;
    while (occupied < 5 && slot(occupied).price() != 0) ++occupied;
    // Occupied slots must form one run from slot 0. A price after the first free slot would be a
    // hole that readers, who stop at price 0, never look past.
    for (int i = occupied; i < 5; ++i) EXPECT_EQ(slot(i).price(), 0u) << "slot " << i;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(slot(i).is_excess()) << "slot " << i;
    for (int i = 1; i < occupied; ++i)
      EXPECT_TRUE(bid() ? slot(i).price() < slot(i - 1).price()
                        : slot(i).price() > slot(i - 1).price());
    Levels ex = excess();
    for (std::size_t i = 1; i < ex.size(); ++i)
      EXPECT_TRUE(bid() ? std::get<0>(ex[i]) < std::get<0>(ex[i - 1])
                        : std::get<0>(ex[i]) > std::get<0>(ex[i - 1]));
    // A level may wait in excess only while all five slots are taken, and even the best one
    // waiting must be strictly worse than slot 4. Equality would mean one price held in two
    // places.
    if (!ex.empty()) {
      EXPECT_EQ(occupied, 5);
      Price worst_visible = slot(4).price();
      Price best_excess = std::get<0>(ex.front());
      EXPECT_TRUE(bid() ? best_excess < worst_visible : best_excess > worst_visible);
    }
    auto flags = [](const auto &excess) {
      for (const DepthLevel &level : excess) EXPECT_TRUE(level.is_excess());
    };
    flags(depth.excess_bids());
    flags(depth.excess_asks());
  }

  // GoogleTest builds a new fixture for each test, so a test begins with an empty depth and change
  // id 0 and may expect absolute ids.
  Depth<5> depth;
};

INSTANTIATE_TEST_SUITE_P(BothSides, DepthSide, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Bids" : "Asks"; });

// Rank 100 takes slot 0 with id 1. Rank 102 takes slot 0 with id 2 and pushes 100 to slot 1. Rank
// 101 then opens slot 1 with id 3 and pushes 100 to slot 2, which gets id 3 as well, while slot 0
// keeps 2.
TEST_P(DepthSide, AddsSortBestFirstAndStampOneIdPerAdd) {
  add(100);
  add(102);
  add(101);
  EXPECT_EQ(visible(), (Levels{lv(102, 1, 10), lv(101, 1, 10), lv(100, 1, 10)}));
  EXPECT_EQ(slot(3).price(), 0u);
  EXPECT_EQ(depth.last_change(), 3u);
  EXPECT_EQ(slot(0).last_change(), 2u);  // 102 did not move
  EXPECT_EQ(slot(1).last_change(), 3u);  // the new level
  EXPECT_EQ(slot(2).last_change(), 3u);  // moved by the opening
  add(101, 5);
  EXPECT_EQ(std::get<2>(visible()[1]), 15u);
  EXPECT_EQ(depth.last_change(), 4u);
  check_structure();
}

TEST_P(DepthSide, SixthLevelGoesToExcessAndBetterOnePushesItOut) {
  for (Price r = 105; r >= 101; --r) add(r);
  ChangeId before = depth.last_change();
  // No visible slot changes, so no id is used.
  add(100);  // worse than all five
  EXPECT_EQ(depth.last_change(), before);
  EXPECT_EQ(excess(), (Levels{lv(100, 1, 10)}));

  // The new best level shifts the others down by one and drops 101 into excess ahead of 100. All
  // five slots now hold something else, yet they share a single new id.
  add(106);
  EXPECT_EQ(depth.last_change(), before + 1);
  EXPECT_EQ(visible(), (Levels{lv(106, 1, 10), lv(105, 1, 10), lv(104, 1, 10),
                               lv(103, 1, 10), lv(102, 1, 10)}));
  EXPECT_EQ(excess(), (Levels{lv(101, 1, 10), lv(100, 1, 10)}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(slot(i).last_change(), before + 1) << i;
  check_structure();
}

TEST_P(DepthSide, RemovingABestLevelBringsTheBestExcessIntoView) {
  for (Price r = 105; r >= 99; --r) add(r);  // 100 and 99 in excess
  ChangeId before = depth.last_change();
  // Ranks 104 to 101 move up one slot and 100 comes in from excess to fill slot 4, so five slots
  // are stamped with one id.
  EXPECT_TRUE(close(105));
  EXPECT_EQ(depth.last_change(), before + 1);
  EXPECT_EQ(visible(), (Levels{lv(104, 1, 10), lv(103, 1, 10), lv(102, 1, 10),
                               lv(101, 1, 10), lv(100, 1, 10)}));
  EXPECT_EQ(excess(), (Levels{lv(99, 1, 10)}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(slot(i).last_change(), before + 1) << i;
  // The last slot itself can be removed and refilled.
  EXPECT_TRUE(close(100));
  EXPECT_EQ(std::get<0>(visible()[4]), p(99));
  EXPECT_TRUE(excess().empty());
  EXPECT_TRUE(close(99));  // now the side has a free slot
  EXPECT_EQ(visible().size(), 4u);
  check_structure();
}

// With nothing in excess to refill from, the levels below the closed one move up and the last used
// slot becomes free. That freed slot is stamped too, so that a reader asking changed_since()
// learns that its level is gone.
TEST_P(DepthSide, RemovingWithFreeSlotsClosesUp) {
  add(103);
  add(102);
  add(101);
  ChangeId before = depth.last_change();
  ChangeId best = slot(0).last_change();
  EXPECT_TRUE(close(102));
  EXPECT_EQ(visible(), (Levels{lv(103, 1, 10), lv(101, 1, 10)}));
  EXPECT_EQ(slot(0).last_change(), best);        // untouched
  EXPECT_EQ(slot(1).last_change(), before + 1);  // 101 moved up
  EXPECT_EQ(slot(2).last_change(), before + 1);  // freed slot, stamped
  EXPECT_EQ(slot(2).order_count(), 0u);
  EXPECT_EQ(slot(3).last_change(), 0u);          // free slots further on left alone
  check_structure();
}

TEST_P(DepthSide, CloseAndChangeWithinLevels) {
  add(100, 10);
  add(100, 20);
  ChangeId before = depth.last_change();
  // Two orders of 10 and 20 make 30; closing the first leaves 20, and the signed deltas 5 and -15
  // then give 25 and 10. These three steps take one id each.
  EXPECT_FALSE(close(100, 10));
  EXPECT_EQ(visible(), (Levels{lv(100, 1, 20)}));
  EXPECT_EQ(depth.last_change(), before + 1);

  depth.change_qty_order(p(100), 5, bid());
  EXPECT_EQ(visible(), (Levels{lv(100, 1, 25)}));
  depth.change_qty_order(p(100), -15, bid());
  EXPECT_EQ(visible(), (Levels{lv(100, 1, 10)}));
  EXPECT_EQ(depth.last_change(), before + 3);
  EXPECT_EQ(slot(0).last_change(), before + 3);

  depth.change_qty_order(p(100), 0, bid());  // delta 0: nothing at all
  EXPECT_EQ(depth.last_change(), before + 3);
}

TEST_P(DepthSide, NoLevelAtPriceChangesNothing) {
  add(100);
  ChangeId before = depth.last_change();
  EXPECT_FALSE(close(101));
  depth.change_qty_order(p(101), 5, bid());
  depth.fill_order(p(101), 5, false, bid());
  depth.fill_order(p(101), 5, true, bid());
  EXPECT_EQ(depth.last_change(), before);
  EXPECT_EQ(visible(), (Levels{lv(100, 1, 10)}));
  // The other side is another world.
  EXPECT_FALSE(depth.close_order(p(100), 10, !bid()));
  EXPECT_EQ(visible(), (Levels{lv(100, 1, 10)}));
}

// An excess level that stays but changes does advance the depth's id, though no visible slot
// carries it. Adding an excess level or removing it with its last order does not.
TEST_P(DepthSide, ChangesInsideExcessMoveTheIdButNoVisibleSlot) {
  for (Price r = 105; r >= 101; --r) add(r);
  add(100, 10);
  add(100, 10);
  ChangeId before = depth.last_change();
  EXPECT_FALSE(close(100));  // one of two leaves: stamped although excess
  EXPECT_EQ(depth.last_change(), before + 1);
  depth.change_qty_order(p(100), 4, bid());
  EXPECT_EQ(depth.last_change(), before + 2);
  EXPECT_EQ(excess(), (Levels{lv(100, 1, 14)}));
  for (int i = 0; i < 5; ++i) EXPECT_LE(slot(i).last_change(), before) << i;
  // The count decides: it falls to 0 and the level goes, although 14 - 10 would leave a quantity
  // of 4.
  EXPECT_TRUE(close(100));  // the last order of an excess level: no id
  EXPECT_EQ(depth.last_change(), before + 2);
  EXPECT_TRUE(excess().empty());
}

// The flag says whether the fill completes its order. Without it only the quantity drops, 50 to 45
// with two orders left; with it the order is closed too, giving 20 with one order and then no
// level.
TEST_P(DepthSide, FillsReduceOrClose) {
  add(100, 30);
  add(100, 20);
  depth.fill_order(p(100), 5, false, bid());
  EXPECT_EQ(visible(), (Levels{lv(100, 2, 45)}));
  depth.fill_order(p(100), 25, true, bid());  // one order now filled in full
  EXPECT_EQ(visible(), (Levels{lv(100, 1, 20)}));
  depth.fill_order(p(100), 20, true, bid());
  EXPECT_TRUE(visible().empty());
}

TEST_P(DepthSide, IgnoredFillsLeaveTheDepthAlone) {
  add(100, 50);
  ChangeId before = depth.last_change();
  // The allowance of 30 is used up by the fills of 10 and 20. The second is swallowed even though
  // it is flagged as completing its order, so neither count nor quantity moves.
  depth.ignore_fill_qty(30, bid());
  depth.fill_order(p(100), 10, false, bid());
  depth.fill_order(p(100), 20, true, bid());
  EXPECT_EQ(visible(), (Levels{lv(100, 1, 50)}));
  EXPECT_EQ(depth.last_change(), before);
  // The other side is not ignored meanwhile.
  depth.add_order(p(100), 5, !bid());
  depth.ignore_fill_qty(7, !bid());
  // Back at 0: the next fill acts, and a new ignore is accepted.
  depth.fill_order(p(100), 10, false, bid());
  EXPECT_EQ(visible(), (Levels{lv(100, 1, 40)}));
  // This call throws if any allowance is still pending, so returning normally shows that the count
  // is back at 0.
  depth.ignore_fill_qty(5, bid());
}

// A new allowance is refused until the pending one is used up, and the message names the side.
// FAIL() records the failure and returns from the test, so the handler sees only what the depth
// throws.
TEST_P(DepthSide, SecondIgnoreWhilePendingFails) {
  depth.ignore_fill_qty(30, bid());
  try {
    depth.ignore_fill_qty(10, bid());
    FAIL() << "no exception";
  } catch (const std::runtime_error &ex) {
    EXPECT_EQ(std::string(ex.what()),
              bid() ? "Unexpected ignore_bid_fill_qty_" : "Unexpected ignore_ask_fill_qty_");
  }
  depth.ignore_fill_qty(10, !bid());  // the other side is independent
}

TEST_P(DepthSide, CloseFailuresCarryTheirMessages) {
  add(100, 3);
  // An order of quantity 0 still counts as an order, so the level holds two orders and a quantity
  // of 3. Closing 5 lowers the count to 1 first and then throws, as 3 is too little.
  add(100, 0);
  try {
    close(100, 5);
    FAIL() << "no exception";
  } catch (const std::runtime_error &ex) {
    EXPECT_EQ(std::string(ex.what()), "DepthLevel::close_order level quantity too low");
  }
  EXPECT_EQ(visible(), (Levels{lv(100, 1, 3)}));  // the count stays lowered

  // A level with no orders (only reachable by writing to a slot directly).
  DepthLevel *first = bid() ? depth.bids() : depth.asks();
  first->set(p(100), 0, 0);
  try {
    close(100, 1);
    FAIL() << "no exception";
  } catch (const std::runtime_error &ex) {
    EXPECT_EQ(std::string(ex.what()), "DepthLevel::close_order order count too low");
  }
}

// The arguments are old price, new price, old quantity, new quantity and side. At one price only
// the difference is applied, 20 + 5 = 25; at a new price the order is added there and closed at
// the old one. The result is true only when the old level disappears, as when the last order moves
// from 100 to 99.
TEST_P(DepthSide, ReplaceAtSameAndNewPrice) {
  add(100, 10);
  add(100, 10);
  ChangeId before = depth.last_change();
  EXPECT_FALSE(depth.replace_order(p(100), p(100), 10, 15, bid()));
  EXPECT_EQ(visible(), (Levels{lv(100, 2, 25)}));
  EXPECT_EQ(depth.last_change(), before + 1);
  EXPECT_FALSE(depth.replace_order(p(100), p(100), 15, 15, bid()));  // no change
  EXPECT_EQ(depth.last_change(), before + 1);

  // The new level is added before the old one is closed.
  EXPECT_FALSE(depth.replace_order(p(100), p(101), 15, 8, bid()));
  EXPECT_EQ(visible(), (Levels{lv(101, 1, 8), lv(100, 1, 10)}));
  EXPECT_TRUE(depth.replace_order(p(100), p(99), 10, 10, bid()));
  EXPECT_EQ(visible(), (Levels{lv(101, 1, 8), lv(99, 1, 10)}));
  check_structure();
}

// Price 0 marks a free slot, so a search for it could land on one and write quantity there. The
// call throws before anything changes, which the id still at 1 and the empty slot 1 confirm.
TEST_P(DepthSide, PriceZeroNeverAddressesAFreeSlot) {
  EXPECT_THROW(depth.add_order(0, 10, bid()), std::invalid_argument);
  EXPECT_THROW(depth.close_order(0, 10, bid()), std::invalid_argument);
  EXPECT_THROW(depth.change_qty_order(0, 10, bid()), std::invalid_argument);
  add(100);
  EXPECT_THROW(depth.replace_order(0, p(100), 10, 10, bid()), std::invalid_argument);
  EXPECT_THROW(depth.replace_order(p(100), 0, 10, 10, bid()), std::invalid_argument);
  EXPECT_EQ(visible(), (Levels{lv(100, 1, 10)}));
  EXPECT_EQ(depth.last_change(), 1u);
  EXPECT_EQ(slot(1).aggregate_qty(), 0u);
}

// A side asks for restoration here once it has four levels, and the price handed back is that of
// the fourth. With none or three it returns false, and the bid call shows the output being reset
// from 77 to 0.
TEST(Depth, RestorationPricesAndLevelVectors) {
  Depth<5> depth;
  Price restore = 77;
  EXPECT_FALSE(depth.needs_bid_restoration(restore));
  EXPECT_EQ(restore, 0u);
  for (Price p = 105; p >= 102; --p) depth.add_order(p, 1, true);  // four levels
  EXPECT_TRUE(depth.needs_bid_restoration(restore));
  EXPECT_EQ(restore, 102u);
  for (Price p = 10; p <= 12; ++p) depth.add_order(p, 1, false);  // three levels
  EXPECT_FALSE(depth.needs_ask_restoration(restore));
  depth.add_order(13, 1, false);
  EXPECT_TRUE(depth.needs_ask_restoration(restore));
  EXPECT_EQ(restore, 13u);

  std::vector<DepthLevel *> bids = depth.get_bid_levels();
  std::vector<DepthLevel *> asks = depth.get_ask_levels();
  // Four levels are in use on each side, yet five pointers come back, because free slots are
  // included.
  ASSERT_EQ(bids.size(), 5u);
  ASSERT_EQ(asks.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(bids[i], depth.bids() + i);
    EXPECT_EQ(asks[i], depth.asks() + i);
  }
  EXPECT_EQ(depth.last_bid_level(), depth.bids() + 4);
  EXPECT_EQ(depth.last_ask_level(), depth.asks() + 4);
  EXPECT_EQ(depth.end(), depth.asks() + 5);

  Depth<5> empty;
  for (DepthLevel *level : empty.get_ask_levels()) EXPECT_EQ(level->price(), 0u);
}

// published() moves the published id up to the latest one, here 2. The later bid at 99 stamps slot
// 1 with id 3 while the best bid keeps id 1, so a reader can tell a change of the depth from a
// change of the best price.
TEST(Depth, PublicationCatchesUp) {
  Depth<5> depth;
  EXPECT_FALSE(depth.changed());
  depth.add_order(100, 10, true);
  depth.add_order(200, 10, false);
  EXPECT_TRUE(depth.changed());
  EXPECT_EQ(depth.last_change(), 2u);
  EXPECT_EQ(depth.last_published_change(), 0u);
  EXPECT_TRUE(depth.bids()->changed_since(depth.last_published_change()));
  depth.published();
  EXPECT_FALSE(depth.changed());
  EXPECT_EQ(depth.last_published_change(), 2u);
  EXPECT_FALSE(depth.bids()->changed_since(depth.last_published_change()));
  depth.add_order(99, 10, true);  // behind the best bid
  EXPECT_TRUE(depth.changed());
  EXPECT_FALSE(depth.bids()->changed_since(depth.last_published_change()));
  EXPECT_TRUE(depth.bids()[1].changed_since(depth.last_published_change()));
}

}  // namespace

// Levels found by price among excess levels with gaps of every width
// between them (single ticks, runs of holes, wide jumps), against a model.
TEST_P(DepthSide, ExcessLevelsWithGapsMatchAModel) {
  // The fixed seed repeats the same steps in a given build, so a reported step number can be
  // reached again.
  std::mt19937_64 rng(7);
  std::map<Price, std::pair<uint32_t, Quantity>> model;  // by rank
  auto pick_rank = [&rng]() -> Price {
    // The three cases give neighbouring ranks 300 to 312, ranks 7 apart from 100 to 380, and ranks
    // anywhere from 1 to 999, so none mirrors to an ask price of 0.
    switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
      case 0: return 300 + Price(std::uniform_int_distribution<int>(0, 12)(rng));
      case 1: return 100 + 7 * Price(std::uniform_int_distribution<int>(0, 40)(rng));
      default: return 1 + Price(std::uniform_int_distribution<int>(0, 998)(rng));
    }
  };
  for (int step = 0; step < 6000; ++step) {
    const Price rank = pick_rank();
    auto at = model.find(rank);
    if (at != model.end() && std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
      close(rank, 10);
      // Orders here are always 10, so a level's quantity is ten times its count and the erased
      // entry needs no subtraction.
      if (--at->second.first == 0)
        model.erase(at);
      else
        at->second.second -= 10;
    } else {
      add(rank, 10);
      auto &level = model[rank];
      ++level.first;
      level.second += 10;
    }
    Levels want;
    // The map sorts ranks upwards, so walking it backwards gives best first on both sides; lv()
    // does the mirroring for asks.
    for (auto it = model.rbegin(); it != model.rend(); ++it)
      want.push_back(lv(it->first, it->second.first, it->second.second));
    Levels got = visible();
    const Levels more = excess();
    // Visible levels followed by excess must equal the whole model, which also catches a level
    // lost or doubled when it crosses between the two.
    got.insert(got.end(), more.begin(), more.end());
    ASSERT_EQ(got, want) << "step " << step;
  }
  check_structure();
}
