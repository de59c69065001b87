/*
 * Turns the cached external workbooks of a model into parts of a new package. For each book the
 * planner renders the link part, pairs it with a relationships part holding the book's address,
 * and records a content type, a workbook relationship and a reference. These pieces are tied
 * together only by numbers and names worked out here, so they must change together. The texts go
 * into the plan; no file is written at this point.
 */
#include "save/external_link_parts.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "formula/external_books.h"
#include "save/ooxml_names.h"
#include "save/xlsx_plan.h"
#include "save/xml_text.h"
#include "types/address.h"
#include "types/number.h"
#include "vm/vm.h"

namespace save {

namespace {

constexpr std::string_view REL_EXTERNAL_LINK =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLink";
constexpr std::string_view REL_EXTERNAL_LINK_PATH =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLinkPath";
constexpr std::string_view CT_EXTERNAL_LINK =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml";

// <cell> of a cached value: numbers plain, texts inline, and the others typed.
void append_cached_cell(std::string& out, uint32_t row, uint32_t col, const verdamo_types::Variant& v) {
    using Kind = verdamo_types::Variant::Kind;
    // Stays empty for numbers and dates, and the t attribute is then left out, which a reader
    // takes as numeric.
    std::string_view type;
    std::string value;
    switch (v.kind()) {
        case Kind::Integer: value = std::to_string(v.as_int()); break;
        case Kind::Float: value = verdamo_types::format_number(v.as_float()); break;
        case Kind::Date: value = std::to_string(v.as_date().serial); break;
        case Kind::Str: type = "str", value = v.as_str(); break;
        case Kind::Boolean: type = "b", value = v.as_bool() ? "1" : "0"; break;
        case Kind::Error: type = "e", value = verdamo_types::error_literal(v.as_error()); break;
        // A value of another kind writes no cell, though the caller still writes the row around
        // it.
        default: return;
    }
    out += fmt::format("<cell r=\"{}\"", verdamo_types::cell_a1(row, col));
    if (!type.empty()) out += fmt::format(" t=\"{}\"", type);
    out += "><v>";
    append_xml_text(out, value);
    out += "</v></cell>";
}

// <externalLink> of one workbook: its sheets' names, then each cached
// sheet's cells row by row.
std::string external_link_part(const formula::ExternalBook& book) {
    std::string out(ooxml::XML_DECL);
    out += fmt::format("\n<externalLink xmlns=\"{}\" xmlns:r=\"{}\"><externalBook r:id=\"rId1\"><sheetNames>",
                       ooxml::MAIN_NS, ooxml::REL_NS);
    for (const formula::ExternalSheet& s : book.sheets) {
        out += "<sheetName val=\"";
        append_xml_attr(out, s.name);
        out += "\"/>";
    }
    out += "</sheetNames><sheetDataSet>";
    for (size_t i = 0; i < book.sheets.size(); ++i) {
        const formula::ExternalSheet& s = book.sheets[i];
        // A sheet without a cache keeps its entry, marked as not refreshed. sheetId is the
        // zero-based position in sheetNames, so skipping sheets there or here would misdirect the
        // data.
        if (!s.cells) {
            out += fmt::format("<sheetData sheetId=\"{}\" refreshError=\"1\"/>", i);
            continue;
        }
        out += fmt::format("<sheetData sheetId=\"{}\">", i);
        // Rows must be contiguous and ascending for the loop below, so the coordinates are sorted
        // by row, then column, rather than taken in the container's order.
        std::vector<std::pair<uint32_t, uint32_t>> cells;
        for (const verdamo_types::CellEntry& e : *s.cells) cells.emplace_back(e.row(), e.col());
        std::sort(cells.begin(), cells.end());
        for (size_t k = 0; k < cells.size(); ++k) {
            const auto [row, col] = cells[k];
            // A row opens where the previous cell lies in another row and closes where the next
            // one does. Cells (1,1), (1,2), (3,1) open rows at k 0 and 2 and close them at k 1 and
            // 2.
            if (k == 0 || cells[k - 1].first != row) out += fmt::format("<row r=\"{}\">", row);
            // The lookup needs no check because the coordinates were just read from the same
            // cells.
            append_cached_cell(out, row, col, s.cells->find(row, col)->value);
            if (k + 1 == cells.size() || cells[k + 1].first != row) out += "</row>";
        }
        out += "</sheetData>";
    }
    out += "</sheetDataSet></externalBook></externalLink>\n";
    return out;
}

}  // namespace

verdamo_types::Status plan_external_link_parts(const vm::Vm& vm, XlsxSavePlan& plan) {
    if (!vm.external_books) return {};
    // One book without an address stops the whole step, before anything has been added to the
    // plan.
    for (const formula::ExternalBook& book : vm.external_books->books)
        if (book.target.empty()) return {};
    // Id number of the first link's relationship in the workbook. It is taken before the loop,
    // which itself grows workbook_carried_rels. With two worksheets and nothing carried it is 2 +
    // 3 = 5, so the links get rId5, rId6 and so on. It must agree with how the workbook's
    // relationships are numbered.
    const size_t first = plan.worksheet_plans.size() + plan.carried_sheets.size() + 3 +
                         (plan.keep_vba_project ? 1 : 0) + plan.workbook_carried_rels.size();
    std::string references;
    for (size_t i = 0; i < vm.external_books->books.size(); ++i) {
        const formula::ExternalBook& book = vm.external_books->books[i];
        // Relative to the workbook's folder, as the relationship target needs it; the part name
        // and content type add their own prefixes. Books keep their order, since a formula's [1]
        // means the first reference.
        const std::string name = fmt::format("externalLinks/externalLink{}.xml", i + 1);
        plan.generated_parts.emplace_back("xl/" + name, external_link_part(book));
        std::string rels(ooxml::XML_DECL);
        rels += fmt::format("\n<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" Type=\"{}\" Target=\"",
                            ooxml::PACKAGE_REL_NS, REL_EXTERNAL_LINK_PATH);
        append_xml_attr(rels, book.target);
        rels += "\" TargetMode=\"External\"/></Relationships>\n";
        plan.generated_parts.emplace_back(fmt::format("xl/externalLinks/_rels/externalLink{}.xml.rels", i + 1),
                                          std::move(rels));
        plan.part_content_types.emplace_back("/xl/" + name, std::string(CT_EXTERNAL_LINK));
        plan.workbook_carried_rels.push_back({std::string(REL_EXTERNAL_LINK), name});
        references += fmt::format("<externalReference r:id=\"rId{}\"/>", first + i);
    }
    if (!references.empty())
        plan.workbook_children.external_references = "<externalReferences>" + references + "</externalReferences>";
    return {};
}

}  // namespace save
