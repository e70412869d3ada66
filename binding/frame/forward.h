// Forwarding of the engine's virtual calls to the Python instance of a
// director: argument objects, the call by name, the in-call flags of
// protected members, and the conversion or rejection of the result.
#pragma once

#include "frame/director.h"
#include "frame/runtime.h"
#include "type_ids.h"

#include <Python.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vantrel::simple {
class SimpleOrder;
}

namespace frame {

// A method name, interned once.
class MethodName {
 public:
  explicit MethodName(const char *text) : text_(text), name_(text), bit_(next_bit()), next_made_(first_made()) {
    first_made() = this;
  }
  // Makes the string of every name, at start-up: a call that later found
  // no memory for one could not tell whether a Python class overrides the
  // method, and the engine's own hook would go unrun.
  static bool make_all() {
    for (MethodName *name = first_made(); name; name = name->next_made_)
      if (!name->str()) return false;
    return true;
  }
  const char *text() const { return text_; }
  // A bit of its own among the first 64 names, or -1.
  int bit() const { return bit_; }
  // The same text as a string, made once: the in-call flags are keyed by it.
  const std::string &name() const { return name_; }
  PyObject *str() {
    if (!str_) str_ = PyUnicode_InternFromString(text_);
    return str_;
  }

  // The answer of the class part of handoff_of() for the class it was last
  // asked about, while that class and its bases are unchanged.
  struct ClassAnswer {
    PyTypeObject *type = nullptr;
    unsigned int version = 0;
    const PyMethodDef *handoff = nullptr;
  };
  ClassAnswer &class_answer() { return class_answer_; }

 private:
  static int next_bit() {
    static int made = 0;
    return made < 64 ? made++ : -1;
  }
  static MethodName *&first_made() {
    static constinit MethodName *first = nullptr;
    return first;
  }

  const char *text_;
  std::string name_;
  int bit_;
  PyObject *str_ = nullptr;
  ClassAnswer class_answer_;
  MethodName *next_made_;  // every name, the last made first
};

// ---- argument objects (new references; null on failure) ---------------------

PyObject *py_order(const std::shared_ptr<vantrel::simple::SimpleOrder> &order);
inline PyObject *py_int(unsigned long long v) { return PyLong_FromUnsignedLongLong(v); }
inline PyObject *py_int(unsigned long v) { return PyLong_FromUnsignedLong(v); }
inline PyObject *py_int(unsigned int v) { return PyLong_FromSize_t(v); }
inline PyObject *py_int(long v) { return PyLong_FromLong(v); }
inline PyObject *py_int(long long v) { return PyLong_FromLongLong(v); }
inline PyObject *py_bool(bool v) { return PyBool_FromLong(v); }
PyObject *py_text(const char *text);
// A non-owning object for a pointer to an engine object.
inline PyObject *py_ref(const void *ptr, types::Id record) {
  return wrap_pointer(const_cast<void *>(ptr), types::record(record), 0);
}
// A non-owning object valid while `root` keeps its current generation (a
// book that may die later; a reference valid only during one call).
inline PyObject *py_borrowed(const void *ptr, types::Id record, const void *root) {
  return wrap_borrowed(const_cast<void *>(ptr), types::record(record), root, liveness::current(root));
}

// Opens a liveness token for the duration of one call.
class CallScope {
 public:
  explicit CallScope(const void *token) : token_(token) { liveness::open(token); }
  ~CallScope() { liveness::close(token_); }
  CallScope(const CallScope &) = delete;
  CallScope &operator=(const CallScope &) = delete;

 private:
  const void *token_;
};

// ---- the call ---------------------------------------------------------------

// Calls `method` on the director's Python instance with the given argument
// objects (references stolen).  Returns the result (new reference), or throws
// Swig::DirectorMethodException "Error detected when calling 'Class.method'",
// which carries the Python error until it reaches Python.  For a protected
// member, the in-call flag of `method` is set around the call.
PyObject *forward(Swig::Director *director, const char *class_name, MethodName &method,
                  bool is_protected, PyObject *const *args, size_t count);

template <class... A>
PyObject *call_python(Swig::Director *director, const char *class_name, MethodName &method,
                      bool is_protected, A... args) {
  PyObject *items[sizeof...(A) + 1] = {args..., nullptr};
  return forward(director, class_name, method, is_protected, items, sizeof...(A));
}

// ---- methods that only hand the call back ----------------------------------

// A proxy class's method that does nothing but call one flat function of
// this module with its own arguments (the instance first) is either that
// function installed as a method, or carries the attribute
// "__vantrel_handoff__": the tuple of that function, the method itself and
// the method's code object.  When the method of the
// instance's class is such a method and the instance has no attribute of
// that name of its own, the call can be left out: the caller runs what the
// flat function's upcall runs, with the same result and no Python objects
// made.  Returns that flat function's entry of the module's table, or null
// when the call must go to Python (an override, an unmarked method, a class
// with its own attribute lookup, a pending error).
// With a director, its memo keeps what was found in the instance's own
// dictionary while that dictionary does not change.
const PyMethodDef *handoff_of(PyObject *self, MethodName &method, Swig::InstanceMemo *memo = nullptr);

// Throws Swig::DirectorMethodException "Error detected when calling
// 'Class.method'", the failure of a forwarded call (it carries the Python
// error).
[[noreturn]] void method_failed(const char *class_name, const char *method);

// What argument 1 of a flat function that takes `record` leads to when it is
// `self`: the native pointer of the wrapper the instance carries, when that
// wrapper is of exactly that record and alive; null otherwise (a caller
// that needs to know more asks the flat function itself).
void *own_pointer(PyObject *self, types::Id record, Swig::InstanceMemo *memo = nullptr);

// From the catch block of code run in place of such a call: sets the Python
// error that the flat function would have raised for the exception being
// handled, and throws the failure of the forwarded call of `method`.
[[noreturn]] void fail_in_place(const char *class_name, const char *method);

// The module's table entry of a flat function (null when there is none).
const PyMethodDef *flat_function(const char *name);

// ---- results (the reference is released; throw the type mismatch) ---------

bool result_bool(PyObject *result);
uint64_t result_u64(PyObject *result, const char *spelled);
uint32_t result_u32(PyObject *result, const char *spelled);
inline void result_ignore(PyObject *result) { Py_DECREF(result); }

}  // namespace frame
