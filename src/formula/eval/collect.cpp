/*
 * Evaluates a formula's arguments and gathers what they give into flat lists, shaped arrays or
 * number lists. Each collector evaluates an operand and then splits on its kind: a reference has
 * its cells read area by area, while a computed value is opened into its elements. Lists joined
 * from several parts pass through one bounded append. Spreadsheet errors normally travel in the
 * lists as values, and failures abort; the gatherings that return Numbers turn a failure that
 * stands for an error value back into that error, and the plain list of doubles does the reverse,
 * failing with the error's literal.
 */
#include "formula/eval/collect.h"

#include <algorithm>
#include <cmath>

#include "formula/eval/date_system.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/failures.h"
#include "formula/eval/reference.h"
#include "formula/eval/tail.h"
#include "types/number.h"
#include "types/unicode.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// Trusts the dimensions a value carries when their product is exactly `n` and not zero; otherwise
// the values count as one row. A VBA array with bounds of lengths 2 and 3 and 6 elements is 2 x 3,
// while a one-dimensional one of 6 is 1 x 6.
Shape value_shape(const Variant& v, uint64_t n) {
    if (v.is_array()) {
        const auto& a = v.as_array();
        if (a.values.size() == n && a.rows * a.cols == n && n > 0) return Shape{a.rows, a.cols};
    } else if (v.is_vba_array()) {
        const auto& a = v.as_vba_array();
        if (a.bounds.size() == 2 && a.elements.size() == n && n > 0) {
            auto r = a.bounds[0].len(), c = a.bounds[1].len();
            if (r * c == n) return Shape{r, c};
        }
    }
    return Shape{1, n};
}

// Takes its argument over and moves the elements out. An Array with a tail is not opened, because
// its `values` alone would leave the tail out.
std::vector<Variant> values_of(Variant v) {
    if (v.is_array() && !v.as_array().tail) return std::move(v.as_array().values);
    if (v.is_vba_array()) return std::move(v.as_vba_array().elements);
    std::vector<Variant> one;
    one.push_back(std::move(v));
    return one;
}

// Appends one argument's (or area's) values to a gathering, within its bound.
verdamo_types::Status append_part(std::vector<Variant>& out, std::vector<Variant> part) {
    // The bound is tested before anything is added, so a refused part leaves `out` as it was; a
    // total equal to the maximum still passes.
    const uint64_t total = uint64_t(out.size()) + part.size();
    if (total > MAX_COLLECTED_VALUES) return too_many_values(total);
    if (out.empty()) {
        // The first part is taken over whole, which spares moving its elements one by one.
        out = std::move(part);
    } else {
        out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return {};
}

}  // namespace

bool reads_cells(const FormulaExpr& expr) {
    switch (expr.kind()) {
    case FormulaExpr::Kind::Range:
    case FormulaExpr::Kind::TableRef: return true;
    case FormulaExpr::Kind::BinOp: return is_reference_op(expr.as<BinOp>().op);
    case FormulaExpr::Kind::Call: {
        // Decides by the function, not by what this call would give: nothing is evaluated here,
        // and an unknown or bare name counts as reading no cells.
        const FunctionEntry* f = expr.as<Call>().bare ? nullptr : find_function(expr.as<Call>().name);
        return f && registry().get_reference(f->op);
    }
    default: return false;
    }
}

Result<std::vector<Variant>> reference_values(const Reference& ref, Blanks blanks) {
    if (ref.error) return std::vector<Variant>{Variant::error(*ref.error)};
    auto values = [blanks](const Area& a) { return blanks == Blanks::Skipped ? used_area_values(a) : area_values(a); };
    // A single area's list is handed on directly; the bound for joined lists matters from the
    // second area on.
    if (ref.areas.size() == 1) return std::move(VD_TRY(values(ref.areas.front())).values);
    std::vector<Variant> out;
    // Areas are read independently, so a cell that two of them share appears twice in the list.
    for (const Area& a : ref.areas) VD_CHECK(append_part(out, std::move(VD_TRY(values(a)).values)));
    return out;
}

// Every slot starts Empty and a cell's slot is its row offset times `cols` plus its column offset,
// so absent cells need no work. The method is chosen by which is shorter, the walk over the stored
// cells or the walk over the block.
std::vector<Variant> block_values(const CellMap& cells, uint32_t row, uint32_t col, uint64_t rows, uint64_t cols) {
    const uint64_t count = rows * cols;
    std::vector<Variant> out(count);
    if (cells.empty()) return out;
    // With 500 stored cells and a block of 1000 x 10, this makes 500 visits instead of 10,000
    // lookups.
    if (cells.size() < count) {
        // Sparse sheet: place the stored cells instead of probing every address.
        uint64_t seen = 0;
        for (const auto& entry : cells) {
            // A stopped job leaves the block half read; the caller finds
            // out (work_state()).
            if (!verdamo_types::work_tick_at(seen++).ok()) break;
            // Cells above or left of the block are dropped before the subtraction, so the offsets
            // cannot go below zero. For a block from row 5, column 2 with 3 columns, a cell at row
            // 6, column 4 has offsets 1 and 2 and lands in slot 5.
            if (entry.row() < row || entry.col() < col) continue;
            const uint64_t dr = entry.row() - row, dc = entry.col() - col;
            if (dr < rows && dc < cols) out[dr * cols + dc] = entry.cell.value;
        }
        return out;
    }
    // The index slot of the cell AHEAD positions on is fetched while this
    // one is read, so the lookups overlap instead of waiting in turn.
    constexpr uint64_t AHEAD = 16;
    uint64_t ar = 0, ac = 0;  // row and column offsets of the cell ahead
    auto step_ahead = [&] {
        if (++ac == cols) {
            ac = 0;
            ++ar;
        }
    };
    // Moves the leading position 16 cells on, wrapping at row ends: with 5 columns it stands at
    // row offset 3, column offset 1. The first 16 cells are read without a prefetch.
    for (uint64_t k = 0; k < AHEAD; ++k) step_ahead();
    size_t i = 0;
    for (uint64_t dr = 0; dr < rows; ++dr)
        for (uint64_t dc = 0; dc < cols; ++dc, ++i) {
            // A lookup costs tens of nanoseconds on a big sheet: the slow
            // cadence keeps the clock within milliseconds.
            if (!verdamo_types::work_tick_slow_at(i).ok()) return out;
            // For the last cells the leading position is already below the block, and nothing more
            // is fetched.
            if (ar < rows) {
                cells.prefetch(cell_key(uint32_t(row + ar), uint32_t(col + ac)));
                step_ahead();
            }
            if (const Variant* v = cell_ptr(cells, uint32_t(row + dr), uint32_t(col + dc))) out[i] = *v;
        }
    return out;
}

// `blanks` bears on references alone; empty elements of a computed array stay in the list.
Result<std::vector<Variant>> collect_values(const FormulaExpr& expr, const CellMap& cells, Blanks blanks) {
    Operand op = VD_TRY(eval_operand(expr, cells));
    if (op.is_ref()) return reference_values(*op.ref, blanks);
    return values_of(std::move(op.value));
}

verdamo_types::Failure too_many_values(uint64_t total) {
    return failf(limits::COLLECTED_VALUES.message, total);
}

// Arguments are evaluated from left to right, and those after a failing one are not evaluated.
Result<std::vector<Variant>> collect_all(std::span<const FormulaExpr> args, const CellMap& cells, Blanks blanks) {
    std::vector<Variant> out;
    for (const auto& a : args) VD_CHECK(append_part(out, VD_TRY(collect_values(a, cells, blanks))));
    return out;
}

Result<std::vector<Variant>> collect_all_numeric(std::span<const FormulaExpr> args, const CellMap& cells,
                                                 bool refuse_texts) {
    std::vector<Variant> out;
    for (const auto& a : args) {
        Operand op = VD_TRY(eval_operand(a, cells));
        if (op.is_ref()) {
            // Cells a reference reads keep their texts; the numeric
            // gatherings skip them, and blanks.
            VD_CHECK(append_part(out, VD_TRY(reference_values(*op.ref, Blanks::Skipped))));
            continue;
        }
        // A value typed in the call or computed by it: a text is the number
        // it reads as, a Boolean 1 or 0.
        Variant v = std::move(op.value);
        if (v.is_str()) {
            const auto d = refuse_texts ? std::nullopt : text_number(v.as_str());
            // A text that reads as no number goes into the list as an error value instead of
            // failing, so the arguments after it are still gathered.
            v = d ? Variant(*d) : Variant::error(ExcelError::Value);
        } else if (v.is_bool()) {
            v = Variant(int64_t(v.as_bool() ? 1 : 0));
        }
        // The conversion above looks at the whole value, so texts and Booleans inside an array are
        // added unconverted.
        VD_CHECK(append_part(out, values_of(std::move(v))));
    }
    return out;
}

Result<Variant> collect_array(const FormulaExpr& expr, const CellMap& cells) {
    Operand op = VD_TRY(eval_operand(expr, cells));
    if (op.is_ref()) {
        // A union has no one shape: it is #VALUE! where one array is taken.
        if (!op.ref->single_area())
            return Variant(verdamo_types::Array::shaped(
                1, 1, {Variant::error(op.ref->error.value_or(ExcelError::Value))}));
        return area_array(op.ref->areas.front());
    }
    Variant v = std::move(op.value);
    // An array with a tail leaves before the count below, which sees just its stored `values`.
    if (has_tail(v)) return v;
    const uint64_t n = v.is_array()       ? v.as_array().values.size()
                       : v.is_vba_array() ? v.as_vba_array().elements.size()
                                          : 1;
    // The shape has to be read before values_of moves the elements out of `v`. A single value, an
    // error included, becomes a 1 x 1 array.
    const Shape s = value_shape(v, n);
    return Variant(verdamo_types::Array::shaped(s.rows, s.cols, values_of(std::move(v))));
}

Result<ShapedValues> written_values(Variant array) {
    // The tail must be written out before the elements and dimensions are taken. The argument has
    // to hold an Array, as it is read as one without a test.
    VD_CHECK(write_out(array));
    verdamo_types::Array& a = array.as_array();
    return ShapedValues{std::move(a.values), Shape{a.rows, a.cols}};
}

Result<ShapedValues> collect_shaped(const FormulaExpr& expr, const CellMap& cells) {
    return written_values(VD_TRY(collect_array(expr, cells)));
}

Variant wrap_array(std::vector<Variant> values) {
    if (values.empty()) return Variant();
    if (values.size() == 1) return std::move(values[0]);
    return Variant(verdamo_types::Array::list(std::move(values)));
}

std::vector<Variant> variant_values(Variant v) { return values_of(std::move(v)); }

// Without a nested Array the list is returned as it came. Otherwise {1, {2, {3}}} becomes 1, 2,
// {3}: the inner array stays, and so does a VbaArray element.
std::vector<Variant> flatten_array_vals(std::vector<Variant> values) {
    bool nested = std::any_of(values.begin(), values.end(), [](const Variant& v) { return v.is_array(); });
    if (!nested) return values;
    std::vector<Variant> out;
    for (auto& v : values) {
        if (v.is_array()) {
            for (auto& e : v.as_array().values) out.push_back(std::move(e));
        } else {
            out.push_back(std::move(v));
        }
    }
    return out;
}

Result<std::vector<double>> numeric_values(std::span<const FormulaExpr> args, const CellMap& cells) {
    const std::vector<Variant> values = VD_TRY(collect_all_numeric(args, cells));
    std::vector<double> nums;
    // The first error value wins; the failure carries its literal, which the
    // dispatcher turns back into that error.
    std::optional<ExcelError> error;
    // Texts and blanks match neither branch and drop out. A later error does not replace an
    // earlier one, so #N/A followed by a NaN reports #N/A.
    for (const auto& v : values) {
        if (auto d = as_f64(v)) {
            if (std::isnan(*d) && !error) error = ExcelError::Num;
            nums.push_back(*d);
        } else if (v.is_error() && !error) {
            error = v.as_error();
        }
    }
    if (error) return fail(std::string(verdamo_types::error_literal(*error)));
    return nums;
}

Result<std::vector<double>> numeric_args(std::string_view name, std::span<const FormulaExpr> args,
                                         const CellMap& cells) {
    std::vector<double> nums = VD_TRY(numeric_values(args, cells));
    // Reached when no error was met, since numeric_values would have failed first; arguments
    // holding nothing but texts in cells end here.
    if (nums.empty()) return failf("{}: no numeric values", name);
    return nums;
}

Result<Numbers> gathering_failed(verdamo_types::Failure f) {
    // The result holds the error alone: numbers gathered before the failure are not carried over,
    // unlike when an error value ends a walk.
    if (auto e = failure_value(f.message)) return Numbers{{}, *e};
    return f;
}

// Values 2 and 3 with a run of four 5s count as 6 numbers, and their sum is 25.
uint64_t Numbers::count() const {
    uint64_t n = values.size();
    for (const auto& [_, k] : runs) n += k;
    return n;
}

double Numbers::sum() const {
    double s = 0;
    for (double d : values) s += d;
    for (const auto& [d, k] : runs) s += d * double(k);
    return s;
}

namespace {
// Takes numbers; returns false when an error value ended the walk.
bool take_numbers(const std::vector<Variant>& values, Numbers& out) {
    // Numbers taken before the error stay in `out`, and callers must stop at false so that a later
    // error cannot overwrite the first.
    for (const auto& v : values) {
        if (auto d = as_f64(v)) {
            out.values.push_back(*d);
        } else if (v.is_error()) {
            out.error = v.as_error();
            return false;
        }
    }
    return true;
}

// take_numbers over an array's elements, a tail's alike ones as runs.
bool take_array_numbers(const Variant& v, Numbers& out) {
    if (v.is_vba_array()) return take_numbers(v.as_vba_array().elements, out);
    if (!v.as_array().tail) return take_numbers(v.as_array().values, out);
    bool ok = true;
    each_run(v.as_array(), [&](const Variant& e, uint64_t count) {
        if (auto d = as_f64(e)) {
            // A run of one joins the plain values, so each entry in `runs` stands for a repeated
            // number. The order between the two lists is lost, which suits callers for whom order
            // does not matter.
            if (count == 1) out.values.push_back(*d);
            else out.runs.emplace_back(*d, count);
        } else if (e.is_error()) {
            out.error = e.as_error();
            ok = false;
        }
        return ok;
    });
    return ok;
}
}  // namespace

Result<Numbers> collect_numeric_values_with_errors(std::span<const FormulaExpr> args, const CellMap& cells) {
    Numbers out;
    // All arguments are gathered before the first value is looked at, so a failure in a later
    // argument takes precedence over an error value in an earlier one.
    auto values = collect_all_numeric(args, cells);
    if (!values) return gathering_failed(std::move(values).failure());
    for (const auto& v : *values) {
        if (auto d = as_f64(v)) {
            out.values.push_back(*d);
        } else if (v.is_error()) {
            out.error = v.as_error();
            return out;
        } else if (v.is_array() || v.is_vba_array()) {
            // Ordinary arrays were already opened into the list, so this meets those left whole,
            // such as one with a tail.
            if (!take_array_numbers(v, out)) return out;
        }
    }
    return out;
}

Result<Numbers> collect_direct_numeric_args(std::span<const FormulaExpr> args, const CellMap& cells,
                                            bool coerce_direct) {
    Numbers out;
    for (const auto& a : args) {
        // The result is tested by hand because a plain VD_TRY would pass the failure on before
        // gathering_failed could turn it into an error value. Working argument by argument also
        // means that an error value in one keeps the later ones from being evaluated.
        auto op = eval_operand(a, cells);
        if (!op) return gathering_failed(std::move(op).failure());
        if (op->is_ref()) {
            // Cells read through a reference count only when they hold numbers.
            auto values = reference_values(*op->ref, Blanks::Skipped);
            if (!values) return gathering_failed(std::move(values).failure());
            if (!take_numbers(*values, out)) return out;
            continue;
        }
        const Variant& v = op->value;
        if (v.is_array() || v.is_vba_array()) {
            if (!take_array_numbers(v, out)) return out;
        } else if (v.is_error()) {
            out.error = v.as_error();
            // Arrays and errors are dealt with above, so to_float gets single values. Without
            // `coerce_direct`, a value that is no text, Boolean or number, such as a blank, falls
            // through both branches and is left out.
            return out;
        } else if (coerce_direct || v.is_str() || v.is_bool()) {
            // A direct text counts as the number it reads as, or is #VALUE!;
            // a direct Boolean as 1 or 0.
            auto d = to_float(v);
            if (!d) return gathering_failed(std::move(d).failure());
            out.values.push_back(*d);
        } else if (auto d = as_f64(v)) {
            out.values.push_back(*d);
        }
    }
    return out;
}

Result<Shape> expression_shape(const FormulaExpr& expr, const CellMap& cells) {
    Operand op = VD_TRY(eval_operand(expr, cells));
    if (op.is_ref() && op.ref->single_area()) {
        // The shape comes from the area's corners, so its cells need not be read.
        const Area& a = op.ref->areas.front();
        return Shape{a.rows(), a.cols()};
    }
    if (op.is_ref()) {
        // A union: one column of all its cells, counted without reading them.
        uint64_t n = op.ref->error ? 1 : 0;
        for (const Area& a : op.ref->areas) n += a.rows() * a.cols();
        return Shape{n, 1};
    }
    // The shape an array carries is not used here: a computed 2 x 3 array is reported as 6 x 1,
    // where collect_shaped would keep 2 x 3.
    return Shape{values_of(std::move(op.value)).size(), 1};
}

}  // namespace formula::eval
