// ComparablePrice, the module-level price comparisons and Order.
#include "frame/kit.h"
#include "frame/table.h"

#include "book/comparable_price.h"
#include "book/order.h"

#include <ostream>

namespace {

using namespace kit;
using vantrel::book::ComparablePrice;
using vantrel::book::Order;
using vantrel::book::Price;

using PriceArg = U64<"vantrel::book::Price">;
using ConstPrice = Self<const ComparablePrice, types::ComparablePrice, "vantrel::book::ComparablePrice const *">;
using OtherPrice = Ref<const ComparablePrice, types::ComparablePrice, "vantrel::book::ComparablePrice const &">;
using ConstOrder = Self<const Order, types::Order, "vantrel::book::Order const *">;
using Stream = Ref<std::ostream, types::Ostream, "std::ostream &">;

// Both name const targets of const objects, so the lambdas that take P or O only read the native
// value. The two deleters need a target of the non-const type and therefore spell it out instead.
typedef const Target<const ComparablePrice> &P;
typedef const Target<const Order> &O;

// Member comparisons: the ComparablePrice form first, then the Price form.
#define VANTREL_COMPARE(NAME, OP)                                                          \
  op<"ComparablePrice_" NAME, Sig<[](P a, const ComparablePrice &b) { return (*a OP b); }, \
                                 ConstPrice, OtherPrice>,                                 \
     Sig<[](P a, Price b) { return (*a OP b); }, ConstPrice, PriceArg>>()
// One form only: the right operand must convert as a Price, so these entries do not accept a
// second ComparablePrice the way the pairs built by VANTREL_COMPARE do.
#define VANTREL_COMPARE_PRICE(NAME, OP) \
  op<"ComparablePrice_" NAME, Sig<[](P a, Price b) { return (*a OP b); }, ConstPrice, PriceArg>>()
// A Price on the left, a ComparablePrice on the right.
#define VANTREL_REFLECTED(NAME, OP) \
  op<NAME, Sig<[](Price a, const ComparablePrice &b) { return (a OP b); }, PriceArg, OtherPrice>>()

// Member entries carry the class prefix and module-level ones do not: "__lt__" becomes
// "ComparablePrice___lt__" through VANTREL_COMPARE but stays "__lt__" through VANTREL_REFLECTED.
// The two are different functions and must keep their operand order: the first evaluates key <
// price, the second price < key. Swapping the operands in either macro would turn each ordering
// into its opposite.
Table functions{
    def<"new_ComparablePrice", [](bool buy, Price price) {
          // The side comes first, then the price: (true, 1250) makes a buy key at 1250. The key is
          // allocated on the heap because the Python object made for it outlasts this call;
          // delete_ComparablePrice is the matching release.
          return constructed(new ComparablePrice(buy, price), types::ComparablePrice);
        }, Bool<"bool">, PriceArg>(),
    def<"ComparablePrice_matches", [](P a, Price b) { return a->matches(b); }, ConstPrice, PriceArg>(),
    VANTREL_COMPARE("__lt__", <),
    VANTREL_COMPARE_PRICE("__le__", <=),
    VANTREL_COMPARE_PRICE("__ge__", >=),
    VANTREL_COMPARE("__eq__", ==),
    VANTREL_COMPARE("__ne__", !=),
    VANTREL_COMPARE("__gt__", >),
    def<"ComparablePrice_price", [](P a) { return a->price(); }, ConstPrice>(),
    def<"ComparablePrice_isBuy", [](P a) { return a->isBuy(); }, ConstPrice>(),
    def<"ComparablePrice_isMarket", [](P a) { return a->isMarket(); }, ConstPrice>(),
    def<"delete_ComparablePrice", [](const Target<ComparablePrice> &t) { destroy(t); },
        Doomed<ComparablePrice, types::ComparablePrice, "vantrel::book::ComparablePrice *">>(),

    VANTREL_REFLECTED("__lt__", <),
    VANTREL_REFLECTED("__gt__", >),
    VANTREL_REFLECTED("__eq__", ==),
    VANTREL_REFLECTED("__ne__", !=),
    VANTREL_REFLECTED("__le__", <=),
    VANTREL_REFLECTED("__ge__", >=),
    op<"__lshift__", Sig<[](std::ostream &out, const ComparablePrice &key) {
                           out << key;
                           // Returns the very stream that was passed in, as the C++ operator does,
                           // so that a further << can be applied to the result. The stream stays
                           // the caller's; no new one is made.
                           return reference(&out, types::Ostream);
                         }, Stream, OtherPrice>>(),

    def<"Order_is_limit", [](O o) { return o->is_limit(); }, ConstOrder>(),
    def<"Order_is_buy", [](O o) { return o->is_buy(); }, ConstOrder>(),
    def<"Order_price", [](O o) { return o->price(); }, ConstOrder>(),
    def<"Order_stop_price", [](O o) { return o->stop_price(); }, ConstOrder>(),
    def<"Order_order_qty", [](O o) { return o->order_qty(); }, ConstOrder>(),
    def<"Order_all_or_none", [](O o) { return o->all_or_none(); }, ConstOrder>(),
    def<"Order_immediate_or_cancel", [](O o) { return o->immediate_or_cancel(); }, ConstOrder>(),
    // An Order is destroyed only through its concrete type, which a bare
    // Order pointer does not tell: the wrapper is detached, nothing freed.
    def<"delete_Order", [](const Target<Order> &t) { detach(t); },
        Doomed<Order, types::Order, "vantrel::book::Order *">>(),
};

}  // namespace
