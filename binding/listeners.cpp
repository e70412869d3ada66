// The five listener interfaces that Python subclasses: OrderListener, the
// book listeners of the depth book and of the simple order book, and the
// depth and best-bid-and-offer listeners.  Each has a director that forwards
// the engine's calls to the Python instance, and flat functions that upcall
// (the inherited method of a subclass that does not override a member) or
// call the member virtually.
#include "frame/forward.h"
#include "frame/keep.h"
#include "frame/kit.h"
#include "frame/table.h"

#include "book/bbo_listener.h"
#include "book/depth_listener.h"
#include "book/depth_order_book.h"
#include "book/order_book_listener.h"
#include "book/order_listener.h"
#include "simple/simple_order.h"
#include "simple/simple_order_book.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace kit;
using vantrel::book::Price;
using vantrel::book::Quantity;

typedef std::shared_ptr<vantrel::simple::SimpleOrder> OrderPtr;
typedef vantrel::book::OrderListener<OrderPtr> OrderListenerBase;
typedef vantrel::book::DepthOrderBook<OrderPtr, 5> DepthBook;
typedef vantrel::simple::SimpleOrderBook<5> SimpleBook;
typedef DepthBook::DepthTracker BookDepth;
typedef vantrel::book::OrderBookListener<DepthBook> DepthBookListenerBase;
typedef vantrel::book::OrderBookListener<SimpleBook> SimpleBookListenerBase;
typedef vantrel::book::DepthListener<DepthBook> DepthListenerBase;
typedef vantrel::book::BboListener<DepthBook> BboListenerBase;

// ---- what a forwarded call hands to Python ----------------------------------

// A pointer to an engine object passed to Python, with the liveness token
// that guards it: the Python object fails cleanly once that token is closed
// (the book died) instead of reaching freed memory.
struct Anchored {
  const void *ptr;
  const void *root;
  uint64_t generation;
};

// A book or a depth inside it, as the engine passes them: the book's token,
// opened at the address of its OrderBook part.
Anchored in_book(const void *ptr, const vantrel::book::OrderBook<OrderPtr> *book) {
  return Anchored{ptr, book, frame::liveness::current(book)};
}
Anchored in_book(const void *ptr, const SimpleBook *book) {
  return Anchored{ptr, book, frame::liveness::current(book)};
}

// An object passed from Python to a flat function: whatever guards the
// wrapper it came from (its root, or the object's own token).
template <class T>
Anchored as_passed(const Target<T> &target) {
  const void *ptr = static_cast<const void *>(target.ptr);
  if (target.wrapper && frame::root_of(target.wrapper))
    return Anchored{ptr, target.wrapper->root, target.wrapper->generation};
  return Anchored{ptr, ptr, frame::liveness::current(ptr)};
}

PyObject *py_anchored(const Anchored &a, types::Id record) {
  return frame::wrap_borrowed(const_cast<void *>(a.ptr), types::record(record), a.root, a.generation);
}

// ---- the director classes ------------------------------------------------------

// The part every listener director shares: the in-call flags and the test
// that runs before each forwarded call.
class ListenerDirector : public Swig::Director {
 public:
  explicit ListenerDirector(PyObject *self) : Swig::Director(self) {}
  bool in_call(const std::string &name) const override { return inner_calls.get(name); }
  void set_in_call(const std::string &name, bool flag) override { inner_calls.set(name, flag); }

 protected:
  // False once the Python instance is gone: the listener then does nothing.
  // A failure that the engine's delivery loop has reported already may have
  // left its Python error behind; it must not reach this call.
  bool ready() const {
    if (!self_alive()) return false;
    if (PyErr_Occurred()) PyErr_Clear();
    return true;
  }

  // Holds the Python instance for the duration of one forwarded call: a
  // listener that takes itself off its last book during the call is then
  // destroyed only when this director has finished with it.
  class Hold {
   public:
    explicit Hold(PyObject *self) : self_(self) { Py_INCREF(self_); }
    ~Hold() {
      frame::stay_if_ended_at_exit();
      Py_DECREF(self_);
    }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

   private:
    PyObject *self_;
  };

  Swig::InCallFlags inner_calls;
};

frame::MethodName m_on_accept{"on_accept"};
frame::MethodName m_on_trigger_stop{"on_trigger_stop"};
frame::MethodName m_on_reject{"on_reject"};
frame::MethodName m_on_fill{"on_fill"};
frame::MethodName m_on_cancel{"on_cancel"};
frame::MethodName m_on_cancel_reject{"on_cancel_reject"};
frame::MethodName m_on_replace{"on_replace"};
frame::MethodName m_on_replace_reject{"on_replace_reject"};
frame::MethodName m_on_order_book_change{"on_order_book_change"};
frame::MethodName m_on_depth_change{"on_depth_change"};
frame::MethodName m_on_bbo_change{"on_bbo_change"};

class SwigDirector_OrderListener final : public OrderListenerBase, public ListenerDirector {
 public:
  explicit SwigDirector_OrderListener(PyObject *self) : ListenerDirector(self) {}

  void on_accept(const OrderPtr &order) override {
    if (ready()) call(m_on_accept, frame::py_order(order));
  }
  void on_trigger_stop(const OrderPtr &order) override {
    if (ready()) call(m_on_trigger_stop, frame::py_order(order));
  }
  void on_reject(const OrderPtr &order, const char *reason) override {
    if (ready()) call(m_on_reject, frame::py_order(order), frame::py_text(reason));
  }
  void on_fill(const OrderPtr &order, const OrderPtr &counter_order, Quantity qty, Price price) override {
    if (ready())
      call(m_on_fill, frame::py_order(order), frame::py_order(counter_order), frame::py_int(qty),
           frame::py_int(price));
  }
  void on_cancel(const OrderPtr &order) override {
    if (ready()) call(m_on_cancel, frame::py_order(order));
  }
  void on_cancel_reject(const OrderPtr &order, const char *reason) override {
    if (ready()) call(m_on_cancel_reject, frame::py_order(order), frame::py_text(reason));
  }
  void on_replace(const OrderPtr &order, const int64_t &size_delta, Price new_price) override {
    if (ready())
      call(m_on_replace, frame::py_order(order), frame::py_int(static_cast<long long>(size_delta)),
           frame::py_int(new_price));
  }
  void on_replace_reject(const OrderPtr &order, const char *reason) override {
    if (ready()) call(m_on_replace_reject, frame::py_order(order), frame::py_text(reason));
  }

 private:
  template <class... A>
  void call(frame::MethodName &name, A... args) {
    Hold hold(python_self);
    frame::result_ignore(frame::call_python(this, "OrderListener", name, false, args...));
  }
};

class SwigDirector_vantrel_book_OrderBookListener final : public DepthBookListenerBase,
                                                          public ListenerDirector {
 public:
  explicit SwigDirector_vantrel_book_OrderBookListener(PyObject *self) : ListenerDirector(self) {}

  void on_order_book_change(const DepthBook *book) override { forward(in_book(book, book)); }

  void forward(const Anchored &book) {
    if (!ready()) return;
    Hold hold(python_self);
    frame::result_ignore(frame::call_python(this, "vantrel_book_OrderBookListener", m_on_order_book_change,
                                            false, py_anchored(book, types::DepthOrderBook)));
  }
};

class SwigDirector_OrderBookListener final : public SimpleBookListenerBase, public ListenerDirector {
 public:
  explicit SwigDirector_OrderBookListener(PyObject *self) : ListenerDirector(self) {}

  void on_order_book_change(const SimpleBook *book) override { forward(in_book(book, book)); }

  void forward(const Anchored &book) {
    if (!ready()) return;
    Hold hold(python_self);
    frame::result_ignore(frame::call_python(this, "OrderBookListener", m_on_order_book_change, false,
                                            py_anchored(book, types::SimpleOrderBook)));
  }
};

class SwigDirector_DepthListener final : public DepthListenerBase, public ListenerDirector {
 public:
  explicit SwigDirector_DepthListener(PyObject *self) : ListenerDirector(self) {}

  void on_depth_change(const DepthBook *book, const BookDepth *depth) override {
    forward(in_book(book, book), in_book(depth, book));
  }

  void forward(const Anchored &book, const Anchored &depth) {
    if (!ready()) return;
    Hold hold(python_self);
    frame::result_ignore(frame::call_python(this, "DepthListener", m_on_depth_change, false,
                                            py_anchored(book, types::DepthOrderBook),
                                            py_anchored(depth, types::Depth)));
  }
};

class SwigDirector_DepthOrderBookBboListener final : public BboListenerBase, public ListenerDirector {
 public:
  explicit SwigDirector_DepthOrderBookBboListener(PyObject *self) : ListenerDirector(self) {}

  void on_bbo_change(const DepthBook *book, const BookDepth *depth) override {
    forward(in_book(book, book), in_book(depth, book));
  }

  void forward(const Anchored &book, const Anchored &depth) {
    if (!ready()) return;
    Hold hold(python_self);
    frame::result_ignore(frame::call_python(this, "DepthOrderBookBboListener", m_on_bbo_change, false,
                                            py_anchored(book, types::DepthOrderBook),
                                            py_anchored(depth, types::Depth)));
  }
};

// ---- construction, disowning, destruction ------------------------------------

// new_X: the Python instance of a subclass builds the director; None (the
// interface itself) is refused.
template <class Director, class Base, types::Id Record>
PyObject *construct(PyObject *self) {
  if (self == Py_None) {
    PyErr_SetString(PyExc_RuntimeError, "accessing abstract class or protected constructor");
    throw PythonError{};
  }
  Director *director = new Director(self);
  PyObject *wrapper = constructed(static_cast<Base *>(director), Record);
  if (!wrapper) delete director;
  return wrapper;
}

template <class T>
void disown(T *listener) {
  if (Swig::Director *director = Swig::director_of(listener)) director->swig_disown();
}

// The object of delete_X.  Unlike kit::Doomed it leaves the wrapper's
// ownership alone until the listener is really destroyed, so that a refused
// delete changes nothing.
template <class T, types::Id Record, Text Spelled>
struct Disposed : PointerKind<T, Record, Spelled, Null::allowed> {
  typedef Target<T> value;
  static bool convert(PyObject *o, value &out, Site site) {
    out.object = o;
    out.wrapper = nullptr;
    out.ptr = nullptr;
    if (o == Py_None) return true;
    void *p = nullptr;
    int code = convert_pointer(o, types::record(Record), 0, &p, &out.wrapper);
    if (code == kDeadObject) return true;  // destroyed already
    if (code != 0) return pointer_error(code, site, Spelled.s);
    out.ptr = static_cast<T *>(p);
    return true;
  }
  static const Target<T> &pass(const Target<T> &v) { return v; }
};

inline void delete_director(void *director) { delete static_cast<Swig::Director *>(director); }

// A book holds its listeners by raw pointer and calls them during every
// operation, so a listener that some book holds is not destroyed.  The
// engine interfaces have no virtual destructor: the object is destroyed
// through its director, which is its most derived class.
template <class T>
void dispose(const Target<T> &target, const char *class_name) {
  if (!target.ptr || !target.wrapper) return;
  const bool held = frame::keep::is_held(target.ptr);
  const bool dying = reinterpret_cast<PyObject *>(target.wrapper) == frame::dying_wrapper();
  if (held && !dying) {
    PyErr_Format(PyExc_RuntimeError,
                 "cannot delete %s: a book still holds it as a listener; remove it from the book first",
                 class_name);
    throw PythonError{};
  }
  SwigPyObject *wrapper = target.wrapper;
  wrapper->ptr = nullptr;
  ++frame::objects_changed;  // an argument converted before may stand for it
  if (frame::is_borrowed(wrapper)) return;
  wrapper->own = 0;
  Swig::Director *director = Swig::director_of(target.ptr);
  if (!director) return;
  if (held) {
    // The wrapper dies while a book holds the listener (the collector
    // cleared the instance that carried it, the book and the listener
    // being garbage together): the book may still call it, so it goes when
    // the book lets go of it.
    frame::keep::destroy_when_released(target.ptr, delete_director, director);
    return;
  }
  frame::CallHold::destroy(target.ptr, delete_director, director);
}

// Upcall: the object as passed is the director's own Python instance.
template <class T>
bool upcall(const Target<T> &target) {
  Swig::Director *director = Swig::director_of(target.ptr);
  return director && director->is_self(target.object);
}

// ---- argument kinds -------------------------------------------------------------

#define VANTREL_ORDER_LISTENER "vantrel::book::OrderListener< std::shared_ptr< vantrel::simple::SimpleOrder > >"
#define VANTREL_DEPTH_BOOK "vantrel::book::DepthOrderBook< std::shared_ptr< vantrel::simple::SimpleOrder >,5 >"
#define VANTREL_SIMPLE_BOOK "vantrel::simple::SimpleOrderBook< 5 >"

using OrderL = Self<OrderListenerBase, types::OrderListener, VANTREL_ORDER_LISTENER " *">;
using DepthBookL = Self<DepthBookListenerBase, types::DepthBookListener,
                        "vantrel::book::OrderBookListener< " VANTREL_DEPTH_BOOK " > *">;
using SimpleBookL = Self<SimpleBookListenerBase, types::SimpleBookListener,
                         "vantrel::book::OrderBookListener< " VANTREL_SIMPLE_BOOK " > *">;
using DepthL = Self<DepthListenerBase, types::DepthListener, "vantrel::book::DepthListener< " VANTREL_DEPTH_BOOK " > *">;
using BboL = Self<BboListenerBase, types::BboListener, "vantrel::book::BboListener< " VANTREL_DEPTH_BOOK " > *">;

using OrderArg = SharedOrder<"std::shared_ptr< vantrel::simple::SimpleOrder > const &">;
using Reason = CString<"char const *">;
using QtyArg = U64<"vantrel::book::Quantity">;
using PriceArg = U64<"vantrel::book::Price">;
using DeltaArg = I64<"int64_t">;

// A pointer argument (None is null) whose callable receives the Target, so
// that the object handed on to Python keeps the guard of the one passed.
template <class T, types::Id Record, Text Spelled>
struct Passed : PointerKind<T, Record, Spelled, Null::allowed> {
  static const Target<T> &pass(const Target<T> &v) { return v; }
};

using PassedBook = Passed<const DepthBook, types::DepthOrderBook, VANTREL_DEPTH_BOOK " const *">;
using PassedSimpleBook = Passed<const SimpleBook, types::SimpleOrderBook, VANTREL_SIMPLE_BOOK " const *">;
using PassedDepth = Passed<const BookDepth, types::Depth, VANTREL_DEPTH_BOOK "::DepthTracker const *">;

typedef const Target<OrderListenerBase> &OL;
typedef const Target<DepthBookListenerBase> &DBL;
typedef const Target<SimpleBookListenerBase> &SBL;
typedef const Target<DepthListenerBase> &DL;
typedef const Target<BboListenerBase> &BL;

// The abstract members, named as the pure-virtual failure names them.
#define VANTREL_PURE(NAME) \
  throw Swig::DirectorPureVirtualException(VANTREL_ORDER_LISTENER "::" NAME)

// The director of a listener object, for the flat functions that hand it the
// book and depth as passed from Python (so that their Python objects keep the
// liveness guard of the objects they came from).
template <class D, class T>
D *director_cast(const Target<T> &target) {
  return dynamic_cast<D *>(target.ptr);
}

Table functions{
    // OrderListener
    def<"OrderListener_on_accept", [](OL l, const OrderPtr &order) {
          if (upcall(l)) VANTREL_PURE("on_accept");
          l->on_accept(order);
        }, OrderL, OrderArg>(),
    def<"OrderListener_on_trigger_stop", [](OL l, const OrderPtr &order) {
          if (upcall(l))
            l->OrderListenerBase::on_trigger_stop(order);
          else
            l->on_trigger_stop(order);
        }, OrderL, OrderArg>(),
    def<"OrderListener_on_reject", [](OL l, const OrderPtr &order, const char *reason) {
          if (upcall(l)) VANTREL_PURE("on_reject");
          l->on_reject(order, reason);
        }, OrderL, OrderArg, Reason>(),
    def<"OrderListener_on_fill", [](OL l, const OrderPtr &order, const OrderPtr &counter, Quantity qty,
                                    Price price) {
          if (upcall(l)) VANTREL_PURE("on_fill");
          l->on_fill(order, counter, qty, price);
        }, OrderL, OrderArg, OrderArg, QtyArg, PriceArg>(),
    def<"OrderListener_on_cancel", [](OL l, const OrderPtr &order) {
          if (upcall(l)) VANTREL_PURE("on_cancel");
          l->on_cancel(order);
        }, OrderL, OrderArg>(),
    def<"OrderListener_on_cancel_reject", [](OL l, const OrderPtr &order, const char *reason) {
          if (upcall(l)) VANTREL_PURE("on_cancel_reject");
          l->on_cancel_reject(order, reason);
        }, OrderL, OrderArg, Reason>(),
    def<"OrderListener_on_replace", [](OL l, const OrderPtr &order, int64_t delta, Price price) {
          if (upcall(l)) VANTREL_PURE("on_replace");
          l->on_replace(order, delta, price);
        }, OrderL, OrderArg, DeltaArg, PriceArg>(),
    def<"OrderListener_on_replace_reject", [](OL l, const OrderPtr &order, const char *reason) {
          if (upcall(l)) VANTREL_PURE("on_replace_reject");
          l->on_replace_reject(order, reason);
        }, OrderL, OrderArg, Reason>(),
    def<"new_OrderListener", construct<SwigDirector_OrderListener, OrderListenerBase, types::OrderListener>,
        Any<"PyObject *">>(),
    def<"delete_OrderListener", [](const Target<OrderListenerBase> &t) { dispose(t, "OrderListener"); },
        Disposed<OrderListenerBase, types::OrderListener, VANTREL_ORDER_LISTENER " *">>(),
    def<"disown_OrderListener", [](OrderListenerBase *l) { disown(l); },
        Ptr<OrderListenerBase, types::OrderListener, VANTREL_ORDER_LISTENER " *">>(),

    // vantrel_book_OrderBookListener: the book listener of the depth book
    def<"vantrel_book_OrderBookListener_on_order_book_change", [](DBL l, const Target<const DepthBook> &book) {
          if (upcall(l))
            throw Swig::DirectorPureVirtualException(
                "vantrel::book::OrderBookListener< " VANTREL_DEPTH_BOOK " >::on_order_book_change");
          if (auto *d = director_cast<SwigDirector_vantrel_book_OrderBookListener>(l))
            d->forward(as_passed(book));
          else
            l->on_order_book_change(book.ptr);
        }, DepthBookL, PassedBook>(),
    def<"new_vantrel_book_OrderBookListener",
        construct<SwigDirector_vantrel_book_OrderBookListener, DepthBookListenerBase, types::DepthBookListener>,
        Any<"PyObject *">>(),
    def<"delete_vantrel_book_OrderBookListener",
        [](const Target<DepthBookListenerBase> &t) { dispose(t, "vantrel_book_OrderBookListener"); },
        Disposed<DepthBookListenerBase, types::DepthBookListener,
                 "vantrel::book::OrderBookListener< " VANTREL_DEPTH_BOOK " > *">>(),
    def<"disown_vantrel_book_OrderBookListener", [](DepthBookListenerBase *l) { disown(l); },
        Ptr<DepthBookListenerBase, types::DepthBookListener,
            "vantrel::book::OrderBookListener< " VANTREL_DEPTH_BOOK " > *">>(),

    // OrderBookListener: the book listener of the simple order book
    def<"OrderBookListener_on_order_book_change", [](SBL l, const Target<const SimpleBook> &book) {
          if (upcall(l))
            throw Swig::DirectorPureVirtualException(
                "vantrel::book::OrderBookListener< " VANTREL_SIMPLE_BOOK " >::on_order_book_change");
          if (auto *d = director_cast<SwigDirector_OrderBookListener>(l))
            d->forward(as_passed(book));
          else
            l->on_order_book_change(book.ptr);
        }, SimpleBookL, PassedSimpleBook>(),
    def<"new_OrderBookListener",
        construct<SwigDirector_OrderBookListener, SimpleBookListenerBase, types::SimpleBookListener>,
        Any<"PyObject *">>(),
    def<"delete_OrderBookListener", [](const Target<SimpleBookListenerBase> &t) { dispose(t, "OrderBookListener"); },
        Disposed<SimpleBookListenerBase, types::SimpleBookListener,
                 "vantrel::book::OrderBookListener< " VANTREL_SIMPLE_BOOK " > *">>(),
    def<"disown_OrderBookListener", [](SimpleBookListenerBase *l) { disown(l); },
        Ptr<SimpleBookListenerBase, types::SimpleBookListener,
            "vantrel::book::OrderBookListener< " VANTREL_SIMPLE_BOOK " > *">>(),

    // DepthListener
    def<"DepthListener_on_depth_change", [](DL l, const Target<const DepthBook> &book,
                                            const Target<const BookDepth> &depth) {
          if (upcall(l))
            throw Swig::DirectorPureVirtualException(
                "vantrel::book::DepthListener< " VANTREL_DEPTH_BOOK " >::on_depth_change");
          if (auto *d = director_cast<SwigDirector_DepthListener>(l))
            d->forward(as_passed(book), as_passed(depth));
          else
            l->on_depth_change(book.ptr, depth.ptr);
        }, DepthL, PassedBook, PassedDepth>(),
    def<"new_DepthListener", construct<SwigDirector_DepthListener, DepthListenerBase, types::DepthListener>,
        Any<"PyObject *">>(),
    def<"delete_DepthListener", [](const Target<DepthListenerBase> &t) { dispose(t, "DepthListener"); },
        Disposed<DepthListenerBase, types::DepthListener, "vantrel::book::DepthListener< " VANTREL_DEPTH_BOOK " > *">>(),
    def<"disown_DepthListener", [](DepthListenerBase *l) { disown(l); },
        Ptr<DepthListenerBase, types::DepthListener, "vantrel::book::DepthListener< " VANTREL_DEPTH_BOOK " > *">>(),

    // DepthOrderBookBboListener
    def<"DepthOrderBookBboListener_on_bbo_change", [](BL l, const Target<const DepthBook> &book,
                                                      const Target<const BookDepth> &depth) {
          if (upcall(l))
            throw Swig::DirectorPureVirtualException(
                "vantrel::book::BboListener< " VANTREL_DEPTH_BOOK " >::on_bbo_change");
          if (auto *d = director_cast<SwigDirector_DepthOrderBookBboListener>(l))
            d->forward(as_passed(book), as_passed(depth));
          else
            l->on_bbo_change(book.ptr, depth.ptr);
        }, BboL, PassedBook, PassedDepth>(),
    def<"new_DepthOrderBookBboListener",
        construct<SwigDirector_DepthOrderBookBboListener, BboListenerBase, types::BboListener>, Any<"PyObject *">>(),
    def<"delete_DepthOrderBookBboListener",
        [](const Target<BboListenerBase> &t) { dispose(t, "DepthOrderBookBboListener"); },
        Disposed<BboListenerBase, types::BboListener, "vantrel::book::BboListener< " VANTREL_DEPTH_BOOK " > *">>(),
    def<"disown_DepthOrderBookBboListener", [](BboListenerBase *l) { disown(l); },
        Ptr<BboListenerBase, types::BboListener, "vantrel::book::BboListener< " VANTREL_DEPTH_BOOK " > *">>(),
};

}  // namespace
