// SwigPyIterator: the iteration protocol and the cursor operations.
#include "frame/iterator.h"
#include "frame/kit.h"
#include "frame/table.h"

namespace {

using namespace kit;
using swig::iterator_call;
using swig::SwigPyIterator;

using It = Self<SwigPyIterator, types::SwigPyIterator, "swig::SwigPyIterator *">;
using ConstIt = Self<const SwigPyIterator, types::SwigPyIterator, "swig::SwigPyIterator const *">;
using OtherIt = Ref<const SwigPyIterator, types::SwigPyIterator, "swig::SwigPyIterator const &">;
using Count = U64<"size_t">;
using Step = I64<"ptrdiff_t">;

typedef const Target<SwigPyIterator> &I;
typedef const Target<const SwigPyIterator> &C;

constexpr const char *incr_prototypes[] = {"swig::SwigPyIterator::incr(size_t)", "swig::SwigPyIterator::incr()"};
constexpr const char *decr_prototypes[] = {"swig::SwigPyIterator::decr(size_t)", "swig::SwigPyIterator::decr()"};

// A step whose result cannot be made (no memory for it) is taken back, so
// that the failed call leaves the iterator where it was; the error stays.
// An iterator destroyed meanwhile stays as it is.
template <class Back>
PyObject *unless_failed(I it, PyObject *result, Back &&back) {
  if (result || !it.wrapper || !frame::reaches_live(it.wrapper)) return result;
  swig::step_back_keeping_error(std::forward<Back>(back));
  return nullptr;
}

// The iterator again, in an object that does not own it.
PyObject *same_iterator(I it, SwigPyIterator *moved) { return swig::shared(moved, it.wrapper); }

// __iadd__ and __isub__: after a successful step the result owns the
// iterator and the argument does not.  The argument stays usable as a
// non-owning object; one that did not own the iterator passes nothing on.
// An iterator destroyed by Python code while the step ran (a collector
// callback) is destroyed when the call returns: there is nothing to pass on.
PyObject *moved_iterator(I it, SwigPyIterator *moved, const char *name) {
  SwigPyObject *w = it.wrapper;
  if (w && !frame::reaches_live(w)) {
    pointer_error(kDeadObject, Site{name, 1}, "swig::SwigPyIterator *");
    return nullptr;
  }
  if (!w || w->own != 1 || !frame::has_own_fields(w) || frame::is_borrowed(w))
    return swig::shared(moved, w);
  // Made without owning, and given the iterator once nothing can run any
  // more: making it may run the collector, and a callback of it destroy
  // the iterator.
  frame::TypeRecord *record = swig::iterator_record();
  PyObject *result = record ? frame::wrap_pointer(moved, record, 0) : nullptr;
  if (!result) return nullptr;
  SwigPyObject *made = frame::find_wrapper(result);
  if (!made || !frame::reaches_live(w)) {
    Py_DECREF(result);
    pointer_error(kDeadObject, Site{name, 1}, "swig::SwigPyIterator *");
    return nullptr;
  }
  // The same code may have stepped the iterator in place itself: then that
  // step's result owns it, and this one passes nothing on.
  if (w->own != 1 || frame::is_borrowed(w)) {
    Py_DECREF(result);
    return swig::shared(moved, w);
  }
  made->own = 1;
  w->own = 0;
  w->borrowed = 1;
  w->root = moved;
  w->generation = frame::liveness::current(moved);
  return result;
}

// ---- operator functions: NotImplemented for operands that do not fit ----------

bool iterator_operand(PyObject *o, SwigPyIterator *&out) {
  if (o == Py_None) return false;
  void *p = nullptr;
  if (convert_pointer(o, SwigPyIterator::descriptor(), 0, &p) != 0 || !p) return false;
  out = static_cast<SwigPyIterator *>(p);
  return true;
}

bool step_operand(PyObject *o, ptrdiff_t &n) {
  int64_t value = 0;
  if (Step::read(o, value) != 0) return false;
  n = value;
  return true;
}

// Unpacks (iterator, operand); false when they do not fit.
bool operands(PyObject *args, SwigPyIterator *&self) {
  if (PyTuple_GET_SIZE(args) != 2) return false;
  return iterator_operand(PyTuple_GET_ITEM(args, 0), self);
}

PyObject *not_implemented() {
  PyErr_Clear();
  Py_RETURN_NOTIMPLEMENTED;
}

template <class F>
PyObject *call(F &&f) {
  try {
    return iterator_call(std::forward<F>(f));
  } catch (...) {
    translate_exception();
    return nullptr;
  }
}

// Reads the iterator and then, with `other`, the second operand, and runs
// `run` on them; NotImplemented when they do not fit.  Reading an operand
// may run Python code (a "this" property) that destroys objects, the
// iterator read before it among them: a read during which objects changed
// is made again, as for the module's other functions.
template <class Other, class Run>
PyObject *with_operands(const char *name, PyObject *args, SwigPyIterator *&self, Other &&other,
                        Run &&run) {
  for (int round = 0; round < 4; ++round) {
    const uint64_t before = frame::objects_changed;
    const int held_before = frame::CallHold::held_count();
    if (!operands(args, self) || !other()) return not_implemented();
    if (frame::objects_changed == before || frame::CallHold::held_still_stand(held_before))
      return call(std::forward<Run>(run));
  }
  arguments_kept_changing(name);
  return nullptr;
}

// Each holds what its operands lead to for its own length (see frame/calls.h).
template <bool Equal>
PyObject *compare(PyObject *, PyObject *args) {
  frame::CallHold hold;
  SwigPyIterator *self = nullptr, *other = nullptr;
  return with_operands(
      Equal ? "SwigPyIterator___eq__" : "SwigPyIterator___ne__", args, self,
      [&] { return iterator_operand(PyTuple_GET_ITEM(args, 1), other); },
      [&] { return PyBool_FromLong(self->equal(*other) == Equal); });
}

PyObject *add(PyObject *, PyObject *args) {
  frame::CallHold hold;
  SwigPyIterator *self = nullptr;
  ptrdiff_t n = 0;
  return with_operands(
      "SwigPyIterator___add__", args, self, [&] { return step_operand(PyTuple_GET_ITEM(args, 1), n); },
      [&] { return swig::owned(*self + n); });
}

// An iterator operand gives the distance between the two, an integer a step back.
PyObject *subtract(PyObject *, PyObject *args) {
  frame::CallHold hold;
  SwigPyIterator *self = nullptr, *other = nullptr;
  ptrdiff_t n = 0;
  bool is_iterator = false;
  return with_operands(
      "SwigPyIterator___sub__", args, self,
      [&] {
        PyObject *o = PyTuple_GET_ITEM(args, 1);
        is_iterator = iterator_operand(o, other);
        return is_iterator || step_operand(o, n);
      },
      [&]() -> PyObject * {
        if (is_iterator) return PyLong_FromSsize_t(*self - *other);
        return swig::owned(*self - n);
      });
}

Table functions{
    def<"delete_SwigPyIterator", [](const Target<SwigPyIterator> &t) { destroy(t); },
        Doomed<SwigPyIterator, types::SwigPyIterator, "swig::SwigPyIterator *">>(),
    def<"SwigPyIterator_value", [](C it) { return iterator_call([&] { return it->value(); }); }, ConstIt>(),
    overloaded<"SwigPyIterator_incr", incr_prototypes,
               Sig<[](I it, uint64_t n) {
                     return iterator_call([&] {
                       return unless_failed(it, same_iterator(it, it->incr(n)), [&] { it->decr(n); });
                     });
                   },
                   It, Count>,
               Sig<[](I it) {
                     return iterator_call([&] { return unless_failed(it, same_iterator(it, it->incr()), [&] { it->decr(); }); });
                   }, It>>(),
    overloaded<"SwigPyIterator_decr", decr_prototypes,
               Sig<[](I it, uint64_t n) {
                     return iterator_call([&] {
                       return unless_failed(it, same_iterator(it, it->decr(n)), [&] { it->incr(n); });
                     });
                   },
                   It, Count>,
               Sig<[](I it) {
                     return iterator_call([&] { return unless_failed(it, same_iterator(it, it->decr()), [&] { it->incr(); }); });
                   }, It>>(),
    def<"SwigPyIterator_distance", [](C it, const SwigPyIterator &other) {
          return iterator_call([&] { return static_cast<long>(it->distance(other)); });
        }, ConstIt, OtherIt>(),
    def<"SwigPyIterator_equal", [](C it, const SwigPyIterator &other) {
          return iterator_call([&] { return it->equal(other); });
        }, ConstIt, OtherIt>(),
    def<"SwigPyIterator_copy", [](C it) { return swig::owned(it->copy()); }, ConstIt>(),
    def<"SwigPyIterator_next", [](I it) { return iterator_call([&] { return it->next(); }); }, It>(),
    def<"SwigPyIterator___next__", [](I it) { return iterator_call([&] { return it->__next__(); }); }, It>(),
    def<"SwigPyIterator_previous", [](I it) { return iterator_call([&] { return it->previous(); }); }, It>(),
    def<"SwigPyIterator_advance", [](I it, int64_t n) {
          return iterator_call([&] {
            return unless_failed(it, same_iterator(it, it->advance(n)), [&] { it->retreat(n); });
          });
        }, It, Step>(),
    {"SwigPyIterator___eq__", compare<true>, METH_VARARGS, nullptr},
    {"SwigPyIterator___ne__", compare<false>, METH_VARARGS, nullptr},
    def<"SwigPyIterator___iadd__", [](I it, int64_t n) {
          return iterator_call([&] {
            return unless_failed(it, moved_iterator(it, it->advance(n), "SwigPyIterator___iadd__"),
                                 [&] { it->retreat(n); });
          });
        }, It, Step>(),
    def<"SwigPyIterator___isub__", [](I it, int64_t n) {
          return iterator_call([&] {
            return unless_failed(it, moved_iterator(it, it->retreat(n), "SwigPyIterator___isub__"),
                                 [&] { it->advance(n); });
          });
        }, It, Step>(),
    {"SwigPyIterator___add__", add, METH_VARARGS, nullptr},
    {"SwigPyIterator___sub__", subtract, METH_VARARGS, nullptr},
};

}  // namespace
