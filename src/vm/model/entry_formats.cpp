/*
 * Picks the number format a cell takes on when something is entered in it. For a formula, the
 * expression is searched for the first source of a date, either a referenced cell that shows a
 * date format or a function that gives one. For typed text, the parsed look of the text selects
 * the code. The result reaches the cell through give_entry_format, which leaves a format other
 * than General alone.
 */
#include "vm/model/entry_formats.h"

#include <vector>

#include "formula/eval/dispatch.h"
#include "formula/eval/reference.h"
#include "reader/style_tables.h"
#include "types/unicode.h"
#include "vm/model/range_ops_meta.h"
#include "vm/vm.h"

namespace vm {

namespace ast = formula::ast;
using Kind = ast::FormulaExpr::Kind;

// The string is built once and lives until the program ends, which lets typed_entry_format return
// a view of it.
const std::string& short_date_format() {
    static const std::string SHORT_DATE = reader::resolve_number_format(14, {}).value_or("m/d/yyyy");
    return SHORT_DATE;
}

std::optional<std::string> entry_date_format(const Vm& vm, const std::string& key, uint32_t row, uint32_t col,
                                             const ast::FormulaExpr& expr, const Variant& value,
                                             const formula::workbook::TableShapes& tables) {
    // Text, errors and other values that are neither numbers nor dates get no date format,
    // whatever the formula refers to.
    if (!value.is_integer() && !value.is_float() && !value.is_date()) return std::nullopt;
    // The format a referenced cell shows, where it is a date's; a reference
    // to another workbook, or across sheets, names no one cell here.
    auto shown = [&](const ast::OptionalQualifier& sheet, uint32_t r, uint32_t c) -> const std::string* {
        if (sheet && (sheet->other_book() || sheet->is_span())) return nullptr;
        if (r == 0 || c == 0) return nullptr;
        return vm.shown_date_format(formula::workbook::target_sheet(key, sheet), r, c);
    };
    // Arguments of a call are searched only when the result is itself a date. =YEAR(A1) gives a
    // plain number, so the date format of A1 does not carry over to it.
    const bool passes_date = value.is_date();
    // Walked in the order written, without recursing: the first source of a
    // date decides.
    std::vector<const ast::FormulaExpr*> todo{&expr};
    while (!todo.empty()) {
        const ast::FormulaExpr& e = *todo.back();
        todo.pop_back();
        const std::string* code = nullptr;
        switch (e.kind()) {
            case Kind::CellRef: {
                const auto& r = e.as<ast::CellRef>();
                code = shown(r.sheet, r.row, r.col);
                break;
            }
            case Kind::Range: {
                // A range's value where one is wanted is its first cell's.
                const auto& r = e.as<ast::Range>();
                // Corners may be written in either order, so the smaller row and column are taken:
                // B5:A1 looks at A1. Ranges of another shape offer no format.
                if (r.shape == ast::RangeShape::Cells)
                    code = shown(r.sheet, std::min(r.start_row, r.end_row), std::min(r.start_col, r.end_col));
                break;
            }
            case Kind::TableRef: {
                const auto& t = e.as<ast::TableRef>();
                const formula::workbook::TableShape* shape = formula::workbook::find_table(tables, t, key, row, col);
                if (!shape) break;
                const formula::eval::TableArea a = formula::eval::table_area(t, shape->table, row);
                if (!a.error) code = vm.shown_date_format(shape->sheet, a.top, a.left);
                break;
            }
            case Kind::BinOp: {
                const auto& b = e.as<ast::BinOp>();
                // Only sums and differences pass a date on; the operands of =A1*2 are not looked
                // at.
                if (b.op != ast::BinaryOp::Add && b.op != ast::BinaryOp::Sub) break;
                // The right side is pushed first so that the left is popped first: in =A1+B1 with
                // two date formats, the one of A1 wins.
                todo.push_back(b.rhs.get());
                todo.push_back(b.lhs.get());
                break;
            }
            case Kind::Call: {
                const auto& c = e.as<ast::Call>();
                // This ends the search at once, ahead of whatever still waits on the stack.
                if (!c.bare && formula::eval::function_gives_date(c.name)) return short_date_format();
                if (passes_date)
                    for (auto a = c.args.rbegin(); a != c.args.rend(); ++a) todo.push_back(&*a);
                break;
            }
            case Kind::LambdaCall: {
                const auto& c = e.as<ast::LambdaCall>();
                if (passes_date)
                    for (auto a = c.args.rbegin(); a != c.args.rend(); ++a) todo.push_back(&*a);
                break;
            }
            default: break;
        }
        if (code) return *code;
    }
    return std::nullopt;
}

// The order of the tests matters: a date wins over a time, and a time over the number looks. An
// empty result means the text asks for no format, and format_entry then goes by the value alone.
std::string_view typed_entry_format(const verdamo_types::TextValue& t) {
    using verdamo_types::NumberLook;
    if (t.date) return t.time ? "m/d/yyyy h:mm" : std::string_view(short_date_format());
    if (t.time) {
        // A fraction of a second shows only with the minutes.
        if (t.decimals) return "mm:ss.0";
        if (t.meridiem) return t.seconds ? "h:mm:ss AM/PM" : "h:mm AM/PM";
        // Plain h starts again at 24, so a time of a day or more takes bracketed hours: 26 hours
        // show as 26, not 2.
        if (t.days >= 1) return "[h]:mm:ss";
        return t.seconds ? "h:mm:ss" : "h:mm";
    }
    switch (t.look) {
        case NumberLook::Percent: return t.decimals ? "0.00%" : "0%";
        case NumberLook::Currency: return t.decimals ? "\"$\"#,##0.00" : "\"$\"#,##0";
        case NumberLook::Grouped: return t.decimals ? "#,##0.00" : "#,##0";
        case NumberLook::Scientific: return "0.00E+00";
        case NumberLook::Plain: break;
    }
    return {};
}

// The format of the typed text comes first; without one, a date value gets the short date, and
// other values leave the format untouched.
void Vm::format_entry(const std::string& key, uint32_t row, uint32_t col, const Variant& value,
                      std::string_view typed) {
    if (!typed.empty()) give_entry_format(key, row, col, std::string(typed));
    else if (value.is_date()) give_entry_format(key, row, col, short_date_format());
}

void Vm::give_entry_format(const std::string& key, uint32_t row, uint32_t col, const std::string& code) {
    if (entry_formats_off) return;
    const std::string* now = cell_entry(number_formats, key, CellPos{row, col});
    // General counts as no format, in any letter case and with spaces around it; a cell with
    // another format keeps it.
    if (now && verdamo_types::ascii_lower(verdamo_types::trim_ws(*now)) != "general") return;
    put_cell_number_format(key, CellPos{row, col}, code, code);
}

// Null stands both for a cell with no stored format and for one whose format is not a date's, so a
// format of times alone does not count.
const std::string* Vm::shown_date_format(const std::string& key, uint32_t row, uint32_t col) const {
    const std::string* code = cell_entry(number_formats, key, CellPos{row, col});
    if (!code) return nullptr;
    const reader::NumberFormatKind kind = reader::number_format_kind(*code);
    return kind == reader::NumberFormatKind::Date || kind == reader::NumberFormatKind::DateTime ? code : nullptr;
}

}  // namespace vm
