#include "frame/keep.h"

#include "frame/runtime.h"

#include <map>
#include <new>
#include <unordered_map>
#include <utility>

namespace frame::keep {

namespace {

struct Entry {
  PyObject *object;
  const void *native;
};

std::map<std::pair<const void *, int>, Entry> &slots() {
  static std::map<std::pair<const void *, int>, Entry> map;
  return map;
}

std::map<const void *, int> &held() {
  static std::map<const void *, int> counts;
  return counts;
}

// The wrapper that reports each owner's objects to the collector, both ways.
std::unordered_map<const void *, SwigPyObject *> &reporter_of() {
  static std::unordered_map<const void *, SwigPyObject *> map;
  return map;
}
std::unordered_map<const SwigPyObject *, const void *> &owner_of() {
  static std::unordered_map<const SwigPyObject *, const void *> map;
  return map;
}

using Deferred = Released::Deferred;

std::map<const void *, Deferred> &deferred() {
  static std::map<const void *, Deferred> map;
  return map;
}

void release_now(PyObject *object) { Py_DECREF(object); }

void forget(const Entry &entry, Released &released) {
  auto it = held().find(entry.native);
  if (it != held().end() && --it->second == 0) {
    held().erase(it);
    auto d = deferred().find(entry.native);
    if (d != deferred().end()) {
      if (released.native_count < Released::kRoom)
        released.natives[released.native_count++] = d->second;
      else
        d->second.destroy(d->second.object);  // more than a book can hold
      deferred().erase(d);
    }
  }
}

void let_go(PyObject *object, Released &released) {
  if (released.object_count < Released::kRoom)
    released.objects[released.object_count++] = object;
  else
    release_now(object);  // more than a book can hold
}

void drop_reporter(const void *owner) {
  auto it = reporter_of().find(owner);
  if (it == reporter_of().end()) return;
  it->second->reports_kept = 0;
  owner_of().erase(it->second);
  reporter_of().erase(it);
}

}  // namespace

Released::Released(Released &&other) noexcept
    : object_count(other.object_count), native_count(other.native_count) {
  for (int i = 0; i < object_count; ++i) objects[i] = other.objects[i];
  for (int i = 0; i < native_count; ++i) natives[i] = other.natives[i];
  other.object_count = other.native_count = 0;
}

// The natives first: a listener destroyed late was held by the same book
// whose objects go after it.
Released::~Released() {
  stay_if_ended_at_exit();
  for (int i = 0; i < native_count; ++i) natives[i].destroy(natives[i].object);
  for (int i = 0; i < object_count; ++i) release_now(objects[i]);
}

Released set(const void *owner, int slot, PyObject *object, const void *native) {
  const auto key = std::make_pair(owner, slot);
  const bool adding = object && object != Py_None && native;
  // Every node is made before anything changes: a failed allocation
  // leaves the tables as they were.
  std::map<std::pair<const void *, int>, Entry> made_slot;
  std::map<const void *, int> made_count;
  if (adding) {
    made_slot.emplace(key, Entry{object, native});
    made_count.emplace(native, 0);
  }
  Released released;
  auto it = slots().find(key);
  if (it != slots().end()) {
    let_go(it->second.object, released);
    if (adding && it->second.native == native) {
      // The same native object stays held, through another Python object.
      Py_INCREF(object);
      it->second.object = object;
      return released;
    }
    forget(it->second, released);
    slots().erase(it);
  }
  if (adding) {
    Py_INCREF(object);
    slots().insert(made_slot.extract(made_slot.begin()));
    auto count = held().find(native);
    if (count == held().end()) count = held().insert(made_count.extract(made_count.begin())).position;
    ++count->second;
  }
  return released;
}

void release(const void *owner) {
  drop_reporter(owner);
  auto &map = slots();
  auto it = map.lower_bound(std::make_pair(owner, -2147483647 - 1));
  Released released;
  while (it != map.end() && it->first.first == owner) {
    forget(it->second, released);
    let_go(it->second.object, released);
    it = map.erase(it);
  }
}

bool is_held(const void *native) { return held().count(native) != 0; }

void report_through(const void *owner, PyObject *wrapper) {
  if (!PyType_IS_GC(Py_TYPE(wrapper))) return;
  SwigPyObject *w = reinterpret_cast<SwigPyObject *>(wrapper);
  drop_reporter(owner);
  wrapper_gone(wrapper);
  try {
    owner_of().emplace(w, owner);
    reporter_of().emplace(owner, w);
  } catch (const std::bad_alloc &) {
    // Unreported: such a cycle is never freed, nothing else changes.
    owner_of().erase(w);
    reporter_of().erase(owner);
    return;
  }
  w->reports_kept = 1;
  if (!PyObject_GC_IsTracked(wrapper)) PyObject_GC_Track(wrapper);
}

void wrapper_gone(PyObject *wrapper) {
  SwigPyObject *w = reinterpret_cast<SwigPyObject *>(wrapper);
  auto it = owner_of().find(w);
  if (it != owner_of().end()) {
    reporter_of().erase(it->second);
    owner_of().erase(it);
  }
  w->reports_kept = 0;
}

namespace {
bool (*busy_check)(const void *owner) = nullptr;
}  // namespace

void set_busy_check(bool (*busy)(const void *owner)) { busy_check = busy; }

int traverse(PyObject *wrapper, visitproc visit, void *arg) {
  const SwigPyObject *w = reinterpret_cast<const SwigPyObject *>(wrapper);
  // Only while it owns a live object: a wrapper that gave up ownership
  // destroys nothing, so what is held for the owner is not its own.
  if (!w->reports_kept || w->own != 1 || !w->ptr) return 0;
  auto found = owner_of().find(w);
  if (found == owner_of().end()) return 0;
  const void *owner = found->second;
  if (busy_check && busy_check(owner)) return 0;
  auto &map = slots();
  for (auto it = map.lower_bound(std::make_pair(owner, -2147483647 - 1));
       it != map.end() && it->first.first == owner; ++it) {
    Py_VISIT(it->second.object);
  }
  return 0;
}

void destroy_when_released(const void *native, void (*destroy)(void *), void *object) {
  deferred()[native] = Deferred{destroy, object};
}

}  // namespace frame::keep
