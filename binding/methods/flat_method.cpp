// _vantrel_methods: the method types through which the Python package installs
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

// What both types share.  Each stands for an object (`Stands`): attributes
// other than the type's own, and the documentation, are that object's.
template <class T, PyObject *T::*Stands>
PyObject *standing_getattro(PyObject *self, PyObject *name) {
  PyObject *found = PyObject_GenericGetAttr(self, name);
  if (found || !PyErr_ExceptionMatches(PyExc_AttributeError)) return found;
  PyErr_Clear();
  return PyObject_GetAttr(reinterpret_cast<T *>(self)->*Stands, name);
}

template <class T, PyObject *T::*Stands>
PyObject *standing_doc(PyObject *self, void *) {
  return PyObject_GetAttrString(reinterpret_cast<T *>(self)->*Stands, "__doc__");
}

template <class T, PyObject *T::*Stands>
PyGetSetDef standing_getset[] = {
    {"__doc__", standing_doc<T, Stands>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <int (*Clear)(PyObject *)>
void collected_dealloc(PyObject *self) {
  PyObject_GC_UnTrack(self);
  Clear(self);
  PyObject_GC_Del(self);
}

// A static, collected method descriptor type called through vectorcall.
template <class T, PyObject *T::*Stands, int (*Clear)(PyObject *)>
bool ready_type(PyTypeObject &t, const char *name, const char *doc) {
  Py_SET_REFCNT(reinterpret_cast<PyObject *>(&t), 1);
  t.tp_name = name;
  t.tp_doc = doc;
  t.tp_basicsize = sizeof(T);
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
               Py_TPFLAGS_METHOD_DESCRIPTOR;
  t.tp_vectorcall_offset = offsetof(T, vectorcall);
  t.tp_call = PyVectorcall_Call;
  t.tp_getattro = standing_getattro<T, Stands>;
  t.tp_getset = standing_getset<T, Stands>;
  t.tp_clear = Clear;
  t.tp_dealloc = collected_dealloc<Clear>;
  return PyType_Ready(&t) == 0;
}

// The function is held for the call: a caller may hold the method no longer
// than that (functools.partial does not).  A method is never made of a
// method (see flat_method_new), so calls do not nest here.
PyObject *flat_method_call(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
  PyObject *func = reinterpret_cast<FlatMethod *>(self)->func;
  Py_INCREF(func);
  PyObject *result = PyObject_Vectorcall(func, args, nargsf, kwnames);
  Py_DECREF(func);
  return result;
}

PyObject *flat_method_get(PyObject *self, PyObject *obj, PyObject *) {
  PyObject *func = reinterpret_cast<FlatMethod *>(self)->func;
  if (obj == nullptr) {
    Py_INCREF(func);
    return func;
  }
  return PyMethod_New(func, obj);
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

PyObject *flat_method_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
  PyObject *func = nullptr;
  static const char *keywords[] = {"func", nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:flat_method", const_cast<char **>(keywords), &func))
    return nullptr;
  if (!PyCallable_Check(func)) {
    PyErr_SetString(PyExc_TypeError, "flat_method: the function must be callable");
    return nullptr;
  }
  // A method of a method calls what the inner one calls: it is made of that
  // function directly.
  if (Py_TYPE(func) == type) func = reinterpret_cast<FlatMethod *>(func)->func;
  FlatMethod *self = PyObject_GC_New(FlatMethod, type);
  if (!self) return nullptr;
  Py_INCREF(func);
  self->func = func;
  self->vectorcall = flat_method_call;
  PyObject_GC_Track(self);
  return reinterpret_cast<PyObject *>(self);
}

PyMemberDef flat_method_members[] = {
    {"__func__", T_OBJECT, offsetof(FlatMethod, func), READONLY, "the function called"},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject flat_method_type{};

// ---- initialiser ------------------------------------------------------------

// An initialiser of a class whose instances are made by two module functions:
// `new(director, *args)` makes the native object (the director argument is
// None for an instance of the class itself, the instance for one of a
// subclass) and `attach(self, made)` puts it behind the instance.  Calls with
// `required` to `required + optional` positional arguments and no keywords
// are run here, the missing optional arguments as 0; every other call goes
// to `fallback`, the initialiser written in Python, which also answers for
// its name, documentation and signature.
struct Initialiser {
  PyObject_HEAD
  PyObject *cls;
  PyObject *make;
  PyObject *attach;
  PyObject *fallback;
  PyObject *zero;
  Py_ssize_t required;
  Py_ssize_t optional;
  vectorcallfunc vectorcall;
};

constexpr Py_ssize_t kMostArguments = 8;

PyObject *initialiser_fallback(Initialiser *init, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
  if (Py_EnterRecursiveCall(" while calling an initialiser")) return nullptr;
  PyObject *fallback = init->fallback;
  Py_INCREF(fallback);
  PyObject *result = PyObject_Vectorcall(fallback, args, nargsf, kwnames);
  Py_DECREF(fallback);
  Py_LeaveRecursiveCall();
  return result;
}

// Makes the native object for `self` from its n arguments and attaches it.
PyObject *initialiser_native(Initialiser *init, PyObject *self, PyObject *const *args, Py_ssize_t n);

// The initialiser holds itself for the call (a caller may hold it no longer
// than that: functools.partial does not), and the instance too: the caller
// may lend it from storage that Python code run by the conversions
// replaces (see the flat functions' array entry).
PyObject *initialiser_call(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
  Initialiser *init = reinterpret_cast<Initialiser *>(callable);
  const Py_ssize_t n = PyVectorcall_NARGS(nargsf);  // the instance and its arguments
  const Py_ssize_t most = init->required + init->optional;
  if ((kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0) || n < 1 + init->required || n > 1 + most)
    return initialiser_fallback(init, args, nargsf, kwnames);
  PyObject *self = args[0];
  if (!PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject *>(init->cls))) {
    const char *name = _PyType_Name(reinterpret_cast<PyTypeObject *>(init->cls));
    PyErr_Format(PyExc_TypeError, "%s.__init__() needs a %s instance, not %s", name, name,
                 _PyType_Name(Py_TYPE(self)));
    return nullptr;
  }
  Py_INCREF(callable);
  Py_INCREF(self);
  PyObject *result = initialiser_native(init, self, args + 1, n - 1);
  Py_DECREF(self);
  Py_DECREF(callable);
  return result;
}

PyObject *initialiser_native(Initialiser *init, PyObject *self, PyObject *const *args, Py_ssize_t n) {
  const Py_ssize_t most = init->required + init->optional;
  PyObject *items[1 + kMostArguments];
  items[0] = reinterpret_cast<PyObject *>(Py_TYPE(self)) == init->cls ? Py_None : self;
  for (Py_ssize_t i = 0; i < n; ++i) items[1 + i] = args[i];
  for (Py_ssize_t i = 1 + n; i <= most; ++i) items[i] = init->zero;
  PyObject *made = PyObject_Vectorcall(init->make, items, static_cast<size_t>(1 + most), nullptr);
  if (!made) return nullptr;
  PyObject *pair[2] = {self, made};
  PyObject *result = PyObject_Vectorcall(init->attach, pair, 2, nullptr);
  Py_DECREF(made);
  return result;
}

PyObject *initialiser_get(PyObject *self, PyObject *obj, PyObject *) {
  if (obj == nullptr) {
    Py_INCREF(self);
    return self;
  }
  return PyMethod_New(self, obj);
}

PyObject *initialiser_repr(PyObject *self) {
  return PyUnicode_FromFormat("<initialiser of %R>", reinterpret_cast<Initialiser *>(self)->cls);
}

int initialiser_traverse(PyObject *self, visitproc visit, void *arg) {
  Initialiser *init = reinterpret_cast<Initialiser *>(self);
  Py_VISIT(init->cls);
  Py_VISIT(init->make);
  Py_VISIT(init->attach);
  Py_VISIT(init->fallback);
  return 0;
}

int initialiser_clear(PyObject *self) {
  Initialiser *init = reinterpret_cast<Initialiser *>(self);
  Py_CLEAR(init->cls);
  Py_CLEAR(init->make);
  Py_CLEAR(init->attach);
  Py_CLEAR(init->fallback);
  Py_CLEAR(init->zero);
  return 0;
}

PyObject *initialiser_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
  PyObject *cls = nullptr, *make = nullptr, *attach = nullptr, *fallback = nullptr;
  Py_ssize_t required = 0, optional = 0;
  static const char *keywords[] = {"cls", "new", "attach", "fallback", "required", "optional", nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOOOnn:initialiser", const_cast<char **>(keywords), &cls, &make,
                                   &attach, &fallback, &required, &optional))
    return nullptr;
  if (!PyType_Check(cls)) {
    PyErr_SetString(PyExc_TypeError, "initialiser: cls must be a class");
    return nullptr;
  }
  if (!PyCallable_Check(make) || !PyCallable_Check(attach) || !PyCallable_Check(fallback)) {
    PyErr_SetString(PyExc_TypeError, "initialiser: new, attach and fallback must be callable");
    return nullptr;
  }
  if (required < 0 || optional < 0 || required > kMostArguments || optional > kMostArguments - required) {
    PyErr_Format(PyExc_ValueError, "initialiser: from 0 to %d arguments", static_cast<int>(kMostArguments));
    return nullptr;
  }
  PyObject *zero = PyLong_FromLong(0);
  if (!zero) return nullptr;
  Initialiser *self = PyObject_GC_New(Initialiser, type);
  if (!self) {
    Py_DECREF(zero);
    return nullptr;
  }
  Py_INCREF(cls);
  Py_INCREF(make);
  Py_INCREF(attach);
  Py_INCREF(fallback);
  self->cls = cls;
  self->make = make;
  self->attach = attach;
  self->fallback = fallback;
  self->zero = zero;
  self->required = required;
  self->optional = optional;
  self->vectorcall = initialiser_call;
  PyObject_GC_Track(self);
  return reinterpret_cast<PyObject *>(self);
}

PyTypeObject initialiser_type{};

// ---- class call -------------------------------------------------------------

// Calling a class whose initialiser is one of these does what `type.__call__`
// does (allocate as object.__new__ does, then initialise), without making an
// argument tuple or looking the initialiser up: orders are made in hot
// loops.  The call is installed on the class itself, which its subclasses do
// not inherit.  Whether the class still qualifies is asked again whenever it
// (or a base) changed: with another __new__ or __init__, an abstract method
// or another metaclass, or any call the initialiser would not run natively,
// the class is called the ordinary way.
struct ClassCall {
  PyTypeObject *type = nullptr;
  unsigned int version = 0;
  Initialiser *init = nullptr;  // borrowed: the class's dictionary keeps it
};
constexpr int kMostClassCalls = 4;
ClassCall class_calls[kMostClassCalls];
PyObject *init_name = nullptr;

Initialiser *qualified_initialiser(PyTypeObject *type) {
  if (type->tp_new != PyBaseObject_Type.tp_new || PyType_HasFeature(type, Py_TPFLAGS_IS_ABSTRACT)) return nullptr;
  PyObject *found = _PyType_Lookup(type, init_name);
  if (!found || Py_TYPE(found) != &initialiser_type) return nullptr;
  Initialiser *init = reinterpret_cast<Initialiser *>(found);
  return init->cls == reinterpret_cast<PyObject *>(type) ? init : nullptr;
}

// Whether the class is as it was when its entry was last asked.
[[gnu::always_inline]] inline bool unchanged(const ClassCall &known, PyTypeObject *type) {
  return known.version != 0 && known.version == type->tp_version_tag &&
         PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG);
}

[[gnu::always_inline]] inline ClassCall *class_entry(PyTypeObject *type) {
  for (ClassCall &known : class_calls) {
    if (known.type != type) continue;
    if (!unchanged(known, type)) {
      known.init = qualified_initialiser(type);  // (which gives the class a tag)
      known.version = PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
    }
    return &known;
  }
  return nullptr;
}

PyObject *class_call(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
  PyTypeObject *type = reinterpret_cast<PyTypeObject *>(callable);
  const Py_ssize_t n = PyVectorcall_NARGS(nargsf);
  ClassCall *entry = Py_IS_TYPE(callable, &PyType_Type) ? class_entry(type) : nullptr;
  Initialiser *init = entry ? entry->init : nullptr;
  if (!init || (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0) || n < init->required ||
      n > init->required + init->optional)
    return _PyObject_MakeTpCall(PyThreadState_Get(), callable, args, n, kwnames);
  // The allocation may collect, and so run Python code that changes the
  // class or replaces the storage the caller lends the arguments from (a
  // functools.partial's): the initialiser found and the arguments are held
  // across it, and the initialiser the class has afterwards is the one
  // that runs, as in the ordinary call.
  PyObject *initialiser = reinterpret_cast<PyObject *>(init);
  Py_INCREF(initialiser);
  PyObject *held[kMostArguments];
  for (Py_ssize_t i = 0; i < n; ++i) held[i] = Py_NewRef(args[i]);
  PyObject *result = nullptr;
  PyObject *self = type->tp_alloc(type, 0);
  if (self && (unchanged(*entry, type) || class_entry(type)->init == init)) {
    result = initialiser_native(init, self, held, n);
  } else if (self) {
    if (PyObject *tuple = PyTuple_New(n)) {
      for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(tuple, i, Py_NewRef(held[i]));
      initproc run = Py_TYPE(self)->tp_init;
      if (!run || run(self, tuple, nullptr) == 0) result = Py_NewRef(Py_None);
      Py_DECREF(tuple);
    }
  }
  for (Py_ssize_t i = 0; i < n; ++i) Py_DECREF(held[i]);
  Py_DECREF(initialiser);
  if (!self) return nullptr;
  if (result && result != Py_None) {
    PyErr_Format(PyExc_TypeError, "__init__() should return None, not '%.200s'", Py_TYPE(result)->tp_name);
    Py_CLEAR(result);
  }
  if (!result) {
    Py_DECREF(self);
    return nullptr;
  }
  Py_DECREF(result);
  return self;
}

// install_class_call(cls): calls of cls run as above.  cls must be a class
// made by a class statement whose own __init__ is an initialiser for it.
PyObject *install_class_call(PyObject *, PyObject *cls) {
  if (!PyType_Check(cls) || !Py_IS_TYPE(cls, &PyType_Type) ||
      !PyType_HasFeature(reinterpret_cast<PyTypeObject *>(cls), Py_TPFLAGS_HEAPTYPE)) {
    PyErr_SetString(PyExc_TypeError, "install_class_call: cls must be a class made by a class statement");
    return nullptr;
  }
  PyTypeObject *type = reinterpret_cast<PyTypeObject *>(cls);
  if (!init_name && !(init_name = PyUnicode_InternFromString("__init__"))) return nullptr;
  if (!qualified_initialiser(type)) {
    PyErr_SetString(PyExc_TypeError, "install_class_call: the class's __init__ must be an initialiser of it");
    return nullptr;
  }
  ClassCall *free_entry = nullptr;
  for (ClassCall &known : class_calls) {
    if (known.type == type) Py_RETURN_NONE;
    if (!known.type && !free_entry) free_entry = &known;
  }
  if (!free_entry) {
    PyErr_Format(PyExc_ValueError, "install_class_call: at most %d classes", kMostClassCalls);
    return nullptr;
  }
  // The class stays alive with its entry: a class that died could give
  // its address to another.
  Py_INCREF(cls);
  *free_entry = ClassCall{type, 0, nullptr};
  type->tp_vectorcall = class_call;
  Py_RETURN_NONE;
}

PyMethodDef module_functions[] = {
    {"install_class_call", install_class_call, METH_O,
     "install_class_call(cls): calls of cls with the positional arguments its initialiser runs natively "
     "skip the argument tuple"},
    {nullptr, nullptr, 0, nullptr},
};

bool add_type(PyObject *module, const char *name, PyTypeObject *type) {
  Py_INCREF(type);
  if (PyModule_AddObject(module, name, reinterpret_cast<PyObject *>(type)) == 0) return true;
  Py_DECREF(type);
  return false;
}

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_vantrel_methods", "The method type of the vantrel package's classes.", -1,
    module_functions, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__vantrel_methods() {
  PyTypeObject &method = flat_method_type;
  method.tp_repr = flat_method_repr;
  method.tp_traverse = flat_method_traverse;
  method.tp_members = flat_method_members;
  method.tp_descr_get = flat_method_get;
  method.tp_new = flat_method_new;
  PyTypeObject &init = initialiser_type;
  init.tp_repr = initialiser_repr;
  init.tp_traverse = initialiser_traverse;
  init.tp_descr_get = initialiser_get;
  init.tp_new = initialiser_new;
  if (!ready_type<FlatMethod, &FlatMethod::func, flat_method_clear>(
          method, flat_methods::kTypeName,
          "flat_method(func): installs func as a method; the instance is its first argument") ||
      !ready_type<Initialiser, &Initialiser::fallback, initialiser_clear>(
          init, "_vantrel_methods.initialiser",
          "initialiser(cls, new, attach, fallback, required, optional): an __init__ run natively"))
    return nullptr;
  PyObject *module = PyModule_Create(&module_definition);
  if (!module) return nullptr;
  if (!add_type(module, "flat_method", &method) || !add_type(module, "initialiser", &init)) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
