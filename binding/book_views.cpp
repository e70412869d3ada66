// The book's four maps as live views, and the depth's visible levels as new
// depth level vectors.
//
// A view is a non-owning object of the book's own map, valid while the book
// lives (it does not keep the book alive).  The elements of a level vector
// point into the depth and are valid while the depth (or the book that
// holds it) lives.
#include "containers.h"
#include "frame/kit.h"
#include "frame/table.h"

#include "book/depth.h"

#include <new>

namespace {

using namespace kit;
using namespace containers;

typedef vantrel::book::Depth<5> Depth;

using ConstBook = Self<const Book, types::OrderBook,
                       "vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > > const *">;
using DepthSelf = Self<Depth, types::Depth, "vantrel::book::Depth< 5 > *">;

typedef const Target<const Book> &B;
typedef const Target<Depth> &D;

PyObject *view(const TrackerMap &map, B book) {
  return interior(const_cast<TrackerMap *>(&map), types::OrderTrackerMap, book);
}

PyObject *levels(D depth, std::vector<DepthLevel *> (Depth::*side)()) {
  LevelVector *vector = new_levels();
  try {
    Origin origin = origin_of(depth.ptr, depth.wrapper);
    std::vector<DepthLevel *> slots = (depth.ptr->*side)();
    vector->reserve(slots.size());
    vector->origins.reserve(slots.size());
    for (DepthLevel *slot : slots) {
      vector->push_back(slot);
      vector->origins.push_back(origin);
    }
  } catch (...) {
    frame::stay_if_ended_at_exit();
    delete_levels(vector);
    throw;
  }
  return levels_to_python(vector, false);
}

Table functions{
    def<"vantrel_book_OrderBook_bids", [](B b) { return view(b->bids(), b); }, ConstBook>(),
    def<"vantrel_book_OrderBook_asks", [](B b) { return view(b->asks(), b); }, ConstBook>(),
    def<"vantrel_book_OrderBook_stopBids", [](B b) { return view(b->stopBids(), b); }, ConstBook>(),
    def<"vantrel_book_OrderBook_stopAsks", [](B b) { return view(b->stopAsks(), b); }, ConstBook>(),
    def<"vantrel_book_Depth_get_bid_levels", [](D d) { return levels(d, &Depth::get_bid_levels); }, DepthSelf>(),
    def<"vantrel_book_Depth_get_ask_levels", [](D d) { return levels(d, &Depth::get_ask_levels); }, DepthSelf>(),
};

}  // namespace
