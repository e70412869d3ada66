// X_swigregister for the eighteen registered classes and X_swiginit for the
// fifteen that have constructors.
#include "frame/kit.h"
#include "frame/table.h"

namespace {

using namespace kit;

// Builds the table of flat functions that tie the Python proxy classes to their C++ type records.
// Each registration entry pairs a function name with a record id, and the pairing can't be read
// off the name: SimpleOrder goes to SimpleOrderPtr, because Python holds an order through a heap
// shared pointer, while vantrel_book_OrderBookListener goes to DepthBookListener and
// OrderBookListener to SimpleBookListener. By SWIG's convention a proxy's module registers the
// class once, and its __init__ then passes each newly built object to swiginit, so attach entries
// name no type. SwigPyIterator, Order and Logger are registered but have no attach entry.
Table functions{
    registration<"SwigPyIterator_swigregister", types::SwigPyIterator>(),
    registration<"ComparablePrice_swigregister", types::ComparablePrice>(),
    registration<"Order_swigregister", types::Order>(),
    registration<"DepthLevel_swigregister", types::DepthLevel>(),
    registration<"Logger_swigregister", types::Logger>(),
    registration<"SimpleOrder_swigregister", types::SimpleOrderPtr>(),
    registration<"vantrel_book_OrderBook_swigregister", types::OrderBook>(),
    registration<"vantrel_book_OrderBookListener_swigregister", types::DepthBookListener>(),
    registration<"vantrel_book_Depth_swigregister", types::Depth>(),
    registration<"depth_level_vector_swigregister", types::DepthLevelVector>(),
    registration<"DepthOrderBook_swigregister", types::DepthOrderBook>(),
    registration<"OrderListener_swigregister", types::OrderListener>(),
    registration<"DepthListener_swigregister", types::DepthListener>(),
    registration<"OrderBookListener_swigregister", types::SimpleBookListener>(),
    registration<"OrderTracker_swigregister", types::OrderTracker>(),
    registration<"OrderTrackerMap_swigregister", types::OrderTrackerMap>(),
    registration<"DepthOrderBookBboListener_swigregister", types::BboListener>(),
    registration<"SimpleOrderBook_swigregister", types::SimpleOrderBook>(),

    attach<"ComparablePrice_swiginit">(),
    attach<"DepthLevel_swiginit">(),
    attach<"SimpleOrder_swiginit">(),
    attach<"vantrel_book_OrderBook_swiginit">(),
    attach<"vantrel_book_OrderBookListener_swiginit">(),
    attach<"vantrel_book_Depth_swiginit">(),
    attach<"depth_level_vector_swiginit">(),
    attach<"DepthOrderBook_swiginit">(),
    attach<"OrderListener_swiginit">(),
    attach<"DepthListener_swiginit">(),
    attach<"OrderBookListener_swiginit">(),
    attach<"OrderTracker_swiginit">(),
    attach<"OrderTrackerMap_swiginit">(),
    attach<"DepthOrderBookBboListener_swiginit">(),
    attach<"SimpleOrderBook_swiginit">(),
};

}  // namespace
