// The function kit: argument kinds, result conversion, and the shapes of the
// module's flat functions.  A class file declares each flat function once,
// as a name, a callable and the kinds of its Python arguments; unpacking,
// overload dispatch, messages and the translation of native exceptions are
// written here only.
#pragma once

#include "frame/calls.h"
#include "frame/director.h"
#include "frame/errors.h"
#include "frame/registry.h"
#include "frame/runtime.h"
#include "type_ids.h"

#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vantrel::simple {
class SimpleOrder;
}

namespace kit {

using frame::SwigPyObject;
using frame::TypeRecord;

// A string usable as a template argument: names of functions, spelled types.
template <size_t N>
struct Text {
  char s[N];
  constexpr Text(const char (&v)[N]) {
    for (size_t i = 0; i < N; ++i) s[i] = v[i];
  }
};

// Thrown by a callable that has set a Python error itself.
struct PythonError {};

// Where a conversion is reported: the function name and the position.
struct Site {
  const char *function;
  int position;
};

// ---- pointer conversion -----------------------------------------------------

enum ConvertFlags : int { kDisown = 1, kHold = 2 /* conversion's own: the running call holds the wrapper */ };

// Walks the wrapper chain behind `object` for a pointer usable as `wanted`.
// Returns 0 and sets *out (null for None), or an error code; a wrapper
// whose native object is gone gives kDeadObject.
int convert_pointer(PyObject *object, TypeRecord *wanted, int flags, void **out,
                    SwigPyObject **found = nullptr);

// Overload dispatch: the pointer conversions of one overload's checks are
// remembered (memo_record) and replayed by its full conversion (memo_replay);
// memo_off ends it.  The memo holds a reference to each wrapper it found,
// since Python code run by a later argument's checks may drop an earlier
// argument's wrapper; the call that replayed them holds them until it
// returns (memo_pass: they pass to the call's frame::CallHold), a failed
// check releases them at once.
void memo_record();
void memo_replay();
void memo_off();
namespace memo_state {
enum class Memo { off, record, replay };
extern Memo memo;
extern int remembered_count;
void pass();
}  // namespace memo_state
// Ends the memo; its wrappers pass to the running call.  Inline: every call
// ends it.
inline void memo_pass() {
  memo_state::memo = memo_state::Memo::off;
  if (memo_state::remembered_count) memo_state::pass();
}

// ---- argument kinds ---------------------------------------------------------
//
// Each kind has: value (what conversion stores), check (overload selection;
// never leaves an error set), convert (full conversion, raising the error of
// its site), and pass (what the callable receives).

template <Text Spelled>
struct Bool {
  typedef bool value;
  static bool check(PyObject *o) { return PyBool_Check(o); }
  static bool convert(PyObject *o, value &out, Site site) {
    if (!PyBool_Check(o)) return argument_error(kTypeError, site, Spelled.s);
    out = o == Py_True;
    return true;
  }
  static bool pass(value v) { return v; }
};

template <class T, Text Spelled>
struct Integer {
  typedef T value;
  // 0 on success, else an error code with the interpreter's error cleared.
  static int read(PyObject *o, T &out) {
    if (!PyLong_Check(o)) return kTypeError;
    if constexpr (std::is_signed_v<T>) {
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (overflow || (v == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return kOverflowError;
      }
      out = static_cast<T>(v);
    } else {
      unsigned long long v = PyLong_AsUnsignedLongLong(o);
      if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return kOverflowError;
      }
      if (v > static_cast<unsigned long long>(std::numeric_limits<T>::max())) return kOverflowError;
      out = static_cast<T>(v);
    }
    return 0;
  }
  static bool check(PyObject *o) {
    T ignored;
    return read(o, ignored) == 0;
  }
  static bool convert(PyObject *o, value &out, Site site) {
    int code = read(o, out);
    return code == 0 || argument_error(code, site, Spelled.s);
  }
  static T pass(value v) { return v; }
};

template <Text Spelled = "vantrel::book::Price">
using U64 = Integer<uint64_t, Spelled>;
template <Text Spelled>
using U32 = Integer<uint32_t, Spelled>;
template <Text Spelled>
using I64 = Integer<int64_t, Spelled>;

// Reads a str (strict UTF-8, NUL kept) or a bare char * wrapper into `out`
// (None sets `is_null`); with no `out`, only says whether it would.
// Returns 0, kTypeError for a value of another kind or a str that cannot be
// encoded, or kMemoryError (MemoryError set) when the str's UTF-8 form cannot
// be made; a copy without memory throws std::bad_alloc.
int read_string(PyObject *o, std::string *out, bool &is_null);

template <Text Spelled = "std::string const &">
struct String {
  typedef std::string value;
  static bool check(PyObject *o);
  static bool convert(PyObject *o, value &out, Site site) {
    bool is_null = false;
    int code = read_string(o, &out, is_null);
    if (code == 0 && !is_null) return true;
    if (is_null) return null_reference(site, Spelled.s);
    return argument_error(code, site, Spelled.s);
  }
  static const std::string &pass(const value &v) { return v; }
};

template <Text Spelled = "char const *">
struct CString {
  struct value {
    std::string text;
    bool is_null = false;
  };
  static bool check(PyObject *o);
  static bool convert(PyObject *o, value &out, Site site) {
    int code = read_string(o, &out.text, out.is_null);
    return code == 0 || argument_error(code, site, Spelled.s);
  }
  static const char *pass(const value &v) { return v.is_null ? nullptr : v.text.c_str(); }
};

// The objects a sequence argument handed out while it was read (items
// made on demand by __getitem__ or items()), kept until the call is over:
// dying in the middle of the reading they would count as changes, and the
// reading would start again, and again, with new ones.
class KeptObjects {
 public:
  KeptObjects() = default;
  KeptObjects(const KeptObjects &other) : list_(other.list_) { Py_XINCREF(list_); }
  KeptObjects(KeptObjects &&other) noexcept : list_(other.list_) { other.list_ = nullptr; }
  KeptObjects &operator=(KeptObjects other) noexcept {
    std::swap(list_, other.list_);
    return *this;
  }
  ~KeptObjects() {
    frame::stay_if_ended_at_exit();
    Py_XDECREF(list_);
  }
  // Keeps a new reference to `o`; false (and the error set) when no room.
  bool keep(PyObject *o) {
    if (!list_ && !(list_ = PyList_New(0))) return false;
    return PyList_Append(list_, o) == 0;
  }

 private:
  PyObject *list_ = nullptr;
};

template <Text Spelled = "PyObject *">
struct Any {
  typedef PyObject *value;
  static bool check(PyObject *) { return true; }
  static bool convert(PyObject *o, value &out, Site) {
    out = o;
    return true;
  }
  static PyObject *pass(value v) { return v; }
};

// What a pointer argument gives the callable: the native pointer, the
// Python object as passed and the wrapper it led to (for upcall tests and
// for results that point into it).
template <class T>
struct Target {
  T *ptr;
  PyObject *object;
  SwigPyObject *wrapper;
  T *operator->() const { return ptr; }
  T &operator*() const { return *ptr; }
};

enum class Null { allowed, reference, refused };

bool pointer_error(int code, Site site, const char *spelled);

template <class T, types::Id Record, Text Spelled, Null IfNone, int Flags = 0>
struct PointerKind {
  typedef Target<T> value;
  static bool check(PyObject *o) {
    if (o == Py_None) return true;
    void *ignored;
    int code = convert_pointer(o, types::record(Record), 0, &ignored);
    return code == 0 || code == kDeadObject;
  }
  static bool convert(PyObject *o, value &out, Site site) {
    out.object = o;
    out.wrapper = nullptr;
    if (o == Py_None) {
      out.ptr = nullptr;
      if constexpr (IfNone == Null::allowed) return true;
      return null_reference(site, Spelled.s);
    }
    void *p = nullptr;
    int code = convert_pointer(o, types::record(Record), Flags, &p, &out.wrapper);
    if (code != 0) return pointer_error(code, site, Spelled.s);
    out.ptr = static_cast<T *>(p);
    return true;
  }
};

// A pointer argument: None is a null pointer.
template <class T, types::Id Record, Text Spelled>
struct Ptr : PointerKind<T, Record, Spelled, Null::allowed> {
  static T *pass(const Target<T> &v) { return v.ptr; }
};

// A reference argument: None is refused as a null reference.
template <class T, types::Id Record, Text Spelled>
struct Ref : PointerKind<T, Record, Spelled, Null::reference> {
  static T &pass(const Target<T> &v) { return *v.ptr; }
};

// The object of a member function: never null.  The callable receives the
// Target, so that it can test for upcalls and hand out interior pointers.
template <class T, types::Id Record, Text Spelled>
struct Self : PointerKind<T, Record, Spelled, Null::reference> {
  static const Target<T> &pass(const Target<T> &v) { return v; }
};

// The object of a destroy function: converted with the disown flag; an
// object already destroyed gives a null pointer.
template <class T, types::Id Record, Text Spelled>
struct Doomed : PointerKind<T, Record, Spelled, Null::allowed, kDisown> {
  typedef Target<T> value;
  static bool convert(PyObject *o, value &out, Site site) {
    out.object = o;
    out.wrapper = nullptr;
    out.ptr = nullptr;
    if (o == Py_None) return true;
    void *p = nullptr;
    int code = convert_pointer(o, types::record(Record), kDisown, &p, &out.wrapper);
    if (code == kDeadObject) return true;
    if (code != 0) return pointer_error(code, site, Spelled.s);
    out.ptr = static_cast<T *>(p);
    return true;
  }
  static const Target<T> &pass(const Target<T> &v) { return v; }
};

// ---- SimpleOrder through its shared pointer ----------------------------------

typedef std::shared_ptr<vantrel::simple::SimpleOrder> OrderPtr;

const OrderPtr &empty_order();

// What a shared-pointer argument holds for the call: the target and a share
// of the wrapper's own shared pointer.
struct HeldOrder : Target<OrderPtr> {
  OrderPtr share;
};

// `std::shared_ptr< vantrel::simple::SimpleOrder > const &`: the callable
// receives a share of the wrapper's shared pointer, held for the call, by
// reference; None is an empty pointer.  Python code that runs during the
// call (an override the engine reaches) may destroy the wrapper's own
// pointer with delete_SimpleOrder; the call's share keeps both the order and
// the reference the engine holds valid.
template <Text Spelled = "std::shared_ptr< vantrel::simple::SimpleOrder > const &">
struct SharedOrder : PointerKind<OrderPtr, types::SimpleOrderPtr, Spelled, Null::allowed> {
  typedef HeldOrder value;
  static bool convert(PyObject *o, value &out, Site site) {
    if (!PointerKind<OrderPtr, types::SimpleOrderPtr, Spelled, Null::allowed>::convert(o, out, site))
      return false;
    if (out.ptr) out.share = *out.ptr;
    return true;
  }
  static const OrderPtr &pass(const value &v) { return v.ptr ? v.share : empty_order(); }
};

// `vantrel::simple::SimpleOrder *` (or const *) reached through the shared
// pointer; None is null.  The callable receives Target<SimpleOrder>.
template <Text Spelled>
struct OrderObject {
  typedef Target<vantrel::simple::SimpleOrder> value;
  static bool check(PyObject *o) {
    return PointerKind<OrderPtr, types::SimpleOrderPtr, Spelled, Null::allowed>::check(o);
  }
  static bool convert(PyObject *o, value &out, Site site) {
    Target<OrderPtr> holder;
    if (!PointerKind<OrderPtr, types::SimpleOrderPtr, Spelled, Null::allowed>::convert(o, holder, site))
      return false;
    out.object = o;
    out.wrapper = holder.wrapper;
    out.ptr = holder.ptr ? holder.ptr->get() : nullptr;
    return true;
  }
  static const value &pass(const value &v) { return v; }
};

// The order as the object of a member function: never null.
template <Text Spelled>
struct OrderSelf : OrderObject<Spelled> {
  static bool convert(PyObject *o, typename OrderObject<Spelled>::value &out, Site site) {
    if (o == Py_None) return null_reference(site, Spelled.s);
    if (!OrderObject<Spelled>::convert(o, out, site)) return false;
    if (!out.ptr) return pointer_error(kDeadObject, site, Spelled.s);
    return true;
  }
};

// ---- results ------------------------------------------------------------------

inline PyObject *to_python(bool v) { return PyBool_FromLong(v); }
inline PyObject *to_python(unsigned long v) { return PyLong_FromUnsignedLong(v); }
inline PyObject *to_python(unsigned long long v) { return PyLong_FromUnsignedLongLong(v); }
inline PyObject *to_python(unsigned int v) { return PyLong_FromSize_t(v); }
inline PyObject *to_python(long v) { return PyLong_FromLong(v); }
inline PyObject *to_python(long long v) { return PyLong_FromLongLong(v); }
inline PyObject *to_python(int v) { return PyLong_FromLong(v); }
PyObject *to_python(const std::string &v);
// char const * results and arguments passed to Python.
PyObject *text_to_python(const char *v);
inline PyObject *to_python(PyObject *v) { return v; }

// A new owning proxy of a copy of the shared pointer (None when empty).
PyObject *order_to_python(const OrderPtr &order);

// Non-owning object for a pointer or reference into another native object.
inline PyObject *reference(void *ptr, types::Id record) {
  return frame::wrap_pointer(ptr, types::record(record), 0);
}
// Non-owning object for a pointer into the object behind `owner`: valid as
// long as that object lives (or, when `owner` is itself such a pointer, as
// long as what it points into lives).
template <class T>
PyObject *interior(void *ptr, types::Id record, const Target<T> &owner) {
  if (owner.wrapper && frame::root_of(owner.wrapper))
    return frame::wrap_borrowed(ptr, types::record(record), owner.wrapper->root, owner.wrapper->generation);
  const void *root = static_cast<const void *>(owner.ptr);
  return frame::wrap_borrowed(ptr, types::record(record), root, frame::liveness::current(root));
}
// Owning object for a new native object.
inline PyObject *owned(void *ptr, types::Id record) {
  return frame::wrap_pointer(ptr, types::record(record), frame::kOwn);
}
// The bare owning wrapper a constructor returns.
inline PyObject *constructed(void *ptr, types::Id record) {
  return frame::wrap_pointer(ptr, types::record(record), frame::kOwn | frame::kNoProxy);
}

// ---- calling ------------------------------------------------------------------

// Translates a native exception into the Python error (call from a catch).
void translate_exception();

template <class R>
PyObject *finish(R &&result) {
  if constexpr (std::is_same_v<std::decay_t<R>, PyObject *>) {
    // A result object of the callable's own; null means it set an error.
    if (result && PyErr_Occurred()) PyErr_Clear();
    return result;
  } else {
    // A failure the engine caught and reported while delivering events may
    // leave its Python error behind; the call itself succeeded.
    if (PyErr_Occurred()) PyErr_Clear();
    return to_python(std::forward<R>(result));
  }
}

// Sets the error of a call whose arguments Python code kept destroying while
// they were read, round after round; or MemoryError, when the call could not
// keep what it read and so could not tell whether it still stood.
inline void arguments_kept_changing(const char *name) {
  if (frame::CallHold::lacked_memory()) {
    PyErr_NoMemory();
    return;
  }
  PyErr_Format(PyExc_RuntimeError, "in method '%s', the arguments kept changing while they were read",
               name);
}

// One signature: a callable and the kinds of its Python arguments.
template <auto Fn, class... K>
struct Sig {
  static constexpr int arity = sizeof...(K);

  static bool check(PyObject *const *items) { return check_all(items, std::index_sequence_for<K...>{}); }

  static PyObject *call(const char *name, PyObject *const *items) {
    std::tuple<typename K::value...> values;
    const uint64_t before = frame::objects_changed;
    bool memo_on = true;
    // The conversions too may fail to allocate (a string's copy, a message).
    try {
      bool converted = convert_all(name, items, values, std::index_sequence_for<K...>{});
      memo_pass();  // before the engine runs: it may call back into Python
      memo_on = false;
      if (!converted) return nullptr;
      if (frame::objects_changed != before && !frame::CallHold::held_still_stand(0) &&
          !convert_again(name, items, values))
        return nullptr;
      return invoke(values, std::index_sequence_for<K...>{});
    } catch (...) {
      frame::stay_if_ended_at_exit();  // before any release (see frame/runtime.h)
      if (memo_on) memo_pass();
      translate_exception();
      return nullptr;
    }
  }

 private:
  // Python code that a conversion ran (a "this" property, an __index__)
  // invalidated what an argument converted before it led to (its owner
  // died, or renewed what it hands out): the arguments are converted
  // afresh, until a round's arguments all still stand when it ends.
  [[gnu::noinline]] static bool convert_again(const char *name, PyObject *const *items,
                                              std::tuple<typename K::value...> &values) {
    for (int round = 0; round < 3; ++round) {
      const uint64_t before = frame::objects_changed;
      const int held_before = frame::CallHold::held_count();
      std::tuple<typename K::value...> fresh;
      if (!convert_all(name, items, fresh, std::index_sequence_for<K...>{})) return false;
      // Asked before the earlier round's values go: what they kept (the
      // items a sequence made) dies with them, which is no change of this
      // round's.
      const bool settled =
          frame::objects_changed == before || frame::CallHold::held_still_stand(held_before);
      values = std::move(fresh);
      if (settled) return true;
    }
    arguments_kept_changing(name);
    return false;
  }
  template <size_t... I>
  static bool check_all([[maybe_unused]] PyObject *const *items, std::index_sequence<I...>) {
    return (K::check(items[I]) && ...);
  }
  template <size_t... I>
  static bool convert_all([[maybe_unused]] const char *name, [[maybe_unused]] PyObject *const *items,
                          [[maybe_unused]] std::tuple<typename K::value...> &values, std::index_sequence<I...>) {
    return (K::convert(items[I], std::get<I>(values), Site{name, static_cast<int>(I) + 1}) && ...);
  }
  template <size_t... I>
  static PyObject *invoke([[maybe_unused]] std::tuple<typename K::value...> &values, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<decltype(Fn(K::pass(std::get<I>(values))...))>) {
      Fn(K::pass(std::get<I>(values))...);
      if (PyErr_Occurred()) PyErr_Clear();
      Py_RETURN_NONE;
    } else {
      return finish(Fn(K::pass(std::get<I>(values))...));
    }
  }
};

// Functions of several arguments are declared as taking an argument tuple,
// and a caller that calls the declared entry gets exactly that.  Calls
// through the vectorcall protocol, which is how Python code and
// PyObject_Call reach a function, are given a second entry at start-up
// that reads the caller's array: no tuple is made per call.  Both entries
// run the same body; keywords are refused with the tuple convention's
// message.
typedef PyObject *(*ArrayBody)(PyObject *const *items, Py_ssize_t n);

// Remembers the array entry of a tuple entry, for install_array_entries.
void add_array_entry(PyCFunction tuple_entry, vectorcallfunc array_entry);
// Gives each function of the module that has one its array entry.
void install_array_entries(PyObject *module, const PyMethodDef *functions);

template <Text Name, ArrayBody Body>
struct TupleOrArray {
  static PyObject *tuple(PyObject *, PyObject *args) {
    frame::CallHold hold;
    return Body(&PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args));
  }
  // The caller's array may lie in storage of its own (the arguments a
  // functools.partial keeps) that Python code run by a conversion replaces,
  // freeing what it held: the call reads a copy and holds what it names, as
  // a tuple would.
  static PyObject *array(PyObject *, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0) {
      PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", Name.s);
      return nullptr;
    }
    const Py_ssize_t n = PyVectorcall_NARGS(nargsf);
    constexpr Py_ssize_t kHeld = 12;  // more than any function takes
    if (n > kHeld) {
      PyObject *args_tuple = PyTuple_New(n);
      if (!args_tuple) return nullptr;
      for (Py_ssize_t i = 0; i < n; ++i) {
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(args_tuple, i, args[i]);
      }
      PyObject *result = tuple(nullptr, args_tuple);
      Py_DECREF(args_tuple);
      return result;
    }
    PyObject *held[kHeld] = {};
    for (Py_ssize_t i = 0; i < n; ++i) {
      held[i] = args[i];
      Py_INCREF(held[i]);
    }
    PyObject *result;
    {
      frame::CallHold hold;
      result = Body(held, n);
    }
    for (Py_ssize_t i = 0; i < n; ++i) Py_DECREF(held[i]);
    return result;
  }
  static PyMethodDef def() {
    add_array_entry(tuple, array);
    return {Name.s, tuple, METH_VARARGS, nullptr};
  }
};

// A flat function with one signature; its calling convention follows from
// the number of its Python arguments.
template <Text Name, class S>
struct Function {
  // A caller may lend the argument from storage that a conversion frees
  // (see TupleOrArray::array).
  static PyObject *one(PyObject *, PyObject *arg) {
    Py_INCREF(arg);
    PyObject *result;
    {
      frame::CallHold hold;
      result = S::call(Name.s, &arg);
    }
    Py_DECREF(arg);
    return result;
  }
  static PyObject *none(PyObject *, PyObject *) {
    frame::CallHold hold;
    return S::call(Name.s, nullptr);
  }
  static PyObject *several(PyObject *const *items, Py_ssize_t n) {
    if (n != S::arity) {
      count_error(Name.s, "", S::arity, static_cast<int>(n));
      return nullptr;
    }
    return S::call(Name.s, items);
  }
  static PyMethodDef def() {
    if constexpr (S::arity == 1) return {Name.s, one, METH_O, nullptr};
    else if constexpr (S::arity == 0) return {Name.s, none, METH_NOARGS, nullptr};
    else return TupleOrArray<Name, several>::def();
  }
};

// Overload error text for a list of prototypes.
void overload_error(const char *name, const char *const *prototypes, size_t count);

// A flat function with overloads, tried in their order among those of the
// received argument count.  Prototypes are listed as the message shows them.
template <Text Name, const auto &Prototypes, class... S>
struct Overloaded {
  static constexpr int most = std::max({S::arity...});
  static PyObject *dispatch(PyObject *const *args, Py_ssize_t n) {
    // The checks and the overload message may fail to allocate.
    try {
      if (n > most) {
        count_error(Name.s, "at most ", most, static_cast<int>(n));
      } else {
        PyObject *const *items = n ? args : nullptr;
        PyObject *result = nullptr;
        if ((try_one<S>(n, items, result) || ...)) return result;
      }
      overload_error(Name.s, Prototypes, std::size(Prototypes));
    } catch (...) {
      frame::stay_if_ended_at_exit();
      memo_off();
      translate_exception();
    }
    return nullptr;
  }
  static PyMethodDef def() { return TupleOrArray<Name, dispatch>::def(); }

 private:
  template <class One>
  static bool try_one(Py_ssize_t n, PyObject *const *items, PyObject *&result) {
    if (n != One::arity) return false;
    memo_record();
    if (!One::check(items)) {
      memo_off();
      return false;
    }
    memo_replay();
    result = One::call(Name.s, items);  // conversion turns the memo off
    return true;
  }
};

// An operator function: whatever does not fit gives NotImplemented.
template <Text Name, class... S>
struct Operator {
  static PyObject *dispatch(PyObject *const *args, Py_ssize_t n) {
    PyObject *const *items = n ? args : nullptr;
    PyObject *result = nullptr;
    if ((try_one<S>(n, items, result) || ...)) {
      if (result) return result;
      PyErr_Clear();
    }
    Py_RETURN_NOTIMPLEMENTED;
  }
  static PyMethodDef def() { return TupleOrArray<Name, dispatch>::def(); }

 private:
  template <class One>
  static bool try_one(Py_ssize_t n, PyObject *const *items, PyObject *&result) {
    if (n != One::arity || !One::check(items)) return false;
    result = One::call(Name.s, items);
    return true;
  }
};

// Shorthands for a class file's table.
template <Text Name, auto Fn, class... K>
PyMethodDef def() {
  return Function<Name, Sig<Fn, K...>>::def();
}

template <Text Name, const auto &Prototypes, class... S>
PyMethodDef overloaded() {
  return Overloaded<Name, Prototypes, S...>::def();
}

template <Text Name, class... S>
PyMethodDef op() {
  return Operator<Name, S...>::def();
}

// X_swigregister for a record.
template <Text Name, types::Id Record>
PyMethodDef registration() {
  return {Name.s, [](PyObject *, PyObject *arg) { return frame::class_register(types::record(Record), arg); },
          METH_O, nullptr};
}

// X_swiginit.
template <Text Name>
PyMethodDef attach() {
  return TupleOrArray<Name, frame::class_init>::def();
}

// ---- string checks (after read_string) --------------------------------------

template <Text Spelled>
bool String<Spelled>::check(PyObject *o) {
  bool is_null = false;
  return read_string(o, nullptr, is_null) == 0;
}

template <Text Spelled>
bool CString<Spelled>::check(PyObject *o) {
  bool is_null = false;
  return read_string(o, nullptr, is_null) == 0;
}

}  // namespace kit

namespace kit {

// Destroy function helpers (delete_X): the wrapper stops owning and forgets
// the pointer, so the Python object can no longer reach the native object.
// A wrapper of a pointer into another native object never destroys it.
template <class T>
bool detach(const Target<T> &target) {
  if (!target.wrapper) return false;
  bool destroy = target.ptr && !frame::is_borrowed(target.wrapper);
  target.wrapper->ptr = nullptr;
  ++frame::objects_changed;
  return destroy;
}

// Runs `Destroy(object)` now, or when the last running call that uses the
// object returns (see frame/calls.h).
template <class T, void (*Destroy)(T *)>
void destroy_when_unused(T *object) {
  frame::CallHold::destroy(
      object, [](void *p) { Destroy(static_cast<T *>(p)); }, object);
}

template <class T>
void close_and_delete(T *object) {
  frame::liveness::close(object);
  delete object;
}

template <class T>
void destroy(const Target<T> &target) {
  if (detach(target)) destroy_when_unused<T, close_and_delete<T>>(target.ptr);
}

}  // namespace kit
