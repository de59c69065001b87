// Vm methods that queue edits to the chart parts of a loaded package. Each is
// one row on the shared path of vm_object_edits.h.
#include "lib/vm_object_edits.h"
#include "vm/objects/chart_setters.h"

namespace verdamo_binding {

namespace {

const ObjectEditMethod SET_CHART_TITLE{
    {"set_chart_title", {Param::str("chart_part"), Param::str("text")}},
    VD_DOC("set_chart_title($self, chart_part, text)",
           "Queue a new title for a chart part of the loaded package, applied when it is saved as XLSX or XLSM."),
    [](vm::Vm& m, const BoundArgs& a) { return no_value(vm::set_chart_title(m, a.str(0), a.str(1))); }};

}  // namespace

PyMethodDef VM_CHART_METHODS[] = {
    object_edit_def<SET_CHART_TITLE>(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace verdamo_binding
