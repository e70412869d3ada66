// The layout of the package's method type (module _vantrel_methods), shared
// with _vantrel, which recognises the type by name and size when it asks
// which function a class installed as a method.
#pragma once

#include <Python.h>

#include <cstring>

namespace flat_methods {

struct FlatMethod {
  PyObject_HEAD
  PyObject *func;
  vectorcallfunc vectorcall;
};

inline constexpr const char kTypeName[] = "_vantrel_methods.flat_method";

// The function behind a flat method, or null for any other object (borrowed).
// The type is a static one, which no class made in Python is.
inline PyObject *function_of(PyObject *o) {
  const PyTypeObject *t = Py_TYPE(o);
  if ((t->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0 || t->tp_basicsize != static_cast<Py_ssize_t>(sizeof(FlatMethod)) ||
      std::strcmp(t->tp_name, kTypeName) != 0)
    return nullptr;
  return reinterpret_cast<FlatMethod *>(o)->func;
}

}  // namespace flat_methods
