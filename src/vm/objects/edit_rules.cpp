#include "vm/objects/edit_rules.h"

#include <fmt/format.h>

#include "formula/external_books.h"
#include "formula/parser.h"
#include "types/address.h"
#include "types/unicode.h"
#include "vm/vm.h"

namespace vm {

namespace {

struct KindRule {
    PartKind part;
    std::string_view unloaded;  // the refusal without a source path
};

KindRule rule_of(EditKind kind) {
    using K = PartKind;
    switch (kind) {
    case EditKind::ChartSeries: return {K::Chart, "chart series edits require a loaded XLSX/XLSM workbook"};
    case EditKind::ChartSeriesMarker:
        return {K::Chart, "chart series marker edits require a loaded XLSX/XLSM workbook"};
    case EditKind::ChartSeriesCache:
        return {K::Chart, "chart series cache edits require a loaded XLSX/XLSM workbook"};
    case EditKind::ChartTitle: return {K::Chart, "chart title edits require a loaded XLSX/XLSM workbook"};
    case EditKind::ChartAxisTitle: return {K::Chart, "chart axis title edits require a loaded XLSX/XLSM workbook"};
    case EditKind::ChartStyle: return {K::Chart, "chart style edits require a loaded XLSX/XLSM workbook"};
    case EditKind::ChartLegendPosition:
        return {K::Chart, "chart legend position edits require a loaded XLSX/XLSM workbook"};
    case EditKind::ChartLegendOverlay:
        return {K::Chart, "chart legend overlay edits require a loaded XLSX/XLSM workbook"};
    case EditKind::ChartDataLabels: return {K::Chart, "chart data-label edits require a loaded XLSX/XLSM workbook"};
    case EditKind::ChartCreation: return {K::Drawing, "chart creation requires a loaded XLSX/XLSM workbook"};
    case EditKind::PivotSource: return {K::PivotCache, "Pivot source edits require a loaded XLSX/XLSM workbook"};
    case EditKind::PivotCache: return {K::PivotCache, "Pivot cache edits require a loaded XLSX/XLSM workbook"};
    case EditKind::DrawingAnchor: return {K::Drawing, "drawing anchor edits require a loaded XLSX/XLSM workbook"};
    case EditKind::DrawingShape: return {K::Drawing, "drawing shape edits require a loaded XLSX/XLSM workbook"};
    }
    return {K::Chart, "chart edits require a loaded XLSX/XLSM workbook"};
}

}  // namespace

PartKind part_kind_of(EditKind kind) { return rule_of(kind).part; }

bool is_part_path(PartKind kind, std::string_view path) {
    if (!path.ends_with(".xml")) return false;
    switch (kind) {
    case PartKind::Chart: return path.starts_with("xl/charts/");
    case PartKind::PivotCache: return path.starts_with("xl/pivotCache/");
    case PartKind::Drawing: return path.starts_with("xl/drawings/") && path.find("/_rels/") == std::string_view::npos;
    }
    return false;
}

verdamo_types::Status check_edit_target(const Vm& vm, EditKind kind, std::string_view part) {
    const KindRule rule = rule_of(kind);
    if (!vm.source_path) return verdamo_types::fail(std::string(rule.unloaded));
    if (!is_part_path(rule.part, part)) {
        switch (rule.part) {
        case PartKind::Chart: return verdamo_types::fail("chart_part must be an xl/charts/*.xml path");
        case PartKind::PivotCache: return verdamo_types::fail("cache_part must be an xl/pivotCache/*.xml path");
        case PartKind::Drawing: return verdamo_types::fail("drawing_part must be an xl/drawings/*.xml path");
        }
    }
    return {};
}

bool has_control_char(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto n = static_cast<unsigned char>(text[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return true;
        }
    }
    return false;
}

bool is_plain_text(std::string_view text, size_t min_bytes, size_t max_bytes) {
    return text.size() >= min_bytes && text.size() <= max_bytes && !has_control_char(text);
}

std::optional<std::string_view> hex_color_digits(std::string_view color, size_t size, size_t other_size) {
    if (color.starts_with('#')) color.remove_prefix(1);
    if (color.size() != size && color.size() != other_size) return std::nullopt;
    for (char c : color)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return std::nullopt;
    return color;
}

namespace {

using formula::ast::FormulaExpr;
using verdamo_types::on_grid;

// Why one area of a chart's reference is none a chart can plot ("names a
// sheet the workbook does not have (Nope)"); nothing when it is one: cells
// of the grid, or a defined name, of one sheet of this workbook or of a
// workbook a link of it holds.
std::optional<std::string> area_fault(const Vm& vm, const FormulaExpr& e) {
    const formula::ast::OptionalQualifier* q = nullptr;
    const formula::ast::Call* name = nullptr;
    bool cells_on_grid = true;
    if (const auto* c = e.get_if<formula::ast::CellRef>()) {
        q = &c->sheet;
        cells_on_grid = on_grid(c->row, c->col);
    } else if (const auto* r = e.get_if<formula::ast::Range>()) {
        q = &r->sheet;
        cells_on_grid = on_grid(r->start_row, r->start_col) && on_grid(r->end_row, r->end_col);
    } else if (const auto* n = e.get_if<formula::ast::Call>(); n && n->bare) {
        q = &n->sheet;
        name = n;
    }
    // A span of sheets (Jan:Mar!B2) is no one sheet's cells.
    if (!q || !*q || (*q)->is_span()) return "must be a reference to cells of a sheet";
    // The parser keeps a corner past the grid as written ("XFE1:XFE3"), which
    // no reader can plot.
    if (!cells_on_grid) return "reaches past the last row or column of a sheet (XFD1048576)";
    const formula::ast::SheetQualifier& s = **q;
    if (s.other_book()) {
        const formula::ExternalBooks* books = vm.external_books.get();
        if (!books || s.book > books->books.size())
            return fmt::format("names an external link the workbook does not have ([{}])", s.book);
        const std::string_view sheet = s.book_sheet();
        if (!sheet.empty() && !books->has_sheet(s.book, sheet))
            return fmt::format("names a sheet external link [{}] does not have ({})", s.book, sheet);
        if (name && !books->name_formula(s.book, sheet, name->name))
            return fmt::format("names no defined name of external link [{}]", s.book);
        return std::nullopt;
    }
    // "[0]!Sales" is this workbook's own name, under no sheet; a sheet under
    // "[0]" ("[0]Data!A1") is no form a chart part holds, and readers drop it.
    if (!s.name.empty() && std::string_view(s.raw).substr(s.raw.starts_with('\'') ? 1 : 0).starts_with('['))
        return "names a sheet of this workbook through [0] (a chart writes the sheet alone)";
    std::optional<std::string> key;
    if (!s.name.empty()) {
        key = verdamo_types::sheet_key(s.name);
        if (!vm.sheet_exists(*key)) return fmt::format("names a sheet the workbook does not have ({})", s.name);
    }
    if (!name) return std::nullopt;
    // Data!Sales is Data's own name; the workbook's names are written
    // [0]!Total, and readers drop a series that names one through a sheet.
    if (!key) {
        if (vm.defines_name(std::nullopt, name->name)) return std::nullopt;
        return "names no workbook-level defined name";
    }
    if (vm.defines_name(key, name->name)) return std::nullopt;
    if (vm.defines_name(std::nullopt, name->name))
        return "names a workbook-level name through a sheet (a chart writes it [0]!Name)";
    return "names no defined name of the workbook";
}

// The first area of the reference that a chart cannot plot; the areas of a
// union in parentheses ("(Data!$B$2:$B$4,Data!$B$6:$B$8)") one by one. An
// intersection (a space) or a range between references is no area.
std::optional<std::string> reference_fault(const Vm& vm, const FormulaExpr& root) {
    std::vector<const FormulaExpr*> stack{&root};
    while (!stack.empty()) {
        const FormulaExpr& e = *stack.back();
        stack.pop_back();
        if (const auto* b = e.get_if<formula::ast::BinOp>(); b && b->op == formula::ast::BinaryOp::Union) {
            // Left operand last, so the areas are checked in text order.
            stack.push_back(b->rhs.get());
            stack.push_back(b->lhs.get());
            continue;
        }
        if (auto fault = area_fault(vm, e)) return fault;
    }
    return std::nullopt;
}

}  // namespace

verdamo_types::Status check_chart_reference(const Vm& vm, std::string_view what, std::string_view formula,
                                            std::string_view context) {
    if (formula.empty() || formula.size() > EDIT_TEXT_MAX_BYTES)
        return verdamo_types::failf("chart {} formula must be 1..=16384 bytes", what);
    if (has_control_char(formula)) return verdamo_types::failf("chart {} formula contains a control character", what);
    auto parsed = formula::parser::parse(formula);
    std::optional<std::string> fault =
        parsed ? reference_fault(vm, *parsed) : std::optional<std::string>("must be a reference to cells of a sheet");
    if (fault) return verdamo_types::failf("{}: chart {} formula {}: {}", context, what, *fault, formula);
    return {};
}

}  // namespace vm
