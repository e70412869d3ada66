#include "frame/director.h"

#include "frame/runtime.h"

#include <new>

namespace Swig {

// The Python error a failure carries; released with the last copy of the
// exception (always under the interpreter lock: engine calls run under it).
struct DirectorException::Carried {
  PyObject *type = nullptr;
  PyObject *value = nullptr;
  PyObject *traceback = nullptr;
  ~Carried() {
    frame::stay_if_ended_at_exit();
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
  }
};

DirectorException::DirectorException(PyObject *error, const char *header, const char *message)
    : text_(header) {
  if (message && *message) {
    text_ += ' ';
    text_ += message;
  }
  if (error && !PyErr_Occurred()) PyErr_SetString(error, text_.c_str());
  if (PyErr_Occurred()) {
    try {
      carried_ = std::make_shared<Carried>();
    } catch (...) {
      return;  // no room to carry it: it stays set
    }
    PyErr_Fetch(&carried_->type, &carried_->value, &carried_->traceback);
  }
}

bool DirectorException::restore() const noexcept {
  if (!carried_ || !carried_->type) return false;
  PyErr_Restore(carried_->type, carried_->value, carried_->traceback);
  carried_->type = carried_->value = carried_->traceback = nullptr;
  return true;
}

Director::Director(PyObject *self) : python_self(self) {
  self_ref_ = PyWeakref_NewRef(self, nullptr);
  if (!self_ref_) {
    PyErr_Clear();
    // A weak reference that could be made and was not is a want of memory:
    // holding the instance instead would keep it alive for ever (it holds
    // what holds this object).
    if (PyType_SUPPORTS_WEAKREFS(Py_TYPE(self))) throw std::bad_alloc();
    // An instance without weak reference support is kept alive instead.
    holds_self = true;
    Py_INCREF(python_self);
  }
}

void Director::renew_self_ref() {
  if (PyErr_Occurred()) return;  // not now: a failure here must not hide it
  PyObject *fresh = PyWeakref_NewRef(python_self, nullptr);
  if (!fresh) {
    PyErr_Clear();
    return;
  }
  Py_DECREF(self_ref_);
  self_ref_ = fresh;
}

Director::~Director() {
  frame::stay_if_ended_at_exit();
  Py_XDECREF(self_ref_);
  for (auto &entry : kept_values) delete entry.second;
  if (holds_self) Py_DECREF(python_self);
}

}  // namespace Swig
