// SimpleOrderBook: the book over plain SimpleOrder pointers.  From Python it
// can be made, subclassed (perform_callback receives every event) and
// destroyed.
#include "book_directors.h"
#include "frame/kit.h"
#include "frame/table.h"

// Builds the functions Python calls for a SimpleOrderBook. Creation makes a plain book or a
// director, according to self, and opens its liveness entry. An event call holds a Busy mark while
// it runs. Deletion first checks for such use, then detaches the wrapper and passes the book to
// destroy_when_unused, which is given delete_book. token_of(book) is the key these steps share.
#define VANTREL_SIMPLE_BOOK "vantrel::simple::SimpleOrderBook< 5 >"

namespace {

using namespace kit;
using namespace books;

using SimpleSelf = Self<SimpleBook, types::SimpleOrderBook, VANTREL_SIMPLE_BOOK " *">;
using SimpleCallbackArg =
    Ref<SimpleBook::SimpleCallback, types::SimpleBookCallback, VANTREL_SIMPLE_BOOK "::SimpleCallback &">;

// The liveness and bookkeeping entries go first, while the pointer still names a live book. The
// delete then runs through the concrete type, one of the two that new_SimpleOrderBook creates.
void delete_book(SimpleBook *book) {
  frame::liveness::close(token_of(book));
  forget_book(token_of(book));
  if (auto *d = dynamic_cast<SwigDirector_SimpleOrderBook *>(book))
    delete d;
  else if (auto *p = dynamic_cast<PlainSimpleBook *>(book))
    delete p;
}

// The busy check precedes any change, so a refusal by exception leaves the wrapper owning its
// book. A borrowed wrapper skips the check.
void destroy(const Target<SimpleBook> &target) {
  if (!target.ptr) return;
  SimpleBook *book = target.ptr;
  if (target.wrapper && !frame::is_borrowed(target.wrapper)) refuse_if_busy(token_of(book));
  if (target.wrapper) target.wrapper->own = 0;
  if (detach(target)) destroy_when_unused<SimpleBook, delete_book>(book);
}

Table functions{
    def<"new_SimpleOrderBook", [](PyObject *self) {
          SimpleBook *book;
          if (self == Py_None)
            book = new PlainSimpleBook();
          else
            book = new SwigDirector_SimpleOrderBook(self);
          frame::liveness::open(token_of(book));
          return constructed(book, types::SimpleOrderBook);
        }, Any<>>(),
    def<"delete_SimpleOrderBook", destroy, DoomedBook<SimpleBook, types::SimpleOrderBook, VANTREL_SIMPLE_BOOK " *">>(),
    def<"disown_SimpleOrderBook", [](SimpleBook *b) {
          // A null or plain book has no director, and nothing happens.
          if (Swig::Director *d = b ? Swig::director_of(b) : nullptr) d->swig_disown();
        }, Ptr<SimpleBook, types::SimpleOrderBook, VANTREL_SIMPLE_BOOK " *">>(),
    // Public and virtual: an upcall runs the book's own delivery of the event.
    def<"SimpleOrderBook_perform_callback", [](const Target<SimpleBook> &book, SimpleBook::SimpleCallback &cb) {
          // When the call comes from the director's own Python object, the qualified call skips
          // virtual dispatch, which would lead back into the Python override and recurse.
          Busy busy(token_of(book.ptr));
          Swig::Director *director = Swig::director_of(book.ptr);
          if (director && director->is_self(book.object)) return book.ptr->SimpleBook::perform_callback(cb);
          book->perform_callback(cb);
        }, SimpleSelf, SimpleCallbackArg>(),
};

}  // namespace
