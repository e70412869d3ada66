// Operations that fail part way.  An order's own accessors (is_buy, price,
// stop_price, order_qty, ...) may throw while the book reads them during an
// add, cancel or replace, and in some runs the book's own allocations fail
// (std::bad_alloc) while it matches; the operation must still end as every operation
// does: what traded stays traded and is delivered, what of the incoming or
// replaced order neither traded nor rested is cancelled, a book_update
// closes the records, everything is delivered before the failure reaches the
// caller, a released stop order whose own code failed while it was entered
// is announced and what did not rest of it is cancelled, and the released
// ones not tried yet wait for the next add or replace.  Random operation sequences, seeded and repeatable, on the
// shared-pointer depth book (kept in step by an order listener, as a caller
// must) and on the simple order book.  After every operation, failed or not:
//   1. the depth (visible and excess levels) is the aggregation of bids() and
//      asks();
//   2. every record delivered during the operation belongs to it: accept,
//      accept_stop and reject only for the order it adds, cancel and replace
//      only for the order it names (in a failed operation, also for the
//      released order that failed, right after its trigger_stop), fills and
//      trigger_stop only for orders
//      that the records so far show live (or released), and one book_update,
//      last.  So nothing of an earlier operation arrives late, and the
//      records' quantities must agree with the book's entries afterwards;
//   3. every order entered is resting, held as a stop, waiting released, or
//      was reported finished (filled in full, cancelled, rejected, or
//      released with nothing left to rest) - never silently gone;
//   4. the book keeps working: operations with nothing armed never fail, and
//      a closing round empties the book completely.
#include "book/callback.h"
#include "book/depth_order_book.h"
#include "book/logger.h"
#include "book/order_listener.h"
#include "simple/simple_order.h"
#include "simple/simple_order_book.h"
#include "test_in_step.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

using vantrel::book::Callback;
using vantrel::book::Cost;
using vantrel::book::DepthOrderBook;
using vantrel::book::FillId;
using vantrel::book::Logger;
using vantrel::book::OrderConditions;
using vantrel::book::OrderListener;
using vantrel::book::Price;
using vantrel::book::Quantity;
using vantrel::simple::SimpleOrder;
using vantrel::simple::SimpleOrderBook;

namespace {

// ---------------------------------------------------------------------------
// Failing orders

// The two kinds of failure an order's code may raise: one the book can read
// a text from, and one it cannot.
struct InjectedFailure : std::runtime_error {
  explicit InjectedFailure(const char *accessor) : std::runtime_error(accessor) {}
};
struct ForeignFailure {};

// Decides, per accessor call, whether an armed order fails.  Orders fail
// only while the test has armed the plan and the book is inside an
// operation's matching window: never while the test inspects the book and
// never during delivery (the book's hooks and the listeners read the orders
// too).
class FailurePlan {
 public:
  explicit FailurePlan(uint64_t seed) : rng_(seed * 7919 + 17) {}

  // `spared`, when not null, never fails: failures then come only from the
  // orders the operation meets (resting ones, released stop orders).
  void arm(bool on, const void *spared = nullptr) {
    armed_ = on;
    spared_ = spared;
    thrown_when_armed_ = thrown_;
  }
  void set_rate(unsigned per_mille) { per_mille_ = per_mille; }
  // Allocations fail too, also after an order's failure: the book keeps
  // room for the records that its recovery still owes, so the recovery
  // needs no memory (at most two failures in one operation).
  void fail_allocations(bool on) { allocations_ = on; }
  void set_window(std::function<bool()> in_operation) { in_operation_ = std::move(in_operation); }
  int thrown() const { return thrown_; }

  // Stop orders fail four times as often: most of their reads come while
  // they are released and entered, after the operation's own order.
  void maybe_fail(const void *order, const char *accessor, bool stop_order) {
    if (!armed_ || order == spared_ || !in_operation_()) return;
    const unsigned rate = stop_order ? 4 * per_mille_ : per_mille_;
    if (std::uniform_int_distribution<unsigned>(1, 1000)(rng_) > rate) return;
    if (std::uniform_int_distribution<unsigned>(1, 4)(rng_) == 1) {
      ++thrown_;
      throw ForeignFailure();
    }
    InjectedFailure failure(accessor);  // its text may be what runs out of memory
    ++thrown_;
    throw failure;
  }

  void maybe_fail_allocation() {
    if (!armed_ || !allocations_ || thrown_ - thrown_when_armed_ > 1 || in_allocation_) return;
    in_allocation_ = true;  // the window's own code must not fail or recurse
    const bool inside = in_operation_();
    in_allocation_ = false;
    if (!inside) return;
    if (std::uniform_int_distribution<unsigned>(1, 1000)(rng_) > 4 * per_mille_) return;
    ++thrown_;
    throw std::bad_alloc();
  }

 private:
  std::mt19937_64 rng_;
  std::function<bool()> in_operation_;
  bool armed_ = false;
  const void *spared_ = nullptr;
  unsigned per_mille_ = 0;
  int thrown_ = 0;
  bool allocations_ = false;
  int thrown_when_armed_ = 0;
  bool in_allocation_ = false;
};

// The plan that allocations of this thread consult, while a run has one.
thread_local FailurePlan *allocation_plan = nullptr;
// Set, every allocation fails.
thread_local bool out_of_memory = false;

class FlakyOrder : public SimpleOrder {
 public:
  FlakyOrder(FailurePlan &plan, bool buy, Price price, Quantity qty, Price stop,
             OrderConditions conditions)
      : SimpleOrder(buy, price, qty, stop, conditions), plan_(&plan) {}

  bool is_buy() const override {
    may_fail("is_buy");
    return SimpleOrder::is_buy();
  }
  Price price() const override {
    may_fail("price");
    return SimpleOrder::price();
  }
  Price stop_price() const override {
    may_fail("stop_price");
    return SimpleOrder::stop_price();
  }
  Quantity order_qty() const override {
    may_fail("order_qty");
    return SimpleOrder::order_qty();
  }
  bool all_or_none() const override {
    may_fail("all_or_none");
    return SimpleOrder::all_or_none();
  }
  bool immediate_or_cancel() const override {
    may_fail("immediate_or_cancel");
    return SimpleOrder::immediate_or_cancel();
  }

 private:
  void may_fail(const char *accessor) const {
    plan_->maybe_fail(static_cast<const SimpleOrder *>(this), accessor,
                      SimpleOrder::stop_price() != 0);
  }

  FailurePlan *plan_;
};

// ---------------------------------------------------------------------------
// Books that record every delivered event

struct Event {
  int32_t type;
  uint32_t order;    // order id, 0 for none
  uint32_t matched;  // fill: the resting order's id
  Quantity qty;
  uint8_t flags;
  uint8_t marks;
  int64_t delta;
};

const char *kind_name(int32_t type) {
  static const char *names[] = {"unknown", "accept",        "accept_stop", "trigger_stop",
                                "reject",  "fill",          "cancel",      "cancel_stop",
                                "cancel_reject", "replace", "replace_reject", "book_update"};
  return type >= 0 && type <= 11 ? names[type] : "?";
}

// Orders are named by their number within the run (#1 is the run's first
// order), so that a report reads the same whatever ran before it.
template <class Name>
std::string describe(const Event &e, Name name) {
  std::ostringstream out;
  out << kind_name(e.type);
  if (e.order != 0) out << " " << name(e.order);
  if (e.matched != 0) out << " with " << name(e.matched);
  out << " qty " << e.qty;
  if (e.flags != 0) out << " flags " << int(e.flags);
  if (e.delta != 0) out << " delta " << e.delta;
  return out.str();
}

template <class Base>
class RecordingBook : public Base {
 public:
  typedef typename Base::Tracker Tracker;
  typedef typename Base::TrackerMap TrackerMap;
  typedef typename Base::DeferredMatches DeferredMatches;

  std::vector<Event> *sink = nullptr;
  // What the order of this id traded in its first match (its entry, for an
  // add), whether that match ended or failed; an accept carries this.
  void watch_entry(uint32_t id) {
    watched_ = id;
    entry_seen_ = false;
    entry_traded = 0;
  }
  Quantity entry_traded = 0;

 protected:
  bool match_order(Tracker &inbound, Price inbound_price, TrackerMap &current_orders,
                   DeferredMatches &deferred_aons) override {
    const bool entry = !entry_seen_ && inbound.ptr()->order_id_ == watched_;
    if (!entry) return Base::match_order(inbound, inbound_price, current_orders, deferred_aons);
    entry_seen_ = true;
    const Quantity before = inbound.open_qty();
    try {
      const bool matched = Base::match_order(inbound, inbound_price, current_orders, deferred_aons);
      entry_traded = before - inbound.open_qty();
      return matched;
    } catch (...) {
      entry_traded = before - inbound.open_qty();
      throw;
    }
  }

  // Records before the book's own dispatch, which may fail (and is then
  // reported to the logger).
  void perform_callback(typename Base::TypedCallback &cb) override {
    sink->push_back(Event{cb.type, cb.order ? cb.order->order_id_ : 0,
                          cb.matched_order ? cb.matched_order->order_id_ : 0, cb.quantity,
                          cb.flags, cb.marks, cb.delta});
    Base::perform_callback(cb);
  }

 private:
  uint32_t watched_ = 0;
  bool entry_seen_ = false;
};

typedef std::shared_ptr<SimpleOrder> SharedOrder;
typedef Callback<SharedOrder> SharedCallback;

using in_step::InStepListener;
using in_step::RecordingLogger;

struct SharedBookKind {
  typedef SharedOrder Ptr;
  typedef RecordingBook<DepthOrderBook<SharedOrder, 5>> Book;
  struct Owner {
    InStepListener listener;
    void attach(Book &book) { book.set_order_listener(&listener); }
    Ptr make(FailurePlan &plan, bool buy, Price price, Quantity qty, Price stop,
             OrderConditions conditions) {
      return std::make_shared<FlakyOrder>(plan, buy, price, qty, stop, conditions);
    }
  };
  static const char *name() { return "DepthOrderBook<shared_ptr>"; }
};

struct SimpleBookKind {
  typedef SimpleOrder *Ptr;
  typedef RecordingBook<SimpleOrderBook<5>> Book;
  struct Owner {
    std::deque<std::unique_ptr<FlakyOrder>> storage;  // outlives the book
    void attach(Book &) {}
    Ptr make(FailurePlan &plan, bool buy, Price price, Quantity qty, Price stop,
             OrderConditions conditions) {
      storage.push_back(std::make_unique<FlakyOrder>(plan, buy, price, qty, stop, conditions));
      return storage.back().get();
    }
  };
  static const char *name() { return "SimpleOrderBook<5>"; }
};

// ---------------------------------------------------------------------------
// The run

// What the events have said about one order so far.
struct OrderModel {
  enum Status { unentered, held, live, finished };
  Status status = unentered;
  bool buy = false;
  bool ioc = false;
  bool aon = false;
  Quantity open = 0;  // ordered at entry, minus fills, plus replace changes
  std::size_t number = 0;  // within the run, from 1
  const char *how = "";  // how it finished
};

const char *status_name(OrderModel::Status s) {
  static const char *names[] = {"unentered", "held", "live", "finished"};
  return names[s];
}

template <class Kind>
class FailureRun {
 public:
  typedef typename Kind::Ptr Ptr;
  typedef typename Kind::Book Book;
  typedef Callback<Ptr> Cb;

  // Half the runs are heavy with stop orders and market price moves, so
  // that failures often hit released orders while they are entered.
  FailureRun(uint64_t seed, unsigned per_mille)
      : seed_(seed), rng_(seed), plan_(seed), stop_heavy_(seed % 2 == 0) {
    plan_.set_rate(per_mille);
    plan_.set_window([this] { return book_.matching(); });
    plan_.fail_allocations(seed % 4 == 3);
    allocation_plan = &plan_;
    owner_.attach(book_);
    book_.set_logger(&logger_);
    book_.sink = &events_;
  }
  ~FailureRun() { allocation_plan = nullptr; }
  FailureRun(const FailureRun &) = delete;
  FailureRun &operator=(const FailureRun &) = delete;

  // Runs `count` random operations, then a closing round that empties the
  // book.  Stops at the first broken invariant, which it reports.
  bool run(int count) {
    for (int i = 0; i < count; ++i) {
      random_step();
      if (!problem_.empty()) return report(i);
    }
    close_out();
    if (!problem_.empty()) return report(count);
    return true;
  }

  int operations() const { return operations_; }
  int failed() const { return failed_; }

 private:
  struct Op {
    enum Verb { add, cancel, replace, market } kind;
    Ptr subject{};
    std::string text;
    bool armed = false;
    bool spare_subject = false;
  };

  static const void *address(const Ptr &order) { return &*order; }

  std::string name(uint32_t id) const {
    auto found = models_.find(id);
    return found != models_.end() ? "#" + std::to_string(found->second.number)
                                  : "order id " + std::to_string(id);
  }

  std::string text_of(const Event &e) const {
    return describe(e, [this](uint32_t id) { return name(id); });
  }

  uint64_t pick(uint64_t lo, uint64_t hi) {
    return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_);
  }
  bool chance(int percent) { return pick(1, 100) <= uint64_t(percent); }
  Price band_price() { return pick(85, 115); }

  bool report(int at) {
    std::ostringstream out;
    out << Kind::name() << " seed " << seed_ << ", operation " << at << ": " << problem_
        << "\nlast operations:";
    for (const std::string &op : recent_) out << "\n  " << op;
    ADD_FAILURE() << out.str();
    return false;
  }

  // ---- operations

  void random_step() {
    const uint64_t roll = pick(1, 100);
    const bool armed = chance(50);
    if (roll <= 50 || orders_.empty())
      random_add(armed);
    else if (roll <= 68)
      perform(Op{Op::cancel, some_order(), "", armed});
    else if (roll <= (stop_heavy_ ? 88u : 94u))
      random_replace(armed);
    else
      perform(Op{Op::market, Ptr(), "", false});
  }

  Ptr make(bool buy, Price price, Quantity qty, Price stop, OrderConditions conditions) {
    Ptr order = owner_.make(plan_, buy, price, qty, stop, conditions);
    orders_.push_back(order);
    OrderModel &m = models_[order->order_id_];
    m.number = orders_.size();
    m.buy = buy;
    m.ioc = (conditions & vantrel::book::oc_immediate_or_cancel) != 0;
    m.aon = (conditions & vantrel::book::oc_all_or_none) != 0;
    return order;
  }

  void random_add(bool armed) {
    const bool buy = chance(50);
    const Price price = chance(8) ? 0 : band_price();
    Quantity qty = chance(10) ? pick(30, 120) : pick(1, 25);
    if (chance(1)) qty = 0;
    const Price stop = chance(stop_heavy_ ? 45 : 15) ? band_price() : 0;
    static const OrderConditions conditions_by_roll[] = {0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3};
    conditions_ = conditions_by_roll[pick(0, 10)];
    Ptr order = make(buy, price, qty, stop, conditions_);
    std::ostringstream text;
    text << (buy ? " buy " : " sell ") << qty << " @ " << price << " stop " << stop << " cond "
         << conditions_ << " (market " << book_.market_price() << ")";
    perform(Op{Op::add, order, text.str(), armed, armed && chance(50)});
  }

  Ptr some_order() {
    // Mostly recent orders, which are the likeliest to rest.
    const std::size_t n = orders_.size();
    const std::size_t window = n < 60 ? n : 60;
    return orders_[n - 1 - pick(0, window - 1)];
  }

  void random_replace(bool armed) {
    delta_ = static_cast<int64_t>(pick(0, 30)) - 15;
    new_price_ = chance(50) ? 0 : band_price();
    std::ostringstream text;
    text << " by " << delta_ << " to " << new_price_;
    perform(Op{Op::replace, some_order(), text.str(), armed, armed && chance(50)});
  }

  // Runs one operation with the plan armed or not, then checks everything.
  void perform(const Op &op) {
    ++operations_;
    std::ostringstream text;
    static const char *verbs[] = {"add", "cancel", "replace", "set_market_price"};
    text << verbs[op.kind];
    if (op.subject) text << " " << name(op.subject->order_id_);
    text << op.text;
    if (op.kind == Op::market) {
      market_ = chance(5) ? 0 : band_price();
      text << " " << market_;
    }
    if (op.armed) text << (op.spare_subject ? " [armed, but not itself]" : " [armed]");

    if (op.kind == Op::add) entered_qty_ = op.subject->order_qty();
    book_.watch_entry(op.kind == Op::add ? op.subject->order_id_ : 0);
    events_.clear();
    const int thrown_before = plan_.thrown();
    std::string caught;
    plan_.arm(op.armed, op.spare_subject ? address(op.subject) : nullptr);
    try {
      switch (op.kind) {
        case Op::add:
          book_.add(op.subject, conditions_);
          break;
        case Op::cancel:
          book_.cancel(op.subject);
          break;
        case Op::replace:
          book_.replace(op.subject, delta_, new_price_);
          break;
        case Op::market:
          book_.set_market_price(market_);
          break;
      }
    } catch (const InjectedFailure &ex) {
      caught = std::string("failure in ") + ex.what();
    } catch (const ForeignFailure &) {
      caught = "foreign failure";
    } catch (const std::bad_alloc &) {
      caught = "out of memory";
    } catch (const std::exception &ex) {
      problem_ = std::string("unexpected exception: ") + ex.what();
    } catch (...) {
      problem_ = "unexpected exception of an unknown type";
    }
    plan_.arm(false);
    const int injected = plan_.thrown() - thrown_before;
    if (!caught.empty()) {
      ++failed_;
      text << " -> " << caught;
    }
    for (const Event &e : events_) text << "\n      " << text_of(e);
    note(text.str());
    if (!problem_.empty()) return;

    if (injected > 1)
      problem_ = "the book went on reading orders after one of them failed";
    else if (injected == 1 && caught.empty())
      problem_ = "an order's failure did not reach the caller";
    else if (injected == 0 && !caught.empty())
      problem_ = "a failure was raised that no order raised";
    if (problem_.empty()) problem_ = apply_events(op, !caught.empty());
    if (problem_.empty()) problem_ = check_book(op, !caught.empty());
  }

  void note(const std::string &op) {
    recent_.push_back(op);
    if (recent_.size() > 8) recent_.pop_front();
  }

  // ---- invariant 2: the records of the operation, and the model they drive

  std::string apply_events(const Op &op, bool failed) {
    const uint32_t subject = op.subject ? op.subject->order_id_ : 0;
    int updates = 0;
    bool changed = false;  // a record that a book_update must close
    bool accepted = false;
    Quantity accept_qty = 0;
    std::set<uint32_t> traded_aons;
    for (std::size_t i = 0; i < events_.size(); ++i) {
      const Event &e = events_[i];
      auto why = [&] { return "record " + std::to_string(i) + " (" + text_of(e) + "): "; };
      auto is_subject = [&](typename Op::Verb kind) {
        return op.kind == kind && e.order == subject;
      };
      if (e.type == Cb::book_update) {
        if (++updates > 1) return why() + "a second book_update in one operation";
        continue;
      }
      if (updates != 0) return why() + "after the operation's book_update";
      auto found = models_.find(e.order);
      if (found == models_.end()) return why() + "about an order the test never made";
      OrderModel &m = found->second;
      switch (e.type) {
        case Cb::accept:
        case Cb::accept_stop:
        case Cb::reject:
          if (!is_subject(Op::add)) return why() + "not about this operation's added order";
          if (m.status != OrderModel::unentered) return why() + "the order was entered before";
          if (e.type == Cb::reject) {
            m.status = OrderModel::finished;
            m.how = "rejected";
          } else {
            m.status = e.type == Cb::accept ? OrderModel::live : OrderModel::held;
            m.open = entered_qty_;
            active_.insert(e.order);
            changed = true;
          }
          if (e.type == Cb::accept) {
            accepted = true;
            accept_qty = e.qty;
          }
          break;
        case Cb::fill: {
          if (e.qty == 0) return why() + "a fill of nothing";
          if (e.flags > Cb::ff_both_filled) return why() + "fill flags beyond the two fill bits";
          const uint32_t ids[2] = {e.order, e.matched};
          const uint8_t triggering[2] = {Cb::mark_inbound_triggering, Cb::mark_matched_triggering};
          for (int side = 0; side < 2; ++side) {
            auto at = models_.find(ids[side]);
            if (at == models_.end()) return why() + "with an order the test never made";
            OrderModel &party = at->second;
            const bool released = party.status == OrderModel::held && (e.marks & triggering[side]);
            if (party.status != OrderModel::live && !released)
              return why() + name(ids[side]) + " is " +
                     status_name(party.status);
            if (party.open < e.qty)
              return why() + name(ids[side]) + " has only " +
                     std::to_string(party.open) + " open";
            party.open -= e.qty;
            if (party.aon) traded_aons.insert(ids[side]);
            if (party.open == 0 && party.status == OrderModel::live) {
              party.status = OrderModel::finished;
              party.how = "filled";
            }
          }
          changed = true;
          break;
        }
        case Cb::trigger_stop:
          if (m.status != OrderModel::held) return why() + "the order was not held";
          if (e.qty != 0 && e.qty != m.open)
            return why() + "rests " + std::to_string(e.qty) + " of " +
                   std::to_string(m.open) + " open";
          if (e.qty == 0 && m.open != 0 && !m.ioc)
            return why() + "nothing rests of an order with " + std::to_string(m.open) +
                   " open";
          if (e.qty == 0) {
            m.status = OrderModel::finished;
            m.how = m.open == 0 ? "filled when released" : "released, its rest dropped";
          } else {
            m.status = OrderModel::live;
          }
          changed = true;
          break;
        case Cb::cancel: {
          const bool failed_release = failed && i > 0 &&
                                      events_[i - 1].type == Cb::trigger_stop &&
                                      events_[i - 1].order == e.order;
          if ((e.order != subject || op.kind == Op::market) && !failed_release)
            return why() + "not about this operation's order";
          if (m.status != OrderModel::live) return why() + "the order is " +
                                                   status_name(m.status);
          if (e.qty != m.open)
            return why() + "the order had " + std::to_string(m.open) + " open";
          m.status = OrderModel::finished;
          m.how = failed_release ? "released, failed, its rest cancelled" : "cancelled";
          changed = true;
          break;
        }
        case Cb::cancel_stop:
          if (!is_subject(Op::cancel)) return why() + "not about this operation's order";
          if (m.status != OrderModel::held) return why() + "the order was not held";
          m.status = OrderModel::finished;
          m.how = "cancelled while held";
          changed = true;
          break;
        case Cb::cancel_reject:
          if (!is_subject(Op::cancel)) return why() + "not about this operation's order";
          break;
        case Cb::replace:
          if (!is_subject(Op::replace)) return why() + "not about this operation's order";
          if (m.status != OrderModel::live) return why() + "the order is " +
                                                   status_name(m.status);
          if (e.qty != m.open)
            return why() + "the order had " + std::to_string(m.open) + " open";
          if (e.delta < 0 && Quantity(-e.delta) > m.open)
            return why() + "reduces below nothing";
          m.open += static_cast<Quantity>(e.delta);
          changed = true;
          break;
        case Cb::replace_reject:
          if (!is_subject(Op::replace)) return why() + "not about this operation's order";
          break;
        default:
          return why() + "an unknown kind";
      }
    }
    if (changed && updates == 0) return "the operation's records have no book_update";
    if (!changed && updates != 0) return "a book_update closes an operation that did nothing";
    for (uint32_t id : traded_aons)
      if (models_[id].open != 0)
        return "all-or-none " + name(id) + " traded part of its quantity, " +
               std::to_string(models_[id].open) + " left";
    if (accepted && accept_qty != book_.entry_traded)
      return "the accept carries " + std::to_string(accept_qty) + ", the order traded " +
             std::to_string(book_.entry_traded) + " on entry";
    rejected_ = !changed;
    return "";
  }

  // ---- invariants 1 and 3: the book against the depth and the model

  template <class TrackerMap>
  std::string collect(const TrackerMap &map, bool buy, bool stops,
                      std::unordered_map<uint32_t, int> &seen) {
    for (const auto &entry : map) {
      const auto &order = entry.second.ptr();
      const uint32_t id = order->order_id_;
      ++seen[id];
      auto found = models_.find(id);
      if (found == models_.end()) return "the book holds an order the test never made";
      const OrderModel &m = found->second;
      auto why = [&] {
        std::ostringstream out;
        out << name(id) << " (" << status_name(m.status);
        if (m.status == OrderModel::finished) out << ", " << m.how;
        out << ") is in " << (stops ? "the stops of" : "") << (buy ? " bids" : " asks");
        return out.str();
      };
      if (m.buy != buy) return why() + ": the wrong side";
      if (stops) {
        if (m.status != OrderModel::held) return why();
      } else {
        if (m.status != OrderModel::live) return why();
        if (entry.second.open_qty() != m.open)
          return why() + " with " + std::to_string(entry.second.open_qty()) +
                 " open; its records leave " + std::to_string(m.open);
        // The caller's copy of the order follows the book.
        if (order->open_qty() != m.open || order->price() != entry.first.price())
          return why() + " at " + std::to_string(entry.first.price()) +
                 " but the order reads " + std::to_string(order->open_qty()) + " @ " +
                 std::to_string(order->price());
      }
    }
    return "";
  }

  std::string check_book(const Op &op, bool failed) {
    if (!logger_.failures.empty()) return "delivery reported: " + logger_.failures.front();

    std::string problem = in_step::depth_differs(book_);
    if (!problem.empty()) return problem;

    std::unordered_map<uint32_t, int> resting, held;
    problem = collect(book_.bids(), true, false, resting);
    if (problem.empty()) problem = collect(book_.asks(), false, false, resting);
    if (problem.empty()) problem = collect(book_.stopBids(), true, true, held);
    if (problem.empty()) problem = collect(book_.stopAsks(), false, true, held);
    if (!problem.empty()) return problem;

    // Every order is somewhere or finished; what is held but in no stop map
    // has been released and waits.  A successful add or replace enters all
    // of those.
    waiting_ = 0;
    for (auto it = active_.begin(); it != active_.end();) {
      const uint32_t id = *it;
      const OrderModel &m = models_[id];
      if (m.status == OrderModel::finished) {
        it = active_.erase(it);
        continue;
      }
      ++it;
      const int in_book = (resting.count(id) ? resting[id] : 0) + (held.count(id) ? held[id] : 0);
      if (in_book > 1) return name(id) + " is held by the book twice";
      if (m.status == OrderModel::live && in_book == 0)
        return name(id) + " is gone without a record saying so (" +
               std::to_string(m.open) + " open)";
      if (m.status == OrderModel::held && in_book == 0) ++waiting_;
    }
    const bool enters_released = (op.kind == Op::add || op.kind == Op::replace) && !failed &&
                                 !rejected_;
    if (enters_released && waiting_ != 0)
      return std::to_string(waiting_) + " released stop orders were not entered";
    return "";
  }

  // ---- invariant 4: with nothing armed, the book empties completely

  void close_out() {
    // An add enters whatever was released and waits; then every order the
    // book holds is cancelled.
    Ptr last = make(true, 1, 1, 0, 0);
    conditions_ = 0;
    perform(Op{Op::add, last, " buy 1 @ 1 (closing)", false});
    for (const Ptr &order : orders_) {
      if (!problem_.empty()) return;
      const OrderModel &m = models_[order->order_id_];
      if (m.status == OrderModel::live || m.status == OrderModel::held)
        perform(Op{Op::cancel, order, " (closing)", false});
    }
    if (!problem_.empty()) return;
    for (const auto &[id, m] : models_)
      if (m.status == OrderModel::live || m.status == OrderModel::held)
        problem_ = name(id) + " is still " + status_name(m.status) +
                   " after the closing round";
    if (!book_.bids().empty() || !book_.asks().empty() || !book_.stopBids().empty() ||
        !book_.stopAsks().empty())
      problem_ = "the book is not empty after the closing round";
  }

  uint64_t seed_;
  std::mt19937_64 rng_;
  FailurePlan plan_;
  bool stop_heavy_;
  RecordingLogger logger_;
  std::vector<Event> events_;
  typename Kind::Owner owner_;  // declared before the book: outlives it
  Book book_;
  std::vector<Ptr> orders_;
  std::unordered_map<uint32_t, OrderModel> models_;
  std::set<uint32_t> active_;  // entered and not finished (pruned as they finish)
  std::deque<std::string> recent_;
  std::string problem_;
  // The current operation's arguments.
  Quantity entered_qty_ = 0;
  OrderConditions conditions_ = 0;
  int64_t delta_ = 0;
  Price new_price_ = 0;
  Price market_ = 0;
  bool rejected_ = false;
  int waiting_ = 0;
  int operations_ = 0;
  int failed_ = 0;
};

const int kSeeds = 64;
const int kOperationsPerSeed = 1500;
// Per thousand accessor calls: rare failures reach deep into long matches,
// frequent ones fail early and often.
const unsigned kRates[] = {8, 30, 120};

template <class Kind>
void run_all() {
  int operations = 0, failed = 0;
  for (uint64_t seed = 1; seed <= uint64_t(kSeeds); ++seed) {
    FailureRun<Kind> run(seed, kRates[seed % 3]);
    const bool ok = run.run(kOperationsPerSeed);
    operations += run.operations();
    failed += run.failed();
    if (!ok) break;
  }
  std::cout << "[ property ] " << Kind::name() << ": " << operations << " operations, "
            << failed << " failed part way" << std::endl;
}

TEST(FailureProperty, SharedPointerBookKeptInStep) { run_all<SharedBookKind>(); }

TEST(FailureProperty, SimpleOrderBook) { run_all<SimpleBookKind>(); }

// A released stop order whose own code fails, after which no memory is
// left: the book still accounts for every order of the wave (the failing
// one announced, the next one waiting and entered by the next add).
TEST(FailureProperty, ReleasedWaveWithoutMemoryLosesNoOrder) {
  struct Failing : SimpleOrder {
    using SimpleOrder::SimpleOrder;
    mutable bool armed = false;
    Price price() const override {
      if (armed) {
        armed = false;
        std::runtime_error failure("own code failed");
        out_of_memory = true;
        throw failure;
      }
      return SimpleOrder::price();
    }
  };
  struct Counting : InStepListener {
    int triggered = 0;
    void on_trigger_stop(const SharedOrder &order) override {
      ++triggered;
      InStepListener::on_trigger_stop(order);
    }
  };
  DepthOrderBook<SharedOrder, 5> book;
  Counting listener;
  book.set_order_listener(&listener);
  book.set_market_price(95);
  auto first = std::make_shared<Failing>(true, 90, 1, 101);
  auto second = std::make_shared<SimpleOrder>(true, 90, 1, 100);
  book.add(first);
  book.add(second);
  book.add(std::make_shared<SimpleOrder>(false, 101, 1));
  first->armed = true;
  const char *raised = "nothing";
  try {
    book.add(std::make_shared<SimpleOrder>(true, 101, 1));  // trades at 101: releases both
  } catch (const std::bad_alloc &) {
    raised = "out of memory";  // the recovery needed memory
  } catch (const std::runtime_error &) {
    raised = "the order's failure";
  }
  out_of_memory = false;
  EXPECT_STREQ(raised, "the order's failure");
  EXPECT_EQ(listener.triggered, 1);  // the failing order, announced
  listener.triggered = 0;
  book.add(std::make_shared<SimpleOrder>(false, 200, 1));
  EXPECT_EQ(listener.triggered, 1);  // the second one, entered now
  ASSERT_EQ(book.bids().size(), 1u);
  EXPECT_EQ(book.bids().begin()->second.ptr(), second);
}

// Opening a level beyond the fifth grows the depth's excess levels.  With no
// memory for that the operation fails before the book changes: the depth
// hooks run during delivery, where the failure could only be reported.
template <class Book, class Make>
void OpeningAnExcessLevelWithoutMemory(Make make) {
  Book book;
  std::vector<decltype(make(true, 1, 1))> orders;
  for (Price price = 100; price <= 105; ++price) orders.push_back(make(true, price, 10));
  orders.push_back(make(true, 105, 10));
  for (auto &order : orders) book.add(order);
  // The freed node of a cancelled order is reused: the add needs no memory
  // of the book's own, only the depth's (level 100 is its only excess one).
  book.cancel(orders[6]);
  auto entering = make(true, 90, 10);
  bool done[2] = {false, false};
  auto step = [&](int which) {
    if (which == 0)
      book.add(entering);
    else
      book.replace(orders[5], 0, 80);  // the best level moves out of view
    done[which] = true;
  };
  for (int which = 0; which < 2; ++which) {
    out_of_memory = true;
    try {
      step(which);
    } catch (const std::bad_alloc &) {
    }
    out_of_memory = false;
    // Either it went through or the book is as it was: never a book that
    // the depth no longer follows.
    EXPECT_EQ(in_step::depth_differs(book), "") << "step " << which;
    EXPECT_EQ(book.bids().size(), done[0] ? 7u : 6u);
  }
  for (int which = 0; which < 2; ++which)
    if (!done[which]) step(which);
  EXPECT_EQ(in_step::depth_differs(book), "");
  EXPECT_EQ(book.bids().size(), 7u);
  EXPECT_EQ(book.depth().bids()[0].price(), 104u);
}

TEST(FailureProperty, OpeningAnExcessLevelWithoutMemoryChangesNothing) {
  OpeningAnExcessLevelWithoutMemory<DepthOrderBook<SharedOrder, 5>>(
      [](bool buy, Price price, Quantity qty) { return std::make_shared<SimpleOrder>(buy, price, qty); });
  std::deque<SimpleOrder> plain;  // the simple book's caller keeps its orders
  OpeningAnExcessLevelWithoutMemory<SimpleOrderBook<5>>([&](bool buy, Price price, Quantity qty) {
    plain.emplace_back(buy, price, qty);
    return &plain.back();
  });
}

}  // namespace

// Every allocation of the test program goes through the plan of the run in
// progress, if any.  Not inlined: the compiler would otherwise see a free
// of what a new expression allocated at every call site.
__attribute__((noinline)) void *operator new(std::size_t size) {
  if (out_of_memory) throw std::bad_alloc();
  if (allocation_plan != nullptr) allocation_plan->maybe_fail_allocation();
  if (void *p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept { std::free(p); }
