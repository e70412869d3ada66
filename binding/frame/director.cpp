#include "frame/director.h"

namespace Swig {

DirectorException::DirectorException(PyObject *error, const char *header, const char *message)
    : text_(header) {
  if (message && *message) {
    text_ += ' ';
    text_ += message;
  }
  if (error && !PyErr_Occurred()) PyErr_SetString(error, text_.c_str());
}

Director::Director(PyObject *self) : python_self(self) {
  self_ref_ = PyWeakref_NewRef(self, nullptr);
  if (!self_ref_) {
    // An instance without weak reference support is kept alive instead.
    PyErr_Clear();
    holds_self = true;
    Py_INCREF(python_self);
  }
}

Director::~Director() {
  Py_XDECREF(self_ref_);
  for (auto &entry : kept_values) delete entry.second;
  if (holds_self) Py_DECREF(python_self);
}

}  // namespace Swig
