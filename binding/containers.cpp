/*
 * Ties the pointers and iterators handed to Python to the life of the native object behind them. A
 * level vector has its liveness token opened when it is made and closed when it is deleted, and
 * its elements carry the root and generation under which they may be followed. Vector cursors hold
 * a plain index, so moving one needs only an overflow check. Map cursors hold a node that may
 * vanish, so they must pass check() before use. Map entries leave as owned copies, levels as
 * borrowed wrappers.
 */
#include "containers.h"

#include <new>

namespace containers {

Origin origin_of(const void *ptr, const frame::SwigPyObject *wrapper) {
  if (!ptr) return {};
  // The wrapper's root goes first: a pointer into another object is valid only as long as that
  // object, which a token under the pointer's own address would not follow.
  if (wrapper && frame::root_of(wrapper)) return {wrapper->root, wrapper->generation};
  uint64_t generation = frame::liveness::current(ptr);
  if (!generation) generation = frame::liveness::open(ptr);
  return {ptr, generation};
}

// ---- the depth level vector ---------------------------------------------------------

LevelVector *new_levels() {
  LevelVector *vector = new LevelVector();
  frame::liveness::open(static_cast<Levels *>(vector));
  return vector;
}

LevelVector &levels_of(Levels *vector) {
  if (!frame::liveness::current(vector)) throw swig::container_gone();
  return *static_cast<LevelVector *>(vector);
}

PyObject *levels_to_python(LevelVector *vector, bool constructed) {
  Levels *base = vector;
  PyObject *result = constructed ? kit::constructed(base, types::DepthLevelVector)
                                 : kit::owned(base, types::DepthLevelVector);
  if (!result) delete_levels(base);
  return result;
}

void delete_levels(Levels *vector) {
  if (!vector) return;
  // A vector that this module did not make has no token and no origins.
  bool ours = frame::liveness::current(vector) != 0;
  frame::liveness::close(vector);
  // The token had to be read before it was closed, since it decides the type to delete.
  // std::vector has no virtual destructor, so a LevelVector must be deleted as one for its origins
  // to be released too.
  if (ours)
    delete static_cast<LevelVector *>(vector);
  else
    delete vector;
}

PyObject *level_to_python(const Slot &slot) {
  return frame::wrap_borrowed(slot.level, types::record(types::DepthLevel), slot.origin.root,
                              slot.origin.generation);
}

void VectorCursor::move(ptrdiff_t n) {
  ptrdiff_t moved;
  if (__builtin_add_overflow(index, n, &moved)) throw swig::stop_iteration();
  index = moved;
}

void VectorCursor::move_by(uint64_t n, bool back) {
  // Positions are plain indices: moving never reads, and a position outside
  // the vector only fails when it is read or used.
  ptrdiff_t moved;
  // The builtins compute with the unsigned n as it is, without a narrowing cast. With a 64-bit
  // ptrdiff_t, index 5 and n = 2^63, moving back still fits, while moving forward overflows and
  // throws with the index unchanged.
  bool overflow = back ? __builtin_sub_overflow(index, n, &moved) : __builtin_add_overflow(index, n, &moved);
  if (overflow) throw swig::stop_iteration();
  index = moved;
}

ptrdiff_t VectorCursor::difference(ptrdiff_t a, ptrdiff_t b, const LevelVector *other) const {
  if (other != vector) throw std::invalid_argument("iterators of different containers");
  ptrdiff_t d;
  if (__builtin_sub_overflow(a, b, &d)) throw std::invalid_argument("iterators of different containers");
  return d;
}

// ---- the order tracker map ------------------------------------------------------------

void MapCursor::check() const {
  check_container();
  if (pos == map->end()) return;
  if (own_map && found_in == frame::entries::current(map)) return;
  if (pool_unchanged()) return;
  // The node is compared, never read: it may have been freed.
  for (Position it = map->lower_bound(*key); it != map->end() && !(*key < it->first); ++it) {
    if (it == pos) {
      // Records the state in which the node was found, so the next check can return early until an
      // entry goes.
      if (own_map) found_in = frame::entries::current(map);
      note_pool();
      return;
    }
  }
  throw swig::position_lost();
}

ptrdiff_t MapCursor::distance_to(const MapCursor &o) const {
  if (o.map != map) throw std::invalid_argument("iterators of different containers");
  ptrdiff_t steps = 0;
  // With three entries, first to end gives 3; end to first throws at once, because the walk only
  // goes forward.
  for (Position it = pos; it != o.pos; ++it, ++steps)
    if (it == map->end()) throw std::invalid_argument("the iterators never meet");
  return steps;
}

ptrdiff_t MapReverseCursor::distance_to(const MapReverseCursor &o) const {
  if (o.map != map) throw std::invalid_argument("iterators of different containers");
  ptrdiff_t steps = 0;
  for (Position it = pos; it != o.pos; --it, ++steps)
    if (it == map->begin()) throw std::invalid_argument("the iterators never meet");
  return steps;
}

namespace {

template <class T>
PyObject *owned_copy(const T &value, types::Id record) {
  T *copy = new T(value);
  PyObject *result = frame::wrap_pointer(copy, types::record(record), frame::kOwn);
  if (!result) delete copy;
  return result;
}

}  // namespace

PyObject *key_to_python(const ComparablePrice &key) { return owned_copy(key, types::ComparablePrice); }

PyObject *tracker_to_python(const Tracker &tracker) { return owned_copy(tracker, types::OrderTracker); }

PyObject *entry_to_python(TrackerMap::value_type entry) {
  PyObject *key = key_to_python(entry.first);
  if (!key) return nullptr;
  PyObject *tracker = tracker_to_python(entry.second);
  if (!tracker) {
    Py_DECREF(key);
    return nullptr;
  }
  PyObject *pair = PyTuple_New(2);
  if (!pair) {
    Py_DECREF(key);
    Py_DECREF(tracker);
    return nullptr;
  }
  // SET_ITEM takes over both references, so neither object is released here.
  PyTuple_SET_ITEM(pair, 0, key);
  PyTuple_SET_ITEM(pair, 1, tracker);
  return pair;
}

}  // namespace containers
