// The module's 64 type records and their cast lists.
#include "type_ids.h"
#include "frame/registry.h"

namespace types {

using frame::CastEntry;
using frame::TypeRecord;

// Derived-to-base conversions of the two casts (casts.cpp).
void *simple_order_to_order(void *p, int *new_memory);
// Both converters are declared outside the unnamed namespace below. Inside it they would get
// internal linkage and no longer match definitions in another source file. The void * parameter
// hides the static type, so p must really point at a depth book, and the compiler can't check
// that.
void *depth_book_to_book(void *p, int *new_memory);

namespace {

// Each row sits at the index its Id names, because the lists below pick rows by Id: records[Order]
// is row 55, _p_vantrel__book__Order. A row inserted without the same change in the enum shifts
// the types of the Ids after it. A surplus row fails to compile, but a missing one silently leaves
// a zeroed record at the end. The order is by bytes, so capitals precede small letters, and
// DepthOrderBookT (52) precedes DepthT (53) because O is below T. The second string holds the C++
// spellings that share the record, separated by |.
TypeRecord records[kCount] = {
    {"_p_Asks",
     "Asks *",
     nullptr, nullptr, nullptr, 0},
    {"_p_Bids",
     "Bids *",
     nullptr, nullptr, nullptr, 0},
    {"_p_CallbackT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_t",
     "vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > >::TypedCallback *|Callback< std::shared_ptr< vantrel::simple::SimpleOrder > > *",
     nullptr, nullptr, nullptr, 0},
    {"_p_Callbacks",
     "Callbacks *",
     nullptr, nullptr, nullptr, 0},
    {"_p_DeferredMatches",
     "DeferredMatches *",
     nullptr, nullptr, nullptr, 0},
    {"_p_DepthTracker",
     "DepthTracker *",
     nullptr, nullptr, nullptr, 0},
    {"_p_FillId",
     "FillId *",
     nullptr, nullptr, nullptr, 0},
    {"_p_MyClass",
     "MyClass *",
     nullptr, nullptr, nullptr, 0},
    {"_p_SimpleCallback",
     "SimpleCallback *",
     nullptr, nullptr, nullptr, 0},
    {"_p_Tracker",
     "Tracker *",
     nullptr, nullptr, nullptr, 0},
    {"_p_TrackerMap",
     "TrackerMap *",
     nullptr, nullptr, nullptr, 0},
    {"_p_TrackerVec",
     "TrackerVec *",
     nullptr, nullptr, nullptr, 0},
    {"_p_TradeListenerT_vantrel__book__OrderBookT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_t_t",
     "vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > >::TypedTradeListener *|TradeListener< vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > > > *",
     nullptr, nullptr, nullptr, 0},
    {"_p_TypedBboListener",
     "TypedBboListener *",
     nullptr, nullptr, nullptr, 0},
    {"_p_TypedCallback",
     "TypedCallback *",
     nullptr, nullptr, nullptr, 0},
    {"_p_TypedDepthListener",
     "TypedDepthListener *",
     nullptr, nullptr, nullptr, 0},
    {"_p_TypedOrderBookListener",
     "TypedOrderBookListener *",
     nullptr, nullptr, nullptr, 0},
    {"_p_TypedOrderListener",
     "TypedOrderListener *",
     nullptr, nullptr, nullptr, 0},
    {"_p_TypedTradeListener",
     "TypedTradeListener *",
     nullptr, nullptr, nullptr, 0},
    {"_p_allocator_type",
     "allocator_type *",
     nullptr, nullptr, nullptr, 0},
    {"_p_char",
     "char *",
     nullptr, nullptr, nullptr, 0},
    {"_p_difference_type",
     "difference_type *",
     nullptr, nullptr, nullptr, 0},
    {"_p_int",
     "intptr_t *|int *|int_least32_t *|int_fast32_t *|int32_t *|int_fast16_t *",
     nullptr, nullptr, nullptr, 0},
    {"_p_key_type",
     "key_type *",
     nullptr, nullptr, nullptr, 0},
    {"_p_long_long",
     "int_least64_t *|int_fast64_t *|int64_t *|long long *|intmax_t *",
     nullptr, nullptr, nullptr, 0},
    {"_p_mapped_type",
     "mapped_type *",
     nullptr, nullptr, nullptr, 0},
    {"_p_p_PyObject",
     "PyObject **",
     nullptr, nullptr, nullptr, 0},
    {"_p_short",
     "short *|int_least16_t *|int16_t *",
     nullptr, nullptr, nullptr, 0},
    {"_p_signed_char",
     "signed char *|int_least8_t *|int_fast8_t *|int8_t *",
     nullptr, nullptr, nullptr, 0},
    {"_p_size_type",
     "size_type *",
     nullptr, nullptr, nullptr, 0},
    {"_p_std__allocatorT_std__pairT_vantrel__book__ComparablePrice_const_vantrel__book__OrderTrackerT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_t_t_t",
     "std::multimap< vantrel::book::ComparablePrice,vantrel::book::OrderTracker< std::shared_ptr< vantrel::simple::SimpleOrder > > >::allocator_type *|std::allocator< std::pair< vantrel::book::ComparablePrice const,vantrel::book::OrderTracker< std::shared_ptr< vantrel::simple::SimpleOrder > > > > *",
     nullptr, nullptr, nullptr, 0},
    {"_p_std__allocatorT_vantrel__book__DepthLevel_p_t",
     "std::vector< vantrel::book::DepthLevel * >::allocator_type *|std::allocator< vantrel::book::DepthLevel * > *",
     nullptr, nullptr, nullptr, 0},
    {"_p_std__exception",
     "std::exception *",
     nullptr, nullptr, nullptr, 0},
    {"_p_std__invalid_argument",
     "std::invalid_argument *",
     nullptr, nullptr, nullptr, 0},
    {"_p_std__lessT_vantrel__book__ComparablePrice_t",
     "std::less< vantrel::book::ComparablePrice > *",
     nullptr, nullptr, nullptr, 0},
    {"_p_std__listT_std__multimapT_vantrel__book__ComparablePrice_vantrel__book__OrderTrackerT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_t_std__lessT_vantrel__book__ComparablePrice_t_std__allocatorT_std__pairT_vantrel__book__ComparablePrice_const_vantrel__book__OrderTrackerT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_t_t_t_t__iterator_t",
     "vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > >::DeferredMatches *|std::list< std::multimap< vantrel::book::ComparablePrice,vantrel::book::OrderTracker< std::shared_ptr< vantrel::simple::SimpleOrder > > >::iterator > *",
     nullptr, nullptr, nullptr, 0},
    {"_p_std__multimapT_vantrel__book__ComparablePrice_vantrel__book__OrderTrackerT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_t_std__lessT_vantrel__book__ComparablePrice_t_std__allocatorT_std__pairT_vantrel__book__ComparablePrice_const_vantrel__book__OrderTrackerT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_t_t_t_t",
     "std::multimap< vantrel::book::ComparablePrice,vantrel::book::OrderTracker< std::shared_ptr< vantrel::simple::SimpleOrder > > > *|std::multimap< vantrel::book::ComparablePrice,vantrel::book::OrderTracker< std::shared_ptr< vantrel::simple::SimpleOrder > >,std::less< vantrel::book::ComparablePrice >,std::allocator< std::pair< vantrel::book::ComparablePrice const,vantrel::book::OrderTracker< std::shared_ptr< vantrel::simple::SimpleOrder > > > > > *|vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > >::TrackerMap *",
     nullptr, nullptr, nullptr, 0},
    {"_p_std__ostream",
     "std::ostream *",
     nullptr, nullptr, nullptr, 0},
    {"_p_std__shared_ptrT_vantrel__simple__SimpleOrder_t",
     "std::shared_ptr< vantrel::simple::SimpleOrder > *",
     nullptr, nullptr, nullptr, 0},
    {"_p_std__vectorT_CallbackT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_t_std__allocatorT_CallbackT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_t_t_t",
     "vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > >::Callbacks *|std::vector< Callback< std::shared_ptr< vantrel::simple::SimpleOrder > >,std::allocator< Callback< std::shared_ptr< vantrel::simple::SimpleOrder > > > > *",
     nullptr, nullptr, nullptr, 0},
    {"_p_std__vectorT_vantrel__book__DepthLevel_p_std__allocatorT_vantrel__book__DepthLevel_p_t_t",
     "std::vector< vantrel::book::DepthLevel *,std::allocator< vantrel::book::DepthLevel * > > *|std::vector< vantrel::book::DepthLevel * > *",
     nullptr, nullptr, nullptr, 0},
    {"_p_swig__SwigPyIterator",
     "swig::SwigPyIterator *",
     nullptr, nullptr, nullptr, 0},
    {"_p_unsigned_char",
     "unsigned char *|uint_least8_t *|uint_fast8_t *|uint8_t *",
     nullptr, nullptr, nullptr, 0},
    {"_p_unsigned_int",
     "vantrel::book::OrderConditions *|uintptr_t *|uint_least32_t *|uint_fast32_t *|uint32_t *|vantrel::book::ChangeId *|unsigned int *|vantrel::book::FillId *|uint_fast16_t *",
     nullptr, nullptr, nullptr, 0},
    {"_p_unsigned_long_long",
     "uint_least64_t *|uint_fast64_t *|vantrel::book::Cost *|uint64_t *|vantrel::book::Quantity *|unsigned long long *|vantrel::book::Price *|uintmax_t *",
     nullptr, nullptr, nullptr, 0},
    {"_p_unsigned_short",
     "unsigned short *|uint_least16_t *|uint16_t *",
     nullptr, nullptr, nullptr, 0},
    {"_p_value_type",
     "value_type *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__book__BboListenerT_vantrel__book__DepthOrderBookT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_5_t_t",
     "vantrel::book::BboListener< vantrel::book::DepthOrderBook< std::shared_ptr< vantrel::simple::SimpleOrder >,5 > > *|vantrel::book::DepthOrderBook< std::shared_ptr< vantrel::simple::SimpleOrder >,5 >::TypedBboListener *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__book__CallbackT_vantrel__simple__SimpleOrder_p_t",
     "vantrel::book::Callback< vantrel::simple::SimpleOrder * > *|vantrel::simple::SimpleOrderBook< 5 >::SimpleCallback *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__book__ComparablePrice",
     "std::multimap< vantrel::book::ComparablePrice,vantrel::book::OrderTracker< std::shared_ptr< vantrel::simple::SimpleOrder > > >::key_type *|vantrel::book::ComparablePrice *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__book__DepthLevel",
     "vantrel::book::DepthLevel *|std::vector< vantrel::book::DepthLevel * >::value_type",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__book__DepthListenerT_vantrel__book__DepthOrderBookT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_5_t_t",
     "vantrel::book::DepthListener< vantrel::book::DepthOrderBook< std::shared_ptr< vantrel::simple::SimpleOrder >,5 > > *|vantrel::book::DepthOrderBook< std::shared_ptr< vantrel::simple::SimpleOrder >,5 >::TypedDepthListener *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__book__DepthOrderBookT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_5_t",
     "vantrel::book::DepthOrderBook< std::shared_ptr< vantrel::simple::SimpleOrder >,5 > *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__book__DepthT_5_t",
     "vantrel::book::Depth< 5 > *|vantrel::book::DepthOrderBook< std::shared_ptr< vantrel::simple::SimpleOrder >,5 >::DepthTracker *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__book__Logger",
     "vantrel::book::Logger *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__book__Order",
     "vantrel::book::Order *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__book__OrderBookListenerT_vantrel__book__DepthOrderBookT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_5_t_t",
     "vantrel::book::OrderBookListener< vantrel::book::DepthOrderBook< std::shared_ptr< vantrel::simple::SimpleOrder >,5 > > *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__book__OrderBookListenerT_vantrel__book__OrderBookT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_t_t",
     "vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > >::TypedOrderBookListener *|vantrel::book::OrderBookListener< vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > > > *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__book__OrderBookListenerT_vantrel__simple__SimpleOrderBookT_5_t_t",
     "vantrel::book::OrderBookListener< vantrel::simple::SimpleOrderBook< 5 > > *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__book__OrderBookT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_t",
     "vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > > *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__book__OrderListenerT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_t",
     "vantrel::book::OrderListener< std::shared_ptr< vantrel::simple::SimpleOrder > > *|vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > >::TypedOrderListener *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__book__OrderTrackerT_std__shared_ptrT_vantrel__simple__SimpleOrder_t_t",
     "vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > >::Tracker *|std::multimap< vantrel::book::ComparablePrice,vantrel::book::OrderTracker< std::shared_ptr< vantrel::simple::SimpleOrder > > >::mapped_type *|vantrel::book::OrderTracker< std::shared_ptr< vantrel::simple::SimpleOrder > > *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__simple__SimpleOrder",
     "vantrel::simple::SimpleOrder *",
     nullptr, nullptr, nullptr, 0},
    {"_p_vantrel__simple__SimpleOrderBookT_5_t",
     "vantrel::simple::SimpleOrderBook< 5 > *",
     nullptr, nullptr, nullptr, 0},
};

// A cast list belongs to the type that is wanted, and its entries name the types whose pointers
// can be given for it. The first entry is the type itself, with a null converter because the
// address needs no change. The all-null entry marks the end: the list carries no length, so a walk
// without it would run past the array. The lists here share this shape, except that Order and
// OrderBook have one more entry before the end.
CastEntry casts_BareAsks[] = {{&records[BareAsks], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_BareBids[] = {{&records[BareBids], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// Holds the callback over shared pointers under its full spellings. The bare name TypedCallback is
// record 14 with its own list, and no entry links the two.
CastEntry casts_Callback[] = {{&records[Callback], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The bare spelling Callbacks * is kept apart from the qualified OrderBook< ... >::Callbacks *,
// which is an alias within CallbackVector, record 39.
CastEntry casts_BareCallbacks[] = {{&records[BareCallbacks], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The qualified DeferredMatches * belongs to DeferredMatchList, record 35. A pointer typed by that
// record finds no entry here.
CastEntry casts_BareDeferredMatches[] = {{&records[BareDeferredMatches], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// Inside DepthOrderBook the name DepthTracker is an alias of Depth< 5 >, so its qualified spelling
// is in record 53 and only the bare one is here.
CastEntry casts_BareDepthTracker[] = {{&records[BareDepthTracker], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// Covers FillId * without its namespace. The qualified vantrel::book::FillId * is one of the
// spellings of unsigned int * in record 43.
CastEntry casts_BareFillId[] = {{&records[BareFillId], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_BareMyClass[] = {{&records[BareMyClass], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The qualified SimpleCallback * shares record 48 with Callback< SimpleOrder * >. That is the
// record SimpleOrderBook_perform_callback asks for, not this one.
CastEntry casts_BareSimpleCallback[] = {{&records[BareSimpleCallback], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// Tracker is a prefix of the next two names, so it sorts before both. The qualified Tracker * is
// an alias in OrderTracker, record 61.
CastEntry casts_BareTracker[] = {{&records[BareTracker], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The qualified TrackerMap * is found in OrderTrackerMap, record 36, beside the two multimap
// spellings.
CastEntry casts_BareTrackerMap[] = {{&records[BareTrackerMap], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// Unlike TrackerMap, this name has no qualified spelling in another record, so this is its one
// place in the table.
CastEntry casts_BareTrackerVec[] = {{&records[BareTrackerVec], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The mangled name of this listener starts with TradeListenerT and has no namespace in front. It
// therefore sorts among the bare names at 12, far from the other listener templates, which start
// at 47.
CastEntry casts_TradeListener[] = {{&records[TradeListener], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_BareTypedBboListener[] = {{&records[BareTypedBboListener], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_BareTypedCallback[] = {{&records[BareTypedCallback], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_BareTypedDepthListener[] = {{&records[BareTypedDepthListener], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_BareTypedOrderBookListener[] = {{&records[BareTypedOrderBookListener], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_BareTypedOrderListener[] = {{&records[BareTypedOrderListener], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_BareTypedTradeListener[] = {{&records[BareTypedTradeListener], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// Two records carry a qualified allocator_type *: 30 for the multimap and 31 for the vector. The
// bare name could mean either, and it is linked to neither.
CastEntry casts_RawAllocatorType[] = {{&records[RawAllocatorType], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// In C++ char, signed char and unsigned char are three distinct types. They have separate records
// here too (20, 28 and 42), with int8_t * under the signed one and uint8_t * under the unsigned
// one.
CastEntry casts_Char[] = {{&records[Char], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_RawDifferenceType[] = {{&records[RawDifferenceType], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The grouping follows the spellings in the row: int_fast16_t * is filed here with int *, while
// int16_t * and int_least16_t * are with short * in record 27.
CastEntry casts_RawInt[] = {{&records[RawInt], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The multimap's qualified key_type * is an alias of ComparablePrice * in record 49, which this
// list doesn't name.
CastEntry casts_RawKeyType[] = {{&records[RawKeyType], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// Signed and unsigned 64-bit pointers don't convert into each other: this list lacks record 44,
// where Price *, Quantity * and Cost * are spelled.
CastEntry casts_RawLongLong[] = {{&records[RawLongLong], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The multimap's qualified mapped_type * is filed with OrderTracker, record 61.
CastEntry casts_RawMappedType[] = {{&records[RawMappedType], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The mangled name repeats p_ once for each level of pointer, so PyObject ** becomes
// _p_p_PyObject.
CastEntry casts_RawPPyObject[] = {{&records[RawPPyObject], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_RawShort[] = {{&records[RawShort], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_RawSignedChar[] = {{&records[RawSignedChar], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_RawSizeType[] = {{&records[RawSizeType], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_TrackerMapAllocator[] = {{&records[TrackerMapAllocator], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_DepthLevelAllocator[] = {{&records[DepthLevelAllocator], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// std::invalid_argument derives from std::exception in C++, but this table knows just the
// conversions that are entered. Record 33 has no entry here, so no conversion between the two is
// offered.
CastEntry casts_StdException[] = {{&records[StdException], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_InvalidArgument[] = {{&records[InvalidArgument], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_PriceLess[] = {{&records[PriceLess], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_DeferredMatchList[] = {{&records[DeferredMatchList], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The row spells the multimap both with and without its default comparator and allocator. Both
// name the same C++ type, so they must stay in one record.
CastEntry casts_OrderTrackerMap[] = {{&records[OrderTrackerMap], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_Ostream[] = {{&records[Ostream], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// This is a pointer to the shared pointer object, not to the order it holds. Neither SimpleOrder
// nor Order lists it, because changing the address can't turn one into the other; the shared
// pointer has to be read first.
CastEntry casts_SimpleOrderPtr[] = {{&records[SimpleOrderPtr], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_CallbackVector[] = {{&records[CallbackVector], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The vector is spelled with and without its default allocator, as one type. Its elements are
// DepthLevel pointers, so destroying such a vector doesn't destroy the levels.
CastEntry casts_DepthLevelVector[] = {{&records[DepthLevelVector], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_SwigPyIterator[] = {{&records[SwigPyIterator], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_RawUnsignedChar[] = {{&records[RawUnsignedChar], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// OrderConditions, ChangeId and FillId are spelled in this one record with unsigned int. A pointer
// to one of them is therefore accepted for another, and the type check can't catch a mix-up.
CastEntry casts_RawUnsignedInt[] = {{&records[RawUnsignedInt], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// Price, Quantity and Cost share this record in the same way, so a Quantity * passes where a Price
// * is expected.
CastEntry casts_RawUnsignedLongLong[] = {{&records[RawUnsignedLongLong], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_RawUnsignedShort[] = {{&records[RawUnsignedShort], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The vector's qualified value_type isn't tied to this bare name. It is in the DepthLevel row,
// record 50.
CastEntry casts_RawValueType[] = {{&records[RawValueType], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_BboListener[] = {{&records[BboListener], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// This callback is built over plain SimpleOrder pointers, while Callback (2) is built over shared
// pointers. They are unrelated template instances, so neither list names the other.
CastEntry casts_SimpleBookCallback[] = {{&records[SimpleBookCallback], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_ComparablePrice[] = {{&records[ComparablePrice], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The second spelling in this row, the vector's value_type, has no star because the element type
// is already DepthLevel *.
CastEntry casts_DepthLevel[] = {{&records[DepthLevel], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_DepthListener[] = {{&records[DepthListener], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The conversion between the books runs one way. This list has no entry for OrderBook, so a
// pointer known just as the base isn't accepted as a depth book; the opposite direction is in the
// OrderBook list.
CastEntry casts_DepthOrderBook[] = {{&records[DepthOrderBook], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_Depth[] = {{&records[Depth], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_Logger[] = {{&records[Logger], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// An Order * can be given as itself or as a SimpleOrder. For a SimpleOrder (62), the first entry
// (55) doesn't match, the second does, and simple_order_to_order supplies the base address. The
// converter is needed because the base part of an object need not start at the address of the
// whole object. Without this entry a SimpleOrder would be refused where an Order is asked for.
CastEntry casts_Order[] = {{&records[Order], nullptr, nullptr, nullptr}, {&records[SimpleOrder], simple_order_to_order, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The three OrderBookListener records (56, 57 and 58) differ in the book they are built for.
// Although a depth book converts to OrderBook, a listener template over one isn't derived from the
// same template over the other, so these lists have no link.
CastEntry casts_DepthBookListener[] = {{&records[DepthBookListener], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_PlainBookListener[] = {{&records[PlainBookListener], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_SimpleBookListener[] = {{&records[SimpleBookListener], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The second entry lets functions that want the base book take a DepthOrderBook (52) as well,
// through depth_book_to_book. SimpleOrderBook (63) isn't entered, so a simple book isn't accepted
// here.
CastEntry casts_OrderBook[] = {{&records[OrderBook], nullptr, nullptr, nullptr}, {&records[DepthOrderBook], depth_book_to_book, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_OrderListener[] = {{&records[OrderListener], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
CastEntry casts_OrderTracker[] = {{&records[OrderTracker], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// A SimpleOrder is wanted here by its own type, so an Order * isn't accepted: going from base to
// derived would need a check at run time, and no converter is entered for it.
CastEntry casts_SimpleOrder[] = {{&records[SimpleOrder], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// One entry is enough for plain and director books alike. new_SimpleOrderBook wraps both as a
// SimpleBook * under this record, so the classes derived from it need no records of their own.
CastEntry casts_SimpleOrderBook[] = {{&records[SimpleOrderBook], nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};

// Lists the records in Id order, so that initial[i] is &records[i]; slot 55, for instance, holds
// Order. The array size catches a surplus line, but a missing one shifts the rest and leaves a
// null at the end. Two swapped lines compile without complaint and make an Id yield another type.
TypeRecord *initial[kCount] = {
    &records[BareAsks],
    &records[BareBids],
    &records[Callback],
    &records[BareCallbacks],
    &records[BareDeferredMatches],
    &records[BareDepthTracker],
    &records[BareFillId],
    &records[BareMyClass],
    &records[BareSimpleCallback],
    &records[BareTracker],
    &records[BareTrackerMap],
    &records[BareTrackerVec],
    &records[TradeListener],
    &records[BareTypedBboListener],
    &records[BareTypedCallback],
    &records[BareTypedDepthListener],
    &records[BareTypedOrderBookListener],
    &records[BareTypedOrderListener],
    &records[BareTypedTradeListener],
    &records[RawAllocatorType],
    &records[Char],
    &records[RawDifferenceType],
    &records[RawInt],
    &records[RawKeyType],
    &records[RawLongLong],
    &records[RawMappedType],
    &records[RawPPyObject],
    &records[RawShort],
    &records[RawSignedChar],
    &records[RawSizeType],
    &records[TrackerMapAllocator],
    &records[DepthLevelAllocator],
    &records[StdException],
    &records[InvalidArgument],
    &records[PriceLess],
    &records[DeferredMatchList],
    &records[OrderTrackerMap],
    &records[Ostream],
    &records[SimpleOrderPtr],
    &records[CallbackVector],
    &records[DepthLevelVector],
    &records[SwigPyIterator],
    &records[RawUnsignedChar],
    &records[RawUnsignedInt],
    &records[RawUnsignedLongLong],
    &records[RawUnsignedShort],
    &records[RawValueType],
    &records[BboListener],
    &records[SimpleBookCallback],
    &records[ComparablePrice],
    &records[DepthLevel],
    &records[DepthListener],
    &records[DepthOrderBook],
    &records[Depth],
    &records[Logger],
    &records[Order],
    &records[DepthBookListener],
    &records[PlainBookListener],
    &records[SimpleBookListener],
    &records[OrderBook],
    &records[OrderListener],
    &records[OrderTracker],
    &records[SimpleOrder],
    &records[SimpleOrderBook],
};

// Runs parallel to initial: slot i must hold the cast list of the record in slot i. At 59, for
// example, stand records[OrderBook] and casts_OrderBook. If the two arrays got out of step, a type
// would be checked against the list of its neighbour. The separate array is needed because each
// record starts with its own cast field null. A new type thus needs an Id, a row, a cast list and
// a line in both arrays, all at the same position.
CastEntry *initial_casts[kCount] = {
    casts_BareAsks,
    casts_BareBids,
    casts_Callback,
    casts_BareCallbacks,
    casts_BareDeferredMatches,
    casts_BareDepthTracker,
    casts_BareFillId,
    casts_BareMyClass,
    casts_BareSimpleCallback,
    casts_BareTracker,
    casts_BareTrackerMap,
    casts_BareTrackerVec,
    casts_TradeListener,
    casts_BareTypedBboListener,
    casts_BareTypedCallback,
    casts_BareTypedDepthListener,
    casts_BareTypedOrderBookListener,
    casts_BareTypedOrderListener,
    casts_BareTypedTradeListener,
    casts_RawAllocatorType,
    casts_Char,
    casts_RawDifferenceType,
    casts_RawInt,
    casts_RawKeyType,
    casts_RawLongLong,
    casts_RawMappedType,
    casts_RawPPyObject,
    casts_RawShort,
    casts_RawSignedChar,
    casts_RawSizeType,
    casts_TrackerMapAllocator,
    casts_DepthLevelAllocator,
    casts_StdException,
    casts_InvalidArgument,
    casts_PriceLess,
    casts_DeferredMatchList,
    casts_OrderTrackerMap,
    casts_Ostream,
    casts_SimpleOrderPtr,
    casts_CallbackVector,
    casts_DepthLevelVector,
    casts_SwigPyIterator,
    casts_RawUnsignedChar,
    casts_RawUnsignedInt,
    casts_RawUnsignedLongLong,
    casts_RawUnsignedShort,
    casts_RawValueType,
    casts_BboListener,
    casts_SimpleBookCallback,
    casts_ComparablePrice,
    casts_DepthLevel,
    casts_DepthListener,
    casts_DepthOrderBook,
    casts_Depth,
    casts_Logger,
    casts_Order,
    casts_DepthBookListener,
    casts_PlainBookListener,
    casts_SimpleBookListener,
    casts_OrderBook,
    casts_OrderListener,
    casts_OrderTracker,
    casts_SimpleOrder,
    casts_SimpleOrderBook,
};

}  // namespace

// Static storage, so every slot is null at first, including the extra one after the last Id. Code
// that needs a record must run after registration.
TypeRecord *table[kCount + 1];

// The fields are filled by position. The first is the same array that record() reads, so what
// registration stores there is what later lookups return. The count is kCount, which leaves out
// the extra slot and equals the length of both starting arrays. The two null fields have no value
// yet at this point.
frame::TypeModule module = {table, kCount, nullptr, initial, initial_casts, nullptr};

}  // namespace types
