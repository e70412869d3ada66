// Python iterators over native containers: the SwigPyIterator base, its open
// and bounded, forward and reverse kinds, and the translation of their
// failures into Python errors.
//
// The kinds are templates over a cursor, a small value type that knows one
// container and one position in it and that checks, before every use, that
// the container still exists and that the position is still in it.  A
// cursor never reads outside its container: the ends of the container stop
// it even when an open iterator is asked to go further.
//
// Cursor interface:
//   void check() const                  container alive, position still valid
//                                       (throws container_gone, position_lost)
//   bool same(const Cursor &) const     the same position of the same container
//   bool readable() const               an element exists at the position
//   void forward(), backward()          one step; stop_iteration at the ends
//   void advance(uint64_t), retreat(uint64_t)   the open kinds' moves
//   ptrdiff_t distance_to(const Cursor &) const (std::invalid_argument when
//                                       the other position cannot be reached)
//   element()                           what the value conversion receives
#pragma once

#include "frame/kit.h"
#include "frame/runtime.h"

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace swig {

// A bounded iterator cannot move further, or has no element to give.
struct stop_iteration {};

// The container behind an iterator no longer exists (ReferenceError).
struct container_gone {};

// The iterator's position was removed from its container (RuntimeError).
struct position_lost {};

class SwigPyIterator {
 public:
  virtual ~SwigPyIterator();

  // New reference to the element at the position.
  virtual PyObject *value() const = 0;
  virtual SwigPyIterator *incr(size_t n = 1) = 0;
  virtual SwigPyIterator *decr(size_t n = 1);
  virtual ptrdiff_t distance(const SwigPyIterator &other) const;
  virtual bool equal(const SwigPyIterator &other) const;
  virtual SwigPyIterator *copy() const = 0;

  PyObject *next();
  PyObject *__next__() { return next(); }
  PyObject *previous();
  // n > 0: incr(n); otherwise decr(-n), computed without overflow.
  SwigPyIterator *advance(ptrdiff_t n);
  // advance(-n), computed without overflow.
  SwigPyIterator *retreat(ptrdiff_t n);

  bool operator==(const SwigPyIterator &other) const { return equal(other); }
  bool operator!=(const SwigPyIterator &other) const { return !equal(other); }
  SwigPyIterator &operator+=(ptrdiff_t n) { return *advance(n); }
  SwigPyIterator &operator-=(ptrdiff_t n) { return *retreat(n); }
  // A new iterator moved by n (the caller owns it).
  SwigPyIterator *operator+(ptrdiff_t n) const;
  SwigPyIterator *operator-(ptrdiff_t n) const;
  ptrdiff_t operator-(const SwigPyIterator &other) const { return other.distance(*this); }

  // The type record "swig::SwigPyIterator *", looked up once.
  static frame::TypeRecord *descriptor();

 protected:
  // Takes a reference to `seq` (may be null): the container's Python object
  // that a bounded iterator keeps alive.
  explicit SwigPyIterator(PyObject *seq);
  SwigPyIterator(const SwigPyIterator &other);
  SwigPyIterator &operator=(const SwigPyIterator &) = delete;

 private:
  PyObject *seq_;
};

// The position is kept by a cursor; distance and equality need another
// iterator over the same cursor type.
template <class Cursor>
class SwigPyIterator_T : public SwigPyIterator {
 public:
  ptrdiff_t distance(const SwigPyIterator &other) const override {
    const SwigPyIterator_T &o = same_kind(other);
    current.check();
    o.current.check();
    return current.distance_to(o.current);
  }
  bool equal(const SwigPyIterator &other) const override {
    const SwigPyIterator_T &o = same_kind(other);
    current.check_container();
    o.current.check_container();
    return current.same(o.current);
  }

  Cursor current;

 protected:
  SwigPyIterator_T(const Cursor &at, PyObject *seq) : SwigPyIterator(seq), current(at) {}

 private:
  static const SwigPyIterator_T &same_kind(const SwigPyIterator &other) {
    const SwigPyIterator_T *o = dynamic_cast<const SwigPyIterator_T *>(&other);
    if (!o) throw std::invalid_argument("bad iterator type");
    return *o;
  }
};

// Open kinds: no bounds of their own; the container's ends still stop them.
template <class Cursor, class FromOper>
class SwigPyForwardIteratorOpen_T : public SwigPyIterator_T<Cursor> {
 public:
  SwigPyForwardIteratorOpen_T(const Cursor &at, PyObject *seq) : SwigPyIterator_T<Cursor>(at, seq) {}

  PyObject *value() const override {
    this->current.check();
    if (!this->current.readable()) throw stop_iteration();
    return FromOper()(this->current.element());
  }
  SwigPyIterator *incr(size_t n = 1) override {
    this->current.check();
    this->current.advance(n);
    return this;
  }
  SwigPyIterator *copy() const override { return new SwigPyForwardIteratorOpen_T(*this); }
};

template <class Cursor, class FromOper>
class SwigPyIteratorOpen_T : public SwigPyForwardIteratorOpen_T<Cursor, FromOper> {
 public:
  SwigPyIteratorOpen_T(const Cursor &at, PyObject *seq) : SwigPyForwardIteratorOpen_T<Cursor, FromOper>(at, seq) {}

  SwigPyIterator *decr(size_t n = 1) override {
    this->current.check();
    this->current.retreat(n);
    return this;
  }
  SwigPyIterator *copy() const override { return new SwigPyIteratorOpen_T(*this); }
};

// Bounded kinds: begin and end are fixed when the iterator is made.
template <class Cursor, class FromOper>
class SwigPyForwardIteratorClosed_T : public SwigPyIterator_T<Cursor> {
 public:
  SwigPyForwardIteratorClosed_T(const Cursor &at, const Cursor &first, const Cursor &last, PyObject *seq)
      : SwigPyIterator_T<Cursor>(at, seq), begin(first), end(last) {}

  PyObject *value() const override {
    this->current.check();
    if (this->current.same(end)) throw stop_iteration();
    // The container shrank under a bound taken earlier.
    if (!this->current.readable()) throw position_lost();
    return FromOper()(this->current.element());
  }
  SwigPyIterator *incr(size_t n = 1) override {
    this->current.check();
    for (; n; --n) {
      if (this->current.same(end)) throw stop_iteration();
      this->current.forward();
    }
    return this;
  }
  SwigPyIterator *copy() const override { return new SwigPyForwardIteratorClosed_T(*this); }

 protected:
  Cursor begin;
  Cursor end;
};

template <class Cursor, class FromOper>
class SwigPyIteratorClosed_T : public SwigPyForwardIteratorClosed_T<Cursor, FromOper> {
 public:
  SwigPyIteratorClosed_T(const Cursor &at, const Cursor &first, const Cursor &last, PyObject *seq)
      : SwigPyForwardIteratorClosed_T<Cursor, FromOper>(at, first, last, seq) {}

  SwigPyIterator *decr(size_t n = 1) override {
    this->current.check();
    for (; n; --n) {
      if (this->current.same(this->begin)) throw stop_iteration();
      this->current.backward();
    }
    return this;
  }
  SwigPyIterator *copy() const override { return new SwigPyIteratorClosed_T(*this); }
};

template <class Cursor, class FromOper>
class SwigPyMapIterator_T : public SwigPyIteratorClosed_T<Cursor, FromOper> {
 public:
  using SwigPyIteratorClosed_T<Cursor, FromOper>::SwigPyIteratorClosed_T;
  SwigPyIterator *copy() const override { return new SwigPyMapIterator_T(*this); }
};

template <class Cursor, class FromKey>
class SwigPyMapKeyIterator_T : public SwigPyMapIterator_T<Cursor, FromKey> {
 public:
  using SwigPyMapIterator_T<Cursor, FromKey>::SwigPyMapIterator_T;
  SwigPyIterator *copy() const override { return new SwigPyMapKeyIterator_T(*this); }
};

template <class Cursor, class FromValue>
class SwigPyMapValueIterator_T : public SwigPyMapIterator_T<Cursor, FromValue> {
 public:
  using SwigPyMapIterator_T<Cursor, FromValue>::SwigPyMapIterator_T;
  SwigPyIterator *copy() const override { return new SwigPyMapValueIterator_T(*this); }
};

// ---- handing iterators to Python ---------------------------------------------

// An owning object for a new iterator; the iterator is destroyed when no
// object can be made.
PyObject *owned(SwigPyIterator *iterator);
// The iterators' type record, or null with MemoryError set.
frame::TypeRecord *iterator_record();
// A non-owning object for an iterator that another object owns.  It holds a
// reference to `keeper` (the wrapper it was reached through, which leads to
// the owner), so that the iterator lives as long as it does; destroyed
// explicitly, the iterator makes it a ReferenceError.
PyObject *shared(SwigPyIterator *iterator, frame::SwigPyObject *keeper);

// ---- failures -----------------------------------------------------------------

void raise_stop_iteration();

// Runs `step_back` (which takes back a step whose result could not be made)
// with the pending Python error put aside and restored after; a step back
// that fails (its container changed meanwhile) leaves the iterator as it is.
template <class StepBack>
void step_back_keeping_error(StepBack &&step_back) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  try {
    step_back();
  } catch (...) {
    frame::stay_if_ended_at_exit();
  }
  PyErr_Restore(type, value, traceback);
}
void raise_container_gone();
void raise_position_lost();
// RuntimeError whose value is an owning std::invalid_argument * wrapper.
void raise_invalid_argument_object(const std::invalid_argument &failure);
// At start-up, once the type records are registered: such a value frees
// its copy when it goes.
bool register_failure_copies();

// Runs `f` for an iterator function: stop_iteration becomes StopIteration,
// std::invalid_argument a RuntimeError carrying the failure object.
template <class F>
decltype(auto) iterator_call(F &&f) {
  try {
    return std::forward<F>(f)();
  } catch (const stop_iteration &) {
    raise_stop_iteration();
  } catch (const container_gone &) {
    raise_container_gone();
  } catch (const position_lost &) {
    raise_position_lost();
  } catch (const std::invalid_argument &failure) {
    raise_invalid_argument_object(failure);
  }
  throw kit::PythonError{};
}

// Runs `f` for a container function: std::invalid_argument becomes
// ValueError and std::out_of_range IndexError, with the failure's text.
template <class F>
decltype(auto) container_call(F &&f) {
  try {
    return std::forward<F>(f)();
  } catch (const stop_iteration &) {
    raise_stop_iteration();
  } catch (const container_gone &) {
    raise_container_gone();
  } catch (const position_lost &) {
    raise_position_lost();
  } catch (const std::invalid_argument &failure) {
    PyErr_SetString(PyExc_ValueError, failure.what());
  } catch (const std::out_of_range &failure) {
    PyErr_SetString(PyExc_IndexError, failure.what());
  }
  throw kit::PythonError{};
}

}  // namespace swig

namespace frame::entries {

// A second liveness token per container, for references to its entries
// (the tracker handed out by a map's __getitem__).  It is renewed whenever
// entries may have been removed, which invalidates every such reference,
// and closed when the container dies.  Its key is the container's address
// plus one, which no object's own token can have.
const void *key(const void *container);
// The token's generation, opening it on first use.
uint64_t current(const void *container);
// Invalidates the references handed out so far (when the token is open).
void renew(const void *container);
void close(const void *container);

// Entry tokens open in the process; books skip the renewal while none is.
extern size_t open_tokens;

// A reference handed out while its book is matching: the book may remove
// the entry as soon as the Python code that took it returns, so the
// references of `container` are invalidated then (taken_while_matching,
// called once the reference is made).  The engine's calls into Python nest
// (a match_order override asks an order for its quantity); `call_depth`
// counts the forwarded calls running (from the start of the innermost book
// operation), and a reference taken inside one of them lives until that
// call returns (or a deeper call that took a reference of the same
// container returns).  Python code that runs outside any
// (a __del__ or a weak reference's callback that the engine's releases set
// off) cannot know when the engine next removes an entry: what it takes is
// dead at once.  Each thread counts its own calls: threads whose Python
// code lets others run interleave their operations.
extern thread_local int call_depth VANTREL_FAST_TLS;
// The running thread, as an address no other running thread has.
inline const void *thread_identity() { return &call_depth; }
void taken_while_matching(const void *container);
extern size_t pending_renewals;
// Invalidates the pending references the running thread took at `depth`
// or deeper.
void renew_pending(int depth);

// For the books: their four maps lose entries in add, cancel, replace and
// match_order, and die with the book.
template <class Book>
void renew_maps(const Book &book) {
  if (!open_tokens) return;
  renew(&book.bids());
  renew(&book.asks());
  renew(&book.stopBids());
  renew(&book.stopAsks());
}
template <class Book>
void close_maps(const Book &book) {
  if (!open_tokens) return;
  close(&book.bids());
  close(&book.asks());
  close(&book.stopBids());
  close(&book.stopAsks());
}

}  // namespace frame::entries
