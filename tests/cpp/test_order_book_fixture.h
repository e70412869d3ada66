// Shared scaffolding of the order book tests: a book that records its hook
// calls, listeners that record theirs into the same log, named orders, and a
// runner for scenario tables (orders in; the recorded calls, the result and
// the book afterwards out).  Every scenario runs for both order-pointer kinds.
#pragma once

#include "book/order_book.h"
#include "simple/simple_order.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel_test {

using vantrel::book::OrderBook;
using vantrel::book::OrderConditions;
using vantrel::book::Price;
using vantrel::book::Quantity;
using vantrel::simple::SimpleOrder;

typedef std::vector<std::string> Log;

// Both overloads end in the same plain address, which lets Names use one map for either pointer
// kind.
inline const SimpleOrder *raw(const std::shared_ptr<SimpleOrder> &p) { return p.get(); }
inline const SimpleOrder *raw(SimpleOrder *p) { return p; }

// Turns the shared pointer that owns a test order into the book's pointer kind.
template <class OrderPtr>
OrderPtr as_ptr(const std::shared_ptr<SimpleOrder> &p);
// The general template has no body, so another pointer kind fails to link. The kind cannot be
// deduced from the argument and must be written out, as in as_ptr<OrderPtr>(p).
template <>
inline std::shared_ptr<SimpleOrder> as_ptr(const std::shared_ptr<SimpleOrder> &p) {
  return p;
}
template <>
inline SimpleOrder *as_ptr(const std::shared_ptr<SimpleOrder> &p) {
  // The plain pointer does not keep the order alive. The shared pointer it came from must outlast
  // the book's use of it.
  return p.get();
}

// Names the orders of a test so that logs read "fill b1 s1 5@100 ...".
class Names {
 public:
  void set(const SimpleOrder *order, const std::string &name) { names_[order] = name; }
  template <class OrderPtr>
  std::string operator()(const OrderPtr &order) const {
    // A null order reads "-" and an unnamed one "?", so a wrong order shows up as a difference in
    // the log instead of stopping the test.
    if (!order) return "-";
    auto it = names_.find(raw(order));
    return it == names_.end() ? "?" : it->second;
  }

 private:
  // The keys are addresses and own nothing. They stay meaningful while the orders live, which
  // Scene sees to by holding them.
  std::map<const SimpleOrder *, std::string> names_;
};

// Price 0 stands for a market order and reads "M", so 5@M is five at market.
inline std::string price_text(Price price) { return price == 0 ? "M" : std::to_string(price); }

// Records every hook call.  The trade hook always follows the fill hook, so
// it is recorded only when asked for.
template <class OrderPtr>
class RecordingBook : public OrderBook<OrderPtr> {
  typedef OrderBook<OrderPtr> Base;

 public:
  // Only references are kept, so the log and the names must outlive the book.
  RecordingBook(Log &log, const Names &names) : log_(log), names_(names) {}

  using Base::perform_callback;  // driven directly by some tests

  bool record_trade_hook = false;
  // A test can call back into the book or throw from here, and the book then sees the hook itself
  // doing so.
  std::function<void(const std::string &)> after_hook;  // runs after each recorded call

 protected:
  // The quantity is what the order matched on entry: "accept b1 0" when it simply rests, "accept
  // b1 10" when it meets s1 in full.
  void on_accept(const OrderPtr &order, Quantity quantity) override {
    record("accept " + names_(order) + " " + std::to_string(quantity));
  }
  void on_accept_stop(const OrderPtr &order) override { record("accept_stop " + names_(order)); }
  void on_trigger_stop(const OrderPtr &order) override { record("trigger_stop " + names_(order)); }
  void on_reject(const OrderPtr &order, const char *reason) override {
    record("reject " + names_(order) + " " + reason);
  }
  void on_fill(const OrderPtr &order, const OrderPtr &counter, Quantity qty, Price price,
               bool order_complete, bool counter_complete) override {
    record("fill " + names_(order) + " " + names_(counter) + " " + std::to_string(qty) + "@" +
           price_text(price) + " " + (order_complete ? "1" : "0") + " " +
           (counter_complete ? "1" : "0"));
  }
  void on_cancel(const OrderPtr &order, Quantity quantity) override {
    record("cancel " + names_(order) + " " + std::to_string(quantity));
  }
  void on_cancel_stop(const OrderPtr &order) override { record("cancel_stop " + names_(order)); }
  void on_cancel_reject(const OrderPtr &order, const char *reason) override {
    record("cancel_reject " + names_(order) + " " + reason);
  }
  void on_replace(const OrderPtr &order, Quantity current_qty, Quantity new_qty,
                  Price new_price) override {
    record("replace " + names_(order) + " " + std::to_string(current_qty) + " " +
           std::to_string(new_qty) + " " + price_text(new_price));
  }
  void on_replace_reject(const OrderPtr &order, const char *reason) override {
    record("replace_reject " + names_(order) + " " + reason);
  }
  void on_trade(const Base *book, Quantity qty, Price price) override {
    // The check runs even when the trade hook is not being recorded.
    EXPECT_EQ(book, this);
    if (record_trade_hook) record("trade " + std::to_string(qty) + "@" + price_text(price));
  }
  void on_order_book_change() override { record("update"); }

 private:
  void record(const std::string &line) {
    // The line is stored before after_hook runs. It is therefore in the log even if after_hook
    // throws, and ahead of whatever a nested operation adds.
    log_.push_back(line);
    if (after_hook) after_hook(line);
  }

  Log &log_;
  const Names &names_;
};

// The three listeners in one object, writing "L:", "T:" and "B:" lines.
template <class OrderPtr>
class RecordingListeners : public vantrel::book::OrderListener<OrderPtr>,
                           public vantrel::book::TradeListener<OrderBook<OrderPtr>>,
                           public vantrel::book::OrderBookListener<OrderBook<OrderPtr>> {
 public:
  RecordingListeners(Log &log, const Names &names) : log_(log), names_(names) {}

  std::function<void(const std::string &)> after_call;

  void on_accept(const OrderPtr &order) override { record("L:accept " + names_(order)); }
  void on_trigger_stop(const OrderPtr &order) override {
    record("L:trigger_stop " + names_(order));
  }
  void on_reject(const OrderPtr &order, const char *reason) override {
    record("L:reject " + names_(order) + " " + reason);
  }
  // Unlike the hook, the listener is not told which side is complete, so its line stops at the
  // price.
  void on_fill(const OrderPtr &order, const OrderPtr &counter, Quantity qty,
               Price price) override {
    record("L:fill " + names_(order) + " " + names_(counter) + " " + std::to_string(qty) + "@" +
           price_text(price));
  }
  void on_cancel(const OrderPtr &order) override { record("L:cancel " + names_(order)); }
  void on_cancel_reject(const OrderPtr &order, const char *reason) override {
    record("L:cancel_reject " + names_(order) + " " + reason);
  }
  // The listener receives the signed change and the hook the two sizes: going from 10 to 7 gives
  // "L:replace b1 -3 100" here and "replace b1 10 7 100" there.
  void on_replace(const OrderPtr &order, const int64_t &size_delta, Price new_price) override {
    record("L:replace " + names_(order) + " " + std::to_string(size_delta) + " " +
           price_text(new_price));
  }
  void on_replace_reject(const OrderPtr &order, const char *reason) override {
    record("L:replace_reject " + names_(order) + " " + reason);
  }
  void on_trade(const OrderBook<OrderPtr> *, Quantity qty, Price price) override {
    record("T:trade " + std::to_string(qty) + "@" + price_text(price));
  }
  void on_order_book_change(const OrderBook<OrderPtr> *) override { record("B:change"); }

 private:
  void record(const std::string &line) {
    log_.push_back(line);
    // As with the book's hooks, the line is already stored when after_call runs, so a throw from
    // it does not erase the call that failed.
    if (after_call) after_call(line);
  }

  Log &log_;
  const Names &names_;
};

// ---------------------------------------------------------------------------
// Scenario tables

struct OrderDesc {
  // Names must be unique within a scene, since making a second order under the same name replaces
  // the first in the owner map.
  std::string name;
  bool buy;
  Price price;
  Quantity qty;
  // At 0 the order is an ordinary one and not a stop.
  Price stop = 0;
};

// Which fields count depends on the operation: add reads the conditions, replace the delta and the
// price, market the price alone. Fields an operation does not read stay at 0.
struct Act {
  enum Op { Add, Cancel, Replace, Market } op;
  std::string name;
  OrderConditions conditions = 0;
  int64_t delta = 0;
  Price price = 0;
};

inline Act add(const std::string &name, OrderConditions conditions = 0) {
  return Act{Act::Add, name, conditions, 0, 0};
}
inline Act cancel(const std::string &name) { return Act{Act::Cancel, name, 0, 0, 0}; }
// Leaving the price at 0 keeps the order's current one: replace("b1", -3) turns 10@100 into 7@100.
inline Act replace(const std::string &name, int64_t delta, Price price = 0) {
  return Act{Act::Replace, name, 0, delta, price};
}
inline Act market(Price price) { return Act{Act::Market, "", 0, 0, price}; }

struct Case {
  std::string title;
  std::vector<OrderDesc> orders;
  std::vector<Act> setup;  // run first; their calls are not checked
  Act act;                 // the operation under test
  bool result;             // of add or replace; false for the others
  Log calls;               // hook (and, when attached, listener) calls of act
  std::string book;        // the book afterwards, see describe()
};

// "bids[b1 10@100, b2 5@M] asks[] mkt=100", followed by the stop maps when
// they hold anything.
template <class OrderPtr>
std::string describe(const OrderBook<OrderPtr> &book, const Names &names) {
  // Entries come out in the map's own order, with the price taken from the key and the quantity
  // still open from the tracker. After 4 of 10 have been filled, b1 reads 6@100.
  auto side = [&](const char *label, const typename OrderBook<OrderPtr>::TrackerMap &map) {
    std::string out = std::string(label) + "[";
    bool first = true;
    for (const auto &entry : map) {
      if (!first) out += ", ";
      first = false;
      out += names(entry.second.ptr()) + " " + std::to_string(entry.second.open_qty()) + "@" +
             price_text(entry.first.price());
    }
    return out + "]";
  };
  // The market price is written as a plain number, so a book without trades shows mkt=0 and not
  // "M".
  std::string out = side("bids", book.bids()) + " " + side("asks", book.asks()) +
                    " mkt=" + std::to_string(book.market_price());
  if (!book.stopBids().empty()) out += " " + side("stop_bids", book.stopBids());
  if (!book.stopAsks().empty()) out += " " + side("stop_asks", book.stopAsks());
  return out;
}

// Owns the orders and the book of one scenario.
template <class OrderPtr>
class Scene {
 public:
  Scene() : book(log, names), listeners(log, names) {}

  // Making an order does not put it in the book. It can then be named in a scenario that expects
  // "not found".
  void make(const OrderDesc &desc) {
    auto order = std::make_shared<SimpleOrder>(desc.buy, desc.price, desc.qty, desc.stop);
    names.set(order.get(), desc.name);
    owned[desc.name] = order;
  }
  // An order made by the test itself (a subclass, say).
  void adopt(const std::string &name, std::shared_ptr<SimpleOrder> order) {
    // The name is set first because the move below leaves the pointer empty.
    names.set(order.get(), name);
    owned[name] = std::move(order);
  }
  // A misspelt name throws at once. Indexing the map could not be used in a const method and would
  // otherwise insert an empty pointer.
  OrderPtr operator[](const std::string &name) const {
    auto it = owned.find(name);
    if (it == owned.end()) throw std::logic_error("no order named " + name);
    return as_ptr<OrderPtr>(it->second);
  }
  void attach_listeners() {
    book.set_order_listener(&listeners);
    book.set_trade_listener(&listeners);
    book.set_order_book_listener(&listeners);
    // Turning this on here keeps hook and listener lines for trades together: tests without
    // listeners see neither.
    book.record_trade_hook = true;
  }

  // Cancel and market have no result of their own and return false, which is why their table rows
  // expect false.
  bool run(const Act &act) {
    switch (act.op) {
      case Act::Add:
        return book.add((*this)[act.name], act.conditions);
      case Act::Cancel:
        book.cancel((*this)[act.name]);
        return false;
      case Act::Replace:
        return book.replace((*this)[act.name], act.delta, act.price);
      case Act::Market:
        book.set_market_price(act.price);
        return false;
    }
    return false;
  }
  std::string state() const { return describe(book, names); }

  // The order of these members matters. The log and names come before the book and listeners that
  // refer to them, and the owned orders are destroyed after the book, which may hold plain
  // pointers to them.
  Log log;
  Names names;
  std::map<std::string, std::shared_ptr<SimpleOrder>> owned;
  RecordingBook<OrderPtr> book;
  RecordingListeners<OrderPtr> listeners;
};

template <class OrderPtr>
void run_case(const Case &c, bool with_listeners = false) {
  SCOPED_TRACE(c.title);
  Scene<OrderPtr> scene;
  for (const OrderDesc &desc : c.orders) scene.make(desc);
  // Listeners are attached before the setup runs, so setup calls are logged as well and have to be
  // cleared before the operation under test.
  if (with_listeners) scene.attach_listeners();
  for (const Act &act : c.setup) scene.run(act);
  scene.log.clear();
  // The operation runs inside this check, so it must stay ahead of the other two. A failed EXPECT
  // does not end the test, so one run can report a wrong result, log and book together.
  EXPECT_EQ(scene.run(c.act), c.result);
  EXPECT_EQ(scene.log, c.calls);
  EXPECT_EQ(scene.state(), c.book);
}

// The shared pointer shares ownership with the book, while the plain one leaves lifetime to the
// test, so suites built on this list cover both arrangements.
typedef ::testing::Types<std::shared_ptr<SimpleOrder>, SimpleOrder *> OrderPtrTypes;

}  // namespace vantrel_test
