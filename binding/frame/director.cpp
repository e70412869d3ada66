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

Director::~Director() {
  for (auto &entry : kept_values) delete entry.second;
  if (holds_self) Py_DECREF(python_self);
}

}  // namespace Swig
