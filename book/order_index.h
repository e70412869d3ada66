// The book's index of its resting orders: from an order's address to its
// entry in the bids or the asks.  It answers "where does this order rest"
// without walking the orders at its price.  An order that rests more than
// once (the same order added twice) is only counted; the book walks its
// level for it as it would without an index.
//
// Open addressing with linear probing in a power-of-two table kept at most
// half full; an erase moves later entries of the run back, so there are no
// tombstones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel {
namespace book {

template <class Position>
class OrderIndex {
 public:
  struct Entry {
    const void *order;  // null marks a free slot
    Position position;  // meaningful when exact
    uint32_t count;     // entries of this order in the two maps
    bool is_buy;        // which map `position` is in
    bool exact;         // exactly one entry, at `position`
  };

  // The order's entry, or null when the order does not rest.
  const Entry *find(const void *order) const {
    if (size_ == 0) return nullptr;
    for (std::size_t i = slot_of(order);; i = (i + 1) & mask_) {
      const Entry &e = slots_[i];
      if (e.order == order) return &e;
      if (e.order == nullptr) return nullptr;
    }
  }

  void insert(const void *order, Position position, bool is_buy) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = slot_of(order);
    for (;; i = (i + 1) & mask_) {
      Entry &e = slots_[i];
      if (e.order == order) {
        ++e.count;
        e.exact = false;
        return;
      }
      if (e.order == nullptr) break;
    }
    slots_[i] = Entry{order, position, 1, is_buy, true};
    ++size_;
  }

  // One entry of the order has left its map.
  void erase(const void *order) {
    if (size_ == 0) return;
    std::size_t i = slot_of(order);
    for (;; i = (i + 1) & mask_) {
      if (slots_[i].order == order) break;
      if (slots_[i].order == nullptr) return;
    }
    Entry &e = slots_[i];
    if (--e.count != 0) {
      e.exact = false;  // which entry remains is not known
      return;
    }
    // Move back every later entry of the run that may sit in the hole.
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & mask_; slots_[j].order != nullptr; j = (j + 1) & mask_) {
      const std::size_t home = slot_of(slots_[j].order);
      // j may move to the hole when its home is not in (hole, j].
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (!stays) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole].order = nullptr;
    --size_;
  }

  void clear() {
    for (Entry &e : slots_) e.order = nullptr;
    size_ = 0;
  }

  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t INITIAL_SLOTS = 64;

  std::size_t slot_of(const void *order) const {
    const uint64_t bits = uint64_t(reinterpret_cast<uintptr_t>(order)) * 0x9E3779B97F4A7C15ull;
    return std::size_t(bits >> shift_);
  }

  void grow() {
    std::vector<Entry> old;
    old.swap(slots_);
    const std::size_t slots = old.empty() ? INITIAL_SLOTS : old.size() * 2;
    slots_.assign(slots, Entry{nullptr, Position(), 0, false, false});
    mask_ = slots - 1;
    shift_ = 64;
    for (std::size_t s = slots; s > 1; s >>= 1) --shift_;
    size_ = 0;
    for (const Entry &e : old) {
      if (e.order == nullptr) continue;
      std::size_t i = slot_of(e.order);
      while (slots_[i].order != nullptr) i = (i + 1) & mask_;
      slots_[i] = e;
      ++size_;
    }
  }

  std::vector<Entry> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::size_t size_ = 0;
};

}  // namespace book
}  // namespace vantrel
