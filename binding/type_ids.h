// Indices of the module's type records, in the byte order of their mangled names.
#pragma once

#include "frame/registry.h"

namespace types {

// Gives each type record a fixed index, which record() turns into the record in use. The enum is
// unscoped, so an Id serves directly as an array index, and kCount is the number of types, not a
// type. The numbers must match the row order in type_table.cpp, so a new type inserted by name
// shifts the ones after it.
enum Id : int {
  BareAsks = 0,
  BareBids = 1,
  Callback = 2,
  BareCallbacks = 3,
  BareDeferredMatches = 4,
  BareDepthTracker = 5,
  BareFillId = 6,
  BareMyClass = 7,
  BareSimpleCallback = 8,
  BareTracker = 9,
  BareTrackerMap = 10,
  BareTrackerVec = 11,
  TradeListener = 12,
  BareTypedBboListener = 13,
  BareTypedCallback = 14,
  BareTypedDepthListener = 15,
  BareTypedOrderBookListener = 16,
  BareTypedOrderListener = 17,
  BareTypedTradeListener = 18,
  RawAllocatorType = 19,
  Char = 20,
  RawDifferenceType = 21,
  RawInt = 22,
  RawKeyType = 23,
  RawLongLong = 24,
  RawMappedType = 25,
  RawPPyObject = 26,
  RawShort = 27,
  RawSignedChar = 28,
  RawSizeType = 29,
  TrackerMapAllocator = 30,
  DepthLevelAllocator = 31,
  StdException = 32,
  InvalidArgument = 33,
  PriceLess = 34,
  DeferredMatchList = 35,
  OrderTrackerMap = 36,
  Ostream = 37,
  SimpleOrderPtr = 38,
  CallbackVector = 39,
  DepthLevelVector = 40,
  SwigPyIterator = 41,
  RawUnsignedChar = 42,
  RawUnsignedInt = 43,
  RawUnsignedLongLong = 44,
  RawUnsignedShort = 45,
  RawValueType = 46,
  BboListener = 47,
  SimpleBookCallback = 48,
  ComparablePrice = 49,
  DepthLevel = 50,
  DepthListener = 51,
  DepthOrderBook = 52,
  Depth = 53,
  Logger = 54,
  Order = 55,
  DepthBookListener = 56,
  PlainBookListener = 57,
  SimpleBookListener = 58,
  OrderBook = 59,
  OrderListener = 60,
  OrderTracker = 61,
  SimpleOrder = 62,
  SimpleOrderBook = 63,
  kCount = 64
};

// Records in use, filled when the module registers its type module.
extern frame::TypeRecord *table[kCount + 1];
// Ties table to the starting records and cast lists, and counts kCount types, without the extra
// slot.
extern frame::TypeModule module;

// Unchecked lookup: the array starts zeroed, so the result is null until registration has filled
// the slot.
inline frame::TypeRecord *record(Id id) { return table[id]; }

}  // namespace types
