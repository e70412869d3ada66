// Wrapper objects that carry native pointers into Python, class bindings,
// and the liveness tokens that keep borrowed pointers from dangling.
#pragma once

#include "frame/registry.h"

#include <Python.h>

#include <cstdint>

// Thread-local state of the binding that every call reads.  (Initial-exec:
// one load, no look-up call; the module is loaded once and needs a few
// bytes of the static thread-local block.)
#if defined(__GNUC__)
#define VANTREL_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define VANTREL_FAST_TLS
#endif

namespace frame {

// The wrapper.  The first four fields are shared with every module of the
// runtime ring; the rest are this runtime's own.
struct SwigPyObject {
  PyObject_HEAD
  void *ptr;
  TypeRecord *type;
  int32_t own;
  PyObject *next;
  // A wrapper of a pointer into another native object (a level of a depth,
  // the depth of a book, a tracker in a map) names that object's liveness
  // token; the pointer is usable only while the token has this generation.
  const void *root;
  uint64_t generation;
  // Set for pointers into native objects that the wrapper may never destroy,
  // whatever its ownership flag says.
  int32_t borrowed;
  // Set while the wrapper reports to the collector what the binding keeps
  // alive for its native object (see keep::report_through).
  int32_t reports_kept;
};

enum WrapFlags : int {
  kOwn = 1,
  kNoProxy = 2,
};

// Start-up steps 1 to 4; returns false on failure.
bool init_runtime();
void forget_this_name();
PyObject *this_name();

PyTypeObject *wrapper_type();
bool is_wrapper(PyObject *object);

// How an owning wrapper of a record that no class binds destroys its
// native object (a copy of a failure that an exception carries, say);
// without one it reports a leak and leaves the object alone.
typedef void (*NativeDestroy)(void *);
void set_native_destroy(const TypeRecord *type, NativeDestroy destroy);

// The wrapper whose destroy function runs because the wrapper is dying
// (Python let go of its last reference), or null: a destroy function that
// cannot destroy now must not refuse then, as nobody would see it.
PyObject *dying_wrapper();

// New reference: None for null, else a wrapper (or a proxy instance of the
// bound class carrying it in "this").
PyObject *wrap_pointer(void *ptr, TypeRecord *type, int flags);
// An owning bare wrapper (no proxy) of a type that the collector can
// track, for a native object that keeps Python objects alive through
// keep::set: the wrapper reports them (keep::report_through).
PyObject *wrap_collected(void *ptr, TypeRecord *type);
// As wrap_pointer, for a pointer that stays valid only while `root` has
// `generation` (see liveness below); never destroyed by the wrapper.
PyObject *wrap_borrowed(void *ptr, TypeRecord *type, const void *root, uint64_t generation);

// Borrowed reference to the wrapper behind an object, or null (no error).
SwigPyObject *find_wrapper(PyObject *object);
// The same; `own_dict` is set to the object's own dictionary when that held
// the wrapper as "this" itself, and to null otherwise.
SwigPyObject *find_wrapper(PyObject *object, PyObject **own_dict);

// The registration functions.
PyObject *class_register(TypeRecord *type, PyObject *arg);   // X_swigregister
PyObject *class_init(PyObject *const *args, Py_ssize_t n);  // X_swiginit, by position
PyObject *instance_method_new(PyObject *, PyObject *func);     // SWIG_PyInstanceMethod_New

// Python ends a daemon thread at exit by unwinding its stack from wherever
// it waited for the interpreter lock (pthread_exit): the destructors on the
// way would release Python objects and change the module's shared state
// without the lock, under the thread that finalizes the interpreter.  Every
// destructor that would calls this first: such a thread stays where it is,
// holding what it held, until the process ends.
void stay_ended_thread() noexcept;
void note_finalizing_thread();  // from an atexit callback
inline void stay_if_ended_at_exit() noexcept {
  if (_Py_IsFinalizing()) [[unlikely]]
    stay_ended_thread();
}

// Liveness tokens: an owner of native memory that Python may hold pointers
// into opens a token when it is created, renews it when what it hands out
// becomes invalid, and closes it when it dies.
// Counts the events after which an argument converted earlier may no longer
// stand for a live native object: a wrapper died, a native object was
// destroyed through one, a liveness token was renewed or closed.  A call compares
// it around its conversions (Python code may run in them), and when it moved
// asks whether what the call's own arguments led to still stands
// (CallHold::held_still_stand): changes elsewhere do not concern it.
extern uint64_t objects_changed;

namespace liveness {
uint64_t open(const void *token);   // new generation (unique in the process)
void close(const void *token);
uint64_t current(const void *token);  // 0 when closed or never opened
inline bool alive(const void *token, uint64_t generation) {
  return generation != 0 && current(token) == generation;
}
}  // namespace liveness

// A wrapper made by another module of the ring shares the first four fields
// only: the fields after them are read from wrappers of this runtime's size.
inline bool has_own_fields(const SwigPyObject *w) {
  return Py_TYPE(w)->tp_basicsize >= static_cast<Py_ssize_t>(sizeof(SwigPyObject));
}
// The liveness token the wrapper's pointer depends on, or null.
inline const void *root_of(const SwigPyObject *w) { return has_own_fields(w) ? w->root : nullptr; }
inline bool is_borrowed(const SwigPyObject *w) { return has_own_fields(w) && w->borrowed; }
// Whether the native object behind the wrapper may still be used.
inline bool reaches_live(const SwigPyObject *w) {
  const void *root = root_of(w);
  return w->ptr && (!root || liveness::alive(root, w->generation));
}

}  // namespace frame
