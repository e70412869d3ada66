// DepthOrderBook: the shared-pointer book that keeps a depth of its resting
// limit orders.  Order entry and the rest of the book come through
// vantrel_book_OrderBook, which accepts a depth book.
#include "book_directors.h"
#include "frame/keep.h"
#include "frame/kit.h"
#include "frame/table.h"

#define VANTREL_DEPTH_BOOK "vantrel::book::DepthOrderBook< std::shared_ptr< vantrel::simple::SimpleOrder >,5 >"

namespace {

using namespace kit;
using namespace books;

// Slots of the objects the binding keeps alive for a depth book (after
// those of the base book).
enum Slot : int { kBboListener = 16, kDepthListener };

using DepthSelf = Self<DepthBook, types::DepthOrderBook, VANTREL_DEPTH_BOOK " *">;
using ConstDepthSelf = Self<const DepthBook, types::DepthOrderBook, VANTREL_DEPTH_BOOK " const *">;
using Symbol = String<"std::string const &">;
using BboListenerArg = Held<DepthBook::TypedBboListener, types::BboListener, VANTREL_DEPTH_BOOK "::TypedBboListener *">;
using DepthListenerArg =
    Held<DepthBook::TypedDepthListener, types::DepthListener, VANTREL_DEPTH_BOOK "::TypedDepthListener *">;

typedef const Target<DepthBook> &D;

// With None as self the book is a plain C++ one; any other object gets a director, which is handed
// that object together with the symbol.
PyObject *make_book(PyObject *self, const std::string &symbol) {
  DepthBook *book;
  if (self == Py_None)
    book = new PlainDepthBook(symbol);
  else
    book = new SwigDirector_DepthOrderBook(self, symbol);
  // Liveness is opened under the book's token before the Python object is made for it. Later uses
  // must go by the same token, as the listener setters below do.
  frame::liveness::open(token_of(book));
  return constructed_book(token_of(book), book, types::DepthOrderBook);
}

constexpr const char *new_prototypes[] = {
    VANTREL_DEPTH_BOOK "::DepthOrderBook(std::string const &)",
    VANTREL_DEPTH_BOOK "::DepthOrderBook(PyObject *)",
};

constexpr const char *depth_prototypes[] = {
    VANTREL_DEPTH_BOOK "::depth()",
    VANTREL_DEPTH_BOOK "::depth() const",
};

Table functions{
    overloaded<"new_DepthOrderBook", new_prototypes,
               Sig<[](PyObject *self, const std::string &symbol) { return make_book(self, symbol); }, Any<>, Symbol>,
               Sig<[](PyObject *self) { return make_book(self, "unknown"); }, Any<>>>(),
    def<"delete_DepthOrderBook", [](const Target<DepthBook> &t) { destroy_book(t); },
        DoomedBook<DepthBook, types::DepthOrderBook, VANTREL_DEPTH_BOOK " *">>(),
    def<"disown_DepthOrderBook", [](DepthBook *b) {
          // A null book, or one without a director such as the plain kind, is passed over without
          // an error.
          if (Swig::Director *d = b ? director_of(b) : nullptr) d->swig_disown();
        }, Ptr<DepthBook, types::DepthOrderBook, VANTREL_DEPTH_BOOK " *">>(),

    def<"DepthOrderBook_set_bbo_listener", [](D book, const Target<DepthBook::TypedBboListener> &l) {
          // The new listener is kept before the book gets its pointer. `replaced` lasts until the
          // function ends, so whatever it holds of the earlier listener is let go only after the
          // book has stopped pointing to it.
          auto replaced = frame::keep::set(token_of(book.ptr), kBboListener, kept_for(l.object, l.ptr), l.ptr);
          book->set_bbo_listener(l.ptr);
        }, DepthSelf, BboListenerArg>(),
    def<"DepthOrderBook_set_depth_listener", [](D book, const Target<DepthBook::TypedDepthListener> &l) {
          // The depth listener has a slot of its own, so setting it does not release the BBO
          // listener.
          auto replaced = frame::keep::set(token_of(book.ptr), kDepthListener, kept_for(l.object, l.ptr), l.ptr);
          book->set_depth_listener(l.ptr);
        }, DepthSelf, DepthListenerArg>(),

    // The depth lives inside the book: its object fails cleanly once the
    // book is gone.
    overloaded<"DepthOrderBook_depth", depth_prototypes,
               Sig<[](D book) { return interior(&book->depth(), types::Depth, book); }, DepthSelf>,
               Sig<[](const Target<const DepthBook> &book) {
                     // Python has one type for the depth, so the const is cast away and both
                     // overloads return the same kind of object, tied to the book it lies in.
                     return interior(const_cast<DepthBook::DepthTracker *>(&book->depth()), types::Depth, book);
                   }, ConstDepthSelf>>(),

    VANTREL_PROTECTED_MEMBERS("DepthOrderBook_", DepthSelf, DepthBook, base_, true),
};


}  // namespace
