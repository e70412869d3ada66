// Told when the best bid or the best offer of a depth order book changed: at
// most once per book operation, after the depth listener.  The book never
// owns its listener.
#pragma once

namespace vantrel {
namespace book {

template <class OrderBook>
class BboListener {
 public:
  virtual void on_bbo_change(const OrderBook *book,
                             const typename OrderBook::DepthTracker *depth) = 0;
};

}  // namespace book
}  // namespace vantrel
