// The book's index of its resting orders: from an order's address to its
// entry in the bids or the asks.  It answers "where does this order rest"
// without walking the orders at its price.  An order that rests more than
// once (the same order added twice) is only counted; the book walks its
// level for it as it would without an index.
//
// Open addressing with linear probing in a power-of-two table kept at most
// three quarters full; an erase moves later entries of the run back, so
// there are no tombstones.
#pragma once

#include "types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel {
namespace book {

// The probing.  An Entry has a Key, `key()`, `is_free()`, `bits(key)` for
// the hash, and a free value made by `Entry()`.
template <class Entry>
class ProbeTable {
 public:
  typedef typename Entry::Key Key;

  // A copy starts empty: a book's copy rebuilds its tables from its own
  // maps before their first use (its pools are never in step), and the
  // entries' positions would be those of the other book's maps, which may
  // be gone by then.
  ProbeTable() = default;
  ProbeTable(const ProbeTable &) {}
  ProbeTable &operator=(const ProbeTable &other) {
    if (this != &other) *this = ProbeTable();
    return *this;
  }
  ProbeTable(ProbeTable &&) = default;
  ProbeTable &operator=(ProbeTable &&) = default;

  Entry *find(Key key) {
    if (size_ == 0) return nullptr;
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask_) {
      Entry &e = slots_[i];
      if (e.is_free()) return nullptr;
      if (e.key() == key) return &e;
    }
  }

  // The key's entry; when it was not there, a free slot that the caller
  // fills, and `added` is set.
  Entry &find_or_add(Key key, bool &added) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    std::size_t i = slot_of(key);
    for (; !slots_[i].is_free(); i = (i + 1) & mask_) {
      if (slots_[i].key() == key) {
        added = false;
        return slots_[i];
      }
    }
    ++size_;
    added = true;
    return slots_[i];
  }

  // Frees an entry that find() returned.
  void remove(Entry *entry) {
    std::size_t hole = std::size_t(entry - slots_.data());
    for (std::size_t j = (hole + 1) & mask_; !slots_[j].is_free(); j = (j + 1) & mask_) {
      const std::size_t home = slot_of(slots_[j].key());
      // The entry at j stays when its home lies cyclically in (hole, j].
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (!stays) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = Entry();
    --size_;
  }

  void clear() {
    for (Entry &e : slots_) e = Entry();
    size_ = 0;
  }

  // Starts loading the key's first slot, so that the miss overlaps with
  // other work before find() or find_or_add() needs it.
  void prefetch(Key key) const {
#if defined(__GNUC__)
    if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(key)]);
#else
    (void)key;
#endif
  }

  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t INITIAL_SLOTS = 64;

  std::size_t slot_of(Key key) const {
    return std::size_t((Entry::bits(key) * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void grow() {
    std::vector<Entry> old(slots_.empty() ? INITIAL_SLOTS : slots_.size() * 2);
    old.swap(slots_);  // slots_ is now the larger, empty table
    mask_ = slots_.size() - 1;
    shift_ = 64;
    for (std::size_t s = slots_.size(); s > 1; s >>= 1) --shift_;
    for (const Entry &e : old) {
      if (e.is_free()) continue;
      std::size_t i = slot_of(e.key());
      while (!slots_[i].is_free()) i = (i + 1) & mask_;
      slots_[i] = e;
    }
  }

  std::vector<Entry> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::size_t size_ = 0;
};

template <class Position>
class OrderIndex {
 public:
  struct Entry {
    typedef const void *Key;
    const void *order = nullptr;  // null marks a free slot
    Position position{};          // meaningful when exact
    uint32_t count = 0;           // entries of this order in the two maps
    bool is_buy = false;          // which map `position` is in
    bool exact = false;           // exactly one entry, at `position`

    Key key() const { return order; }
    bool is_free() const { return order == nullptr; }
    static uint64_t bits(Key key) { return uint64_t(reinterpret_cast<uintptr_t>(key)); }
  };

  // The order's entry, or null when the order does not rest.
  const Entry *find(const void *order) { return table_.find(order); }
  void prefetch(const void *order) const { table_.prefetch(order); }

  void insert(const void *order, Position position, bool is_buy) {
    bool added;
    Entry &e = table_.find_or_add(order, added);
    if (!added) {
      ++e.count;
      e.exact = false;
      e.position = Position();  // which entry is which is not kept
      return;
    }
    e.order = order;
    e.position = position;
    e.count = 1;
    e.is_buy = is_buy;
    e.exact = true;
  }

  // One entry of the order, at `position`, leaves its map.  False, with
  // nothing changed, when the index does not have the order there: the
  // entries were changed behind its back (trackers exchanged in place).
  bool erase(const void *order, Position position) {
    Entry *e = table_.find(order);
    if (e == nullptr || (e->exact && e->position != position)) return false;
    if (--e->count != 0) {
      e->exact = false;  // which entry remains is not known
      e->position = Position();
    } else {
      table_.remove(e);
    }
    return true;
  }

  void clear() { table_.clear(); }

 private:
  ProbeTable<Entry> table_;
};

// The last entry at each price of one resting map, so that a new order
// goes straight to its place behind the others at its price instead of
// descending the whole tree.  Kept in step with the map together with the
// book's index of resting orders.
template <class Position>
class LevelTails {
 public:
  struct Entry {
    typedef Price Key;
    Price price = 0;
    Position position{};
    bool used = false;

    Key key() const { return price; }
    bool is_free() const { return !used; }
    static uint64_t bits(Key key) { return uint64_t(key); }
  };

  // The last entry at `price`, or null when nothing rests there.
  Position *find(Price price) {
    Entry *e = table_.find(price);
    return e == nullptr ? nullptr : &e->position;
  }
  void set(Price price, Position position) {
    bool added;
    Entry &e = table_.find_or_add(price, added);
    e.price = price;
    e.position = position;
    e.used = true;
  }

  void remove(Price price) {
    Entry *e = table_.find(price);
    if (e != nullptr) table_.remove(e);
  }

  void clear() { table_.clear(); }

 private:
  ProbeTable<Entry> table_;
};

}  // namespace book
}  // namespace vantrel
