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

  // Not owned; null removes the listener.
  void set_bbo_listener(TypedBboListener *listener) { bbo_listener_ = listener; }
  void set_depth_listener(TypedDepthListener *listener) { depth_listener_ = listener; }

  DepthTracker &depth() { return depth_; }
  const DepthTracker &depth() const { return depth_; }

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
  DepthTracker depth_;
  TypedBboListener *bbo_listener_;
  TypedDepthListener *depth_listener_;
};

// Market orders never enter the depth.  An order filled in full while
// entering never rests: its coming fills are announced to the depth as ones
// to ignore.  Otherwise the whole ordered quantity enters, and the fills that
// follow take the traded part out again.
template <class OrderPtr, int SIZE>
void DepthOrderBook<OrderPtr, SIZE>::on_accept(const OrderPtr &order, Quantity quantity) {
  if (!order->is_limit()) return;
  if (quantity == order->order_qty())
    depth_.ignore_fill_qty(quantity, order->is_buy());
  else
    depth_.add_order(order->price(), order->order_qty(), order->is_buy());
}

template <class OrderPtr, int SIZE>
void DepthOrderBook<OrderPtr, SIZE>::on_trigger_stop(const OrderPtr &order) {
  if (!order->is_limit()) return;
  depth_.add_order(order->price(), order->order_qty(), order->is_buy());
}

// Each order's own price addresses its level; the trade price is not used.
template <class OrderPtr, int SIZE>
void DepthOrderBook<OrderPtr, SIZE>::on_fill(const OrderPtr &order, const OrderPtr &counter_order,
                                             Quantity qty, Price /*price*/, bool order_complete,
                                             bool counter_complete) {
  if (counter_order->is_limit())
    depth_.fill_order(counter_order->price(), qty, counter_complete, counter_order->is_buy());
  if (order->is_limit())
    depth_.fill_order(order->price(), qty, order_complete, order->is_buy());
}

template <class OrderPtr, int SIZE>
void DepthOrderBook<OrderPtr, SIZE>::on_cancel(const OrderPtr &order, Quantity quantity) {
  if (!order->is_limit()) return;
  depth_.close_order(order->price(), quantity, order->is_buy());
}

template <class OrderPtr, int SIZE>
void DepthOrderBook<OrderPtr, SIZE>::on_replace(const OrderPtr &order, Quantity current_qty,
                                                Quantity new_qty, Price new_price) {
  const bool is_buy = order->is_buy();
  const Price price = order->price();
  if (price == new_price) {
    depth_.change_qty_order(price, static_cast<int64_t>(new_qty - current_qty), is_buy);
  } else {
    depth_.add_order(new_price, new_qty, is_buy);
    depth_.close_order(price, current_qty, is_buy);
  }
}

// Runs once per operation, after all of its events have updated the depth.
template <class OrderPtr, int SIZE>
void DepthOrderBook<OrderPtr, SIZE>::on_order_book_change() {
  if (!depth_.changed()) return;
  if (depth_listener_ != nullptr) depth_listener_->on_depth_change(this, &depth_);
  if (bbo_listener_ != nullptr) {
    // Read after the depth listener, which may have published itself.
    const ChangeId published = depth_.last_published_change();
    if (depth_.bids()->changed_since(published) || depth_.asks()->changed_since(published))
      bbo_listener_->on_bbo_change(this, &depth_);
  }
  depth_.published();
}

}  // namespace book
}  // namespace vantrel
