// Matching: price-time priority, trade prices, market orders, all-or-none on
// either side, immediate-or-cancel and fill-or-kill.
#include "test_order_book_fixture.h"

namespace vantrel_test {
namespace {

using vantrel::book::oc_all_or_none;
using vantrel::book::oc_fill_or_kill;

// The braces fill OrderDesc by position: name, side (true for a buy), price, quantity. The fifth
// value, a stop price, is left out, so the one case below that needs it writes OrderDesc out in
// full. Price 0 makes a market order, which the expected book text shows as M.
OrderDesc buy(const char *name, Price price, Quantity qty) { return {name, true, price, qty}; }
// Differs from buy in the side flag alone, so a swapped flag here would turn each sell of the
// table into a bid.
OrderDesc sell(const char *name, Price price, Quantity qty) { return {name, false, price, qty}; }

// A row reads: title, orders, acts that prepare the book, the act under test, its expected result,
// its events, and the book afterwards. In a fill, the incoming order stands before the resting
// one, and the last two digits say whether each is now full. In the first row b1 wants 12 up to
// 101: 5 from s1 and 5 from s2 at 100, then 2 from s3 at 101, which keeps 3. That last trade sets
// mkt=101, and s4 at 102 is beyond the limit. Trades of a released stop do not make the result
// true.
const Case kMatchingCases[] = {
    {"price then time priority, the walk stops at the limit",
     {sell("s1", 100, 5), sell("s2", 100, 5), sell("s3", 101, 5), sell("s4", 102, 5),
      buy("b1", 101, 12)},
     {add("s3"), add("s1"), add("s4"), add("s2")}, add("b1"), true,
     {"accept b1 12", "fill b1 s1 5@100 0 1", "fill b1 s2 5@100 0 1", "fill b1 s3 2@101 1 0",
      "update"},
     "bids[] asks[s3 3@101, s4 5@102] mkt=101"},
    {"a buy below the ask rests", {sell("s1", 100, 10), buy("b1", 99, 10)}, {add("s1")},
     add("b1"), false, {"accept b1 0", "update"}, "bids[b1 10@99] asks[s1 10@100] mkt=0"},
    {"a sell walks the bids from the highest",
     {buy("b1", 99, 5), buy("b2", 101, 5), buy("b3", 100, 5), sell("s1", 100, 8)},
     {add("b1"), add("b2"), add("b3")}, add("s1"), true,
     {"accept s1 8", "fill s1 b2 5@101 0 1", "fill s1 b3 3@100 1 0", "update"},
     "bids[b3 2@100, b1 5@99] asks[] mkt=100"},
    {"a market buy trades at the resting prices and rests its remainder in front",
     {sell("s1", 100, 4), sell("s2", 102, 4), buy("b0", 90, 1), buy("b1", 0, 10)},
     {add("b0"), add("s1"), add("s2")}, add("b1"), true,
     {"accept b1 8", "fill b1 s1 4@100 0 1", "fill b1 s2 4@102 0 1", "update"},
     "bids[b1 2@M, b0 1@90] asks[] mkt=102"},
    {"two market orders do not trade without a market price",
     {sell("s1", 0, 5), buy("b1", 0, 5)}, {add("s1")}, add("b1"), false,
     {"accept b1 0", "update"}, "bids[b1 5@M] asks[s1 5@M] mkt=0"},
    {"two market orders trade at the market price", {sell("s1", 0, 5), buy("b1", 0, 5)},
     {market(50), add("s1")}, add("b1"), true, {"accept b1 5", "fill b1 s1 5@50 1 1", "update"},
     "bids[] asks[] mkt=50"},
    {"a resting market order trades at the incoming price",
     {sell("s1", 0, 5), buy("b1", 100, 3)}, {add("s1")}, add("b1"), true,
     {"accept b1 3", "fill b1 s1 3@100 1 0", "update"}, "bids[] asks[s1 2@M] mkt=100"},

    // A resting all-or-none order trades only in full.
    {"a resting all-or-none too big is passed over and tried again",
     {sell("s1", 100, 10), buy("b1", 100, 6)}, {add("s1", oc_all_or_none)}, add("b1"), false,
     {"accept b1 0", "update"}, "bids[b1 6@100] asks[s1 10@100] mkt=0"},
    // The retry's trades count for the result of add, not for its accept.
    {"the retry fills the resting all-or-none from the whole level",
     {sell("s1", 100, 10), buy("b1", 100, 6), buy("b2", 100, 4)},
     {add("s1", oc_all_or_none), add("b1")}, add("b2"), true,
     {"accept b2 0", "fill s1 b1 6@100 0 1", "fill s1 b2 4@100 1 1", "update"},
     "bids[] asks[] mkt=100"},
    {"an order passes a big all-or-none and trades behind it",
     {sell("s1", 100, 10), sell("s2", 100, 5), buy("b1", 100, 5)},
     {add("s1", oc_all_or_none), add("s2")}, add("b1"), true,
     {"accept b1 5", "fill b1 s2 5@100 1 1", "update"}, "bids[] asks[s1 10@100] mkt=100"},
    {"a resting all-or-none that fits is taken in full",
     {sell("s1", 100, 5), buy("b1", 100, 8)}, {add("s1", oc_all_or_none)}, add("b1"), true,
     {"accept b1 5", "fill b1 s1 5@100 0 1", "update"}, "bids[b1 3@100] asks[] mkt=100"},

    // An incoming all-or-none order trades only when it can fill in full.
    {"an incoming all-or-none short of quantity rests whole",
     {sell("s1", 100, 6), sell("s2", 100, 3), buy("b1", 100, 10)}, {add("s1"), add("s2")},
     add("b1", oc_all_or_none), false, {"accept b1 0", "update"},
     "bids[b1 10@100] asks[s1 6@100, s2 3@100] mkt=0"},
    {"an incoming all-or-none takes earlier orders in full and the last in part",
     {sell("s1", 100, 6), sell("s2", 100, 3), sell("s3", 100, 5), buy("b1", 100, 10)},
     {add("s1"), add("s2"), add("s3")}, add("b1", oc_all_or_none), true,
     {"accept b1 10", "fill b1 s1 6@100 0 1", "fill b1 s2 3@100 0 1", "fill b1 s3 1@100 1 0",
      "update"},
     "bids[] asks[s3 4@100] mkt=100"},
    {"a resting all-or-none buy completes when enough arrives behind",
     {sell("s1", 100, 6), sell("s2", 100, 3), sell("s3", 100, 5), buy("b1", 100, 10)},
     {add("s1"), add("s2"), add("b1", oc_all_or_none)}, add("s3"), true,
     {"accept s3 0", "fill b1 s1 6@100 0 1", "fill b1 s2 3@100 0 1", "fill b1 s3 1@100 1 0",
      "update"},
     "bids[] asks[s3 4@100] mkt=100"},
    {"all-or-none against all-or-none of the same size",
     {sell("s1", 100, 10), buy("b1", 100, 10)}, {add("s1", oc_all_or_none)},
     add("b1", oc_all_or_none), true, {"accept b1 10", "fill b1 s1 10@100 1 1", "update"},
     "bids[] asks[] mkt=100"},
    {"an all-or-none candidate that does not fit the remainder is skipped",
     {sell("s1", 100, 4), sell("s2", 100, 4), sell("s3", 101, 10), buy("b1", 101, 6)},
     {add("s1", oc_all_or_none), add("s2", oc_all_or_none), add("s3")},
     add("b1", oc_all_or_none), true,
     {"accept b1 6", "fill b1 s1 4@100 0 1", "fill b1 s3 2@101 1 0", "update"},
     "bids[] asks[s2 4@100, s3 8@101] mkt=101"},
    {"fill-or-kill short of quantity is cancelled",
     {sell("s1", 100, 6), buy("b1", 100, 10)}, {add("s1")}, add("b1", oc_fill_or_kill), false,
     {"accept b1 0", "cancel b1 10", "update"}, "bids[] asks[s1 6@100] mkt=0"},
    {"fill-or-kill with enough quantity fills",
     {sell("s1", 100, 6), sell("s2", 100, 6), buy("b1", 100, 10)}, {add("s1"), add("s2")},
     add("b1", oc_fill_or_kill), true,
     {"accept b1 10", "fill b1 s1 6@100 0 1", "fill b1 s2 4@100 1 0", "update"},
     "bids[] asks[s2 2@100] mkt=100"},

    // A market all-or-none with no market price: the resting market sell
    // cannot be priced until the first trade sets one.  The candidates that
    // traded must leave the candidate list with the map, or the next pass
    // reaches an erased entry.
    {"unpriced candidates of a market all-or-none",
     {sell("s1", 0, 4), sell("s2", 100, 4), sell("s3", 100, 5), sell("s4", 101, 10),
      buy("b1", 0, 10)},
     {add("s1"), add("s2"), add("s3"), add("s4")}, add("b1", oc_all_or_none), true,
     {"accept b1 10", "fill b1 s2 4@100 0 1", "fill b1 s1 4@100 0 1", "fill b1 s4 2@101 1 0",
      "update"},
     "bids[] asks[s3 5@100, s4 8@101] mkt=101"},

    {"an incoming all-or-none counts a resting quantity near the largest without wrapping",
     {sell("s1", 100, 5), sell("s2", 100, 18446744073709551613u), buy("b1", 100, 10)},
     {add("s1"), add("s2")}, add("b1", oc_all_or_none), true,
     {"accept b1 10", "fill b1 s1 5@100 0 1", "fill b1 s2 5@100 1 0", "update"},
     "bids[] asks[s2 18446744073709551608@100] mkt=100"},

    // A replaced order learns its new price from the replace event, after
    // the operation: the trades the replace makes are at the prices the
    // book holds the orders at, never at the old one.
    {"a resting all-or-none retried against a replaced order trades at its new price",
     {sell("s1", 100, 10), buy("b1", 101, 4), buy("b2", 95, 6)},
     {add("s1", oc_all_or_none), add("b1"), add("b2")}, replace("b2", 0, 100), true,
     {"replace b2 6 6 100", "fill s1 b1 4@101 0 1", "fill s1 b2 6@100 1 1", "update"},
     "bids[] asks[] mkt=100"},
    {"a stop released into a replace trades with the replaced order at its new price",
     {buy("b1", 90, 3), OrderDesc{"t", false, 95, 5, 98}},
     {market(100), add("b1"), add("t"), market(98)}, replace("b1", 0, 99), false,
     {"replace b1 3 3 99", "fill t b1 3@99 0 1", "trigger_stop t", "update"},
     "bids[] asks[t 2@95] mkt=99"},
    {"a replaced order meeting a resting market order trades at its new price",
     {buy("b1", 90, 10), sell("s1", 0, 6)}, {market(100), add("b1", oc_all_or_none), add("s1")},
     replace("b1", -4, 95), true, {"replace b1 10 6 95", "fill b1 s1 6@95 1 1", "update"},
     "bids[] asks[] mkt=95"},
};

// Empty because a typed suite needs a class template to hang its tests on. Each test builds its
// own scene or runs whole cases, so nothing is carried from one to the next.
template <class OrderPtr>
class Matching : public ::testing::Test {};
// Must stand before the first TYPED_TEST of the suite. It makes each test below run once for each
// pointer type in the list, with TypeParam naming the current one.
TYPED_TEST_SUITE(Matching, OrderPtrTypes);

// The whole table is one test per pointer type, so a new row in kMatchingCases is picked up
// without further registration.
TYPED_TEST(Matching, Scenarios) {
  // A fatal assertion inside run_case would leave that call and not this loop, so the later rows
  // would still run.
  for (const Case &c : kMatchingCases) run_case<TypeParam>(c);
}

// More fills in one operation than the event queue starts with room for.
TYPED_TEST(Matching, ManyFillsInOneOperationAreDeliveredInOrder) {
  Scene<TypeParam> scene;
  // The accept comes before the fills yet already carries the full 40, the quantity that the
  // incoming order trades during its own matching.
  Log expected{"accept big 40"};
  // Builds the resting side and the expected log in step: sell i is the i-th to be taken, so its
  // fill line can be written down as soon as it is added.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "s" + std::to_string(i);
    // One unit at each of the prices 100 to 139. As no two sells share a price, price priority
    // alone fixes the order of the fills.
    scene.make({name, false, Price(100 + i), 1});
    // No buy is in the book yet, so each sell rests untouched.
    scene.book.add(scene[name]);
    // For i = 0 this gives "fill big s0 1@100 0 1" and for i = 39 "fill big s39 1@139 1 1". Each
    // sell is used up by its fill, while the buy is complete at the fortieth.
    expected.push_back("fill big " + name + " 1@" + std::to_string(100 + i) + " " +
                       (i == 39 ? "1" : "0") + " 1");
  }
  // A single update closes the operation, however many fills it made.
  expected.push_back("update");
  // The limit of 200 lies above the dearest sell at 139, and 40 equals the sum of the sells, so
  // the buy empties the ask side and leaves no remainder.
  scene.make({"big", true, 200, 40});
  // The expected log covers the last add alone, so whatever the forty sells logged has to go
  // first.
  scene.log.clear();
  EXPECT_TRUE(scene.book.add(scene["big"]));
  // Comparing the whole log catches a fill that is lost, doubled or out of place when the queue
  // has to grow.
  EXPECT_EQ(scene.log, expected);
}

}  // namespace
}  // namespace vantrel_test
