/*
 * Merges worksheets and carried sheets into one tab order and translates source tab numbers to it.
 * Placement first hangs each carried sheet on a worksheet plan, then numbers all tabs in one pass,
 * and last derives ids and the source-to-written position table from those numbers. That table is
 * what remap_book_views takes to correct the tab numbers in the workbook views. The plans are
 * changed in place: their relationship ids are replaced.
 */
#include "save/sheet_tabs.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "reader/text_util.h"
#include "reader/workbook_part.h"
#include "reader/xml_span.h"
#include "vm/vm.h"

namespace save {

// Example: the source tabs are A, chart C, B. C hangs on A, giving A 0, C 1, B 2 and the ids rId1,
// rId2, rId3. With A deleted, C comes before all worksheets: C 0, B 1.
SheetTabs place_sheet_tabs(const vm::Vm& vm, std::vector<WorksheetOutputPlan>& plans,
                           std::string_view source_workbook_xml) {
    const std::vector<reader::CarriedSheet>& carried = vm.carried_sheets;
    const std::vector<reader::SheetDecl> decls = reader::xlsx_workbook_sheets(source_workbook_xml);

    // Filled from the sheets' origins and not from the plans' own ids, which are renumbered
    // further down while this map is still needed.
    std::map<std::string, size_t> plan_by_rid;  // source relationship id -> plan
    for (size_t i = 0; i < plans.size(); ++i) {
        if (!plans[i].from_source) continue;
        auto o = vm.sheet_origins.find(plans[i].key);
        if (o != vm.sheet_origins.end() && o->second.relationship_id)
            plan_by_rid.emplace(*o->second.relationship_id, i);
    }
    // A carried sheet is the tab at its source position with its relationship
    // id: legacy sheets without a part all have the same, empty, id.
    std::map<size_t, size_t> carried_by_tab;
    for (size_t i = 0; i < carried.size(); ++i) carried_by_tab.emplace(carried[i].tab, i);
    auto carried_at = [&](size_t tab, const reader::SheetDecl& d) -> std::optional<size_t> {
        auto c = carried_by_tab.find(tab);
        if (c == carried_by_tab.end() || carried[c->second].relationship_id != d.relationship_id) return std::nullopt;
        return c->second;
    };

    // followers[k]: the carried sheets written after plan k - 1 (k = 0: first).
    std::vector<std::vector<size_t>> followers(plans.size() + 1);
    std::vector<bool> placed(carried.size(), false);
    // Index into `followers`: 0 until a written worksheet is met, then that plan's index plus 1. A
    // deleted sheet's tab matches neither branch and leaves it alone, so what follows attaches to
    // the last written worksheet before it.
    size_t anchor = 0;
    for (size_t t = 0; t < decls.size(); ++t) {
        const reader::SheetDecl& d = decls[t];
        if (auto c = carried_at(t, d)) {
            if (!placed[*c]) followers[anchor].push_back(*c);
            placed[*c] = true;
        } else if (auto p = plan_by_rid.find(d.relationship_id); p != plan_by_rid.end()) {
            anchor = p->second + 1;
        }
    }
    // Without the source tab list they keep their order, after the worksheets.
    for (size_t i = 0; i < carried.size(); ++i)
        if (!placed[i]) followers[plans.size()].push_back(i);

    std::vector<size_t> plan_pos(plans.size()), carried_pos(carried.size());
    std::vector<size_t> carried_order;
    size_t pos = 0;
    // Gives plan k - 1's followers the next positions and records them in written order, which
    // keeps the carried list ascending.
    auto place_followers = [&](size_t k) {
        for (size_t c : followers[k]) {
            carried_pos[c] = pos++;
            carried_order.push_back(c);
        }
    };
    place_followers(0);
    for (size_t k = 0; k < plans.size(); ++k) {
        plan_pos[k] = pos++;
        // Position 0 becomes rId1. Carried sheets use the same formula on their own positions, so
        // no two tabs share an id.
        plans[k].relationship_id = fmt::format("rId{}", plan_pos[k] + 1);
        place_followers(k + 1);
    }

    // The highest sheetId must be known across plans and carried sheets before a new one is given
    // out. With 1, 4 and 7 in use, sheets without an id get 8, then 9. Ids that do not parse are
    // passed over.
    uint64_t last_id = 0;
    auto note_id = [&](std::string_view id) {
        if (auto n = reader::parse_plain_u32(id)) last_id = std::max<uint64_t>(last_id, *n);
    };
    for (const WorksheetOutputPlan& p : plans) note_id(p.sheet_id);
    for (const reader::CarriedSheet& c : carried)
        if (c.sheet_id) note_id(*c.sheet_id);

    SheetTabs out;
    out.carried.reserve(carried.size());
    for (size_t c : carried_order) {
        const reader::CarriedSheet& src = carried[c];
        CarriedSheetPlan p;
        p.position = carried_pos[c];
        p.name = src.name;
        p.sheet_id = src.sheet_id ? *src.sheet_id : fmt::format("{}", ++last_id);
        // Any other state leaves the field empty, which stands for visible.
        if (src.state == "hidden" || src.state == "veryHidden") p.state = *src.state;
        // Without a part the tab keeps its empty id and gets no relationship.
        if (!src.part_path.empty()) p.relationship_id = fmt::format("rId{}", p.position + 1);
        p.relationship_type = src.relationship_type;
        p.part_path = src.part_path;
        out.carried.push_back(std::move(p));
    }
    out.source_positions.reserve(decls.size());
    // One entry per source tab, including those not written, so that the index remains the source
    // tab number.
    for (size_t t = 0; t < decls.size(); ++t) {
        const reader::SheetDecl& d = decls[t];
        std::optional<size_t> at;
        if (auto c = carried_at(t, d))
            at = carried_pos[*c];
        else if (auto p = plan_by_rid.find(d.relationship_id); p != plan_by_rid.end())
            at = plan_pos[p->second];
        out.source_positions.push_back(at);
    }
    return out;
}

std::vector<std::optional<std::string>> written_tab_keys(const std::vector<WorksheetOutputPlan>& plans,
                                                         const std::vector<CarriedSheetPlan>& carried) {
    std::vector<std::optional<std::string>> out;
    out.reserve(plans.size() + carried.size());
    // The empty entries for carried sheets keep each key at its written tab position.
    for_each_tab(
        plans, carried, [&](const WorksheetOutputPlan& p) { out.emplace_back(p.key); },
        [&](const CarriedSheetPlan&) { out.emplace_back(); });
    return out;
}

std::string remap_book_views(std::string_view text, const std::vector<std::optional<size_t>>& source_positions) {
    // With source positions 0, none, 2, tab 1 was not written and takes tab 0's place, 0. If no
    // tab up to the given one is written, the first tab is used.
    auto written = [&](uint64_t tab) -> std::optional<size_t> {
        if (tab >= source_positions.size()) return std::nullopt;  // names no tab; left as it is
        // Testing before decrementing visits the tab itself down to 0 without wrapping the
        // unsigned index.
        for (size_t j = static_cast<size_t>(tab) + 1; j-- > 0;)
            if (source_positions[j]) return source_positions[j];
        return 0;
    };
    std::string out;
    // `from` is where the search goes on, `copied` the end of the input already in `out`. Text
    // between edited tags is copied unchanged when the next edit or the end is reached.
    size_t copied = 0, from = 0;
    while (auto tag = reader::find_next_open_tag(text, from)) {
        from = tag->close + 1;
        // Compares the name without its namespace prefix.
        if (reader::local_name(tag->name) != "workbookView") continue;
        const std::string_view piece = text.substr(tag->start, tag->close + 1 - tag->start);
        std::string edited(piece);
        for (std::string_view attr : {std::string_view("activeTab"), std::string_view("firstSheet")}) {
            auto value = reader::span_attr_str(edited, attr);
            auto tab = value ? reader::parse_plain_u64(*value) : std::nullopt;
            auto at = tab ? written(*tab) : std::nullopt;
            // A missing or unparsable attribute and a number that stays the same are left
            // untouched, so the tag keeps its exact text.
            if (at && *at != *tab) edited = reader::with_attr(edited, attr, fmt::format("{}", *at));
        }
        if (edited == piece) continue;
        out.append(text.substr(copied, tag->start - copied));
        out += edited;
        copied = from;
    }
    // An edit sets `copied` past a tag's end, so 0 means that nothing was changed.
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

}  // namespace save
