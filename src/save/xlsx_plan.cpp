#include "save/xlsx_plan.h"

#include "save/output_path.h"
#include "types/unicode.h"
#include "vm/vm.h"

namespace save {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Status;

namespace {

// Model state the writer cannot put into the file yet is refused, never dropped.
Status refuse_what_would_be_lost(const vm::Vm& vm) {
    for (const std::string& key : vm.sheet_order) {
        if (auto it = vm.tables.find(key); it != vm.tables.end() && !it->second.empty())
            return failf("saving tables as XLSX is not available yet (sheet '{}')", key);
        if (vm.autofilters.count(key)) return failf("saving autofilters as XLSX is not available yet (sheet '{}')", key);
        if (auto it = vm.data_validations.find(key); it != vm.data_validations.end() && !it->second.empty())
            return failf("saving data validations as XLSX is not available yet (sheet '{}')", key);
    }
    return {};
}

}  // namespace

bool has_source_package(const vm::Vm& vm) {
    if (!vm.source_path) return false;
    std::string lower = verdamo_types::ascii_lower(*vm.source_path);
    return lower.ends_with(".xlsx") || lower.ends_with(".xlsm");
}

verdamo_types::Result<XlsxSavePlan> plan_xlsx_save(const vm::Vm& vm, std::string_view path) {
    if (has_source_package(vm)) return fail("saving a loaded workbook as XLSX is not available yet");
    VD_CHECK(refuse_what_would_be_lost(vm));

    XlsxSavePlan plan;
    std::vector<std::string> order = vm.sheet_order;
    plan.string_index = build_shared_string_index(vm, order, &plan.text_positions);
    auto ext = path_extension(path);
    plan.macro_enabled_output = ext && verdamo_types::ascii_lower(*ext) == "xlsm";
    plan.worksheet_plans = build_worksheet_plans(vm, order, std::nullopt);
    // Date serials mean other days in the 1904 system; the file must say so.
    if (vm.date1904) plan.workbook_children.workbook_pr = "<workbookPr date1904=\"1\"/>";
    VD_CHECK(check_output_sheets(plan.worksheet_plans));
    // ---- styles seam: pending style edits resolve before any part is written ----
    if (has_pending_styles(vm)) plan.styles = VD_TRY(resolve_pending_styles(vm, styles_text_to_start_from(std::nullopt)));
    return plan;
}

}  // namespace save
