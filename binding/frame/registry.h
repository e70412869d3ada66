// Registry of the native pointer types that cross the boundary, shared with
// other extension modules of the process through one runtime capsule.
//
// The record layouts below are the capsule's contract: modules built on the
// same layout join one ring of type modules, and records of equal mangled
// name are one type across them.
#pragma once

#include <Python.h>

#include <cstdint>

namespace frame {

struct CastEntry;
struct TypeRecord;

typedef void *(*Converter)(void *from, int *new_memory);

// What X_swigregister binds to a record.
struct ClassBinding {
  PyObject *klass;     // counted reference
  PyObject *raw_new;   // klass.__new__ when klass is not a type
  PyObject *new_args;  // klass itself, or (klass,)
  PyObject *destroy;   // klass.__swig_destroy__, or null
  int32_t destroy_takes_tuple;
  int32_t implicit_conversion;
  PyTypeObject *native_type;
};

struct TypeRecord {
  const char *name;       // mangled name, the key
  const char *readable;   // spellings joined by '|'
  void *dynamic_cast_hook;
  CastEntry *casts;       // head of the cast list
  ClassBinding *binding;
  int32_t owns_binding;
};

struct CastEntry {
  TypeRecord *source;
  Converter convert;
  CastEntry *next;
  CastEntry *prev;
};

struct TypeModule {
  TypeRecord **types;        // filled at registration, null-terminated
  uint64_t size;
  TypeModule *next;          // ring of the process
  TypeRecord **initial;      // this module's own records
  CastEntry **initial_casts; // per record, terminated by an entry without source
  void *client;
};

extern const char *const kCapsuleModule;  // "swig_runtime_data4"
extern const char *const kCapsuleName;    // "swig_runtime_data4.type_pointer_capsule"

// Registers a module's table in the process ring (run once at start-up).
void register_type_module(TypeModule *module);

// Readable or mangled name to record; null when unknown.  Hits are cached.
TypeRecord *lookup_type(const char *name);
// True when the name was answered from the cache at least once (tests).
bool lookup_is_cached(const char *name);

// Finds the cast entry of `wanted` that accepts `source`, moving it to the
// head of the list; null when `source` may not stand in for `wanted`.
CastEntry *cast_check(TypeRecord *source, TypeRecord *wanted);

// Last readable spelling, or the mangled name.
const char *pretty_name(const TypeRecord *record);

// Creates the type name cache (start-up).
void init_type_cache();

}  // namespace frame
