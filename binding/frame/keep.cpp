#include "frame/keep.h"

#include <map>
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

void forget(const Entry &entry) {
  auto it = held().find(entry.native);
  if (it != held().end() && --it->second == 0) held().erase(it);
}

}  // namespace

void set(const void *owner, int slot, PyObject *object, const void *native) {
  auto key = std::make_pair(owner, slot);
  PyObject *previous = nullptr;
  auto it = slots().find(key);
  if (it != slots().end()) {
    previous = it->second.object;
    forget(it->second);
    slots().erase(it);
  }
  if (object && object != Py_None && native) {
    Py_INCREF(object);
    slots()[key] = Entry{object, native};
    ++held()[native];
  }
  Py_XDECREF(previous);  // last: it may run arbitrary code
}

void release(const void *owner) {
  auto &map = slots();
  auto it = map.lower_bound(std::make_pair(owner, -2147483647 - 1));
  PyObject *released[16];
  int count = 0;
  while (it != map.end() && it->first.first == owner) {
    forget(it->second);
    if (count < 16)
      released[count++] = it->second.object;
    else
      Py_DECREF(it->second.object);
    it = map.erase(it);
  }
  for (int i = 0; i < count; ++i) Py_DECREF(released[i]);
}

bool is_held(const void *native) { return held().count(native) != 0; }

}  // namespace frame::keep
