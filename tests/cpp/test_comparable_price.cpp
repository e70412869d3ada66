// The side-aware price key: ordering, the derived comparisons, matches() and
// the text form, as tables.
#include "book/comparable_price.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using vantrel::book::ComparablePrice;
using vantrel::book::Price;

namespace {

struct PriceCase {
  bool buy;
  Price key;
  Price rhs;
  bool lt, le, gt, ge, eq;
};

// Left operand ComparablePrice(buy, key), right a bare Price.
const PriceCase kPriceCases[] = {
    // buy  key  rhs   <      <=     >      >=     ==
    {true, 0, 5, true, true, false, false, false},      // market ahead of any price
    {true, 0, 0, false, true, false, true, true},       // two market prices
    {false, 7, 0, false, false, true, true, false},     // a price is behind market
    {true, 101, 100, true, true, false, false, false},  // higher bid first
    {false, 101, 100, false, false, true, true, false}, // lower ask first
    {false, 100, 101, true, true, false, false, false},
    {true, 100, 101, false, false, true, true, false},
    {true, 100, 100, false, true, false, true, true},
    {false, 0, 0, false, true, false, true, true},
    {false, 0, 3, true, true, false, false, false},
    {true, 0, 3, true, true, false, false, false},
};

TEST(ComparablePrice, ComparesWithAPriceBySide) {
  for (const PriceCase &c : kPriceCases) {
    SCOPED_TRACE(std::string(c.buy ? "buy " : "sell ") + std::to_string(c.key) + " vs " +
                 std::to_string(c.rhs));
    const ComparablePrice key(c.buy, c.key);
    EXPECT_EQ(key < c.rhs, c.lt);
    EXPECT_EQ(key <= c.rhs, c.le);
    EXPECT_EQ(key > c.rhs, c.gt);
    EXPECT_EQ(key >= c.rhs, c.ge);
    EXPECT_EQ(key == c.rhs, c.eq);
    EXPECT_EQ(key != c.rhs, !c.eq);
    // The same against a key, whose side is ignored.
    const ComparablePrice other(!c.buy, c.rhs);
    EXPECT_EQ(key < other, c.lt);
    EXPECT_EQ(key > other, c.gt);
    EXPECT_EQ(key == other, c.eq);
    EXPECT_EQ(key != other, !c.eq);
    // A price on the left mirrors the key's comparisons.
    EXPECT_EQ(c.rhs > key, c.lt);
    EXPECT_EQ(c.rhs >= key, c.le);
    EXPECT_EQ(c.rhs < key, c.gt);
    EXPECT_EQ(c.rhs <= key, c.ge);
    EXPECT_EQ(c.rhs == key, c.eq);
    EXPECT_EQ(c.rhs != key, !c.eq);
  }
}

struct MatchCase {
  bool buy;
  Price key;
  Price rhs;
  bool matches;
};

const MatchCase kMatchCases[] = {
    {true, 100, 100, true},  {true, 100, 99, true},   {true, 100, 0, true},
    {true, 100, 101, false}, {true, 0, 1000, true},   {false, 100, 101, true},
    {false, 100, 100, true}, {false, 100, 99, false}, {false, 100, 0, true},
    {false, 0, 1, true},     {false, 0, 0, true},     {false, 0, 1000000, true},
};

TEST(ComparablePrice, MatchesTheOtherSide) {
  for (const MatchCase &c : kMatchCases) {
    SCOPED_TRACE(std::string(c.buy ? "buy " : "sell ") + std::to_string(c.key) + " matches " +
                 std::to_string(c.rhs));
    EXPECT_EQ(ComparablePrice(c.buy, c.key).matches(c.rhs), c.matches);
  }
}

TEST(ComparablePrice, TextForm) {
  const struct {
    bool buy;
    Price price;
    const char *text;
  } cases[] = {{true, 1250, "Buy at 1250"},
               {false, 1250, "Sell at 1250"},
               {false, 0, "Sell at Market"},
               {true, 0, "Buy at Market"}};
  for (const auto &c : cases) {
    std::ostringstream out;
    out << ComparablePrice(c.buy, c.price);
    EXPECT_EQ(out.str(), c.text);
    // in decimal whatever the stream's base
    std::ostringstream hex;
    hex << std::hex << std::showbase << ComparablePrice(c.buy, c.price);
    EXPECT_EQ(hex.str(), c.text);
  }
}

TEST(ComparablePrice, Accessors) {
  const ComparablePrice market(false, 0);
  EXPECT_TRUE(market.isMarket());
  EXPECT_FALSE(market.isBuy());
  const ComparablePrice bid(true, 42);
  EXPECT_FALSE(bid.isMarket());
  EXPECT_TRUE(bid.isBuy());
  EXPECT_EQ(bid.price(), 42u);
}

}  // namespace
