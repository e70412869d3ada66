#include "frame/forward.h"

#include "frame/iterator.h"
#include "frame/kit.h"
#include "frame/table.h"
#include "methods/flat_method.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace frame {

PyObject *py_order(const std::shared_ptr<vantrel::simple::SimpleOrder> &order) {
  return kit::order_to_python(order);
}

PyObject *py_text(const char *text) { return kit::text_to_python(text); }

namespace {

[[noreturn]] void mismatch(int code, const char *spelled) {
  std::string message = "in output value of type '";
  message += spelled;
  message += "'";
  throw Swig::DirectorTypeMismatchException(kit::exception_for(code), message.c_str());
}

// Calls the Python method.  An interpreter that is ending stops a daemon
// thread that asks for the interpreter lock again by unwinding it, which
// would run the destructors of the engine's and the binding's frames
// below without that lock, in the middle of their operation: the thread
// waits here instead until the process ends (as later interpreters make
// such threads do themselves).
//
// That stop is caught as anything (the thread-exit type has no object to
// bind a reference to) and known by the interpreter's ending.  Nothing else
// should unwind out of the interpreter's C code (the flat functions turn
// every C++ exception into a Python error); anything else that does becomes
// the method's Python error here, not a thread that waits for ever.
PyObject *call_method(PyObject *name, PyObject **items, size_t count) {
  try {
    return PyObject_VectorcallMethod(name, items, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  } catch (...) {
    if (_Py_IsFinalizing())
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    kit::translate_exception();
    return nullptr;
  }
}

}  // namespace

[[noreturn]] void method_failed(const char *class_name, const char *method) {
  std::string message = "Error detected when calling '";
  message += class_name;
  message += '.';
  message += method;
  message += "'";
  throw Swig::DirectorMethodException(message.c_str());
}

PyObject *forward(Swig::Director *director, const char *class_name, MethodName &method,
                  bool is_protected, PyObject *const *args, size_t count) {
  // A failure that the engine has caught and reported already may have left
  // its Python error behind; it must not leak into this call.
  bool complete = true;
  for (size_t i = 0; i < count; ++i) complete = complete && args[i];
  if (!complete) {
    for (size_t i = 0; i < count; ++i) Py_XDECREF(args[i]);
    method_failed(class_name, method.text());
  }
  PyObject *name = method.str();
  if (PyErr_Occurred()) PyErr_Clear();
  PyObject *stack[8];
  PyObject **items = stack;
  std::unique_ptr<PyObject *[]> heap;
  if (count + 1 > 8) {
    heap.reset(new PyObject *[count + 1]);
    items = heap.get();
  }
  // The instance is held for the call.  The collector may run before the
  // method holds it (building the arguments, making the method's frame) and
  // free an instance that only a cycle kept; one that went while the
  // arguments were built is not called.
  if (!director->self_alive()) {
    for (size_t i = 0; i < count; ++i) Py_DECREF(args[i]);
    method_failed(class_name, method.text());
  }
  PyObject *self = director->python_self;
  Py_INCREF(self);
  items[0] = self;
  for (size_t i = 0; i < count; ++i) items[i + 1] = args[i];
  if (is_protected) director->set_in_call(method.name(), true);
  ++entries::call_depth;
  PyObject *result = name ? call_method(name, items, count + 1) : nullptr;
  --entries::call_depth;
  if (is_protected) director->set_in_call(method.name(), false);
  // Live references to entries of a matching book's maps that this call
  // took die before the engine goes on (it may remove those entries).
  if (entries::pending_renewals) entries::renew_pending(entries::call_depth + 1);
  for (size_t i = 0; i < count; ++i) Py_DECREF(args[i]);
  Py_DECREF(self);
  if (!result) method_failed(class_name, method.text());
  return result;
}

namespace {

// What the instance's class resolves `name` to: the flat function of a
// hand-back method, or null.
const PyMethodDef *class_handoff(PyTypeObject *type, PyObject *name) {
  static PyObject *marker = PyUnicode_InternFromString("__vantrel_handoff__");
  if (!marker) {
    PyErr_Clear();
    return nullptr;
  }
  PyObject *found = _PyType_Lookup(type, name);  // borrowed; sets no error
  PyObject *flat = nullptr;
  if (found && PyInstanceMethod_Check(found)) {
    // The flat function itself, installed as a method.
    flat = PyInstanceMethod_GET_FUNCTION(found);
  } else if (PyObject *function = found ? flat_methods::function_of(found) : nullptr) {
    // The same, through the package's method type.
    flat = function;
  } else if (found && PyFunction_Check(found)) {
    PyFunctionObject *function = reinterpret_cast<PyFunctionObject *>(found);
    if (!function->func_dict) return nullptr;
    // A key that compares equal to the mark in its own way runs Python code
    // during the look-up, which may let go of the function or of its
    // attributes: both are held meanwhile.
    Py_INCREF(found);
    PyObject *attributes = Py_NewRef(function->func_dict);
    PyObject *mark = PyDict_GetItemWithError(attributes, marker);
    if (!mark) PyErr_Clear();
    // The mark names the function it was put on and that function's code: a
    // function that took over the attributes of a marked one (a decorator
    // made with functools.wraps over a base method) is not that method.
    const PyMethodDef *handoff = nullptr;
    if (mark && PyTuple_Check(mark) && PyTuple_GET_SIZE(mark) == 3 &&
        PyTuple_GET_ITEM(mark, 1) == found && PyTuple_GET_ITEM(mark, 2) == function->func_code &&
        PyCFunction_Check(PyTuple_GET_ITEM(mark, 0)))
      handoff = reinterpret_cast<PyCFunctionObject *>(PyTuple_GET_ITEM(mark, 0))->m_ml;
    Py_DECREF(attributes);
    Py_DECREF(found);
    return handoff;
  }
  if (!flat || !PyCFunction_Check(flat)) return nullptr;
  return reinterpret_cast<PyCFunctionObject *>(flat)->m_ml;
}

// The version of a dictionary: a new one, never given before, after every
// change.  Without it (later interpreters drop the field) nothing is memoed.
#if PY_VERSION_HEX < 0x030C0000
constexpr bool kMemo = true;
uint64_t version_of(PyObject *dict) { return reinterpret_cast<PyDictObject *>(dict)->ma_version_tag; }
#else
constexpr bool kMemo = false;
uint64_t version_of(PyObject *) { return 0; }
#endif

bool memo_holds(const Swig::InstanceMemo *memo, PyObject *dict) {
  return kMemo && memo && memo->dict == dict && memo->version == version_of(dict);
}

// The memo, now about `dict` at `version`.
Swig::InstanceMemo &memo_for(Swig::InstanceMemo &memo, PyObject *dict, uint64_t version) {
  if (memo.dict != dict || memo.version != version) memo = Swig::InstanceMemo{dict, version, 0, nullptr};
  return memo;
}

}  // namespace

namespace {

const PyMethodDef *handoff_of_held(PyObject *self, MethodName &method, Swig::InstanceMemo *memo) {
  PyTypeObject *type = Py_TYPE(self);
  if (type->tp_getattro != PyObject_GenericGetAttr || PyErr_Occurred()) return nullptr;
  PyObject *name = method.str();
  if (!name) {
    PyErr_Clear();
    return nullptr;
  }
  // The class's answer holds while the class keeps its version tag: any
  // change to it or to a base (a method set, replaced or deleted) drops
  // the tag, and tags are never handed out twice.
  MethodName::ClassAnswer &known = method.class_answer();
  const PyMethodDef *handoff;
  if (known.type == type && known.version != 0 && known.version == type->tp_version_tag &&
      PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) {
    handoff = known.handoff;
  } else {
    // The tag as it was before the look-up, which may run Python code that
    // changes the class.
    const bool tagged = PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG);
    const unsigned int version = tagged ? type->tp_version_tag : 0;
    handoff = class_handoff(type, name);
    known.type = tagged ? type : nullptr;
    known.version = version;
    known.handoff = handoff;
  }
  if (!handoff) return nullptr;
  // An attribute of the instance would be called instead.
  PyObject **own = _PyObject_GetDictPtr(self);
  if (own && *own) {
    PyObject *dict = *own;
    const int bit = method.bit();
    const uint64_t mask = bit >= 0 ? uint64_t(1) << bit : 0;
    if (mask && memo_holds(memo, dict) && (memo->absent & mask)) return handoff;
    // A key that compares equal to the name in its own way runs Python
    // code during the look-up, which may replace the dictionary: it is
    // held meanwhile.
    Py_INCREF(dict);
    const uint64_t version = version_of(dict);
    const bool found = PyDict_GetItemWithError(dict, name) != nullptr;
    const bool failed = !found && PyErr_Occurred();
    if (failed) PyErr_Clear();
    // (unless the look-up itself changed the dictionary)
    const bool same = *own == dict && version_of(dict) == version;
    if (!found && !failed && same && kMemo && memo && mask) memo_for(*memo, dict, version).absent |= mask;
    Py_DECREF(dict);
    if (found || failed || !same) return nullptr;
  }
  return handoff;
}

}  // namespace

// The look-ups may run Python code (a key that compares equal to a name in
// its own way) that lets go of the instance, which a director holds weakly:
// it is held meanwhile, and the caller asks whether it is still alive after.
const PyMethodDef *handoff_of(PyObject *self, MethodName &method, Swig::InstanceMemo *memo) {
  Py_INCREF(self);
  const PyMethodDef *handoff = handoff_of_held(self, method, memo);
  Py_DECREF(self);
  return handoff;
}

void fail_in_place(const char *class_name, const char *method) {
  kit::translate_exception();
  method_failed(class_name, method);
}

void *own_pointer(PyObject *self, types::Id record, Swig::InstanceMemo *memo) {
  // With the default attribute lookup the wrapper is the one the instance's
  // dictionary holds as "this" (find_wrapper reads it there first).
  PyObject *dict = nullptr;
  if (kMemo && memo && Py_TYPE(self)->tp_getattro == PyObject_GenericGetAttr) {
    PyObject **own = _PyObject_GetDictPtr(self);
    dict = own ? *own : nullptr;
  }
  SwigPyObject *w = nullptr;
  if (dict && memo_holds(memo, dict) && memo->wrapper) {
    w = reinterpret_cast<SwigPyObject *>(memo->wrapper);
  } else {
    // Memoed when the instance's own dictionary holds the wrapper as "this"
    // itself.  The look-up may run Python code (a "this" of the class, a key
    // that compares equal in its own way) that replaces the dictionary: the
    // one it found the wrapper in is the instance's since, as no code runs
    // after it.
    PyObject *holding = nullptr;
    w = find_wrapper(self, &holding);
    if (w && dict && holding) memo_for(*memo, holding, version_of(holding)).wrapper = reinterpret_cast<PyObject *>(w);
  }
  if (!w || w->type != types::record(record) || !w->ptr) return nullptr;
  if (!reaches_live(w)) return nullptr;
  return w->ptr;
}

const PyMethodDef *flat_function(const char *name) {
  for (const PyMethodDef &def : kit::module_functions())
    if (def.ml_name && std::strcmp(def.ml_name, name) == 0) return &def;
  return nullptr;
}

bool result_bool(PyObject *result) {
  bool ok = PyBool_Check(result);
  bool value = result == Py_True;
  Py_DECREF(result);
  if (!ok) mismatch(kit::kTypeError, "bool");
  return value;
}

uint64_t result_u64(PyObject *result, const char *spelled) {
  uint64_t value = 0;
  int code = kit::Integer<uint64_t, "">::read(result, value);
  Py_DECREF(result);
  if (code) mismatch(code, spelled);
  return value;
}

uint32_t result_u32(PyObject *result, const char *spelled) {
  uint32_t value = 0;
  int code = kit::Integer<uint32_t, "">::read(result, value);
  Py_DECREF(result);
  if (code) mismatch(code, spelled);
  return value;
}

}  // namespace frame
