// Allocation for the book's maps of trackers.
//
// The book keeps an index from each resting order to its map entry, so that
// a cancel or replace goes straight to the entry instead of walking every
// order at the order's price.  The maps are open to callers, though (live
// views from Python may insert, erase, clear or swap them), and nobody tells
// the book.  So every node a resting map makes or releases goes through a
// pool of that map's own that counts it: the book compares the counts, and
// whether each map still holds its own pool, with what its own changes
// explain, and rebuilds the index when they differ.  The pool travels with
// the nodes when maps swap or move them, and no two maps hold one pool, so
// the pool a map holds names the nodes it holds.  A count can only miss a
// change that moves nodes without allocating them (merge, node handles):
// a match_order override is given a map it may merge into or out of, and
// the book compares that map's size, which such a move changes, with what
// its own changes explain.
//
// The pool also keeps released nodes for reuse.  All allocators compare
// equal: every node is a separate block of the global operator new, so any
// allocator may release any other's node.  A default-constructed allocator
// has no pool and neither counts nor keeps anything.
//
// One book and its maps are used by one thread at a time, so the pool has
// no lock; its users are counted by hand for the same reason.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace vantrel {
namespace book {

class NodePool {
 public:
  // A new pool with no users; the first allocator made with it keeps it.
  static NodePool *create() { return new NodePool(); }

  void retain() noexcept { ++users_; }
  void release() noexcept {
    if (--users_ == 0) destroy(this);
  }

  // Nodes made and released through this pool so far.
  uint64_t changes() const noexcept { return changes_; }
  // Distinct for every pool the process makes, so that a pool made where
  // a freed one was is not taken for it.
  uint64_t serial() const noexcept { return serial_; }

  void *allocate(std::size_t size) {
    void *block;
    if (free_ != nullptr && size == node_size_) {
      block = free_;
      free_ = free_->next;
      --free_count_;
    } else {
      block = ::operator new(size);
    }
    ++changes_;
    return block;
  }

  void deallocate(void *block, std::size_t size) noexcept {
    ++changes_;
    if (node_size_ == 0 && size >= sizeof(FreeNode)) node_size_ = size;
    if (size == node_size_ && free_count_ < MAX_KEPT) {
      free_ = new (block) FreeNode{free_};
      ++free_count_;
    } else {
      ::operator delete(block);
    }
  }

  NodePool(const NodePool &) = delete;
  NodePool &operator=(const NodePool &) = delete;

 private:
  struct FreeNode {
    FreeNode *next;
  };
  // Enough for the churn of a busy book; beyond it nodes go back at once.
  static constexpr std::size_t MAX_KEPT = 16384;

  NodePool() : serial_(next_serial()) {}
  static uint64_t next_serial() noexcept {
    static std::atomic<uint64_t> last{0};  // books of other threads make pools too
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  // Out of line: inlined, the compiler cannot tell that a pool still in use
  // by another allocator is never the one deleted.
  [[gnu::noinline]] static void destroy(NodePool *pool) noexcept { delete pool; }
  ~NodePool() {
    while (free_ != nullptr) {
      FreeNode *next = free_->next;
      ::operator delete(free_);
      free_ = next;
    }
  }

  uint64_t changes_ = 0;
  uint64_t serial_;
  std::size_t users_ = 0;
  std::size_t node_size_ = 0;  // the one size kept, learnt from the first release
  FreeNode *free_ = nullptr;
  std::size_t free_count_ = 0;
};

template <class T>
class TrackerAllocator {
 public:
  typedef T value_type;
  // The pool travels with the nodes when maps exchange them, so the count
  // follows the nodes; a copy of a map starts without a pool.
  typedef std::true_type propagate_on_container_swap;
  typedef std::true_type propagate_on_container_move_assignment;
  typedef std::false_type propagate_on_container_copy_assignment;
  typedef std::false_type is_always_equal;

  TrackerAllocator() noexcept : pool_(nullptr) {}
  explicit TrackerAllocator(NodePool *pool) noexcept : pool_(pool) { retain(); }
  TrackerAllocator(const TrackerAllocator &other) noexcept : pool_(other.pool_) { retain(); }
  // A move hands the pool over, so that a map that gives its nodes away
  // (by a move or a swap) gives its pool with them: no two maps share one.
  TrackerAllocator(TrackerAllocator &&other) noexcept : pool_(other.pool_) {
    other.pool_ = nullptr;
  }
  template <class U>
  TrackerAllocator(const TrackerAllocator<U> &other) noexcept : pool_(other.pool()) {
    retain();
  }
  TrackerAllocator &operator=(const TrackerAllocator &other) noexcept {
    if (other.pool_ != nullptr) other.pool_->retain();
    if (pool_ != nullptr) pool_->release();
    pool_ = other.pool_;
    return *this;
  }
  TrackerAllocator &operator=(TrackerAllocator &&other) noexcept {
    if (this != &other) {
      if (pool_ != nullptr) pool_->release();
      pool_ = other.pool_;
      other.pool_ = nullptr;
    }
    return *this;
  }
  ~TrackerAllocator() {
    if (pool_ != nullptr) pool_->release();
  }

  T *allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (pool_ == nullptr) return static_cast<T *>(::operator new(n * sizeof(T)));
    return static_cast<T *>(pool_->allocate(n * sizeof(T)));
  }
  void deallocate(T *p, std::size_t n) noexcept {
    if (pool_ == nullptr)
      ::operator delete(p);
    else
      pool_->deallocate(p, n * sizeof(T));
  }

  TrackerAllocator select_on_container_copy_construction() const { return TrackerAllocator(); }

  NodePool *pool() const noexcept { return pool_; }

  friend bool operator==(const TrackerAllocator &, const TrackerAllocator &) noexcept {
    return true;
  }
  friend bool operator!=(const TrackerAllocator &, const TrackerAllocator &) noexcept {
    return false;
  }

 private:
  void retain() noexcept {
    if (pool_ != nullptr) pool_->retain();
  }

  NodePool *pool_;
};

}  // namespace book
}  // namespace vantrel
