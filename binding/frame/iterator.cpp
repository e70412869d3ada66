#include "frame/iterator.h"

#include "type_ids.h"

#include <algorithm>
#include <new>
#include <vector>

namespace swig {

// Each iterator has a liveness token of its own, so that the non-owning
// objects made for it (the results of incr, decr and advance, and a wrapper
// that gave its ownership away) cannot outlive it.
SwigPyIterator::SwigPyIterator(PyObject *seq) : seq_(seq) {
  Py_XINCREF(seq_);
  frame::liveness::open(this);
}

SwigPyIterator::SwigPyIterator(const SwigPyIterator &other) : seq_(other.seq_) {
  Py_XINCREF(seq_);
  frame::liveness::open(this);
}

SwigPyIterator::~SwigPyIterator() {
  frame::liveness::close(this);
  Py_XDECREF(seq_);
}

SwigPyIterator *SwigPyIterator::decr(size_t) { throw stop_iteration(); }

ptrdiff_t SwigPyIterator::distance(const SwigPyIterator &) const {
  throw std::invalid_argument("operation not supported");
}

bool SwigPyIterator::equal(const SwigPyIterator &) const { throw std::invalid_argument("operation not supported"); }

PyObject *SwigPyIterator::next() {
  PyObject *result = value();
  if (!result) throw kit::PythonError{};
  try {
    incr();
  } catch (...) {
    frame::stay_if_ended_at_exit();
    Py_DECREF(result);
    throw;
  }
  return result;
}

// A value that cannot be made (no memory for it) takes the step back.
PyObject *SwigPyIterator::previous() {
  decr();
  PyObject *result = value();
  if (!result) {
    step_back_keeping_error([this] { incr(); });
    throw kit::PythonError{};
  }
  return result;
}

namespace {
// |n| as an unsigned count, also for the most negative value.
uint64_t magnitude(ptrdiff_t n) { return n < 0 ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n); }
}  // namespace

SwigPyIterator *SwigPyIterator::advance(ptrdiff_t n) { return n > 0 ? incr(magnitude(n)) : decr(magnitude(n)); }

SwigPyIterator *SwigPyIterator::retreat(ptrdiff_t n) { return n < 0 ? incr(magnitude(n)) : decr(magnitude(n)); }

SwigPyIterator *SwigPyIterator::operator+(ptrdiff_t n) const {
  SwigPyIterator *moved = copy();
  try {
    moved->advance(n);
  } catch (...) {
    frame::stay_if_ended_at_exit();
    delete moved;
    throw;
  }
  return moved;
}

SwigPyIterator *SwigPyIterator::operator-(ptrdiff_t n) const {
  SwigPyIterator *moved = copy();
  try {
    moved->retreat(n);
  } catch (...) {
    frame::stay_if_ended_at_exit();
    delete moved;
    throw;
  }
  return moved;
}

// Looked up on first use, not as a guarded static: the look-up imports the
// capsule, which may run Python code (the collector) that makes an iterator
// and so asks for the record again while it is being found.
frame::TypeRecord *SwigPyIterator::descriptor() {
  static frame::TypeRecord *record = nullptr;
  if (!record) record = frame::lookup_type("swig::SwigPyIterator *");
  return record;
}

// The record, or null with MemoryError set: its look-up fails only for want
// of memory (the first one of a process makes a string), and a wrapper
// without it could neither be used nor destroy the iterator.
frame::TypeRecord *iterator_record() {
  frame::TypeRecord *record = SwigPyIterator::descriptor();
  if (!record && !PyErr_Occurred()) PyErr_NoMemory();
  return record;
}

PyObject *owned(SwigPyIterator *iterator) {
  frame::TypeRecord *record = iterator_record();
  PyObject *result = record ? frame::wrap_pointer(iterator, record, frame::kOwn) : nullptr;
  if (!result) delete iterator;
  return result;
}

PyObject *shared(SwigPyIterator *iterator, frame::SwigPyObject *keeper) {
  frame::TypeRecord *record = iterator_record();
  if (!record) return nullptr;
  PyObject *result = frame::wrap_borrowed(iterator, record, iterator, frame::liveness::current(iterator));
  if (!result || !keeper) return result;
  frame::SwigPyObject *made = frame::find_wrapper(result);
  if (made && made != keeper && !made->next) {
    Py_INCREF(reinterpret_cast<PyObject *>(keeper));
    made->next = reinterpret_cast<PyObject *>(keeper);
  }
  return result;
}

void raise_stop_iteration() { PyErr_SetNone(PyExc_StopIteration); }

void raise_container_gone() {
  PyErr_SetString(PyExc_ReferenceError, "the container behind this iterator no longer exists");
}

void raise_position_lost() {
  PyErr_SetString(PyExc_RuntimeError, "the iterator's position is no longer in its container");
}

bool register_failure_copies() {
  try {
    frame::set_native_destroy(types::record(types::InvalidArgument),
                              [](void *p) { delete static_cast<std::invalid_argument *>(p); });
  } catch (const std::bad_alloc &) {
    PyErr_NoMemory();
    return false;
  }
  return true;
}

void raise_invalid_argument_object(const std::invalid_argument &failure) {
  std::invalid_argument *copy = new (std::nothrow) std::invalid_argument(failure);
  if (!copy) {
    PyErr_NoMemory();
    return;
  }
  PyObject *object = frame::wrap_pointer(copy, types::record(types::InvalidArgument), frame::kOwn);
  if (!object) {
    delete copy;
    return;
  }
  PyErr_SetObject(PyExc_RuntimeError, object);
  Py_DECREF(object);
}

}  // namespace swig

namespace frame::entries {

size_t open_tokens = 0;
size_t pending_renewals = 0;
thread_local int call_depth VANTREL_FAST_TLS = 0;

namespace {
struct Pending {
  const void *container;
  int depth;
  const void *thread;
};
std::vector<Pending> &pending() {
  static std::vector<Pending> containers;
  return containers;
}
}  // namespace

void taken_while_matching(const void *container) {
  if (call_depth == 0) {
    renew(container);
    return;
  }
  auto &list = pending();
  const void *thread = thread_identity();
  for (Pending &p : list) {
    if (p.container == container && p.thread == thread) {
      // Renewal is per container: the deepest call that took one of its
      // references renews them all when it returns.
      p.depth = std::max(p.depth, call_depth);
      return;
    }
  }
  list.push_back({container, call_depth, thread});
  pending_renewals = list.size();
}

void renew_pending(int depth) {
  auto &list = pending();
  std::vector<Pending> kept;
  const void *thread = thread_identity();
  for (const Pending &p : list) {
    if (p.thread == thread && p.depth >= depth)
      renew(p.container);
    else
      kept.push_back(p);
  }
  list.swap(kept);
  pending_renewals = list.size();
}

const void *key(const void *container) { return static_cast<const char *>(container) + 1; }

uint64_t current(const void *container) {
  const void *token = key(container);
  uint64_t generation = liveness::current(token);
  if (generation) return generation;
  ++open_tokens;
  return liveness::open(token);
}

void renew(const void *container) {
  if (!open_tokens) return;
  const void *token = key(container);
  if (liveness::current(token)) liveness::open(token);
}

void close(const void *container) {
  if (!open_tokens) return;
  const void *token = key(container);
  if (liveness::current(token)) {
    liveness::close(token);
    --open_tokens;
  }
}

}  // namespace frame::entries
