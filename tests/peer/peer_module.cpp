// A second extension module, used only by the tests, that joins the same
// runtime type ring as _vantrel: each accepts the other's wrappers.
#include "frame/kit.h"
#include "frame/table.h"
#include "type_ids.h"

#include "book/comparable_price.h"

namespace kit {

// Builds a Python module whose functions look up type records by name, list cast sources, and make
// or read price wrappers through the kit's binding layer. The method list is a function-local
// static, so it is constructed on first use, even during static initialization. The init function
// starts the runtime, ends that list with a sentinel, creates the module from it and then
// registers the module's types.
std::vector<PyMethodDef> &module_functions() {
  static std::vector<PyMethodDef> functions;
  return functions;
}

}  // namespace kit

namespace {

using namespace kit;
using vantrel::book::ComparablePrice;
using vantrel::book::Price;

// An unknown name gives None; a non-string argument gives null with the exception PyUnicode_AsUTF8
// has set.
PyObject *lookup(PyObject *, PyObject *name) {
  const char *text = PyUnicode_AsUTF8(name);
  if (!text) return nullptr;
  frame::TypeRecord *record = frame::lookup_type(text);
  if (!record) Py_RETURN_NONE;
  return PyUnicode_FromString(record->name);
}

PyObject *is_cached(PyObject *, PyObject *name) {
  const char *text = PyUnicode_AsUTF8(name);
  if (!text) return nullptr;
  return PyBool_FromLong(frame::lookup_is_cached(text));
}

PyObject *pretty(PyObject *, PyObject *name) {
  const char *text = PyUnicode_AsUTF8(name);
  if (!text) return nullptr;
  frame::TypeRecord *record = frame::lookup_type(text);
  if (!record) Py_RETURN_NONE;
  return PyUnicode_FromString(frame::pretty_name(record));
}

PyObject *casts_of(PyObject *, PyObject *name) {
  const char *text = PyUnicode_AsUTF8(name);
  if (!text) return nullptr;
  frame::TypeRecord *record = frame::lookup_type(text);
  if (!record) Py_RETURN_NONE;
  PyObject *list = PyList_New(0);
  // A failed step clears the list, which ends the loop and returns null with the exception set.
  // PyList_Append takes its own reference, so source is released on both paths.
  for (frame::CastEntry *e = record->casts; e && list; e = e->next) {
    PyObject *source = PyUnicode_FromString(e->source->name);
    if (!source || PyList_Append(list, source) < 0) Py_CLEAR(list);
    Py_XDECREF(source);
  }
  return list;
}

// The wrapper type of a module of the ring that shares the first four
// fields only (pointer, record, ownership, next), as a C type of its own.
PyObject *shared_fields_type(PyObject *, PyObject *) {
  static PyTypeObject *type = nullptr;
  if (!type) {
    static PyTypeObject made{};
    // The zeroed static has no header initializer, so its count and type are set by hand before
    // PyType_Ready.
    Py_SET_REFCNT(reinterpret_cast<PyObject *>(&made), 1);
    Py_SET_TYPE(reinterpret_cast<PyObject *>(&made), &PyType_Type);
    made.tp_name = "SwigPyObject";
    // Instances end where root would begin, so code must not touch root or later fields on them.
    made.tp_basicsize = static_cast<Py_ssize_t>(offsetof(frame::SwigPyObject, root));
    made.tp_flags = Py_TPFLAGS_DEFAULT;
    made.tp_doc = "Swig object carries a C/C++ instance pointer";
    if (PyType_Ready(&made) < 0) return nullptr;
    // Set only once the type is ready, so a failed call leaves it null and the next one tries
    // again.
    type = &made;
  }
  Py_INCREF(type);
  return reinterpret_cast<PyObject *>(type);
}

// peer_wrap_raw uses its integer as the address itself: 4096 becomes pointer 0x1000, which must
// not be dereferenced.
Table functions{
    {"lookup", lookup, METH_O, nullptr},
    {"shared_fields_type", shared_fields_type, METH_NOARGS, nullptr},
    {"is_cached", is_cached, METH_O, nullptr},
    {"pretty_name", pretty, METH_O, nullptr},
    {"casts_of", casts_of, METH_O, nullptr},
    def<"peer_price", [](const Target<const ComparablePrice> &p) { return p->price(); },
        Self<const ComparablePrice, types::ComparablePrice, "vantrel::book::ComparablePrice const *">>(),
    def<"peer_make_price", [](bool buy, Price price) {
          return constructed(new ComparablePrice(buy, price), types::ComparablePrice);
        }, Bool<"bool">, U64<"vantrel::book::Price">>(),
    def<"peer_wrap_raw", [](Price value) {
          // A bare wrapper of an unbound record, for representation tests.
          return frame::wrap_pointer(reinterpret_cast<void *>(static_cast<uintptr_t>(value)),
                                     types::record(types::Callback), frame::kNoProxy);
        }, U64<"size_t">>(),
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_vantrel_peer", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__vantrel_peer() {
  if (!frame::init_runtime()) return nullptr;
  auto &all = kit::module_functions();
  // The null entry must come last, and data() is taken after it because push_back may reallocate.
  // Python keeps using this array, so the vector must not grow afterwards.
  all.push_back({nullptr, nullptr, 0, nullptr});
  definition.m_methods = all.data();
  PyObject *module = PyModule_Create(&definition);
  if (!module) return nullptr;
  frame::register_type_module(&types::module);
  return module;
}
