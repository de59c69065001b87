// What layout edits do to the formula state: plans and stale sets are built
// from positions and texts that a layout edit changes, and references to a
// removed sheet can only read #REF!.
#include "formula/parser.h"
#include "formula/rewrite.h"
#include "types/unicode.h"
#include "vm/vm.h"

namespace vm {

void Vm::drop_formula_plans_for_layout_edit() {
    std::vector<std::string> keys;
    for (const auto& [key, plan] : st_.formula_plans) keys.push_back(key);
    for (const auto& [key, set] : st_.stale_formulas) keys.push_back(key);
    for (const std::string& key : keys) drop_formula_plan(key);
}

namespace {

// The formula with every reference qualified by the sheet `key`, qualifier
// included, replaced by #REF!; none when it has no such reference.
std::optional<std::string> break_references_to(std::string_view text, const std::string& key) {
    if (text.find('!') == std::string_view::npos) return std::nullopt;
    auto parsed = formula::parser::parse_with_refs(text);
    if (!parsed.ok()) return std::nullopt;
    std::vector<formula::rewrite::TextPatch> patches;
    for (const formula::parser::RefOccurrence& occ : parsed->refs) {
        if (!occ.sheet || verdamo_types::sheet_key(occ.sheet->name) != key) continue;
        patches.push_back({occ.sheet->start, occ.span.end, "#REF!"});
    }
    if (patches.empty()) return std::nullopt;
    std::string body = formula::rewrite::apply_patches(formula::parser::formula_body(text), std::move(patches));
    std::string_view t = verdamo_types::trim_ws_start(text);
    return !t.empty() && t.front() == '=' ? "=" + body : body;
}

}  // namespace

void Vm::rewrite_references_to_removed_sheet(const std::string& key) {
    for (auto& [sheet, map] : st_.cells) {
        if (sheet == key) continue;
        for (size_t i = 0; i < map.size(); ++i) {
            CellEntry& e = map.entry(i);
            if (!e.cell.formula) continue;
            if (auto t = break_references_to(*e.cell.formula, key)) e.cell.formula = std::move(*t);
        }
    }
}

}  // namespace vm
