/*
 * Decides which part path, sheetId and relationship id each worksheet of a save is written with,
 * and checks the resulting tab list before it is used. Planning first finds the highest part
 * number and sheetId in use, then walks the sheets in order, keeping a sheet's old values where
 * they are still free and counting up from those maxima otherwise. The sets of taken paths and ids
 * carry over from sheet to sheet, so the order of the keys decides which sheet keeps a shared
 * origin. Planning itself reports no errors; the separate check does.
 */
#include "save/worksheet_plan.h"

#include <algorithm>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "reader/package_parts.h"
#include "reader/sheet_name.h"
#include "types/number.h"
#include "types/unicode.h"
#include "vm/vm.h"

namespace save {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

constexpr size_t MAX_SHEETS = limits::WORKBOOK_SHEETS.value;

// Takes digits after at most one plus sign, up to UINT32_MAX: "+7" gives 7, while "", "-1" and
// "4294967296" give nothing and so do not raise the counter for new ids.
std::optional<uint64_t> parse_sheet_id(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto v = verdamo_types::parse_uint64(s);
    if (!v || *v > UINT32_MAX) return std::nullopt;
    return *v;
}

// Null for a sheet with no recorded origin; otherwise the pointer goes into `vm.sheet_origins`.
const vm::WorksheetOrigin* origin_of(const vm::Vm& vm, const std::string& key) {
    auto it = vm.sheet_origins.find(key);
    return it == vm.sheet_origins.end() ? nullptr : &it->second;
}

}  // namespace

std::vector<WorksheetOutputPlan> build_worksheet_plans(const vm::Vm& vm, const std::vector<std::string>& sheet_order,
                                                       std::optional<uint32_t> largest_source_sheet_part) {
    uint64_t next_part = 0;
    if (largest_source_sheet_part) {
        next_part = *largest_source_sheet_part;
    } else {
        for (const auto& [key, origin] : vm.sheet_origins)
            if (origin.part_path)
                if (auto n = reader::parse_sheet_part_number(*origin.part_path)) next_part = std::max<uint64_t>(next_part, *n);
    }
    // The maximum is taken over all sheets before any id is handed out, so a new sheet early in
    // the order cannot get the id a later one keeps: with ids 2 and 5 present, the first new one
    // is 6.
    uint64_t next_id = 0;
    for (const std::string& key : sheet_order)
        if (const vm::WorksheetOrigin* o = origin_of(vm, key); o && o->sheet_id)
            if (auto n = parse_sheet_id(*o->sheet_id)) next_id = std::max(next_id, *n);

    std::set<std::string> used_parts;
    std::set<std::string> used_ids;
    // The chart and other carried sheets keep their sheetIds.
    for (const reader::CarriedSheet& c : vm.carried_sheets) {
        if (!c.sheet_id) continue;
        used_ids.insert(*c.sheet_id);
        if (auto n = parse_sheet_id(*c.sheet_id)) next_id = std::max(next_id, *n);
    }
    std::vector<WorksheetOutputPlan> plans;
    plans.reserve(sheet_order.size());
    for (size_t i = 0; i < sheet_order.size(); ++i) {
        const std::string& key = sheet_order[i];
        const vm::WorksheetOrigin* o = origin_of(vm, key);
        WorksheetOutputPlan p;
        p.key = key;
        p.name = o && o->display_name ? *o->display_name : key;
        if (o && o->part_path && !used_parts.count(*o->part_path)) {
            p.from_source = true;
            p.source_part_path = *o->part_path;
            // Worksheets are the writer's inside xl/worksheets/ only: a part
            // elsewhere may have any name, one a save writes for another role
            // among them, and its relationships would not follow it.
            const bool owned = o->part_path->starts_with("xl/worksheets/") && reader::is_writer_owned_part(*o->part_path);
            p.part_path = owned ? *o->part_path : fmt::format("xl/worksheets/sheet{}.xml", ++next_part);
            // The source path is marked as taken even when the sheet moves to a new part, so a
            // second sheet with the same origin is planned as a new one.
            used_parts.insert(*o->part_path);
        } else {
            p.part_path = fmt::format("xl/worksheets/sheet{}.xml", ++next_part);
        }
        if (o && o->sheet_id && !used_ids.count(*o->sheet_id))
            p.sheet_id = *o->sheet_id;
        else
            p.sheet_id = fmt::format("{}", ++next_id);
        used_parts.insert(p.part_path);
        used_ids.insert(p.sheet_id);
        // Numbered by place in the order from rId1 without gaps; the relationship part's builder
        // counts on this when it numbers the entries after the tabs.
        p.relationship_id = fmt::format("rId{}", i + 1);
        p.rels_path = reader::part_rels_name(p.part_path);
        if (auto st = vm.sheet_states.find(key); st != vm.sheet_states.end()) {
            if (st->second == vm::SheetState::Hidden) p.state = "hidden";
            if (st->second == vm::SheetState::VeryHidden) p.state = "veryHidden";
        }
        plans.push_back(std::move(p));
    }
    return plans;
}

verdamo_types::Status check_output_sheets(const std::vector<WorksheetOutputPlan>& plans,
                                         const std::vector<std::string>& other_tab_names) {
    // Carried tabs do not help here: at least one worksheet is required.
    if (plans.empty()) return fail("cannot save a workbook with no sheets");
    // A read counts every tab, the carried ones (chart sheets) too.
    if (const size_t tabs = plans.size() + other_tab_names.size(); tabs > MAX_SHEETS)
        return failf(limits::WORKBOOK_SHEETS.message, tabs, MAX_SHEETS);
    // Names are compared in lower case, so "Sales" and "SALES" clash.
    std::set<std::string> lowered;
    for (const WorksheetOutputPlan& p : plans) {
        const std::string& name = p.name;
        if (verdamo_types::trim_ws(name).empty()) return fail("worksheet name must not be empty");
        VD_CHECK(reader::check_sheet_name_rules(name));
        if (!lowered.insert(verdamo_types::to_lower(name)).second)
            return failf("duplicate worksheet name is not allowed: {}", name);
    }
    // These go into the same set, so a clash with a worksheet is found as well as one among
    // themselves.
    for (const std::string& name : other_tab_names)
        if (!lowered.insert(verdamo_types::to_lower(name)).second)
            return failf("duplicate worksheet name is not allowed: {}", name);
    return {};
}

}  // namespace save
