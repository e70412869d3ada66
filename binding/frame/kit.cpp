#include "frame/kit.h"

#include "simple/simple_order.h"

#include <cstring>
#include <string>

namespace kit {

// ---- errors -------------------------------------------------------------------

PyObject *exception_for(int code) {
  switch (code) {
    case kMemoryError: return PyExc_MemoryError;
    case kAttributeError: return PyExc_AttributeError;
    case kSystemError: return PyExc_SystemError;
    case kValueError: return PyExc_ValueError;
    case kSyntaxError: return PyExc_SyntaxError;
    case kOverflowError: return PyExc_OverflowError;
    case kZeroDivisionError: return PyExc_ZeroDivisionError;
    case kTypeError: return PyExc_TypeError;
    case kIndexError: return PyExc_IndexError;
    case kIOError: return PyExc_OSError;
    case kDeadObject: return PyExc_ReferenceError;
    default: return PyExc_RuntimeError;
  }
}

void raise_by_code(int code, const char *text) { PyErr_SetString(exception_for(code), text); }

namespace {
std::string site_text(Site site, const char *spelled) {
  std::string text = "in method '";
  text += site.function;
  text += "', argument ";
  text += std::to_string(site.position);
  text += " of type '";
  text += spelled;
  text += "'";
  return text;
}
}  // namespace

bool argument_error(int code, Site site, const char *spelled) {
  if (code == kMemoryError && PyErr_Occurred()) return false;  // MemoryError, as it is
  if (code == kError) code = kTypeError;
  raise_by_code(code, site_text(site, spelled).c_str());
  return false;
}

bool null_reference(Site site, const char *spelled) {
  std::string text = "invalid null reference " + site_text(site, spelled);
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return false;
}

bool pointer_error(int code, Site site, const char *spelled) {
  if (code == kDeadObject) {
    std::string text = site_text(site, spelled) + ": the native object behind it no longer exists";
    PyErr_SetString(PyExc_ReferenceError, text.c_str());
    return false;
  }
  return argument_error(code, site, spelled);
}

namespace {
// Filled while the class files' tables are built, before start-up.
std::vector<std::pair<PyCFunction, vectorcallfunc>> &array_entries() {
  static std::vector<std::pair<PyCFunction, vectorcallfunc>> entries;
  return entries;
}
}  // namespace

void add_array_entry(PyCFunction tuple_entry, vectorcallfunc array_entry) {
  array_entries().emplace_back(tuple_entry, array_entry);
}

void install_array_entries(PyObject *module, const PyMethodDef *functions) {
  PyObject *dict = PyModule_GetDict(module);  // borrowed
  for (const PyMethodDef *def = functions; def->ml_name; ++def) {
    if (!(def->ml_flags & METH_VARARGS)) continue;
    for (const auto &[tuple_entry, array_entry] : array_entries()) {
      if (tuple_entry != def->ml_meth) continue;
      PyObject *function = PyDict_GetItemString(dict, def->ml_name);  // borrowed
      if (function && PyCFunction_Check(function)) {
        auto *object = reinterpret_cast<PyCFunctionObject *>(function);
        if (object->m_ml == def) object->vectorcall = array_entry;
      }
      break;
    }
  }
}

void count_error(const char *function, const char *qualifier, int wanted, int got) {
  PyErr_Format(PyExc_TypeError, "%s expected %s%d arguments, got %d", function, qualifier, wanted, got);
}

void append_message(const char *text) {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  if (PyErr_Occurred()) PyErr_Fetch(&type, &value, &traceback);
  if (value) {
    PyObject *old = PyObject_Str(value);
    const char *old_text = old ? PyUnicode_AsUTF8(old) : nullptr;
    PyErr_Clear();
    if (old_text)
      PyErr_Format(type, "%s %s", old_text, text);
    else
      PyErr_Format(type, "%s", text);
    Py_XDECREF(old);
    Py_DECREF(type);
    Py_DECREF(value);
    Py_XDECREF(traceback);
  } else {
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    PyErr_SetString(PyExc_RuntimeError, text);
  }
}

void raise_or_extend_type_error(const char *text) {
  if (PyErr_ExceptionMatches(PyExc_TypeError)) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject *extended = PyUnicode_FromFormat("%S\nAdditional information:\n%s", value, text);
    Py_XDECREF(value);
    PyErr_Restore(type, extended, traceback);
  } else {
    PyErr_SetString(PyExc_TypeError, text);
  }
}

void overload_error(const char *name, const char *const *prototypes, size_t count) {
  std::string text = "Wrong number or type of arguments for overloaded function '";
  text += name;
  text += "'.\n  Possible C/C++ prototypes are:\n";
  for (size_t i = 0; i < count; ++i) {
    text += "    ";
    text += prototypes[i];
    text += "\n";
  }
  raise_or_extend_type_error(text.c_str());
}

void translate_exception() {
  frame::stay_if_ended_at_exit();  // a thread that Python ends at exit passes here
  try {
    throw;
  } catch (const Swig::DirectorException &failure) {
    // The Python error the director's call raised travels with the failure.
    if (failure.restore()) return;
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "director call failed");
  } catch (const PythonError &) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
  } catch (const std::bad_alloc &) {
    PyErr_NoMemory();
  } catch (const std::exception &e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } VANTREL_PASS_THREAD_EXIT catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown native exception");
  }
}

// ---- conversions -------------------------------------------------------------

namespace {

// The pointer conversions of an overload's checks, replayed by its full
// conversion right after, so that each argument leads to its wrapper once.
// A remembered wrapper (code 0) is a counted reference, and so is the
// object it was found from: the replay knows it by its address, which an
// object made anew for the full conversion (a sequence's item) could
// otherwise take over from one that died in between.
struct Remembered {
  PyObject *object;
  TypeRecord *wanted;
  SwigPyObject *wrapper;
  void *ptr;
  int code;
};
constexpr int kRemembered = 8;
Remembered remembered[kRemembered];
using memo_state::Memo;
using memo_state::memo;
using memo_state::remembered_count;

int convert_pointer_uncached(PyObject *object, TypeRecord *wanted, int flags, void **out,
                             SwigPyObject **found);
int convert_pointer_memo(PyObject *object, TypeRecord *wanted, int flags, void **out, SwigPyObject **found);

// Releasing may run Python code (a destroy function): the table is emptied
// first, so that a nested dispatch finds it in order.
void release_remembered() {
  PyObject *held[2 * kRemembered];
  int count = 0;
  for (int i = 0; i < remembered_count; ++i) {
    held[count++] = remembered[i].object;
    if (remembered[i].wrapper) held[count++] = reinterpret_cast<PyObject *>(remembered[i].wrapper);
  }
  remembered_count = 0;
  while (count) Py_DECREF(held[--count]);
}

}  // namespace

void memo_record() {
  memo = Memo::record;
  if (remembered_count) release_remembered();
}
void memo_replay() { memo = memo == Memo::record ? Memo::replay : Memo::off; }
void memo_off() {
  memo = Memo::off;
  if (remembered_count) release_remembered();
}
namespace memo_state {
Memo memo = Memo::off;
int remembered_count = 0;
}  // namespace memo_state

void memo_state::pass() {
  PyObject *objects[kRemembered];
  const int count = remembered_count;
  for (int i = 0; i < count; ++i) {
    objects[i] = remembered[i].object;
    if (remembered[i].wrapper) frame::CallHold::adopt(remembered[i].wrapper, remembered[i].ptr);
  }
  remembered_count = 0;
  // Last, as it may run Python code; the call checks for changes after.
  for (int i = count; i > 0; --i) Py_DECREF(objects[i - 1]);
}

// The running call holds the wrapper that a conversion found (see
// frame/calls.h): at once, or through the memo, which passes what it holds
// to the call.  A destroy function's own argument is not in use by it.
int convert_pointer(PyObject *object, TypeRecord *wanted, int flags, void **out, SwigPyObject **found) {
  if (memo != Memo::off && !(flags & kDisown) && object != Py_None)
    return convert_pointer_memo(object, wanted, flags, out, found);
  return convert_pointer_uncached(object, wanted, flags | kHold, out, found);
}

namespace {

// What the memo does not hold, the running call does.
int convert_pointer_memo(PyObject *object, TypeRecord *wanted, int flags, void **out, SwigPyObject **found) {
  if (memo == Memo::replay) {
    for (int i = 0; i < remembered_count; ++i) {
      const Remembered &r = remembered[i];
      if (r.object == object && r.wanted == wanted) {
        if (r.code == 0) {
          // Liveness may not have been the question at check time.
          SwigPyObject *w = r.wrapper;
          if (!frame::reaches_live(w)) return kDeadObject;
          *out = r.ptr;
          if (found) *found = w;
        }
        return r.code;
      }
    }
  }
  SwigPyObject *w = nullptr;
  int code = convert_pointer_uncached(object, wanted, flags, out, &w);
  // The memo may have been ended or restarted by Python code that the
  // lookup ran (a nested call).
  if (memo == Memo::record && remembered_count < kRemembered) {
    SwigPyObject *kept = code == 0 ? w : nullptr;
    Py_XINCREF(reinterpret_cast<PyObject *>(kept));
    Py_INCREF(object);
    remembered[remembered_count++] = Remembered{object, wanted, kept, code == 0 ? *out : nullptr, code};
  } else if (code == 0 && w) {
    frame::CallHold::hold(w, *out);
  }
  if (found) *found = w;
  return code;
}

int convert_pointer_uncached(PyObject *object, TypeRecord *wanted, int flags, void **out,
                             SwigPyObject **found) {
  if (object == Py_None) {
    *out = nullptr;
    return 0;
  }
  auto next_of = [](SwigPyObject *link) {
    return link->next && frame::is_wrapper(link->next) ? reinterpret_cast<SwigPyObject *>(link->next)
                                                       : nullptr;
  };
  SwigPyObject *w = frame::find_wrapper(object);
  // `behind` follows the chain at half speed: when the walk reaches it, the
  // chain has come back to a link already tried (it loops) and every link
  // has been tried.
  SwigPyObject *behind = w;
  for (std::size_t step = 0; w; ++step) {
    void *ptr = nullptr;
    bool matches = true;
    if (w->type == wanted) {
      ptr = w->ptr;
    } else if (w->type) {
      frame::CastEntry *entry = frame::cast_check(w->type, wanted);
      if (entry) {
        int new_memory = 0;
        ptr = entry->convert ? entry->convert(w->ptr, &new_memory) : w->ptr;
      } else {
        matches = false;
      }
    } else {
      matches = false;
    }
    if (matches) {
      if (!frame::reaches_live(w)) return kDeadObject;
      if (flags & kDisown) {
        w->own = 0;  // the destroy function's own argument: not in use by it
        frame::CallHold::watch(w);
      } else if (flags & kHold)
        frame::CallHold::hold(w, ptr);
      *out = ptr;
      if (found) *found = w;
      return 0;
    }
    w = next_of(w);
    if (step & 1) behind = next_of(behind);
    if (w == behind) break;
  }
  return kError;
}

}  // namespace

int read_string(PyObject *o, std::string *out, bool &is_null) {
  is_null = false;
  if (o == Py_None) {
    is_null = true;
    return 0;
  }
  const char *bytes = nullptr;
  size_t size = 0;
  if (PyUnicode_Check(o)) {
    Py_ssize_t length = 0;
    bytes = PyUnicode_AsUTF8AndSize(o, &length);
    if (!bytes) {
      if (out && PyErr_ExceptionMatches(PyExc_MemoryError)) return kMemoryError;
      PyErr_Clear();
      return kTypeError;
    }
    if (!out) return 0;
    size = static_cast<size_t>(length);
  } else if (SwigPyObject *w = frame::find_wrapper(o); w && w->type == types::record(types::Char) && w->ptr) {
    if (!out) return 0;
    bytes = static_cast<const char *>(w->ptr);
    size = std::strlen(bytes);
  } else {
    return kTypeError;
  }
  out->assign(bytes, size);  // without memory: the call's guard makes it MemoryError
  return 0;
}

// A str for any length: a wrapper of the bytes would point into a string
// that is gone once the call returns.
PyObject *to_python(const std::string &v) {
  return PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), "surrogateescape");
}

PyObject *text_to_python(const char *v) {
  if (!v) Py_RETURN_NONE;
  return PyUnicode_DecodeUTF8(v, static_cast<Py_ssize_t>(std::strlen(v)), "surrogateescape");
}

const OrderPtr &empty_order() {
  static const OrderPtr empty;
  return empty;
}

PyObject *order_to_python(const OrderPtr &order) {
  if (!order) Py_RETURN_NONE;
  OrderPtr *copy = new (std::nothrow) OrderPtr(order);
  if (!copy) return PyErr_NoMemory();
  PyObject *result = frame::wrap_pointer(copy, types::record(types::SimpleOrderPtr), frame::kOwn);
  if (!result) delete copy;
  return result;
}

}  // namespace kit
