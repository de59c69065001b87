/*
 * Builds the text of the workbook part and of its relationship part by appending to one string
 * each. The workbook builder merges raw source children with a freshly written sheet list, sorting
 * them by their place in the schema. The two builders are tied by relationship ids: a tab's r:id
 * in the first has to be the Id the second writes for it, so both need the same plans and carried
 * sheets. Ids after the tabs' are counted up here, which relies on no tab using a number above the
 * count of tabs.
 */
#include "save/workbook_part.h"

#include <algorithm>

#include <fmt/format.h>

#include "save/ooxml_names.h"
#include "save/xml_children.h"
#include "save/xml_text.h"

namespace save {

namespace {

void append_piece(std::string& out, std::string_view piece) {
    out += piece;
    out.push_back('\n');
}

void append_rel(std::string& out, std::string_view id, std::string_view type, std::string_view target) {
    out += "<Relationship Id=\"";
    append_xml_attr(out, id);
    out += "\" Type=\"";
    append_xml_attr(out, type);
    out += "\" Target=\"";
    append_xml_attr(out, target);
    out += "\"/>\n";
}

void append_sheet(std::string& out, std::string_view name, std::string_view sheet_id, std::string_view state,
                  std::string_view rid) {
    out += "<sheet name=\"";
    append_xml_attr(out, name);
    out += "\" sheetId=\"";
    append_xml_attr(out, sheet_id);
    out += '"';
    // An empty state leaves the attribute out, which readers take as a visible sheet.
    if (!state.empty()) {
        out += " state=\"";
        append_xml_attr(out, state);
        out += '"';
    }
    out += " r:id=\"";
    append_xml_attr(out, rid);
    out += "\"/>\n";
}

// A part path as a target of the workbook's relationship part.
std::string_view workbook_rel_target(std::string_view part, std::string& scratch) {
    // Targets resolve against xl/, so "xl/chartsheets/a.xml" becomes "chartsheets/a.xml", while
    // "custom/a.xml" becomes "/custom/a.xml", counted from the package root. The result points
    // into `part` or `scratch`, so it must be used before either changes.
    if (part.starts_with("xl/")) return part.substr(3);
    scratch = "/" + std::string(part);
    return scratch;
}

}  // namespace

std::string build_xlsx_workbook(const std::vector<WorksheetOutputPlan>& plans, const WorkbookSourceChildren& src,
                                const std::vector<CarriedSheetPlan>& carried_sheets) {
    std::string out;
    if (src.root_attributes)
        out += fmt::format("<workbook {}>\n", *src.root_attributes);
    else
        out += fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\">\n", ooxml::MAIN_NS, ooxml::REL_NS);
    std::vector<std::pair<int, std::string_view>> kept;
    auto keep = [&](std::string_view local, const std::optional<std::string>& raw) {
        if (raw) kept.emplace_back(child_position(local, WORKBOOK_CHILD_ORDER), *raw);
    };
    keep("workbookPr", src.workbook_pr);
    keep("bookViews", src.book_views);
    keep("externalReferences", src.external_references);
    keep("definedNames", src.defined_names);
    keep("calcPr", src.calc_pr);
    keep("pivotCaches", src.pivot_caches);
    keep("extLst", src.ext_lst);
    for (const auto& [pos, raw] : src.others) kept.emplace_back(pos, raw);
    // The sort is stable, so children of equal position keep the order they were added in: the
    // named ones first, then `others` in their own order.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const int sheets_pos = child_position("sheets", WORKBOOK_CHILD_ORDER);
    size_t ki = 0;
    // `ki` stops at the first piece that does not belong before the sheet list; the loop after the
    // list goes on from there, so each piece is written once.
    for (; ki < kept.size() && kept[ki].first < sheets_pos; ++ki) append_piece(out, kept[ki].second);
    out += "<sheets>\n";
    for_each_tab(
        plans, carried_sheets,
        [&](const WorksheetOutputPlan& p) { append_sheet(out, p.name, p.sheet_id, p.state, p.relationship_id); },
        [&](const CarriedSheetPlan& c) { append_sheet(out, c.name, c.sheet_id, c.state, c.relationship_id); });
    out += "</sheets>\n";
    for (; ki < kept.size(); ++ki) append_piece(out, kept[ki].second);
    out += "</workbook>\n";
    return out;
}

std::string build_xlsx_workbook_rels(const std::vector<WorksheetOutputPlan>& plans, bool keep_vba_project,
                                     const std::vector<reader::RelDecl>& carried,
                                     const std::vector<CarriedSheetPlan>& carried_sheets) {
    std::string out;
    out += ooxml::XML_DECL;
    out += fmt::format("\n<Relationships xmlns=\"{}\">\n", ooxml::PACKAGE_REL_NS);
    std::string scratch;
    for_each_tab(
        plans, carried_sheets,
        [&](const WorksheetOutputPlan& p) {
            std::string_view target = p.part_path;
            if (target.starts_with("xl/")) target.remove_prefix(3);
            append_rel(out, p.relationship_id, ooxml::REL_WORKSHEET, target);
        },
        [&](const CarriedSheetPlan& c) {
            if (c.part_path.empty()) return;  // a legacy sheet the file keeps no part for
            append_rel(out, c.relationship_id, c.relationship_type, workbook_rel_target(c.part_path, scratch));
        });
    // The count includes carried sheets without a part, so their numbers are skipped and not
    // reused. With 2 worksheets and 1 carried sheet, shared strings get rId4, styles rId5 and the
    // macro project rId6; carried relationships start at rId7, or at rId6 without the macro
    // project.
    size_t n = plans.size() + carried_sheets.size();
    append_rel(out, fmt::format("rId{}", n + 1), ooxml::REL_SHARED_STRINGS, "sharedStrings.xml");
    append_rel(out, fmt::format("rId{}", n + 2), ooxml::REL_STYLES, "styles.xml");
    size_t next = n + 3;
    if (keep_vba_project) append_rel(out, fmt::format("rId{}", next++), ooxml::REL_VBA_PROJECT, "vbaProject.bin");
    for (const reader::RelDecl& r : carried) append_rel(out, fmt::format("rId{}", next++), r.type, r.target);
    out += "</Relationships>\n";
    return out;
}

}  // namespace save
