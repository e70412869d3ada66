// Stop orders: held or entered at once, released by price moves in waves,
// submitted at the end of the operation that released them.
#include "test_order_book_fixture.h"

namespace vantrel_test {
namespace {

using vantrel::book::oc_immediate_or_cancel;

// A stop of 0 means no stop price, so the same helper makes plain orders. Price and stop are
// independent: buy("b1", 0, 5, 105) waits for 105 and then enters as a market order, while a
// nonzero price is the limit it enters with.
OrderDesc buy(const char *name, Price price, Quantity qty, Price stop = 0) {
  return {name, true, price, qty, stop};
}
// A sell stop waits for a fall: with a stop of 95 it is held at a market price of 100 and released
// once the price is 95 or lower.
OrderDesc sell(const char *name, Price price, Quantity qty, Price stop = 0) {
  return {name, false, price, qty, stop};
}

// A trade of 1 at 100 that leaves the book empty.
const OrderDesc t_sell = sell("ts", 100, 1), t_buy = buy("tb", 100, 1);
// This only describes the two extra orders; trade_at_100 is what enters them, so a row needs both
// helpers together. The list is taken by value, which lets the row's own orders be extended in
// place.
const std::vector<OrderDesc> with_trade(std::vector<OrderDesc> orders) {
  orders.push_back(t_sell);
  orders.push_back(t_buy);
  return orders;
}
// The acts in then run after the trade, when the market price is already 100. That order matters,
// since a stop added while there is no market price enters at once instead of being held.
std::vector<Act> trade_at_100(std::vector<Act> then = {}) {
  // ts rests first and tb takes it in full, which sets the market price and leaves both sides
  // empty.
  std::vector<Act> acts{add("ts"), add("tb")};
  acts.insert(acts.end(), then.begin(), then.end());
  return acts;
}

// Rows have the same layout as in the matching table, and held stops appear in the book text as
// quantity@stop price. A stop equal to the market price counts as reached: at 100, a buy stop of
// 100 enters and one of 105 is held. Moving the market price from 100 to 0 is a fall, which
// reaches the sell stops at 95 and 90; setting 0 again while it is 0 lets the buy stops go.
const Case kStopCases[] = {
    {"without a market price a stop order enters at once", {buy("b1", 106, 10, 105)}, {},
     add("b1"), false, {"accept b1 0", "update"}, "bids[b1 10@106] asks[] mkt=0"},
    {"a buy stop above the market price is held",
     with_trade({buy("b1", 0, 10, 105)}), trade_at_100(), add("b1"), false,
     {"accept_stop b1", "update"}, "bids[] asks[] mkt=100 stop_bids[b1 10@105]"},
    {"a buy stop at the market price enters", with_trade({buy("b1", 101, 10, 100)}),
     trade_at_100(), add("b1"), false, {"accept b1 0", "update"},
     "bids[b1 10@101] asks[] mkt=100"},
    {"a sell stop below the market price is held", with_trade({sell("s1", 0, 10, 95)}),
     trade_at_100(), add("s1"), false, {"accept_stop s1", "update"},
     "bids[] asks[] mkt=100 stop_asks[s1 10@95]"},
    {"a sell stop above the market price enters", with_trade({sell("s1", 120, 10, 105)}),
     trade_at_100(), add("s1"), false, {"accept s1 0", "update"},
     "bids[] asks[s1 10@120] mkt=100"},
    {"a cancelled held stop", with_trade({buy("b1", 0, 10, 105)}), trade_at_100({add("b1")}),
     cancel("b1"), false, {"cancel_stop b1", "update"}, "bids[] asks[] mkt=100"},

    // b2's trade at 105 releases b1, whose market buy trades at 106 and so
    // releases b3: fills first, then each trigger, then the book update.
    {"released in waves within the operation that released them",
     with_trade({buy("b1", 0, 5, 105), buy("b3", 0, 1, 106), sell("s1", 105, 5),
                 sell("s2", 106, 5), buy("b2", 105, 5)}),
     trade_at_100({add("b1"), add("b3"), add("s1"), add("s2")}), add("b2"), true,
     {"accept b2 5", "fill b2 s1 5@105 1 1", "fill b1 s2 5@106 1 1", "trigger_stop b1",
      "trigger_stop b3", "update"},
     "bids[b3 1@M] asks[] mkt=106"},
    {"a fall releases sell stops",
     with_trade({sell("s1", 0, 2, 95), buy("b1", 94, 2), buy("b2", 95, 5), sell("s2", 95, 5)}),
     trade_at_100({add("s1"), add("b1"), add("b2")}), add("s2"), true,
     {"accept s2 5", "fill s2 b2 5@95 1 1", "fill s1 b1 2@94 1 1", "trigger_stop s1",
      "update"},
     "bids[] asks[] mkt=94"},
    {"a released immediate-or-cancel stop drops its rest without an event",
     with_trade({buy("b1", 105, 10, 105), sell("s1", 105, 3), buy("b2", 105, 3)}),
     trade_at_100({add("b1", oc_immediate_or_cancel), add("s1")}), add("b2"), true,
     {"accept b2 3", "fill b2 s1 3@105 1 1", "trigger_stop b1", "update"},
     "bids[] asks[] mkt=105"},

    // set_market_price releases but submits and delivers nothing.
    {"a rise releases only the stops it reaches",
     {buy("b1", 0, 1, 103), buy("b2", 0, 1, 108)}, {market(100), add("b1"), add("b2")},
     market(105), false, {}, "bids[] asks[] mkt=105 stop_bids[b2 1@108]"},
    {"released by set_market_price, submitted by the next add",
     {buy("b1", 50, 1, 103), buy("b2", 50, 1, 108), sell("x", 200, 1)},
     {market(100), add("b1"), add("b2"), market(105)}, add("x"), false,
     {"accept x 0", "trigger_stop b1", "update"},
     "bids[b1 1@50] asks[x 1@200] mkt=105 stop_bids[b2 1@108]"},
    {"released and waiting, a stop is found by neither cancel nor replace",
     {buy("b1", 0, 1, 103)}, {market(100), add("b1"), market(106)}, cancel("b1"), false,
     {"cancel_reject b1 not found"}, "bids[] asks[] mkt=106"},
    {"market price 0 after a price releases every sell stop and no buy stop",
     {buy("b1", 0, 1, 105), sell("s1", 0, 1, 95), sell("s2", 0, 1, 90), sell("x", 200, 1)},
     {market(100), add("b1"), add("s1"), add("s2"), market(0)}, add("x"), false,
     {"accept x 0", "trigger_stop s2", "trigger_stop s1", "update"},
     "bids[] asks[s2 1@M, s1 1@M, x 1@200] mkt=0 stop_bids[b1 1@105]"},
    {"market price 0 from 0 releases every buy stop",
     {buy("b1", 50, 1, 105), buy("b2", 50, 1, 110), sell("x", 200, 1)},
     {market(100), add("b1"), add("b2"), market(0), market(0)}, add("x"), false,
     {"accept x 0", "trigger_stop b2", "trigger_stop b1", "update"},
     "bids[b2 1@50, b1 1@50] asks[x 1@200] mkt=0"},
};

// Holds no state; it exists to carry the typed tests of this suite.
template <class OrderPtr>
class StopOrders : public ::testing::Test {};
// Runs each stop test once per pointer type, and has to precede the tests that name the suite.
TYPED_TEST_SUITE(StopOrders, OrderPtrTypes);

// Rows do not share a book, so each one sets its own market price where it needs one.
TYPED_TEST(StopOrders, Scenarios) {
  for (const Case &c : kStopCases) run_case<TypeParam>(c);
}

// Entries put into a stop map through the book's map, not by add: a buy
// stop keyed at price 0 counts as reached by any price, and leaves first.
TYPED_TEST(StopOrders, AZeroKeyedBuyStopIsReleasedFirst) {
  Scene<TypeParam> scene;
  scene.make(buy("b1", 50, 1, 103));
  scene.make(buy("b2", 50, 1, 108));
  // z has no stop price, so add would send it straight to the bids. It therefore has to be placed
  // in the stop map by hand.
  scene.make(buy("z", 50, 1));
  // Priced far above the buys at 50, x trades with nothing. It is there to give the book an
  // operation that submits the released stops.
  scene.make(sell("x", 200, 1));
  // Has to come before the adds: with a market price of 100 the stops at 103 and 108 are held.
  scene.book.set_market_price(100);
  scene.book.add(scene["b1"]);
  scene.book.add(scene["b2"]);
  // The cast removes the const of the map that stopBids() hands out, so that an entry can be put
  // in without going through add.
  auto &stops = const_cast<typename OrderBook<TypeParam>::TrackerMap &>(scene.book.stopBids());
  // The key says buy side, price 0, whatever the order itself says; release goes by this key.
  stops.emplace(vantrel::book::ComparablePrice(true, 0),
                typename OrderBook<TypeParam>::Tracker(scene["z"]));
  // 105 reaches the keys 0 and 103 but not 108. The two stops leave the map here and wait to be
  // submitted.
  scene.book.set_market_price(105);
  scene.log.clear();
  scene.book.add(scene["x"]);
  // x is accepted first, then the waiting stops follow in the order they were released, z before
  // b1.
  EXPECT_EQ(scene.log, Log({"accept x 0", "trigger_stop z", "trigger_stop b1", "update"}));
  // z also stands ahead of b1 at 50, because it entered the bids first; b2 is still held.
  EXPECT_EQ(scene.state(), "bids[z 1@50, b1 1@50] asks[x 1@200] mkt=105 stop_bids[b2 1@108]");
}

}  // namespace
}  // namespace vantrel_test
