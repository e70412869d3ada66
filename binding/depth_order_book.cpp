// DepthOrderBook: the shared-pointer book that keeps a depth of its resting
// limit orders.  Order entry and the rest of the book come through
// vantrel_book_OrderBook, which accepts a depth book.
#include "book_directors.h"
#include "frame/keep.h"
#include "frame/kit.h"
#include "frame/table.h"

#define VANTREL_BOOK "vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > >"
#define VANTREL_DEPTH_BOOK "vantrel::book::DepthOrderBook< std::shared_ptr< vantrel::simple::SimpleOrder >,5 >"

namespace {

using namespace kit;
using namespace books;

// Slots of the objects the binding keeps alive for a depth book (after
// those of the base book).
enum Slot : int { kBboListener = 16, kDepthListener };

using DepthSelf = Self<DepthBook, types::DepthOrderBook, VANTREL_DEPTH_BOOK " *">;
using ConstDepthSelf = Self<const DepthBook, types::DepthOrderBook, VANTREL_DEPTH_BOOK " const *">;
using Order = OrderArg<>;
using HookOrder = SharedOrder<>;
using Qty = U64<"vantrel::book::Quantity">;
using PriceArg = U64<"vantrel::book::Price">;
using Reason = CString<"char const *">;
using Flag = Bool<"bool">;
using Symbol = String<"std::string const &">;
using CallbackArg = Ref<Book::TypedCallback, types::Callback, VANTREL_BOOK "::TypedCallback &">;
using TrackerArg = Ref<Book::Tracker, types::OrderTracker, VANTREL_BOOK "::Tracker &">;
using MapArg = Ref<Book::TrackerMap, types::OrderTrackerMap, VANTREL_BOOK "::TrackerMap &">;
using DeferredArg = Ref<Book::DeferredMatches, types::DeferredMatchList, VANTREL_BOOK "::DeferredMatches &">;
using ConstBookArg = Ptr<const Book, types::OrderBook, VANTREL_BOOK " const *">;
using BboListenerArg = Held<DepthBook::TypedBboListener, types::BboListener, VANTREL_DEPTH_BOOK "::TypedBboListener *">;
using DepthListenerArg =
    Held<DepthBook::TypedDepthListener, types::DepthListener, VANTREL_DEPTH_BOOK "::TypedDepthListener *">;

typedef const Target<DepthBook> &D;

PyObject *make_book(PyObject *self, const std::string &symbol) {
  DepthBook *book;
  if (self == Py_None)
    book = new PlainDepthBook(symbol);
  else
    book = new SwigDirector_DepthOrderBook(self, symbol);
  frame::liveness::open(token_of(book));
  return constructed(book, types::DepthOrderBook);
}

constexpr const char *new_prototypes[] = {
    VANTREL_DEPTH_BOOK "::DepthOrderBook(std::string const &)",
    VANTREL_DEPTH_BOOK "::DepthOrderBook(PyObject *)",
};

constexpr const char *depth_prototypes[] = {
    VANTREL_DEPTH_BOOK "::depth()",
    VANTREL_DEPTH_BOOK "::depth() const",
};

bool match_order(D book, Book::Tracker &inbound, Price price, Book::TrackerMap &orders,
                 Book::DeferredMatches &aons) {
  return protected_member(book, "match_order", [&](auto &d, bool upcall) {
    if (!d.is_current_match(inbound, orders, aons)) {
      PyErr_SetString(PyExc_ValueError,
                      "match_order takes only the tracker, map and deferred matches of the call in progress");
      throw PythonError{};
    }
    return upcall ? d.base_match_order(inbound, price, orders, aons)
                  : d.match_order(inbound, price, orders, aons);
  });
}

// A protected hook: the depth book's own hook on an upcall, else the hook
// through the director.
#define VANTREL_HOOK(NAME, PARAMS, ARGS, ...)                 \
  def<"DepthOrderBook_" #NAME, [] PARAMS {                    \
    protected_member(book, #NAME, [&](auto &d, bool upcall) { \
      if (!upcall) return d.NAME ARGS;                        \
      OrdersPresent{"DepthOrderBook_" #NAME} ARGS;            \
      d.base_##NAME ARGS;                                     \
    });                                                       \
  }, DepthSelf __VA_OPT__(, ) __VA_ARGS__>()

Table functions{
    overloaded<"new_DepthOrderBook", new_prototypes,
               Sig<[](PyObject *self, const std::string &symbol) { return make_book(self, symbol); }, Any<>, Symbol>,
               Sig<[](PyObject *self) { return make_book(self, "unknown"); }, Any<>>>(),
    def<"delete_DepthOrderBook", [](const Target<DepthBook> &t) { destroy_book(t); },
        DoomedBook<DepthBook, types::DepthOrderBook, VANTREL_DEPTH_BOOK " *">>(),
    def<"disown_DepthOrderBook", [](DepthBook *b) {
          if (Swig::Director *d = b ? director_of(b) : nullptr) d->swig_disown();
        }, Ptr<DepthBook, types::DepthOrderBook, VANTREL_DEPTH_BOOK " *">>(),

    def<"DepthOrderBook_set_bbo_listener", [](D book, const Target<DepthBook::TypedBboListener> &l) {
          book->set_bbo_listener(l.ptr);
          frame::keep::set(token_of(book.ptr), kBboListener, l.object, l.ptr);
        }, DepthSelf, BboListenerArg>(),
    def<"DepthOrderBook_set_depth_listener", [](D book, const Target<DepthBook::TypedDepthListener> &l) {
          book->set_depth_listener(l.ptr);
          frame::keep::set(token_of(book.ptr), kDepthListener, l.object, l.ptr);
        }, DepthSelf, DepthListenerArg>(),

    // The depth lives inside the book: its object fails cleanly once the
    // book is gone.
    overloaded<"DepthOrderBook_depth", depth_prototypes,
               Sig<[](D book) { return interior(&book->depth(), types::Depth, book); }, DepthSelf>,
               Sig<[](const Target<const DepthBook> &book) {
                     return interior(const_cast<DepthBook::DepthTracker *>(&book->depth()), types::Depth, book);
                   }, ConstDepthSelf>>(),

    def<"DepthOrderBook_perform_callback", [](D book, Book::TypedCallback &cb) {
          protected_member(book, "perform_callback", [&](auto &d, bool upcall) {
            upcall ? d.base_perform_callback(cb) : d.perform_callback(cb);
          });
        }, DepthSelf, CallbackArg>(),
    def<"DepthOrderBook_match_order", match_order, DepthSelf, TrackerArg, PriceArg, MapArg, DeferredArg>(),

    VANTREL_HOOK(on_accept, (D book, const OrderPtr &o, Quantity q), (o, q), HookOrder, Qty),
    VANTREL_HOOK(on_accept_stop, (D book, const OrderPtr &o), (o), HookOrder),
    VANTREL_HOOK(on_trigger_stop, (D book, const OrderPtr &o), (o), HookOrder),
    VANTREL_HOOK(on_reject, (D book, const OrderPtr &o, const char *r), (o, r), HookOrder, Reason),
    VANTREL_HOOK(on_fill, (D book, const OrderPtr &o, const OrderPtr &c, Quantity q, Price p, bool oc, bool cc),
                 (o, c, q, p, oc, cc), HookOrder, HookOrder, Qty, PriceArg, Flag, Flag),
    VANTREL_HOOK(on_cancel, (D book, const OrderPtr &o, Quantity q), (o, q), HookOrder, Qty),
    VANTREL_HOOK(on_cancel_stop, (D book, const OrderPtr &o), (o), HookOrder),
    VANTREL_HOOK(on_cancel_reject, (D book, const OrderPtr &o, const char *r), (o, r), HookOrder, Reason),
    VANTREL_HOOK(on_replace, (D book, const OrderPtr &o, Quantity c, Quantity n, Price p), (o, c, n, p),
                 HookOrder, Qty, Qty, PriceArg),
    VANTREL_HOOK(on_replace_reject, (D book, const OrderPtr &o, const char *r), (o, r), HookOrder, Reason),
    VANTREL_HOOK(on_trade, (D book, const Book *b, Quantity q, Price p), (b, q, p), ConstBookArg, Qty, PriceArg),
    VANTREL_HOOK(on_order_book_change, (D book), ()),
};

#undef VANTREL_HOOK

}  // namespace
