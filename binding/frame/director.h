// Director base: the second base of every engine class that Python may
// subclass.  A director forwards the engine's virtual calls to the Python
// instance and carries a Python failure back through the engine as a C++
// exception.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Swig {

class DirectorException : public std::exception {
 public:
  // Sets `error` with the same text unless a Python error is pending, and
  // takes the pending error with it: while the exception travels through
  // the engine (which may deliver events to Python on the way), no Python
  // error is set.  restore() sets it again where the failure reaches Python.
  DirectorException(PyObject *error, const char *header, const char *message = "");
  const char *what() const noexcept override { return text_.c_str(); }

  // Sets the Python error this failure carries (once; copies share it);
  // false when it carries none.
  bool restore() const noexcept;

 private:
  struct Carried;
  std::string text_;
  std::shared_ptr<Carried> carried_;
};

class DirectorMethodException : public DirectorException {
 public:
  // Carries the Python method's own exception; nothing new is set.
  explicit DirectorMethodException(const char *message = "")
      : DirectorException(nullptr, "SWIG director method error.", message) {}
};

class DirectorTypeMismatchException : public DirectorException {
 public:
  DirectorTypeMismatchException(PyObject *error, const char *message = "")
      : DirectorException(error, "SWIG director type mismatch", message) {}
};

class DirectorPureVirtualException : public DirectorException {
 public:
  explicit DirectorPureVirtualException(const char *member)
      : DirectorException(PyExc_RuntimeError, "SWIG director pure virtual method called", member) {}
};

// Holder of a value kept alive on behalf of the engine.
struct GCItem {
  virtual ~GCItem() = default;
};

template <class T>
struct GCItem_T : GCItem {
  explicit GCItem_T(T *value) : value_(value) {}
  ~GCItem_T() override { delete value_; }
  T *value_;
};

// What the last hand-back check found in a Python instance's own
// dictionary (see frame::handoff_of), valid while the instance has the same
// dictionary at the same version: every change to a dictionary gives it a
// new version, never given before.
struct InstanceMemo {
  PyObject *dict = nullptr;  // compared, never followed
  uint64_t version = 0;
  uint64_t absent = 0;          // bits of method names it did not hold
  PyObject *wrapper = nullptr;  // its "this", a wrapper, when known
};

class Director {
 public:
  // Watches the instance through a weak reference, so that a director never
  // forwards into a Python object that is gone.
  explicit Director(PyObject *self);
  virtual ~Director();
  virtual bool in_call(const std::string &) const { return true; }
  // The same for a name spelled as a literal, asked without making a string
  // (which could fail for want of memory where the engine's hook must run).
  virtual bool in_call_named(const char *name) const { return in_call(std::string(name)); }
  virtual void set_in_call(const std::string &, bool) {}

  PyObject *swig_get_self() const { return python_self; }
  // Whether the Python instance still exists.  Once it is gone the native
  // object behaves as a plain engine object.
  bool self_alive() const {
    return holds_self || !self_ref_ || PyWeakref_GetObject(self_ref_) != Py_None;
  }
  // Whether `object`, passed in from Python, is the director's own Python
  // instance.  An instance that is passed in is alive even when its weak
  // reference reads it as gone: the garbage collector clears the weak
  // references of what it collects before their finalizers run (which may
  // still use the instance), and for good when a finalizer resurrects it.
  // The reference is then made anew.
  bool is_self(PyObject *object) {
    if (object != python_self) return false;
    if (!self_alive()) renew_self_ref();
    return true;
  }
  // After disown_X: the director keeps its Python instance alive.  An
  // instance that is already gone stays gone: the native object goes on as
  // a plain engine object.
  void swig_disown() {
    if (!holds_self && self_alive()) {
      holds_self = true;
      Py_INCREF(python_self);
    }
  }
  // Keeps a copy of a value returned by constant reference.  One slot per
  // director and member: a repeated call replaces the value in place.
  template <class T>
  const T &keep(const void *slot, const T &value) {
    auto it = kept_values.find(slot);
    if (it != kept_values.end()) {
      T *held = static_cast<GCItem_T<T> *>(it->second)->value_;
      *held = value;
      return *held;
    }
    T *held = new T(value);
    kept_values[slot] = new GCItem_T<T>(held);
    return *held;
  }

  PyObject *const python_self;  // not counted until disowned
  bool holds_self = false;
  mutable InstanceMemo memo;
  std::map<const void *, GCItem *> kept_values;

 private:
  void renew_self_ref();
  PyObject *self_ref_ = nullptr;
};

// The director part of an engine object, or null for a plain object.
template <class T>
Director *director_of(T *object) {
  return dynamic_cast<Director *>(object);
}

// A director class's table of in-call flags of its protected members,
// ordered by name.  A class has a handful of such members, so the table is
// one short vector searched in place: a flag is set and cleared around every
// forwarded call of a protected member.
class InCallFlags {
 public:
  InCallFlags() = default;
  // With an entry made for each of the class's protected members, whose
  // flags are then set and cleared without allocating: a call whose flag
  // could not be recorded for want of memory would fail, and the engine's
  // own hook with it.
  explicit InCallFlags(std::initializer_list<const char *> names) {
    entries_.reserve(names.size());
    for (const char *name : names) entry(name);
  }

  bool get(const std::string &name) const { return get(name.c_str()); }
  bool get(const char *name) const {
    for (const Entry &e : entries_)
      if (e.name == name) return e.flag;
    return false;
  }
  void set(const std::string &name, bool flag) { entry(name).flag = flag; }
  // For a name that the binding spells as a string literal, which lives as
  // long as the program: its entry is found by the literal's address.
  void set(const char *literal, const std::string &name, bool flag) {
    for (Entry &e : entries_) {
      if (e.literal == literal) {
        e.flag = flag;
        return;
      }
    }
    Entry &e = entry(name);
    e.literal = literal;
    e.flag = flag;
  }

 private:
  struct Entry {
    std::string name;
    bool flag;
    const char *literal;  // the last literal that named it, or null
  };
  Entry &entry(const std::string &name) {
    if (Entry *e = find(name)) return *e;
    auto at = std::lower_bound(entries_.begin(), entries_.end(), name,
                               [](const Entry &e, const std::string &n) { return e.name < n; });
    return *entries_.insert(at, Entry{name, false, nullptr});
  }
  const Entry *find(const std::string &name) const {
    for (const Entry &e : entries_)
      if (e.name == name) return &e;
    return nullptr;
  }
  Entry *find(const std::string &name) {
    return const_cast<Entry *>(static_cast<const InCallFlags *>(this)->find(name));
  }

  std::vector<Entry> entries_;
};

}  // namespace Swig
