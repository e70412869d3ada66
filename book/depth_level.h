// One aggregated price level of the market depth: how many orders rest at
// one price on one side and how much open quantity they add up to.  A level
// only counts; it knows nothing of the orders themselves.  Stamping change
// ids is the depth's business, never the level's.
#pragma once

#include "types.h"

#include <cstdint>
#include <stdexcept>

namespace vantrel {
namespace book {

class DepthLevel {
 public:
  DepthLevel()
      : price_(0), order_count_(0), aggregate_qty_(0), is_excess_(false), last_change_(0) {}

  // A copy made as a new level (an excess level taken from a visible slot)
  // carries every field.
  DepthLevel(const DepthLevel &) = default;

  // Copying into an existing level (shifting slots, bringing an excess level
  // into view) moves the contents only: the target keeps its own excess flag
  // and its own change id, which the depth stamps when it needs to.
  DepthLevel &operator=(const DepthLevel &rhs) {
    price_ = rhs.price_;
    order_count_ = rhs.order_count_;
    aggregate_qty_ = rhs.aggregate_qty_;
    return *this;
  }

  void init(Price price, bool is_excess) {
    price_ = price;
    order_count_ = 0;
    aggregate_qty_ = 0;
    is_excess_ = is_excess;
  }

  Price price() const { return price_; }
  uint32_t order_count() const { return order_count_; }
  Quantity aggregate_qty() const { return aggregate_qty_; }
  bool is_excess() const { return is_excess_; }

  void add_order(Quantity qty) {
    ++order_count_;
    aggregate_qty_ += qty;
  }
  void increase_qty(Quantity qty) { aggregate_qty_ += qty; }
  void decrease_qty(Quantity qty) { aggregate_qty_ -= qty; }  // unchecked, wraps

  void set(Price price, Quantity qty, uint32_t order_count, ChangeId last_change = 0) {
    price_ = price;
    aggregate_qty_ = qty;
    order_count_ = order_count;
    last_change_ = last_change;
  }

  // Takes one order of open quantity qty off the level.  Returns true when
  // the level became empty: the last order leaves whatever it reports.
  bool close_order(Quantity qty) {
    if (order_count_ == 0) throw std::runtime_error("DepthLevel::close_order order count too low");
    if (order_count_ == 1) {
      order_count_ = 0;
      aggregate_qty_ = 0;
      return true;
    }
    --order_count_;
    if (aggregate_qty_ < qty)
      throw std::runtime_error("DepthLevel::close_order level quantity too low");
    aggregate_qty_ -= qty;
    return false;
  }

  void last_change(ChangeId last_change) { last_change_ = last_change; }
  ChangeId last_change() const { return last_change_; }
  bool changed_since(ChangeId last_published_change) const {
    return last_change_ > last_published_change;
  }

 private:
  Price price_;
  uint32_t order_count_;
  Quantity aggregate_qty_;
  bool is_excess_;

 public:
  ChangeId last_change_;
};

}  // namespace book
}  // namespace vantrel
