// The native objects that running calls use.
//
// Python code may run in the middle of a call (a conversion's __index__ or
// "this" property, an order subclass's accessor, a collector callback or a
// finalizer set off by an allocation), and that code may let go of the
// wrapper an argument was converted from, or destroy the argument's native
// object with its destroy function.  The call would then go on with freed
// memory.  So each call of a flat function holds, until it returns, every
// wrapper that its conversions found, and a destroy function that finds
// its object in use by a running call (of any thread) detaches it at once,
// as usual, but leaves the destruction itself to the end of the last such
// call.
#pragma once

#include "frame/runtime.h"

#include <Python.h>

#include <cstddef>

namespace frame {

// The lists name calls by the address of their CallHold, a local of the
// call that the destructor unlinks before it goes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
class CallHold {
 public:
  [[gnu::always_inline]] CallHold() noexcept : outer_(innermost_), next_(active_) {
    active_ = this;
    innermost_ = this;
  }
  [[gnu::always_inline]] ~CallHold() {
    stay_if_ended_at_exit();  // before the lists change
    unlink();
    if (more_ != nullptr) {
      release();
    } else {
      // The call is no longer running when its wrappers go: a destroy
      // function that their release runs sees what the other calls use.
      for (int i = count_; i > 0; --i) Py_DECREF(held_[i - 1].wrapper);
    }
    if (watched_.wrapper != nullptr) Py_DECREF(watched_.wrapper);
    if (pending_count_ != 0) run_pending();
  }
  CallHold(const CallHold &) = delete;
  CallHold &operator=(const CallHold &) = delete;

  // Holds `wrapper` (a new reference) and notes the native object it led
  // to as `ptr`, for the calling thread's innermost call; nothing outside
  // any call.  False when it could not (no call, or no memory).
  static bool hold(SwigPyObject *wrapper, const void *ptr) noexcept {
    CallHold *call = innermost_;
    if (!call) return false;
    if (call->count_ < kInline) {
      call->held_[call->count_++] = Held{reinterpret_cast<PyObject *>(wrapper), ptr, wrapper->ptr};
      Py_INCREF(wrapper);
      return true;
    }
    if (call->add_more(wrapper, ptr)) return true;
    call->unheld_ = call->lacked_memory_ = true;
    return false;
  }

  // As hold, for a reference the caller hands over (kept for good when the
  // call cannot take it: better a leak than a wrapper freed under a call).
  static void adopt(SwigPyObject *wrapper, const void *ptr) noexcept {
    CallHold *call = innermost_;
    if (!call) return;
    if (call->count_ < kInline)
      call->held_[call->count_++] = Held{reinterpret_cast<PyObject *>(wrapper), ptr, wrapper->ptr};
    else if (call->add_more(wrapper, ptr))
      Py_DECREF(wrapper);  // add_more took a reference of its own
    else
      call->unheld_ = call->lacked_memory_ = true;
  }

  // As hold, for the one argument whose object the call does not use but
  // destroys (a destroy function's own): its wrapper is kept, so that the
  // call can tell whether it still stands, and its object is not in use.
  static void watch(SwigPyObject *wrapper) noexcept {
    CallHold *call = innermost_;
    if (!call) return;
    if (call->watched_.wrapper == nullptr) {
      Py_INCREF(wrapper);
      call->watched_ = Held{reinterpret_cast<PyObject *>(wrapper), nullptr, wrapper->ptr};
    } else if (call->watched_.wrapper != reinterpret_cast<PyObject *>(wrapper) ||
               call->watched_.raw != wrapper->ptr) {
      call->unheld_ = true;
    }
  }

  // Whether the calling thread's innermost call found no memory to hold a
  // wrapper it found.
  static bool lacked_memory() noexcept { return innermost_ && innermost_->lacked_memory_; }

  // How many wrappers the calling thread's innermost call holds.
  static int held_count() noexcept;
  // Whether every object that the innermost call's conversions found, from
  // the `from`-th on, is still what it was: its wrapper still leads to the
  // same native object and that object is still alive.  False when the
  // call may have converted objects it does not hold.  Objects destroyed or
  // let go meanwhile elsewhere do not matter to the call.
  static bool held_still_stand(int from) noexcept;

  // The forking thread's calls are the only ones left in the child.
  static void after_fork_in_child() noexcept;

  // Whether a running call uses the native object at `ptr`.
  static bool in_use(const void *ptr) noexcept;

  // Runs `destroy(object)` now, or once no running call uses `ptr` (the
  // object as the destroy function's record sees it).
  static void destroy(const void *ptr, void (*destroy)(void *), void *object);

 private:
  struct Held {
    PyObject *wrapper;
    const void *ptr;   // as the call's conversion gave it
    const void *raw;   // the wrapper's own pointer
  };
  static constexpr int kInline = 6;

  bool add_more(SwigPyObject *wrapper, const void *ptr) noexcept;
  // Calls end in the order they started unless threads interleave them.
  [[gnu::always_inline]] void unlink() noexcept {
    if (active_ == this)
      active_ = next_;
    else
      unlink_later_one();
    innermost_ = outer_;
  }
  void unlink_later_one() noexcept;
  bool uses(const void *ptr) const noexcept;
  void release();
  static void run_pending();

  Held held_[kInline];
  int count_ = 0;
  bool unheld_ = false;  // a wrapper the call found but could not keep
  bool lacked_memory_ = false;  // for want of memory
  Held watched_{};       // see watch
  struct More;
  More *more_ = nullptr;  // beyond the inline ones
  CallHold *outer_;  // the calling thread's enclosing call
  CallHold *next_;   // every running call of every thread, the latest first

  // Constant-initialised: a read is one load, with no initialisation check.
  inline static constinit thread_local CallHold *innermost_ VANTREL_FAST_TLS = nullptr;
  inline static constinit CallHold *active_ = nullptr;
  inline static constinit std::size_t pending_count_ = 0;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace frame
