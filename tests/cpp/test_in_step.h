// Pieces the property tests share: an order listener that keeps
// shared-pointer orders in step with a book's events (the way the simple
// order book does for its own orders), and a logger that collects every
// failure the delivery loop catches (each is a broken invariant there).
#pragma once

#include "book/logger.h"
#include "book/order_listener.h"
#include "simple/simple_order.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace in_step {

typedef std::shared_ptr<vantrel::simple::SimpleOrder> SharedOrder;

// A held stop order is accepted when it is held (its accept_stop reaches an
// order listener as on_accept); one released before it was ever held is
// accepted when it enters, so that a later replace changes it as the book
// changes its entry.
class InStepListener : public vantrel::book::OrderListener<SharedOrder> {
 public:
  typedef vantrel::book::Price Price;
  typedef vantrel::book::Quantity Quantity;

  void on_accept(const SharedOrder &order) override { order->accept(); }
  void on_trigger_stop(const SharedOrder &order) override { order->accept(); }
  void on_reject(const SharedOrder &, const char *) override {}
  void on_fill(const SharedOrder &order, const SharedOrder &counter, Quantity qty,
               Price price) override {
    const vantrel::book::FillId id = ++fill_id_;
    const vantrel::book::Cost cost = qty * price;
    counter->fill(qty, cost, id);
    order->fill(qty, cost, id);
  }
  void on_cancel(const SharedOrder &order) override { order->cancel(); }
  void on_cancel_reject(const SharedOrder &, const char *) override {}
  void on_replace(const SharedOrder &order, const int64_t &delta, Price price) override {
    order->replace(static_cast<Quantity>(delta), price);
  }
  void on_replace_reject(const SharedOrder &, const char *) override {}

 private:
  vantrel::book::FillId fill_id_ = 0;
};

class RecordingLogger : public vantrel::book::Logger {
 public:
  void log_exception(const std::string &message, const std::exception &ex) override {
    failures.push_back(message + ex.what());
  }
  void log_message(const std::string &message) override { failures.push_back(message); }
  std::vector<std::string> failures;
};

}  // namespace in_step
