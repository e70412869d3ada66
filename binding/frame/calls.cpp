#include "frame/calls.h"

#include <pthread.h>

#include <new>
#include <utility>
#include <vector>

namespace frame {

struct CallHold::More {
  std::vector<Held> held;
};

namespace {

struct Pending {
  const void *ptr;
  void (*destroy)(void *);
  void *object;
};

// Outlives every call; room for a few waits is made at once, so that a
// wait rarely needs memory when it comes.
std::vector<Pending> &pending() {
  static std::vector<Pending> *list = [] {
    auto *made = new std::vector<Pending>();
    made->reserve(16);
    return made;
  }();
  return *list;
}

}  // namespace

// A child made by fork has the forking thread only: the calls of the other
// threads, whose stacks are gone there, leave the list of running calls
// (what they held stays held, and what waited for them is destroyed when
// the next call ends).
void CallHold::after_fork_in_child() noexcept {
  CallHold **link = &active_;
  for (CallHold *call = innermost_; call; call = call->outer_) {
    *link = call;
    link = &call->next_;
  }
  *link = nullptr;
}

namespace {
const int fork_handler = pthread_atfork(nullptr, nullptr, [] { CallHold::after_fork_in_child(); });
}  // namespace

// A call that converts many wrappers (the items of a sequence): without
// memory for the list, the rest go unheld.
bool CallHold::add_more(SwigPyObject *wrapper, const void *ptr) noexcept {
  const Held held{reinterpret_cast<PyObject *>(wrapper), ptr, wrapper->ptr};
  try {
    if (!more_) more_ = new More();
    more_->held.push_back(held);
  } catch (const std::bad_alloc &) {
    return false;
  }
  Py_INCREF(held.wrapper);
  return true;
}

void CallHold::unlink_later_one() noexcept {
  for (CallHold *call = active_; call; call = call->next_) {
    if (call->next_ == this) {
      call->next_ = next_;
      return;
    }
  }
}

bool CallHold::uses(const void *ptr) const noexcept {
  for (int i = 0; i < count_; ++i)
    if (held_[i].ptr == ptr || held_[i].raw == ptr) return true;
  if (more_)
    for (const Held &h : more_->held)
      if (h.ptr == ptr || h.raw == ptr) return true;
  return false;
}

int CallHold::held_count() noexcept {
  const CallHold *call = innermost_;
  if (!call) return 0;
  return call->count_ + (call->more_ ? static_cast<int>(call->more_->held.size()) : 0);
}

bool CallHold::held_still_stand(int from) noexcept {
  const CallHold *call = innermost_;
  if (!call || call->unheld_) return false;
  auto stands = [](const Held &h) {
    const SwigPyObject *w = reinterpret_cast<const SwigPyObject *>(h.wrapper);
    return w->ptr == h.raw && reaches_live(w);
  };
  if (call->watched_.wrapper != nullptr && !stands(call->watched_)) return false;
  for (int i = from; i < call->count_; ++i)
    if (!stands(call->held_[i])) return false;
  if (call->more_) {
    const std::vector<Held> &more = call->more_->held;
    for (std::size_t i = from > kInline ? std::size_t(from - kInline) : 0; i < more.size(); ++i)
      if (!stands(more[i])) return false;
  }
  return true;
}

bool CallHold::in_use(const void *ptr) noexcept {
  if (!ptr) return false;
  for (const CallHold *call = active_; call; call = call->next_)
    if (call->uses(ptr)) return true;
  return false;
}

// As the destructor's own loop, with the list beyond the inline ones.
void CallHold::release() {
  const int count = count_;
  count_ = 0;
  More *more = more_;
  more_ = nullptr;
  for (int i = count; i > 0; --i) Py_DECREF(held_[i - 1].wrapper);
  if (more) {
    for (const Held &h : more->held) Py_DECREF(h.wrapper);
    delete more;
  }
}

void CallHold::destroy(const void *ptr, void (*destroy)(void *), void *object) {
  if (active_ && in_use(ptr)) {
    try {
      pending().push_back(Pending{ptr, destroy, object});
      ++pending_count_;
      return;
    } catch (const std::bad_alloc &) {
      // Without memory to wait, the object is left alone rather than
      // destroyed under a running call.
      return;
    }
  }
  destroy(object);
}

// Destroys, one at a time, what no running call uses any more; each may run
// Python code that starts calls or waits for more.
void CallHold::run_pending() {
  std::vector<Pending> &list = pending();
  for (std::size_t i = 0; i < list.size();) {
    if (in_use(list[i].ptr)) {
      ++i;
      continue;
    }
    const Pending ready = list[i];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    --pending_count_;
    // The call's own error, if it failed, stays what it returns.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    try {
      ready.destroy(ready.object);
    } catch (const std::exception &) {
      // Nobody is left to tell: the destroy function asked for was run.
    }
    PyErr_Restore(type, value, traceback);
    i = 0;  // the list may have changed
  }
}

}  // namespace frame
