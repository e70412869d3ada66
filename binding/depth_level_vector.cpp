// depth_level_vector: std::vector< vantrel::book::DepthLevel * > as a Python
// mutable sequence, with the vector's own operations by their names.
//
// Every element keeps the origin of its pointer (the depth, book or level
// object that must still exist for the pointer to be followed), so that an
// element read later becomes a ReferenceError instead of a dangling pointer
// once what it points into is gone.  Iterator positions are indices, which a
// reallocation cannot leave dangling.
#include "containers.h"
#include "frame/kit.h"
#include "frame/table.h"

#include <Python.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>

namespace {

using namespace kit;
using namespace containers;
using swig::container_call;

// Adjacent string literals join, so the spellings built on this one follow it when it changes. The
// same texts name the argument kinds and fill the prototype lists, which keeps the two in step.
#define DLV_VECTOR "std::vector< vantrel::book::DepthLevel * >"
// Written out in full with the allocator instead of being built from DLV_VECTOR, so a change of
// the element type has to be made here as well.
#define DLV_SEQUENCE "std::vector< vantrel::book::DepthLevel *,std::allocator< vantrel::book::DepthLevel * > > const &"
#define DLV_DIFF DLV_VECTOR "::difference_type"
#define DLV_SIZE DLV_VECTOR "::size_type"
#define DLV_VALUE DLV_VECTOR "::value_type"
#define DLV_ITER DLV_VECTOR "::iterator"

using Vec = Self<Levels, types::DepthLevelVector, DLV_VECTOR " *">;
using ConstVec = Self<const Levels, types::DepthLevelVector, DLV_VECTOR " const *">;
using OtherVec = Ref<Levels, types::DepthLevelVector, DLV_VECTOR " &">;
using Diff = I64<DLV_DIFF>;
using Size = U64<DLV_SIZE>;

typedef const Target<Levels> &V;
typedef const Target<const Levels> &CV;

// The most elements a vector can hold.
size_t max_elements() { return std::min(Levels().max_size(), std::vector<Origin>().max_size()); }

// ---- argument kinds ------------------------------------------------------------------

// A level pointer (None is null) with its origin.
template <Text Spelled>
struct LevelArg {
  typedef PointerKind<DepthLevel, types::DepthLevel, Spelled, Null::allowed> Pointer;
  typedef Slot value;
  static bool check(PyObject *o) { return Pointer::check(o); }
  // The pointer kind checks the type and reports the error. What is added here is the origin,
  // worked out from the pointer and the wrapper it came through, so that a level never reaches the
  // vector without one.
  static bool convert(PyObject *o, value &out, Site site) {
    Target<DepthLevel> target;
    if (!Pointer::convert(o, target, site)) return false;
    out.level = target.ptr;
    out.origin = origin_of(target.ptr, target.wrapper);
    return true;
  }
  static const Slot &pass(const value &v) { return v; }
};
using Value = LevelArg<DLV_VALUE>;

// Elements given as a sequence argument, always copied (so that a vector
// assigned to a slice of itself reads as the copy it was before).
struct Items {
  // levels[k] and origins[k] describe one element, so the two arrays must have the same length;
  // size() looks at the first only.
  std::vector<DepthLevel *> levels;
  std::vector<Origin> origins;
  // Filled only when a general Python sequence is read item by item. A copy taken from a vector
  // object, or by copy_items, leaves it empty and relies on the origins alone.
  KeptObjects kept;
  size_t size() const { return levels.size(); }
};

// A vector object, or any other Python sequence of levels and None.
template <Text Spelled>
struct SequenceArg {
  typedef Items value;

  // None and a vector whose object is gone pass this test although convert reports an error for
  // both: that way the caller learns the real cause instead of a mere mismatch. Python errors met
  // on the way are cleared, because the answer is a plain yes or no.
  static bool check(PyObject *o) {
    if (o == Py_None) return true;
    if (frame::find_wrapper(o)) {
      void *ignored = nullptr;
      int code = convert_pointer(o, types::record(types::DepthLevelVector), 0, &ignored);
      return code == 0 || code == kDeadObject;
    }
    if (!PySequence_Check(o)) return false;
    Py_ssize_t n = PySequence_Size(o);
    if (n < 0) {
      PyErr_Clear();
      return false;
    }
    // A length no vector can take is refused by the conversion, before
    // any item is read.
    if (static_cast<size_t>(n) > max_elements()) return true;
    // These items are only looked at. read() fetches and converts each one again and does not rely
    // on this pass, since a Python sequence may answer differently the second time.
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject *item = PySequence_GetItem(o, i);
      if (!item) {
        PyErr_Clear();
        return false;
      }
      bool fits = Value::check(item);
      Py_DECREF(item);
      if (!fits) return false;
    }
    return true;
  }

  // The length_error that read() throws for an impossible length ends here as a MemoryError, like
  // a real shortage. On failure `out` may be partly filled and must not be used.
  static bool convert(PyObject *o, value &out, Site site) {
    try {
      return read(o, out, site);
    } catch (const std::bad_alloc &) {
      PyErr_NoMemory();
    } catch (const std::length_error &) {
      PyErr_NoMemory();
    }
    return false;
  }
  static const Items &pass(const value &v) { return v; }

 private:
  static bool read(PyObject *o, value &out, Site site) {
    if (o == Py_None) return null_reference(site, Spelled.s);
    if (frame::find_wrapper(o)) {
      void *p = nullptr;
      int code = convert_pointer(o, types::record(types::DepthLevelVector), 0, &p);
      if (code != 0) return pointer_error(code, site, Spelled.s);
      Levels *vector = static_cast<Levels *>(p);
      // A pointer of the right type is not enough: the vector must also still be current, and this
      // is asked before levels_of follows it.
      if (!frame::liveness::current(vector)) return pointer_error(kDeadObject, site, Spelled.s);
      LevelVector &source = levels_of(vector);
      out.levels.assign(source.begin(), source.end());
      out.origins.assign(source.origins.begin(), source.origins.end());
      return true;
    }
    if (!PySequence_Check(o)) return argument_error(kTypeError, site, Spelled.s);
    Py_ssize_t n = PySequence_Size(o);
    if (n < 0) {
      PyErr_Clear();
      return argument_error(kTypeError, site, Spelled.s);
    }
    if (static_cast<size_t>(n) > max_elements()) throw std::length_error("sequence too long");
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject *item = PySequence_GetItem(o, i);
      if (!item) {
        PyErr_Clear();
        return argument_error(kTypeError, site, Spelled.s);
      }
      // The item is kept before its pointer is taken. A sequence that makes its items on demand
      // may hold no reference of its own, and without this one the Py_DECREF below could end the
      // item while its level is still to be stored.
      if (!out.kept.keep(item)) {
        Py_DECREF(item);
        return false;
      }
      // None leaves the slot at its defaults and the code at 0, so it is stored like the elements
      // that resize adds when no value is given.
      Slot slot;
      int code = 0;
      if (item != Py_None) {
        void *p = nullptr;
        SwigPyObject *wrapper = nullptr;
        code = convert_pointer(item, types::record(types::DepthLevel), 0, &p, &wrapper);
        if (code == 0) {
          slot.level = static_cast<DepthLevel *>(p);
          slot.origin = origin_of(p, wrapper);
        }
      }
      Py_DECREF(item);
      // Anything but a dead object counts as a TypeError, and the message names the sequence type
      // instead of the item's, because the argument is refused as a whole.
      if (code != 0) return pointer_error(code == kDeadObject ? kDeadObject : kTypeError, site, Spelled.s);
      out.levels.push_back(slot.level);
      out.origins.push_back(slot.origin);
    }
    return true;
  }
};
using Sequence = SequenceArg<DLV_SEQUENCE>;

// The slice is passed on as a borrowed pointer, without a reference of its own, so it is good for
// the length of the call only. Its fields are read later, by slice_bounds, when the vector's size
// is known.
struct SliceArg {
  typedef PyObject *value;
  static bool check(PyObject *o) { return PySlice_Check(o); }
  static bool convert(PyObject *o, value &out, Site site) {
    if (!PySlice_Check(o)) return argument_error(kTypeError, site, "PySliceObject *");
    out = o;
    return true;
  }
  static PyObject *pass(value v) { return v; }
};

using VecIterator = IteratorArg<VectorCursor, DLV_ITER>;
typedef swig::SwigPyIterator_T<VectorCursor> *P;

// ---- storage -------------------------------------------------------------------------

// Room for n elements in both arrays, before anything changes: the changes
// that follow cannot fail.
void reserve(LevelVector &v, size_t n) {
  // Tested first so that an impossible size ends as bad_alloc; std::vector::reserve would throw
  // length_error instead. The limit is the smaller of the two arrays' limits, so it holds for
  // both.
  if (n > max_elements()) throw std::bad_alloc();
  v.reserve(n);
  v.origins.reserve(n);
}

// The size after adding `more` elements. The test subtracts because the sum could wrap: 3 +
// 18446744073709551615 is 2 in 64 bits, which would pass for a small vector.
size_t grown(const LevelVector &v, size_t more) {
  if (more > max_elements() - v.size()) throw std::bad_alloc();
  return v.size() + more;
}

// Room for n elements when the vector grows to n: as a std::vector grows,
// at least twice its capacity at a time, so that appending one by one
// takes linear time.
void reserve_to_grow(LevelVector &v, size_t n) {
  // Appending to an empty vector takes the capacity through 1, 2, 4, 8; with capacity 8, a growth
  // to 9 reserves 16 and a growth to 20 reserves 20. Above half the limit the doubling could
  // overflow, so the limit itself is used. Both capacities are tested because the arrays may have
  // grown differently.
  if (n <= v.capacity() && n <= v.origins.capacity()) return;
  const size_t doubled = v.capacity() > max_elements() / 2 ? max_elements() : 2 * v.capacity();
  reserve(v, n > doubled ? n : doubled);
}

Slot slot_at(const LevelVector &v, size_t i) { return {v[i], v.origins[i]}; }

// Level and origin are always written together. If one were changed without the other, a pointer
// would be judged by the lifetime of some other element's object.
void put(LevelVector &v, size_t i, const Slot &x) {
  v[i] = x.level;
  v.origins[i] = x.origin;
}

// Removes the half-open range [first, last) from both arrays; equal ends remove nothing. The
// capacity stays as it was, which set_slice and the undo steps below make use of.
void erase(LevelVector &v, size_t first, size_t last) {
  v.erase(v.begin() + first, v.begin() + last);
  v.origins.erase(v.origins.begin() + first, v.origins.begin() + last);
}

// Room is made in both arrays before either is touched, so that a shortage cannot leave them with
// different lengths. The positions are computed from begin() only afterwards, because making room
// may move the storage. `at` may equal size(), which appends.
void insert(LevelVector &v, size_t at, const Items &items) {
  reserve_to_grow(v, grown(v, items.size()));
  v.insert(v.begin() + at, items.levels.begin(), items.levels.end());
  v.origins.insert(v.origins.begin() + at, items.origins.begin(), items.origins.end());
}

// Inserts n copies of one slot. The callers pass a slot of their own, never a reference into v, so
// it stays valid when the arrays move.
void insert(LevelVector &v, size_t at, size_t n, const Slot &x) {
  reserve_to_grow(v, grown(v, n));
  v.insert(v.begin() + at, n, x.level);
  v.origins.insert(v.origins.begin() + at, n, x.origin);
}

void push(LevelVector &v, const Slot &x) { insert(v, v.size(), 1, x); }

// Going down, n is within both capacities, so nothing is reserved and x is not used. Going up, x
// fills the new places only; the elements already there keep their values.
void resize(LevelVector &v, size_t n, const Slot &x) {
  reserve_to_grow(v, n);
  v.resize(n, x.level);
  v.origins.resize(n, x.origin);
}

// ---- indices and slices -----------------------------------------------------------------

size_t checked_index(const LevelVector &v, ptrdiff_t i) {
  // Signed arithmetic, so that negative indices compare properly. With five elements, -1 gives 4
  // and -5 gives 0, while -6 and 5 throw; on an empty vector every index throws.
  ptrdiff_t size = static_cast<ptrdiff_t>(v.size());
  if (i < 0) {
    if (i < -size) throw std::out_of_range("index out of range");
    return static_cast<size_t>(i + size);
  }
  if (i >= size) throw std::out_of_range("index out of range");
  return static_cast<size_t>(i);
}

// Bounds as asked for, not yet fitted to the vector: start and stop may lie outside it on either
// side until span() clamps them.
struct Bounds {
  ptrdiff_t start, stop, step;
};

// Reads a slice object for the current size: a missing step is 1, a missing
// start 0 (size - 1 going down), a missing stop size (-1 going down), and a
// negative start or stop has the size added once.  Integers beyond the
// signed 64-bit range count as its ends.
Bounds slice_bounds(PyObject *slice, size_t size) {
  PySliceObject *s = reinterpret_cast<PySliceObject *>(slice);
  // Only ints pass; an object that merely offers __index__ is refused, so no Python code runs here
  // that could change the vector after its size was taken. The null second argument makes
  // PyNumber_AsSsize_t clip a huge value instead of raising. As -1 is also a valid value,
  // PyErr_Occurred decides whether it means an error.
  auto read = [](PyObject *v) {
    if (!PyLong_Check(v)) {
      PyErr_SetString(PyExc_TypeError, "slice indices must be integers or None");
      throw PythonError{};
    }
    Py_ssize_t value = PyNumber_AsSsize_t(v, nullptr);
    if (value == -1 && PyErr_Occurred()) throw PythonError{};
    return static_cast<ptrdiff_t>(value);
  };
  ptrdiff_t n = static_cast<ptrdiff_t>(size);
  Bounds b;
  b.step = s->step == Py_None ? 1 : read(s->step);
  // -step must stay representable.
  if (b.step < -PY_SSIZE_T_MAX) b.step = -PY_SSIZE_T_MAX;
  if (s->start == Py_None) {
    b.start = b.step < 0 ? n - 1 : 0;
  } else {
    b.start = read(s->start);
    if (b.start < 0) b.start += n;
  }
  if (s->stop == Py_None) {
    // This -1 means one before the first element and must not have the size added. With five
    // elements, [::-1] runs from 4 down to -1 and covers all five, whereas a written stop of -1
    // becomes 4 and leaves nothing.
    b.stop = b.step < 0 ? -1 : n;
  } else {
    b.stop = read(s->stop);
    if (b.stop < 0) b.stop += n;
  }
  return b;
}

// The covered positions: first, first + step, ..., `count` of them.
struct Span {
  // `at` is meant for k below count. When count is 0, `first` may be the size or, going down, -1,
  // and then names no element.
  ptrdiff_t first, step;
  size_t count;
  size_t at(size_t k) const { return static_cast<size_t>(first + static_cast<ptrdiff_t>(k) * step); }
};

Span span(const Bounds &b, size_t size) {
  // Refused before anything is computed, since the step becomes the divisor below.
  if (b.step == 0) throw std::invalid_argument("slice step cannot be zero");
  ptrdiff_t n = static_cast<ptrdiff_t>(size);
  ptrdiff_t ii, jj;
  size_t distance;
  if (b.step > 0) {
    // Going up, both ends are clamped to 0..n and a stop before the start gives an empty span.
    // With five elements, [1:9:2] becomes 1 to 5: the distance is 4, the count (4 - 1) / 2 + 1 =
    // 2, and the positions are 1 and 3.
    ii = b.start < 0 ? 0 : (b.start < n ? b.start : n);
    jj = b.stop < 0 ? 0 : (b.stop < n ? b.stop : n);
    if (jj < ii) jj = ii;
    distance = static_cast<size_t>(jj - ii);
  } else {
    // Going down, the range is -1..n-1, since the stop lies one below the last position taken.
    // With five elements, [8:0:-3] starts at 4 with a distance of 4: the count is (4 - 1) / 3 + 1
    // = 2, for positions 4 and 1.
    ii = b.start < -1 ? -1 : (b.start < n ? b.start : n - 1);
    jj = b.stop < -1 ? -1 : (b.stop < n ? b.stop : n - 1);
    if (ii < jj) ii = jj;
    distance = static_cast<size_t>(ii - jj);
  }
  size_t stride = static_cast<size_t>(b.step > 0 ? b.step : -b.step);
  // The distance divided by the stride, rounded up. Zero is handled apart because distance - 1
  // would wrap around.
  size_t count = distance == 0 ? 0 : (distance - 1) / stride + 1;
  return {ii, b.step, count};
}

LevelVector *get_slice(const LevelVector &v, const Bounds &b) {
  Span s = span(b, v.size());
  LevelVector *result = new_levels();
  try {
    // The exact count is known, so the pushes below find their room already there. Until its
    // Python object is made the result has no owner, which is why a failure deletes it here.
    reserve(*result, s.count);
    if (s.step == 1) {
      result->assign(v.begin() + s.first, v.begin() + s.first + s.count);
      result->origins.assign(v.origins.begin() + s.first, v.origins.begin() + s.first + s.count);
    } else {
      for (size_t k = 0; k < s.count; ++k) push(*result, slot_at(v, s.at(k)));
    }
  } catch (...) {
    frame::stay_if_ended_at_exit();
    delete_levels(result);
    throw;
  }
  return result;
}

void del_slice(LevelVector &v, const Bounds &b) {
  Span s = span(b, v.size());
  // An empty span may have a first position outside the vector, so nothing below should see it.
  if (s.count == 0) return;
  if (s.step == 1) {
    erase(v, s.first, s.first + s.count);
    return;
  }
  // Keep what is not covered, in order.
  std::vector<bool> covered(v.size(), false);
  // Marking the positions first makes the direction of the step irrelevant. The marks are also the
  // only memory needed, taken before the vector is changed.
  for (size_t k = 0; k < s.count; ++k) covered[s.at(k)] = true;
  size_t kept = 0;
  // Moves the kept elements forward in place. `kept` never passes i, so no element is overwritten
  // before it is read. Deleting [::2] from six elements moves 1, 3 and 5 to 0, 1 and 2, and the
  // erase below drops the last three.
  for (size_t i = 0; i < v.size(); ++i) {
    if (covered[i]) continue;
    put(v, kept++, slot_at(v, i));
  }
  erase(v, kept, v.size());
}

void set_slice(LevelVector &v, const Bounds &b, const Items &items) {
  Span s = span(b, v.size());
  if (s.step == 1) {
    // The block is replaced by the whole sequence.
    size_t final_size = grown(v, items.size()) - s.count;
    // Reserved before the erase, so that the insert finds its room and cannot fail with the old
    // block already gone. Replacing [1:3] of five elements by four items needs 5 + 4 - 2 = 7
    // places. An empty span inserts at its start: [3:1] puts the items in before element 3.
    reserve(v, final_size);
    erase(v, s.first, s.first + s.count);
    insert(v, s.first, items);
    return;
  }
  // Any step but 1, even -1, replaces element by element and so needs equal sizes. This is settled
  // before the first write, so a mismatch changes nothing.
  if (items.size() != s.count) {
    char text[128];
    // The text is at most 102 characters long with two 20-digit numbers, so it fits the buffer.
    std::snprintf(text, sizeof text, "attempt to assign sequence of size %lu to extended slice of size %lu",
                  static_cast<unsigned long>(items.size()), static_cast<unsigned long>(s.count));
    throw std::invalid_argument(text);
  }
  // Items follow the order of the span: with [::-1] on three elements, the first item goes to
  // position 2 and the last to position 0.
  for (size_t k = 0; k < s.count; ++k) put(v, s.at(k), {items.levels[k], items.origins[k]});
}

// Bounds for the two-index slice functions. Negative values do not get the size added here; span()
// clamps them to 0, so (-2, 5) on five elements covers all five, unlike the slice object for
// [-2:5].
Bounds plain(ptrdiff_t i, ptrdiff_t j) { return {i, j, 1}; }

// ---- iterators -------------------------------------------------------------------------

typedef swig::SwigPyIteratorOpen_T<VectorCursor, from_oper> OpenIterator;
typedef swig::SwigPyIteratorOpen_T<VectorReverseCursor, from_oper> OpenReverseIterator;
typedef swig::SwigPyIteratorClosed_T<VectorCursor, from_oper> ClosedIterator;

// Ties a position to the vector's address and to the origin of its container. Nothing is checked
// here: the index may equal the size, as it does for an end iterator.
template <class Cursor>
Cursor cursor(LevelVector &v, const Origin &container, size_t index) {
  Cursor c;
  c.vector = &v;
  c.container = container;
  c.index = static_cast<ptrdiff_t>(index);
  return c;
}

PyObject *open_iterator(V t, size_t index) {
  LevelVector &v = levels_of(t.ptr);
  return swig::owned(new OpenIterator(cursor<VectorCursor>(v, container_of(t), index), nullptr));
}

// The index is a base in the sense of std::reverse_iterator: rbegin passes the size and rend
// passes 0.
PyObject *open_reverse_iterator(V t, size_t index) {
  LevelVector &v = levels_of(t.ptr);
  return swig::owned(new OpenReverseIterator(cursor<VectorReverseCursor>(v, container_of(t), index), nullptr));
}

// The index of an iterator argument in this vector.
size_t position_in(const LevelVector &v, const VectorCursor &c, bool end_allowed) {
  // The cursor is checked before its vector is compared. Its index may be out of date, because the
  // vector can have shrunk since: an iterator at 4 is refused once only three elements are left.
  // Callers allow the end position for insertion and for range ends, but not for erasing a single
  // element.
  c.check();
  if (c.vector != &v) throw std::invalid_argument("iterator belongs to another container");
  if (c.index < 0 || static_cast<size_t>(c.index) > v.size() ||
      (!end_allowed && static_cast<size_t>(c.index) == v.size()))
    throw std::out_of_range("iterator position out of range");
  return static_cast<size_t>(c.index);
}

// ---- results ---------------------------------------------------------------------------

PyObject *new_vector(LevelVector *v) { return levels_to_python(v, true); }
PyObject *result_vector(LevelVector *v) { return levels_to_python(v, false); }

// The elements [first, last), for putting back.
Items copy_items(const LevelVector &v, size_t first, size_t last) {
  Items items;
  items.levels.assign(v.begin() + first, v.begin() + last);
  items.origins.assign(v.origins.begin() + first, v.origins.begin() + last);
  return items;
}

// The result of a change made before its result object: when that object
// could not be made (no memory), `undo` puts the vector back as it was, so
// that the failed call changed nothing (a retry does not repeat it).
template <class Undo>
PyObject *unless_failed(const kit::Target<Levels> &t, PyObject *result, Undo &&undo) {
  // Making the result may have run Python code, so the vector is looked up again, and left alone
  // if it no longer exists. An exception from the undo is dropped, so that the caller still gets
  // the first error.
  if (!result && frame::liveness::current(t.ptr)) {
    try {
      undo(levels_of(t.ptr));
    } catch (...) {
    }
  }
  return result;
}

Slot last(const LevelVector &v, const char *empty_text) {
  // Must come first: with no elements, size() - 1 would wrap to a huge index.
  if (v.empty()) throw std::out_of_range(empty_text);
  return slot_at(v, v.size() - 1);
}

// ---- the flat functions ------------------------------------------------------------------

PyObject *construct_empty() {
  // The helpers above report failure by throwing, so the functions that use them run inside
  // container_call; plain queries such as size and empty go without it.
  return container_call([] { return new_vector(new_levels()); });
}
PyObject *construct_copy(const Items &items) {
  return container_call([&] {
    // Nobody owns the new vector while it is being filled, so a failure must delete it. new_vector
    // is called outside the try: from then on this function no longer deletes it.
    LevelVector *v = new_levels();
    try {
      insert(*v, 0, items);
    } catch (...) {
      frame::stay_if_ended_at_exit();
      delete_levels(v);
      throw;
    }
    return new_vector(v);
  });
}
PyObject *construct_filled(uint64_t n, const Slot &x) {
  return container_call([&] {
    LevelVector *v = new_levels();
    try {
      resize(*v, n, x);
    } catch (...) {
      frame::stay_if_ended_at_exit();
      delete_levels(v);
      throw;
    }
    return new_vector(v);
  });
}

// Each list names the same overloads as the signatures of its table entry, so adding an overload
// means changing both.
constexpr const char *new_prototypes[] = {
    DLV_VECTOR "::vector()",
    DLV_VECTOR "::vector(" DLV_VECTOR " const &)",
    DLV_VECTOR "::vector(" DLV_SIZE ")",
    DLV_VECTOR "::vector(" DLV_SIZE "," DLV_VALUE ")",
};
constexpr const char *setslice_prototypes[] = {
    DLV_VECTOR "::__setslice__(" DLV_DIFF "," DLV_DIFF ")",
    DLV_VECTOR "::__setslice__(" DLV_DIFF "," DLV_DIFF "," DLV_SEQUENCE ")",
};
constexpr const char *delitem_prototypes[] = {
    DLV_VECTOR "::__delitem__(" DLV_DIFF ")",
    DLV_VECTOR "::__delitem__(PySliceObject *)",
};
constexpr const char *getitem_prototypes[] = {
    DLV_VECTOR "::__getitem__(PySliceObject *)",
    DLV_VECTOR "::__getitem__(" DLV_DIFF ")",
};
constexpr const char *setitem_prototypes[] = {
    DLV_VECTOR "::__setitem__(PySliceObject *," DLV_SEQUENCE ")",
    DLV_VECTOR "::__setitem__(PySliceObject *)",
    DLV_VECTOR "::__setitem__(" DLV_DIFF "," DLV_VALUE ")",
};
constexpr const char *erase_prototypes[] = {
    DLV_VECTOR "::erase(" DLV_ITER ")",
    DLV_VECTOR "::erase(" DLV_ITER "," DLV_ITER ")",
};
constexpr const char *resize_prototypes[] = {
    DLV_VECTOR "::resize(" DLV_SIZE ")",
    DLV_VECTOR "::resize(" DLV_SIZE "," DLV_VALUE ")",
};
constexpr const char *insert_prototypes[] = {
    DLV_VECTOR "::insert(" DLV_ITER "," DLV_VALUE ")",
    DLV_VECTOR "::insert(" DLV_ITER "," DLV_SIZE "," DLV_VALUE ")",
};

// The vector argument of a function: the vector with its origins.
#define LV levels_of(t.ptr)

// The kinds after each function convert its arguments in parameter order: for __setslice__, Vec,
// Diff, Diff and Sequence supply t, i, j and items.
Table functions{
    overloaded<"new_depth_level_vector", new_prototypes,
               NoArgs<construct_empty>,
               Sig<[](uint64_t n) { return construct_filled(n, Slot{}); }, Size>,
               Sig<construct_copy, SequenceArg<DLV_VECTOR " const &">>,
               Sig<construct_filled, Size, Value>>(),
    def<"delete_depth_level_vector", [](const Target<Levels> &t) {
          if (detach(t)) destroy_when_unused<Levels, delete_levels>(t.ptr);
        }, Doomed<Levels, types::DepthLevelVector, DLV_VECTOR " *">>(),
    def<"depth_level_vector_iterator", [](V t) {
          return container_call([&] {
            LevelVector &v = LV;
            Origin c = container_of(t);
            // The cursors are the current position, the first and the end. The end is the size at
            // this moment, an index that does not move when the vector grows later.
            return swig::owned(new ClosedIterator(cursor<VectorCursor>(v, c, 0), cursor<VectorCursor>(v, c, 0),
                                                  cursor<VectorCursor>(v, c, v.size()), t.object));
          });
        }, Vec>(),
    def<"depth_level_vector___nonzero__", [](CV t) { return !t->empty(); }, ConstVec>(),
    def<"depth_level_vector___bool__", [](CV t) { return !t->empty(); }, ConstVec>(),
    def<"depth_level_vector___len__", [](CV t) { return t->size(); }, ConstVec>(),
    def<"depth_level_vector___getslice__", [](V t, int64_t i, int64_t j) {
          return container_call([&] { return result_vector(get_slice(LV, plain(i, j))); });
        }, Vec, Diff, Diff>(),
    overloaded<"depth_level_vector___setslice__", setslice_prototypes,
               Sig<[](V t, int64_t i, int64_t j) { container_call([&] { del_slice(LV, plain(i, j)); }); }, Vec,
                   Diff, Diff>,
               Sig<[](V t, int64_t i, int64_t j, const Items &items) {
                     container_call([&] { set_slice(LV, plain(i, j), items); });
                   }, Vec, Diff, Diff, Sequence>>(),
    def<"depth_level_vector___delslice__", [](V t, int64_t i, int64_t j) {
          container_call([&] { del_slice(LV, plain(i, j)); });
        }, Vec, Diff, Diff>(),
    overloaded<"depth_level_vector___delitem__", delitem_prototypes,
               Sig<[](V t, PyObject *s) {
                     container_call([&] {
                       LevelVector &v = LV;
                       del_slice(v, slice_bounds(s, v.size()));
                     });
                   }, Vec, SliceArg>,
               Sig<[](V t, int64_t i) {
                     container_call([&] {
                       LevelVector &v = LV;
                       size_t at = checked_index(v, i);
                       erase(v, at, at + 1);
                     });
                   }, Vec, Diff>>(),
    overloaded<"depth_level_vector___getitem__", getitem_prototypes,
               Sig<[](V t, PyObject *s) {
                     return container_call([&] {
                       LevelVector &v = LV;
                       return result_vector(get_slice(v, slice_bounds(s, v.size())));
                     });
                   }, Vec, SliceArg>,
               Sig<[](V t, int64_t i) {
                     return container_call([&] {
                       LevelVector &v = LV;
                       // The slot is copied out before its object is made, so Python code run
                       // meanwhile may change the vector without affecting the result.
                       return level_to_python(slot_at(v, checked_index(v, i)));
                     });
                   }, Vec, Diff>>(),
    overloaded<"depth_level_vector___setitem__", setitem_prototypes,
               Sig<[](V t, PyObject *s, const Items &items) {
                     container_call([&] {
                       LevelVector &v = LV;
                       set_slice(v, slice_bounds(s, v.size()), items);
                     });
                   }, Vec, SliceArg, Sequence>,
               Sig<[](V t, PyObject *s) {
                     // Assigning to a slice without a sequence deletes it, as __delitem__ does;
                     // __setslice__ without its sequence does the same.
                     container_call([&] {
                       LevelVector &v = LV;
                       del_slice(v, slice_bounds(s, v.size()));
                     });
                   }, Vec, SliceArg>,
               Sig<[](V t, int64_t i, const Slot &x) {
                     container_call([&] {
                       LevelVector &v = LV;
                       put(v, checked_index(v, i), x);
                     });
                   }, Vec, Diff, Value>>(),
    def<"depth_level_vector_pop", [](V t) {
          return container_call([&] {
            // Removed before the object is made: making it may run Python
            // code that changes the vector.
            LevelVector &v = LV;
            Slot popped = last(v, "pop from empty container");
            erase(v, v.size() - 1, v.size());
            // The erase kept the capacity, so unless Python code has changed the vector the push
            // needs no new memory, which matters when a lack of memory is what failed.
            return unless_failed(t, level_to_python(popped), [&](LevelVector &now) { push(now, popped); });
          });
        }, Vec>(),
    def<"depth_level_vector_append", [](V t, const Slot &x) { container_call([&] { push(LV, x); }); }, Vec,
        Value>(),
    def<"depth_level_vector_empty", [](CV t) { return t->empty(); }, ConstVec>(),
    def<"depth_level_vector_size", [](CV t) { return t->size(); }, ConstVec>(),
    def<"depth_level_vector_swap", [](V t, Levels &other) {
          container_call([&] {
            LevelVector &a = LV;
            LevelVector &b = levels_of(&other);
            // Iterators stay with the vector object, not with its elements: a cursor holds the
            // vector's address and an index, so after the swap it reads what came from the other
            // vector.
            a.swap(b);
            a.origins.swap(b.origins);
          });
        }, Vec, OtherVec>(),
    def<"depth_level_vector_begin", [](V t) { return container_call([&] { return open_iterator(t, 0); }); }, Vec>(),
    def<"depth_level_vector_end", [](V t) {
          return container_call([&] { return open_iterator(t, t->size()); });
        }, Vec>(),
    def<"depth_level_vector_rbegin", [](V t) {
          return container_call([&] { return open_reverse_iterator(t, t->size()); });
        }, Vec>(),
    def<"depth_level_vector_rend", [](V t) {
          return container_call([&] { return open_reverse_iterator(t, 0); });
        }, Vec>(),
    def<"depth_level_vector_clear", [](V t) {
          container_call([&] {
            LevelVector &v = LV;
            v.clear();
            v.origins.clear();
          });
        }, Vec>(),
    def<"depth_level_vector_get_allocator", [](CV t) {
          return owned(new Levels::allocator_type(t->get_allocator()), types::DepthLevelAllocator);
        }, ConstVec>(),
    def<"depth_level_vector_pop_back", [](V t) {
          container_call([&] {
            LevelVector &v = LV;
            // Called for its empty test alone. No object is made from the element, so there is
            // nothing to undo.
            last(v, "pop from empty container");
            erase(v, v.size() - 1, v.size());
          });
        }, Vec>(),
    overloaded<"depth_level_vector_erase", erase_prototypes,
               Sig<[](V t, P pos) {
                     return container_call([&] {
                       LevelVector &v = LV;
                       size_t at = position_in(v, pos->current, false);
                       // Copied before the erase, so that a shortage of memory here leaves the
                       // vector unchanged. The iterator returned has the same index, which now
                       // names the next element: erasing 2 of five gives an iterator at the old
                       // element 3.
                       Items removed = copy_items(v, at, at + 1);
                       erase(v, at, at + 1);
                       return unless_failed(t, open_iterator(t, at), [&](LevelVector &now) {
                         // Python code may have shortened the vector in the meantime, so the
                         // position is limited to its present end.
                         insert(now, std::min(at, now.size()), removed);
                       });
                     });
                   }, Vec, VecIterator>,
               Sig<[](V t, P first, P last) {
                     return container_call([&] {
                       LevelVector &v = LV;
                       size_t from = position_in(v, first->current, true);
                       size_t to = position_in(v, last->current, true);
                       // Equal positions are a valid empty range: nothing is removed and the
                       // result stands at `from`.
                       if (to < from) throw std::invalid_argument("invalid iterator range");
                       Items removed = copy_items(v, from, to);
                       erase(v, from, to);
                       return unless_failed(t, open_iterator(t, from), [&](LevelVector &now) {
                         insert(now, std::min(from, now.size()), removed);
                       });
                     });
                   }, Vec, VecIterator, VecIterator>>(),
    def<"depth_level_vector_push_back", [](V t, const Slot &x) { container_call([&] { push(LV, x); }); }, Vec,
        Value>(),
    def<"depth_level_vector_front", [](CV t) {
          return container_call([&] {
            // levels_of takes a non-const pointer; the vector is only read here.
            const LevelVector &v = levels_of(const_cast<Levels *>(t.ptr));
            if (v.empty()) throw std::out_of_range("front of empty container");
            return level_to_python(slot_at(v, 0));
          });
        }, ConstVec>(),
    def<"depth_level_vector_back", [](CV t) {
          return container_call([&] {
            const LevelVector &v = levels_of(const_cast<Levels *>(t.ptr));
            return level_to_python(last(v, "back of empty container"));
          });
        }, ConstVec>(),
    def<"depth_level_vector_assign", [](V t, uint64_t n, const Slot &x) {
          container_call([&] {
            LevelVector &v = LV;
            // Makes room in both arrays first; otherwise a failure between the two assigns would
            // leave levels and origins of different lengths.
            reserve(v, n);
            v.assign(n, x.level);
            v.origins.assign(n, x.origin);
          });
        }, Vec, Size, Value>(),
    overloaded<"depth_level_vector_resize", resize_prototypes,
               Sig<[](V t, uint64_t n) { container_call([&] { resize(LV, n, Slot{}); }); }, Vec, Size>,
               Sig<[](V t, uint64_t n, const Slot &x) { container_call([&] { resize(LV, n, x); }); }, Vec, Size,
                   Value>>(),
    overloaded<"depth_level_vector_insert", insert_prototypes,
               Sig<[](V t, P pos, const Slot &x) {
                     return container_call([&] {
                       LevelVector &v = LV;
                       size_t at = position_in(v, pos->current, true);
                       insert(v, at, 1, x);
                       return unless_failed(t, open_iterator(t, at), [&](LevelVector &now) {
                         // Takes out the element at the insertion point again, provided the vector
                         // still reaches that far.
                         if (at < now.size()) erase(now, at, at + 1);
                       });
                     });
                   }, Vec, VecIterator, Value>,
               Sig<[](V t, P pos, uint64_t n, const Slot &x) {
                     container_call([&] {
                       LevelVector &v = LV;
                       // This form returns no iterator, so no result object can fail after the
                       // change and no undo is needed.
                       insert(v, position_in(v, pos->current, true), n, x);
                     });
                   }, Vec, VecIterator, Size, Value>>(),
    def<"depth_level_vector_reserve", [](V t, uint64_t n) { container_call([&] { reserve(LV, n); }); }, Vec,
        Size>(),
    def<"depth_level_vector_capacity", [](CV t) { return t->capacity(); }, ConstVec>(),
};

}  // namespace
