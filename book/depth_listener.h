// Told when anything in the depth of a depth order book changed: at most once
// per book operation, after all of its events have updated the depth.  The
// book never owns its listener.
#pragma once

namespace vantrel {
namespace book {

template <class OrderBook>
class DepthListener {
 public:
  virtual void on_depth_change(const OrderBook *book,
                               const typename OrderBook::DepthTracker *depth) = 0;
};

}  // namespace book
}  // namespace vantrel
