// Delivery: the hook and listener calls of every kind, fill flags, failures
// reported and delivery going on, re-entry from listeners and hooks, nested
// calls refused while matching, the deprecated operations, the text dump.
#include "test_order_book_fixture.h"

#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace vantrel_test {
namespace {

using vantrel::book::Callback;

// The scenario tables look orders up by the quoted name, not by the variable, so the stop is added
// as "t". b1 and s1 cross, a buy at 100 against a sell at 99, and trade at the resting order's
// price. The stop has price 0, a market order, and waits for the market to reach 105.
const OrderDesc b1{"b1", true, 100, 10}, b0{"b0", true, 100, 0}, s1{"s1", false, 99, 10},
    stop{"t", true, 0, 5, 105}, ts{"ts", false, 100, 1}, tb{"tb", true, 100, 1},
    lift{"lift", true, 105, 1}, offer{"offer", false, 105, 1};

// The number after "accept" is the quantity matched on entry: 0 for b1 alone, 10 when it meets s1.
// In the trigger row lift trades with offer at 105, which moves the market from 100 to 105 and
// sets off t. It then rests as 5@M because no ask is left, and a single update closes the whole
// operation.
const Case kDispatchCases[] = {
    {"accept", {b1}, {}, add("b1"), false, {"accept b1 0", "L:accept b1", "update", "B:change"},
     "bids[b1 10@100] asks[] mkt=0"},
    {"fill: hook, order listener, trade hook, trade listener", {b1, s1}, {add("s1")},
     add("b1"), true,
     {"accept b1 10", "L:accept b1", "fill b1 s1 10@99 1 1", "L:fill b1 s1 10@99", "trade 10@99",
      "T:trade 10@99", "update", "B:change"},
     "bids[] asks[] mkt=99"},
    {"reject", {b0}, {}, add("b0"), false,
     {"reject b0 size must be positive", "L:reject b0 size must be positive"},
     "bids[] asks[] mkt=0"},
    {"cancel", {b1}, {add("b1")}, cancel("b1"), false,
     {"cancel b1 10", "L:cancel b1", "update", "B:change"}, "bids[] asks[] mkt=0"},
    {"cancel reject", {b1}, {}, cancel("b1"), false,
     {"cancel_reject b1 not found", "L:cancel_reject b1 not found"}, "bids[] asks[] mkt=0"},
    {"replace", {b1}, {add("b1")}, replace("b1", -3), false,
     {"replace b1 10 7 100", "L:replace b1 -3 100", "update", "B:change"},
     "bids[b1 7@100] asks[] mkt=0"},
    {"replace reject", {b1}, {}, replace("b1", 1), false,
     {"replace_reject b1 not found", "L:replace_reject b1 not found"}, "bids[] asks[] mkt=0"},
    {"a held stop is accepted as far as the listener knows", {stop}, {market(100)}, add("t"),
     false, {"accept_stop t", "L:accept t", "update", "B:change"},
     "bids[] asks[] mkt=100 stop_bids[t 5@105]"},
    {"a held stop's cancel is a cancel to the listener", {stop}, {market(100), add("t")},
     cancel("t"), false, {"cancel_stop t", "L:cancel t", "update", "B:change"},
     "bids[] asks[] mkt=100"},
    {"trigger", {stop, offer, lift}, {market(100), add("t"), add("offer")}, add("lift"), true,
     {"accept lift 1", "L:accept lift", "fill lift offer 1@105 1 1", "L:fill lift offer 1@105",
      "trade 1@105", "T:trade 1@105", "trigger_stop t", "L:trigger_stop t", "update",
      "B:change"},
     "bids[t 5@M] asks[] mkt=105"},
};

// GoogleTest builds a new fixture object for each test, so the scene starts with an empty book and
// log. Listeners are not attached until a test asks for them, and until then trade hooks go
// unrecorded too.
template <class OrderPtr>
class Delivery : public ::testing::Test {
 protected:
  typedef Callback<OrderPtr> Cb;
  Scene<OrderPtr> scene;
};
TYPED_TEST_SUITE(Delivery, OrderPtrTypes);

TYPED_TEST(Delivery, EachKindReachesItsHookThenItsListener) {
  // The expected calls contain "L:", "T:" and "B:" lines, so the listeners have to be attached
  // here. Without them the trade hook line would be missing as well.
  for (const Case &c : kDispatchCases) run_case<TypeParam>(c, true);
}

// Bit 1 marks the order complete and bit 2 its counter, while 4 on its own reports both as
// complete. The record is built by hand and passed straight to perform_callback, so no matching
// takes part and neither order has to be in the book.
TYPED_TEST(Delivery, FillFlags) {
  auto &scene = this->scene;
  scene.make({"a", true, 5, 1});
  scene.make({"b", false, 5, 1});
  const struct {
    uint8_t flags;
    const char *complete;
  } cases[] = {{0, "0 0"}, {1, "1 0"}, {2, "0 1"}, {3, "1 1"}, {4, "1 1"}};
  for (const auto &c : cases) {
    // The quantity comes before the price here: 1 and 5 are logged as "1@5". Swapping them would
    // still compile.
    auto cb = TestFixture::Cb::make_fill(scene["a"], scene["b"], 1, 5, c.flags);
    scene.log.clear();
    scene.book.perform_callback(cb);
    // With no listeners attached the trade hook stays out of the log, which leaves just the fill
    // line. The cast to int matters because a uint8_t would be streamed as a character.
    EXPECT_EQ(scene.log, Log({std::string("fill a b 1@5 ") + c.complete})) << int(c.flags);
  }
}

TYPED_TEST(Delivery, AnUnknownKindCallsNothing) {
  auto &scene = this->scene;
  scene.attach_listeners();
  // The values lie below, above and well outside the kinds in use. Calling perform_callback
  // directly lets the exception reach the test, whereas during a normal delivery it would be
  // caught and reported.
  for (int32_t type : {0, 12, 99, -1}) {
    typename TestFixture::Cb cb;
    cb.type = type;
    try {
      scene.book.perform_callback(cb);
      ADD_FAILURE() << "no exception for " << type;
    } catch (const std::exception &ex) {
      EXPECT_EQ(std::string(ex.what()), "Unexpected callback type " + std::to_string(type));
    }
  }
  // Listeners were attached, so an empty log shows that neither a hook nor a listener ran before
  // the throw.
  EXPECT_TRUE(scene.log.empty());
}

// ---------------------------------------------------------------------------
// Failures during delivery

struct DirectorLikeFailure : std::exception {
  // The text comes from an override, so it survives only if the failure is caught by reference. A
  // copy sliced to std::exception would lose it.
  const char *what() const noexcept override { return "raised in an override"; }
};

class RecordingLogger : public vantrel::book::Logger {
 public:
  // The bar keeps the two arguments apart in the recorded line, as in "Caught exception during
  // callback: |boom". A line without a bar therefore came through log_message.
  void log_exception(const std::string &message, const std::exception &ex) override {
    lines.push_back(message + "|" + ex.what());
  }
  void log_message(const std::string &message) override { lines.push_back(message); }
  Log lines;
};

// A scene whose next add of b1 crosses s1, which rests; listeners attached.
template <class OrderPtr>
void cross_b1_with_s1(Scene<OrderPtr> &scene) {
  // b1 is made but not added, which leaves the crossing add to the caller. Clearing the log last
  // drops the calls from s1's own add, so the caller sees just those of b1.
  scene.make(b1);
  scene.make(s1);
  scene.attach_listeners();
  scene.book.add(scene["s1"]);
  scene.log.clear();
}

// Each case throws from one listener call of a crossing add; the remaining
// calls of that record are skipped, every later record is delivered.
TYPED_TEST(Delivery, AFailureIsReportedAndDeliveryGoesOn) {
  // The int has no what() text, so it is expected through log_message, while the two exception
  // types go through log_exception. On standard error both routes end in a newline.
  const struct {
    const char *title;
    std::function<void()> thrower;
    const char *to_stderr;
    const char *to_logger;
  } cases[] = {
      {"std::exception", [] { throw std::runtime_error("boom"); },
       "Caught exception during callback: boom\n", "Caught exception during callback: |boom"},
      {"derived from std::exception", [] { throw DirectorLikeFailure(); },
       "Caught exception during callback: raised in an override\n",
       "Caught exception during callback: |raised in an override"},
      {"anything else", [] { throw 42; }, "Caught unknown exception during callback\n",
       "Caught unknown exception during callback"},
  };
  // The throw comes after "L:accept b1" has been written, and that is the last call of the accept
  // record. Nothing of that record is lost, so the full list of eight lines is expected.
  const Log expected{"accept b1 10",  "L:accept b1", "fill b1 s1 10@99 1 1",
                     "L:fill b1 s1 10@99", "trade 10@99", "T:trade 10@99",
                     "update",        "B:change"};
  for (const auto &c : cases) {
    for (bool with_logger : {false, true}) {
      SCOPED_TRACE(std::string(c.title) + (with_logger ? " with logger" : " to stderr"));
      // A new scene for each combination is needed because the add uses up both orders. It also
      // keeps a logger set in one round from reaching the next.
      Scene<TypeParam> scene;
      RecordingLogger logger;
      if (with_logger) scene.book.set_logger(&logger);
      cross_b1_with_s1(scene);
      scene.listeners.after_call = [&](const std::string &line) {
        if (line == "L:accept b1") c.thrower();
      };
      ::testing::internal::CaptureStderr();
      // The trade was made before its events are delivered, so a listener's failure must not
      // change the result of add.
      EXPECT_TRUE(scene.book.add(scene["b1"]));
      // GoogleTest allows one capture of standard error at a time. It has to be ended here, before
      // the next round starts another.
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(scene.log, expected);
      if (with_logger) {
        EXPECT_EQ(err, "");
        EXPECT_EQ(logger.lines, Log({c.to_logger}));
      } else {
        EXPECT_EQ(err, c.to_stderr);
      }
    }
  }
}

// A logger that fails while it reports is passed over: the report goes to
// standard error and the rest of the batch is delivered (the add threw and
// dropped the fill and the book update).
TYPED_TEST(Delivery, AFailingLoggerDoesNotEndTheDelivery) {
  // The two methods throw different kinds, a std::exception and an int, so the fallback is tried
  // for both. The logger is declared before the scene and so outlives the book that was given its
  // address.
  struct FailingLogger : vantrel::book::Logger {
    void log_exception(const std::string &, const std::exception &) override {
      throw std::runtime_error("logger broke");
    }
    void log_message(const std::string &) override { throw 7; }
  } logger;
  Scene<TypeParam> scene;
  scene.book.set_logger(&logger);
  cross_b1_with_s1(scene);
  // The first throw goes through log_exception and the second through log_message. The second also
  // cuts its record short: the trade hook and trade listener belong to the fill, so both trade
  // lines are absent from the expected log.
  scene.listeners.after_call = [&](const std::string &line) {
    if (line == "L:accept b1") throw std::runtime_error("boom");
    if (line == "L:fill b1 s1 10@99") throw 42;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(scene.book.add(scene["b1"]));
  // The text is that of the listener's failure, "boom", and not the logger's own "logger broke".
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Caught exception during callback: boom\nCaught unknown exception during callback\n");
  // (the rest of the failing fill's calls is skipped, as for any failure)
  EXPECT_EQ(scene.log, Log({"accept b1 10", "L:accept b1", "fill b1 s1 10@99 1 1",
                            "L:fill b1 s1 10@99", "update", "B:change"}));
}

// A copy of a book made by its listener while the book delivers took over
// the running delivery's state: it never delivered an event of its own.
TYPED_TEST(Delivery, ACopyMadeWhileTheBookDeliversDeliversItsOwnEvents) {
  typedef OrderBook<TypeParam> Book;
  // The copy is taken at the first change only. Without the test on copy, a later change would
  // replace the book that the rest of the test works on.
  struct Copier : Book::TypedOrderBookListener {
    std::optional<Book> copy;
    void on_order_book_change(const Book *book) override {
      if (!copy) copy.emplace(*book);
    }
  } copier;
  struct Counter : Book::TypedOrderBookListener {
    int changes = 0;
    void on_order_book_change(const Book *) override { ++changes; }
  } counter;
  // The prices do not cross, 100 against 101, so the ask rests in the copy rather than trading
  // with the copied bid.
  auto bid = std::make_shared<SimpleOrder>(true, 100, 10);
  auto ask = std::make_shared<SimpleOrder>(false, 101, 4);
  Book book("X");
  book.set_order_book_listener(&copier);
  book.add(as_ptr<TypeParam>(bid));
  ASSERT_TRUE(copier.copy.has_value());
  Book &copy = *copier.copy;
  // The copy gets its own listener, so the count covers what the copy delivers from here on. The
  // ask's add gives one change and the bid's cancel another, hence 2.
  copy.set_order_book_listener(&counter);
  copy.add(as_ptr<TypeParam>(ask));
  copy.cancel(as_ptr<TypeParam>(bid));
  EXPECT_EQ(counter.changes, 2);
  EXPECT_TRUE(copy.bids().empty());
  EXPECT_EQ(copy.asks().size(), 1u);
  // Both books refer to the same order objects but keep separate maps. The original still holds
  // the bid that was cancelled in the copy and knows nothing of the ask.
  EXPECT_EQ(book.bids().size(), 1u);
  EXPECT_TRUE(book.asks().empty());
}

TYPED_TEST(Delivery, AFailingHookSkipsItsListenerOnly) {
  auto &scene = this->scene;
  scene.make(b1);
  scene.attach_listeners();
  // after_hook runs inside the overridden hook once its line is logged, so throwing here is the
  // same as the hook itself throwing. The accept line stays, "L:accept b1" is skipped, and the
  // update is a separate record that still arrives.
  scene.book.after_hook = [](const std::string &line) {
    if (line == "accept b1 0") throw std::runtime_error("hook failed");
  };
  ::testing::internal::CaptureStderr();
  scene.book.add(scene["b1"]);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Caught exception during callback: hook failed\n");
  EXPECT_EQ(scene.log, Log({"accept b1 0", "update", "B:change"}));
}

// ---------------------------------------------------------------------------
// Re-entry

// The nested add changes the book at once; its events follow the rest of the
// current batch, and the outer add returns its own result.
TYPED_TEST(Delivery, AListenerMayAddToTheSameBook) {
  auto &scene = this->scene;
  scene.make(b1);
  scene.make({"s4", false, 100, 4});
  scene.attach_listeners();
  bool nested_result = false;
  std::string seen_inside;
  scene.listeners.after_call = [&](const std::string &line) {
    // The nested add brings its own calls through this function. Reacting to one line alone keeps
    // s4 from being added again for each of them.
    if (line != "L:accept b1") return;
    nested_result = scene.book.add(scene["s4"]);
    seen_inside = scene.state();
  };
  // The outer result is false because b1 matched nothing on entry. The sell of 4 meets it later,
  // inside delivery, and leaves 6 open.
  EXPECT_FALSE(scene.book.add(scene["b1"]));
  EXPECT_TRUE(nested_result);
  EXPECT_EQ(seen_inside, "bids[b1 6@100] asks[] mkt=100");
  EXPECT_EQ(scene.log, Log({"accept b1 0", "L:accept b1", "update", "B:change", "accept s4 4",
                            "L:accept s4", "fill s4 b1 4@100 1 0", "L:fill s4 b1 4@100",
                            "trade 4@100", "T:trade 4@100", "update", "B:change"}));
}

TYPED_TEST(Delivery, AHookMayCancelAndReplaceOnTheSameBook) {
  auto &scene = this->scene;
  scene.make(b1);
  scene.make({"b2", true, 100, 5});
  scene.book.add(scene["b2"]);
  scene.log.clear();
  int updates = 0;
  scene.book.after_hook = [&](const std::string &line) {
    // The counter moves only on update lines, thanks to the short circuit. The replace and the
    // cancel each bring an update of their own, and without the counter those would start further
    // changes.
    if (line != "update" || ++updates != 1) return;
    scene.book.replace(scene["b2"], 1);
    scene.book.cancel(scene["b1"]);
  };
  scene.book.add(scene["b1"]);
  EXPECT_EQ(scene.log, Log({"accept b1 0", "update", "replace b2 5 6 100", "update",
                            "cancel b1 10", "update"}));
  EXPECT_EQ(scene.state(), "bids[b2 6@100] asks[] mkt=0");
}

// An order whose price() runs foreign code that calls back into the book.
class TrapOrder : public SimpleOrder {
 public:
  TrapOrder() : SimpleOrder(false, 100, 5) {}
  vantrel::book::Price price() const override {
    if (armed) {
      // Disarming comes before the action, so a further price() call made while the action runs
      // returns normally instead of starting the action again. The flag is mutable because price()
      // is const.
      armed = false;
      try {
        action();
      } catch (const std::logic_error &ex) {
        caught = ex.what();
        // With rethrow unset the refusal ends here and matching goes on with the real price. With
        // it set, the exception travels through the book's matching code and out of add.
        if (rethrow) throw;
      }
    }
    return SimpleOrder::price();
  }
  mutable bool armed = false;
  bool rethrow = false;
  mutable std::string caught;
  std::function<void()> action;
};

TYPED_TEST(Delivery, NestedCallsWhileMatchingAreRefused) {
  const char *refusal = "order book is matching: nested add, cancel or replace is not allowed";
  for (const char *nested : {"add", "cancel", "replace"}) {
    SCOPED_TRACE(nested);
    Scene<TypeParam> scene;
    auto trap = std::make_shared<TrapOrder>();
    scene.adopt("trap", trap);
    scene.make({"b1", true, 100, 5});
    // x buys at 90, below the trap's 100, so it rests. That gives the nested cancel and replace an
    // order that is really in the book.
    scene.make({"x", true, 90, 1});
    scene.book.add(scene["trap"]);
    scene.book.add(scene["x"]);
    scene.log.clear();
    trap->action = [&, nested] {
      const std::string op = nested;
      if (op == "add") scene.book.add(scene["x"]);
      if (op == "cancel") scene.book.cancel(scene["x"]);
      if (op == "replace") scene.book.replace(scene["x"], 1);
    };
    trap->armed = true;  // the incoming buy asks the resting trap for its price
    EXPECT_TRUE(scene.book.add(scene["b1"]));
    EXPECT_EQ(trap->caught, refusal);
    // The refused call leaves no trace in the log. The match then completes at 5@100, with both
    // orders filled, and x still rests untouched.
    EXPECT_EQ(scene.log, Log({"accept b1 5", "fill b1 trap 5@100 1 1", "update"}));
    EXPECT_EQ(scene.state(), "bids[x 1@90] asks[] mkt=100");
  }
}

// When the refusal is not handled it leaves the outer operation, which
// still delivers what it did before the failure goes on: the incoming order
// neither traded nor rested, so its accept is followed by its cancel.  The
// book is left whole and works on; nothing of the failed add is left for
// the next operation.
TYPED_TEST(Delivery, AnUnhandledRefusalLeavesTheBookUsable) {
  auto &scene = this->scene;
  auto trap = std::make_shared<TrapOrder>();
  scene.adopt("trap", trap);
  scene.make({"b1", true, 100, 5});
  scene.make({"c", false, 200, 1});
  scene.book.add(scene["trap"]);
  scene.log.clear();
  trap->action = [&] { scene.book.cancel(scene["trap"]); };
  trap->rethrow = true;
  trap->armed = true;
  EXPECT_THROW(scene.book.add(scene["b1"]), std::logic_error);
  // The 0 says nothing was matched, and the 5 is the whole quantity of b1 given back.
  EXPECT_EQ(scene.log, Log({"accept b1 0", "cancel b1 5", "update"}));
  EXPECT_EQ(scene.state(), "bids[] asks[trap 5@100] mkt=0");
  scene.log.clear();
  // The trap was disarmed when it fired, so later price() calls do not run its action again.
  scene.book.add(scene["c"]);  // no longer matching: accepted
  scene.book.cancel(scene["trap"]);
  EXPECT_EQ(scene.state(), "bids[] asks[c 1@200] mkt=0");
  EXPECT_EQ(scene.log, Log({"accept c 0", "update", "cancel trap 5", "update"}));
}

// ---------------------------------------------------------------------------
// Deprecated operations: one warning per process and book instantiation.

TYPED_TEST(Delivery, DeprecatedOperationsWarnOnce) {
  // The warnings are used up by the first call in the process, so no earlier test may call these
  // operations for the same pointer kind. Calling both twice shows that the second call is silent.
  auto &book = this->scene.book;
  typename OrderBook<TypeParam>::Callbacks callbacks(1);
  ::testing::internal::CaptureStderr();
  book.perform_callbacks();
  book.perform_callbacks();
  book.move_callbacks(callbacks);
  book.move_callbacks(callbacks);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "One-time Warning: Ignoring call to deprecated method: perform_callbacks\n"
            "One-time Warning: Ignoring call to deprecated method: move_callbacks\n");
  // move_callbacks must leave the caller's vector alone: the one record is neither taken nor
  // delivered.
  EXPECT_EQ(callbacks.size(), 1u);
  EXPECT_TRUE(this->scene.log.empty());
}

// ---------------------------------------------------------------------------
// Text dump

TYPED_TEST(Delivery, TextDump) {
  // In the partial fill row x takes 2 of the 5 on offer, so the dump shows 3. Price 0 is written
  // as "Market". Such an order ranks best on its side, which puts it last among asks listed
  // downwards and first among bids.
  const struct {
    const char *title;
    std::vector<OrderDesc> orders;  // added in this order
    const char *dump;
  } cases[] = {
      {"an empty book writes nothing", {}, ""},
      {"asks from the highest, then bids from the highest, one line per order",
       {{"a1", false, 101, 5}, {"a2", false, 102, 3}, {"b1", true, 100, 4}, {"b2", true, 99, 2},
        {"b3", true, 99, 1}},
       "  Ask 3 @ Sell at 102\n"
       "  Ask 5 @ Sell at 101\n"
       "  Bid 4 @ Buy at 100\n"
       "  Bid 2 @ Buy at 99\n"
       "  Bid 1 @ Buy at 99\n"},
      {"large numbers in plain digits", {{"a1", false, 1234567, 10000}},
       "  Ask 10000 @ Sell at 1234567\n"},
      {"a partly filled order shows what is open",
       {{"a1", false, 101, 5}, {"x", true, 101, 2}}, "  Ask 3 @ Sell at 101\n"},
      {"a resting market ask is written last among the asks",
       {{"a", false, 0, 2}, {"ap", false, 110, 1}},
       "  Ask 1 @ Sell at 110\n  Ask 2 @ Sell at Market\n"},
      {"a resting market bid is written first among the bids",
       {{"bp", true, 90, 1}, {"b", true, 0, 7}},
       "  Bid 7 @ Buy at Market\n  Bid 1 @ Buy at 90\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.title);
    Scene<TypeParam> scene;
    for (const OrderDesc &desc : c.orders) {
      scene.make(desc);
      scene.book.add(scene[desc.name]);
    }
    std::ostringstream out;
    // The dump returns the stream it was given, so calls can be chained.
    EXPECT_EQ(&scene.book.log(out), &out);
    EXPECT_EQ(out.str(), c.dump);
    // The stream's own settings do not change the dump, and come back.
    std::ostringstream set;
    // Groups of three with a comma would turn 1234567 into 1,234,567 if the dump used the stream's
    // locale.
    struct Grouping : std::numpunct<char> {
      char do_thousands_sep() const override { return ','; }
      std::string do_grouping() const override { return "\3"; }
    };
    // The locale takes ownership of the facet, so it is not deleted here.
    set.imbue(std::locale(set.getloc(), new Grouping));
    // Each setting would show in the output if it leaked in: hex would write 10000 as 2710,
    // showpos would add a plus sign, and the width would pad the first field.
    set << std::hex << std::showpos << std::setw(9);
    scene.book.log(set);
    EXPECT_EQ(set.str(), c.dump);
    EXPECT_TRUE(set.flags() & std::ios_base::hex);
    // Formatted output normally resets the width to 0, so finding 9 shows that the dump puts it
    // back.
    EXPECT_EQ(set.width(), 9);
  }
}

}  // namespace
}  // namespace vantrel_test
