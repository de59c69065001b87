#include "save/xlsx_plan.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <set>
#include <system_error>
#include <thread>

#include "reader/text_util.h"
#include "reader/xml_span.h"
#include "save/content_checks.h"
#include "save/defined_names.h"
#include "save/external_link_parts.h"
#include "save/filter_names.h"
#include "save/metadata_part.h"
#include "save/output_path.h"
#include "save/patch_pass.h"
#include "save/save_dispatch.h"
#include "save/source_package.h"
#include "save/source_plan.h"
#include "save/xml_children.h"
#include "types/deadline.h"
#include "types/limits.h"
#include "types/unicode.h"
#include "vm/vm.h"

namespace save {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Status;

namespace {

bool holds_formulas(const vm::Vm& vm) {
    for (const auto& [key, cells] : vm.all_cells())
        for (const vm::CellEntry& e : cells)
            if (e.cell.formula) return true;
    return false;
}

// Formula values computed before the latest edits would show until an
// application recalculates: such a workbook asks for a full calculation on
// load, as other writers do. A recalculated or unedited one is written as is.
void ask_full_calculation_on_load(const vm::Vm& vm, WorkbookSourceChildren& wb) {
    if (!vm.formula_values_stale() || !holds_formulas(vm)) return;
    const int at = child_position("calcPr", WORKBOOK_CHILD_ORDER);
    for (auto& [pos, raw] : wb.others) {
        if (pos != at) continue;
        auto tag = reader::find_next_open_tag(raw, 0);
        if (!tag || reader::local_name(tag->name) != "calcPr") continue;
        raw = reader::with_attr(raw, "fullCalcOnLoad", "1");
        return;
    }
    wb.calc_pr = wb.calc_pr ? reader::with_attr(*wb.calc_pr, "fullCalcOnLoad", "1") : "<calcPr fullCalcOnLoad=\"1\"/>";
}

}  // namespace

bool has_source_package(const vm::Vm& vm) {
    if (!vm.source_path) return false;
    std::string lower = verdamo_types::ascii_lower(*vm.source_path);
    return lower.ends_with(".xlsx") || lower.ends_with(".xlsm");
}

verdamo_types::Result<XlsxSavePlan> plan_xlsx_save(const vm::Vm& vm, std::string_view path,
                                                   const ooxml_patch::PatchTable& steps) {
    const bool with_source = has_source_package(vm);
    // A model loaded from .ods accepts chart edits but has no package to
    // apply them to: the check against no entries refuses rather than drop them.
    if (!with_source) VD_CHECK(check_pending_edit_parts(vm, {}));
    VD_CHECK(check_xlsx_kept_names(vm));

    XlsxSavePlan plan;
    const std::vector<std::string> order = vm.sheet_order;
    // The shared-string index is built on a thread of its own while the rest
    // of the plan is made (both only read the model); a loaded package's plan
    // needs it at once. What the file cannot hold is looked for on the same
    // thread first, cell by cell.
    SharedStringIndex index;
    std::vector<SheetTextPositions> positions;
    Status contents;
    std::exception_ptr index_failure;
    auto build_index = [&] {
        try {
            for (const std::string& key : order)
                if (contents = check_xlsx_sheet_contents(vm, key); !contents.ok()) return;
            index = build_shared_string_index(vm, order, &positions);
            // Cut short by a stop: no index to use.
            contents = verdamo_types::work_state();
        } catch (...) {
            index_failure = std::current_exception();
        }
    };
    // On a thread of its own the index answers the save through this flag:
    // its loops tick a job of their own, which the flag stops.
    std::atomic<bool> stop_index{false}, index_done{false};
    auto build_index_beside = [&] {
        verdamo_types::DeadlineProbe probe(limits::INTERRUPTED.message, limits::INTERRUPTED.message);
        const verdamo_types::DeadlineProbe::Instant no_deadline;
        const verdamo_types::JobScope job(probe, no_deadline, &stop_index);
        build_index();
        index_done.store(true, std::memory_order_release);
    };
    std::thread index_thread;
    if (!with_source) {
        try {
            index_thread = std::thread(build_index_beside);
        } catch (const std::system_error&) {
            // No thread to be had: index_ready builds it here.
        }
    }
    struct Join {
        std::thread& t;
        std::atomic<bool>& stop;
        ~Join() {
            stop.store(true);
            if (t.joinable()) t.join();
        }
    } join{index_thread, stop_index};
    auto index_ready = [&]() -> Status {
        if (index_thread.joinable()) {
            // Waiting, the save answers its own job; stopped, the index stops too.
            while (!index_done.load(std::memory_order_acquire)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                VD_CHECK(verdamo_types::work_check());
            }
            index_thread.join();
        } else {
            build_index();
        }
        if (index_failure) std::rethrow_exception(index_failure);
        VD_CHECK(contents);
        VD_CHECK(check_shared_string_table(index));
        plan.string_index = std::move(index);
        plan.text_positions = std::move(positions);
        return {};
    };
    const auto format = output_format_for_path(path);
    plan.macro_enabled_output = format.ok() && *format == OutputFormat::Xlsm;
    if (with_source) {
        VD_CHECK(index_ready());
        VD_CHECK(plan_source_package(vm, plan, steps));
    } else {
        plan.worksheet_plans = build_worksheet_plans(vm, order, std::nullopt);
        VD_CHECK(plan_external_link_parts(vm, plan));
        RelTexts no_rels;
        for (auto& [key, records] : plan_created_tables(vm, plan, no_rels, 0))
            add_table_part_records(plan.sheet_children[key], std::move(records));
    }
    // Date serials mean other days in the 1904 system; the file must say so.
    if (vm.date1904 && !plan.workbook_children.workbook_pr)
        plan.workbook_children.workbook_pr = "<workbookPr date1904=\"1\"/>";
    ask_full_calculation_on_load(vm, plan.workbook_children);
    // The package's own names as carried, with the model's names it does not hold.
    plan.workbook_children.defined_names = VD_TRY(workbook_defined_names_xml(
        vm, plan.workbook_children.defined_names, plan.worksheet_plans, plan.carried_sheets));
    plan.workbook_children.defined_names =
        with_filter_database_names(vm, plan.worksheet_plans, plan.carried_sheets, plan.workbook_children.defined_names);
    VD_CHECK(plan_dynamic_array_metadata(vm, plan));
    std::vector<std::string> other_tabs;
    for (const CarriedSheetPlan& c : plan.carried_sheets) other_tabs.push_back(c.name);
    VD_CHECK(check_output_sheets(plan.worksheet_plans, other_tabs));
    VD_CHECK(check_unique_entry_names(plan));
    // ---- styles seam: pending style edits resolve before any part is written,
    // against the source package's styles part when it has one ----
    if (has_pending_styles(vm)) {
        std::optional<std::string> source_styles;
        if (plan.copy_source_styles) source_styles = VD_TRY(read_source_entry(*plan.source, "xl/styles.xml"));
        plan.styles = VD_TRY(resolve_pending_styles(vm, styles_text_to_start_from(source_styles)));
        if (plan.styles.styles_xml) plan.copy_source_styles = false;  // rewritten, not copied
    }
    if (!with_source) VD_CHECK(index_ready());
    return plan;
}

Status check_unique_entry_names(const XlsxSavePlan& plan) {
    std::set<std::string_view> seen = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                       "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml", "xl/styles.xml"};
    auto add = [&](std::string_view name) -> Status {
        if (!seen.insert(name).second) return failf("duplicate ZIP entry name in output: {}", name);
        return {};
    };
    for (const WorksheetOutputPlan& ws : plan.worksheet_plans) VD_CHECK(add(ws.part_path));
    for (const auto& [name, bytes] : plan.generated_parts) VD_CHECK(add(name));
    for (const std::string& name : plan.raw_copy_parts) VD_CHECK(add(name));
    // Every entry is named here once: a read opens no more of them than this.
    if (seen.size() > limits::ZIP_ENTRIES.value)
        return failf(limits::ZIP_ENTRIES.message, seen.size(), limits::ZIP_ENTRIES.value);
    return {};
}

}  // namespace save
