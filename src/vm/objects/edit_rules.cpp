#include "vm/objects/edit_rules.h"

#include <fmt/format.h>

#include "formula/parser.h"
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

// The sheet the qualifier names, when it is one of this workbook's that is
// missing ("[1]Sheet1" is another workbook's, "[0]!Name" this workbook's own).
std::optional<std::string> missing_sheet(const Vm& vm, const formula::ast::OptionalQualifier& q) {
    if (!q || q->book != 0 || q->name.empty()) return std::nullopt;
    for (const std::string* name : {&q->name, &q->last})
        if (!name->empty() && !vm.sheet_exists(verdamo_types::sheet_key(*name))) return *name;
    return std::nullopt;
}

// Nothing when `e` is a reference a chart can take: cells or a name under a
// qualifier, or references joined by the reference operators; else the refusal.
std::optional<std::string> reference_fault(const Vm& vm, std::string_view what, std::string_view formula,
                                           const formula::ast::FormulaExpr& e) {
    using formula::ast::FormulaExpr;
    const formula::ast::OptionalQualifier* sheet = nullptr;
    if (const auto* c = e.get_if<formula::ast::CellRef>()) sheet = &c->sheet;
    if (const auto* r = e.get_if<formula::ast::Range>()) sheet = &r->sheet;
    if (const auto* n = e.get_if<formula::ast::Call>(); n && n->bare && n->sheet) sheet = &n->sheet;
    if (const auto* b = e.get_if<formula::ast::BinOp>(); b && formula::ast::is_reference_op(b->op)) {
        if (auto f = reference_fault(vm, what, formula, *b->lhs)) return f;
        return reference_fault(vm, what, formula, *b->rhs);
    }
    if (!sheet || !*sheet) return fmt::format("chart {} formula must be a reference to cells of a sheet: {}", what, formula);
    if (auto name = missing_sheet(vm, *sheet))
        return fmt::format("chart {} formula names a sheet the workbook does not have: {}", what, *name);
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
        parsed ? reference_fault(vm, what, formula, *parsed)
               : fmt::format("chart {} formula must be a reference to cells of a sheet: {}", what, formula);
    if (fault) return verdamo_types::failf("{}: {}", context, *fault);
    return {};
}

}  // namespace vm
