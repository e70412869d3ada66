// Side-aware price key: orders every price-keyed map of the book.
// Less means ahead in the book: market prices first, then bids from the
// highest price down, asks from the lowest price up.
#pragma once

#include "types.h"

#include <ostream>
#include <string>

namespace vantrel {
namespace book {

class ComparablePrice {
 public:
  ComparablePrice(bool is_buy, Price price) : price_(price), buy_side_(is_buy) {}

  Price price() const { return price_; }
  bool isBuy() const { return buy_side_; }
  bool isMarket() const { return price_ == MARKET_ORDER_PRICE; }

  // Whether an order of the other side priced rhs can trade against this one.
  bool matches(Price rhs) const {
    if (rhs == price_) return true;
    if (buy_side_) return rhs < price_ || price_ == MARKET_ORDER_PRICE;
    return price_ < rhs || rhs == MARKET_ORDER_PRICE;
  }

  bool operator<(Price rhs) const {
    if (price_ == MARKET_ORDER_PRICE) return rhs != MARKET_ORDER_PRICE;
    if (rhs == MARKET_ORDER_PRICE) return false;
    return buy_side_ ? rhs < price_ : price_ < rhs;
  }
  bool operator==(Price rhs) const { return price_ == rhs; }
  bool operator!=(Price rhs) const { return !(*this == rhs); }
  bool operator>(Price rhs) const { return !(*this < rhs) && !(*this == rhs); }
  bool operator<=(Price rhs) const { return *this < rhs || *this == rhs; }
  bool operator>=(Price rhs) const { return !(*this < rhs); }

  // The side of the right operand is ignored.
  bool operator<(const ComparablePrice &rhs) const { return *this < rhs.price_; }
  bool operator==(const ComparablePrice &rhs) const { return *this == rhs.price_; }
  bool operator!=(const ComparablePrice &rhs) const { return *this != rhs.price_; }
  bool operator>(const ComparablePrice &rhs) const { return *this > rhs.price_; }

 private:
  Price price_;
  bool buy_side_;
};

inline bool operator<(Price price, const ComparablePrice &key) { return key > price; }
inline bool operator>(Price price, const ComparablePrice &key) { return key < price; }
inline bool operator==(Price price, const ComparablePrice &key) { return key == price; }
inline bool operator!=(Price price, const ComparablePrice &key) { return key != price; }
inline bool operator<=(Price price, const ComparablePrice &key) { return key >= price; }
inline bool operator>=(Price price, const ComparablePrice &key) { return key <= price; }

// "Buy at 1250", "Sell at Market"; no line break.
// The price in plain decimal, whatever base or locale the stream has.
inline std::ostream &operator<<(std::ostream &out, const ComparablePrice &key) {
  out << (key.isBuy() ? "Buy at " : "Sell at ");
  if (key.isMarket())
    out << "Market";
  else
    out << std::to_string(key.price());
  return out;
}

}  // namespace book
}  // namespace vantrel
