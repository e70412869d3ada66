// OrderTrackerMap: the book's multimap from price key to order tracker, as a
// Python mapping with multimap rules and the map's own operations.
//
// Maps made here are owned by Python; the book's own maps come as views
// (book_views.cpp).  The tracker of __getitem__ is a reference into an entry:
// it is rooted at the map's entry token, which every removal of entries
// renews, so that it becomes a ReferenceError instead of a dangling pointer.
// Removed entries are destroyed only once the map is whole again, because
// releasing an order may run Python code.
#include "book_directors.h"
#include "containers.h"
#include "frame/kit.h"
#include "frame/table.h"

#include <Python.h>

#include <functional>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using namespace kit;
using namespace containers;
using swig::container_call;

#define OTM_MAP                                                                                   \
  "std::multimap< vantrel::book::ComparablePrice,vantrel::book::OrderTracker< std::shared_ptr< " \
  "vantrel::simple::SimpleOrder > > >"
#define OTM_KEY OTM_MAP "::key_type const &"
#define OTM_MAPPED OTM_MAP "::mapped_type const &"
#define OTM_ITER OTM_MAP "::iterator"
#define OTM_LESS "std::less< vantrel::book::ComparablePrice >"

using Map = Self<TrackerMap, types::OrderTrackerMap, OTM_MAP " *">;
using ConstMap = Self<const TrackerMap, types::OrderTrackerMap, OTM_MAP " const *">;
using OtherMap = Ref<TrackerMap, types::OrderTrackerMap, OTM_MAP " &">;
using Key = Ref<const ComparablePrice, types::ComparablePrice, OTM_KEY>;
using Mapped = Ref<const Tracker, types::OrderTracker, OTM_MAPPED>;
using Less = Ref<const std::less<ComparablePrice>, types::PriceLess, OTM_LESS " const &">;
using MapIterator = IteratorArg<MapCursor, OTM_ITER>;

// The key of erase: None fits none of erase's forms (it is neither a key nor
// an iterator), so it ends in the overload error.
struct EraseKey : Key {
  static bool check(PyObject *o) { return o != Py_None && Key::check(o); }
};

typedef const Target<TrackerMap> &M;
typedef const Target<const TrackerMap> &CM;
typedef swig::SwigPyIterator_T<MapCursor> *P;

// ---- the mapping argument ------------------------------------------------------------

// (key, tracker) from one element of a dict's items: a tuple of exactly two,
// or another sequence of exactly two.  New references, or false.
bool pair_of(PyObject *element, PyObject *&first, PyObject *&second) {
  first = second = nullptr;
  if (PyTuple_Check(element)) {
    if (PyTuple_GET_SIZE(element) != 2) return false;
    first = PyTuple_GET_ITEM(element, 0);
    second = PyTuple_GET_ITEM(element, 1);
    Py_INCREF(first);
    Py_INCREF(second);
    return true;
  }
  if (!PySequence_Check(element)) return false;
  Py_ssize_t n = PySequence_Size(element);
  if (n != 2) {
    PyErr_Clear();
    return false;
  }
  first = PySequence_GetItem(element, 0);
  second = first ? PySequence_GetItem(element, 1) : nullptr;
  if (!second) {
    Py_CLEAR(first);
    PyErr_Clear();
    return false;
  }
  return true;
}

// 0 and the pointer, or an error code; None is not an object here.
int object_of(PyObject *o, types::Id record, void *&out) {
  if (o == Py_None) return kTypeError;
  int code = convert_pointer(o, types::record(record), 0, &out);
  return code == 0 && !out ? kTypeError : code;
}

// A Python dict (or subclass) of ComparablePrice keys and OrderTracker
// values, or a map object, copied.
template <Text Spelled>
struct MappingArg {
  struct value {
    TrackerMap map;
    KeptObjects kept;
  };

  static bool check(PyObject *o) {
    if (o == Py_None) return true;
    if (PyDict_Check(o)) return check_dict(o);
    void *ignored = nullptr;
    int code = convert_pointer(o, types::record(types::OrderTrackerMap), 0, &ignored);
    return code == 0 || code == kDeadObject;
  }

  static bool convert(PyObject *o, value &out, Site site) {
    try {
      return read(o, out, site);
    } catch (const std::bad_alloc &) {
      PyErr_NoMemory();
    }
    return false;
  }
  static TrackerMap &pass(value &v) { return v.map; }

 private:
  // The pairs of the dict's items as a tuple of their own, which the code
  // that reading a pair runs cannot change; or null with the error of the
  // items call (or ".items() didn't return a sequence!") set.
  static PyObject *items_of(PyObject *dict) {
    PyObject *items = PyObject_CallMethod(dict, "items", nullptr);
    if (!items) return nullptr;
    PyObject *sequence = PySequence_Fast(items, ".items() didn't return a sequence!");
    Py_DECREF(items);
    if (!sequence) return nullptr;
    PyObject *pairs = PySequence_Tuple(sequence);
    Py_DECREF(sequence);
    return pairs;
  }

  static bool check_dict(PyObject *dict) {
    PyObject *sequence = items_of(dict);
    // A failing items call is reported by the conversion, not hidden behind
    // the overload error.
    if (!sequence) {
      PyErr_Clear();
      return true;
    }
    bool fits = true;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence);
    for (Py_ssize_t i = 0; fits && i < n; ++i) {
      PyObject *first, *second;
      if (!pair_of(PySequence_Fast_GET_ITEM(sequence, i), first, second)) {
        fits = false;
        break;
      }
      void *ignored = nullptr;
      int key_code = object_of(first, types::ComparablePrice, ignored);
      int value_code = object_of(second, types::OrderTracker, ignored);
      fits = (key_code == 0 || key_code == kDeadObject) && (value_code == 0 || value_code == kDeadObject);
      Py_DECREF(first);
      Py_DECREF(second);
    }
    Py_DECREF(sequence);
    PyErr_Clear();
    return fits;
  }

  static bool read(PyObject *o, value &out, Site site) {
    if (o == Py_None) return null_reference(site, Spelled.s);
    if (!PyDict_Check(o)) {
      void *p = nullptr;
      int code = convert_pointer(o, types::record(types::OrderTrackerMap), 0, &p);
      if (code != 0) return pointer_error(code, site, Spelled.s);
      out.map = *static_cast<TrackerMap *>(p);
      return true;
    }
    PyObject *sequence = items_of(o);
    if (!sequence) return false;
    if (!out.kept.keep(sequence)) {
      Py_DECREF(sequence);
      return false;
    }
    bool ok = true;
    int failure = kTypeError;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence);
    try {
      for (Py_ssize_t i = 0; ok && i < n; ++i) {
        PyObject *first, *second;
        if (!pair_of(PySequence_Fast_GET_ITEM(sequence, i), first, second)) {
          ok = false;
          break;
        }
        if (!out.kept.keep(first) || !out.kept.keep(second)) {
          Py_DECREF(first);
          Py_DECREF(second);
          Py_DECREF(sequence);
          return false;
        }
        // The key is copied before the tracker is read: reading it may run
        // Python code (a "this" property) that destroys the key.
        void *key = nullptr, *tracker = nullptr;
        int key_code = object_of(first, types::ComparablePrice, key);
        const ComparablePrice key_copy = key_code == 0 ? *static_cast<ComparablePrice *>(key) : ComparablePrice(true, 0);
        int value_code = key_code == 0 ? object_of(second, types::OrderTracker, tracker) : kTypeError;
        if (key_code == 0 && value_code == 0) {
          out.map.insert(TrackerMap::value_type(key_copy, *static_cast<Tracker *>(tracker)));
        } else {
          ok = false;
          if (key_code == kDeadObject || value_code == kDeadObject) failure = kDeadObject;
        }
        Py_DECREF(first);
        Py_DECREF(second);
      }
    } catch (...) {
      frame::stay_if_ended_at_exit();
      Py_DECREF(sequence);
      throw;
    }
    Py_DECREF(sequence);
    if (ok) return true;
    PyErr_Clear();
    return pointer_error(failure, site, Spelled.s);
  }
};
using Mapping = MappingArg<OTM_MAP " const &">;

// ---- the map -------------------------------------------------------------------------

// The map behind an argument, checked again at call time: converting the
// later arguments may have run Python code.
template <class T>
TrackerMap &map_of(const Target<T> &t) {
  if (!t.wrapper || !t.wrapper->ptr || !container_of(t).alive()) throw swig::container_gone();
  return *const_cast<TrackerMap *>(t.ptr);
}

// A book's own map cannot change while the book walks it (an order's
// accessor or a match_order override runs Python code in the middle of it).
void refuse_while_matching(const TrackerMap &m) {
  if (books::Busy::map_is_matching(&m))
    throw std::logic_error("order book is matching: its maps cannot be changed now");
}

// The first entry with a key equivalent to `key`, or the end.
Position lookup(TrackerMap &m, const ComparablePrice &key) {
  Position it = m.lower_bound(key);
  return it != m.end() && !(key < it->first) ? it : m.end();
}

// Removes [first, last): the entries leave the map first and their nodes
// are released, references to entries are invalidated, and only then are
// the trackers they held released (which may run an order's Python code:
// an iterator at a removed entry must find it gone by then).
size_t remove_entries(TrackerMap &m, Position first, Position last) {
  refuse_while_matching(m);
  std::vector<Tracker> doomed;
  doomed.reserve(static_cast<size_t>(std::distance(first, last)));
  while (first != last) doomed.push_back(std::move(m.extract(first++).mapped()));
  frame::entries::renew(&m);
  return doomed.size();
}

// The live tracker of an entry, valid until entries are next removed.
PyObject *entry_tracker(TrackerMap &m, Position it) {
  PyObject *tracker = frame::wrap_borrowed(&it->second, types::record(types::OrderTracker),
                                           frame::entries::key(&m), frame::entries::current(&m));
  if (tracker) {
    switch (books::Busy::map_matching(&m)) {
      case books::Busy::Matching::no:
        break;
      case books::Busy::Matching::here:
        frame::entries::taken_while_matching(&m);
        break;
      case books::Busy::Matching::elsewhere:
        // The book's own thread may remove the entry whenever it runs
        // again: the reference is dead at once.
        frame::entries::renew(&m);
        break;
    }
  }
  return tracker;
}

void delete_map(TrackerMap *m) {
  frame::liveness::close(m);
  frame::entries::close(m);
  delete m;
}

PyObject *new_map(TrackerMap *m) {
  frame::liveness::open(m);
  frame::entries::current(m);
  PyObject *result = constructed(m, types::OrderTrackerMap);
  if (!result) delete_map(m);
  return result;
}

// A list made from a snapshot of the entries (making the objects may run
// Python code that changes the map).
template <class Snapshot, class Convert>
PyObject *listed(TrackerMap &m, Convert convert) {
  if (m.size() > 2147483647u) {
    PyErr_SetString(PyExc_OverflowError, "map size not valid in python");
    return nullptr;
  }
  std::vector<Snapshot> snapshot;
  snapshot.reserve(m.size());
  for (const auto &entry : m) snapshot.push_back(Snapshot(entry));
  PyObject *list = PyList_New(static_cast<Py_ssize_t>(snapshot.size()));
  if (!list) return nullptr;
  for (size_t i = 0; i < snapshot.size(); ++i) {
    PyObject *item = convert(snapshot[i]);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

struct KeyOf {
  ComparablePrice key;
  explicit KeyOf(const TrackerMap::value_type &e) : key(e.first) {}
};
struct TrackerOf {
  Tracker tracker;
  explicit TrackerOf(const TrackerMap::value_type &e) : tracker(e.second) {}
};

// Whether the map is one made from Python (not a book's map reached through
// a view or a call).
template <class T>
bool own_map(const Target<T> &t) {
  return !(t.wrapper && (frame::root_of(t.wrapper) || frame::is_borrowed(t.wrapper)));
}

// ---- iterators --------------------------------------------------------------------------

typedef swig::SwigPyIteratorOpen_T<MapCursor, from_oper> OpenIterator;
typedef swig::SwigPyIteratorOpen_T<MapReverseCursor, from_oper> OpenReverseIterator;
typedef swig::SwigPyIteratorClosed_T<MapCursor, from_oper> ItemIterator;
typedef swig::SwigPyMapKeyIterator_T<MapCursor, from_key_oper> KeyIterator;
typedef swig::SwigPyMapValueIterator_T<MapCursor, from_value_oper> ValueIterator;

template <class T>
PyObject *open_at(const Target<T> &t, Position pos) {
  TrackerMap &m = map_of(t);
  return swig::owned(new OpenIterator(MapCursor::at(&m, container_of(t), pos, own_map(t)), nullptr));
}

template <class T>
PyObject *open_reverse_at(const Target<T> &t, Position pos) {
  TrackerMap &m = map_of(t);
  return swig::owned(new OpenReverseIterator(MapReverseCursor::at(&m, container_of(t), pos, own_map(t)), nullptr));
}

template <class Bounded>
PyObject *bounded(M t) {
  TrackerMap &m = map_of(t);
  Origin c = container_of(t);
  MapCursor first = MapCursor::at(&m, c, m.begin(), own_map(t));
  return swig::owned(new Bounded(first, first, MapCursor::at(&m, c, m.end(), own_map(t)), t.object));
}

// The position of an iterator argument in this map.
Position position_in(TrackerMap &m, const MapCursor &c) {
  c.check();
  if (c.map != &m) throw std::invalid_argument("iterator belongs to another container");
  return c.pos;
}

// ---- the flat functions ---------------------------------------------------------------------

constexpr const char *new_prototypes[] = {
    OTM_MAP "::multimap(" OTM_LESS " const &)",
    OTM_MAP "::multimap()",
    OTM_MAP "::multimap(" OTM_MAP " const &)",
};
constexpr const char *setitem_prototypes[] = {
    OTM_MAP "::__setitem__(" OTM_KEY ")",
    OTM_MAP "::__setitem__(" OTM_KEY "," OTM_MAPPED ")",
};
constexpr const char *erase_prototypes[] = {
    OTM_MAP "::erase(" OTM_KEY ")",
    OTM_MAP "::erase(" OTM_ITER ")",
    OTM_MAP "::erase(" OTM_ITER "," OTM_ITER ")",
};
constexpr const char *equal_range_prototypes[] = {
    OTM_MAP "::equal_range(" OTM_KEY ")",
    OTM_MAP "::equal_range(" OTM_KEY ") const",
};

template <class T>
PyObject *equal_range(const Target<T> &t, const ComparablePrice &key) {
  return container_call([&]() -> PyObject * {
    PyObject *first = open_at(t, map_of(t).lower_bound(key));
    if (!first) return nullptr;
    // Making the first object may run Python code (the collector) that
    // changes the map: the second position is found afterwards, in the map
    // as it is then; the first one's own checks see what changed before it.
    PyObject *second = nullptr;
    try {
      second = open_at(t, map_of(t).upper_bound(key));
    } catch (...) {
      frame::stay_if_ended_at_exit();
      Py_DECREF(first);
      throw;
    }
    if (!second) {
      Py_DECREF(first);
      return nullptr;
    }
    PyObject *pair = PyTuple_New(2);
    if (!pair) {
      Py_DECREF(first);
      Py_DECREF(second);
      return nullptr;
    }
    PyTuple_SET_ITEM(pair, 0, first);
    PyTuple_SET_ITEM(pair, 1, second);
    return pair;
  });
}

Table functions{
    overloaded<"new_OrderTrackerMap", new_prototypes,
               NoArgs<[] { return new_map(new TrackerMap()); }>,
               Sig<[](const std::less<ComparablePrice> &less) { return new_map(new TrackerMap(less)); }, Less>,
               Sig<[](TrackerMap &copy) { return new_map(new TrackerMap(std::move(copy))); }, Mapping>>(),
    def<"delete_OrderTrackerMap", [](const Target<TrackerMap> &t) {
          if (detach(t)) destroy_when_unused<TrackerMap, delete_map>(t.ptr);
        }, Doomed<TrackerMap, types::OrderTrackerMap, OTM_MAP " *">>(),
    def<"OrderTrackerMap_iterator", [](M t) { return container_call([&] { return bounded<ItemIterator>(t); }); },
        Map>(),
    def<"OrderTrackerMap_key_iterator", [](M t) {
          return container_call([&] { return bounded<KeyIterator>(t); });
        }, Map>(),
    def<"OrderTrackerMap_value_iterator", [](M t) {
          return container_call([&] { return bounded<ValueIterator>(t); });
        }, Map>(),
    def<"OrderTrackerMap___nonzero__", [](CM t) { return !t->empty(); }, ConstMap>(),
    def<"OrderTrackerMap___bool__", [](CM t) { return !t->empty(); }, ConstMap>(),
    def<"OrderTrackerMap___len__", [](CM t) { return t->size(); }, ConstMap>(),
    def<"OrderTrackerMap___getitem__", [](M t, const ComparablePrice &key) {
          return container_call([&] {
            TrackerMap &m = map_of(t);
            Position it = lookup(m, key);
            if (it == m.end()) throw std::out_of_range("key not found");
            return entry_tracker(m, it);
          });
        }, Map, Key>(),
    def<"OrderTrackerMap___delitem__", [](M t, const ComparablePrice &key) {
          container_call([&] {
            TrackerMap &m = map_of(t);
            Position it = lookup(m, key);
            if (it == m.end()) throw std::out_of_range("key not found");
            remove_entries(m, it, std::next(it));
          });
        }, Map, Key>(),
    def<"OrderTrackerMap_has_key", [](CM t, const ComparablePrice &key) {
          return container_call([&] {
            TrackerMap &m = map_of(t);
            return lookup(m, key) != m.end();
          });
        }, ConstMap, Key>(),
    def<"OrderTrackerMap___contains__", [](M t, const ComparablePrice &key) {
          return container_call([&] {
            TrackerMap &m = map_of(t);
            return lookup(m, key) != m.end();
          });
        }, Map, Key>(),
    def<"OrderTrackerMap_keys", [](M t) {
          return container_call([&] {
            return listed<KeyOf>(map_of(t), [](const KeyOf &k) { return key_to_python(k.key); });
          });
        }, Map>(),
    def<"OrderTrackerMap_values", [](M t) {
          return container_call([&] {
            return listed<TrackerOf>(map_of(t), [](const TrackerOf &v) { return tracker_to_python(v.tracker); });
          });
        }, Map>(),
    def<"OrderTrackerMap_items", [](M t) {
          return container_call([&] {
            return listed<TrackerMap::value_type>(map_of(t),
                                                  [](const TrackerMap::value_type &e) { return entry_to_python(e); });
          });
        }, Map>(),
    overloaded<"OrderTrackerMap___setitem__", setitem_prototypes,
               Sig<[](M t, const ComparablePrice &key) {
                     container_call([&] {
                       TrackerMap &m = map_of(t);
                       auto range = m.equal_range(key);
                       remove_entries(m, range.first, range.second);
                     });
                   }, Map, Key>,
               Sig<[](M t, const ComparablePrice &key, const Tracker &tracker) {
                     container_call([&] {
                       TrackerMap &m = map_of(t);
                       refuse_while_matching(m);
                       m.insert(TrackerMap::value_type(key, tracker));
                     });
                   }, Map, Key, Mapped>>(),
    def<"OrderTrackerMap_empty", [](CM t) { return t->empty(); }, ConstMap>(),
    def<"OrderTrackerMap_size", [](CM t) { return t->size(); }, ConstMap>(),
    def<"OrderTrackerMap_swap", [](M t, TrackerMap &other) {
          container_call([&] {
            TrackerMap &m = map_of(t);
            refuse_while_matching(m);
            refuse_while_matching(other);
            m.swap(other);
            frame::entries::renew(&m);
            frame::entries::renew(&other);
          });
        }, Map, OtherMap>(),
    def<"OrderTrackerMap_begin", [](M t) {
          return container_call([&] { return open_at(t, map_of(t).begin()); });
        }, Map>(),
    def<"OrderTrackerMap_end", [](M t) { return container_call([&] { return open_at(t, map_of(t).end()); }); },
        Map>(),
    def<"OrderTrackerMap_rbegin", [](M t) {
          return container_call([&] { return open_reverse_at(t, map_of(t).end()); });
        }, Map>(),
    def<"OrderTrackerMap_rend", [](M t) {
          return container_call([&] { return open_reverse_at(t, map_of(t).begin()); });
        }, Map>(),
    def<"OrderTrackerMap_clear", [](M t) {
          container_call([&] {
            TrackerMap &m = map_of(t);
            refuse_while_matching(m);
            TrackerMap doomed;
            doomed.swap(m);
            frame::entries::renew(&m);
          });
        }, Map>(),
    def<"OrderTrackerMap_get_allocator", [](CM t) {
          return owned(new TrackerMap::allocator_type(t->get_allocator()), types::TrackerMapAllocator);
        }, ConstMap>(),
    def<"OrderTrackerMap_count", [](CM t, const ComparablePrice &key) {
          return container_call([&] { return map_of(t).count(key); });
        }, ConstMap, Key>(),
    overloaded<"OrderTrackerMap_erase", erase_prototypes,
               Sig<[](M t, const ComparablePrice &key) {
                     return container_call([&] {
                       TrackerMap &m = map_of(t);
                       auto range = m.equal_range(key);
                       return remove_entries(m, range.first, range.second);
                     });
                   }, Map, EraseKey>,
               Sig<[](M t, P pos) {
                     container_call([&] {
                       TrackerMap &m = map_of(t);
                       Position at = position_in(m, pos->current);
                       if (at == m.end()) throw std::out_of_range("iterator position out of range");
                       remove_entries(m, at, std::next(at));
                     });
                   }, Map, MapIterator>,
               Sig<[](M t, P first, P last) {
                     container_call([&] {
                       TrackerMap &m = map_of(t);
                       Position from = position_in(m, first->current);
                       Position to = position_in(m, last->current);
                       for (Position it = from; it != to; ++it)
                         if (it == m.end()) throw std::invalid_argument("invalid iterator range");
                       remove_entries(m, from, to);
                     });
                   }, Map, MapIterator, MapIterator>>(),
    def<"OrderTrackerMap_find", [](M t, const ComparablePrice &key) {
          return container_call([&] {
            TrackerMap &m = map_of(t);
            return open_at(t, lookup(m, key));
          });
        }, Map, Key>(),
    def<"OrderTrackerMap_lower_bound", [](M t, const ComparablePrice &key) {
          return container_call([&] { return open_at(t, map_of(t).lower_bound(key)); });
        }, Map, Key>(),
    def<"OrderTrackerMap_upper_bound", [](M t, const ComparablePrice &key) {
          return container_call([&] { return open_at(t, map_of(t).upper_bound(key)); });
        }, Map, Key>(),
    overloaded<"OrderTrackerMap_equal_range", equal_range_prototypes,
               Sig<[](M t, const ComparablePrice &key) { return equal_range(t, key); }, Map, Key>,
               Sig<[](CM t, const ComparablePrice &key) { return equal_range(t, key); }, ConstMap, Key>>(),
};

}  // namespace
