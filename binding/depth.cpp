// vantrel_book_Depth: the five-level depth.  The levels it hands out point
// into it and turn into ReferenceError once it is gone.
#include "frame/kit.h"
#include "frame/table.h"

#include "book/depth.h"

#include <memory>

namespace {

using namespace kit;
using vantrel::book::DepthLevel;
using vantrel::book::Price;
using vantrel::book::Quantity;

typedef vantrel::book::Depth<5> Depth;

using ConstDepth = Self<const Depth, types::Depth, "vantrel::book::Depth< 5 > const *">;
using MutDepth = Self<Depth, types::Depth, "vantrel::book::Depth< 5 > *">;
using PriceArg = U64<"vantrel::book::Price">;
using QtyArg = U64<"vantrel::book::Quantity">;
using Side = Bool<"bool">;
using PriceOut = Ref<Price, types::RawUnsignedLongLong, "vantrel::book::Price &">;

typedef const Target<const Depth> &C;
typedef const Target<Depth> &D;

// A depth made from Python opens the liveness token its levels refer to;
// delete_vantrel_book_Depth closes it.  Written out rather than declared
// with def<>: the kit's shape for a function without arguments does not
// compile under -Werror (unused-but-set-parameter in Sig::convert_all).
PyObject *new_depth(PyObject *, PyObject *) {
  try {
    std::unique_ptr<Depth> depth(new Depth);
    frame::liveness::open(depth.get());
    PyObject *result = constructed(depth.get(), types::Depth);
    if (!result) {
      frame::liveness::close(depth.get());
      return nullptr;
    }
    depth.release();
    return result;
  } catch (...) {
    translate_exception();
    return nullptr;
  }
}

template <class Owner>
PyObject *level_of(const DepthLevel *level, const Owner &depth) {
  return interior(const_cast<DepthLevel *>(level), types::DepthLevel, depth);
}

// end() is one past the last slot, a position and not a level: reading or
// writing a level there would reach the depth's other fields.  Its object
// compares by address like any wrapper, but every level function refuses it.
const char kEndMarker = 0;

PyObject *end_marker(C d) {
  return frame::wrap_borrowed(const_cast<DepthLevel *>(d->end()), types::record(types::DepthLevel), &kEndMarker, 0);
}

#define VANTREL_PROTOTYPES(NAME)                                                            \
  constexpr const char *NAME##_prototypes[] = {"vantrel::book::Depth< 5 >::" #NAME "() const", \
                                               "vantrel::book::Depth< 5 >::" #NAME "()"};
VANTREL_PROTOTYPES(bids)
VANTREL_PROTOTYPES(asks)
VANTREL_PROTOTYPES(last_bid_level)
VANTREL_PROTOTYPES(last_ask_level)
#undef VANTREL_PROTOTYPES

// The mutable form first: it is always the one chosen.
#define VANTREL_LEVEL_ACCESSOR(NAME)                                                      \
  overloaded<"vantrel_book_Depth_" #NAME, NAME##_prototypes,                              \
             Sig<[](D d) { return level_of(d->NAME(), d); }, MutDepth>,                   \
             Sig<[](C d) { return level_of(d->NAME(), d); }, ConstDepth>>()

Table functions{
    {"new_vantrel_book_Depth", new_depth, METH_NOARGS, nullptr},
    VANTREL_LEVEL_ACCESSOR(bids),
    VANTREL_LEVEL_ACCESSOR(asks),
    VANTREL_LEVEL_ACCESSOR(last_bid_level),
    VANTREL_LEVEL_ACCESSOR(last_ask_level),
    def<"vantrel_book_Depth_end", end_marker, ConstDepth>(),
    def<"vantrel_book_Depth_add_order", [](D d, Price price, Quantity qty, bool is_bid) {
          d->add_order(price, qty, is_bid);
        }, MutDepth, PriceArg, QtyArg, Side>(),
    def<"vantrel_book_Depth_ignore_fill_qty", [](D d, Quantity qty, bool is_bid) { d->ignore_fill_qty(qty, is_bid); },
        MutDepth, QtyArg, Side>(),
    def<"vantrel_book_Depth_fill_order", [](D d, Price price, Quantity qty, bool filled, bool is_bid) {
          d->fill_order(price, qty, filled, is_bid);
        }, MutDepth, PriceArg, QtyArg, Side, Side>(),
    def<"vantrel_book_Depth_close_order", [](D d, Price price, Quantity qty, bool is_bid) {
          return d->close_order(price, qty, is_bid);
        }, MutDepth, PriceArg, QtyArg, Side>(),
    def<"vantrel_book_Depth_change_qty_order", [](D d, Price price, int64_t delta, bool is_bid) {
          d->change_qty_order(price, delta, is_bid);
        }, MutDepth, PriceArg, I64<"int64_t">, Side>(),
    def<"vantrel_book_Depth_replace_order",
        [](D d, Price current_price, Price new_price, Quantity current_qty, Quantity new_qty, bool is_bid) {
          return d->replace_order(current_price, new_price, current_qty, new_qty, is_bid);
        }, MutDepth, PriceArg, PriceArg, QtyArg, QtyArg, Side>(),
    def<"vantrel_book_Depth_needs_bid_restoration", [](D d, Price &price) { return d->needs_bid_restoration(price); },
        MutDepth, PriceOut>(),
    def<"vantrel_book_Depth_needs_ask_restoration", [](D d, Price &price) { return d->needs_ask_restoration(price); },
        MutDepth, PriceOut>(),
    def<"vantrel_book_Depth_changed", [](C d) { return d->changed(); }, ConstDepth>(),
    def<"vantrel_book_Depth_last_change", [](C d) { return d->last_change(); }, ConstDepth>(),
    def<"vantrel_book_Depth_last_published_change", [](C d) { return d->last_published_change(); }, ConstDepth>(),
    def<"vantrel_book_Depth_published", [](D d) { d->published(); }, MutDepth>(),
    // A depth that belongs to a book is never destroyed here.
    def<"delete_vantrel_book_Depth", [](D d) { destroy(d); }, Doomed<Depth, types::Depth, "vantrel::book::Depth< 5 > *">>(),
};

#undef VANTREL_LEVEL_ACCESSOR

}  // namespace
