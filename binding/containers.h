// What the container files share: the depth level vector with the origin of
// each element, the order tracker map, their cursors and value conversions,
// and the argument kinds for iterators.
#pragma once

#include "frame/iterator.h"
#include "frame/kit.h"
#include "frame/runtime.h"
#include "type_ids.h"

#include "book/comparable_price.h"
#include "book/depth_level.h"
#include "book/order_book.h"
#include "simple/simple_order.h"

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace containers {

using vantrel::book::ComparablePrice;
using vantrel::book::DepthLevel;

typedef std::shared_ptr<vantrel::simple::SimpleOrder> OrderPtr;
typedef vantrel::book::OrderBook<OrderPtr> Book;
typedef Book::Tracker Tracker;
typedef Book::TrackerMap TrackerMap;
typedef std::vector<DepthLevel *> Levels;

// Where a native pointer is valid: while `root` keeps `generation`.
struct Origin {
  const void *root = nullptr;
  uint64_t generation = 0;
  bool alive() const { return frame::liveness::alive(root, generation); }
};

// The origin of a pointer given from Python: the root of a wrapper that
// points into another object, else the object's own token (opened here when
// its owner never opened one; destroying the object closes it).
Origin origin_of(const void *ptr, const frame::SwigPyObject *wrapper);

// The origin of a container reached through `target`: the container's own
// token, or the root of a wrapper that points into another object.
template <class T>
Origin container_of(const kit::Target<T> &target) {
  if (target.wrapper && frame::root_of(target.wrapper)) return {target.wrapper->root, target.wrapper->generation};
  return {static_cast<const void *>(target.ptr), frame::liveness::current(static_cast<const void *>(target.ptr))};
}

// ---- the depth level vector ------------------------------------------------------

// The native vector, and beside it where each element may be followed.
// Every vector this module makes is one; its liveness token is open for as
// long as it exists.
class LevelVector : public Levels {
 public:
  std::vector<Origin> origins;
};

// One element with its origin.
struct Slot {
  DepthLevel *level = nullptr;
  Origin origin;
};

// A new vector (its token opened); throws bad_alloc.
LevelVector *new_levels();
// The vector behind an argument; container_gone for a vector that this
// module did not make.
LevelVector &levels_of(Levels *vector);
// Makes the Python object of a new vector, destroying it on failure.
PyObject *levels_to_python(LevelVector *vector, bool constructed);
void delete_levels(Levels *vector);

// A wrapper of the pointed level that does not own it, or None.
PyObject *level_to_python(const Slot &slot);

struct VectorCursor {
  LevelVector *vector = nullptr;
  Origin container;
  ptrdiff_t index = 0;

  void check_container() const {
    if (!container.alive()) throw swig::container_gone();
  }
  void check() const { check_container(); }
  bool same(const VectorCursor &o) const { return vector == o.vector && index == o.index; }
  bool readable() const { return index >= 0 && static_cast<size_t>(index) < vector->size(); }
  void forward() { move(1); }
  void backward() { move(-1); }
  void advance(uint64_t n) { move_by(n, false); }
  void retreat(uint64_t n) { move_by(n, true); }
  ptrdiff_t distance_to(const VectorCursor &o) const { return difference(o.index, index, o.vector); }
  Slot element() const { return {(*vector)[index], vector->origins[index]}; }

 protected:
  void move(ptrdiff_t n);
  void move_by(uint64_t n, bool back);
  ptrdiff_t difference(ptrdiff_t a, ptrdiff_t b, const LevelVector *other) const;
};

// Reverse: `index` is the underlying forward position, one past the element.
struct VectorReverseCursor : VectorCursor {
  bool same(const VectorReverseCursor &o) const { return VectorCursor::same(o); }
  bool readable() const { return index > 0 && static_cast<size_t>(index) <= vector->size(); }
  void forward() { move(-1); }
  void backward() { move(1); }
  void advance(uint64_t n) { move_by(n, true); }
  void retreat(uint64_t n) { move_by(n, false); }
  ptrdiff_t distance_to(const VectorReverseCursor &o) const { return difference(index, o.index, o.vector); }
  Slot element() const { return {(*vector)[index - 1], vector->origins[index - 1]}; }
};

// ---- the order tracker map ---------------------------------------------------------

typedef TrackerMap::iterator Position;

// A map position: a node or the end, and a copy of the node's key by which
// the position is found again before every use.  Nothing is read through a
// position that is not found in its map.
//
// A map made from Python loses entries only through this module's functions,
// which renew its entry token: while that token is unchanged, a position
// found once is still there.  A book's resting map makes and releases every
// node through a counting pool of its own: while the map holds the same pool
// and its count is unchanged, no node came or went, and a position found
// once is still there.  Other positions are looked up every time.
struct MapCursor {
  TrackerMap *map = nullptr;
  Origin container;
  Position pos;
  std::optional<ComparablePrice> key;
  bool own_map = false;
  mutable uint64_t found_in = 0;  // the entry token's generation when last found
  // The map's pool and its count when last found (serial 0: no pool).
  mutable uint64_t pool_serial = 0;
  mutable uint64_t pool_changes = 0;

  static MapCursor at(TrackerMap *map, const Origin &container, Position pos, bool own_map) {
    MapCursor c;
    c.map = map;
    c.container = container;
    c.own_map = own_map;
    c.set(pos);
    return c;
  }
  void check_container() const {
    if (!container.alive()) throw swig::container_gone();
  }
  void check() const;
  bool same(const MapCursor &o) const { return map == o.map && pos == o.pos; }
  bool readable() const { return pos != map->end(); }
  void forward() {
    if (pos == map->end()) throw swig::stop_iteration();
    set(std::next(pos));
  }
  void backward() {
    if (pos == map->begin()) throw swig::stop_iteration();
    set(std::prev(pos));
  }
  void advance(uint64_t n) {
    for (; n; --n) forward();
  }
  void retreat(uint64_t n) {
    for (; n; --n) backward();
  }
  ptrdiff_t distance_to(const MapCursor &o) const;
  const TrackerMap::value_type &element() const { return *pos; }

 protected:
  // A position reached from a valid one (or taken from the map) is valid now.
  void set(Position p) {
    pos = p;
    if (p == map->end())
      key.reset();
    else
      key.emplace(p->first);
    found_in = own_map ? frame::entries::current(map) : 0;
    note_pool();
  }
  void note_pool() const {
    const vantrel::book::NodePool *pool = own_map ? nullptr : map->get_allocator().pool();
    pool_serial = pool ? pool->serial() : 0;
    pool_changes = pool ? pool->changes() : 0;
  }
  bool pool_unchanged() const {
    if (pool_serial == 0) return false;
    const vantrel::book::NodePool *pool = map->get_allocator().pool();
    return pool && pool->serial() == pool_serial && pool->changes() == pool_changes;
  }
};

// Reverse: `pos` is the underlying forward position, one past the element.
struct MapReverseCursor : MapCursor {
  static MapReverseCursor at(TrackerMap *map, const Origin &container, Position pos, bool own_map) {
    MapReverseCursor c;
    c.map = map;
    c.container = container;
    c.own_map = own_map;
    c.set(pos);
    return c;
  }
  bool same(const MapReverseCursor &o) const { return MapCursor::same(o); }
  bool readable() const { return pos != map->begin(); }
  void forward() {
    if (pos == map->begin()) throw swig::stop_iteration();
    set(std::prev(pos));
  }
  void backward() {
    if (pos == map->end()) throw swig::stop_iteration();
    set(std::next(pos));
  }
  void advance(uint64_t n) {
    for (; n; --n) forward();
  }
  void retreat(uint64_t n) {
    for (; n; --n) backward();
  }
  ptrdiff_t distance_to(const MapReverseCursor &o) const;
  const TrackerMap::value_type &element() const { return *std::prev(pos); }
};

// New owning objects: a key copy, a tracker copy, a (key, tracker) tuple.
PyObject *key_to_python(const ComparablePrice &key);
PyObject *tracker_to_python(const Tracker &tracker);
// The entry is copied before any Python object is made: making one may run
// Python code that changes the map.
PyObject *entry_to_python(TrackerMap::value_type entry);

// ---- value conversions ----------------------------------------------------------------

struct from_oper {
  PyObject *operator()(const Slot &slot) const { return level_to_python(slot); }
  PyObject *operator()(const TrackerMap::value_type &entry) const { return entry_to_python(entry); }
};
struct from_key_oper {
  PyObject *operator()(const TrackerMap::value_type &entry) const { return key_to_python(entry.first); }
};
struct from_value_oper {
  PyObject *operator()(const TrackerMap::value_type &entry) const { return tracker_to_python(entry.second); }
};

// ---- iterator arguments ------------------------------------------------------------------

// A SwigPyIterator over the given cursor type, open or bounded.  Overload
// selection tests the iterator's dynamic type: None, other iterator kinds and
// other objects do not fit.
template <class Cursor, kit::Text Spelled>
struct IteratorArg {
  typedef swig::SwigPyIterator_T<Cursor> Iterator;
  typedef Iterator *value;

  // 0 and the iterator, kDeadObject, or another error code.
  static int read(PyObject *o, Iterator *&out) {
    out = nullptr;
    if (o == Py_None) return kit::kTypeError;
    void *p = nullptr;
    int code = kit::convert_pointer(o, swig::SwigPyIterator::descriptor(), 0, &p);
    if (code != 0) return code;
    if (!p) return kit::kTypeError;
    out = dynamic_cast<Iterator *>(static_cast<swig::SwigPyIterator *>(p));
    return out ? 0 : kit::kTypeError;
  }
  static bool check(PyObject *o) {
    Iterator *ignored;
    int code = read(o, ignored);
    return code == 0 || code == kit::kDeadObject;
  }
  static bool convert(PyObject *o, value &out, kit::Site site) {
    int code = read(o, out);
    return code == 0 || kit::pointer_error(code, site, Spelled.s);
  }
  static Iterator *pass(value v) { return v; }
};

// An overload without arguments.  (kit::Sig with no argument kinds trips
// -Wunused-but-set-parameter in its unpacking.)
template <auto Fn>
struct NoArgs {
  static constexpr int arity = 0;
  static bool check(PyObject *const *) { return true; }
  static PyObject *call(const char *, PyObject *const *) {
    try {
      return kit::finish(Fn());
    } catch (...) {
      kit::translate_exception();
      return nullptr;
    }
  }
};

}  // namespace containers
