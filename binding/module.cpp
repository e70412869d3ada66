// Module start-up: the runtime objects, the function table, the type
// registry and the integer constants.
#include "frame/forward.h"
#include "frame/iterator.h"
#include "frame/kit.h"
#include "frame/table.h"
#include "type_ids.h"

#include "book/types.h"

namespace kit {

std::vector<PyMethodDef> &module_functions() {
  static std::vector<PyMethodDef> functions;
  return functions;
}

}  // namespace kit

namespace {

kit::Table frame_functions{
    {"SWIG_PyInstanceMethod_New", frame::instance_method_new, METH_O, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_vantrel", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

namespace {

// The module that holds the shared capsule is kept until the interpreter
// begins to end: a caller that restores sys.modules (a test harness) would
// otherwise drop it, and the capsule's end releases every class binding at
// once.  At exit it goes as it would have gone without this.
PyObject *capsule_holder = nullptr;

PyObject *let_go_of_capsule_holder(PyObject *, PyObject *) {
  frame::note_finalizing_thread();
  Py_CLEAR(capsule_holder);
  Py_RETURN_NONE;
}

PyMethodDef let_go_definition = {"let_go_of_capsule_holder", let_go_of_capsule_holder, METH_NOARGS, nullptr};

bool keep_capsule_holder() {
  if (capsule_holder) return true;
  PyObject *holder = PyImport_AddModule(frame::kCapsuleModule);  // borrowed
  if (!holder) return false;
  PyObject *atexit = PyImport_ImportModule("atexit");
  PyObject *let_go = atexit ? PyCFunction_New(&let_go_definition, nullptr) : nullptr;
  PyObject *done = let_go ? PyObject_CallMethod(atexit, "register", "O", let_go) : nullptr;
  Py_XDECREF(let_go);
  Py_XDECREF(atexit);
  if (!done) return false;
  Py_DECREF(done);
  Py_INCREF(holder);
  capsule_holder = holder;
  return true;
}

}  // namespace

PyMODINIT_FUNC PyInit__vantrel() {
  if (!frame::init_runtime() || !frame::MethodName::make_all()) return nullptr;
  auto &functions = kit::module_functions();
  if (functions.empty() || functions.back().ml_name) functions.push_back({nullptr, nullptr, 0, nullptr});
  module_definition.m_methods = functions.data();
  PyObject *module = PyModule_Create(&module_definition);
  if (!module) return nullptr;
  kit::install_array_entries(module, functions.data());
  frame::register_type_module(&types::module);
  if (!keep_capsule_holder() || !swig::register_failure_copies()) {
    Py_DECREF(module);
    return nullptr;
  }

  using namespace vantrel::book;
  const struct {
    const char *name;
    long value;
  } constants[] = {
      {"DEPTH", 5},
      {"SHARED_PTR_DISOWN", 0},
      {"oc_no_conditions", oc_no_conditions},
      {"oc_all_or_none", oc_all_or_none},
      {"oc_immediate_or_cancel", oc_immediate_or_cancel},
      {"oc_fill_or_kill", oc_fill_or_kill},
      {"oc_stop", oc_stop},
      {"os_new", 0},
      {"os_accepted", 1},
      {"os_complete", 2},
      {"os_cancelled", 3},
      {"os_rejected", 4},
  };
  for (const auto &c : constants) {
    if (PyModule_AddIntConstant(module, c.name, c.value) < 0) {
      Py_DECREF(module);
      return nullptr;
    }
  }
  return module;
}
