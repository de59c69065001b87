#include "vm/objects/chart_setters.h"

#include "vm/objects/edit_rules.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::Status;

Status set_chart_title(Vm& vm, std::string_view chart_part, std::string_view text) {
    VD_CHECK(check_edit_target(vm, EditKind::ChartTitle, chart_part));
    if (text.size() > EDIT_TEXT_MAX_BYTES) return fail("chart title must be at most 16384 bytes");
    if (has_control_char(text)) return fail("chart title contains a control character");
    put_edit(vm.chart_edits.chart_titles, chart_part, ChartTitleEdit{std::string(text)});
    return {};
}

}  // namespace vm
