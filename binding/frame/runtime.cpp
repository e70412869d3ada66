#include "frame/runtime.h"

#include "frame/keep.h"

#include <structmember.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <unordered_map>

namespace frame {

uint64_t objects_changed = 0;

// The thread that ends the interpreter, noted when it runs the atexit
// callbacks (before the end begins); 0 until then.
unsigned long finalizing_thread = 0;

void note_finalizing_thread() { finalizing_thread = PyThread_get_thread_ident(); }

// Whether the calling thread holds the interpreter lock is read from the
// lock's holder: late in the interpreter's end the thread-state key that
// PyGILState_Check reads is gone, and it answers yes for any thread.  Later
// still nobody holds the lock, and only the thread that ends the
// interpreter may go on.
void stay_ended_thread() noexcept {
  const unsigned long self = PyThread_get_thread_ident();
  if (self == finalizing_thread) return;
  const PyThreadState *holder = _PyThreadState_UncheckedGet();
  if (holder != nullptr ? holder->thread_id == self : finalizing_thread == 0) return;
  for (;;) pause();
}

namespace {

PyObject *this_str = nullptr;
// Set when the shared capsule released the class bindings at interpreter
// exit: wrappers that die after that neither destroy nor report a leak.
bool bindings_released = false;
PyTypeObject *object_type = nullptr;
// The same wrapper, made for the owning wrapper of a book: the collector
// tracks it (see keep::report_through).
PyTypeObject *collected_type = nullptr;
PyTypeObject *packed_type = nullptr;
// The deallocation of every class made by a class statement (Python's own
// subclass deallocation), read from one such class at start-up.
destructor class_statement_dealloc = nullptr;
// Where the fields that every module of the ring shares end.
constexpr Py_ssize_t kSharedFieldsEnd = static_cast<Py_ssize_t>(offsetof(SwigPyObject, root));

// The runtime (the class bindings, the interned names, the wrapper type)
// is one per process, and the main interpreter's: a class that another
// interpreter registered would take the place of the first one's, for that
// one's objects too.  False, with ImportError set, in any other.
bool in_main_interpreter() {
  if (PyInterpreterState_Get() == PyInterpreterState_Main()) return true;
  PyErr_SetString(PyExc_ImportError, "_vantrel cannot be used in a sub-interpreter");
  return false;
}

// ---- SwigPyObject ---------------------------------------------------------

// Whether a type is one of this runtime's two wrapper types.
bool is_own_wrapper_type(const PyTypeObject *t) { return t == object_type || t == collected_type; }

// Releases the wrappers chained behind one that dies.  A link of which this
// is the last reference gives up its own chain first, so a long chain (made
// by appending in a loop) is released link by link instead of by one nested
// deallocation per link, which would run out of stack.
void release_chain(PyObject *next) {
  while (next) {
    PyObject *after = nullptr;
    if (Py_REFCNT(next) == 1 && is_own_wrapper_type(Py_TYPE(next))) {
      SwigPyObject *link = reinterpret_cast<SwigPyObject *>(next);
      after = link->next;
      link->next = nullptr;
    }
    Py_DECREF(next);
    next = after;
  }
}

// A binding whose callables the runtime capsule released at interpreter
// exit (the capsule may belong to another module of the ring).
bool released(const ClassBinding *binding) { return !binding->new_args; }

PyObject *dying = nullptr;

// The destroy functions of the records that no class binds (see
// set_native_destroy).
std::unordered_map<const TypeRecord *, NativeDestroy> &native_destroys() {
  static std::unordered_map<const TypeRecord *, NativeDestroy> map;
  return map;
}

NativeDestroy native_destroy_of(const TypeRecord *type) {
  if (!type) return nullptr;
  auto &map = native_destroys();
  auto it = map.find(type);
  return it == map.end() ? nullptr : it->second;
}

// Runs the destroy function for the wrapper `argument` that stands for one
// dying.
PyObject *call_destroy(PyObject *destroy, PyObject *argument, PyObject *(*call)(PyObject *, PyObject *)) {
  PyObject *outer = dying;
  dying = argument;
  PyObject *result = call(destroy, argument);
  dying = outer;
  return result;
}

PyObject *call_one(PyObject *destroy, PyObject *argument) { return PyObject_CallOneArg(destroy, argument); }
PyObject *call_direct(PyObject *destroy, PyObject *argument) {
  return PyCFunction_GET_FUNCTION(destroy)(PyCFunction_GET_SELF(destroy), argument);
}

void wrapper_dealloc(PyObject *self) {
  ++objects_changed;
  const bool collected = Py_TYPE(self) == collected_type;
  if (collected) PyObject_GC_UnTrack(self);
  SwigPyObject *w = reinterpret_cast<SwigPyObject *>(self);
  if (w->reports_kept) keep::wrapper_gone(self);
  ClassBinding *binding = w->type ? w->type->binding : nullptr;
  if (w->own == 1 && !bindings_released && !(binding && released(binding))) {
    PyObject *destroy = binding ? binding->destroy : nullptr;
    if (destroy) {
      PyObject *type, *value, *traceback;
      PyErr_Fetch(&type, &value, &traceback);
      PyObject *result = nullptr;
      bool revived = false;
      if (binding->destroy_takes_tuple) {
        PyObject *temporary = wrap_pointer(w->ptr, w->type, kNoProxy);
        if (temporary) {
          // It stands for the same native object: one inside another stays
          // bound to that object's life.
          SwigPyObject *t = reinterpret_cast<SwigPyObject *>(temporary);
          t->borrowed = w->borrowed;
          t->root = w->root;
          t->generation = w->generation;
          result = call_destroy(destroy, temporary, call_one);
          Py_DECREF(temporary);
        }
      } else {
        // The wrapper itself is the argument: it lives again for the call,
        // and one that the callable kept (a bound append, say) stays alive
        // without owning, since the destroy function has had it.
        Py_SET_REFCNT(self, 1);
        result = call_destroy(destroy, self, call_direct);
        Py_SET_REFCNT(self, Py_REFCNT(self) - 1);
        revived = Py_REFCNT(self) != 0;
      }
      if (!result) PyErr_WriteUnraisable(destroy);
      Py_XDECREF(result);
      PyErr_Restore(type, value, traceback);
      if (revived) {
        w->own = 0;
        return;
      }
    } else if (NativeDestroy native = native_destroy_of(w->type)) {
      native(w->ptr);
    } else {
      std::printf("swig/python detected a memory leak of type '%s', no destructor found.\n",
                  pretty_name(w->type));
      std::fflush(stdout);
    }
  }
  release_chain(w->next);
  if (collected)
    PyObject_GC_Del(self);
  else
    PyObject_Free(self);
}

int wrapper_traverse(PyObject *self, visitproc visit, void *arg) { return keep::traverse(self, visit, arg); }

PyObject *wrapper_repr(PyObject *self) {
  SwigPyObject *w = reinterpret_cast<SwigPyObject *>(self);
  PyObject *text = PyUnicode_FromFormat("<Swig Object of type '%s' at %p>", pretty_name(w->type), self);
  if (text && w->next) {
    PyObject *tail = PyObject_Repr(w->next);
    if (!tail) {
      Py_DECREF(text);
      return nullptr;
    }
    PyObject *joined = PyUnicode_Concat(text, tail);
    Py_DECREF(tail);
    Py_DECREF(text);
    text = joined;
  }
  return text;
}

PyObject *wrapper_int(PyObject *self) {
  return PyLong_FromVoidPtr(reinterpret_cast<SwigPyObject *>(self)->ptr);
}

PyObject *wrapper_richcompare(PyObject *a, PyObject *b, int op) {
  if ((op != Py_EQ && op != Py_NE) || !is_wrapper(a) || !is_wrapper(b)) Py_RETURN_NOTIMPLEMENTED;
  bool equal = reinterpret_cast<SwigPyObject *>(a)->ptr == reinterpret_cast<SwigPyObject *>(b)->ptr;
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

PyObject *wrapper_disown(PyObject *self, PyObject *) {
  reinterpret_cast<SwigPyObject *>(self)->own = 0;
  Py_RETURN_NONE;
}

PyObject *wrapper_acquire(PyObject *self, PyObject *) {
  reinterpret_cast<SwigPyObject *>(self)->own = 1;
  Py_RETURN_NONE;
}

PyObject *wrapper_own(PyObject *self, PyObject *args) {
  PyObject *flag = nullptr;
  if (!PyArg_UnpackTuple(args, "own", 0, 1, &flag)) return nullptr;
  SwigPyObject *w = reinterpret_cast<SwigPyObject *>(self);
  PyObject *old = PyBool_FromLong(w->own);
  if (flag) {
    int truth = PyObject_IsTrue(flag);
    if (truth < 0) {
      Py_DECREF(old);
      return nullptr;
    }
    w->own = truth ? 1 : 0;
  }
  return old;
}

PyObject *wrapper_append(PyObject *self, PyObject *other) {
  if (!is_wrapper(other)) {
    PyErr_SetString(PyExc_TypeError, "Attempt to append a non SwigPyObject");
    return nullptr;
  }
  SwigPyObject *w = reinterpret_cast<SwigPyObject *>(self);
  Py_INCREF(other);
  Py_XSETREF(w->next, other);
  Py_RETURN_NONE;
}

PyObject *wrapper_next(PyObject *self, PyObject *) {
  SwigPyObject *w = reinterpret_cast<SwigPyObject *>(self);
  if (!w->next) Py_RETURN_NONE;
  Py_INCREF(w->next);
  return w->next;
}

PyObject *wrapper_repr_method(PyObject *self, PyObject *) { return wrapper_repr(self); }

PyMethodDef wrapper_methods[] = {
    {"disown", wrapper_disown, METH_NOARGS, "releases ownership of the pointer"},
    {"acquire", wrapper_acquire, METH_NOARGS, "acquires ownership of the pointer"},
    {"own", wrapper_own, METH_VARARGS, "returns/sets ownership of the pointer"},
    {"append", wrapper_append, METH_O, "appends another 'this' object"},
    {"next", wrapper_next, METH_NOARGS, "returns the next 'this' object"},
    {"__repr__", wrapper_repr_method, METH_NOARGS, "returns object representation"},
    {nullptr, nullptr, 0, nullptr},
};

PyNumberMethods wrapper_number = {};

// ---- SwigPyPacked ---------------------------------------------------------

struct SwigPyPacked {
  PyObject_HEAD
  void *pack;
  TypeRecord *type;
  uint64_t size;
};

// '_' then two lowercase hex digits per byte; false when it would not fit.
bool encode_packed(const SwigPyPacked *p, char *out, size_t room) {
  static const char digits[] = "0123456789abcdef";
  if (2 * p->size + 2 > room) return false;
  char *c = out;
  *c++ = '_';
  const unsigned char *bytes = static_cast<const unsigned char *>(p->pack);
  for (uint64_t i = 0; i < p->size; ++i) {
    *c++ = digits[(bytes[i] >> 4) & 0xf];
    *c++ = digits[bytes[i] & 0xf];
  }
  *c = 0;
  return true;
}

PyObject *packed_repr(PyObject *self) {
  SwigPyPacked *p = reinterpret_cast<SwigPyPacked *>(self);
  char buffer[1024];
  if (encode_packed(p, buffer, sizeof buffer))
    return PyUnicode_FromFormat("<Swig Packed at %s%s>", buffer, p->type->name);
  return PyUnicode_FromFormat("<Swig Packed %s>", p->type->name);
}

PyObject *packed_str(PyObject *self) {
  SwigPyPacked *p = reinterpret_cast<SwigPyPacked *>(self);
  char buffer[1024];
  if (encode_packed(p, buffer, sizeof buffer)) return PyUnicode_FromFormat("%s%s", buffer, p->type->name);
  return PyUnicode_FromString(p->type->name);
}

void packed_dealloc(PyObject *self) {
  std::free(reinterpret_cast<SwigPyPacked *>(self)->pack);
  PyObject_Free(self);
}

PyTypeObject *make_type(const char *name, Py_ssize_t size, destructor dealloc) {
  PyTypeObject *t = static_cast<PyTypeObject *>(PyMem_Calloc(1, sizeof(PyTypeObject)));
  if (!t) return nullptr;
  Py_SET_REFCNT(reinterpret_cast<PyObject *>(t), 1);
  Py_SET_TYPE(reinterpret_cast<PyObject *>(t), &PyType_Type);
  t->tp_name = name;
  t->tp_basicsize = size;
  t->tp_dealloc = dealloc;
  t->tp_flags = Py_TPFLAGS_DEFAULT;
  t->tp_doc = "Swig object carries a C/C++ instance pointer";
  t->tp_getattro = PyObject_GenericGetAttr;
  return t;
}

}  // namespace

// ---- start-up -------------------------------------------------------------

bool init_runtime() {
  if (!in_main_interpreter()) return false;
  if (!this_str) this_str = PyUnicode_InternFromString("this");
  init_type_cache();
  if (!packed_type) {
    packed_type = make_type("SwigPyPacked", sizeof(SwigPyPacked), packed_dealloc);
    if (!packed_type) return false;
    packed_type->tp_repr = packed_repr;
    packed_type->tp_str = packed_str;
    if (PyType_Ready(packed_type) < 0) return false;
  }
  if (!class_statement_dealloc) {
    PyObject *probe = PyObject_CallFunction(reinterpret_cast<PyObject *>(&PyType_Type), "s(O){}",
                                            "probe", reinterpret_cast<PyObject *>(&PyBaseObject_Type));
    if (!probe) return false;
    class_statement_dealloc = reinterpret_cast<PyTypeObject *>(probe)->tp_dealloc;
    Py_DECREF(probe);
  }
  wrapper_number.nb_int = wrapper_int;
  for (PyTypeObject **kind : {&object_type, &collected_type}) {
    if (*kind) continue;
    PyTypeObject *t = make_type("SwigPyObject", sizeof(SwigPyObject), wrapper_dealloc);
    if (!t) return false;
    t->tp_as_number = &wrapper_number;
    t->tp_repr = wrapper_repr;
    t->tp_richcompare = wrapper_richcompare;
    t->tp_methods = wrapper_methods;
    if (kind == &collected_type) {
      t->tp_flags |= Py_TPFLAGS_HAVE_GC;
      t->tp_traverse = wrapper_traverse;
      t->tp_free = PyObject_GC_Del;
    }
    if (PyType_Ready(t) < 0) return false;
    // The slot wrapper of tp_repr took the name first; the documented method
    // replaces it.
    PyMethodDef *repr_def = &wrapper_methods[5];
    PyObject *repr_method = PyDescr_NewMethod(t, repr_def);
    if (!repr_method || PyDict_SetItemString(t->tp_dict, "__repr__", repr_method) < 0) return false;
    Py_DECREF(repr_method);
    PyType_Modified(t);
    *kind = t;
  }
  return this_str != nullptr;
}

void forget_this_name() {
  Py_CLEAR(this_str);
  bindings_released = true;
}

PyObject *this_name() { return this_str; }

PyTypeObject *wrapper_type() { return object_type; }

PyObject *dying_wrapper() { return dying; }

void set_native_destroy(const TypeRecord *type, NativeDestroy destroy) { native_destroys()[type] = destroy; }

bool is_wrapper(PyObject *object) {
  PyTypeObject *t = Py_TYPE(object);
  if (is_own_wrapper_type(t)) return true;
  // Another module's wrapper type has the same name.  Compared inline: every
  // proxy instance that an argument names is asked first.
  static constexpr char kName[] = "SwigPyObject";
  const char *name = t->tp_name;
  for (std::size_t i = 0; i < sizeof(kName); ++i)
    if (name[i] != kName[i]) return false;
  // The fields are read at this layout's offsets, so the name alone is not
  // enough: a class made by a class statement may be called so too, and
  // holds other things there or ends before them.  A module's wrapper type
  // is made in C and has at least the shared fields.
  return t->tp_dealloc != class_statement_dealloc && t->tp_basicsize >= kSharedFieldsEnd;
}

// ---- wrapping -------------------------------------------------------------

namespace {

PyObject *new_wrapper(void *ptr, TypeRecord *type, int own, bool collected = false) {
  SwigPyObject *w = collected ? PyObject_GC_New(SwigPyObject, collected_type)
                              : PyObject_New(SwigPyObject, object_type);
  if (!w) return nullptr;
  w->ptr = ptr;
  w->type = type;
  w->own = own;
  w->next = nullptr;
  w->root = nullptr;
  w->generation = 0;
  w->borrowed = 0;
  w->reports_kept = 0;
  return reinterpret_cast<PyObject *>(w);
}

// An empty keyword dictionary for a class's allocation, made once: proxies
// are made for every order an event names.  It is made anew whenever it is
// no longer empty or somebody else kept a reference to it.
PyObject *empty_keywords() {
  static PyObject *cached = nullptr;
  if (cached && (Py_REFCNT(cached) != 1 || PyDict_GET_SIZE(cached) != 0)) Py_CLEAR(cached);
  if (!cached) cached = PyDict_New();
  Py_XINCREF(cached);
  return cached;
}

struct SlotRead {
  PyObject *descr;  // what the class defines as "this", if anything
  PyObject **slot;  // the instance's slot, when that is a __slots__ entry
};

// What a class answers for "this", kept for a few classes: every argument
// and every call into a subclass asks it.  An answer holds while the class
// keeps its version tag: any change to it or to a base drops the tag, and
// tags are never handed out twice.
struct ThisAnswer {
  PyTypeObject *type = nullptr;
  unsigned int version = 0;
  PyObject *descr = nullptr;  // borrowed: the class's dictionaries keep it
  Py_ssize_t offset = -1;     // of the slot, or -1 when "this" is no slot
};
ThisAnswer this_answers[8];

// Where the instance keeps "this" when its class (or a base) declares it in
// __slots__: the slot's descriptor, a data descriptor, answers before the
// instance's dictionary, as the default attribute look-up does.
SlotRead this_slot(PyObject *object) {
  PyTypeObject *type = Py_TYPE(object);
  ThisAnswer &known = this_answers[(reinterpret_cast<uintptr_t>(type) >> 6) & 7];
  if (known.type != type || known.version != type->tp_version_tag ||
      !PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) {
    PyObject *descr = _PyType_Lookup(type, this_str);
    Py_ssize_t offset = -1;
    if (descr && Py_TYPE(descr) == &PyMemberDescr_Type) {
      PyMemberDef *member = reinterpret_cast<PyMemberDescrObject *>(descr)->d_member;
      if (member->type == T_OBJECT_EX && !(member->flags & READONLY) && PyType_IsSubtype(type, PyDescr_TYPE(descr)))
        offset = member->offset;
    }
    if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG))
      return {descr, offset < 0 ? nullptr : reinterpret_cast<PyObject **>(reinterpret_cast<char *>(object) + offset)};
    known = {type, type->tp_version_tag, descr, offset};
  }
  if (known.offset < 0) return {known.descr, nullptr};
  return {known.descr, reinterpret_cast<PyObject **>(reinterpret_cast<char *>(object) + known.offset)};
}

// Sets the attribute "this", straight into its slot when there is one.
int set_this(PyObject *object, PyObject *value) {
  if (Py_TYPE(object)->tp_setattro == PyObject_GenericSetAttr) {
    if (PyObject **slot = this_slot(object).slot) {
      Py_INCREF(value);
      Py_XSETREF(*slot, value);
      return 0;
    }
  }
  return PyObject_SetAttr(object, this_str, value);
}

PyObject *proxy_for(PyObject *wrapper, TypeRecord *type) {
  ClassBinding *binding = type->binding;
  PyObject *instance;
  if (binding->raw_new) {
    instance = PyObject_Call(binding->raw_new, binding->new_args, nullptr);
  } else if (PyType_Check(binding->new_args) && reinterpret_cast<PyTypeObject *>(binding->new_args)->tp_new) {
    PyTypeObject *klass = reinterpret_cast<PyTypeObject *>(binding->new_args);
    PyObject *args = PyTuple_New(0);
    PyObject *kwargs = args ? empty_keywords() : nullptr;
    instance = kwargs ? klass->tp_new(klass, args, kwargs) : nullptr;
    Py_XDECREF(args);
    Py_XDECREF(kwargs);
  } else {
    // A type without an allocation of its own, or an object that is no type
    // and has no readable "__new__", was registered: it makes no instances.
    PyTypeObject *named = PyType_Check(binding->klass) ? reinterpret_cast<PyTypeObject *>(binding->klass)
                                                      : Py_TYPE(binding->klass);
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", named->tp_name);
    instance = nullptr;
  }
  // On failure the wrapper dies without destroying what it carries: the
  // caller still owns the native object.
  if (!instance) {
    reinterpret_cast<SwigPyObject *>(wrapper)->own = 0;
    Py_DECREF(wrapper);
    return nullptr;
  }
  if (set_this(instance, wrapper) < 0) {
    reinterpret_cast<SwigPyObject *>(wrapper)->own = 0;
    Py_DECREF(instance);
    Py_DECREF(wrapper);
    return nullptr;
  }
  Py_DECREF(wrapper);
  return instance;
}

}  // namespace

PyObject *wrap_pointer(void *ptr, TypeRecord *type, int flags) {
  if (!ptr) Py_RETURN_NONE;
  PyObject *wrapper = new_wrapper(ptr, type, (flags & kOwn) ? 1 : 0);
  if (!wrapper) return nullptr;
  if (!type || !type->binding || released(type->binding) || (flags & kNoProxy) || !this_str) return wrapper;
  return proxy_for(wrapper, type);
}

PyObject *wrap_collected(void *ptr, TypeRecord *type) {
  if (!ptr) Py_RETURN_NONE;
  return new_wrapper(ptr, type, 1, true);
}

PyObject *wrap_borrowed(void *ptr, TypeRecord *type, const void *root, uint64_t generation) {
  if (!ptr) Py_RETURN_NONE;
  PyObject *wrapper = new_wrapper(ptr, type, 0);
  if (!wrapper) return nullptr;
  SwigPyObject *w = reinterpret_cast<SwigPyObject *>(wrapper);
  w->root = root;
  w->generation = generation;
  w->borrowed = 1;
  if (!type || !type->binding || released(type->binding) || !this_str) return wrapper;
  return proxy_for(wrapper, type);
}

// How many "this" links a chain may have: a longer one is taken for a
// cycle (an object whose "this" leads back to itself) and leads nowhere.
constexpr int kMaxThisLinks = 64;

// Each link is held while it is looked into: the look-up may run Python
// code (a key that compares equal to "this" in its own way, a property)
// that lets go of it.  What a look-up found stays alive once the link is
// let go again only if something else still holds the link; a link that
// nothing else holds any more leads nowhere.
namespace {

[[gnu::always_inline]] inline SwigPyObject *find_wrapper_from(PyObject *object, PyObject **own_dict) {
  for (int links = 0; object && links <= kMaxThisLinks; ++links) {
    if (is_wrapper(object)) return reinterpret_cast<SwigPyObject *>(object);
    if (!this_str) return nullptr;  // after the runtime was released at exit
    // A proxy instance with the default attribute lookup keeps its wrapper
    // in a slot or in its own dictionary: read it there first.
    if (Py_TYPE(object)->tp_getattro == PyObject_GenericGetAttr) {
      const SlotRead where = this_slot(object);
      if (where.slot) {
        PyObject *value = *where.slot;
        if (!value) return nullptr;  // an empty slot has nothing to give
        if (is_wrapper(value)) return reinterpret_cast<SwigPyObject *>(value);
        object = value;  // kept by the instance
        continue;
      }
      PyObject **dict = _PyObject_GetDictPtr(object);
      bool may_have = false;
      if (dict && *dict) {
        // The dictionary is held too: a wrapper found in one the instance
        // no longer has is looked for the default way below.
        Py_INCREF(object);
        PyObject *searched = Py_NewRef(*dict);
        PyObject *found = PyDict_GetItemWithError(searched, this_str);
        if (!found) PyErr_Clear();
        const bool same = *dict == searched;
        Py_DECREF(searched);
        const bool held_elsewhere = Py_REFCNT(object) > 1;
        Py_DECREF(object);
        if (!held_elsewhere) return nullptr;
        if (same && found && is_wrapper(found)) {
          if (own_dict && links == 0) *own_dict = searched;
          return reinterpret_cast<SwigPyObject *>(found);
        }
        may_have = found || !same;
      }
      // Not in the instance's dictionary and not defined by its class (the
      // class's look-up is cached): the default look-up finds nothing
      // either.  A new proxy instance is asked this by its initialiser.
      if (!may_have && !where.descr) return nullptr;
    }
    // Looked up without raising: a missing attribute is common (a new proxy
    // instance) and building its AttributeError would cost more than the call.
    PyObject *attribute = nullptr;
    Py_INCREF(object);
    const int got = _PyObject_LookupAttr(object, this_str, &attribute);
    if (got <= 0) PyErr_Clear();
    const bool held_elsewhere = Py_REFCNT(object) > 1;
    Py_DECREF(object);
    if (got <= 0) return nullptr;
    // The value is used as a borrowed reference, which the instance keeps
    // alive.  A value made by the read itself (a property that returns a
    // new object) would die here: it leads nowhere.
    const bool kept = held_elsewhere && Py_REFCNT(attribute) > 1;
    Py_DECREF(attribute);
    if (!kept) return nullptr;
    object = attribute;
  }
  return nullptr;
}

}  // namespace

SwigPyObject *find_wrapper(PyObject *object) { return find_wrapper_from(object, nullptr); }

SwigPyObject *find_wrapper(PyObject *object, PyObject **own_dict) {
  *own_dict = nullptr;
  return find_wrapper_from(object, own_dict);
}

// ---- class bindings -------------------------------------------------------

PyObject *class_register(TypeRecord *type, PyObject *arg) {
  PyObject *klass = arg;
  if (PyTuple_Check(arg)) {
    if (PyTuple_GET_SIZE(arg) != 1) {
      PyErr_Format(PyExc_TypeError, "%s expected %s%d arguments, got %d", "swigregister", "", 1,
                   static_cast<int>(PyTuple_GET_SIZE(arg)));
      return nullptr;
    }
    klass = PyTuple_GET_ITEM(arg, 0);
  }
  // Another interpreter is given a copy of the module without its start-up.
  if (!in_main_interpreter()) return nullptr;
  ClassBinding *binding = static_cast<ClassBinding *>(PyMem_Calloc(1, sizeof(ClassBinding)));
  if (!binding) return PyErr_NoMemory();
  Py_INCREF(klass);
  binding->klass = klass;
  if (PyType_Check(klass)) {
    Py_INCREF(klass);
    binding->new_args = klass;
  } else {
    binding->raw_new = PyObject_GetAttrString(klass, "__new__");
    if (!binding->raw_new) PyErr_Clear();
    binding->new_args = PyTuple_Pack(1, klass);
    if (!binding->new_args) {
      Py_XDECREF(binding->raw_new);
      Py_DECREF(klass);
      PyMem_Free(binding);
      return nullptr;
    }
  }
  binding->destroy = PyObject_GetAttrString(klass, "__swig_destroy__");
  if (!binding->destroy) {
    PyErr_Clear();
  } else {
    bool one_object = PyCFunction_Check(binding->destroy) &&
                      (PyCFunction_GET_FLAGS(binding->destroy) & METH_O);
    binding->destroy_takes_tuple = one_object ? 0 : 1;
  }
  type->binding = binding;
  type->owns_binding = 1;
  // Sources that need no conversion share the binding, recursively.
  struct Propagate {
    static void run(TypeRecord *record, ClassBinding *b) {
      for (CastEntry *e = record->casts; e; e = e->next) {
        if (!e->convert && e->source != record && !e->source->binding) {
          e->source->binding = b;
          run(e->source, b);
        }
      }
    }
  };
  Propagate::run(type, binding);
  Py_RETURN_NONE;
}

PyObject *class_init(PyObject *const *args, Py_ssize_t n) {
  if (n != 2) {
    PyErr_Format(PyExc_TypeError, "%s expected %s%d arguments, got %d", "swiginit", "", 2, static_cast<int>(n));
    return nullptr;
  }
  PyObject *self = args[0];
  PyObject *obj = args[1];
  if (SwigPyObject *existing = find_wrapper(self)) {
    return wrapper_append(reinterpret_cast<PyObject *>(existing), obj);
  }
  if (!this_str) {
    PyErr_SetString(PyExc_RuntimeError, "the runtime was released");
    return nullptr;
  }
  if (set_this(self, obj) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject *instance_method_new(PyObject *, PyObject *func) { return PyInstanceMethod_New(func); }

// ---- liveness -------------------------------------------------------------

namespace liveness {

namespace {
std::unordered_map<const void *, uint64_t> &tokens() {
  static std::unordered_map<const void *, uint64_t> map;
  return map;
}
uint64_t last_generation = 0;
}  // namespace

uint64_t open(const void *token) {
  uint64_t generation = ++last_generation;
  auto placed = tokens().try_emplace(token, generation);
  if (!placed.second) {
    placed.first->second = generation;  // renewed: what it made live is not now
    ++objects_changed;
  }
  return generation;
}

void close(const void *token) {
  stay_if_ended_at_exit();
  ++objects_changed;
  tokens().erase(token);
}

uint64_t current(const void *token) {
  auto &map = tokens();
  auto it = map.find(token);
  return it == map.end() ? 0 : it->second;
}

}  // namespace liveness

}  // namespace frame
