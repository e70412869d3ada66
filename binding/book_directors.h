// The three books as the module builds them: plain books, and directors
// through which a Python subclass receives the engine's virtual calls.
//
// Books have no virtual destructor, so every book made from Python is of a
// final class of this file and is destroyed through that class
// (destroy_book).  A book opens a liveness token at the address of its
// OrderBook part when it is made; objects that point into it (its depth, its
// maps, the book passed to a listener) name that token and fail cleanly once
// the book is gone.
#pragma once

#include "frame/director.h"
#include "frame/forward.h"
#include "frame/iterator.h"
#include "frame/keep.h"
#include "frame/kit.h"
#include "frame/runtime.h"
#include "type_ids.h"

#include "book/depth_order_book.h"
#include "book/order_book.h"
#include "book/types.h"
#include "simple/simple_order.h"
#include "simple/simple_order_book.h"

#include <Python.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace books {

typedef std::shared_ptr<vantrel::simple::SimpleOrder> OrderPtr;
typedef vantrel::book::OrderBook<OrderPtr> Book;
typedef vantrel::book::DepthOrderBook<OrderPtr, 5> DepthBook;
typedef vantrel::simple::SimpleOrderBook<5> SimpleBook;
using vantrel::book::OrderConditions;
using vantrel::book::Price;
using vantrel::book::Quantity;

// The liveness token of a book.
inline const void *token_of(const Book *book) { return book; }
inline const void *token_of(const SimpleBook *book) { return book; }

// An order argument of a book: a share of the wrapper's shared pointer held
// for the call (kit::SharedOrder), never empty.
// None (or an empty pointer) is refused before the engine could read it.
template <kit::Text Spelled = "std::shared_ptr< vantrel::simple::SimpleOrder > const &">
struct OrderArg : kit::SharedOrder<Spelled> {
  static bool convert(PyObject *o, kit::HeldOrder &out, kit::Site site) {
    if (!kit::SharedOrder<Spelled>::convert(o, out, site)) return false;
    if (!out.ptr || !*out.ptr) return kit::null_reference(site, Spelled.s);
    return true;
  }
};

// The hooks take None for an order like any shared-pointer argument (so a
// call outside the hook's own override fails as a protected access first);
// an upcall, which reads the orders, refuses an empty one:
// `OrdersPresent{"function"}(args...)` checks every order among the args.
struct OrdersPresent {
  const char *function;
  template <class... A>
  void operator()(const A &...args) const {
    int position = 1;
    ((++position, check(position, args)), ...);
  }

 private:
  template <class A>
  void check(int, const A &) const {}
  void check(int position, const OrderPtr &order) const {
    if (order) return;
    kit::null_reference(kit::Site{function, position}, "std::shared_ptr< vantrel::simple::SimpleOrder > const &");
    throw kit::PythonError{};
  }
};

// Whether every order among the arguments is there.
inline bool order_present(const OrderPtr &order) { return static_cast<bool>(order); }
template <class A>
bool order_present(const A &) {
  return true;
}
template <class... A>
bool orders_present(const A &...args) {
  return (order_present(args) && ...);
}
// The arguments of a parenthesised list, each after a comma: `f(a VANTREL_ARGS (b, c))`.
#define VANTREL_ARGS(...) __VA_OPT__(, ) __VA_ARGS__

// A pointer argument whose callable needs the Python object too (listeners
// the binding keeps alive for the book).  None is a null pointer.
template <class T, types::Id Record, kit::Text Spelled>
struct Held : kit::PointerKind<T, Record, Spelled, kit::Null::allowed> {
  static const kit::Target<T> &pass(const kit::Target<T> &v) { return v; }
};

// The object of delete_X of a book: like kit::Doomed, but the wrapper gives
// up its ownership only once the book may really be destroyed.
template <class T, types::Id Record, kit::Text Spelled>
struct DoomedBook : kit::PointerKind<T, Record, Spelled, kit::Null::allowed> {
  typedef kit::Target<T> value;
  static bool convert(PyObject *o, value &out, kit::Site site) {
    out.object = o;
    out.wrapper = nullptr;
    out.ptr = nullptr;
    if (o == Py_None) return true;
    void *p = nullptr;
    int code = kit::convert_pointer(o, types::record(Record), 0, &p, &out.wrapper);
    if (code == kit::kDeadObject) return true;
    if (code != 0) return kit::pointer_error(code, site, Spelled.s);
    out.ptr = static_cast<T *>(p);
    return true;
  }
  static const value &pass(const value &v) { return v; }
};

// ---- books in use -------------------------------------------------------------

// Books whose engine operation is running, innermost last.  Hooks, listeners
// and order accessors run Python code inside such an operation; that code
// must not destroy the book under the running engine, nor change its maps
// while it walks them.  A shared-pointer book also renews the tokens of
// references to its maps' entries when its operation starts and ends, since
// the operation may remove entries.
class Busy {
 public:
  explicit Busy(const void *token) : token_(token) { stack().push_back({token, nullptr, this_thread()}); }
  // The engine's calls into Python are counted from each operation's own
  // start: Python code that runs while this operation's engine runs between
  // such calls (a __del__, a weak reference's callback) is at depth 0 even
  // inside an override that called the operation.
  explicit Busy(const Book *book)
      : token_(book), book_(book), outer_depth_(frame::entries::call_depth) {
    // A book is driven by one thread at a time.  An operation of another
    // thread that is still running (its Python code let this one run) would
    // take this one for a nested call and deliver its events on its own
    // thread, later.
    for (const Entry &e : stack())
      if (e.book == book && e.thread != this_thread())
        throw std::logic_error("order book is busy: an operation of another thread is running");
    frame::entries::renew_maps(*book);
    stack().push_back({book, book, this_thread()});
    frame::entries::call_depth = 0;
  }
  ~Busy() {
    frame::stay_if_ended_at_exit();  // the list is every thread's
    // Each thread's operations nest, but threads whose Python code lets
    // others run interleave theirs: this operation's entry is not always
    // the last one.  Entries of one thread and book are alike.
    std::vector<Entry> &entries = stack();
    const Entry own{token_, book_, this_thread()};
    for (auto it = entries.end(); it != entries.begin();) {
      if (*--it == own) {
        entries.erase(it);  // the last one, unless threads interleave
        break;
      }
    }
    if (book_) {
      frame::entries::renew_maps(*book_);
      frame::entries::call_depth = outer_depth_;
    }
  }
  Busy(const Busy &) = delete;
  Busy &operator=(const Busy &) = delete;

  static bool contains(const void *token) {
    for (const Entry &e : stack())
      if (e.token == token) return true;
    return false;
  }

  // Whether `map` is one of the maps of a book that is matching now, and
  // in which thread.
  enum class Matching { no, here, elsewhere };
  static Matching map_matching(const void *map) {
    Matching found = Matching::no;
    for (const Entry &e : stack()) {
      const Book *b = e.book;
      if (b && b->matching() &&
          (map == &b->bids() || map == &b->asks() || map == &b->stopBids() || map == &b->stopAsks())) {
        if (e.thread == this_thread()) return Matching::here;
        found = Matching::elsewhere;
      }
    }
    return found;
  }
  static bool map_is_matching(const void *map) { return map_matching(map) != Matching::no; }

 private:
  struct Entry {
    const void *token;
    const Book *book;
    const void *thread;
    bool operator==(const Entry &other) const {
      return token == other.token && book == other.book && thread == other.thread;
    }
  };
  static const void *this_thread() { return frame::entries::thread_identity(); }
  static std::vector<Entry> &stack() {
    static std::vector<Entry> books = [] {
      std::vector<Entry> v;
      v.reserve(16);
      return v;
    }();
    return books;
  }
  const void *token_;
  const Book *book_ = nullptr;
  int outer_depth_ = 0;
};

// ---- method names ---------------------------------------------------------------

namespace names {
inline frame::MethodName add{"add"};
inline frame::MethodName cancel{"cancel"};
inline frame::MethodName replace{"replace"};
inline frame::MethodName perform_callbacks{"perform_callbacks"};
inline frame::MethodName perform_callback{"perform_callback"};
inline frame::MethodName match_order{"match_order"};
inline frame::MethodName on_accept{"on_accept"};
inline frame::MethodName on_accept_stop{"on_accept_stop"};
inline frame::MethodName on_trigger_stop{"on_trigger_stop"};
inline frame::MethodName on_reject{"on_reject"};
inline frame::MethodName on_fill{"on_fill"};
inline frame::MethodName on_cancel{"on_cancel"};
inline frame::MethodName on_cancel_stop{"on_cancel_stop"};
inline frame::MethodName on_cancel_reject{"on_cancel_reject"};
inline frame::MethodName on_replace{"on_replace"};
inline frame::MethodName on_replace_reject{"on_replace_reject"};
inline frame::MethodName on_trade{"on_trade"};
inline frame::MethodName on_order_book_change{"on_order_book_change"};
}  // namespace names

// The members whose forwarded calls set an in-call flag (the protected
// ones), for the directors to make their flags up front.
#define VANTREL_FLAGGED_MEMBERS                                                                     \
  {"perform_callback", "match_order", "on_accept", "on_accept_stop", "on_trigger_stop", "on_reject", \
   "on_fill", "on_cancel", "on_cancel_stop", "on_cancel_reject", "on_replace", "on_replace_reject",  \
   "on_trade", "on_order_book_change"}

// ---- plain books ------------------------------------------------------------------

class PlainBook final : public Book {
 public:
  using Book::Book;
};

class PlainDepthBook final : public DepthBook {
 public:
  using DepthBook::DepthBook;
};

class PlainSimpleBook final : public SimpleBook {};

// ---- the shared-pointer book directors ---------------------------------------------

// The flat functions of member NAME whose upcalls run OrderBook's own
// implementation (book_fn) and the depth book's (own_fn, for a depth book).
#define VANTREL_FLAT_FUNCTIONS(NAME)                                                                    \
  static const PyMethodDef *const book_fn = frame::flat_function("vantrel_book_OrderBook_" #NAME);      \
  static const PyMethodDef *const own_fn =                                                              \
      std::is_same_v<Base, DepthBook> ? frame::flat_function("DepthOrderBook_" #NAME) : nullptr

// One hook: the override forwards to Python (the engine's own hook once the
// Python instance is gone, or when the method it would call only hands the
// call back, see frame::handoff_of); base_X runs the engine class's own hook
// and book_X that of OrderBook, for upcalls.
#define VANTREL_BOOK_HOOK(NAME, PARAMS, ARGS, ...)                                                      \
  void NAME PARAMS override {                                                                           \
    if (!self_alive()) return Base::NAME ARGS;                                                          \
    VANTREL_FLAT_FUNCTIONS(NAME);                                                                       \
    switch (handoff_target(names::NAME, book_fn, own_fn VANTREL_ARGS ARGS)) {                            \
      case 1: return handed_back(names::NAME, [&] { Book::NAME ARGS; });                                \
      case 2: return handed_back(names::NAME, [&] { Base::NAME ARGS; });                                \
    }                                                                                                   \
    frame::result_ignore(forward(names::NAME, true __VA_OPT__(, ) __VA_ARGS__));                        \
  }                                                                                                     \
  void base_##NAME PARAMS { Base::NAME ARGS; }                                                          \
  void book_##NAME PARAMS { Book::NAME ARGS; }

template <class Base>
class BookDirector : public Base, public Swig::Director {
 public:
  typedef typename Book::TypedCallback TypedCallback;
  typedef typename Book::Tracker Tracker;
  typedef typename Book::TrackerMap TrackerMap;
  typedef typename Book::DeferredMatches DeferredMatches;

  // What the engine passed to the match_order call in progress: an upcall
  // must hand the engine these and no others (a foreign map or list would
  // leave the engine erasing positions of another container).
  struct MatchCall {
    const Tracker *inbound;
    const TrackerMap *current_orders;
    const DeferredMatches *deferred_aons;
  };

  BookDirector(PyObject *self, const char *class_name, const std::string &symbol)
      : Base(symbol), Swig::Director(self), class_name_(class_name), flags_(VANTREL_FLAGGED_MEMBERS) {}

  bool in_call(const std::string &name) const override { return flags_.get(name); }
  bool in_call_named(const char *name) const override { return flags_.get(name); }
  void set_in_call(const std::string &name, bool flag) override { flags_.set(name, flag); }

  bool add(const OrderPtr &order, OrderConditions conditions) override {
    if (!self_alive()) return Base::add(order, conditions);
    return frame::result_bool(
        forward(names::add, false, frame::py_order(order), frame::py_int(conditions)));
  }

  void cancel(const OrderPtr &order) override {
    if (!self_alive()) return Base::cancel(order);
    frame::result_ignore(forward(names::cancel, false, frame::py_order(order)));
  }

  bool replace(const OrderPtr &order, int64_t size_delta, Price new_price) override {
    if (!self_alive()) return Base::replace(order, size_delta, new_price);
    return frame::result_bool(forward(names::replace, false, frame::py_order(order),
                                      frame::py_int(static_cast<long long>(size_delta)),
                                      frame::py_int(new_price)));
  }

  void perform_callbacks() override {
    if (!self_alive()) return Base::perform_callbacks();
    frame::result_ignore(forward(names::perform_callbacks, false));
  }

  // The record is valid only during this call: its object names a token
  // that closes when the call returns.
  void perform_callback(TypedCallback &cb) override {
    if (!self_alive()) return Base::perform_callback(cb);
    VANTREL_FLAT_FUNCTIONS(perform_callback);
    switch (handoff_target(names::perform_callback, book_fn, own_fn)) {
      case 1: return handed_back(names::perform_callback, [&] { Book::perform_callback(cb); });
      case 2: return handed_back(names::perform_callback, [&] { Base::perform_callback(cb); });
    }
    const char token = 0;
    frame::CallScope scope(&token);
    frame::result_ignore(forward(names::perform_callback, true,
                                 frame::py_borrowed(&cb, types::Callback, &token)));
  }
  void base_perform_callback(TypedCallback &cb) { Base::perform_callback(cb); }
  void book_perform_callback(TypedCallback &cb) { Book::perform_callback(cb); }

  // The tracker, the map and the list are valid only during this call.
  bool match_order(Tracker &inbound, Price inbound_price, TrackerMap &current_orders,
                   DeferredMatches &deferred_aons) override {
    if (!self_alive()) return Base::match_order(inbound, inbound_price, current_orders, deferred_aons);
    MatchCall outer = match_call_;
    match_call_ = MatchCall{&inbound, &current_orders, &deferred_aons};
    struct Restore {
      MatchCall &slot, saved;
      ~Restore() { slot = saved; }
    } restore{match_call_, outer};
    VANTREL_FLAT_FUNCTIONS(match_order);
    switch (handoff_target(names::match_order, book_fn, own_fn)) {
      case 1:
        return handed_back(names::match_order, [&] {
          return Book::match_order(inbound, inbound_price, current_orders, deferred_aons);
        });
      case 2:
        return handed_back(names::match_order, [&] {
          return Base::match_order(inbound, inbound_price, current_orders, deferred_aons);
        });
    }
    const char token = 0;
    frame::CallScope scope(&token);
    return frame::result_bool(
        forward(names::match_order, true, frame::py_borrowed(&inbound, types::OrderTracker, &token),
                frame::py_int(inbound_price),
                frame::py_borrowed(&current_orders, types::OrderTrackerMap, &token),
                frame::py_borrowed(&deferred_aons, types::DeferredMatchList, &token)));
  }
  bool base_match_order(Tracker &inbound, Price price, TrackerMap &orders, DeferredMatches &aons) {
    return Base::match_order(inbound, price, orders, aons);
  }
  bool book_match_order(Tracker &inbound, Price price, TrackerMap &orders, DeferredMatches &aons) {
    return Book::match_order(inbound, price, orders, aons);
  }
  // Whether these are the arguments of the match_order call in progress.
  bool is_current_match(const Tracker &inbound, const TrackerMap &orders,
                        const DeferredMatches &aons) const {
    return match_call_.inbound == &inbound && match_call_.current_orders == &orders &&
           match_call_.deferred_aons == &aons;
  }

  VANTREL_BOOK_HOOK(on_accept, (const OrderPtr &order, Quantity quantity), (order, quantity),
                    frame::py_order(order), frame::py_int(quantity))
  VANTREL_BOOK_HOOK(on_accept_stop, (const OrderPtr &order), (order), frame::py_order(order))
  VANTREL_BOOK_HOOK(on_trigger_stop, (const OrderPtr &order), (order), frame::py_order(order))
  VANTREL_BOOK_HOOK(on_reject, (const OrderPtr &order, const char *reason), (order, reason),
                    frame::py_order(order), frame::py_text(reason))
  VANTREL_BOOK_HOOK(on_fill,
                    (const OrderPtr &order, const OrderPtr &counter_order, Quantity qty, Price price,
                     bool order_complete, bool counter_complete),
                    (order, counter_order, qty, price, order_complete, counter_complete),
                    frame::py_order(order), frame::py_order(counter_order), frame::py_int(qty),
                    frame::py_int(price), frame::py_bool(order_complete),
                    frame::py_bool(counter_complete))
  VANTREL_BOOK_HOOK(on_cancel, (const OrderPtr &order, Quantity quantity), (order, quantity),
                    frame::py_order(order), frame::py_int(quantity))
  VANTREL_BOOK_HOOK(on_cancel_stop, (const OrderPtr &order), (order), frame::py_order(order))
  VANTREL_BOOK_HOOK(on_cancel_reject, (const OrderPtr &order, const char *reason), (order, reason),
                    frame::py_order(order), frame::py_text(reason))
  VANTREL_BOOK_HOOK(on_replace,
                    (const OrderPtr &order, Quantity current_qty, Quantity new_qty, Price new_price),
                    (order, current_qty, new_qty, new_price), frame::py_order(order),
                    frame::py_int(current_qty), frame::py_int(new_qty), frame::py_int(new_price))
  VANTREL_BOOK_HOOK(on_replace_reject, (const OrderPtr &order, const char *reason), (order, reason),
                    frame::py_order(order), frame::py_text(reason))
  // The book goes to Python as a vantrel_book_OrderBook, also for a depth
  // book, and never as the subclass instance itself.
  VANTREL_BOOK_HOOK(on_trade, (const Book *book, Quantity qty, Price price), (book, qty, price),
                    frame::py_borrowed(book, types::OrderBook, token_of(book)), frame::py_int(qty),
                    frame::py_int(price))
  VANTREL_BOOK_HOOK(on_order_book_change, (), ())

 private:
  // For a member whose Python method would only hand the call back to one
  // of its flat functions (frame::handoff_of): 1 when that is book_fn, whose
  // upcall runs OrderBook's implementation, 2 when it is own_fn, whose upcall
  // runs Base's; 0 when the call goes to Python.  An upcall refuses an empty
  // order, so one among the arguments sends the call to Python too.
  template <class... A>
  int handoff_target(frame::MethodName &name, const PyMethodDef *book_fn, const PyMethodDef *own_fn,
                     const A &...args) {
    if (!orders_present(args...)) return 0;
    // The look-ups may run Python code that lets go of the instance: then
    // the engine runs alone.
    const PyMethodDef *handoff = frame::handoff_of(python_self, name, &memo);
    if (!self_alive()) return 2;
    if (!handoff || (handoff != book_fn && (!own_fn || handoff != own_fn))) return 0;
    // And the instance still leads the flat function to this very book.
    constexpr types::Id record = std::is_same_v<Base, DepthBook> ? types::DepthOrderBook : types::OrderBook;
    if (frame::own_pointer(python_self, record, &memo) != static_cast<Base *>(this)) return self_alive() ? 0 : 2;
    return handoff == book_fn ? 1 : 2;
  }

  // Runs in place of a protected member's Python method that would only
  // hand the call back: as that call would, with the member's in-call flag
  // set, and a failure of the engine (or of a Python call inside it) turned
  // into the failure of the member's forwarded call.
  template <class F>
  decltype(auto) handed_back(frame::MethodName &name, F &&run) {
    struct InCall {
      BookDirector &director;
      frame::MethodName &name;
      ~InCall() { director.flags_.set(name.text(), name.name(), false); }
    };
    flags_.set(name.text(), name.name(), true);
    InCall in_call{*this, name};
    try {
      return run();
    } catch (...) {
      frame::fail_in_place(class_name_, name.text());
    }
  }

  template <class... A>
  PyObject *forward(frame::MethodName &name, bool is_protected, A... args) {
    return frame::call_python(this, class_name_, name, is_protected, args...);
  }

  const char *class_name_;
  Swig::InCallFlags flags_;
  MatchCall match_call_{nullptr, nullptr, nullptr};
};

#undef VANTREL_BOOK_HOOK
#undef VANTREL_FLAT_FUNCTIONS

class SwigDirector_vantrel_book_OrderBook final : public BookDirector<Book> {
 public:
  SwigDirector_vantrel_book_OrderBook(PyObject *self, const std::string &symbol)
      : BookDirector<Book>(self, "vantrel_book_OrderBook", symbol) {}
};

class SwigDirector_DepthOrderBook final : public BookDirector<DepthBook> {
 public:
  SwigDirector_DepthOrderBook(PyObject *self, const std::string &symbol)
      : BookDirector<DepthBook>(self, "DepthOrderBook", symbol) {}
};

// ---- the simple order book director ------------------------------------------------

// Forwards perform_callback only; it is public.
class SwigDirector_SimpleOrderBook final : public SimpleBook, public Swig::Director {
 public:
  explicit SwigDirector_SimpleOrderBook(PyObject *self)
      : SimpleBook(), Swig::Director(self), flags_(VANTREL_FLAGGED_MEMBERS) {}

  bool in_call(const std::string &name) const override { return flags_.get(name); }
  bool in_call_named(const char *name) const override { return flags_.get(name); }
  void set_in_call(const std::string &name, bool flag) override { flags_.set(name, flag); }

  void perform_callback(SimpleCallback &cb) override {
    if (!self_alive()) return SimpleBook::perform_callback(cb);
    static const PyMethodDef *const flat = frame::flat_function("SimpleOrderBook_perform_callback");
    // The look-ups may run Python code that lets go of the instance: then
    // the engine runs alone.
    const bool hands_back =
        frame::handoff_of(python_self, names::perform_callback, &memo) == flat && self_alive() &&
        frame::own_pointer(python_self, types::SimpleOrderBook, &memo) == static_cast<SimpleBook *>(this);
    if (!self_alive()) return SimpleBook::perform_callback(cb);
    if (hands_back) {
      // As the Python method would: a failure inside is its failure.
      try {
        return SimpleBook::perform_callback(cb);
      } catch (...) {
        frame::fail_in_place("SimpleOrderBook", names::perform_callback.text());
      }
    }
    const char token = 0;
    frame::CallScope scope(&token);
    frame::result_ignore(frame::call_python(this, "SimpleOrderBook", names::perform_callback, false,
                                            frame::py_borrowed(&cb, types::SimpleBookCallback, &token)));
  }

 private:
  Swig::InCallFlags flags_;
};

// ---- making and destroying ----------------------------------------------------------

// The director part of a shared-pointer book, or null for a plain book.
// Every book made from Python is of one of four final classes, so its
// dynamic type tells at once (cheaper than a cross cast on every call).
inline Swig::Director *director_of(Book *book) {
  const std::type_info &type = typeid(*book);
  if (type == typeid(PlainBook) || type == typeid(PlainDepthBook)) return nullptr;
  if (type == typeid(SwigDirector_DepthOrderBook)) return static_cast<SwigDirector_DepthOrderBook *>(book);
  if (type == typeid(SwigDirector_vantrel_book_OrderBook))
    return static_cast<SwigDirector_vantrel_book_OrderBook *>(book);
  return dynamic_cast<Swig::Director *>(book);
}

// Runs `run(director, upcall)` with the concrete director of `book`, for a
// protected member: fails unless the engine is calling `member` of this very
// object through its director right now.
template <class T, class F>
decltype(auto) protected_member(const kit::Target<T> &book, const char *member, F &&run) {
  Swig::Director *director = director_of(book.ptr);
  if (!director || !director->in_call_named(member)) {
    PyErr_Format(PyExc_RuntimeError, "accessing protected member %s", member);
    throw kit::PythonError{};
  }
  Busy busy(book.ptr);
  const bool upcall = director->is_self(book.object);
  if (auto *d = dynamic_cast<SwigDirector_DepthOrderBook *>(book.ptr)) return run(*d, upcall);
  return run(*dynamic_cast<SwigDirector_vantrel_book_OrderBook *>(book.ptr), upcall);
}

// ---- the protected members of the shared-pointer books ----------------------------

#define VANTREL_BOOK_SPELLED "vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > >"

// Argument kinds of the protected members.
namespace protected_args {
using HookOrder = kit::SharedOrder<>;
using Qty = kit::U64<"vantrel::book::Quantity">;
using PriceArg = kit::U64<"vantrel::book::Price">;
using Reason = kit::CString<"char const *">;
using Flag = kit::Bool<"bool">;
using ConstBookArg = kit::Ptr<const Book, types::OrderBook, VANTREL_BOOK_SPELLED " const *">;
using CallbackArg = kit::Ref<Book::TypedCallback, types::Callback, VANTREL_BOOK_SPELLED "::TypedCallback &">;
using TrackerArg = kit::Ref<Book::Tracker, types::OrderTracker, VANTREL_BOOK_SPELLED "::Tracker &">;
using MapArg = kit::Ref<Book::TrackerMap, types::OrderTrackerMap, VANTREL_BOOK_SPELLED "::TrackerMap &">;
using DeferredArg =
    kit::Ref<Book::DeferredMatches, types::DeferredMatchList, VANTREL_BOOK_SPELLED "::DeferredMatches &">;
}  // namespace protected_args

// match_order through the director; an upcall runs the matching of OrderBook
// (BASE false) or of the book's own class (BASE true).
template <bool BASE, class T>
bool match_order_member(const kit::Target<T> &book, Book::Tracker &inbound, Price price,
                        Book::TrackerMap &orders, Book::DeferredMatches &aons) {
  return protected_member(book, "match_order", [&](auto &d, bool upcall) {
    if (!d.is_current_match(inbound, orders, aons)) {
      PyErr_SetString(PyExc_ValueError,
                      "match_order takes only the tracker, map and deferred matches of the call in progress");
      throw kit::PythonError{};
    }
    if (!upcall) return d.match_order(inbound, price, orders, aons);
    return BASE ? d.base_match_order(inbound, price, orders, aons)
                : d.book_match_order(inbound, price, orders, aons);
  });
}

// One protected hook of a book of class BOOK, as an entry of a function
// table named PREFIX followed by the hook's name: through the director, or
// on an upcall the director's UPCALL member (book_X: OrderBook's own hook;
// base_X: the book class's own).  PARAMS are the hook's own parameters.
#define VANTREL_PROTECTED_HOOK(PREFIX, SELF, BOOK, UPCALL, NAME, PARAMS, ARGS, ...)          \
  kit::def<PREFIX #NAME, [](const kit::Target<BOOK> &book VANTREL_ARGS PARAMS) {             \
    protected_member(book, #NAME, [&](auto &d, bool upcall) {                                \
      if (!upcall) return d.NAME ARGS;                                                       \
      OrdersPresent{PREFIX #NAME} ARGS;                                                      \
      d.UPCALL##NAME ARGS;                                                                   \
    });                                                                                      \
  }, SELF __VA_OPT__(, ) __VA_ARGS__>()

// perform_callback, match_order and the twelve hooks of a shared-pointer
// book of class BOOK, in table order; BASE tells which implementation an
// upcall runs (see above).
#define VANTREL_PROTECTED_MEMBERS(PREFIX, SELF, BOOK, UPCALL, BASE)                                 \
  kit::def<PREFIX "perform_callback", [](const kit::Target<BOOK> &book, Book::TypedCallback &cb) {  \
    protected_member(book, "perform_callback", [&](auto &d, bool upcall) {                          \
      upcall ? d.UPCALL##perform_callback(cb) : d.perform_callback(cb);                             \
    });                                                                                             \
  }, SELF, protected_args::CallbackArg>(),                                                          \
  kit::def<PREFIX "match_order", match_order_member<BASE, BOOK>, SELF, protected_args::TrackerArg,  \
           protected_args::PriceArg, protected_args::MapArg, protected_args::DeferredArg>(),        \
  VANTREL_BOOK_HOOKS(VANTREL_PROTECTED_HOOK, PREFIX, SELF, BOOK, UPCALL)

// The twelve hooks: HOOK(..., NAME, PARAMS, ARGS, argument kinds).
#define VANTREL_BOOK_HOOKS(HOOK, ...)                                                               \
  HOOK(__VA_ARGS__, on_accept, (const OrderPtr &o, Quantity q), (o, q), protected_args::HookOrder,  \
       protected_args::Qty),                                                                        \
  HOOK(__VA_ARGS__, on_accept_stop, (const OrderPtr &o), (o), protected_args::HookOrder),           \
  HOOK(__VA_ARGS__, on_trigger_stop, (const OrderPtr &o), (o), protected_args::HookOrder),          \
  HOOK(__VA_ARGS__, on_reject, (const OrderPtr &o, const char *r), (o, r), protected_args::HookOrder, \
       protected_args::Reason),                                                                     \
  HOOK(__VA_ARGS__, on_fill,                                                                        \
       (const OrderPtr &o, const OrderPtr &c, Quantity q, Price p, bool oc, bool cc),              \
       (o, c, q, p, oc, cc), protected_args::HookOrder, protected_args::HookOrder,                  \
       protected_args::Qty, protected_args::PriceArg, protected_args::Flag, protected_args::Flag),  \
  HOOK(__VA_ARGS__, on_cancel, (const OrderPtr &o, Quantity q), (o, q), protected_args::HookOrder,  \
       protected_args::Qty),                                                                        \
  HOOK(__VA_ARGS__, on_cancel_stop, (const OrderPtr &o), (o), protected_args::HookOrder),           \
  HOOK(__VA_ARGS__, on_cancel_reject, (const OrderPtr &o, const char *r), (o, r),                   \
       protected_args::HookOrder, protected_args::Reason),                                          \
  HOOK(__VA_ARGS__, on_replace, (const OrderPtr &o, Quantity c, Quantity n, Price p), (o, c, n, p), \
       protected_args::HookOrder, protected_args::Qty, protected_args::Qty,                         \
       protected_args::PriceArg),                                                                   \
  HOOK(__VA_ARGS__, on_replace_reject, (const OrderPtr &o, const char *r), (o, r),                  \
       protected_args::HookOrder, protected_args::Reason),                                          \
  HOOK(__VA_ARGS__, on_trade, (const Book *b, Quantity q, Price p), (b, q, p),                      \
       protected_args::ConstBookArg, protected_args::Qty, protected_args::PriceArg),                \
  HOOK(__VA_ARGS__, on_order_book_change, (), ())

// A book of the module whose operation is running cannot be destroyed.
inline void refuse_if_busy(const void *token) {
  if (Busy::contains(token)) {
    PyErr_SetString(PyExc_RuntimeError,
                    "cannot destroy an order book while one of its operations is running");
    throw kit::PythonError{};
  }
}

// Forgets what the binding holds for the book (listeners kept alive, the
// adapter of a depth book listener).  Defined in order_book.cpp.
void forget_book(const void *token);

// What the binding keeps alive for a listener set on a book: the object
// passed, and for the bare wrapper of a Python subclass's listener, that
// instance (the wrapper alone would keep the native listener, whose calls
// do nothing once the instance is gone).
template <class T>
PyObject *kept_for(PyObject *object, T *native) {
  if (!object || !native || !frame::is_wrapper(object)) return object;
  Swig::Director *director = Swig::director_of(native);
  if (director && !director->holds_self && director->self_alive()) return director->swig_get_self();
  return object;
}

// The owning wrapper of a new book: it reports the listeners kept for the
// book to the collector, so that a listener that refers back to its book
// does not keep both alive for ever.
inline PyObject *constructed_book(const void *token, void *book, types::Id record) {
  PyObject *wrapper = frame::wrap_collected(book, types::record(record));
  if (wrapper) frame::keep::report_through(token, wrapper);
  return wrapper;
}

// The end of a shared-pointer book: through the most derived type.
inline void delete_book(Book *book) {
  frame::liveness::close(token_of(book));
  frame::entries::close_maps(*book);
  forget_book(token_of(book));
  if (auto *d = dynamic_cast<SwigDirector_DepthOrderBook *>(book))
    delete d;
  else if (auto *d = dynamic_cast<SwigDirector_vantrel_book_OrderBook *>(book))
    delete d;
  else if (auto *p = dynamic_cast<PlainDepthBook *>(book))
    delete p;
  else if (auto *p = dynamic_cast<PlainBook *>(book))
    delete p;
  // A book this module did not make is not this module's to free.
}

// delete_X of the two shared-pointer books.
template <class T>
void destroy_book(const kit::Target<T> &target) {
  if (!target.ptr) return;
  Book *book = target.ptr;
  if (target.wrapper && !frame::is_borrowed(target.wrapper)) refuse_if_busy(token_of(book));
  if (target.wrapper) target.wrapper->own = 0;
  if (kit::detach(target)) kit::destroy_when_unused<Book, delete_book>(book);
}

}  // namespace books
