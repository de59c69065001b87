// Statements that change characters inside a text: the Mid statement
// (Mid(s, 2, 1) = "X" overwrites in place) and the Characters(Start,
// Length) of a cell, whose Text replaces that part of the cell's text.
// Positions count characters (code points), from 1.
#include <cmath>

#include "types/unicode.h"
#include "vba/effects.h"
#include "vm/macro/builtins.h"
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

namespace vt = verdamo_types;

constexpr std::string_view BAD_CALL = "Invalid procedure call or argument";

// `s` with `count` characters from the 0-based character `first` on replaced by `with`.
std::string splice(std::string_view s, size_t first, size_t count, std::string_view with) {
    const size_t a = vt::cp_byte_offset(s, first);
    const size_t b = a + vt::cp_byte_offset(s.substr(a), count);
    std::string out(s.substr(0, a));
    out += with;
    out += s.substr(b);
    return out;
}

// A whole number as VBA reads a position or a length; NaN and values out of
// the 32-bit range fail as VBA's conversion does.
Result<int64_t> position(const Variant& v) { return long_arg(v); }

}  // namespace

Status mid_statement(Vm& vm, const St::ArrayAssign& s, Variant replacement) {
    if (s.indices.size() < 2 || s.indices.size() > 3) return refuse("Mid statement requires 2 or 3 arguments");
    ArgRefs refs;
    Variant target;
    if (!VD_TRY(eval_arg_ref(vm, s.indices[0], 0, target, refs))) {
        return refuse("Mid statement: the first argument must be a variable");
    }
    const int64_t start = VD_TRY(position(VD_TRY(vm.eval_expr(s.indices[1]))));
    std::optional<int64_t> length;
    if (s.indices.size() == 3) length = VD_TRY(position(VD_TRY(vm.eval_expr(s.indices[2]))));
    if (target.is_null() || replacement.is_null()) return fail("Invalid use of Null");
    const std::string text = vba_text(target);
    const std::string with = vba_text(replacement);
    const int64_t len = static_cast<int64_t>(vt::cp_count(text));
    // The text keeps its length: at most the characters from start to its end change.
    if (start < 1 || start > len || (length && *length < 0)) return fail(std::string(BAD_CALL));
    int64_t n = std::min<int64_t>(static_cast<int64_t>(vt::cp_count(with)), len - start + 1);
    if (length) n = std::min(n, *length);
    Variant changed(splice(text, size_t(start - 1), size_t(n), vt::cp_substr(with, 0, size_t(n))));
    refs.view()[0].taken = true;
    return write_back_refs(vm, refs, {&changed, 1}, {});
}

Result<CharacterSpan> character_span(Vm& vm, const ast::MemberStep& s) {
    CharacterSpan span;
    if (const ast::Expr* e = step_arg(s, 0, "start")) span.start = VD_TRY(position(VD_TRY(vm.eval_expr(*e))));
    if (const ast::Expr* e = step_arg(s, 1, "length")) span.length = VD_TRY(position(VD_TRY(vm.eval_expr(*e))));
    if (span.start < 1 || (span.length && *span.length < 0)) {
        return fail("Unable to get the Characters property of the Range class");
    }
    return span;
}

namespace {

// The one cell whose characters a Characters object reads or changes, and its text.
struct CharacterCell {
    std::string sheet;
    Rect rect;
    std::string text;
    bool is_text = false;  // text or nothing: what a write may change
};

Result<CharacterCell> character_cell(const Vm& vm, const RangeRef& range) {
    if (range.areas.size() != 1 || range.areas[0].first_row != range.areas[0].last_row ||
        range.areas[0].first_col != range.areas[0].last_col) {
        return refuse("Characters of a range of more than one cell is not supported");
    }
    const Rect& a = range.areas[0];
    CharacterCell out{range.sheet, a, {}, true};
    const CellMap* map = vm.cells_by_key(range.sheet);
    const CellContent* c = map ? map->find(a.first_row, a.first_col) : nullptr;
    if (c && c->formula) {
        out.is_text = false;
        out.text = vba_text(c->value);
    } else if (c && !c->value.is_empty()) {
        out.is_text = c->value.is_str();
        out.text = vba_text(c->value);
    }
    return out;
}

// [first, first + count) of the span within a text of `len` characters.
std::pair<size_t, size_t> span_within(const CharacterSpan& span, size_t len) {
    const size_t first = std::min(size_t(span.start - 1), len);
    const size_t count = span.length ? std::min(size_t(*span.length), len - first) : len - first;
    return {first, count};
}

Status store_text(Vm& vm, const CharacterCell& cell, const std::string& text) {
    if (!cell.is_text) return refuse("Characters of a cell that holds no text (a number or a formula) is not supported");
    VD_CHECK(vm.check_sheet_not_protected(cell.sheet, cell.sheet));
    // The apostrophe keeps the text a text, as typed ("12" stays "12").
    return write_range_cells(vm, cell.sheet, cell.rect, Variant(text.empty() ? text : "'" + text), FormulaForm::Formula);
}

}  // namespace

Status assign_characters(Vm& vm, const RangeRef& range, const CharacterSpan& span, const std::string& member,
                         const Variant& value) {
    if (member != "text" && member != "caption") {
        return refuse(check::not_implemented_message("Characters", "property", member));
    }
    const CharacterCell cell = VD_TRY(character_cell(vm, range));
    const auto [first, count] = span_within(span, vt::cp_count(cell.text));
    return store_text(vm, cell, splice(cell.text, first, count, vba_text(value)));
}

Status call_characters(Vm& vm, const RangeRef& range, const CharacterSpan& span, const std::string& member) {
    if (member == "insert") return refuse("Characters.Insert is not supported");
    if (member != "delete") return refuse(check::not_implemented_message("Characters", "method", member));
    const CharacterCell cell = VD_TRY(character_cell(vm, range));
    const auto [first, count] = span_within(span, vt::cp_count(cell.text));
    return store_text(vm, cell, splice(cell.text, first, count, {}));
}

Result<Variant> read_characters(const Vm& vm, const RangeRef& range, const CharacterSpan& span,
                                const std::string& member) {
    const CharacterCell cell = VD_TRY(character_cell(vm, range));
    const auto [first, count] = span_within(span, vt::cp_count(cell.text));
    if (member == "text" || member == "caption") return Variant(std::string(vt::cp_substr(cell.text, first, count)));
    if (member == "count") return Variant(int64_t(count));
    return refuse(check::not_implemented_message("Characters", "property", member));
}

}  // namespace vm::interp
