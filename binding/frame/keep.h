// Python objects kept alive on behalf of native objects that hold raw
// pointers to them (a book holds its listeners but does not own them).
#pragma once

#include <Python.h>

namespace frame::keep {

// Holds `object` for `owner` in `slot`, replacing (and releasing) what the
// slot held; None or null clears the slot.  `native` is the native object
// behind `object`, as the owner stores it.
void set(const void *owner, int slot, PyObject *object, const void *native);

// Releases everything held for `owner` (call when the owner is destroyed).
void release(const void *owner);

// Whether some owner holds the native object.
bool is_held(const void *native);

}  // namespace frame::keep
