#include "formula/eval/reference.h"

#include <algorithm>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/tail.h"
#include "formula/external_books.h"
#include "formula/functions/element_shape.h"
#include "types/deadline.h"
#include "types/address.h"
#include "types/number.h"
#include "types/limits.h"
#include "types/unicode.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;

namespace {

thread_local EvalEnv ENV;
thread_local GivenOperandScope* GIVEN = nullptr;

Reference ref_error(ExcelError e) {
    Reference r;
    r.error = e;
    return r;
}

// The sheets a qualifier names, in tab order: one, or every sheet of a span.
// Without a qualifier, the formula's own sheet (its map is `cells`).
struct Sheets {
    std::vector<std::pair<uint32_t, const CellMap*>> list;
    std::optional<ExcelError> error;
};

Result<Sheets> sheets_of(const OptionalQualifier& q, const CellMap& cells) {
    Sheets out;
    if (!q) {
        out.list.emplace_back(ENV.sheet, &cells);
        return out;
    }
    const WorkbookView* book = ENV.book;
    if (!book) return fail("cross-sheet formula evaluation requires a workbook context");
    if (q->other_book()) {
        // Another workbook's sheet, as the file's link caches it.
        const ExternalBooks* links = book->external_books();
        const auto s = links && !q->is_span() ? links->sheet(q->book, q->book_sheet()) : std::nullopt;
        if (!s || uint64_t(book->sheet_count()) + s->index >= UINT32_MAX) {
            out.error = ExcelError::Ref;
        } else {
            out.list.emplace_back(book->sheet_count() + s->index, s->cells);
        }
        return out;
    }
    const auto first = book->find_sheet(q->name);
    const auto last = q->is_span() ? book->find_sheet(q->last) : first;
    if (!first || !last) {
        out.error = ExcelError::Ref;
        return out;
    }
    const uint32_t a = std::min(*first, *last), b = std::max(*first, *last);
    for (uint32_t i = a; i <= b; ++i) {
        // The formula's own sheet is read through the map the caller gave.
        const CellMap* m = i == ENV.sheet && ENV.book ? &cells : book->sheet_cells(i);
        out.list.emplace_back(i, m ? m : &no_cells());
    }
    return out;
}

bool in_grid(uint32_t row, uint32_t col) {
    return row >= 1 && row <= verdamo_types::MAX_ROWS && col >= 1 && col <= verdamo_types::MAX_COLS;
}

// The bounding area of two on one sheet.
std::optional<Area> bounding(const Area& a, const Area& b) {
    if (a.sheet != b.sheet) return std::nullopt;
    Area out = a;
    out.top = std::min(a.top, b.top);
    out.left = std::min(a.left, b.left);
    out.bottom = std::max(a.bottom, b.bottom);
    out.right = std::max(a.right, b.right);
    return out;
}

std::optional<Area> overlap(const Area& a, const Area& b) {
    if (a.sheet != b.sheet) return std::nullopt;
    Area out = a;
    out.top = std::max(a.top, b.top);
    out.left = std::max(a.left, b.left);
    out.bottom = std::min(a.bottom, b.bottom);
    out.right = std::min(a.right, b.right);
    if (out.top > out.bottom || out.left > out.right) return std::nullopt;
    return out;
}

// The reference operator applied to its two operands.
Operand combine_references(BinaryOp op, Operand l, Operand r) {
    Operand out;
    // An error value on either side is the result, left first.
    for (Operand* side : {&l, &r}) {
        if (side->is_ref() && side->ref->error) return Operand{ref_error(*side->ref->error), Variant()};
        if (!side->is_ref() && side->value.is_error()) {
            out.value = side->value;
            return out;
        }
    }
    if (!l.is_ref() || !r.is_ref()) {
        out.value = Variant::error(ExcelError::Value);
        return out;
    }
    const auto& la = l.ref->areas;
    const auto& ra = r.ref->areas;
    Reference result;
    switch (op) {
    case BinaryOp::Range: {
        // The smallest area covering every area of both sides.
        std::optional<Area> box = la.front();
        for (const auto* list : {&la, &ra})
            for (const Area& a : *list)
                if (box) box = bounding(*box, a);
        if (!box) return Operand{ref_error(ExcelError::Value), Variant()};
        result.areas.push_back(*box);
        break;
    }
    case BinaryOp::Union:
        // A union is of areas of one sheet, as the application's references
        // are: one reaching another sheet (or a span of sheets) is #VALUE!.
        // (The left side of a chain was checked as it grew: its ends tell.)
        if (la.back().sheet != la.front().sheet) return Operand{ref_error(ExcelError::Value), Variant()};
        for (const Area& a : ra)
            if (a.sheet != la.front().sheet) return Operand{ref_error(ExcelError::Value), Variant()};
        // Taken over, not copied: a chain of unions grows one list.
        result.areas = std::move(l.ref->areas);
        result.areas.insert(result.areas.end(), ra.begin(), ra.end());
        break;
    default:
        for (const Area& x : la)
            for (const Area& y : ra)
                if (auto o = overlap(x, y)) result.areas.push_back(*o);
        if (result.areas.empty()) result.error = ExcelError::Null;
        break;
    }
    return Operand{std::move(result), Variant()};
}

// A chain of reference operators ((A1,A2,...,An), A1:A2:A3) folds in a loop,
// as the operators nest: its length costs no stack.
Result<Operand> reference_operator(const BinOp& b, const CellMap& cells) {
    std::vector<const BinOp*> chain;
    const FormulaExpr* first = left_chain(b, chain, [](const BinOp& l) {
        return l.lhs && l.rhs && is_reference_op(l.op);
    });
    Operand acc = VD_TRY(eval_operand(*first, cells));
    for (size_t i = chain.size(); i-- > 0;) {
        Operand r = VD_TRY(eval_operand(*chain[i]->rhs, cells));
        acc = combine_references(chain[i]->op, std::move(acc), std::move(r));
    }
    return acc;
}

}  // namespace

const EvalEnv& eval_env() { return ENV; }

std::optional<verdamo_types::Rect> legacy_array_holding(
    const std::map<std::pair<uint32_t, uint32_t>, verdamo_types::Rect>& ranges, uint32_t row, uint32_t col) {
    // Ranges start at their anchor: only anchors at or above the row qualify.
    for (auto it = ranges.begin(); it != ranges.end() && it->first.first <= row; ++it) {
        const verdamo_types::Rect& r = it->second;
        if (row >= r.first_row && row <= r.last_row && col >= r.first_col && col <= r.last_col) return r;
    }
    return std::nullopt;
}

EvalEnvScope::EvalEnvScope(const EvalEnv& env) : saved_(ENV) { ENV = env; }
EvalEnvScope::~EvalEnvScope() { ENV = saved_; }

UnmovedScope::UnmovedScope() : dr_(ENV.dr), dc_(ENV.dc) { ENV.dr = ENV.dc = 0; }
UnmovedScope::~UnmovedScope() { ENV.dr = dr_, ENV.dc = dc_; }

ArrayArgumentsScope::ArrayArgumentsScope() { ++ENV.array_arguments; }
ArrayArgumentsScope::~ArrayArgumentsScope() { --ENV.array_arguments; }

const CellMap& no_cells() {
    static const CellMap EMPTY;
    return EMPTY;
}

// A sheet used past what one range may read (a cell far down another
// column) does not decide how far its whole columns are read: their own
// cells do, found among the stored ones.
uint32_t Area::used_bottom() const {
    if (top != 1 || bottom != verdamo_types::MAX_ROWS) return bottom;
    const uint32_t sheet = std::max(top, std::min(bottom, cells->max_row()));
    if (uint64_t(sheet) * cols() <= limits::RANGE_CELLS.value) return sheet;
    uint32_t last = top;
    for (const auto& e : *cells)
        if (e.col() >= left && e.col() <= right) last = std::max(last, e.row());
    return last;
}

uint32_t Area::used_right() const {
    if (left != 1 || right != verdamo_types::MAX_COLS) return right;
    const uint32_t sheet = std::max(left, std::min(right, cells->max_col()));
    if (uint64_t(sheet) * rows() <= limits::RANGE_CELLS.value) return sheet;
    uint32_t last = left;
    for (const auto& e : *cells)
        if (e.row() >= top && e.row() <= bottom) last = std::max(last, e.col());
    return last;
}

std::string table_key(std::string_view name) { return verdamo_types::to_lower(name); }

TableArea table_area(const TableRef& ref, const TableInfo& t, uint32_t row) {
    TableArea out;
    out.left = t.left;
    out.right = t.right;
    if (!ref.first_col.empty()) {
        auto index = [&](const std::string& name) -> std::optional<uint32_t> {
            const std::string k = table_key(name);
            for (size_t i = 0; i < t.columns.size(); ++i)
                if (t.columns[i] == k) return uint32_t(i);
            return std::nullopt;
        };
        const auto a = index(ref.first_col);
        const auto b = ref.last_col.empty() ? a : index(ref.last_col);
        if (!a || !b || uint64_t(t.left) + std::max(*a, *b) > t.right) {
            out.error = ExcelError::Ref;
            return out;
        }
        out.left = t.left + std::min(*a, *b);
        out.right = t.left + std::max(*a, *b);
    }
    // Header, data and totals rows follow one another; a part the table
    // lacks is an empty run.
    const uint64_t top = t.top, bottom = t.bottom;
    const uint64_t data_top = top + t.header_rows;
    const uint64_t totals_top = t.totals_rows > bottom ? 0 : bottom - t.totals_rows + 1;
    struct Run {
        uint8_t bit;
        uint64_t first, last;
    };
    const Run runs[] = {{TableHeaders, top, data_top - 1},
                        {TableData, data_top, std::max(totals_top, data_top) - 1},
                        {TableTotals, std::max(totals_top, data_top), bottom}};
    if (ref.rows & TableThisRow) {
        const Run& data = runs[1];
        if (row < data.first || row > data.last) {
            out.error = ExcelError::Value;
            return out;
        }
        out.top = out.bottom = row;
        return out;
    }
    std::optional<uint64_t> first, last;
    for (const Run& r : runs) {
        if (!(ref.rows & r.bit) || r.first > r.last) continue;
        if (!first) first = r.first;
        last = r.last;
    }
    if (!first || *last > verdamo_types::MAX_ROWS) {
        out.error = ExcelError::Ref;
        return out;
    }
    out.top = uint32_t(*first);
    out.bottom = uint32_t(*last);
    return out;
}

namespace {

// A structured reference: the table it names (or the one the formula stands
// in), as the table is now.
Result<Reference> table_reference(const TableRef& ref, const CellMap& cells) {
    const WorkbookView* book = ENV.book;
    if (!book) return fail("cross-sheet formula evaluation requires a workbook context");
    const TableInfo* t = ref.table.empty() ? book->table_at(ENV.sheet, ENV.row, ENV.col)
                                           : book->find_table(table_key(ref.table));
    if (!t) return ref_error(ExcelError::Ref);
    const TableArea a = table_area(ref, *t, ENV.row);
    if (a.error) return ref_error(*a.error);
    const CellMap* m = t->sheet == ENV.sheet ? &cells : book->sheet_cells(t->sheet);
    Reference out;
    out.areas.push_back(Area{m ? m : &no_cells(), t->sheet, a.top, a.left, a.bottom, a.right});
    return out;
}

}  // namespace

RangeCorners range_corners(const Range& r) {
    RangeCorners k{r.start_row, r.start_col, r.end_row, r.end_col};
    if (!ENV.moved()) return k;
    // A whole column keeps every row, a whole row every column.
    if (r.shape != ast::RangeShape::Columns) {
        k.start_row = ENV.row_of(r.start_row, r.start_row_abs);
        k.end_row = ENV.row_of(r.end_row, r.end_row_abs);
    }
    if (r.shape != ast::RangeShape::Rows) {
        k.start_col = ENV.col_of(r.start_col, r.start_col_abs);
        k.end_col = ENV.col_of(r.end_col, r.end_col_abs);
    }
    return k;
}

Result<Reference> node_reference(const FormulaExpr& expr, const CellMap& cells) {
    Reference out;
    if (const TableRef* t = expr.get_if<TableRef>()) return table_reference(*t, cells);
    if (const CellRef* c = expr.get_if<CellRef>()) {
        const Sheets s = VD_TRY(sheets_of(c->sheet, cells));
        if (s.error) return ref_error(*s.error);
        const uint32_t row = ENV.row_of(c->row, c->row_abs), col = ENV.col_of(c->col, c->col_abs);
        if (!in_grid(row, col)) return ref_error(ExcelError::Ref);
        for (const auto& [i, m] : s.list) out.areas.push_back(Area{m, i, row, col, row, col});
        return out;
    }
    const Range& r = expr.as<Range>();
    const Sheets s = VD_TRY(sheets_of(r.sheet, cells));
    if (s.error) return ref_error(*s.error);
    const RangeCorners k = range_corners(r);
    const uint32_t top = std::min(k.start_row, k.end_row), bottom = std::max(k.start_row, k.end_row);
    const uint32_t left = std::min(k.start_col, k.end_col), right = std::max(k.start_col, k.end_col);
    if (!in_grid(top, left) || !in_grid(bottom, right)) return ref_error(ExcelError::Ref);
    for (const auto& [i, m] : s.list) out.areas.push_back(Area{m, i, top, left, bottom, right});
    return out;
}

std::optional<ResizedArgument> resized_argument(const Call& call) {
    if (call.args.size() == 3 && (call.name == "SUMIF" || call.name == "AVERAGEIF")) return ResizedArgument{2, 0};
    return std::nullopt;
}

verdamo_types::Rect resized_area(const verdamo_types::Rect& read, const verdamo_types::Rect& shape) {
    const uint64_t rows = uint64_t(shape.last_row) - shape.first_row, cols = uint64_t(shape.last_col) - shape.first_col;
    return verdamo_types::Rect{read.first_row, read.first_col,
                               uint32_t(std::min<uint64_t>(verdamo_types::MAX_ROWS, read.first_row + rows)),
                               uint32_t(std::min<uint64_t>(verdamo_types::MAX_COLS, read.first_col + cols))};
}

std::optional<verdamo_types::Rect> written_rect(const FormulaExpr& expr) {
    if (const CellRef* c = expr.get_if<CellRef>()) {
        const uint32_t row = ENV.row_of(c->row, c->row_abs), col = ENV.col_of(c->col, c->col_abs);
        return verdamo_types::Rect{row, col, row, col};
    }
    const Range* r = expr.get_if<Range>();
    if (!r) return std::nullopt;
    const RangeCorners k = range_corners(*r);
    return verdamo_types::Rect{std::min(k.start_row, k.end_row), std::min(k.start_col, k.end_col),
                               std::max(k.start_row, k.end_row), std::max(k.start_col, k.end_col)};
}

GivenOperandScope::GivenOperandScope(const FormulaExpr& call, const CellMap& cells, Operand op)
    : op(std::move(op)), call_(&call), cells_(&cells), row_(ENV.row), col_(ENV.col), dr_(ENV.dr), dc_(ENV.dc),
      saved_(GIVEN) {
    GIVEN = this;
}

bool GivenOperandScope::stands_for(const FormulaExpr& expr, const CellMap& cells) const {
    return call_ == &expr && cells_ == &cells && row_ == ENV.row && col_ == ENV.col && dr_ == ENV.dr && dc_ == ENV.dc;
}

GivenOperandScope::~GivenOperandScope() { GIVEN = saved_; }

Result<Operand> eval_operand(const FormulaExpr& expr, const CellMap& cells) {
    switch (expr.kind()) {
    case FormulaExpr::Kind::CellRef:
    case FormulaExpr::Kind::Range:
    case FormulaExpr::Kind::TableRef: return Operand{VD_TRY(node_reference(expr, cells)), Variant()};
    case FormulaExpr::Kind::BinOp: {
        const BinOp& b = expr.as<BinOp>();
        if (b.lhs && b.rhs && is_reference_op(b.op)) return reference_operator(b, cells);
        break;
    }
    case FormulaExpr::Kind::Call: {
        if (const GivenOperandScope* g = GIVEN; g && g->stands_for(expr, cells)) return g->op;
        const Call& c = expr.as<Call>();
        // The function reads tails only where it says so (tail.h).
        std::optional<Result<Operand>> op;
        {
            const TailsScope refused(false);
            op = reference_call(c, cells);
        }
        if (op) {
            // A value (IF's) reaches its reader as evaluate() gives it.
            if (op->ok() && !op->value().is_ref()) VD_CHECK(settle(op->value().value));
            return std::move(*op);
        }
        break;
    }
    default: break;
    }
    return Operand{std::nullopt, VD_TRY(evaluate(expr, cells))};
}

namespace {

// The first `rows` x `cols` cells of an area, within the cell limit.
Result<std::vector<Variant>> area_block(const Area& area, uint64_t rows, uint64_t cols) {
    const auto count = verdamo_types::checked_mul_u64(rows, cols);
    if (!count || *count > MAX_RANGE_CELLS) return failf(limits::RANGE_CELLS.message, count ? *count : UINT64_MAX);
    // Read for each call of a function mapped over an array (LARGE with an
    // array of k, SUMIFS with an array of criteria): weighed each time.
    VD_CHECK(verdamo_types::work_charge_elements(*count));
    VD_CHECK(verdamo_types::work_alloc_elements<Variant>(*count));
    std::vector<Variant> out = block_values(*area.cells, area.top, area.left, rows, cols);
    VD_CHECK(verdamo_types::work_state());
    return out;
}

}  // namespace

const Variant* area_cell(const Area& area, uint32_t row, uint32_t col) { return cell_ptr(*area.cells, row, col); }

namespace {

// area_array(), or with `keep_tail` the tail kept whatever the reader.
Result<Variant> area_array_as(const Area& area, bool keep_tail) {
    const uint32_t bottom = area.used_bottom(), right = area.used_right();
    // One axis keeps a tail: the rows past the used ones where there are
    // any (a whole sheet keeps its full width), else the columns.
    const bool down = bottom != area.bottom, across = !down && right != area.right;
    const uint64_t rows = uint64_t(down ? bottom : area.bottom) - area.top + 1;
    const uint64_t cols = uint64_t(across ? right : area.right) - area.left + 1;
    if (!down && !across) return Variant(verdamo_types::Array::shaped(rows, cols, VD_TRY(area_block(area, rows, cols))));
    // To be written out: bounded as a whole before any cell is read.
    const bool written = !keep_tail && !tails_accepted();
    if (written) {
        const auto n = verdamo_types::checked_mul_u64(area.rows(), area.cols());
        if (!n || *n > limits::ARRAY_ELEMENTS.value) return too_many_elements(n);
    }
    std::vector<Variant> head = VD_TRY(area_block(area, rows, cols));
    Variant out = tailed_array(area.rows(), area.cols(), across, down ? rows : cols, std::move(head),
                               std::vector<Variant>(down ? cols : rows));
    if (written) VD_CHECK(write_out(out));
    return out;
}

}  // namespace

Result<Variant> area_array(const Area& area) { return area_array_as(area, false); }

Result<ShapedValues> area_values(const Area& area) { return written_values(VD_TRY(area_array(area))); }

Result<ShapedValues> used_area_values(const Area& area) {
    const uint64_t rows = uint64_t(area.used_bottom()) - area.top + 1, cols = uint64_t(area.used_right()) - area.left + 1;
    return ShapedValues{VD_TRY(area_block(area, rows, cols)), Shape{rows, cols}};
}

Result<Variant> reference_value(const Reference& ref, bool keep_tail) {
    if (ref.error) return Variant::error(*ref.error);
    if (ref.areas.size() != 1) return Variant::error(ExcelError::Value);
    const Area& a = ref.areas.front();
    if (a.single()) {
        const Variant* v = area_cell(a, a.top, a.left);
        return v ? *v : Variant();
    }
    if (ENV.arrays()) {
        if (ENV.array_arguments == 0 && ENV.reads_arrays) *ENV.reads_arrays = true;
        return area_array_as(a, keep_tail);
    }
    // Implicit intersection with the formula's own row or column.
    const uint32_t r = ENV.row, c = ENV.col;
    uint32_t row = 0, col = 0;
    if (a.left == a.right) {
        row = r, col = a.left;
    } else if (a.top == a.bottom) {
        row = a.top, col = c;
    } else {
        row = r, col = c;
    }
    if (row == 0 || col == 0 || !a.contains(row, col)) return Variant::error(ExcelError::Value);
    const Variant* v = area_cell(a, row, col);
    return v ? *v : Variant();
}

Result<Variant> operand_value(Operand op, bool keep_tail) {
    if (op.is_ref() && op.whole && op.ref->single_area()) return area_array_as(op.ref->areas.front(), keep_tail);
    if (op.is_ref()) return reference_value(*op.ref, keep_tail);
    return std::move(op.value);
}

Result<AreaArg> area_arg(const FormulaExpr& expr, const CellMap& cells) {
    Operand op = VD_TRY(eval_operand(expr, cells));
    AreaArg out;
    if (!op.is_ref()) {
        out.value = std::move(op.value);
        return out;
    }
    if (op.ref->error) {
        out.error = op.ref->error;
    } else if (op.ref->areas.size() != 1) {
        out.error = ExcelError::Value;
    } else {
        out.area = op.ref->areas.front();
    }
    return out;
}

}  // namespace formula::eval
