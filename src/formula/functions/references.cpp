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
#include <vector>

#include <fmt/format.h>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/functions/element_shape.h"
#include "formula/functions/lookup.h"
#include "types/address.h"
#include "types/number.h"
#include "types/unicode.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;

namespace parse_r1c1_range {

// "R{row}C{column}" with absolute numbers only (ASCII case ignored, white
// space around it trimmed); relative forms ("R[1]C1"), 0 and missing numbers
// are refused.
std::optional<std::pair<uint32_t, uint32_t>> parse_piece(std::string_view piece) {
    const std::string s = verdamo_types::ascii_upper(verdamo_types::trim_ws(piece));
    if (s.empty() || s[0] != 'R') return std::nullopt;
    const size_t c = s.find('C', 1);
    if (c == std::string::npos) return std::nullopt;
    auto number = [](std::string_view t) -> std::optional<uint32_t> {
        if (!t.empty() && t[0] == '+') t.remove_prefix(1);
        if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        uint64_t n = 0;
        for (char ch : t) {
            n = n * 10 + uint64_t(ch - '0');
            if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        }
        if (n == 0) return std::nullopt;
        return uint32_t(n);
    };
    const auto row = number(std::string_view(s).substr(1, c - 1));
    const auto col = number(std::string_view(s).substr(c + 1));
    if (!row || !col) return std::nullopt;
    return std::make_pair(*row, *col);
}

}  // namespace parse_r1c1_range

namespace {

constexpr uint64_t U32_MAX = std::numeric_limits<uint32_t>::max();

Variant error(ExcelError e) { return Variant::error(e); }

bool is_empty_arg(const FormulaExpr& e) { return e.kind() == FormulaExpr::Kind::Empty; }

// A block of cells in order: top-left corner and extent.
struct Block {
    uint32_t row = 1, col = 1;
    uint64_t rows = 1, cols = 1;
};

// The block between two corners given in any order.
Block block_between(uint32_t row_a, uint32_t col_a, uint32_t row_b, uint32_t col_b) {
    const uint32_t r0 = std::min(row_a, row_b), r1 = std::max(row_a, row_b);
    const uint32_t c0 = std::min(col_a, col_b), c1 = std::max(col_a, col_b);
    return Block{r0, c0, uint64_t(r1 - r0) + 1, uint64_t(c1 - c0) + 1};
}

Block block_of(const Range& r) { return block_between(r.start_row, r.start_col, r.end_row, r.end_col); }

// Whether reading `rows` x `cols` cells into one result stays within the
// range bound (new limits answer #NUM!).
bool readable(uint64_t rows, uint64_t cols) {
    const auto n = verdamo_types::checked_mul_u64(rows, cols);
    return n && *n <= MAX_RANGE_CELLS;
}

// One cell's value, or an Array of the block in its shape (`always_array`:
// an Array even of one cell).
Variant read_block(const CellMap& cells, const Block& b, bool always_array = false) {
    if (b.rows == 1 && b.cols == 1 && !always_array) return cell_val(cells, b.row, b.col);
    return shaped_array(block_values(cells, b.row, b.col, b.rows, b.cols), Shape{b.rows, b.cols});
}

// ---------------------------------------------------------------------------
// INDEX

// A whole number as INDEX reads one: an Integer, or a finite whole Float;
// nothing for any other value or a failing evaluation.
std::optional<int64_t> index_number(const CallContext& ctx, size_t i) {
    const auto v = ctx.eval(i);
    if (!v) return std::nullopt;
    if (v->is_integer()) return v->as_int();
    if (v->is_float()) return verdamo_types::whole_to_i64(v->as_float());
    return std::nullopt;
}

// INDEX over an array value: one index into a single row or column picks
// along it; 0 for a row or column takes all of it.
Result<Variant> index_array(const CallContext& ctx, const Variant& table) {
    const auto row = index_number(ctx, 1);
    if (!row) return error(ExcelError::Value);
    const auto col = ctx.argc() >= 3 && !ctx.omitted(2) ? index_number(ctx, 2) : std::optional<int64_t>();
    if (ctx.argc() >= 3 && !ctx.omitted(2) && !col) return error(ExcelError::Value);
    if (ctx.argc() == 4) {
        const auto area = index_number(ctx, 3);
        if (!area) return error(ExcelError::Value);
        if (*area != 1) return error(ExcelError::Ref);
    }
    const uint64_t n = table.is_array() ? table.as_array().values.size() : 1;
    const Shape s = table.is_array() ? element_shape(table, n) : Shape{1, 1};
    int64_t r = *row, c = col.value_or(-1);
    if (!col) {
        // One index: along a single row, else down the rows.
        if (s.rows == 1 && s.cols > 1) {
            c = r;
            r = 1;
        } else {
            c = s.cols == 1 ? 1 : 0;
        }
    }
    if (r < 0 || c < 0) return error(ExcelError::Value);
    if (uint64_t(r) > s.rows || uint64_t(c) > s.cols) return error(ExcelError::Ref);
    auto at = [&](uint64_t i, uint64_t j) -> Variant {
        return table.is_array() ? table.as_array().values[i * s.cols + j] : table;
    };
    if (r >= 1 && c >= 1) return at(uint64_t(r - 1), uint64_t(c - 1));
    std::vector<Variant> out;
    Shape shape{r >= 1 ? 1 : s.rows, c >= 1 ? 1 : s.cols};
    for (uint64_t i = 0; i < s.rows; ++i)
        for (uint64_t j = 0; j < s.cols; ++j)
            if ((r == 0 || uint64_t(r - 1) == i) && (c == 0 || uint64_t(c - 1) == j)) out.push_back(at(i, j));
    return shaped_array(std::move(out), shape);
}

Result<Variant> func_index(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 4) return fail("INDEX requires 2 to 4 arguments");
    const Range* t = ctx.arg(0).get_if<Range>();
    if (!t) {
        const Variant table = VD_TRY(ctx.eval(0));
        return index_array(ctx, table);
    }
    const auto row = index_number(ctx, 1);
    if (!row) return error(ExcelError::Value);
    const auto col = ctx.argc() >= 3 ? index_number(ctx, 2) : std::optional<int64_t>(1);
    if (!col) return error(ExcelError::Value);
    const auto area = ctx.argc() == 4 ? index_number(ctx, 3) : std::optional<int64_t>(1);
    if (!area) return error(ExcelError::Value);
    if (*area != 1) return error(ExcelError::Ref);
    if (*row < 0 || *col < 0) return error(ExcelError::Value);
    // A table written backwards (C3:A1) is the same table.
    const Block table = block_of(*t);
    if (uint64_t(*row) > table.rows || uint64_t(*col) > table.cols) return error(ExcelError::Ref);
    if (*row >= 1 && *col >= 1) return cell_val(ctx.cells, uint32_t(table.row + *row - 1), uint32_t(table.col + *col - 1));
    Block b = table;
    if (*row >= 1) {
        b.row = uint32_t(table.row + *row - 1);
        b.rows = 1;
    }
    if (*col >= 1) {
        b.col = uint32_t(table.col + *col - 1);
        b.cols = 1;
    }
    if (!readable(b.rows, b.cols)) return error(ExcelError::Num);
    return read_block(ctx.cells, b, true);
}

// ---------------------------------------------------------------------------
// CHOOSE

Result<Variant> func_choose(const CallContext& ctx) {
    if (ctx.argc() < 2) return fail("CHOOSE requires at least 2 arguments");
    const Variant index = VD_TRY(ctx.eval(0));
    const size_t n = ctx.argc() - 1;
    // The argument an index value picks, or nothing when out of 1..n.
    auto pick = [n](const Variant& v) -> Result<std::optional<size_t>> {
        const double d = VD_TRY(to_float(v));
        if (!std::isfinite(d) || d != std::trunc(d) || d < 1 || d > double(n)) return std::optional<size_t>();
        return std::optional<size_t>(size_t(d));
    };
    auto chosen = [&ctx](size_t k) -> Result<Variant> {
        if (ctx.arg(k).get_if<Range>()) {
            ShapedValues block = VD_TRY(collect_shaped(ctx.arg(k), ctx.cells));
            return shaped_array(std::move(block.values), block.shape);
        }
        return ctx.eval(k);
    };
    if (!index.is_array() && !index.is_vba_array()) {
        const auto k = VD_TRY(pick(index));
        if (!k) return error(ExcelError::Value);
        return chosen(*k);
    }

    // Every index first, and the chosen ranges' size from their corners, so
    // an oversized result is refused before anything is gathered.
    const auto& elements = index.is_array() ? index.as_array().values : index.as_vba_array().elements;
    std::vector<size_t> picks;
    picks.reserve(elements.size());
    uint64_t total = 0;
    for (const auto& e : elements) {
        const auto k = VD_TRY(pick(e));
        if (!k) return error(ExcelError::Value);
        picks.push_back(*k);
        if (const Range* r = ctx.arg(*k).get_if<Range>()) {
            const Block b = block_of(*r);
            // Each extent is below 2^33, so the product and the sum fit.
            total = std::min(total + b.rows * b.cols, MAX_COLLECTED_VALUES + 1);
        }
    }
    if (total > MAX_COLLECTED_VALUES) return error(ExcelError::Num);
    std::vector<Variant> out;
    for (size_t k : picks) {
        if (ctx.arg(k).get_if<Range>()) {
            std::vector<Variant> values = VD_TRY(collect_values(ctx.arg(k), ctx.cells));
            std::move(values.begin(), values.end(), std::back_inserter(out));
            continue;
        }
        Variant v = VD_TRY(ctx.eval(k));
        const uint64_t size = v.is_array()       ? v.as_array().values.size()
                              : v.is_vba_array() ? v.as_vba_array().elements.size()
                                                 : 1;
        if (size > MAX_COLLECTED_VALUES - total) return error(ExcelError::Num);
        total += size;
        for (auto& e : variant_values(std::move(v))) out.push_back(std::move(e));
    }
    return Variant(verdamo_types::Array::list(std::move(out)));
}

// ---------------------------------------------------------------------------
// OFFSET

// An OFFSET argument as a 64-bit whole number; `what` names it in messages.
Result<int64_t> offset_number(const FormulaExpr& e, const CellMap& cells, std::string_view what) {
    const Variant v = VD_TRY(evaluate(e, cells));
    const double d = VD_TRY(to_float(v));
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(d) || d != std::trunc(d) || d < -LIMIT) return failf("OFFSET: {} must be an integer", what);
    if (d > LIMIT) return failf("OFFSET: {} is out of range", what);
    return verdamo_types::sat_f64_to_i64(d);
}

Result<ShapedValues> offset_values(std::span<const FormulaExpr> args, const CellMap& cells) {
    if (args.size() < 3 || args.size() > 5) return fail("OFFSET requires 3 to 5 arguments");
    int64_t base_row = 0, base_col = 0, height = 1, width = 1;
    if (const CellRef* c = args[0].get_if<CellRef>()) {
        base_row = c->row;
        base_col = c->col;
    } else if (const Range* r = args[0].get_if<Range>()) {
        base_row = r->start_row;
        base_col = r->start_col;
        height = int64_t(block_of(*r).rows);
        width = int64_t(block_of(*r).cols);
    } else {
        return fail("OFFSET: first argument must be a cell or range reference");
    }
    const int64_t rows = VD_TRY(offset_number(args[1], cells, "row offset"));
    const int64_t cols = VD_TRY(offset_number(args[2], cells, "column offset"));
    // A height or width left empty keeps the reference's own.
    if (args.size() > 3 && !is_empty_arg(args[3])) height = VD_TRY(offset_number(args[3], cells, "height"));
    if (args.size() > 4 && !is_empty_arg(args[4])) width = VD_TRY(offset_number(args[4], cells, "width"));
    if (height < 1 || width < 1) return fail("OFFSET: height and width must be positive");
    const auto top = verdamo_types::checked_add(base_row, rows);
    if (!top) return fail("OFFSET: row overflow");
    const auto left = verdamo_types::checked_add(base_col, cols);
    if (!left) return fail("OFFSET: column overflow");
    if (*top < 1 || *left < 1) return fail("OFFSET: reference is outside the worksheet");
    const auto area = verdamo_types::checked_mul(height, width);
    if (!area) return fail("OFFSET: range is too large");
    if (uint64_t(*area) > MAX_RANGE_CELLS) return fail(std::string(limits::OFFSET_RANGE_CELLS.message));
    // Both extents are at most 1,000,000 here, so the sums cannot overflow.
    if (uint64_t(*top) + uint64_t(height) - 1 > U32_MAX || uint64_t(*left) + uint64_t(width) - 1 > U32_MAX)
        return fail("OFFSET: reference is outside the worksheet");
    const Shape shape{uint64_t(height), uint64_t(width)};
    return ShapedValues{block_values(cells, uint32_t(*top), uint32_t(*left), shape.rows, shape.cols), shape};
}

Result<Variant> func_offset(const CallContext& ctx) {
    auto block = offset_values(ctx.args, ctx.cells);
    if (!block) {
        if (block.error().find("outside the worksheet") != std::string::npos) return error(ExcelError::Ref);
        return std::move(block).failure();
    }
    if (block->values.size() == 1) return std::move(block->values[0]);
    return shaped_array(std::move(block->values), block->shape);
}

// ---------------------------------------------------------------------------
// INDIRECT

Result<Variant> func_indirect(const CallContext& ctx) {
    if (ctx.argc() < 1 || ctx.argc() > 2) return fail("INDIRECT requires 1 or 2 arguments");
    const Variant ref = VD_TRY(ctx.eval(0));
    if (!ref.is_str()) return failf("INDIRECT: expected string, got {}", verdamo_types::display_text(ref));
    bool a1 = true;
    if (ctx.argc() == 2) {
        const Variant flag = VD_TRY(ctx.eval(1));
        a1 = is_truthy(flag);
    }
    const std::string_view text = verdamo_types::trim_ws(ref.as_str());
    std::optional<std::pair<uint32_t, uint32_t>> first, second;  // (row, column)
    if (a1) {
        if (const auto r = verdamo_types::parse_range_addr(text)) {
            first = std::make_pair(r->first.row, r->first.col);
            second = std::make_pair(r->second.row, r->second.col);
        }
    } else {
        const size_t colon = text.find(':');
        first = parse_r1c1_range::parse_piece(text.substr(0, colon));
        second = colon == std::string_view::npos ? first : parse_r1c1_range::parse_piece(text.substr(colon + 1));
    }
    if (!first || !second) return failf("INDIRECT: invalid reference '{}'", ref.as_str());
    const Block b = block_between(first->first, first->second, second->first, second->second);
    if (!readable(b.rows, b.cols)) return error(ExcelError::Num);
    return read_block(ctx.cells, b);
}

// ---------------------------------------------------------------------------
// ADDRESS

Result<Variant> func_address(const CallContext& ctx) {
    if (ctx.argc() < 2) return fail("ADDRESS requires at least 2 arguments");
    const uint32_t row = verdamo_types::sat_f64_to_u32(VD_TRY(ctx.number(0)));
    const uint32_t col = verdamo_types::sat_f64_to_u32(VD_TRY(ctx.number(1)));
    // abs_num left empty is its default.
    int32_t abs = 1;
    if (ctx.argc() >= 3 && !is_empty_arg(ctx.arg(2))) abs = verdamo_types::sat_f64_to_i32(VD_TRY(ctx.number(2)));
    const std::string letters = col_to_letter(col);
    switch (abs) {
    case 1: return Variant(fmt::format("${}${}", letters, row));
    case 2: return Variant(fmt::format("{}${}", letters, row));
    case 3: return Variant(fmt::format("${}{}", letters, row));
    default: return Variant(fmt::format("{}{}", letters, row));
    }
}

// ---------------------------------------------------------------------------
// ROW, COLUMN, ROWS, COLUMNS, AREAS

// ROW and COLUMN: there is no current cell, so anything but a reference
// answers 1 (after its evaluation, whose failure is passed on).
Result<Variant> position(const CallContext& ctx, bool row) {
    if (ctx.argc() == 0) return Variant(int64_t(1));
    if (const CellRef* c = ctx.arg(0).get_if<CellRef>()) return Variant(int64_t(row ? c->row : c->col));
    if (const Range* r = ctx.arg(0).get_if<Range>()) return Variant(int64_t(row ? r->start_row : r->start_col));
    VD_TRY(ctx.eval(0));
    return Variant(int64_t(1));
}

Result<Variant> func_row(const CallContext& ctx) { return position(ctx, true); }
Result<Variant> func_column(const CallContext& ctx) { return position(ctx, false); }

// ROWS and COLUMNS: the dimensions read from the expression's form, else,
// for a call, the shape its result carries.
Result<Variant> extent(const CallContext& ctx, bool rows) {
    if (ctx.argc() != 1) return failf("{} requires 1 argument", rows ? "ROWS" : "COLUMNS");
    const auto dims = VD_TRY(formula_array_dimensions(ctx.arg(0), ctx.cells));
    if (dims) return Variant(int64_t(rows ? dims->first : dims->second));
    const Variant v = VD_TRY(ctx.eval(0));
    if (!v.is_array() && !v.is_vba_array()) return Variant(int64_t(1));
    const uint64_t n = v.is_array() ? v.as_array().values.size() : v.as_vba_array().elements.size();
    const Shape s = element_shape(v, n);
    return Variant(int64_t(rows ? s.rows : s.cols));
}

Result<Variant> func_rows(const CallContext& ctx) { return extent(ctx, true); }
Result<Variant> func_columns(const CallContext& ctx) { return extent(ctx, false); }

Result<Variant> func_areas(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("AREAS requires 1 argument");
    const FormulaExpr& a = ctx.arg(0);
    const Call* c = a.get_if<Call>();
    const bool reference = a.get_if<CellRef>() || a.get_if<Range>() ||
                           (c && (verdamo_types::ascii_iequals(c->name, "OFFSET") ||
                                  verdamo_types::ascii_iequals(c->name, "INDIRECT")));
    return reference ? Variant(int64_t(1)) : error(ExcelError::Value);
}

// ---------------------------------------------------------------------------
// FORMULATEXT and HYPERLINK

Result<Variant> func_formulatext(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("FORMULATEXT requires 1 argument");
    uint32_t row = 0, col = 0;
    if (const CellRef* c = ctx.arg(0).get_if<CellRef>()) {
        row = c->row;
        col = c->col;
    } else if (const Range* r = ctx.arg(0).get_if<Range>()) {
        row = r->start_row;
        col = r->start_col;
    } else {
        return error(ExcelError::Value);
    }
    const auto* cell = ctx.cells.find(row, col);
    if (!cell || !cell->formula) return error(ExcelError::NA);
    return Variant(*cell->formula);
}

Result<Variant> func_hyperlink(const CallContext& ctx) {
    if (ctx.argc() < 1 || ctx.argc() > 2) return fail("HYPERLINK requires 1 or 2 arguments");
    const Variant link = VD_TRY(ctx.eval(0));
    if (ctx.argc() == 1) return Variant(to_str(link));
    const Variant name = VD_TRY(ctx.eval(1));
    return Variant(to_str(name));
}

}  // namespace

void register_reference_functions(Registry& r) {
    r.add(Op::Index, func_index);
    r.add(Op::Choose, func_choose);
    r.add(Op::Offset, func_offset);
    r.add(Op::Indirect, func_indirect);
    r.add(Op::Address, func_address);
    r.add(Op::Row, func_row);
    r.add(Op::Column, func_column);
    r.add(Op::Rows, func_rows);
    r.add(Op::Columns, func_columns);
    r.add(Op::Areas, func_areas);
    r.add(Op::Formulatext, func_formulatext);
    r.add(Op::Hyperlink, func_hyperlink);
    r.offset_values = offset_values;
}

}  // namespace formula::eval
