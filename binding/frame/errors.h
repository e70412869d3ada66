// Error codes and the fixed message forms of the flat functions.
#pragma once

#include <Python.h>

namespace kit {

struct Site;

enum ErrorCode : int {
  kMemoryError = -12,
  kAttributeError = -11,
  kSystemError = -10,
  kValueError = -9,
  kSyntaxError = -8,
  kOverflowError = -7,
  kZeroDivisionError = -6,
  kTypeError = -5,
  kIndexError = -4,
  kIOError = -2,
  kError = -1,
  // This runtime's own: the wrapper's native object no longer exists.
  kDeadObject = -100,
  kNullReference = -101,
};

// The exception type of a code.
PyObject *exception_for(int code);

// Sets the exception of `code` with `text`.
void raise_by_code(int code, const char *text);

// "in method 'F', argument N of type 'T'"; -1 becomes TypeError.  Returns false.
bool argument_error(int code, Site site, const char *spelled);
// ValueError "invalid null reference in method ...".  Returns false.
bool null_reference(Site site, const char *spelled);
// "%s expected %s%d arguments, got %d" as TypeError.
void count_error(const char *function, const char *qualifier, int wanted, int got);

// Pending error gains " text"; RuntimeError(text) when nothing is pending.
void append_message(const char *text);
// A pending TypeError becomes "old\nAdditional information:\ntext"; else
// TypeError(text).
void raise_or_extend_type_error(const char *text);

}  // namespace kit
