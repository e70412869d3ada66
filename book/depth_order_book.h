// An order book that also aggregates its resting limit orders into a depth
// and publishes it: the depth follows the book's events through six hooks,
// and at the end of every operation a depth listener hears of any change and
// a best-bid-and-offer listener of a change to a best level.
#pragma once

#include "bbo_listener.h"
#include "depth.h"
#include "depth_listener.h"
#include "order_book.h"
#include "types.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace vantrel {
namespace book {

template <class OrderPtr, int SIZE = 5>
class DepthOrderBook : public OrderBook<OrderPtr> {
 public:
  typedef Depth<SIZE> DepthTracker;
  typedef BboListener<DepthOrderBook> TypedBboListener;
  typedef DepthListener<DepthOrderBook> TypedDepthListener;
  typedef OrderBook<OrderPtr> Base;
  typedef typename Base::TypedCallback TypedCallback;

  explicit DepthOrderBook(const std::string &symbol = "unknown")
      : Base(symbol), bbo_listener_(nullptr), depth_listener_(nullptr) {}

  // A copy of a book in the middle of an operation (a matcher or a
  // listener may take one) gets the maps as the operation left them so far
  // but none of the records still to come, and its depth would stand at
  // the records delivered so far: its depth is made afresh from its resting
  // orders instead, as published.
  DepthOrderBook(const DepthOrderBook &other) : DepthOrderBook(other, mid_operation(other)) {}
  DepthOrderBook(DepthOrderBook &&other) : DepthOrderBook(std::move(other), mid_operation(other)) {}
  // A book assigned to in the middle of an operation (from its own matcher
  // or listener, say) still delivers the records of its operation to its
  // listeners, but its depth is the other book's now: those records pass
  // it by.  So do those of a
  // book moved from, which is empty, its depth too.  A book assigned to
  // itself stays as it is.
  DepthOrderBook &operator=(const DepthOrderBook &other) {
    if (this == &other) return *this;
    const bool fresh_depth = mid_operation(other);
    Base::operator=(other);
    depth_ = other.depth_;
    bbo_listener_ = other.bbo_listener_;
    depth_listener_ = other.depth_listener_;
    if (fresh_depth) rebuild_depth();
    pass_depth_by_records_to_come();
    return *this;
  }
  DepthOrderBook &operator=(DepthOrderBook &&other) {
    if (this == &other) return *this;
    const bool fresh_depth = mid_operation(other);
    Base::operator=(std::move(other));
    depth_ = std::move(other.depth_);
    other.depth_ = DepthTracker();
    other.pass_depth_by_records_to_come();
    bbo_listener_ = other.bbo_listener_;
    depth_listener_ = other.depth_listener_;
    if (fresh_depth) rebuild_depth();
    pass_depth_by_records_to_come();
    return *this;
  }

  // Not owned; null removes the listener.
  void set_bbo_listener(TypedBboListener *listener) { bbo_listener_ = listener; }
  void set_depth_listener(TypedDepthListener *listener) { depth_listener_ = listener; }

  DepthTracker &depth() { return depth_; }
  const DepthTracker &depth() const { return depth_; }

  // The depth makes room for the levels an operation may open before the
  // book changes anything: its hooks run while the events are delivered,
  // when a failure to allocate could no longer undo the book's change.
  // An entering order opens at most one level, and so does each stop order
  // that is released and each record still to be delivered.
  bool add(const OrderPtr &order, OrderConditions conditions = 0) override {
    make_depth_room();
    return Base::add(order, conditions);
  }
  bool replace(const OrderPtr &order, int64_t size_delta = 0, Price new_price = 0) override {
    make_depth_room();
    return Base::replace(order, size_delta, new_price);
  }

 protected:
  // Each hook reads the order's side and price as they are when it runs.
  void on_accept(const OrderPtr &order, Quantity quantity) override;
  void on_trigger_stop(const OrderPtr &order) override;
  void on_fill(const OrderPtr &order, const OrderPtr &counter_order, Quantity qty, Price price,
               bool order_complete, bool counter_complete) override;
  void on_cancel(const OrderPtr &order, Quantity quantity) override;
  void on_replace(const OrderPtr &order, Quantity current_qty, Quantity new_qty,
                  Price new_price) override;
  void on_order_book_change() override;

 private:
  // Whether the record being delivered was queued before the book was
  // assigned to: its hooks leave the depth alone.
  bool past_depth() const {
    return this->record_number() <= past_depth_through_ && this->delivering();
  }
  void pass_depth_by_records_to_come() { past_depth_through_ = this->record_number() + this->records_to_come(); }

  // The event being delivered, when it is of this kind and about this order.
  const TypedCallback *event_about(int32_t kind, const OrderPtr &order) const {
    const TypedCallback *event = this->delivered_event();
    return event != nullptr && event->type == kind && event->order == order ? event : nullptr;
  }

  void make_depth_room() {
    const std::size_t levels = 1 + this->levels_still_owed();
    depth_.make_room(levels, levels);
  }

  template <class Other>
  DepthOrderBook(Other &&other, bool fresh_depth)
      : Base(std::forward<Other>(other)),
        depth_(std::forward<Other>(other).depth_),
        bbo_listener_(other.bbo_listener_),
        depth_listener_(other.depth_listener_) {
    if constexpr (!std::is_lvalue_reference_v<Other>) {
      other.depth_ = DepthTracker();
      other.pass_depth_by_records_to_come();
    }
    if (fresh_depth) rebuild_depth();
  }

  static bool mid_operation(const DepthOrderBook &book) { return book.delivering() || book.matching(); }

  // The depth of the resting limit orders, in the maps' order (best first),
  // as published: its listeners hear of the changes that come after.
  void rebuild_depth() {
    depth_ = DepthTracker();
    for (const auto &entry : this->bids())
      if (entry.first.price() != MARKET_ORDER_PRICE) depth_.add_order(entry.first.price(), entry.second.open_qty(), true);
    for (const auto &entry : this->asks())
      if (entry.first.price() != MARKET_ORDER_PRICE) depth_.add_order(entry.first.price(), entry.second.open_qty(), false);
    depth_.published();
  }

  DepthTracker depth_;
  TypedBboListener *bbo_listener_;
  TypedDepthListener *depth_listener_;
  // The number of the last record queued before the book was last assigned
  // to (or of the last one delivered then).  A copy starts with none.
  uint64_t past_depth_through_ = 0;
};

// Market orders never enter the depth.  An order filled in full while
// entering never rests: its coming fills are announced to the depth as ones
// to ignore.  Otherwise the whole ordered quantity enters, and the fills that
// follow take the traded part out again.  (Each hook asks the order for each
// value once.)
template <class OrderPtr, int SIZE>
void DepthOrderBook<OrderPtr, SIZE>::on_accept(const OrderPtr &order, Quantity quantity) {
  if (past_depth()) return;
  const Price price = order->price();
  if (price == MARKET_ORDER_PRICE) return;
  const Quantity order_qty = order->order_qty();
  if (quantity == order_qty)
    depth_.ignore_fill_qty(quantity, order->is_buy());
  else
    depth_.add_order(price, order_qty, order->is_buy());
}

// A released stop order's own fills came before this event and never touched
// the depth (see on_fill), so what enters is what rests of it now, carried by
// the book's event: nothing when it traded in full or was an
// immediate-or-cancel order.  A record that a caller made enters the whole
// ordered quantity.
template <class OrderPtr, int SIZE>
void DepthOrderBook<OrderPtr, SIZE>::on_trigger_stop(const OrderPtr &order) {
  if (past_depth()) return;
  const Price price = order->price();
  if (price == MARKET_ORDER_PRICE) return;
  const TypedCallback *event = event_about(TypedCallback::trigger_stop, order);
  const Quantity resting = event != nullptr && (event->marks & TypedCallback::mark_rest_carried)
                               ? event->quantity
                               : order->order_qty();
  if (resting != 0) depth_.add_order(price, resting, order->is_buy());
}

// Each order's own price addresses its level; the trade price is not used.
// A side that is a released stop order not yet in the depth is left alone.
template <class OrderPtr, int SIZE>
void DepthOrderBook<OrderPtr, SIZE>::on_fill(const OrderPtr &order, const OrderPtr &counter_order,
                                             Quantity qty, Price /*price*/, bool order_complete,
                                             bool counter_complete) {
  if (past_depth()) return;
  uint8_t marks = 0;
  if (const TypedCallback *event = event_about(TypedCallback::fill, order))
    if (event->matched_order == counter_order) marks = event->marks;
  const Price counter_price = counter_order->price();
  if (counter_price != MARKET_ORDER_PRICE && (marks & TypedCallback::mark_matched_triggering) == 0)
    depth_.fill_order(counter_price, qty, counter_complete, counter_order->is_buy());
  const Price order_price = order->price();
  if (order_price != MARKET_ORDER_PRICE && (marks & TypedCallback::mark_inbound_triggering) == 0)
    depth_.fill_order(order_price, qty, order_complete, order->is_buy());
}

// A cancel carries the open quantity that leaves the book: a resting
// order's, or the untraded rest of an immediate-or-cancel order, which
// entered the depth with its accept.
template <class OrderPtr, int SIZE>
void DepthOrderBook<OrderPtr, SIZE>::on_cancel(const OrderPtr &order, Quantity quantity) {
  if (past_depth()) return;
  const Price price = order->price();
  if (price == MARKET_ORDER_PRICE) return;
  depth_.close_order(price, quantity, order->is_buy());
}

// The hook's quantities are ordered quantities; the depth holds open ones.
// The replace event carries the open quantity before the change and the
// change itself, so those move between levels.  A resting market order is
// not in the depth: it only enters, at its new limit price, when it gets one.
template <class OrderPtr, int SIZE>
void DepthOrderBook<OrderPtr, SIZE>::on_replace(const OrderPtr &order, Quantity current_qty,
                                                Quantity new_qty, Price new_price) {
  if (past_depth()) return;
  const bool is_buy = order->is_buy();
  const Price price = order->price();
  Quantity open_before = current_qty;
  Quantity open_after = new_qty;
  if (const TypedCallback *event = event_about(TypedCallback::replace, order)) {
    open_before = event->quantity;
    open_after = event->quantity + static_cast<Quantity>(event->delta);
  }
  if (price == new_price) {
    if (price != MARKET_ORDER_PRICE)
      depth_.change_qty_order(price, static_cast<int64_t>(open_after - open_before), is_buy);
  } else {
    if (new_price != MARKET_ORDER_PRICE) depth_.add_order(new_price, open_after, is_buy);
    if (price != MARKET_ORDER_PRICE) depth_.close_order(price, open_before, is_buy);
  }
}

// Runs once per operation, after all of its events have updated the depth:
// an order filled on entry has had all its fills by now.
template <class OrderPtr, int SIZE>
void DepthOrderBook<OrderPtr, SIZE>::on_order_book_change() {
  depth_.clear_ignored_fills();
  if (!depth_.changed()) return;
  if (depth_listener_ != nullptr) depth_listener_->on_depth_change(this, &depth_);
  if (bbo_listener_ != nullptr) {
    // Read after the depth listener, which may have published itself.
    if (depth_.best_changed()) bbo_listener_->on_bbo_change(this, &depth_);
  }
  depth_.published();
}

}  // namespace book
}  // namespace vantrel
