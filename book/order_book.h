// The limit order book of one instrument.
//
// Every public operation changes the book at once, queues the outcomes as
// event records and, as its last step, delivers the queue: for each record
// the book's own hook first (derived books react there), then the registered
// listener.  Matching follows price-time priority with the all-or-none and
// immediate-or-cancel rules; stop orders wait in their own maps until the
// market price reaches them.
#pragma once

#include "callback.h"
#include "comparable_price.h"
#include "logger.h"
#include "order_book_listener.h"
#include "order_index.h"
#include "order_listener.h"
#include "order_tracker.h"
#include "trade_listener.h"
#include "tracker_allocator.h"
#include "types.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {
namespace book {

template <class OrderPtr>
class OrderBook {
 public:
  typedef OrderTracker<OrderPtr> Tracker;
  typedef std::multimap<ComparablePrice, Tracker, std::less<ComparablePrice>,
                        TrackerAllocator<std::pair<const ComparablePrice, Tracker>>>
      TrackerMap;
  typedef std::vector<Tracker> TrackerVec;
  typedef std::list<typename TrackerMap::iterator> DeferredMatches;
  typedef Callback<OrderPtr> TypedCallback;
  typedef std::vector<TypedCallback> Callbacks;
  typedef OrderListener<OrderPtr> TypedOrderListener;
  typedef TradeListener<OrderBook> TypedTradeListener;
  typedef OrderBookListener<OrderBook> TypedOrderBookListener;

  explicit OrderBook(const std::string &symbol = "unknown");

  void set_symbol(const std::string &symbol) { symbol_ = symbol; }
  std::string symbol() const { return symbol_; }

  // Listeners and the logger are not owned; null removes one.
  void set_order_listener(TypedOrderListener *listener) { order_listener_ = listener; }
  void set_trade_listener(TypedTradeListener *listener) { trade_listener_ = listener; }
  void set_order_book_listener(TypedOrderBookListener *listener) { order_book_listener_ = listener; }
  void set_logger(Logger *logger) { logger_ = logger; }

  // Enters an order; true when it traded on entry.
  virtual bool add(const OrderPtr &order, OrderConditions conditions = 0);
  // Removes a resting order or a held stop order.
  virtual void cancel(const OrderPtr &order);
  // Changes a resting order's quantity and/or price and sends it to the back
  // of its level; 0 keeps the quantity or the price.  True when it traded.
  virtual bool replace(const OrderPtr &order, int64_t size_delta = 0, Price new_price = 0);

  // Deprecated: events are delivered by every operation itself.
  virtual void perform_callbacks();
  void move_callbacks(Callbacks &callbacks);

  // Stores a market price and releases the stop orders it reaches; they are
  // submitted by the next add or replace.  Queues and delivers nothing.
  void set_market_price(Price price) { update_market_price(price); }
  Price market_price() const { return market_price_; }
  // True from the start of add, cancel or replace to the start of their
  // delivery, while the book walks its maps.
  bool matching() const { return matching_; }

  const TrackerMap &bids() const { return bids_; }
  const TrackerMap &asks() const { return asks_; }
  const TrackerMap &stopBids() const { return stop_bids_; }
  const TrackerMap &stopAsks() const { return stop_asks_; }

  // One line per resting order, from the highest ask down to the lowest bid.
  std::ostream &log(std::ostream &out) const;

 protected:
  // Delivers one record: the hook for its kind, then the listener.
  virtual void perform_callback(TypedCallback &cb);

  // Sets an incoming tracker against the other side; true when it traded.
  virtual bool match_order(Tracker &inbound, Price inbound_price, TrackerMap &current_orders,
                           DeferredMatches &deferred_aons);

  // Hooks for derived books, called during delivery before the listeners.
  virtual void on_accept(const OrderPtr & /*order*/, Quantity /*quantity*/) {}
  virtual void on_accept_stop(const OrderPtr & /*order*/) {}
  virtual void on_trigger_stop(const OrderPtr & /*order*/) {}
  virtual void on_reject(const OrderPtr & /*order*/, const char * /*reason*/) {}
  virtual void on_fill(const OrderPtr & /*order*/, const OrderPtr & /*counter_order*/,
                       Quantity /*qty*/, Price /*price*/, bool /*order_complete*/,
                       bool /*counter_complete*/) {}
  virtual void on_cancel(const OrderPtr & /*order*/, Quantity /*quantity*/) {}
  virtual void on_cancel_stop(const OrderPtr & /*order*/) {}
  virtual void on_cancel_reject(const OrderPtr & /*order*/, const char * /*reason*/) {}
  virtual void on_replace(const OrderPtr & /*order*/, Quantity /*current_qty*/,
                          Quantity /*new_qty*/, Price /*new_price*/) {}
  virtual void on_replace_reject(const OrderPtr & /*order*/, const char * /*reason*/) {}
  virtual void on_trade(const OrderBook * /*book*/, Quantity /*qty*/, Price /*price*/) {}
  virtual void on_order_book_change() {}

  // The record whose hooks are running, during its delivery; null outside
  // it.  A derived book reads here what a hook's arguments do not carry.
  const TypedCallback *delivered_event() const { return delivered_event_; }
  // True while the book delivers its events (a copy of it is not).
  bool delivering() const { return delivering_; }
  // The book numbers the records it delivers 1, 2, 3 and so on (a copy
  // starts again, an assignment keeps the book's own count): the number of
  // the one being delivered now (its hooks, listeners or failure report
  // run), or of the last one.
  uint64_t record_number() const { return records_delivered_; }
  // The records this book's delivery still has to deliver after the one
  // being delivered now; before the delivery (while the book matches), the
  // records queued so far.
  std::size_t records_to_come() const {
    if (!delivering_) return event_queue_.size();
    const std::size_t batch = delivery_batch_.size();
    // The records of the batch up to the one being delivered.
    const std::size_t done = std::min<std::size_t>(std::size_t(records_delivered_ - batch_start_), batch);
    return batch - done + event_queue_.size();
  }

  // How many price levels the book may still open beyond the order an
  // operation enters: each held stop order may be released, each released
  // one still waiting is entered later, and each record not yet delivered
  // (of this operation or of the one a listener's call interrupted) may
  // open a level when a derived book's hooks run for it.
  std::size_t levels_still_owed() const {
    if (stop_bids_.empty() && stop_asks_.empty() && triggered_stops_.empty() && event_queue_.empty() &&
        delivery_batch_.empty())
      return 0;  // the usual case, asked before every add
    return stop_bids_.size() + stop_asks_.size() + triggered_stops_.size() + event_queue_.size() +
           delivery_batch_.size();
  }

 private:
  typedef typename TrackerMap::iterator Position;

  // Marks the book as matching from the start of add, cancel or replace to
  // the start of its delivery.  An order's accessors run inside that window
  // (and may be foreign code); a nested add, cancel or replace from there
  // would change the maps under the walk, so it is refused before it touches
  // anything.  Calls from hooks and listeners come during delivery, outside
  // the window, and stay allowed.
  class MatchingScope {
   public:
    explicit MatchingScope(OrderBook &book) : book_(book) {
      if (book_.matching_)
        throw std::logic_error(
            "order book is matching: nested add, cancel or replace is not allowed");
      book_.matching_ = true;
    }
    ~MatchingScope() { book_.matching_ = false; }
    MatchingScope(const MatchingScope &) = delete;
    MatchingScope &operator=(const MatchingScope &) = delete;

   private:
    OrderBook &book_;
  };

  // Names the record being delivered for as long as its hooks run, and the
  // one named before it again afterwards.
  class EventScope {
   public:
    EventScope(OrderBook &book, const TypedCallback &cb)
        : book_(book), previous_(book.delivered_event_) {
      book_.delivered_event_ = &cb;
    }
    ~EventScope() { book_.delivered_event_ = previous_; }
    EventScope(const EventScope &) = delete;
    EventScope &operator=(const EventScope &) = delete;

   private:
    OrderBook &book_;
    const TypedCallback *previous_;
  };

  // Keeps the delivery flag and the batch right on every way out.
  class DeliveryScope {
   public:
    explicit DeliveryScope(OrderBook &book) : book_(book) { book_.delivering_ = true; }
    ~DeliveryScope() {
      book_.delivery_batch_.clear();
      book_.delivering_ = false;
    }
    DeliveryScope(const DeliveryScope &) = delete;
    DeliveryScope &operator=(const DeliveryScope &) = delete;

   private:
    OrderBook &book_;
  };

  static constexpr Quantity NO_LIMIT = std::numeric_limits<Quantity>::max();
  static constexpr std::size_t INITIAL_EVENT_CAPACITY = 16;

  // The three order-entry steps, run inside the matching window.
  bool enter_order(const OrderPtr &order, OrderConditions conditions);
  void remove_order(const OrderPtr &order);
  bool change_order(const OrderPtr &order, int64_t size_delta, Price new_price);

  bool find_resting(const OrderPtr &order, TrackerMap *&side, Position &position);
  bool find_indexed(const OrderPtr &order, const ComparablePrice &key, Position &position);
  bool find_held_stop(const OrderPtr &order, TrackerMap *&side, Position &position);
  static bool find_in(TrackerMap &map, const ComparablePrice &key, const OrderPtr &order,
                      Position &position);

  // `rested`, when given, is set once the tracker has gone into its side.
  bool submit_tracker(Tracker &inbound, Price price, bool *rested = nullptr);
  bool match_regular(Tracker &inbound, Price inbound_price, TrackerMap &current_orders,
                     DeferredMatches &deferred_aons);
  bool match_all_or_none(Tracker &inbound, Price inbound_price, TrackerMap &current_orders,
                         DeferredMatches &deferred_aons);
  // What an all-or-none combination traded: from the candidates, and from
  // the order that completes it.
  struct CombinationTrades {
    Quantity candidates = 0;
    Quantity last = 0;
  };
  // Whether counted + more < needed, without the sum wrapping around (a
  // resting quantity may be near the largest Quantity).
  static bool falls_short(Quantity counted, Quantity more, Quantity needed) {
    return counted < needed && more < needed - counted;
  }
  CombinationTrades trade_combination(Tracker &inbound, Price inbound_price, DeferredMatches &candidates,
                                      Quantity max_qty, Quantity min_qty,
                                      TrackerMap &current_orders, Position last);
  // The price of a trade between the two: the resting order's, for a
  // resting market order the incoming order's; 0 when both are market
  // orders (the trade then takes the market price).  The book's own
  // matching passes the prices it matches the orders at (the resting
  // order's key, the price the incoming order entered with): the orders
  // are asked their prices as always, but the trade takes the book's.  An
  // order learns a new price from its replace event, delivered after the
  // operation, so within a replace it may still answer its old price, and
  // a trade at that price could cross the other order's limit.
  Price quoted_price(const Tracker &inbound, Price inbound_price, const Tracker &resting,
                     Price resting_price) const {
    static_cast<void>(resting.ptr()->price());
    if (resting_price != MARKET_ORDER_PRICE) return resting_price;
    static_cast<void>(inbound.ptr()->price());
    return inbound_price;
  }
  Quantity execute_trade_at(Tracker &inbound, Price inbound_price, Tracker &resting,
                            Price resting_price, Quantity limit) {
    return execute_priced_trade(inbound, resting, limit,
                                quoted_price(inbound, inbound_price, resting, resting_price));
  }
  // A trade between orders that a derived book's matcher chose: the prices
  // are the orders' own.
  Quantity execute_trade(Tracker &inbound, Tracker &resting, Quantity limit) {
    const Price price = resting.ptr()->price();
    return execute_priced_trade(inbound, resting, limit,
                                price != MARKET_ORDER_PRICE ? price : inbound.ptr()->price());
  }
  Quantity execute_priced_trade(Tracker &inbound, Tracker &resting, Quantity limit, Price quote);

  // Every entry of the resting maps enters and leaves through these two, so
  // that the index follows; other maps (the stop maps, or a map that a
  // derived book's matcher was given) are changed as they are.
  // `rested`, when given, is set as soon as the tracker is in the map.
  Position rest(TrackerMap &side, const ComparablePrice &key, Tracker &&tracker,
                bool *rested = nullptr);
  Position rest_unindexed(TrackerMap &side, const ComparablePrice &key, Tracker &&tracker, bool *rested);
  void erase_entry(TrackerMap &map, Position position, const void *order);
  void erase_entry(TrackerMap &map, Position position) {
    erase_entry(map, position, address_of(position->second.ptr()));
  }
  bool is_resting_map(const TrackerMap &map) const { return &map == &bids_ || &map == &asks_; }
  // Whether the index still describes the resting maps: nothing but the
  // book's own changes went through their pools, and each map still holds
  // its own (each has one, so that swapping the two is seen too).
  bool index_in_step() const { return bid_pool_.in_step(bids_) && ask_pool_.in_step(asks_); }
  class MapPool {
   public:
    MapPool() : allocator_(NodePool::create()), changes_(0), size_(0) {}
    // A copy of a book has maps of its own: its pools are its own too, and
    // its index (a copy of positions in the other book's maps, or in nodes
    // that a copy assignment reused for other orders) is never taken for in
    // step: it is rebuilt before its first use.
    MapPool(const MapPool &) : allocator_(NodePool::create()), changes_(kNever), size_(0) {}
    MapPool &operator=(const MapPool &other) {
      // Assigned to itself too, the book's maps were (which may invalidate
      // their positions): the index is rebuilt either way.
      if (this != &other) allocator_ = typename TrackerMap::allocator_type(NodePool::create());
      changes_ = kNever;
      return *this;
    }
    // A move hands the pool on with the maps' nodes; the book moved from
    // keeps a share of it, so that it does not read a pool that is not
    // there, and rebuilds (with new pools) on its first use.
    MapPool(MapPool &&other) noexcept
        : allocator_(other.allocator_), changes_(other.changes_), size_(other.size_) {
      other.changes_ = kNever;
    }
    MapPool &operator=(MapPool &&other) noexcept {
      if (this != &other) {
        allocator_ = other.allocator_;
        changes_ = other.changes_;
        size_ = other.size_;
        other.changes_ = kNever;
      }
      return *this;
    }
    const typename TrackerMap::allocator_type &allocator() const { return allocator_; }
    bool in_step(const TrackerMap &map) const {
      return allocator_.pool()->changes() == changes_ && holds(map);
    }
    // After code that was given the map (a match_order override): a size
    // the book's own changes do not explain means nodes moved in or out
    // without being made or released (a merge), which the count misses.
    void check_size(const TrackerMap &map) {
      if (map.size() != size_) changes_ = kNever;
    }
    void lose_step() { changes_ = kNever; }
    bool holds(const TrackerMap &map) const {
      return map.get_allocator().pool() == allocator_.pool();
    }
    // A new pool, for a map whose old one went elsewhere with other nodes.
    void renew() {
      allocator_ = typename TrackerMap::allocator_type(NodePool::create());
      changes_ = 0;
      size_ = 0;
    }
    // One node made (+1) or released (-1) by the book.
    void count_own_change(int entries) {
      ++changes_;
      size_ += std::size_t(entries);  // wraps back for -1
    }
    void synchronize(const TrackerMap &map) {
      changes_ = allocator_.pool()->changes();
      size_ = map.size();
    }

   private:
    static constexpr uint64_t kNever = ~uint64_t(0);  // a count no pool reaches
    typename TrackerMap::allocator_type allocator_;
    uint64_t changes_;  // the pool's count when the index last matched the map
    std::size_t size_;  // the map's size then
  };
  // Checks the map's size when the code that was given it returns or fails
  // (see MapPool::check_size).
  struct SizeCheck {
    MapPool &pool;
    const TrackerMap &map;
    ~SizeCheck() { pool.check_size(map); }
  };
  struct EraseIfFilled {
    OrderBook &book;
    TrackerMap &map;
    Position entry;
    ~EraseIfFilled() {
      if (entry->second.open_qty() == 0) book.erase_entry(map, entry);
    }
  };
  MapPool &pool_of(const TrackerMap &map) { return &map == &bids_ ? bid_pool_ : ask_pool_; }
  LevelTails<Position> &tails_of(const TrackerMap &map) {
    return &map == &bids_ ? bid_tails_ : ask_tails_;
  }
  void rebuild_index();
  // An entry listed twice by a matcher that ran twice (a derived book's
  // may) is retried once: the first retry may fill it and let it go.  The
  // list loses its repeats before any retry, while every entry in it is
  // still there to compare.
  [[gnu::noinline, gnu::cold]] static void drop_repeats(DeferredMatches &listed) {
    for (auto entry = listed.begin(); entry != listed.end(); ++entry)
      for (auto later = std::next(entry); later != listed.end();)
        later = *later == *entry ? listed.erase(later) : std::next(later);
  }
  // An empty pointer (compared with a default one: an order pointer type
  // need not convert to bool) has no address.
  static const void *address_of(const OrderPtr &order) {
    return order == OrderPtr() ? nullptr : static_cast<const void *>(std::to_address(order));
  }

  // A new market price releases the stops it reaches.  The release is
  // prepared first (the stops found, room made for them: the only step that
  // can fail), so that a trade and its record come with their release or
  // not at all.
  struct StopRelease {
    TrackerMap *stops = nullptr;
    Position first{};
  };
  StopRelease prepare_market_price(Price price) {
    if (stop_bids_.empty() && stop_asks_.empty()) return StopRelease{};
    return find_release(price);
  }
  void apply_market_price(Price price, const StopRelease &release) {
    market_price_ = price;
    if (release.stops != nullptr) release_stops(release);
  }
  StopRelease find_release(Price price);
  void release_stops(const StopRelease &release);
  void update_market_price(Price price) { apply_market_price(price, prepare_market_price(price)); }
  void submit_triggered_stops();
  Quantity traded_before_trigger(std::size_t first_fill) const;
  void announce_triggered(OrderPtr &&order, std::size_t first_fill, Quantity open_before,
                          bool rests);

  // Records are built in place in the queue.
  void queue_event(typename TypedCallback::Kind kind, OrderPtr order) {
    event_queue_.emplace_back(kind, std::move(order));
  }
  void queue_reject(typename TypedCallback::Kind kind, const OrderPtr &order, const char *reason) {
    event_queue_.emplace_back(kind, order, OrderPtr(), 0, 0, 0, 0, reason);
  }
  void queue_fill(const OrderPtr &inbound, OrderPtr matched, Quantity qty, Price price,
                  uint8_t flags, uint8_t marks) {
    event_queue_.emplace_back(TypedCallback::fill, inbound, std::move(matched), qty, price, flags);
    event_queue_.back().marks = marks;
  }
  void queue_cancel(const OrderPtr &order, Quantity open_qty) {
    event_queue_.emplace_back(TypedCallback::cancel, order, OrderPtr(), open_qty);
  }
  void queue_cancel(OrderPtr &&order, Quantity open_qty) {
    event_queue_.emplace_back(TypedCallback::cancel, std::move(order), OrderPtr(), open_qty);
  }
  void queue_replace(const OrderPtr &order, Quantity open_qty, int64_t size_delta,
                     Price new_price) {
    event_queue_.emplace_back(TypedCallback::replace, order, OrderPtr(), open_qty, new_price, 0,
                              size_delta);
  }
  void queue_book_update() { event_queue_.emplace_back(TypedCallback::book_update, OrderPtr()); }
  // Room for `count` more records, made before the changes that the records
  // must follow: the queueing itself then cannot fail.
  void make_room_for_events(std::size_t count = 1) {
    if (event_queue_.capacity() - event_queue_.size() < count) grow_event_queue(count);
  }
  [[gnu::noinline]] void grow_event_queue(std::size_t count) {
    event_queue_.reserve(
        std::max(event_queue_.size() + count, 2 * event_queue_.capacity() + INITIAL_EVENT_CAPACITY));
  }

  void deliver_events();
  [[noreturn]] void deliver_and_fail(std::size_t queued, std::exception_ptr failure);
  void report_failure(const std::exception *ex);

  // The state of the operation that runs on a book, which a copy of the
  // book does not take over: a copy (made from a listener, say, while the
  // book delivers) starts idle with no records of the other book's, and an
  // assignment keeps the target's own.
  template <class T>
  class OwnState {
   public:
    OwnState(T value) : value_(value) {}
    OwnState(const OwnState &) : value_() {}
    OwnState &operator=(const OwnState &) { return *this; }
    OwnState &operator=(T value) {
      value_ = value;
      return *this;
    }
    operator T() const { return value_; }

   private:
    T value_;
  };
  class EventQueue : public Callbacks {
   public:
    EventQueue() = default;
    EventQueue(const EventQueue &other) : Callbacks() { this->reserve(other.capacity()); }
    EventQueue &operator=(const EventQueue &) { return *this; }
  };

  std::string symbol_;
  TrackerMap bids_;
  TrackerMap asks_;
  TrackerMap stop_bids_;
  TrackerMap stop_asks_;
  TrackerVec triggered_stops_;
  EventQueue event_queue_;
  EventQueue delivery_batch_;
  OwnState<bool> delivering_;
  TypedOrderListener *order_listener_;
  TypedTradeListener *trade_listener_;
  TypedOrderBookListener *order_book_listener_;
  Logger *logger_;
  Price market_price_;
  OwnState<bool> matching_;                       // see MatchingScope
  OwnState<const TypedCallback *> delivered_event_;  // see EventScope
  OwnState<uint64_t> records_delivered_;
  OwnState<uint64_t> batch_start_;  // the number of the record before the batch
  // The tracker of the released stop order being entered, from its
  // submission to its trigger_stop (where it rests, once it rested; null
  // once that entry left): its fills are told from those of another entry
  // of the same order by this address, not by the order.
  OwnState<const Tracker *> releasing_;
  // The index of the resting orders and what keeps it honest (see
  // tracker_allocator.h): the pools of the two resting maps, with their
  // counts of changes when the index last matched the maps.
  MapPool bid_pool_;
  MapPool ask_pool_;
  OrderIndex<Position> index_;
  LevelTails<Position> bid_tails_;  // in step with the index
  LevelTails<Position> ask_tails_;
};

// ---------------------------------------------------------------------------
// Construction

template <class OrderPtr>
OrderBook<OrderPtr>::OrderBook(const std::string &symbol)
    : symbol_(symbol),
      delivering_(false),
      order_listener_(nullptr),
      trade_listener_(nullptr),
      order_book_listener_(nullptr),
      logger_(nullptr),
      market_price_(0),
      matching_(false),
      delivered_event_(nullptr),
      records_delivered_(0),
      batch_start_(0),
      releasing_(nullptr) {
  // The maps take their pools here: the pools are members declared (and
  // so made) after them.  Moving into an empty map moves no node.
  bids_ = TrackerMap(std::less<ComparablePrice>(), bid_pool_.allocator());
  asks_ = TrackerMap(std::less<ComparablePrice>(), ask_pool_.allocator());
  event_queue_.reserve(INITIAL_EVENT_CAPACITY);
  delivery_batch_.reserve(INITIAL_EVENT_CAPACITY);
}

// ---------------------------------------------------------------------------
// Order entry

template <class OrderPtr>
bool OrderBook<OrderPtr>::add(const OrderPtr &order, OrderConditions conditions) {
  const std::size_t queued = event_queue_.size();
  bool matched = false;
  std::exception_ptr failure;
  {
    MatchingScope matching(*this);
    try {
      matched = enter_order(order, conditions);
    } VANTREL_PASS_THREAD_EXIT catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) deliver_and_fail(queued, failure);
  deliver_events();
  return matched;
}

template <class OrderPtr>
void OrderBook<OrderPtr>::cancel(const OrderPtr &order) {
  const std::size_t queued = event_queue_.size();
  std::exception_ptr failure;
  {
    MatchingScope matching(*this);
    try {
      remove_order(order);
    } VANTREL_PASS_THREAD_EXIT catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) deliver_and_fail(queued, failure);
  deliver_events();
}

template <class OrderPtr>
bool OrderBook<OrderPtr>::replace(const OrderPtr &order, int64_t size_delta, Price new_price) {
  const std::size_t queued = event_queue_.size();
  bool matched = false;
  std::exception_ptr failure;
  {
    MatchingScope matching(*this);
    try {
      matched = change_order(order, size_delta, new_price);
    } VANTREL_PASS_THREAD_EXIT catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) deliver_and_fail(queued, failure);
  deliver_events();
  return matched;
}

// An operation that failed part way (an order's own code raised while the
// book read it, or refused a nested call) has left the book in a whole
// state: what traded stays traded, and what neither traded nor rested is
// cancelled.  Its records are delivered as any operation's are, so that
// listeners and derived books follow the book, and then the failure goes
// on to the caller.
template <class OrderPtr>
void OrderBook<OrderPtr>::deliver_and_fail(std::size_t queued, std::exception_ptr failure) {
  if (event_queue_.size() > queued) {
    try {
      queue_book_update();
    } VANTREL_PASS_THREAD_EXIT catch (...) {
    }
  }
  deliver_events();
  std::rethrow_exception(failure);
}

template <class OrderPtr>
bool OrderBook<OrderPtr>::enter_order(const OrderPtr &order, OrderConditions conditions) {
  if (order->order_qty() == 0) {
    queue_reject(TypedCallback::reject, order, "size must be positive");
    return false;
  }

  // Room for the accept (or accept_stop) and what a failure leaves to queue
  // (a cancel of the rest), as for every trade.
  make_room_for_events(3);
  Tracker inbound(order, conditions);
  const bool is_buy = order->is_buy();
  const Price stop_price = order->stop_price();
  bool matched = false;

  // A stop order waits while the known market price has not reached its stop.
  if (stop_price != 0 && market_price_ != 0 && ComparablePrice(is_buy, stop_price) < market_price_) {
    TrackerMap &stops = is_buy ? stop_bids_ : stop_asks_;
    stops.emplace(ComparablePrice(is_buy, stop_price), std::move(inbound));
    queue_event(TypedCallback::accept_stop, order);
  } else {
    const Price price = order->price();
    // The accept goes out before the order's fills; its quantity, the amount
    // traded on entry, is known only after matching.  Trades that the resting
    // copy makes later, when passed-over all-or-none orders are retried, are
    // not counted: the local tracker does not see them.
    const std::size_t accept_at = event_queue_.size();
    queue_event(TypedCallback::accept, order);
    const Quantity entered = inbound.open_qty();
    bool rested = false;
    try {
      matched = submit_tracker(inbound, price, &rested);
    } catch (...) {
      event_queue_[accept_at].quantity = entered - inbound.open_qty();
      if (!rested && inbound.open_qty() != 0) queue_cancel(order, inbound.open_qty());
      throw;
    }
    event_queue_[accept_at].quantity = entered - inbound.open_qty();
    if (inbound.immediate_or_cancel() && inbound.open_qty() != 0) {
      // The cancel carries the untraded rest: it entered a depth book's
      // depth with the accept and leaves it with this cancel.
      queue_cancel(order, inbound.open_qty());
    }
  }

  while (!triggered_stops_.empty()) submit_triggered_stops();
  queue_book_update();
  return matched;
}

template <class OrderPtr>
void OrderBook<OrderPtr>::remove_order(const OrderPtr &order) {
  TrackerMap *side = nullptr;
  Position position;
  make_room_for_events(2);  // the cancel and the book update, before the entry goes
  if (find_resting(order, side, position)) {
    const Quantity open_qty = position->second.open_qty();
    // `order` may be the entry's own pointer (a caller that cancels what it
    // finds in the maps), which the move below empties: its address is
    // taken first.
    const void *const address = address_of(order);
    // The book's share of the order goes to the event, which would otherwise
    // take a share of its own while the entry drops the book's.
    OrderPtr share = std::move(position->second.ptr());
    erase_entry(*side, position, address);
    queue_cancel(std::move(share), open_qty);
    queue_book_update();
  } else if (order->stop_price() != 0 && find_held_stop(order, side, position)) {
    // The event takes the entry's share before the entry goes (with it,
    // `order` if it is the entry's own pointer).
    OrderPtr share = std::move(position->second.ptr());
    side->erase(position);
    queue_event(TypedCallback::cancel_stop, std::move(share));
    queue_book_update();
  } else {
    queue_reject(TypedCallback::cancel_reject, order, "not found");
  }
}

template <class OrderPtr>
bool OrderBook<OrderPtr>::change_order(const OrderPtr &order, int64_t size_delta,
                                       Price new_price) {
  if (new_price == PRICE_UNCHANGED) new_price = order->price();

  TrackerMap *side = nullptr;
  Position position;
  if (!find_resting(order, side, position)) {
    queue_reject(TypedCallback::replace_reject, order, "not found");
    return false;
  }

  const Quantity open_qty = position->second.open_qty();
  // A reduction beyond what is open takes what is open.
  if (size_delta < 0 && Quantity(0) - static_cast<Quantity>(size_delta) > open_qty) {
    if (open_qty == 0) {
      queue_reject(TypedCallback::replace_reject, order, "order is already filled");
      return false;
    }
    size_delta = -static_cast<int64_t>(open_qty);
  }

  make_room_for_events(3);  // the replace, and a cancel, before the entry changes
  queue_replace(order, open_qty, size_delta, new_price);
  position->second.change_qty(size_delta);

  bool matched = false;
  if (position->second.open_qty() == 0) {
    queue_cancel(order, 0);
    erase_entry(*side, position, address_of(order));
  } else {
    // Re-enter at the back of the (possibly new) level; it may trade at once.
    // `order` may be the entry's own pointer, which the move empties and the
    // erase frees: from here on the order is the moved tracker's.
    const void *const address = address_of(order);
    Tracker moved(std::move(position->second));
    erase_entry(*side, position, address);
    bool rested = false;
    try {
      matched = submit_tracker(moved, new_price, &rested);
    } catch (...) {
      if (!rested && moved.open_qty() != 0) queue_cancel(moved.ptr(), moved.open_qty());
      throw;
    }
  }

  while (!triggered_stops_.empty()) submit_triggered_stops();
  queue_book_update();
  return matched;
}

// The key is built from the order's current side and price, so an order
// whose price changed behind the book's back is no longer found.
template <class OrderPtr>
bool OrderBook<OrderPtr>::find_resting(const OrderPtr &order, TrackerMap *&side,
                                       Position &position) {
  index_.prefetch(address_of(order));  // while the order answers
  const bool is_buy = order->is_buy();
  side = is_buy ? &bids_ : &asks_;
  const ComparablePrice key(is_buy, order->price());
  return find_indexed(order, key, position);
}

// The answer of the walk over the entries equivalent to `key` in the order's
// side, from the index: an order that rests once is found when its entry is
// on that side and its key is equivalent to `key`.
template <class OrderPtr>
bool OrderBook<OrderPtr>::find_indexed(const OrderPtr &order, const ComparablePrice &key,
                                       Position &position) {
  if (!index_in_step()) rebuild_index();
  const auto *entry = index_.find(address_of(order));
  if (entry == nullptr) return false;
  TrackerMap &side = key.isBuy() ? bids_ : asks_;
  if (!entry->exact) return find_in(side, key, order, position);
  if (entry->is_buy != key.isBuy()) return false;
  const Position at = entry->position;
  if (at->first < key || key < at->first) return false;
  if (address_of(at->second.ptr()) != address_of(order)) {
    // Trackers exchanged in place (a derived book's matcher may): the
    // entry holds another order now, and the index is made anew.
    rebuild_index();
    return find_in(side, key, order, position);
  }
  position = at;
  return true;
}

template <class OrderPtr>
bool OrderBook<OrderPtr>::find_held_stop(const OrderPtr &order, TrackerMap *&side,
                                         Position &position) {
  const bool is_buy = order->is_buy();
  side = is_buy ? &stop_bids_ : &stop_asks_;
  return find_in(*side, ComparablePrice(is_buy, order->stop_price()), order, position);
}

// Walks only the entries whose key is equivalent to `key`.
template <class OrderPtr>
bool OrderBook<OrderPtr>::find_in(TrackerMap &map, const ComparablePrice &key,
                                  const OrderPtr &order, Position &position) {
  for (Position pos = map.lower_bound(key); pos != map.end() && !(key < pos->first); ++pos) {
    if (pos->second.ptr() == order) {
      position = pos;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The index of the resting orders

template <class OrderPtr>
typename OrderBook<OrderPtr>::Position OrderBook<OrderPtr>::rest(TrackerMap &side,
                                                                const ComparablePrice &key,
                                                                Tracker &&tracker, bool *rested) {
  index_.prefetch(address_of(tracker.ptr()));  // while the map looks for the place
  const bool releasing = &tracker == releasing_;
  if (!is_resting_map(side) || !index_in_step()) return rest_unindexed(side, key, std::move(tracker), rested);
  // Behind the last entry at its price when there is one: the place just
  // before that entry's successor, found without descending the tree.  That
  // entry and its successor must be keys of this side (or the end).  A
  // caller may have put keys of the other side into the map, and the two
  // sides order prices in opposite directions: the hinted insert would then
  // decide the place with one order and link the node with the other,
  // breaking the tree.
  LevelTails<Position> &tails = tails_of(side);
  const Position *tail = tails.find(key.price());
  Position after = side.end();
  bool hinted = false;
  if (tail != nullptr && (*tail)->first.isBuy() == key.isBuy()) {
    after = std::next(*tail);
    hinted = after == side.end() || after->first.isBuy() == key.isBuy();
    if (hinted && ((*tail)->first.price() != key.price() ||
                   (after != side.end() && after->first.price() == key.price()))) [[unlikely]] {
      // The last entry at the price is not at the price or not the last
      // one: the map was changed without a node made or released (a node
      // handle taken out and put back, its key changed or not, by a derived
      // book's matcher).  The tables are rebuilt before the next use.
      pool_of(side).lose_step();
      return rest_unindexed(side, key, std::move(tracker), rested);
    }
  }
  const Position position = hinted ? side.emplace_hint(after, key, std::move(tracker))
                                   : side.emplace(key, std::move(tracker));
  if (rested != nullptr) *rested = true;  // before the tables, which may fail to grow
  if (releasing) releasing_ = &position->second;
  index_.insert(address_of(position->second.ptr()), position, &side == &bids_);
  tails.set(key.price(), position);
  // Counted last: if either table could not grow, the count leaves the
  // index out of step, and the next look-up rebuilds both.
  pool_of(side).count_own_change(+1);  // the one node made
  return position;
}

template <class OrderPtr>
typename OrderBook<OrderPtr>::Position OrderBook<OrderPtr>::rest_unindexed(TrackerMap &side,
                                                                          const ComparablePrice &key,
                                                                          Tracker &&tracker, bool *rested) {
  const bool releasing = &tracker == releasing_;
  const Position position = side.emplace(key, std::move(tracker));
  if (rested != nullptr) *rested = true;
  if (releasing) releasing_ = &position->second;
  return position;
}

// The index lets go of the entry before the map does: releasing the entry's
// order may run the order's owner's code, and whatever that changes in the
// maps is counted against the index.  The entry leaves by extraction, which
// unlike erase does not look for its successor (a walk up cold nodes).
// The book's share of the order is not the last one here: the event that
// names the order holds one, or the caller moved it out first.
template <class OrderPtr>
void OrderBook<OrderPtr>::erase_entry(TrackerMap &map, Position position, const void *order) {
  if (&position->second == releasing_) releasing_ = nullptr;
  if (!is_resting_map(map)) {
    map.extract(position);
    return;
  }
  bool in_step = index_in_step();
  if (in_step && order != nullptr && !index_.erase(order, position)) {
    pool_of(map).lose_step();  // rebuilt before the next use
    in_step = false;
  }
  if (in_step) {
    // The last entry at its price leaves: the one before it, if it has the
    // same price and side, is the last now.  (A caller may have put keys of
    // the other side into the map; the keys' own comparison reads only the
    // side of its left operand.)
    const Price price = position->first.price();
    LevelTails<Position> &tails = tails_of(map);
    Position *tail = tails.find(price);
    if (tail != nullptr && *tail == position) {
      Position before = position;
      if (position != map.begin() && (--before)->first.price() == price &&
          before->first.isBuy() == position->first.isBuy())
        *tail = before;
      else
        tails.remove(price);
    }
  }
  map.extract(position);  // the node is released here, through the pool
  if (in_step) pool_of(map).count_own_change(-1);
}

// Called when the resting maps changed behind the book's back.  A map that
// holds another pool than its own (after a swap) gets a new one of its own,
// which no other map holds: its entries move into an empty map of the new
// pool, in order, and then back into it, without a node being copied, so
// that every position stays valid.
template <class OrderPtr>
void OrderBook<OrderPtr>::rebuild_index() {
  for (TrackerMap *side : {&bids_, &asks_}) {
    MapPool &pool = pool_of(*side);
    if (pool.holds(*side)) continue;
    pool.renew();
    TrackerMap own(side->key_comp(), pool.allocator());
    own.swap(*side);
    side->merge(own);
  }
  index_.clear();
  for (TrackerMap *side : {&bids_, &asks_}) {
    LevelTails<Position> &tails = tails_of(*side);
    tails.clear();
    for (Position pos = side->begin(); pos != side->end(); ++pos) {
      const void *order = address_of(pos->second.ptr());
      if (order != nullptr) index_.insert(order, pos, side == &bids_);
      tails.set(pos->first.price(), pos);  // the last one at a price stays
    }
  }
  bid_pool_.synchronize(bids_);
  ask_pool_.synchronize(asks_);
}

// ---------------------------------------------------------------------------
// Matching

// Matches, then rests the remainder (unless immediate-or-cancel) and gives
// the resting all-or-none orders that were passed over another chance
// against the side the remainder now rests on.  The tracker's order pointer
// is moved into the book when it rests; its quantities stay readable.
template <class OrderPtr>
bool OrderBook<OrderPtr>::submit_tracker(Tracker &inbound, Price price, bool *rested) {
  const bool is_buy = inbound.ptr()->is_buy();
  TrackerMap &own_side = is_buy ? bids_ : asks_;
  TrackerMap &other_side = is_buy ? asks_ : bids_;

  DeferredMatches deferred_aons;
  bool matched;
  {
    SizeCheck check{pool_of(other_side), other_side};  // when it fails too
    matched = match_order(inbound, price, other_side, deferred_aons);
  }

  if (inbound.open_qty() != 0 && !inbound.immediate_or_cancel()) {
    rest(own_side, ComparablePrice(is_buy, price), std::move(inbound), rested);
    if (deferred_aons.size() > 1) [[unlikely]] drop_repeats(deferred_aons);
    for (Position deferred : deferred_aons) {
      DeferredMatches scratch;
      Tracker &aon = deferred->second;
      // Filled, it leaves its map: also when the matcher fails after it
      // filled it (a derived book's may).
      EraseIfFilled filled{*this, other_side, deferred};
      SizeCheck check{pool_of(own_side), own_side};
      if (match_order(aon, deferred->first.price(), own_side, scratch)) matched = true;
    }
  }
  return matched;
}

template <class OrderPtr>
bool OrderBook<OrderPtr>::match_order(Tracker &inbound, Price inbound_price,
                                      TrackerMap &current_orders,
                                      DeferredMatches &deferred_aons) {
  if (inbound.all_or_none())
    return match_all_or_none(inbound, inbound_price, current_orders, deferred_aons);
  return match_regular(inbound, inbound_price, current_orders, deferred_aons);
}

template <class OrderPtr>
bool OrderBook<OrderPtr>::match_regular(Tracker &inbound, Price inbound_price,
                                        TrackerMap &current_orders,
                                        DeferredMatches &deferred_aons) {
  bool matched = false;
  Quantity inbound_qty = inbound.open_qty();
  Position pos = current_orders.begin();
  while (pos != current_orders.end() && inbound.open_qty() != 0) {
    const Position entry = pos;
    if (!entry->first.matches(inbound_price)) break;
    Tracker &resting = entry->second;

    if (resting.all_or_none() && resting.open_qty() > inbound_qty) {
      // Too big for us; it may still trade with what rests behind it.
      deferred_aons.push_back(entry);
      ++pos;
      continue;
    }
    const void *resting_order = address_of(resting.ptr());
    index_.prefetch(resting_order);  // for its removal, while the order is asked its price
    const Quantity traded = execute_trade_at(inbound, inbound_price, resting, entry->first.price(), NO_LIMIT);
    // The successor, taken before the entry may go, only when the walk goes
    // on: finding it climbs nodes that are often cold, and most incoming
    // orders stop at their first trade.
    const bool goes_on = inbound.open_qty() != 0;
    if (goes_on) pos = std::next(entry);
    if (traded != 0) {
      matched = true;
      if (resting.open_qty() == 0) erase_entry(current_orders, entry, resting_order);
      inbound_qty -= traded;
    }
    if (!goes_on) break;
  }
  return matched;
}

// An all-or-none order trades only when the resting quantity it walks over,
// in priority order, covers its whole open quantity; the earlier orders are
// then taken in full and the last one partly.
template <class OrderPtr>
bool OrderBook<OrderPtr>::match_all_or_none(Tracker &inbound, Price inbound_price,
                                            TrackerMap &current_orders,
                                            DeferredMatches &deferred_aons) {
  bool matched = false;
  Quantity inbound_qty = inbound.open_qty();  // what is still to trade
  Quantity candidate_qty = 0;                 // counted, not yet traded
  DeferredMatches candidates;

  Position pos = current_orders.begin();
  while (pos != current_orders.end() && inbound.open_qty() != 0) {
    const Position entry = pos++;
    if (!entry->first.matches(inbound_price)) break;
    Tracker &resting = entry->second;
    const Quantity resting_qty = resting.open_qty();

    if (resting.all_or_none()) {
      if (resting_qty > inbound_qty) {
        deferred_aons.push_back(entry);
      } else if (falls_short(candidate_qty, resting_qty, inbound_qty)) {
        candidate_qty += resting_qty;
        candidates.push_back(entry);
      } else {
        // The candidates must supply exactly what this one leaves over.
        const Quantity needed = inbound_qty - resting_qty;
        const CombinationTrades traded =
            trade_combination(inbound, inbound_price, candidates, needed, needed, current_orders, entry);
        if (traded.candidates + traded.last != 0) matched = true;
        inbound_qty -= traded.candidates + traded.last;
        candidate_qty -= traded.candidates;
      }
    } else {
      if (falls_short(candidate_qty, resting_qty, inbound_qty)) {
        candidate_qty += resting_qty;
        candidates.push_back(entry);
      } else {
        const Quantity min_qty = inbound_qty > resting_qty ? inbound_qty - resting_qty : 0;
        const CombinationTrades traded =
            trade_combination(inbound, inbound_price, candidates, inbound_qty, min_qty, current_orders, entry);
        if (traded.candidates + traded.last != 0) matched = true;
        inbound_qty -= traded.candidates + traded.last;
        candidate_qty -= traded.candidates;
      }
    }
  }
  return matched;
}

// Plans one amount per candidate (earlier candidates in full, then a part of
// a regular order; an all-or-none candidate that does not fit gets nothing)
// and, when the planned total lies within [min_qty, max_qty], trades the
// plan; then `last` (the order that completes the combination) is traded
// without limit if the candidates traded at least min_qty.  The planned
// amount of a candidate depends only on the candidates before it, and no
// candidate changes before its own trade, so the plan is recomputed while
// executing rather than stored.  A trade that cannot be priced (both orders
// market orders, no market price yet) is skipped.  The orders are asked
// their prices, and room is made for the records and the stops the trades
// may release, before any trade: an order's own code that fails, or memory
// that runs out, leaves the combination untraded instead of an
// all-or-none order traded in part.
template <class OrderPtr>
typename OrderBook<OrderPtr>::CombinationTrades OrderBook<OrderPtr>::trade_combination(
    Tracker &inbound, Price inbound_price, DeferredMatches &candidates, Quantity max_qty, Quantity min_qty,
    TrackerMap &current_orders, Position last) {
  auto planned_amount = [max_qty](const Tracker &candidate, Quantity planned_total) {
    Quantity amount = candidate.open_qty();
    if (amount > max_qty - planned_total)
      amount = candidate.all_or_none() ? 0 : max_qty - planned_total;
    return amount;
  };
  CombinationTrades traded;

  Quantity total = 0;
  for (auto it = candidates.begin(); it != candidates.end() && total < max_qty; ++it)
    total += planned_amount((*it)->second, total);
  if (total < min_qty) return traded;

  // The quotes, in trading order, the last one's at the end.
  std::vector<Price> quotes;
  Quantity planned_total = 0;
  for (auto it = candidates.begin(); it != candidates.end() && planned_total < total; ++it) {
    const Quantity amount = planned_amount((*it)->second, planned_total);
    planned_total += amount;
    if (amount != 0) quotes.push_back(quoted_price(inbound, inbound_price, (*it)->second, (*it)->first.price()));
  }
  quotes.push_back(quoted_price(inbound, inbound_price, last->second, last->first.price()));
  make_room_for_events(quotes.size() + 2);
  if (!stop_bids_.empty() || !stop_asks_.empty())
    triggered_stops_.reserve(triggered_stops_.size() + stop_bids_.size() + stop_asks_.size());

  std::size_t next_quote = 0;
  planned_total = 0;
  for (auto it = candidates.begin(); it != candidates.end() && traded.candidates < total;) {
    Tracker &candidate = (*it)->second;
    const Quantity amount = planned_total < max_qty ? planned_amount(candidate, planned_total) : 0;
    planned_total += amount;
    const void *candidate_order = address_of(candidate.ptr());
    if (amount != 0 && next_quote + 1 < quotes.size())  // the same amounts as when quoted
      traded.candidates += execute_priced_trade(inbound, candidate, amount, quotes[next_quote++]);
    if (candidate.open_qty() == 0) {
      // Gone from the map, so gone from the list too: a later pass must not
      // reach an erased entry.
      erase_entry(current_orders, *it, candidate_order);
      it = candidates.erase(it);
    } else {
      ++it;
    }
  }
  if (traded.candidates < min_qty) return traded;  // a trade was skipped
  Tracker &completing = last->second;
  const void *last_order = address_of(completing.ptr());
  traded.last = execute_priced_trade(inbound, completing, NO_LIMIT, quotes.back());
  if (completing.open_qty() == 0) erase_entry(current_orders, last, last_order);
  return traded;
}

// One trade at its quoted price (quoted_price), or at the market price when
// the quote is 0.  Stops reached by the new market price are only released
// here; they are submitted after the current order has finished.
template <class OrderPtr>
Quantity OrderBook<OrderPtr>::execute_priced_trade(Tracker &inbound, Tracker &resting,
                                                   Quantity limit, Price quote) {
  Price price = quote;
  if (price == MARKET_ORDER_PRICE) price = market_price_;
  if (price == MARKET_ORDER_PRICE) return 0;

  Quantity qty = resting.open_qty();
  if (inbound.open_qty() < qty) qty = inbound.open_qty();
  if (limit < qty) qty = limit;
  if (qty == 0) return 0;

  // A trade is never made without its record and its release of stops.
  // Room for two more records too: a released stop order that fails later
  // in its match still owes its trigger_stop and a cancel.
  const StopRelease release = prepare_market_price(price);
  make_room_for_events(3);
  inbound.fill(qty);
  resting.fill(qty);

  uint8_t flags = TypedCallback::ff_neither_filled;
  if (inbound.open_qty() == 0) flags |= TypedCallback::ff_inbound_filled;
  // A fill of the released stop order being entered comes before its
  // trigger_stop (see traded_before_trigger).
  uint8_t marks = 0;
  if (&inbound == releasing_)
    marks = TypedCallback::mark_inbound_triggering;
  else if (&resting == releasing_)
    marks = TypedCallback::mark_matched_triggering;
  if (resting.open_qty() == 0) {
    // Filled in full, the resting order leaves its map right after this
    // trade (every caller removes it, naming the order by its address): the
    // record takes over the entry's share of the order instead of a new one.
    flags |= TypedCallback::ff_matched_filled;
    queue_fill(inbound.ptr(), std::move(resting.ptr()), qty, price, flags, marks);
  } else {
    queue_fill(inbound.ptr(), resting.ptr(), qty, price, flags, marks);
  }
  apply_market_price(price, release);
  return qty;
}

// ---------------------------------------------------------------------------
// Stop orders

// A rise examines only the buy stops, a fall only the sell stops.  A stop
// is reached when the price has come to it (price 0 reaches every stop).
// The map is ordered from the farthest stop to the nearest, so the reached
// entries are exactly the tail from the first key that is not less than the
// price: they are moved out in map order, without walking the stops that
// stay.
template <class OrderPtr>
typename OrderBook<OrderPtr>::StopRelease OrderBook<OrderPtr>::find_release(Price price) {
  StopRelease release;
  const Price previous = market_price_;
  const bool buy_side = price > previous || previous == 0;
  if (!buy_side && !(price < previous)) return release;
  TrackerMap &stops = buy_side ? stop_bids_ : stop_asks_;
  if (stops.empty()) return release;
  release.first = stops.lower_bound(ComparablePrice(buy_side, price));
  std::size_t reached = static_cast<std::size_t>(std::distance(release.first, stops.end()));
  // Keys of price 0 sort first and, on the buy side, are reached by any
  // price.  The book never holds one, but a caller can put one into the map.
  if (buy_side)
    for (Position pos = stops.begin(); pos != release.first && pos->first.isMarket(); ++pos)
      ++reached;
  if (reached == 0) return release;
  const std::size_t needed = triggered_stops_.size() + reached;
  if (triggered_stops_.capacity() < needed)
    triggered_stops_.reserve(std::max(needed, 2 * triggered_stops_.capacity()));
  release.stops = &stops;
  return release;
}

template <class OrderPtr>
void OrderBook<OrderPtr>::release_stops(const StopRelease &release) {
  TrackerMap &stops = *release.stops;
  if (&stops == &stop_bids_) {
    Position pos = stops.begin();
    while (pos != release.first && pos->first.isMarket()) {
      triggered_stops_.push_back(std::move(pos->second));
      pos = stops.erase(pos);
    }
  }
  for (Position pos = release.first; pos != stops.end(); ++pos)
    triggered_stops_.push_back(std::move(pos->second));
  stops.erase(release.first, stops.end());
}

// Submits one wave of released stop orders.  Their trades may release the
// next wave into the emptied list.
template <class OrderPtr>
void OrderBook<OrderPtr>::submit_triggered_stops() {
  // Room for the wave and every stop it may release, so that the recovery
  // below moves trackers without allocating.
  triggered_stops_.reserve(triggered_stops_.size() + stop_bids_.size() + stop_asks_.size());
  TrackerVec released;
  released.swap(triggered_stops_);
  std::size_t next = 0;
  OrderPtr order;
  Quantity open_before = 0;
  std::size_t first_fill = 0;
  bool rested = false;
  bool reached = false;  // the one at `next` was read
  bool tried = false;    // and went into matching
  try {
    for (; next < released.size(); ++next) {
      Tracker &tracker = released[next];
      reached = tried = rested = false;
      // Room for the records that the recovery may owe for this order (its
      // trigger_stop and a cancel); every trade leaves as much.
      make_room_for_events(2);
      reached = true;
      order = tracker.ptr();  // the tracker gives up its pointer when it rests
      const Price price = order->price();
      open_before = tracker.open_qty();
      first_fill = event_queue_.size();
      tried = true;
      releasing_ = &tracker;
      submit_tracker(tracker, price, &rested);
      releasing_ = nullptr;
      announce_triggered(std::move(order), first_fill, open_before,
                         tracker.open_qty() != 0 && !tracker.immediate_or_cancel());
    }
  } catch (...) {
    releasing_ = nullptr;
    // An order's own code failed (an accessor that raised, a refused nested
    // call) while an order of the wave was entered.  What it traded stays
    // traded.  The failing order is announced; if it did not rest, what is
    // open of it is cancelled, as the rest of an incoming order is (kept
    // for a later wave, an order whose own code keeps failing would fail
    // every later add).  The orders of the wave not tried yet stay released,
    // ahead of any this wave released, and are submitted by the next add or
    // replace; so does one that failed before it was read (no memory for
    // its records).
    std::size_t from = next + 1;
    if (next < released.size() && !reached) {
      from = next;
    } else if (next < released.size()) {
      Tracker &failed = released[next];
      if (!tried) {
        open_before = failed.open_qty();
        first_fill = event_queue_.size();
      }
      if (rested) {
        announce_triggered(std::move(order), first_fill, open_before, true);
      } else {
        const Quantity open = failed.open_qty();
        const bool cancel_rest = open != 0 && !failed.immediate_or_cancel();
        queue_event(TypedCallback::trigger_stop, order);
        event_queue_.back().quantity = cancel_rest ? open : 0;
        event_queue_.back().marks = TypedCallback::mark_rest_carried;
        if (cancel_rest) queue_cancel(order, open);
      }
    }
    released.erase(released.begin(), released.begin() + std::min(from, released.size()));
    for (Tracker &later : triggered_stops_) released.push_back(std::move(later));  // reserved
    triggered_stops_.swap(released);
    throw;
  }
}

// The fills of a released order that come before its trigger_stop: a reader
// of the events meets the order in them before it was ever announced, so
// they were marked as they were queued (by its tracker, so that a fill of
// another entry of the same order is not taken for one of its own).
// Returns what they traded of it.
template <class OrderPtr>
Quantity OrderBook<OrderPtr>::traded_before_trigger(std::size_t first_fill) const {
  constexpr uint8_t kMarks = TypedCallback::mark_inbound_triggering | TypedCallback::mark_matched_triggering;
  Quantity traded = 0;
  for (std::size_t i = first_fill; i < event_queue_.size(); ++i) {
    const TypedCallback &cb = event_queue_[i];
    if (cb.type == TypedCallback::fill && (cb.marks & kMarks) != 0) traded += cb.quantity;
  }
  return traded;
}

// The order's own fills are delivered before its trigger_stop, which
// carries what rests of the order after them (0 when nothing rests): that
// is what enters the book.
template <class OrderPtr>
void OrderBook<OrderPtr>::announce_triggered(OrderPtr &&order, std::size_t first_fill,
                                             Quantity open_before, bool rests) {
  make_room_for_events();  // before the order is moved into its record
  const Quantity traded = traded_before_trigger(first_fill);
  queue_event(TypedCallback::trigger_stop, std::move(order));
  event_queue_.back().quantity = rests ? open_before - traded : 0;
  event_queue_.back().marks = TypedCallback::mark_rest_carried;
}

// ---------------------------------------------------------------------------
// Delivery

// Records that hooks and listeners cause (by calling add, cancel or replace
// on this book) land in the emptied queue and follow in the next pass; the
// nested operation's own delivery returns at once.
template <class OrderPtr>
void OrderBook<OrderPtr>::deliver_events() {
  if (delivering_) return;
  DeliveryScope delivering(*this);
  while (!event_queue_.empty()) {
    // The two vectors trade places, so neither allocates once both are big
    // enough.
    if (delivery_batch_.capacity() < event_queue_.capacity()) {
      try {
        delivery_batch_.reserve(event_queue_.capacity());
      } catch (const std::bad_alloc &) {
        // Only a saving: the swap needs no room.
      }
    }
    delivery_batch_.swap(event_queue_);
    batch_start_ = static_cast<uint64_t>(records_delivered_);  // the value: a state assigns no state
    for (TypedCallback &cb : delivery_batch_) {
      records_delivered_ = records_delivered_ + 1;
      try {
        perform_callback(cb);
      } catch (const std::exception &ex) {
        report_failure(&ex);
      } VANTREL_PASS_THREAD_EXIT catch (...) {
        report_failure(nullptr);
      }
    }
    delivery_batch_.clear();
  }
}

template <class OrderPtr>
void OrderBook<OrderPtr>::report_failure(const std::exception *ex) {
  // A logger that fails in turn is passed over: the report goes where it
  // goes without a logger, and the delivery goes on.
  if (logger_ != nullptr) {
    try {
      if (ex != nullptr)
        logger_->log_exception("Caught exception during callback: ", *ex);
      else
        logger_->log_message("Caught unknown exception during callback");
      return;
    } VANTREL_PASS_THREAD_EXIT catch (...) {
    }
  }
  if (ex != nullptr)
    std::cerr << "Caught exception during callback: " << ex->what() << std::endl;
  else
    std::cerr << "Caught unknown exception during callback" << std::endl;
}

template <class OrderPtr>
void OrderBook<OrderPtr>::perform_callback(TypedCallback &cb) {
  EventScope current(*this, cb);
  switch (cb.type) {
    case TypedCallback::accept:
      on_accept(cb.order, cb.quantity);
      if (order_listener_ != nullptr) order_listener_->on_accept(cb.order);
      break;
    case TypedCallback::accept_stop:
      on_accept_stop(cb.order);
      // A held stop order is accepted as far as its owner is concerned.
      if (order_listener_ != nullptr) order_listener_->on_accept(cb.order);
      break;
    case TypedCallback::trigger_stop:
      on_trigger_stop(cb.order);
      if (order_listener_ != nullptr) order_listener_->on_trigger_stop(cb.order);
      break;
    case TypedCallback::reject:
      on_reject(cb.order, cb.reject_reason);
      if (order_listener_ != nullptr) order_listener_->on_reject(cb.order, cb.reject_reason);
      break;
    case TypedCallback::fill: {
      // 4 is read as both filled as well.
      const bool order_complete = (cb.flags & 5) != 0;
      const bool counter_complete = (cb.flags & 6) != 0;
      on_fill(cb.order, cb.matched_order, cb.quantity, cb.price, order_complete,
              counter_complete);
      if (order_listener_ != nullptr)
        order_listener_->on_fill(cb.order, cb.matched_order, cb.quantity, cb.price);
      on_trade(this, cb.quantity, cb.price);
      if (trade_listener_ != nullptr) trade_listener_->on_trade(this, cb.quantity, cb.price);
      break;
    }
    case TypedCallback::cancel:
      on_cancel(cb.order, cb.quantity);
      if (order_listener_ != nullptr) order_listener_->on_cancel(cb.order);
      break;
    case TypedCallback::cancel_stop:
      on_cancel_stop(cb.order);
      if (order_listener_ != nullptr) order_listener_->on_cancel(cb.order);
      break;
    case TypedCallback::cancel_reject:
      on_cancel_reject(cb.order, cb.reject_reason);
      if (order_listener_ != nullptr)
        order_listener_->on_cancel_reject(cb.order, cb.reject_reason);
      break;
    case TypedCallback::replace: {
      // The order object is read as it is now, not as it was queued.
      const Quantity current_qty = cb.order->order_qty();
      on_replace(cb.order, current_qty, current_qty + static_cast<Quantity>(cb.delta), cb.price);
      if (order_listener_ != nullptr) order_listener_->on_replace(cb.order, cb.delta, cb.price);
      break;
    }
    case TypedCallback::replace_reject:
      on_replace_reject(cb.order, cb.reject_reason);
      if (order_listener_ != nullptr)
        order_listener_->on_replace_reject(cb.order, cb.reject_reason);
      break;
    case TypedCallback::book_update:
      on_order_book_change();
      if (order_book_listener_ != nullptr) order_book_listener_->on_order_book_change(this);
      break;
    default:
      throw std::runtime_error("Unexpected callback type " + std::to_string(cb.type));
  }
}

// ---------------------------------------------------------------------------
// Deprecated operations: each warns once per process and does nothing else.

template <class OrderPtr>
void OrderBook<OrderPtr>::perform_callbacks() {
  static bool warned = false;
  if (warned) return;
  warned = true;
  std::cerr << "One-time Warning: " << "Ignoring call to deprecated method: perform_callbacks"
            << std::endl;
}

template <class OrderPtr>
void OrderBook<OrderPtr>::move_callbacks(Callbacks & /*callbacks*/) {
  static bool warned = false;
  if (warned) return;
  warned = true;
  std::cerr << "One-time Warning: " << "Ignoring call to deprecated method: move_callbacks"
            << std::endl;
}

// ---------------------------------------------------------------------------
// Text dump

template <class OrderPtr>
std::ostream &OrderBook<OrderPtr>::log(std::ostream &out) const {
  // Plain decimal whatever the stream was set to (std::hex, showpos, a
  // width, a locale that groups digits); the caller's settings come back
  // afterwards.
  struct Plain {
    std::ostream &out;
    std::ios_base::fmtflags flags;
    std::streamsize width;
    explicit Plain(std::ostream &o) : out(o), flags(o.flags(std::ios_base::dec)), width(o.width(0)) {}
    ~Plain() {
      out.flags(flags);
      out.width(width);
    }
  } plain(out);
  for (auto it = asks_.rbegin(); it != asks_.rend(); ++it)
    out << "  Ask " << std::to_string(it->second.open_qty()) << " @ " << it->first << std::endl;
  for (auto it = bids_.begin(); it != bids_.end(); ++it)
    out << "  Bid " << std::to_string(it->second.open_qty()) << " @ " << it->first << std::endl;
  return out;
}

}  // namespace book
}  // namespace vantrel
