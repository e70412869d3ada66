// The aggregated depth of one book: the best SIZE levels of each side in a
// fixed array (the visible levels), every worse level in an ordered map (the
// excess levels) so that a level can move into view without asking the book,
// and a running change id that numbers every visible change.
#pragma once

#include "depth_level.h"
#include "types.h"

#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vantrel {
namespace book {

// The levels of one side beyond the visible ones, ordered by price and kept
// in one vector from the worst price to the best: the commonest changes, a
// visible level pushed out of view and the best excess level brought into
// it, happen at the back, and a lookup searches contiguous memory.
// Iteration runs best first, as in the visible slots.
template <bool IS_BID>
class ExcessLevels {
  // An element carries every field when it moves inside the vector (a
  // level's own assignment moves the contents only).
  struct Entry : DepthLevel {
    explicit Entry(const DepthLevel &level) : DepthLevel(level) {}
    Entry(const Entry &) = default;
    Entry &operator=(const Entry &rhs) {
      DepthLevel::operator=(rhs);  // every entry is excess: the flag agrees
      last_change_ = rhs.last_change_;
      return *this;
    }
  };
  typedef std::vector<Entry> Entries;

 public:
  typedef typename Entries::const_reverse_iterator const_iterator;

  const_iterator begin() const { return levels_.rbegin(); }
  const_iterator end() const { return levels_.rend(); }
  bool empty() const { return levels_.empty(); }
  std::size_t size() const { return levels_.size(); }

  DepthLevel *find(Price price) {
    auto at = position(price);
    return at != levels_.end() && at->price() == price ? &*at : nullptr;
  }
  DepthLevel *find_or_insert(Price price) {
    auto at = position(price);
    if (at != levels_.end() && at->price() == price) return &*at;
    DepthLevel level;
    level.init(price, true);
    return &*levels_.insert(at, Entry(level));
  }
  void erase(Price price) {
    auto at = position(price);
    if (at != levels_.end() && at->price() == price) levels_.erase(at);
  }
  // `level` ranks ahead of every level held; it is marked excess.
  void push_best(const DepthLevel &level) {
    levels_.push_back(Entry(level));
    DepthLevel &pushed = levels_.back();
    const ChangeId last_change = pushed.last_change();
    pushed.init(level.price(), true);
    pushed.set(level.price(), level.aggregate_qty(), level.order_count(), last_change);
  }
  const DepthLevel &best() const { return levels_.back(); }
  void pop_best() { levels_.pop_back(); }
  // Room for `count` more levels without allocating.
  void make_room(std::size_t count) {
    if (levels_.capacity() - levels_.size() < count) grow(count);
  }

 private:
  [[gnu::noinline]] void grow(std::size_t count) {
    levels_.reserve(levels_.size() + std::max(count, levels_.size()));
  }
  static bool worse(Price price, Price than) { return IS_BID ? price < than : price > than; }
  // The first level not worse than `price`.  Prices are distinct integers,
  // so at most `d + 1` levels lie from `price` to the best level `d` ticks
  // away: the search starts that far from the back, which is where a level
  // is when every tick between holds one, and looks no further than that.
  typename Entries::iterator position(Price price) {
    const std::size_t size = levels_.size();
    if (size == 0) return levels_.begin();
    const Price best = levels_.back().price();
    if (!worse(price, best)) return levels_.begin() + (size - (price == best ? 1 : 0));
    const Price ticks = IS_BID ? best - price : price - best;
    const std::size_t lo = ticks >= size - 1 ? 0 : size - 1 - std::size_t(ticks);
    const Entry *first = levels_.data() + lo;
    if (first->price() == price) return levels_.begin() + lo;
    // A binary search without branches over the rest, since each would be
    // a coin toss.
    std::size_t len = size - lo;
    while (len > 1) {
      const std::size_t half = len / 2;
      // half when the level before the middle is worse, else 0, without a
      // jump (a plain ?: here compiles to one)
      first += half & (std::size_t(0) - std::size_t(worse(first[half - 1].price(), price)));
      len -= half;
    }
    first += std::size_t(worse(first->price(), price));
    return levels_.begin() + (first - levels_.data());
  }

  Entries levels_;  // worst first
};

template <int SIZE = 5>
class Depth {
  static_assert(SIZE >= 2, "a depth needs at least two visible levels per side");

 public:
  typedef ExcessLevels<true> BidLevelMap;   // best (highest) first
  typedef ExcessLevels<false> AskLevelMap;  // best (lowest) first

  Depth()
      : last_change_(0),
        last_published_change_(0),
        ignore_bid_fill_qty_(0),
        ignore_ask_fill_qty_(0) {}

  // A depth assigned from another is that depth, change ids included: a
  // level's own assignment moves only its contents (see DepthLevel), and a
  // book assigned from another would keep its own stamps in every slot.
  // The excess levels are copied first, so that running out of memory
  // leaves this depth as it was.
  Depth(const Depth &) = default;
  Depth(Depth &&) = default;
  Depth &operator=(const Depth &other) {
    if (this == &other) return *this;
    BidLevelMap bids(other.excess_bids_);
    AskLevelMap asks(other.excess_asks_);
    copy_fields(other);
    std::swap(excess_bids_, bids);
    std::swap(excess_asks_, asks);
    return *this;
  }
  Depth &operator=(Depth &&other) noexcept {
    if (this == &other) return *this;
    copy_fields(other);
    std::swap(excess_bids_, other.excess_bids_);
    std::swap(excess_asks_, other.excess_asks_);
    return *this;
  }

  // Visible slots: bids best first, then asks best first.
  const DepthLevel *bids() const { return levels_; }
  const DepthLevel *asks() const { return levels_ + SIZE; }
  const DepthLevel *last_bid_level() const { return levels_ + (SIZE - 1); }
  const DepthLevel *last_ask_level() const { return levels_ + (2 * SIZE - 1); }
  const DepthLevel *end() const { return levels_ + 2 * SIZE; }
  DepthLevel *bids() { return levels_; }
  DepthLevel *asks() { return levels_ + SIZE; }
  DepthLevel *last_bid_level() { return levels_ + (SIZE - 1); }
  DepthLevel *last_ask_level() { return levels_ + (2 * SIZE - 1); }

  // Room for `bid_levels` and `ask_levels` more levels on each side, so that
  // opening them cannot fail for want of memory (each may push a visible
  // level out into the excess ones).  Throws std::bad_alloc having changed
  // nothing.
  void make_room(std::size_t bid_levels, std::size_t ask_levels) {
    excess_bids_.make_room(bid_levels);
    excess_asks_.make_room(ask_levels);
  }

  // One order of qty enters the level at price.  A visible add raises the
  // change id by exactly one; an add to an excess level moves no id.
  void add_order(Price price, Quantity qty, bool is_bid) {
    const ChangeId start = last_change_;
    DepthLevel *level = locate_level(price, is_bid, true);
    level->add_order(qty);
    if (!level->is_excess()) {
      last_change_ = start + 1;
      level->last_change(last_change_);
    }
  }

  // The owner announces that an order filled in full while entering never
  // entered the depth: the next qty of fills on that side leave it alone.
  void ignore_fill_qty(Quantity qty, bool is_bid) {
    Quantity &ignore = is_bid ? ignore_bid_fill_qty_ : ignore_ask_fill_qty_;
    if (ignore != 0)
      throw std::runtime_error(is_bid ? "Unexpected ignore_bid_fill_qty_"
                                      : "Unexpected ignore_ask_fill_qty_");
    ignore = qty;
  }

  // The owner's operation has ended.  Fills announced as ones to ignore
  // that never came (an order's own code failed while its fill was being
  // delivered, or the order answered differently then) must not swallow the
  // fills of later operations, nor refuse their announcements.
  void clear_ignored_fills() {
    ignore_bid_fill_qty_ = 0;
    ignore_ask_fill_qty_ = 0;
  }

  void fill_order(Price price, Quantity fill_qty, bool filled, bool is_bid) {
    Quantity &ignore = is_bid ? ignore_bid_fill_qty_ : ignore_ask_fill_qty_;
    if (ignore != 0) {
      ignore -= fill_qty;
      return;
    }
    if (filled)
      close_order(price, fill_qty, is_bid);
    else
      change_level_qty(price, false, fill_qty, is_bid);
  }

  // Takes one order of open_qty off its level; true when the level was removed.
  bool close_order(Price price, Quantity open_qty, bool is_bid) {
    DepthLevel *level = locate_level(price, is_bid, false);
    if (level == nullptr) return false;
    if (level->close_order(open_qty)) {
      remove_level(level, is_bid);
      return true;
    }
    // An excess level is stamped too: the id moves although nothing visible did.
    stamp(level);
    return false;
  }

  void change_qty_order(Price price, int64_t qty_delta, bool is_bid) {
    // The magnitude is taken in unsigned arithmetic, so INT64_MIN is safe.
    if (qty_delta >= 0)
      change_level_qty(price, true, Quantity(qty_delta), is_bid);
    else
      change_level_qty(price, false, Quantity(0) - Quantity(qty_delta), is_bid);
  }

  // True when the level at current_price was removed.
  bool replace_order(Price current_price, Price new_price, Quantity current_qty,
                     Quantity new_qty, bool is_bid) {
    if (current_price == new_price) {
      if (new_qty >= current_qty)
        change_level_qty(current_price, true, new_qty - current_qty, is_bid);
      else
        change_level_qty(current_price, false, current_qty - new_qty, is_bid);
      return false;
    }
    // Refuse before the add, so a refusal changes nothing.
    check_price(current_price);
    add_order(new_price, new_qty, is_bid);
    return close_order(current_price, current_qty, is_bid);
  }

  // The price of the second-to-last visible level of a side, and whether it
  // is occupied.
  bool needs_bid_restoration(Price &restoration_price) {
    restoration_price = levels_[SIZE - 2].price();
    return restoration_price != 0;
  }
  bool needs_ask_restoration(Price &restoration_price) {
    restoration_price = levels_[2 * SIZE - 2].price();
    return restoration_price != 0;
  }

  // Publication: a publisher reads changed() and the levels, notifies, then
  // calls published().  The ids wrap after 2^32 visible changes; they only
  // ever grow, so the depth has changed when they differ.
  bool changed() const { return last_change_ != last_published_change_; }
  // Whether the best slot of either side changed since the last
  // publication: its id is one of those given out since then (counted
  // modulo 2^32, so that the ids may wrap in between).
  bool best_changed() const {
    return changed_since_published(levels_[0]) || changed_since_published(levels_[SIZE]);
  }
  ChangeId last_change() const { return last_change_; }
  ChangeId last_published_change() const { return last_published_change_; }
  void published() { last_published_change_ = last_change_; }

  // New vectors of pointers to the SIZE visible slots of a side, best first,
  // free slots included.  The pointers live as long as the depth.
  std::vector<DepthLevel *> get_bid_levels() { return side_levels(levels_); }
  std::vector<DepthLevel *> get_ask_levels() { return side_levels(levels_ + SIZE); }

  // Read-only access to the levels beyond the visible ones, for C++ callers
  // that check or print the whole depth.
  const BidLevelMap &excess_bids() const { return excess_bids_; }
  const AskLevelMap &excess_asks() const { return excess_asks_; }

 private:
  static void check_price(Price price) {
    // A free slot has price 0: letting 0 address a level would turn a free
    // slot into a level and break the run of occupied slots.
    if (price == 0) throw std::invalid_argument("Depth: price 0 is not a level price");
  }

  // Whether a level priced `price` ranks behind one priced `than`.
  static bool is_worse(Price price, Price than, bool is_bid) {
    return is_bid ? price < than : price > than;
  }

  DepthLevel *side_begin(bool is_bid) { return is_bid ? levels_ : levels_ + SIZE; }

  void stamp(DepthLevel *level) {
    ++last_change_;
    level->last_change(last_change_);
  }

  DepthLevel *locate_level(Price price, bool is_bid, bool create) {
    check_price(price);
    DepthLevel *const first = side_begin(is_bid);
    for (int i = 0; i < SIZE; ++i) {
      DepthLevel *slot = first + i;
      const Price slot_price = slot->price();
      if (slot_price == price) return slot;
      if (!create) continue;
      if (slot_price == 0) {
        slot->init(price, false);
        return slot;
      }
      if (is_worse(slot_price, price, is_bid)) {
        open_visible_level(i, is_bid, price);
        return slot;
      }
    }
    return is_bid ? locate_excess(excess_bids_, price, create)
                  : locate_excess(excess_asks_, price, create);
  }

  template <class LevelMap>
  static DepthLevel *locate_excess(LevelMap &excess, Price price, bool create) {
    return create ? excess.find_or_insert(price) : excess.find(price);
  }

  // Opens a new level at visible position `index`, pushing the worse ones
  // one slot back and the last visible one into the excess map.
  void open_visible_level(int index, bool is_bid, Price price) {
    DepthLevel *const first = side_begin(is_bid);
    DepthLevel *const last = first + (SIZE - 1);
    if (last->price() != 0) {
      // It becomes the best excess level.
      if (is_bid)
        excess_bids_.push_best(*last);
      else
        excess_asks_.push_best(*last);
    }
    ++last_change_;
    for (int i = SIZE - 2; i >= index; --i) {
      first[i + 1] = first[i];
      if (first[i + 1].price() != 0) first[i + 1].last_change(last_change_);
    }
    first[index].init(price, false);
  }

  // Called when a level's last order has left.
  void remove_level(DepthLevel *level, bool is_bid) {
    if (level->is_excess()) {
      if (is_bid)
        excess_bids_.erase(level->price());
      else
        excess_asks_.erase(level->price());
      return;
    }
    ++last_change_;
    DepthLevel *const last = side_begin(is_bid) + (SIZE - 1);
    for (DepthLevel *slot = level; slot < last; ++slot) {
      if (slot == level || slot->price() != 0) {
        *slot = *(slot + 1);
        slot->last_change(last_change_);
      }
    }
    if (last->price() == 0) return;  // the side had free slots and closed up
    if (is_bid)
      refill_last(last, excess_bids_);
    else
      refill_last(last, excess_asks_);
    last->last_change(last_change_);
  }

  template <class LevelMap>
  static void refill_last(DepthLevel *last, LevelMap &excess) {
    if (excess.empty()) {
      last->init(0, false);
      return;
    }
    *last = excess.best();  // keeps the slot's own (visible) flag
    excess.pop_best();
  }

  void change_level_qty(Price price, bool increase, Quantity magnitude, bool is_bid) {
    DepthLevel *level = locate_level(price, is_bid, false);
    if (level == nullptr || magnitude == 0) return;
    if (increase)
      level->increase_qty(magnitude);
    else
      level->decrease_qty(magnitude);
    stamp(level);
  }

  bool changed_since_published(const DepthLevel &level) const {
    const ChangeId since = last_change_ - last_published_change_;
    return ChangeId(level.last_change() - last_published_change_ - 1u) < since;
  }

  static std::vector<DepthLevel *> side_levels(DepthLevel *first) {
    std::vector<DepthLevel *> result;
    result.reserve(SIZE);
    for (int i = 0; i < SIZE; ++i) result.push_back(first + i);
    return result;
  }

  friend struct DepthIdsForTests;  // lets a test start the ids near their wrap

  void copy_fields(const Depth &other) noexcept {
    for (int i = 0; i < SIZE * 2; ++i) {
      levels_[i] = other.levels_[i];
      levels_[i].last_change(other.levels_[i].last_change());
    }
    last_change_ = other.last_change_;
    last_published_change_ = other.last_published_change_;
    ignore_bid_fill_qty_ = other.ignore_bid_fill_qty_;
    ignore_ask_fill_qty_ = other.ignore_ask_fill_qty_;
  }

  DepthLevel levels_[SIZE * 2];
  ChangeId last_change_;
  ChangeId last_published_change_;
  Quantity ignore_bid_fill_qty_;
  Quantity ignore_ask_fill_qty_;
  BidLevelMap excess_bids_;
  AskLevelMap excess_asks_;
};

}  // namespace book
}  // namespace vantrel
