// DepthLevel: one aggregated price level, free-standing or a slot of a depth.
#include "frame/kit.h"
#include "frame/table.h"

#include "book/depth_level.h"

namespace {

using namespace kit;
using vantrel::book::ChangeId;
using vantrel::book::DepthLevel;
using vantrel::book::Price;
using vantrel::book::Quantity;

using ConstLevel = Self<const DepthLevel, types::DepthLevel, "vantrel::book::DepthLevel const *">;
using MutLevel = Self<DepthLevel, types::DepthLevel, "vantrel::book::DepthLevel *">;
using PriceArg = U64<"vantrel::book::Price">;
using QtyArg = U64<"vantrel::book::Quantity">;
using ChangeArg = U32<"vantrel::book::ChangeId">;

// C goes with ConstLevel and L with MutLevel in the table, so a lambda that changes the level has
// to take L.
typedef const Target<const DepthLevel> &C;
typedef const Target<DepthLevel> &L;

// Written out rather than declared with def<>: the kit's shape for a
// function without arguments does not compile under -Werror
// (unused-but-set-parameter in Sig::convert_all).
PyObject *new_level(PyObject *, PyObject *) {
  // Python calls this function directly through the table, so an exception, such as bad_alloc from
  // new, has to be caught here and must not unwind into the interpreter.
  try {
    DepthLevel *level = new DepthLevel;
    PyObject *result = constructed(level, types::DepthLevel);
    // Until a Python object exists, the level still belongs to this function. On failure it is
    // deleted here and the null result is passed on.
    if (!result) delete level;
    return result;
  } catch (...) {
    translate_exception();
    return nullptr;
  }
}

// The texts stand in the same order as the Sig forms given to overloaded<> below: four values
// first, then three. Keep both lists in step when adding or moving a form.
constexpr const char *set_prototypes[] = {
    "vantrel::book::DepthLevel::set(vantrel::book::Price,vantrel::book::Quantity,uint32_t,vantrel::book::ChangeId)",
    "vantrel::book::DepthLevel::set(vantrel::book::Price,vantrel::book::Quantity,uint32_t)",
};

// The setter comes first here and in the table. The forms differ in argument count: a level with a
// change id fits the setter, a level alone fits the getter.
constexpr const char *last_change_prototypes[] = {
    "vantrel::book::DepthLevel::last_change(vantrel::book::ChangeId)",
    "vantrel::book::DepthLevel::last_change() const",
};

// The first entry is a plain method record, because new_level is already a finished C function;
// METH_NOARGS matches its unused second parameter. The doubled underscore in last_change__set and
// last_change__get comes from the field last_change_, which these two access directly, while
// DepthLevel_last_change goes through the methods of that name.
Table functions{
    {"new_DepthLevel", new_level, METH_NOARGS, nullptr},
    def<"DepthLevel_price", [](C l) { return l->price(); }, ConstLevel>(),
    def<"DepthLevel_order_count", [](C l) { return l->order_count(); }, ConstLevel>(),
    def<"DepthLevel_aggregate_qty", [](C l) { return l->aggregate_qty(); }, ConstLevel>(),
    def<"DepthLevel_is_excess", [](C l) { return l->is_excess(); }, ConstLevel>(),
    def<"DepthLevel_init", [](L l, Price price, bool is_excess) { l->init(price, is_excess); }, MutLevel, PriceArg,
        Bool<"bool">>(),
    def<"DepthLevel_add_order", [](L l, Quantity qty) { l->add_order(qty); }, MutLevel, QtyArg>(),
    def<"DepthLevel_increase_qty", [](L l, Quantity qty) { l->increase_qty(qty); }, MutLevel, QtyArg>(),
    def<"DepthLevel_decrease_qty", [](L l, Quantity qty) { l->decrease_qty(qty); }, MutLevel, QtyArg>(),
    overloaded<"DepthLevel_set", set_prototypes,
               Sig<[](L l, Price price, Quantity qty, uint32_t count, ChangeId change) {
                     // For example, (level, 100, 50, 2, 7) sets price 100, quantity 50, count 2
                     // and change id 7. Without the 7 the second form applies, and the native
                     // three-argument call decides what becomes of the change id.
                     l->set(price, qty, count, change);
                   }, MutLevel, PriceArg, QtyArg, U32<"uint32_t">, ChangeArg>,
               Sig<[](L l, Price price, Quantity qty, uint32_t count) { l->set(price, qty, count); }, MutLevel,
                   PriceArg, QtyArg, U32<"uint32_t">>>(),
    def<"DepthLevel_close_order", [](L l, Quantity qty) { return l->close_order(qty); }, MutLevel, QtyArg>(),
    overloaded<"DepthLevel_last_change", last_change_prototypes,
               Sig<[](L l, ChangeId change) { l->last_change(change); }, MutLevel, ChangeArg>,
               Sig<[](C l) { return l->last_change(); }, ConstLevel>>(),
    def<"DepthLevel_changed_since", [](C l, ChangeId published) { return l->changed_since(published); },
        ConstLevel, ChangeArg>(),
    def<"DepthLevel_last_change__set", [](L l, ChangeId change) { l->last_change_ = change; }, MutLevel,
        ChangeArg>(),
    def<"DepthLevel_last_change__get", [](L l) { return l->last_change_; }, MutLevel>(),
    // A slot of a depth is never destroyed here: only its wrapper lets go.
    def<"delete_DepthLevel", [](L l) { destroy(l); }, Doomed<DepthLevel, types::DepthLevel, "vantrel::book::DepthLevel *">>(),
};

}  // namespace
