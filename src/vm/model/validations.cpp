// Data validation rules: kept for the saver and for range queries; nothing
// here checks a value against them. Their formulas follow the workbook's
// row, column and sheet edits as cell formulas do.
#include <algorithm>
#include <functional>
#include <vector>

#include "formula/eval/dispatch.h"
#include "formula/parser.h"
#include "reader/cell_refs.h"
#include "reader/validation_xml.h"
#include "types/number.h"
#include "types/unicode.h"
#include "types/value_text.h"
#include "vm/model/layout_edits.h"
#include "vm/model/line_replay.h"
#include "vm/model/range_ops_meta.h"
#include "vm/model/recalc.h"
#include "vm/model/staged_changes.h"
#include "vm/model/structural.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::starts_with_equals;

using verdamo_types::failf;
using verdamo_types::Status;

namespace {

namespace ast = formula::ast;

// Whether a list's source typed without "=" names cells: a range, a name
// the workbook (or the rule's sheet) defines or a table's, a function such
// as OFFSET, or these joined by reference operators. Anything else (Yes,
// 5, New York) is the text of its items, as the application's dialog
// takes it.
bool names_cells(const ast::FormulaExpr& e, const std::function<bool(std::string_view)>& defined) {
    std::vector<const ast::FormulaExpr*> todo{&e};
    while (!todo.empty()) {
        const ast::FormulaExpr& x = *todo.back();
        todo.pop_back();
        switch (x.kind()) {
            case ast::FormulaExpr::Kind::CellRef:
            case ast::FormulaExpr::Kind::Range:
            case ast::FormulaExpr::Kind::TableRef: break;
            case ast::FormulaExpr::Kind::Call: {
                const auto& c = x.as<ast::Call>();
                const bool named = c.bare ? c.sheet.has_value() || defined(c.name)
                                          : formula::eval::find_function(c.name) != nullptr;
                if (!named) return false;
                break;
            }
            case ast::FormulaExpr::Kind::BinOp: {
                const auto& b = x.as<ast::BinOp>();
                if (!ast::is_reference_op(b.op)) return false;
                todo.push_back(b.lhs.get());
                todo.push_back(b.rhs.get());
                break;
            }
            default: return false;
        }
    }
    return true;
}

// A list's items as a literal list: quoted, inner quotes doubled.
std::string literal_list(std::string_view text) {
    std::string literal = "\"";
    for (char c : text) literal += c == '"' ? std::string("\"\"") : std::string(1, c);
    return literal + "\"";
}

// A rule's formula as files hold it (without "="), or why there is none.
// Typed as in a cell ("=$B$1:$B$5") or as files hold it ("$B$1:$B$5"), it
// must parse as a cell formula does: other programs refuse a file holding
// one that does not. A list's items typed bare ("a,b,c", "Yes") are its
// literal list ("\"a,b,c\""), unless they name cells (names_cells); a date
// or time typed as text for a date or time rule is its serial number, as
// the files hold one.
Result<std::optional<std::string>> rule_formula(std::string_view which, const std::optional<std::string>& given,
                                                std::string_view type, bool date1904,
                                                const std::function<bool(std::string_view)>& defined) {
    if (!given) return std::optional<std::string>();
    std::string text = *given;
    const bool typed_formula = starts_with_equals(text);
    if (typed_formula) {
        text = std::string(verdamo_types::trim_ws_start(text).substr(1));
    } else if (type == "date" || type == "time") {
        verdamo_types::TextValueOptions options;
        options.date1904 = date1904;
        if (auto t = verdamo_types::read_text_value(verdamo_types::trim_ws(text), options); t && (t->date || t->time))
            return std::optional<std::string>(verdamo_types::format_number(t->value));
    }
    auto parsed = formula::parser::parse(text);
    const std::string_view bare = verdamo_types::trim_ws(text);
    const bool items = type == "list" && !typed_formula && !bare.empty() && bare.front() != '"';
    if (parsed.ok()) {
        if (items && !names_cells(*parsed, defined)) return std::optional<std::string>(literal_list(text));
        return std::optional<std::string>(std::move(text));
    }
    if (items) return std::optional<std::string>(literal_list(text));
    return failf("data validation {} '{}' is not a formula: {}", which, *given, parsed.error());
}

}  // namespace

Result<size_t> Vm::add_data_validation_on_sheet(const std::string& key, std::vector<Rect> targets,
                                                reader::DataValidationRule rule) {
    // A name the workbook, this sheet or a table defines, in any case.
    auto defined = [&](std::string_view name) {
        const std::string want = verdamo_types::to_lower(name);
        auto in = [&](const NameTexts& names) {
            return std::any_of(names.begin(), names.end(),
                               [&](const auto& n) { return verdamo_types::to_lower(n.first) == want; });
        };
        if (in(simple_defined_names) || in(named_ranges)) return true;
        if (auto sheet = sheet_named_ranges.find(key); sheet != sheet_named_ranges.end() && in(sheet->second))
            return true;
        for (const auto& [_, list] : tables)
            for (const reader::TableDef& t : list)
                if (verdamo_types::to_lower(t.name) == want || verdamo_types::to_lower(t.display_name) == want)
                    return true;
        return false;
    };
    // Both formulas are checked before anything is stored.
    std::optional<std::string> first =
        VD_TRY(rule_formula("formula1", rule.formula1, rule.validation_type, date1904, defined));
    std::optional<std::string> second =
        VD_TRY(rule_formula("formula2", rule.formula2, rule.validation_type, date1904, defined));
    rule.formula1 = std::move(first);
    rule.formula2 = std::move(second);
    // The saver writes a rule from its element text.
    rule.raw_xml = reader::build_data_validation_span(rule, targets);
    rule.sqref = std::move(targets);
    rule.sqref_changed = false;
    auto& list = data_validations[key];
    list.push_back(std::move(rule));
    edited_validation_sheets.insert(key);
    return list.size() - 1;
}

Status Vm::remove_data_validation_on_sheet(const std::string& key, size_t index) {
    auto it = data_validations.find(key);
    if (it == data_validations.end()) return failf("sheet '{}' has no data validation rules", key);
    if (index >= it->second.size()) {
        return failf("data validation index {} out of range (sheet '{}' has {} rule(s))", index, key,
                     it->second.size());
    }
    it->second.erase(it->second.begin() + ptrdiff_t(index));
    edited_validation_sheets.insert(key);
    return {};
}

Status stage_validation_formulas(Vm& vm, const ValidationFormulaRewrite& rewrite, StagedChanges& changes) {
    struct Update {
        std::string sheet;
        reader::DataValidationRule* rule;
        std::vector<std::pair<std::optional<std::string>*, std::string>> texts;
    };
    std::vector<Update> updates;
    for (auto& [key, rules] : vm.data_validations)
        for (reader::DataValidationRule& r : rules) {
            VD_CHECK(verdamo_types::work_tick());
            Update u{key, &r, {}};
            for (std::optional<std::string>* f : {&r.formula1, &r.formula2}) {
                if (!*f) continue;
                auto text = rewrite(**f, key, r);
                if (!text || *text == **f) continue;
                // Typed with its "=", it keeps it, as cell formulas do.
                u.texts.emplace_back(f, starts_with_equals(**f) && !starts_with_equals(*text) ? "=" + *text
                                                                                               : std::move(*text));
            }
            if (!u.texts.empty()) updates.push_back(std::move(u));
        }
    if (updates.empty()) return {};
    changes.then([&vm, held = std::make_shared<std::vector<Update>>(std::move(updates))] {
        for (Update& u : *held) {
            for (auto& [f, text] : u.texts) *f = std::move(text);
            // The saver writes the sheet's rules anew from the model, the
            // extension list's among them.
            if (!u.rule->ext_index) u.rule->raw_xml = reader::with_rule_formulas(*u.rule);
            vm.edited_validation_sheets.insert(u.sheet);
        }
    });
    return {};
}

void rewrite_validation_formulas(Vm& vm, const ValidationFormulaRewrite& rewrite) {
    // Made at once, whatever the running job's deadline says.
    const verdamo_types::CommitScope finishing;
    StagedChanges changes;
    static_cast<void>(stage_validation_formulas(vm, rewrite, changes));
    changes.make();
}

Status stage_validation_formulas_for_edit(Vm& vm, const std::string& key, Axis axis, const StructuralEdit& edit,
                                          const formula::rewrite::Band* band, StagedChanges& changes) {
    // The edit as the journal holds it, replayed alone.
    LayoutEdits one;
    one.list.push_back({LayoutEdit::Kind::Lines, key, axis == Axis::Rows, edit.insert, edit.at, edit.count, {}});
    const LineShift shift({&one.list.front()});
    // The cells a band edit moves or deletes: from the edit's first line to
    // the band's stop, across the band.
    std::optional<Rect> reach;
    if (band)
        reach = axis == Axis::Rows ? Rect{edit.at, band->first, band->stop, band->last}
                                   : Rect{band->first, edit.at, band->last, band->stop};
    return stage_validation_formulas(vm, [&](std::string_view text, const std::string& sheet,
                                             const reader::DataValidationRule& rule) -> std::optional<std::string> {
        FormulaCarry carry;
        // A rule's formulas are written for the first cell of its ranges: when
        // the edit takes that cell, they are read where its ranges now start,
        // as a conditional format's are.
        if (sheet == key && reach) {
            // A band edit leaves the rule where it is: one over cells that
            // moved or went keeps checking its own cells as written, where a
            // followed formula would point past them.
            for (const Rect& r : rule.sqref) {
                const Rect own{std::min(r.first_row, r.last_row), std::min(r.first_col, r.last_col),
                               std::max(r.first_row, r.last_row), std::max(r.first_col, r.last_col)};
                if (rects_intersect(own, *reach)) return std::nullopt;
            }
        } else if (sheet == key) {
            std::vector<verdamo_types::RangeAddr> ranges;
            for (const Rect& r : rule.sqref) ranges.push_back({{r.first_row, r.first_col}, {r.last_row, r.last_col}});
            auto c = formula_carry(reader::format_sqref(ranges), shift);
            if (!c) return std::nullopt;  // its ranges all went, and the rule with them
            carry = *c;
        } else if (text.find('!') == std::string_view::npos) {
            return std::nullopt;  // another sheet's rule names the edited one only by name
        }
        return carried_formula(text, carry, one, sheet, band);
    }, changes);
}

}  // namespace vm
