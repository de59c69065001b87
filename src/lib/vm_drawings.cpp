// Vm methods that queue edits to the drawing parts of a loaded package: rows
// on the shared path of vm_object_edits.h.
#include "lib/vm_object_edits.h"
#include "vm/objects/drawing_setters.h"

namespace verdamo_binding {

namespace {

constexpr Param DRAWING = Param::str("drawing_part");
constexpr Param ANCHOR = Param::u64("anchor_index");

const ObjectEditMethod SET_DRAWING_ANCHOR{
    {"set_drawing_anchor",
     {DRAWING, ANCHOR, Param::u32("from_row"), Param::u32("from_col"), Param::u32("to_row"), Param::u32("to_col")}},
    VD_DOC("set_drawing_anchor($self, drawing_part, anchor_index, from_row, from_col, to_row, to_col)",
           "Queue new start and end cells (1-based) for a two-cell anchor of a drawing part, the two-cell anchors "
           "counted from 0 in document order; the offsets inside the cells stay."),
    [](vm::Vm& m, const BoundArgs& a) {
        return no_value(vm::set_drawing_anchor(m, a.str(0), a.u64(1), a.u32(2), a.u32(3), a.u32(4), a.u32(5)));
    }};

}  // namespace

PyMethodDef VM_DRAWING_METHODS[] = {
    object_edit_def<SET_DRAWING_ANCHOR>(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace verdamo_binding
