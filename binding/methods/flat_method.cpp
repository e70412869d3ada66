// _vantrel_methods: the method type through which the Python package installs
// module functions of _vantrel as methods of its classes.
//
// A flat method behaves as an instance method: read from an instance it is a
// bound method whose call hands the instance to the function as its first
// argument; read from the class it is the function itself.  It is also a
// method descriptor, so that `obj.method(...)` calls the function with the
// caller's arguments directly, without making a bound method per call.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include "methods/flat_method.h"

#include <cstddef>

namespace {

using flat_methods::FlatMethod;

PyObject *flat_method_call(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
  return PyObject_Vectorcall(reinterpret_cast<FlatMethod *>(self)->func, args, nargsf, kwnames);
}

PyObject *flat_method_get(PyObject *self, PyObject *obj, PyObject *) {
  PyObject *func = reinterpret_cast<FlatMethod *>(self)->func;
  if (obj == nullptr) {
    Py_INCREF(func);
    return func;
  }
  return PyMethod_New(func, obj);
}

// Attributes other than the type's own come from the function (its name,
// its documentation).
PyObject *flat_method_getattro(PyObject *self, PyObject *name) {
  PyObject *found = PyObject_GenericGetAttr(self, name);
  if (found || !PyErr_ExceptionMatches(PyExc_AttributeError)) return found;
  PyErr_Clear();
  return PyObject_GetAttr(reinterpret_cast<FlatMethod *>(self)->func, name);
}

PyObject *flat_method_repr(PyObject *self) {
  PyObject *func = reinterpret_cast<FlatMethod *>(self)->func;
  PyObject *name = PyObject_GetAttrString(func, "__name__");
  if (!name) {
    PyErr_Clear();
    return PyUnicode_FromFormat("<flat method at %p>", self);
  }
  PyObject *text = PyUnicode_FromFormat("<flat method %S at %p>", name, self);
  Py_DECREF(name);
  return text;
}

int flat_method_traverse(PyObject *self, visitproc visit, void *arg) {
  Py_VISIT(reinterpret_cast<FlatMethod *>(self)->func);
  return 0;
}

int flat_method_clear(PyObject *self) {
  Py_CLEAR(reinterpret_cast<FlatMethod *>(self)->func);
  return 0;
}

void flat_method_dealloc(PyObject *self) {
  PyObject_GC_UnTrack(self);
  flat_method_clear(self);
  PyObject_GC_Del(self);
}

PyObject *flat_method_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
  PyObject *func = nullptr;
  static const char *keywords[] = {"func", nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:flat_method", const_cast<char **>(keywords), &func))
    return nullptr;
  if (!PyCallable_Check(func)) {
    PyErr_SetString(PyExc_TypeError, "flat_method: the function must be callable");
    return nullptr;
  }
  FlatMethod *self = PyObject_GC_New(FlatMethod, type);
  if (!self) return nullptr;
  Py_INCREF(func);
  self->func = func;
  self->vectorcall = flat_method_call;
  PyObject_GC_Track(self);
  return reinterpret_cast<PyObject *>(self);
}

PyObject *flat_method_doc(PyObject *self, void *) {
  return PyObject_GetAttrString(reinterpret_cast<FlatMethod *>(self)->func, "__doc__");
}

PyGetSetDef flat_method_getset[] = {
    {"__doc__", flat_method_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef flat_method_members[] = {
    {"__func__", T_OBJECT, offsetof(FlatMethod, func), READONLY, "the function called"},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject flat_method_type{};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_vantrel_methods", "The method type of the vantrel package's classes.", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__vantrel_methods() {
  PyTypeObject &t = flat_method_type;
  Py_SET_REFCNT(reinterpret_cast<PyObject *>(&t), 1);
  t.tp_name = flat_methods::kTypeName;
  t.tp_basicsize = sizeof(FlatMethod);
  t.tp_dealloc = flat_method_dealloc;
  t.tp_vectorcall_offset = offsetof(FlatMethod, vectorcall);
  t.tp_repr = flat_method_repr;
  t.tp_call = PyVectorcall_Call;
  t.tp_getattro = flat_method_getattro;
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
               Py_TPFLAGS_METHOD_DESCRIPTOR;
  t.tp_doc = "flat_method(func): installs func as a method; the instance is its first argument";
  t.tp_traverse = flat_method_traverse;
  t.tp_clear = flat_method_clear;
  t.tp_members = flat_method_members;
  t.tp_getset = flat_method_getset;
  t.tp_descr_get = flat_method_get;
  t.tp_new = flat_method_new;
  if (PyType_Ready(&t) < 0) return nullptr;
  PyObject *module = PyModule_Create(&module_definition);
  if (!module) return nullptr;
  Py_INCREF(&t);
  if (PyModule_AddObject(module, "flat_method", reinterpret_cast<PyObject *>(&t)) < 0) {
    Py_DECREF(&t);
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
