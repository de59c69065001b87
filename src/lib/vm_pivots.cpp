// Vm methods that queue edits to the pivot cache parts of a loaded package:
// rows on the shared path of vm_object_edits.h.
#include "lib/vm_object_edits.h"
#include "vm/objects/pivot_setters.h"

namespace verdamo_binding {

namespace {

// All three callbacks read this argument back as a.str(0), so it has to stay first in each
// parameter list below.
constexpr Param CACHE = Param::str("cache_part");

// This is a named object at namespace scope because object_edit_def takes it as a template
// argument in the table at the end. Both sheet and reference admit None, which is why the callback
// reads them with opt_str and not str.
const ObjectEditMethod SET_PIVOT_WORKSHEET_SOURCE{
    {"set_pivot_worksheet_source",
     {CACHE, Param::str("sheet").none_allowed(), Param::str("reference").none_allowed()}},
    VD_DOC("set_pivot_worksheet_source($self, cache_part, sheet, reference)",
           "Queue a new worksheet source for a pivot cache: sheet (a sheet of the workbook; a name no sheet has "
           "raises ValueError \"Sheet 'name' not found\") and reference (an A1 range, \"A1:D20\"), None leaving that "
           "one as it is. Replaces every earlier edit of that cache." CACHE_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // The numbers are positions in the Param list above. Sheet and reference have the same
        // type, so swapping them there without swapping them here would still compile.
        return no_value(vm::set_pivot_worksheet_source(m, a.str(0), a.opt_str(1), a.opt_str(2)));
    }};

const ObjectEditMethod SET_PIVOT_CACHE_FIELD_CAPTION{
    {"set_pivot_cache_field_caption", {CACHE, Param::u64("field_index"), Param::str("caption")}},
    VD_DOC("set_pivot_cache_field_caption($self, cache_part, field_index, caption)",
           "Queue caption as the caption of the cache field at field_index, the fields counted from 0 in document "
           "order." CACHE_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // The getter has to fit the kind of Param at its position: field_index is declared u64 and
        // read with a.u64(1).
        return no_value(vm::set_pivot_cache_field_caption(m, a.str(0), a.u64(1), a.str(2)));
    }};

const ObjectEditMethod SET_PIVOT_CACHE_REFRESH_ON_LOAD{
    {"set_pivot_cache_refresh_on_load", {CACHE, Param::flag("enabled")}},
    VD_DOC("set_pivot_cache_refresh_on_load($self, cache_part, enabled)",
           "Queue whether the pivot cache is refreshed when the workbook is opened (enabled, a bool)."
           CACHE_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        return no_value(vm::set_pivot_cache_refresh_on_load(m, a.str(0), a.flag(1)));
    }};

}  // namespace

// Python walks this array until it meets a null name, so new rows go before the last one.
PyMethodDef VM_PIVOT_METHODS[] = {
    object_edit_def<SET_PIVOT_WORKSHEET_SOURCE>(),
    object_edit_def<SET_PIVOT_CACHE_FIELD_CAPTION>(),
    object_edit_def<SET_PIVOT_CACHE_REFRESH_ON_LOAD>(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace verdamo_binding
