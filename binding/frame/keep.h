// Python objects kept alive on behalf of native objects that hold raw
// pointers to them (a book holds its listeners but does not own them).
#pragma once

#include <Python.h>

namespace frame::keep {

// What a change of the tables let go of: released when this is destroyed
// (it may run arbitrary Python code), so that the caller can first change
// the native owner's own pointers.
class Released {
 public:
  Released() = default;
  Released(Released &&other) noexcept;
  Released &operator=(Released &&) = delete;
  ~Released();

  struct Deferred {
    void (*destroy)(void *);
    void *object;
  };
  // A book keeps a handful of objects: room for every slot, so that a
  // release never allocates.
  static constexpr int kRoom = 8;
  PyObject *objects[kRoom];
  int object_count = 0;
  Deferred natives[kRoom];
  int native_count = 0;
};

// Holds `object` for `owner` in `slot`; None or null clears the slot.
// `native` is the native object behind `object`, as the owner stores it.
// Throws std::bad_alloc having changed nothing; otherwise what the slot
// held goes when the result is destroyed: set the owner's pointer to
// `native` before that.
[[nodiscard]] Released set(const void *owner, int slot, PyObject *object, const void *native);

// Releases everything held for `owner` (call when the owner is destroyed).
void release(const void *owner);

// Whether some owner holds the native object.
bool is_held(const void *native);

// The collector's view.  What is held for an owner is reported as held by
// the owner's wrapper, the one that destroys it: a listener that refers
// back to its book then forms a cycle that the collector can see and free.
// `wrapper` (a wrapper of this runtime, owning `owner`) becomes that
// wrapper and is tracked by the collector.
void report_through(const void *owner, PyObject *wrapper);
// The wrapper is dying: nothing is reported through it any more.
void wrapper_gone(PyObject *wrapper);
// The wrapper's tp_traverse: visits what is held for its owner while it
// still owns it and the owner is not busy.
int traverse(PyObject *wrapper, visitproc visit, void *arg);
// Whether an owner is running an operation now: a busy book cannot be
// destroyed, so what it holds is not reported (its listeners stay).
void set_busy_check(bool (*busy)(const void *owner));

// A held native object whose Python side died (the collector cleared the
// instance that carried its wrapper while a book still held it): it is
// destroyed by `destroy` once no owner holds it any more.
void destroy_when_released(const void *native, void (*destroy)(void *), void *object);

}  // namespace frame::keep
