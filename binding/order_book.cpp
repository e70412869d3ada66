// vantrel_book_OrderBook: the shared-pointer order book, its order entry,
// market price, symbol, listeners, text dump, event hooks and matching.
#include "book_directors.h"
#include "frame/keep.h"
#include "frame/kit.h"
#include "frame/table.h"

#include <map>
#include <memory>
#include <ostream>
#include <type_traits>

#define VANTREL_BOOK VANTREL_BOOK_SPELLED

namespace books {

namespace {

// A depth book's listener set as the order book listener of a depth book:
// the engine stores listeners of the base book, so this adapter stands in.
class DepthBookListenerAdapter final : public Book::TypedOrderBookListener {
 public:
  typedef vantrel::book::OrderBookListener<DepthBook> Listener;
  explicit DepthBookListenerAdapter(Listener *target) : target_(target) {}
  void on_order_book_change(const Book *book) override {
    target_->on_order_book_change(static_cast<const DepthBook *>(book));
  }

 private:
  Listener *target_;
};

std::map<const void *, std::unique_ptr<DepthBookListenerAdapter>> &adapters() {
  static std::map<const void *, std::unique_ptr<DepthBookListenerAdapter>> map;
  return map;
}

}  // namespace

void forget_book(const void *token) {
  adapters().erase(token);
  frame::keep::release(token);
}

namespace {
// A book busy with an operation keeps its listeners from the collector.
const bool busy_books_keep_their_listeners = [] {
  frame::keep::set_busy_check(&Busy::contains);
  return true;
}();
}  // namespace

}  // namespace books

namespace {

using namespace kit;
using namespace books;

// Slots of the objects the binding keeps alive for a book.
enum Slot : int { kOrderListener, kTradeListener, kOrderBookListener, kLogger };

using BookSelf = Self<Book, types::OrderBook, VANTREL_BOOK " *">;
using ConstBookSelf = Self<const Book, types::OrderBook, VANTREL_BOOK " const *">;
using Order = OrderArg<>;
using PriceArg = U64<"vantrel::book::Price">;
using Conditions = U32<"vantrel::book::OrderConditions">;
using Delta = I64<"int64_t">;
using Symbol = String<"std::string const &">;
using Stream = Ref<std::ostream, types::Ostream, "std::ostream &">;
using CallbacksArg = Ref<Book::Callbacks, types::CallbackVector, VANTREL_BOOK "::Callbacks &">;
using OrderListenerArg = Held<Book::TypedOrderListener, types::OrderListener, VANTREL_BOOK "::TypedOrderListener *">;
using TradeListenerArg = Held<Book::TypedTradeListener, types::TradeListener, VANTREL_BOOK "::TypedTradeListener *">;
using LoggerArg = Held<vantrel::book::Logger, types::Logger, "vantrel::book::Logger *">;

typedef const Target<Book> &B;
typedef const Target<const Book> &CB;
typedef vantrel::book::OrderBookListener<DepthBook> DepthBookListener;

// ---- construction -------------------------------------------------------------

PyObject *make_book(PyObject *self, const std::string &symbol) {
  Book *book;
  if (self == Py_None)
    book = new PlainBook(symbol);
  else
    book = new SwigDirector_vantrel_book_OrderBook(self, symbol);
  frame::liveness::open(token_of(book));
  return constructed_book(token_of(book), book, types::OrderBook);
}

constexpr const char *new_prototypes[] = {
    VANTREL_BOOK "::OrderBook(std::string const &)",
    VANTREL_BOOK "::OrderBook(PyObject *)",
};

// ---- order entry ----------------------------------------------------------------

// An upcall runs OrderBook's own implementation: a Python override that calls
// the base method reaches the engine instead of itself.
bool is_upcall(B book) {
  Swig::Director *director = director_of(book.ptr);
  return director && director->is_self(book.object);
}

// A depth book's own add and replace make room in its depth before the
// book changes anything (see DepthOrderBook::add): an upcall on a subclass
// of the depth book runs them, not the plain book's.  The director's own
// wrapper names its class (a cast would cost more than the add).
DepthBook *upcall_depth_book(B book) {
  const frame::TypeRecord *record = book.wrapper ? book.wrapper->type : nullptr;
  if (record == types::record(types::DepthOrderBook)) return static_cast<DepthBook *>(book.ptr);
  if (record == types::record(types::OrderBook)) return nullptr;
  return dynamic_cast<DepthBook *>(book.ptr);
}

bool add(B book, const OrderPtr &order, OrderConditions conditions) {
  Busy busy(book.ptr);
  if (is_upcall(book)) {
    if (DepthBook *depth = upcall_depth_book(book)) return depth->DepthBook::add(order, conditions);
    return book.ptr->Book::add(order, conditions);
  }
  return book->add(order, conditions);
}

void cancel(B book, const OrderPtr &order) {
  Busy busy(book.ptr);
  if (is_upcall(book)) return book.ptr->Book::cancel(order);
  book->cancel(order);
}

bool replace(B book, const OrderPtr &order, int64_t size_delta, Price new_price) {
  Busy busy(book.ptr);
  if (is_upcall(book)) {
    if (DepthBook *depth = upcall_depth_book(book)) return depth->DepthBook::replace(order, size_delta, new_price);
    return book.ptr->Book::replace(order, size_delta, new_price);
  }
  return book->replace(order, size_delta, new_price);
}

constexpr const char *add_prototypes[] = {
    VANTREL_BOOK "::add(std::shared_ptr< vantrel::simple::SimpleOrder > const &,vantrel::book::OrderConditions)",
    VANTREL_BOOK "::add(std::shared_ptr< vantrel::simple::SimpleOrder > const &)",
};

constexpr const char *replace_prototypes[] = {
    VANTREL_BOOK "::replace(std::shared_ptr< vantrel::simple::SimpleOrder > const &,int64_t,vantrel::book::Price)",
    VANTREL_BOOK "::replace(std::shared_ptr< vantrel::simple::SimpleOrder > const &,int64_t)",
    VANTREL_BOOK "::replace(std::shared_ptr< vantrel::simple::SimpleOrder > const &)",
};

// ---- listeners ------------------------------------------------------------------

// The order book listener's argument, read as the engine's own listener
// type and, failing that, as a depth book's listener; which one applies is
// decided with the book.  Both reads are part of the argument phase, so
// that Python code they run (a "this" property) that destroys the book is
// caught there, as for any argument.
struct BookListenerArg {
  struct value {
    PyObject *object = nullptr;
    void *plain = nullptr;
    void *depth = nullptr;
    int plain_code = 0;
    int depth_code = kError;
  };
  static bool check(PyObject *) { return true; }
  static bool convert(PyObject *o, value &out, Site) {
    out = value();
    out.object = o;
    out.plain_code = convert_pointer(o, types::record(types::PlainBookListener), 0, &out.plain);
    if (out.plain_code == kError)
      out.depth_code = convert_pointer(o, types::record(types::DepthBookListener), 0, &out.depth);
    return true;
  }
  static const value &pass(const value &v) { return v; }
};

// The order book listener: the engine's own listener type of this book, or,
// for a depth book, the depth book's listener (vantrel_book_OrderBookListener)
// through an adapter.
void set_order_book_listener(B book, const BookListenerArg::value &arg) {
  static constexpr Site site{"vantrel_book_OrderBook_set_order_book_listener", 2};
  static constexpr const char *spelled = VANTREL_BOOK "::TypedOrderBookListener *";
  PyObject *object = arg.object;
  void *native = arg.plain;
  int code = arg.plain_code;
  std::unique_ptr<DepthBookListenerAdapter> adapter;
  Book::TypedOrderBookListener *listener = static_cast<Book::TypedOrderBookListener *>(native);
  if (code == kError && dynamic_cast<DepthBook *>(book.ptr)) {
    code = arg.depth_code;
    if (code == 0) {
      adapter.reset(new DepthBookListenerAdapter(static_cast<DepthBookListener *>(arg.depth)));
      listener = adapter.get();
      native = arg.depth;
    }
  }
  if (code != 0) {
    pointer_error(code, site, spelled);
    throw PythonError{};
  }
  // What may fail to allocate comes first; what the book let go of goes
  // after the book points at its new listener.
  auto &map = adapters();
  std::remove_reference_t<decltype(adapters())> made;
  if (adapter) made.emplace(token_of(book.ptr), std::move(adapter));
  PyObject *kept = adapter ? kept_for(object, static_cast<DepthBookListener *>(arg.depth))
                           : kept_for(object, static_cast<Book::TypedOrderBookListener *>(native));
  auto replaced = frame::keep::set(token_of(book.ptr), kOrderBookListener, kept, native);
  book->set_order_book_listener(listener);
  std::unique_ptr<DepthBookListenerAdapter> previous;
  auto it = map.find(token_of(book.ptr));
  if (it != map.end()) {
    previous = std::move(it->second);
    map.erase(it);
  }
  if (!made.empty()) map.insert(made.extract(made.begin()));
}

Table functions{
    overloaded<"new_vantrel_book_OrderBook", new_prototypes,
               Sig<[](PyObject *self, const std::string &symbol) { return make_book(self, symbol); }, Any<>, Symbol>,
               Sig<[](PyObject *self) { return make_book(self, "unknown"); }, Any<>>>(),
    def<"delete_vantrel_book_OrderBook", [](const Target<Book> &t) { destroy_book(t); },
        DoomedBook<Book, types::OrderBook, VANTREL_BOOK " *">>(),
    def<"disown_vantrel_book_OrderBook", [](Book *b) {
          if (Swig::Director *d = b ? director_of(b) : nullptr) d->swig_disown();
        }, Ptr<Book, types::OrderBook, VANTREL_BOOK " *">>(),

    def<"vantrel_book_OrderBook_set_symbol", [](B book, const std::string &s) { book->set_symbol(s); },
        BookSelf, Symbol>(),
    def<"vantrel_book_OrderBook_symbol", [](CB book) { return book->symbol(); }, ConstBookSelf>(),

    def<"vantrel_book_OrderBook_set_order_listener", [](B book, const Target<Book::TypedOrderListener> &l) {
          auto replaced = frame::keep::set(token_of(book.ptr), kOrderListener, kept_for(l.object, l.ptr), l.ptr);
          book->set_order_listener(l.ptr);
        }, BookSelf, OrderListenerArg>(),
    def<"vantrel_book_OrderBook_set_trade_listener", [](B book, const Target<Book::TypedTradeListener> &l) {
          auto replaced = frame::keep::set(token_of(book.ptr), kTradeListener, kept_for(l.object, l.ptr), l.ptr);
          book->set_trade_listener(l.ptr);
        }, BookSelf, TradeListenerArg>(),
    def<"vantrel_book_OrderBook_set_order_book_listener", set_order_book_listener, BookSelf, BookListenerArg>(),
    def<"vantrel_book_OrderBook_set_logger", [](B book, const Target<vantrel::book::Logger> &l) {
          auto replaced = frame::keep::set(token_of(book.ptr), kLogger, kept_for(l.object, l.ptr), l.ptr);
          book->set_logger(l.ptr);
        }, BookSelf, LoggerArg>(),

    overloaded<"vantrel_book_OrderBook_add", add_prototypes,
               Sig<add, BookSelf, Order, Conditions>,
               Sig<[](B book, const OrderPtr &order) { return add(book, order, 0); }, BookSelf, Order>>(),
    def<"vantrel_book_OrderBook_cancel", cancel, BookSelf, Order>(),
    overloaded<"vantrel_book_OrderBook_replace", replace_prototypes,
               Sig<replace, BookSelf, Order, Delta, PriceArg>,
               Sig<[](B book, const OrderPtr &order, int64_t delta) { return replace(book, order, delta, 0); },
                   BookSelf, Order, Delta>,
               Sig<[](B book, const OrderPtr &order) { return replace(book, order, 0, 0); }, BookSelf, Order>>(),

    // Released stops leave the stop maps: references to their entries die.
    def<"vantrel_book_OrderBook_set_market_price", [](B book, Price price) {
          Busy busy(book.ptr);
          book->set_market_price(price);
        },
        BookSelf, PriceArg>(),
    def<"vantrel_book_OrderBook_market_price", [](CB book) { return book->market_price(); }, ConstBookSelf>(),

    def<"vantrel_book_OrderBook_log", [](CB book, std::ostream &out) {
          book->log(out);
          return reference(&out, types::Ostream);
        }, ConstBookSelf, Stream>(),

    def<"vantrel_book_OrderBook_perform_callbacks", [](B book) {
          Busy busy(book.ptr);
          if (is_upcall(book)) return book.ptr->Book::perform_callbacks();
          book->perform_callbacks();
        }, BookSelf>(),
    def<"vantrel_book_OrderBook_move_callbacks", [](B book, Book::Callbacks &callbacks) {
          book->move_callbacks(callbacks);
        }, BookSelf, CallbacksArg>(),
    VANTREL_PROTECTED_MEMBERS("vantrel_book_OrderBook_", BookSelf, Book, book_, false),
};


}  // namespace
