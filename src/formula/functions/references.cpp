// Reference and position worksheet functions: INDEX, CHOOSE, OFFSET,
// INDIRECT, ADDRESS, ROW, COLUMN, ROWS, COLUMNS, AREAS, FORMULATEXT and
// HYPERLINK; sets the hook through which collected OFFSET calls read their
// block. Registered by the lookup family's hook.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/dynamic_reads.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/reference.h"
#include "formula/eval/tail.h"
#include "formula/parser.h"
#include "formula/rewrite.h"
#include "formula/functions/element_shape.h"
#include "formula/functions/lookup.h"
#include "types/address.h"
#include "types/number.h"
#include "types/unicode.h"
#include "types/work_memory.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;

namespace parse_r1c1_range {

// One line (row or column) of an R1C1 reference.
struct Line {
    bool present = false;
    bool relative = false;  // n counts from the formula's own line
    int64_t n = 0;
};

// A cell (both lines), a whole row or a whole column.
struct Piece {
    Line row, col;
};

namespace {

// "R" or "C" followed by a number (absolute), a signed number in brackets
// (relative to the formula's cell) or nothing (the formula's own line), read
// from `at`: a line not present when the letter is not there, nothing when
// what follows the letter is malformed.
std::optional<Line> line(std::string_view s, size_t& at, char letter) {
    if (at >= s.size() || (s[at] != letter && s[at] != letter + ('a' - 'A'))) return Line{};
    ++at;
    Line out;
    out.present = true;
    const bool bracket = at < s.size() && s[at] == '[';
    if (bracket) {
        ++at;
        out.relative = true;
    }
    bool negative = false;
    if (bracket && at < s.size() && (s[at] == '-' || s[at] == '+')) negative = s[at++] == '-';
    const size_t digits = at;
    int64_t n = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
        n = n * 10 + (s[at++] - '0');
        if (n > int64_t(verdamo_types::MAX_ROWS)) return std::nullopt;  // past any line of the grid
    }
    if (bracket) {
        if (at == digits || at >= s.size() || s[at] != ']') return std::nullopt;
        ++at;
        out.n = negative ? -n : n;
    } else if (at == digits) {
        out.relative = true;  // the formula's own row or column
    } else {
        if (n == 0) return std::nullopt;
        out.n = n;
    }
    return out;
}

}  // namespace

// Nothing when the piece is no row, column or cell.
std::optional<Piece> parse_piece(std::string_view piece) {
    size_t at = 0;
    const auto row = line(piece, at, 'R');
    const auto col = row ? line(piece, at, 'C') : std::nullopt;
    if (!col || at != piece.size() || (!row->present && !col->present)) return std::nullopt;
    return Piece{*row, *col};
}

// The line's number, from the formula's line `base` when relative; nothing
// outside 1 to `last`, or relative without a formula cell.
std::optional<uint32_t> resolve(const Line& l, uint32_t base, uint32_t last) {
    const int64_t at = l.relative ? int64_t(base) + l.n : l.n;
    if ((l.relative && base == 0) || at < 1 || at > int64_t(last)) return std::nullopt;
    return uint32_t(at);
}

}  // namespace parse_r1c1_range

namespace {

Variant error(ExcelError e) { return Variant::error(e); }

// A reference of the one area.
Operand area_operand(const Area& a) {
    Reference r;
    r.areas.push_back(a);
    return Operand{std::move(r), Variant()};
}

// ---------------------------------------------------------------------------
// INDEX

// A whole number as INDEX reads one: a number or numeric text truncated
// toward zero (1.5 is 1), TRUE 1, FALSE and a blank 0; nothing for any other
// value or a failing evaluation. An error value is nothing too, and the
// error the index stands for (#VALUE! otherwise).
std::optional<int64_t> index_number(const CallContext& ctx, size_t i, ExcelError* error = nullptr) {
    const auto v = ctx.eval(i);
    if (error) *error = v && v->is_error() ? v->as_error() : ExcelError::Value;
    if (!v) return std::nullopt;
    if (is_number(*v)) return verdamo_types::whole_to_i64(std::trunc(*as_f64(*v)));
    if (v->is_bool()) return v->as_bool() ? 1 : 0;
    if (v->is_empty()) return 0;
    if (v->is_str()) {
        const auto d = to_float(*v);
        if (d) return verdamo_types::whole_to_i64(std::trunc(*d));
    }
    return std::nullopt;
}

// INDEX's row and column within a table of rows x cols: one index into a
// single row picks along it; 0 takes the whole row or column.
struct IndexPick {
    int64_t row = 0, col = 0;
    std::optional<ExcelError> error;
};

IndexPick index_pick(const CallContext& ctx, uint64_t rows, uint64_t cols) {
    IndexPick p;
    ExcelError e = ExcelError::Value;
    const auto row = index_number(ctx, 1, &e);
    if (!row) {
        p.error = e;
        return p;
    }
    const bool has_col = ctx.argc() >= 3 && !ctx.omitted(2);
    const auto col = has_col ? index_number(ctx, 2, &e) : std::optional<int64_t>();
    if (has_col && !col) {
        p.error = e;
        return p;
    }
    p.row = *row;
    p.col = col.value_or(0);
    if (!has_col) {
        if (rows == 1 && cols > 1) {
            p.col = p.row;
            p.row = 0;
        } else if (cols == 1) {
            p.col = 1;
        }
    }
    if (p.row < 0 || p.col < 0) {
        p.error = ExcelError::Value;
    } else if (uint64_t(p.row) > rows || uint64_t(p.col) > cols) {
        p.error = ExcelError::Ref;
    }
    return p;
}

// INDEX over an array value. One element of an array with a tail (tail.h)
// is read in place; a row or column of it is taken from it written out.
Result<Variant> index_array(const CallContext& ctx, Variant table) {
    if (table.is_error()) return table;
    if (ctx.argc() == 4) {
        ExcelError e = ExcelError::Value;
        const auto area = index_number(ctx, 3, &e);
        if (!area) return error(e);
        if (*area != 1) return error(ExcelError::Ref);
    }
    // The indexes are evaluated once, against the shape of the table (tail
    // included); written out, a tailed table keeps that shape.
    const bool tailed = has_tail(table);
    const uint64_t n = table.is_array() ? table.as_array().values.size() : 1;
    const Shape s = tailed             ? Shape{table.as_array().rows, table.as_array().cols}
                    : table.is_array() ? element_shape(table, n)
                                       : Shape{1, 1};
    const IndexPick p = index_pick(ctx, s.rows, s.cols);
    if (p.error) return error(*p.error);
    if (tailed) {
        if (p.row >= 1 && p.col >= 1) return *array_at(table.as_array(), uint64_t(p.row - 1), uint64_t(p.col - 1));
        VD_CHECK(write_out(table));
    }
    auto at = [&](uint64_t i, uint64_t j) -> Variant {
        return table.is_array() ? table.as_array().values[i * s.cols + j] : table;
    };
    if (p.row >= 1 && p.col >= 1) return at(uint64_t(p.row - 1), uint64_t(p.col - 1));
    std::vector<Variant> out;
    const Shape shape{p.row >= 1 ? 1 : s.rows, p.col >= 1 ? 1 : s.cols};
    for (uint64_t i = 0; i < s.rows; ++i)
        for (uint64_t j = 0; j < s.cols; ++j)
            if ((p.row == 0 || uint64_t(p.row - 1) == i) && (p.col == 0 || uint64_t(p.col - 1) == j))
                out.push_back(at(i, j));
    return shaped_array(std::move(out), shape);
}

// The areas a table argument built as it ran ("A1#", OFFSET, INDIRECT),
// passed on when INDEX is done: of the area it picks from, only the part
// picked is read, so a formula over one cell of a long spill is not ordered
// after every formula beside the spill.
struct TableReads {
    std::vector<Area> built;
    std::optional<std::pair<Area, Area>> picked;  // (table area, the part picked)
    ~TableReads() {
        for (const Area& a : built) note_dynamic_area(picked && a == picked->first ? picked->second : a);
    }
};

Result<Operand> ref_index(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 4) return fail("INDEX requires 2 to 4 arguments");
    TableReads reads;
    Operand table;
    {
        const TailsScope tails(true);
        const DynamicReadsScope noting(reads.built);
        table = VD_TRY(eval_operand(ctx.arg(0), ctx.cells));
    }
    if (!table.is_ref()) return Operand{std::nullopt, VD_TRY(index_array(ctx, std::move(table.value)))};
    if (table.ref->error) return table;
    size_t area_no = 1;
    if (ctx.argc() == 4) {
        ExcelError e = ExcelError::Value;
        const auto a = index_number(ctx, 3, &e);
        if (!a) return Operand{std::nullopt, error(e)};
        if (*a < 1 || uint64_t(*a) > table.ref->areas.size()) return Operand{std::nullopt, error(ExcelError::Ref)};
        area_no = size_t(*a);
    }
    const Area a = table.ref->areas[area_no - 1];
    const IndexPick p = index_pick(ctx, a.rows(), a.cols());
    if (p.error) return Operand{std::nullopt, error(*p.error)};
    Area out = a;
    if (p.row >= 1) {
        out.top = out.bottom = uint32_t(a.top + p.row - 1);
    }
    if (p.col >= 1) {
        out.left = out.right = uint32_t(a.left + p.col - 1);
    }
    reads.picked.emplace(a, out);
    return area_operand(out);
}

// ---------------------------------------------------------------------------
// CHOOSE

Result<Operand> ref_choose(const CallContext& ctx) {
    if (ctx.argc() < 2) return fail("CHOOSE requires at least 2 arguments");
    const Variant index = VD_TRY(ctx.eval(0));
    const size_t n = ctx.argc() - 1;
    // The argument an index value picks, or nothing when out of 1..n.
    auto pick = [n](const Variant& v) -> std::optional<size_t> {
        const auto d = to_float(v);
        if (!d || !std::isfinite(*d) || *d < 1 || std::trunc(*d) > double(n)) return std::nullopt;
        return size_t(std::trunc(*d));
    };
    if (index.is_error()) return Operand{std::nullopt, index};
    if (!index.is_array() && !index.is_vba_array()) {
        const auto k = pick(index);
        if (!k) return Operand{std::nullopt, error(ExcelError::Value)};
        return ctx.operand(*k);
    }
    // An array of indexes picks one value per element.
    const auto& elements = index.is_array() ? index.as_array().values : index.as_vba_array().elements;
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, elements.size()));
    std::vector<std::optional<Variant>> chosen(n + 1);
    for (const auto& e : elements) {
        if (e.is_error()) {
            out.push_back(e);
            continue;
        }
        const auto k = pick(e);
        if (!k) {
            out.push_back(error(ExcelError::Value));
            continue;
        }
        if (!chosen[*k]) chosen[*k] = VD_TRY(ctx.eval(*k));
        const Variant& v = *chosen[*k];
        // An array choice gives its first element in each place.
        if (v.is_array()) {
            out.push_back(v.as_array().values.empty() ? Variant() : v.as_array().values.front());
        } else {
            out.push_back(v);
        }
    }
    const Shape s = index.is_array() ? element_shape(index, elements.size()) : Shape{1, elements.size()};
    return Operand{std::nullopt, shaped_array(std::move(out), s)};
}

// ---------------------------------------------------------------------------
// OFFSET

// An OFFSET argument as a 64-bit whole number (truncated), or the error value
// it stands for.
std::variant<int64_t, ExcelError> offset_number(const CallContext& ctx, size_t i) {
    const auto v = ctx.eval(i);
    if (!v) return ExcelError::Value;
    if (v->is_error()) return v->as_error();
    const auto d = to_float(*v);
    if (!d || !std::isfinite(*d)) return ExcelError::Value;
    return verdamo_types::sat_f64_to_i64(std::trunc(*d));
}

Result<Operand> ref_offset(const CallContext& ctx) {
    if (ctx.argc() < 3 || ctx.argc() > 5) return fail("OFFSET requires 3 to 5 arguments");
    const AreaArg base = VD_TRY(area_arg(ctx.arg(0), ctx.cells));
    if (base.error) return Operand{std::nullopt, error(*base.error)};
    if (!base.is_area()) {
        if (base.value.is_error()) return Operand{std::nullopt, base.value};
        return Operand{std::nullopt, error(ExcelError::Value)};
    }
    const Area& a = *base.area;
    int64_t parts[4] = {0, 0, int64_t(a.rows()), int64_t(a.cols())};
    for (size_t i = 1; i < ctx.argc(); ++i) {
        // A height or width left empty keeps the reference's own.
        if (i >= 3 && ctx.omitted(i)) continue;
        const auto n = offset_number(ctx, i);
        if (const ExcelError* e = std::get_if<ExcelError>(&n)) return Operand{std::nullopt, error(*e)};
        parts[i - 1] = std::get<int64_t>(n);
    }
    const int64_t height = parts[2], width = parts[3];
    if (height == 0 || width == 0) return Operand{std::nullopt, error(ExcelError::Ref)};
    // A negative height or width extends up or left from the moved corner.
    int64_t top = int64_t(a.top) + parts[0], left = int64_t(a.left) + parts[1];
    int64_t bottom = top + height - (height > 0 ? 1 : -1), right = left + width - (width > 0 ? 1 : -1);
    if (bottom < top) std::swap(top, bottom);
    if (right < left) std::swap(left, right);
    if (top < 1 || left < 1 || bottom > int64_t(verdamo_types::MAX_ROWS) || right > int64_t(verdamo_types::MAX_COLS))
        return Operand{std::nullopt, error(ExcelError::Ref)};
    Area out = a;
    out.top = uint32_t(top), out.left = uint32_t(left), out.bottom = uint32_t(bottom), out.right = uint32_t(right);
    return area_operand(out);
}

// ---------------------------------------------------------------------------
// ANCHORARRAY ("A1#")

// The rectangle the formula anchored at the cell spills into now: the cell
// itself for a formula whose result is one value, as a saved and reloaded
// workbook reads it; the whole range of a legacy array formula anchored
// there; #REF! when the cell holds no formula, lies inside a legacy array
// formula's range past its anchor, or its spill is blocked.
Result<Operand> ref_anchorarray(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("ANCHORARRAY requires 1 argument");
    const Operand anchor = VD_TRY(ctx.operand(0));
    if (!anchor.ref) return Operand{std::nullopt, anchor.value.is_error() ? anchor.value : error(ExcelError::Ref)};
    if (anchor.ref->error) return Operand{std::nullopt, error(*anchor.ref->error)};
    const Reference& ref = *anchor.ref;
    const WorkbookView* book = eval_env().book;
    if (ref.areas.size() != 1 || !ref.areas.front().single() || !book)
        return Operand{std::nullopt, error(ExcelError::Ref)};
    Area a = ref.areas.front();
    const auto rect = book->spill_at(a.sheet, a.top, a.left);
    if (!rect) {
        if (const auto legacy = book->legacy_array_range(a.sheet, a.top, a.left)) {
            if (legacy->first_row != a.top || legacy->first_col != a.left)
                return Operand{std::nullopt, error(ExcelError::Ref)};
            a.bottom = legacy->last_row;
            a.right = legacy->last_col;
            return area_operand(a);
        }
        const verdamo_types::CellContent* own = book->sheet_cells(a.sheet)->find(a.top, a.left);
        if (!own || !own->formula) return Operand{std::nullopt, error(ExcelError::Ref)};
        return area_operand(a);
    }
    if (rect->rows == 0 || rect->cols == 0) return Operand{std::nullopt, error(ExcelError::Ref)};
    a.bottom = a.top + rect->rows - 1;
    a.right = a.left + rect->cols - 1;
    return area_operand(a);
}

// ---------------------------------------------------------------------------
// INDIRECT

// The reference a defined name or a table's name (Rate, Sheet2!Rate,
// Sales) stands for in the formula's cell; #REF! for any other name.
Result<Operand> name_reference(const CallContext& ctx, const Call& name) {
    const EvalEnv& env = eval_env();
    std::optional<FormulaExpr> held;
    if (env.names && env.book) held = env.names->reference(name, env.row, env.col);
    if (!held) return Operand{std::nullopt, error(ExcelError::Ref)};
    const UnmovedScope as_written;
    Operand out = VD_TRY(eval_operand(*held, ctx.cells));
    if (!out.ref) return Operand{std::nullopt, error(ExcelError::Ref)};
    return out;
}

// A reference written as a formula writes it: a cell, a range, whole columns
// or rows, on this sheet or another, a table's part, or a name that holds
// one of those; anything else (a sheet span included) is #REF!. With
// `names_only` cells and ranges are refused: they were to be written in R1C1.
Result<Operand> a1_reference(const CallContext& ctx, std::string_view body, bool names_only = false) {
    // The text names its cells itself, wherever the formula reading it stands.
    const UnmovedScope as_written;
    if (!names_only)
        if (std::optional<CellRef> cell = formula::parser::lone_cell_ref(body))
            return Operand{VD_TRY(node_reference(FormulaExpr(std::move(*cell)), ctx.cells)), Variant()};
    std::optional<FormulaExpr> parsed;
    if (!body.empty() && body.front() != '=') {
        if (auto p = formula::parser::parse(body)) parsed = std::move(*p);
    }
    if (parsed && parsed->kind() == FormulaExpr::Kind::TableRef) {
        if (!eval_env().book) return Operand{std::nullopt, error(ExcelError::Ref)};
        return Operand{VD_TRY(node_reference(*parsed, ctx.cells)), Variant()};
    }
    // A text names another workbook by its file, never by a link of this
    // one's ([1]Sheet1!A1): such a workbook is not open here.
    if (const Call* c = parsed ? parsed->get_if<Call>() : nullptr; c && c->bare) {
        if (c->sheet && c->sheet->other_book()) return Operand{std::nullopt, error(ExcelError::Ref)};
        return name_reference(ctx, *c);
    }
    const bool plain = !names_only && parsed &&
                       (parsed->kind() == FormulaExpr::Kind::CellRef || parsed->kind() == FormulaExpr::Kind::Range);
    const OptionalQualifier* q = !plain ? nullptr
                                 : parsed->kind() == FormulaExpr::Kind::CellRef ? &parsed->as<CellRef>().sheet
                                                                                : &parsed->as<Range>().sheet;
    if (!plain || (*q && ((*q)->is_span() || (*q)->other_book()))) return Operand{std::nullopt, error(ExcelError::Ref)};
    if (*q && !eval_env().book) return Operand{std::nullopt, error(ExcelError::Ref)};
    return Operand{VD_TRY(node_reference(*parsed, ctx.cells)), Variant()};
}

// An R1C1 reference ("R2C3", "R[1]C", "RC[-2]", "R1C1:R2C2", rows "R3" and
// "R1:R3", columns "C6" and "C2:C4", after a sheet name and "!") as the same
// reference in A1 form, relative parts taken from the formula's cell; none
// when it is no such reference or leaves the grid.
std::optional<std::string> r1c1_as_a1(std::string_view body) {
    namespace r1c1 = parse_r1c1_range;
    const size_t bang = body.rfind('!');
    const std::string_view sheet = bang == std::string_view::npos ? std::string_view() : body.substr(0, bang + 1);
    const std::string_view refs = body.substr(sheet.size());
    const size_t colon = refs.find(':');
    const auto first = r1c1::parse_piece(refs.substr(0, colon));
    const auto second = colon == std::string_view::npos ? first : r1c1::parse_piece(refs.substr(colon + 1));
    if (!first || !second || first->row.present != second->row.present ||
        first->col.present != second->col.present)
        return std::nullopt;
    const EvalEnv& env = eval_env();
    std::string out(sheet);
    const bool range = colon != std::string_view::npos || !first->row.present || !first->col.present;
    for (const r1c1::Piece* p : {&*first, &*second}) {
        if (p == &*second) {
            if (!range) break;
            out += ':';
        }
        std::optional<uint32_t> row, col;
        if (p->col.present && !(col = r1c1::resolve(p->col, env.col, verdamo_types::MAX_COLS))) return std::nullopt;
        if (p->row.present && !(row = r1c1::resolve(p->row, env.row, verdamo_types::MAX_ROWS))) return std::nullopt;
        if (col) {
            out += '$';
            verdamo_types::append_col_letters(out, *col);
        }
        if (row) out += fmt::format("${}", *row);
    }
    return out;
}

Result<Operand> ref_indirect(const CallContext& ctx) {
    if (ctx.argc() < 1 || ctx.argc() > 2) return fail("INDIRECT requires 1 or 2 arguments");
    const Variant ref = VD_TRY(ctx.eval(0));
    if (ref.is_error()) return Operand{std::nullopt, ref};
    bool a1 = true;
    if (ctx.argc() == 2 && !ctx.omitted(1)) {
        const Variant flag = VD_TRY(ctx.eval(1));
        if (flag.is_error()) return Operand{std::nullopt, flag};
        a1 = is_truthy(flag);
    }
    const std::string text = to_str(ref);
    const std::string_view body = verdamo_types::trim_ws(text);
    if (a1) return a1_reference(ctx, body);
    if (const auto written = r1c1_as_a1(body)) return a1_reference(ctx, *written);
    // Names and table parts read the same in either style.
    return a1_reference(ctx, body, true);
}

// ---------------------------------------------------------------------------
// ADDRESS

// ADDRESS(row, column, [abs_num], [a1], [sheet_text]): an address on the
// grid as text, A1 ($C$2, C$2, $C2, C2) or R1C1 (R2C3, R2C[3], R[2]C3,
// R[2]C[3]), after the sheet's name and "!" when one is given.
// The sheet part of ADDRESS: quoted as a formula quotes a sheet name, but a
// text naming its workbook ("[Book1]Sheet1") only when the sheet's own name
// needs it.
std::string address_sheet(const std::string& sheet) {
    const size_t close = sheet.starts_with('[') ? sheet.find(']') : std::string::npos;
    if (close != std::string::npos && close + 1 < sheet.size()) {
        const std::string name = sheet.substr(close + 1);
        if (rewrite::format_sheet_qualifier(name) == name) return sheet;
    }
    return rewrite::format_sheet_qualifier(sheet);
}

Result<Variant> func_address(const CallContext& ctx) {
    if (ctx.argc() < 2) return fail("ADDRESS requires at least 2 arguments");
    const double row = std::trunc(VD_TRY(ctx.number(0)));
    const double col = std::trunc(VD_TRY(ctx.number(1)));
    const double abs = ctx.omitted(2) ? 1 : std::trunc(VD_TRY(ctx.number(2)));
    const bool a1 = ctx.omitted(3) || VD_TRY(ctx.number(3)) != 0;
    std::string sheet;
    if (!ctx.omitted(4)) {
        const Variant v = VD_TRY(ctx.eval(4));
        if (v.is_error()) return v;
        sheet = to_str(v);
    }
    if (!(row >= 1 && row <= verdamo_types::MAX_ROWS) || !(col >= 1 && col <= verdamo_types::MAX_COLS) ||
        !(abs >= 1 && abs <= 4))
        return error(ExcelError::Value);
    const auto r = static_cast<uint32_t>(row), c = static_cast<uint32_t>(col);
    const bool row_abs = abs == 1 || abs == 2, col_abs = abs == 1 || abs == 3;
    std::string out = sheet.empty() ? std::string() : address_sheet(sheet) + "!";
    if (a1) {
        out += rewrite::format_cell_ref(c, r, col_abs, row_abs);
    } else {
        out += row_abs ? fmt::format("R{}", r) : fmt::format("R[{}]", r);
        out += col_abs ? fmt::format("C{}", c) : fmt::format("C[{}]", c);
    }
    return Variant(std::move(out));
}

// ---------------------------------------------------------------------------
// ROW, COLUMN, ROWS, COLUMNS, AREAS

// ROW and COLUMN: of the formula's own cell without an argument (1 when it
// has none); of a reference's first area, every row or column of it in an
// array formula.
Result<Variant> position(const CallContext& ctx, bool row) {
    if (ctx.argc() > 1) return failf("{} requires 0 or 1 arguments", row ? "ROW" : "COLUMN");
    if (ctx.argc() == 0 || ctx.omitted(0)) {
        const uint32_t here = row ? eval_env().row : eval_env().col;
        return Variant(int64_t(here ? here : 1));
    }
    const AreaArg arg = VD_TRY(area_arg(ctx.arg(0), ctx.cells));
    if (arg.error) return error(*arg.error);
    if (!arg.is_area()) return arg.value.is_error() ? arg.value : error(ExcelError::Value);
    const Area& a = *arg.area;
    const uint32_t first = row ? a.top : a.left;
    const uint64_t count = row ? a.rows() : a.cols();
    if (count == 1 || !eval_env().arrays()) return Variant(int64_t(first));
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, count));
    for (uint64_t i = 0; i < count; ++i) out.emplace_back(int64_t(first + i));
    return shaped_array(std::move(out), row ? Shape{count, 1} : Shape{1, count});
}

Result<Variant> func_row(const CallContext& ctx) { return position(ctx, true); }
Result<Variant> func_column(const CallContext& ctx) { return position(ctx, false); }

// ROWS and COLUMNS: a reference's extent, an array's shape, 1 for a value.
Result<Variant> extent(const CallContext& ctx, bool rows) {
    if (ctx.argc() != 1) return failf("{} requires 1 argument", rows ? "ROWS" : "COLUMNS");
    // An array's shape, a tail's rows (columns) counted, not written out.
    Operand op;
    {
        const TailsScope tails(true);
        op = VD_TRY(eval_operand(ctx.arg(0), ctx.cells));
    }
    if (op.is_ref()) {
        if (op.ref->error) return error(*op.ref->error);
        if (op.ref->areas.size() != 1) return error(ExcelError::Ref);
        const Area& a = op.ref->areas.front();
        return Variant(int64_t(rows ? a.rows() : a.cols()));
    }
    const Variant& v = op.value;
    if (v.is_error()) return v;
    if (has_tail(v)) return Variant(int64_t(rows ? v.as_array().rows : v.as_array().cols));
    if (!v.is_array() && !v.is_vba_array()) return Variant(int64_t(1));
    const uint64_t n = v.is_array() ? v.as_array().values.size() : v.as_vba_array().elements.size();
    const Shape s = element_shape(v, n);
    return Variant(int64_t(rows ? s.rows : s.cols));
}

Result<Variant> func_rows(const CallContext& ctx) { return extent(ctx, true); }
Result<Variant> func_columns(const CallContext& ctx) { return extent(ctx, false); }

Result<Variant> func_areas(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("AREAS requires 1 argument");
    Operand op = VD_TRY(eval_operand(ctx.arg(0), ctx.cells));
    if (!op.is_ref()) return op.value.is_error() ? op.value : error(ExcelError::Value);
    if (op.ref->error) return error(*op.ref->error);
    return Variant(int64_t(op.ref->areas.size()));
}

// ---------------------------------------------------------------------------
// FORMULATEXT and HYPERLINK

Result<Variant> func_formulatext(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("FORMULATEXT requires 1 argument");
    const AreaArg arg = VD_TRY(area_arg(ctx.arg(0), ctx.cells));
    if (arg.error) return error(*arg.error);
    if (!arg.is_area()) return arg.value.is_error() ? arg.value : error(ExcelError::Value);
    const Area& area = *arg.area;
    // Any cell of a legacy array formula's range shows the formula in braces.
    if (const WorkbookView* book = eval_env().book) {
        if (const auto range = book->legacy_array_range(area.sheet, area.top, area.left)) {
            const auto* cell = book->sheet_cells(area.sheet)->find(range->first_row, range->first_col);
            if (cell && cell->formula) return Variant("{" + *cell->formula + "}");
        }
    }
    const auto* cell = area.cells->find(area.top, area.left);
    if (!cell || !cell->formula) return error(ExcelError::NA);
    return Variant(*cell->formula);
}

Result<Variant> func_hyperlink(const CallContext& ctx) {
    if (ctx.argc() < 1 || ctx.argc() > 2) return fail("HYPERLINK requires 1 or 2 arguments");
    const Variant link = VD_TRY(ctx.eval(0));
    if (ctx.argc() == 1) return Variant(to_str(link));
    // The friendly name is shown as the value it is: a number stays a
    // number, and a blank cell read as a value is 0.
    Variant name = VD_TRY(ctx.eval(1));
    if (name.is_empty()) return Variant(int64_t{0});
    return name;
}

// A reference built as the call runs, noted as read: the recalculation
// orders its formula after the cells it designates.
template <ReferenceImpl F>
Result<Operand> noted(const CallContext& ctx) {
    Result<Operand> r = F(ctx);
    if (r.ok() && r->ref) note_dynamic_reference(*r->ref);
    return r;
}

}  // namespace

void register_reference_functions(Registry& r) {
    r.add(Op::Index, ref_index);
    r.add(Op::Choose, ref_choose);
    r.add(Op::Offset, noted<ref_offset>);
    r.add(Op::Indirect, noted<ref_indirect>);
    r.add(Op::Anchorarray, noted<ref_anchorarray>);
    r.add(Op::Address, func_address);
    r.add(Op::Row, func_row);
    r.add(Op::Column, func_column);
    r.add(Op::Rows, func_rows);
    r.add(Op::Columns, func_columns);
    r.add(Op::Areas, func_areas);
    r.add(Op::Formulatext, func_formulatext);
    r.add(Op::Hyperlink, func_hyperlink);
}

}  // namespace formula::eval
