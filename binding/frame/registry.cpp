/*
 * Keeps the table of native pointer types and answers which record a name or a cast belongs to. At
 * start-up a module is joined to a circular list reached through a capsule, and its types are
 * merged with those already there, so that equal mangled names lead to one shared record. Later
 * lookups go through the name cache, then a binary search of each module's table, then a linear
 * scan of readable spellings. Registration has to come before lookups, because it fills the sorted
 * table they search.
 */
#include "frame/registry.h"
#include "frame/runtime.h"

#include <cstring>

namespace frame {

const char *const kCapsuleModule = "swig_runtime_data4";
const char *const kCapsuleName = "swig_runtime_data4.type_pointer_capsule";

namespace {

PyObject *type_cache = nullptr;  // str -> capsule(record)
TypeModule *own_module = nullptr;

void release_bindings(PyObject *capsule);

// Null means that no module has published a ring yet; the import error is cleared because callers
// treat that as an ordinary case.
TypeModule *capsule_module() {
  TypeModule *found = static_cast<TypeModule *>(PyCapsule_Import(kCapsuleName, 0));
  if (!found) PyErr_Clear();
  return found;
}

// Binary search of one module's sorted type array by mangled name.
TypeRecord *find_mangled_in(TypeModule *module, const char *name) {
  if (!module->size) return nullptr;
  size_t low = 0, high = module->size - 1;
  for (;;) {
    size_t probe = (low + high) / 2;
    TypeRecord *record = module->types[probe];
    if (!record) return nullptr;
    int order = std::strcmp(name, record->name);
    if (order == 0) return record;
    if (order < 0) {
      // The indexes are unsigned, so probe - 1 would wrap at 0. With one entry, a smaller name
      // ends here, while a larger one sets low to 1, above high 0, and ends below.
      if (probe == 0) return nullptr;
      high = probe - 1;
    } else {
      low = probe + 1;
    }
    if (low > high) return nullptr;
  }
}

// Mangled lookup over the ring from `start` up to, not including, `stop`.
TypeRecord *find_mangled(TypeModule *start, TypeModule *stop, const char *name) {
  TypeModule *module = start;
  do {
    if (TypeRecord *record = find_mangled_in(module, name)) return record;
    module = module->next;
  } while (module && module != stop && module != start);
  return nullptr;
}

// Compares one readable spelling [a, a_end) with the query, blanks skipped
// on both sides; both must end together.
bool same_spelling(const char *a, const char *a_end, const char *q, const char *q_end) {
  for (; a != a_end && q != q_end; ++a, ++q) {
    while (a != a_end && *a == ' ') ++a;
    while (q != q_end && *q == ' ') ++q;
    if (a == a_end || q == q_end) break;
    if (*a != *q) return false;
  }
  return (a_end - a) == (q_end - q);
}

// The query may equal any one of the spellings: for "A *|B *" and the query "B*", the first part
// fails on its first letter and the second matches once its blank is skipped.
bool readable_matches(const char *readable, const char *query) {
  if (!readable) return false;
  const char *q_end = query + std::strlen(query);
  const char *part = readable;
  for (;;) {
    const char *bar = std::strchr(part, '|');
    const char *end = bar ? bar : part + std::strlen(part);
    if (same_spelling(part, end, query, q_end)) return true;
    if (!bar) return false;
    part = bar + 1;
  }
}

TypeRecord *find_readable(TypeModule *start, const char *name) {
  TypeModule *module = start;
  do {
    for (size_t i = 0; i < module->size; ++i) {
      TypeRecord *record = module->types[i];
      if (record && readable_matches(record->readable, name)) return record;
    }
    module = module->next;
  } while (module && module != start);
  return nullptr;
}

void link_cast(TypeRecord *record, CastEntry *entry) {
  entry->prev = nullptr;
  entry->next = record->casts;
  if (record->casts) record->casts->prev = entry;
  record->casts = entry;
}

bool has_source(TypeRecord *record, TypeRecord *source) {
  for (CastEntry *e = record->casts; e; e = e->next)
    if (std::strcmp(e->source->name, source->name) == 0) return true;
  return false;
}

// The capsule's destructor.  The records are shared by every module of the
// ring: a binding stays in its record with its new-arguments cleared, which
// tells each runtime that its class is gone (no proxies, no destroy calls).
void release_bindings(PyObject *capsule) {
  TypeModule *module = static_cast<TypeModule *>(PyCapsule_GetPointer(capsule, kCapsuleName));
  if (!module) {
    PyErr_Clear();
    return;
  }
  for (size_t i = 0; i < module->size; ++i) {
    TypeRecord *record = module->types[i];
    // A binding is also handed to cast sources that need no conversion, so only the record marked
    // as owner drops the references; otherwise they would be dropped once per sharer.
    if (record && record->owns_binding && record->binding) {
      ClassBinding *b = record->binding;
      Py_XDECREF(b->raw_new);
      Py_XDECREF(b->new_args);
      Py_XDECREF(b->destroy);
      b->raw_new = b->new_args = b->destroy = nullptr;
    }
  }
  forget_this_name();
}

}  // namespace

void init_type_cache() {
  if (!type_cache) type_cache = PyDict_New();
}

const char *pretty_name(const TypeRecord *record) {
  if (!record) return "unknown";
  if (!record->readable) return record->name;
  const char *last = std::strrchr(record->readable, '|');
  return last ? last + 1 : record->readable;
}

CastEntry *cast_check(TypeRecord *source, TypeRecord *wanted) {
  for (CastEntry *e = wanted->casts; e; e = e->next) {
    if (e->source == source || std::strcmp(e->source->name, source->name) == 0) {
      // An entry that is not the head has a predecessor, so e->prev can be followed without a
      // check. The next query for the same source then succeeds on the first comparison.
      if (e != wanted->casts) {  // move to front
        e->prev->next = e->next;
        if (e->next) e->next->prev = e->prev;
        e->prev = nullptr;
        e->next = wanted->casts;
        wanted->casts->prev = e;
        wanted->casts = e;
      }
      return e;
    }
  }
  return nullptr;
}

void register_type_module(TypeModule *module) {
  bool fill = false;
  // A null link marks a first registration. The module becomes a ring of one, and only then are
  // its types filled in below; a second pass would link the same cast entries again.
  if (!module->next) {
    module->next = module;
    fill = true;
  }
  own_module = module;

  TypeModule *head = capsule_module();
  if (!head) {
    PyObject *holder = PyImport_AddModule(kCapsuleModule);  // borrowed
    PyObject *capsule = PyCapsule_New(module, kCapsuleName, release_bindings);
    if (holder && capsule) {
      // PyModule_AddObject takes over the capsule reference only on success, so a failure has to
      // drop it here.
      if (PyModule_AddObject(holder, "type_pointer_capsule", capsule) != 0) Py_DECREF(capsule);
    } else {
      Py_XDECREF(capsule);
    }
    PyErr_Clear();
  } else {
    TypeModule *walk = head;
    bool present = false;
    do {
      if (walk == module) present = true;
      walk = walk->next;
    } while (!present && walk && walk != head);
    if (!present) {
      // Inserted right behind the head: head, A, head becomes head, module, A, head.
      module->next = head->next;
      head->next = module;
    }
  }
  if (!fill) return;

  bool others = module->next != module;
  for (size_t i = 0; i < module->size; ++i) {
    TypeRecord *own = module->initial[i];
    TypeRecord *used = own;
    if (others) {
      // The search starts behind this module and stops at it, so its own unfinished table is never
      // read. An existing record wins, and takes over this module's binding if there is one.
      if (TypeRecord *found = find_mangled(module->next, module, own->name)) {
        used = found;
        if (own->binding) used->binding = own->binding;
      }
    }
    for (CastEntry *entry = module->initial_casts[i]; entry->source; ++entry) {
      TypeRecord *found_source = others ? find_mangled(module->next, module, entry->source->name) : nullptr;
      if (found_source) {
        // The record is new to the ring but its source is known, so the entry is pointed at the
        // shared source record before linking.
        if (used == own) {
          entry->source = found_source;
          link_cast(used, entry);
        } else if (!has_source(used, found_source)) {
          link_cast(used, entry);
        }
      } else {
        link_cast(used, entry);
      }
    }
    // The replacement has the same mangled name, so the order that the binary search relies on is
    // kept.
    module->types[i] = used;
  }
  module->types[module->size] = nullptr;
}

TypeRecord *lookup_type(const char *name) {
  PyObject *key = PyUnicode_FromString(name);
  if (!key) {
    PyErr_Clear();
    return nullptr;
  }
  TypeRecord *record = nullptr;
  if (type_cache) {
    if (PyObject *hit = PyDict_GetItemWithError(type_cache, key)) {
      // The cached capsules are made without a name, so the pointer must be asked for with a null
      // name too.
      record = static_cast<TypeRecord *>(PyCapsule_GetPointer(hit, nullptr));
      Py_DECREF(key);
      return record;
    }
    PyErr_Clear();
  }
  TypeModule *ring = capsule_module();
  if (!ring) ring = own_module;
  if (ring) {
    // A null stop lets the search cover the whole ring, ending when it is back at the start.
    record = find_mangled(ring, nullptr, name);
    if (!record) record = find_readable(ring, name);
  }
  // Only hits are stored, so a name unknown now can still be found after another module registers
  // it.
  if (record && type_cache) {
    if (PyObject *capsule = PyCapsule_New(record, nullptr, nullptr)) {
      PyDict_SetItem(type_cache, key, capsule);
      Py_DECREF(capsule);
    }
    PyErr_Clear();
  }
  Py_DECREF(key);
  return record;
}

bool lookup_is_cached(const char *name) {
  if (!type_cache) return false;
  PyObject *key = PyUnicode_FromString(name);
  if (!key) {
    PyErr_Clear();
    return false;
  }
  int found = PyDict_Contains(type_cache, key);
  Py_DECREF(key);
  if (found < 0) PyErr_Clear();
  return found == 1;
}

}  // namespace frame
