// The concrete order: the order interface the book reads, plus the order's
// own life-cycle record (state, filled quantity and cost, a process-unique
// id).  The order never reacts to the book by itself; its state changes only
// through accept, fill, cancel and replace, which its owner (or the simple
// order book) calls as events arrive.
#pragma once

#include "book/order.h"
#include "book/types.h"

#include <cstdint>

namespace vantrel {
namespace simple {

enum SimpleOrderState {
  os_new = 0,        // created, not yet accepted by a book
  os_accepted = 1,   // accepted by a book
  os_complete = 2,   // filled in full
  os_cancelled = 3,  // cancelled
  os_rejected = 4    // for callers; nothing in the engine sets it
};

class SimpleOrder : public book::Order {
 public:
  SimpleOrder(bool is_buy, book::Price price, book::Quantity qty, book::Price stop_price = 0,
              book::OrderConditions conditions = 0)
      : state_(os_new),
        is_buy_(is_buy),
        order_qty_(qty),
        price_(price),
        stop_price_(stop_price),
        conditions_(conditions),
        filled_qty_(0),
        filled_cost_(0),
        order_id_(++order_id_counter_) {}

  bool is_buy() const override { return is_buy_; }
  book::Price price() const override { return price_; }
  book::Price stop_price() const override { return stop_price_; }
  book::Quantity order_qty() const override { return order_qty_; }
  bool all_or_none() const override { return (conditions_ & book::oc_all_or_none) != 0; }
  bool immediate_or_cancel() const override {
    return (conditions_ & book::oc_immediate_or_cancel) != 0;
  }

  // Never below zero, also when more was filled than ordered.
  virtual book::Quantity open_qty() const {
    return filled_qty_ < order_qty_ ? order_qty_ - filled_qty_ : 0;
  }
  virtual const book::Quantity &filled_qty() const { return filled_qty_; }

  // Adds a fill; the caller computes the cost.  The order is complete once
  // open_qty() (as a subclass may define it) reads 0, from any state.
  virtual void fill(book::Quantity fill_qty, book::Cost fill_cost, book::FillId /*fill_id*/) {
    filled_qty_ += fill_qty;
    filled_cost_ += fill_cost;
    if (open_qty() == 0) state_ = os_complete;
  }

  virtual book::OrderConditions conditions() const { return conditions_; }

  SimpleOrderState state() const { return state_; }
  book::Cost filled_cost() const { return filled_cost_; }

  void accept() {
    if (state_ == os_new) state_ = os_accepted;
  }
  void cancel() {
    if (state_ != os_complete) state_ = os_cancelled;
  }
  // A negative change arrives as its two's complement; only an accepted order
  // changes.  Completion is not re-evaluated.
  void replace(book::Quantity size_delta, book::Price new_price) {
    if (state_ != os_accepted) return;
    apply_replace(size_delta, new_price);
  }

 private:
  template <int SIZE>
  friend class SimpleOrderBook;

  // What a book's replace changes, whatever the state: the simple order book
  // applies it to every order it replaced, also to one that rests without
  // having been accepted (a released stop order), so that the order's own
  // price and quantity stay those of its entry in the book.
  void apply_replace(book::Quantity size_delta, book::Price new_price) {
    order_qty_ += size_delta;
    price_ = new_price;
  }

  SimpleOrderState state_;
  bool is_buy_;
  book::Quantity order_qty_;
  book::Price price_;
  book::Price stop_price_;
  book::OrderConditions conditions_;
  book::Quantity filled_qty_;
  book::Cost filled_cost_;

 public:
  const uint32_t order_id_;

 private:
  // One counter per process, no lock: orders are made under the
  // interpreter's lock.  The first order gets id 1; wraps after 2^32 - 1.
  inline static uint32_t order_id_counter_ = 0;
};

}  // namespace simple
}  // namespace vantrel
