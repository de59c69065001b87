// The database functions: DSUM, DMAX, DMIN, DPRODUCT, DCOUNT, DCOUNTA,
// DAVERAGE, DVAR, DVARP, DSTDEV, DSTDEVP and DGET select records through the
// shared criteria language; DGET answers the one selected value.
//
// Both blocks are read straight from the cell map, so each is bounded, and so
// is the number of record tests a call makes; past a bound the answer is #NUM!.
#include "formula/functions/database.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "formula/eval/date_system.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/failures.h"
#include "formula/eval/reference.h"
#include "formula/parser.h"
#include "formula/functions/criteria_family.h"
#include "formula/functions/stats.h"
#include "types/address.h"
#include "types/deadline.h"
#include "types/number.h"
#include "types/unicode.h"
#include "types/keyed_hash.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;

namespace {

const Variant& empty_value() {
    static const Variant EMPTY;
    return EMPTY;
}

const Variant& value_at(const CellMap& cells, uint32_t row, uint32_t col) {
    const Variant* v = cell_ptr(cells, row, col);
    return v ? *v : empty_value();
}

// A block of cells on its sheet: the database or the criteria. A whole
// column stops at the last row its sheet uses; the rows past it, all blank,
// are counted in `blank_rows`.
struct Block {
    const CellMap* cells = nullptr;
    uint32_t sheet = 0;
    uint32_t start_row = 0, start_col = 0, end_row = 0, end_col = 0;
    uint64_t blank_rows = 0;
};

bool over_block_bound(const Block& b) {
    const auto n = verdamo_types::checked_mul_u64(uint64_t(b.end_row) - b.start_row + 1,
                                                  uint64_t(b.end_col) - b.start_col + 1);
    return !n || *n > MAX_DB_BLOCK_CELLS;
}

uint64_t record_count(const Block& db) { return db.end_row > db.start_row ? db.end_row - db.start_row : 0; }

// The block a database argument names; nothing when it is no reference of
// one area.
Result<std::optional<Block>> block_arg(const FormulaExpr& arg, const CellMap& cells) {
    const AreaArg a = VD_TRY(area_arg(arg, cells));
    if (!a.is_area()) return std::optional<Block>();
    const uint32_t used = a.area->used_bottom();
    return std::optional<Block>(Block{a.area->cells, a.area->sheet, a.area->top, a.area->left, used, a.area->right,
                                      uint64_t(a.area->bottom) - used});
}

// Steps every database function shares, in the order that decides which
// problem wins: the count, the database block, the field, the criteria
// block, then a database of nothing but its header row (#VALUE!).
struct DbBlocks {
    std::optional<Block> db;
    std::optional<Block> crit;
    uint32_t field_col = 0;
    std::optional<ExcelError> error;
};

Result<DbBlocks> db_blocks(std::span<const FormulaExpr> args, const CellMap& cells, std::string_view name) {
    if (args.size() != 3) return failf("{} requires 3 arguments", name);
    DbBlocks b;
    b.db = VD_TRY(block_arg(args[0], cells));
    if (!b.db) return failf("{}: table argument must be a range", name);
    if (over_block_bound(*b.db)) {
        b.error = ExcelError::Num;
        return b;
    }
    const Variant field = VD_TRY(evaluate(args[1], cells));
    const uint64_t col =
        VD_TRY(resolve_db_field(field, *b.db->cells, b.db->start_col, b.db->end_col, b.db->start_row));
    // A field number past the last column names no field: #VALUE!, as for
    // a field name the header does not hold.
    if (col > b.db->end_col) {
        b.error = ExcelError::Value;
        return b;
    }
    b.field_col = uint32_t(col);
    b.crit = VD_TRY(block_arg(args[2], cells));
    if (!b.crit) return failf("{}: table argument must be a range", name);
    if (over_block_bound(*b.crit)) {
        b.error = ExcelError::Num;
    } else if (record_count(*b.db) == 0 && b.db->blank_rows == 0) {
        b.error = ExcelError::Value;
    }
    return b;
}

// A header, criteria name or field name as the matching compares it: its
// text form (TRUE for a Boolean, a number's General text), folded as "="
// folds texts (fold_key).
std::string header_key(const Variant& v) { return verdamo_types::fold_key(to_str(v)); }

// Database columns by header_key; where two headers fold alike, the first
// column from the left wins.
verdamo_types::TextMap<uint32_t> header_columns(const Block& db) {
    const CellMap& cells = *db.cells;
    verdamo_types::TextMap<uint32_t> out;
    for (uint64_t c = db.start_col; c <= db.end_col; ++c)
        out.emplace(header_key(value_at(cells, db.start_row, uint32_t(c))), uint32_t(c));
    return out;
}

// What a criteria column's name gives: a database column, or none for a
// blank name or one no header has (a column of computed criteria, whose
// label the common application documents as blank or no column's name).
constexpr uint32_t NO_HEADER = 0;

std::vector<uint32_t> criteria_columns(const Block& crit, const verdamo_types::TextMap<uint32_t>& headers) {
    const CellMap& cells = *crit.cells;
    std::vector<uint32_t> out;
    for (uint64_t c = crit.start_col; c <= crit.end_col; ++c) {
        const std::string name = header_key(value_at(cells, crit.start_row, uint32_t(c)));
        auto it = name.empty() ? headers.end() : headers.find(name);
        out.push_back(it == headers.end() ? NO_HEADER : it->second);
    }
    return out;
}

// Whether a computed criterion's value selects its record: TRUE only, as
// the common application documents that such a formula must give TRUE or
// FALSE.
bool selects(const Variant& v) { return v.is_bool() && v.as_bool(); }

// The computed criterion of a criteria cell that holds a formula, for a
// database whose first record is `first_record`; a formula that does not
// parse gives a criterion that never holds (a test that is always FALSE).
std::shared_ptr<const ComputedCriterion> computed_criterion(const Block& crit, uint32_t row, uint32_t col,
                                                            const std::string& formula, uint32_t first_record) {
    auto c = std::make_shared<ComputedCriterion>();
    auto tree = parser::parse(formula);
    c->tree = tree ? std::move(*tree) : ast::FormulaExpr(ast::Bool{false});
    c->cells = crit.cells;
    c->sheet = crit.sheet;
    c->row = row;
    c->col = col;
    c->first_record = first_record;
    return c;
}

// The criteria rows of a block, each a list of tests. A criteria cell under
// a header's name is a criterion as typed in a criteria range (a plain text
// finds the texts beginning with it). One under a blank name or a name no
// header has is a computed criterion: a formula is evaluated record by
// record; a value stands for itself in every record, so TRUE holds for all
// of them and any other value (a condition such as ">0") for none. A row
// that never holds is left out; a row without tests holds for every record
// and stands for all of them. A block of one row is such a row; one whose
// last row lies above its first has none.
std::vector<DbCriteriaRow> criteria_rows(const Block& crit, const verdamo_types::TextMap<uint32_t>& headers,
                                         uint32_t first_record) {
    const CellMap& cells = *crit.cells;
    std::vector<DbCriteriaRow> rows;
    // A blank row of criteria, past the used rows too, holds for every record.
    if (crit.end_row == crit.start_row || crit.blank_rows > 0) return {DbCriteriaRow{}};
    if (crit.end_row < crit.start_row) return rows;
    const std::vector<uint32_t> cols = criteria_columns(crit, headers);
    for (uint64_t r = uint64_t(crit.start_row) + 1; r <= crit.end_row; ++r) {
        DbCriteriaRow row;
        bool never = false;
        for (size_t i = 0; i < cols.size() && !never; ++i) {
            const uint32_t col = uint32_t(crit.start_col + i);
            const verdamo_types::CellContent* cell = cells.find(uint32_t(r), col);
            // A computed criterion is its formula, whatever value it last showed.
            if (!cell || (cell->value.is_empty() && !cell->formula)) continue;
            if (cols[i] != NO_HEADER) {
                if (!cell->value.is_empty()) row.push_back(DbTest{cols[i], parse_criteria_cell(cell->value), nullptr});
            } else if (cell->formula) {
                row.push_back(DbTest{0, ParsedCriteria{}, computed_criterion(crit, uint32_t(r), col, *cell->formula,
                                                                          first_record)});
            } else {
                never = !selects(cell->value);
            }
        }
        if (never) continue;
        if (row.empty()) return {DbCriteriaRow{}};
        rows.push_back(std::move(row));
    }
    return rows;
}

template <typename Row>
bool over_test_bound(uint64_t records, const std::vector<Row>& rows) {
    uint64_t tests = 0;
    for (const Row& r : rows) tests += r.size();
    return tests > 0 && records > MAX_DB_TESTS / tests;
}

// A computed criterion for the record in `row`: its formula evaluated as if
// copied down from the first record's row, in its own cell's sheet, as a
// plain formula.
Result<bool> computed_holds(const ComputedCriterion& c, uint32_t row) {
    VD_CHECK(verdamo_types::work_tick());
    const int64_t down = int64_t(row) - int64_t(c.first_record);
    EvalEnv env = eval_env();
    env.sheet = c.sheet;
    env.row = uint32_t(std::clamp<int64_t>(int64_t(c.row) + down, 1, verdamo_types::MAX_ROWS));
    env.col = c.col;
    env.array_mode = false;
    env.array_arguments = 0;
    env.reads_arrays = nullptr;
    // The criterion's tree read as if copied down, without copying it.
    env.dr = int32_t(std::clamp<int64_t>(down, INT32_MIN, INT32_MAX));
    env.dc = 0;
    const EvalEnvScope scope(env);
    Result<Variant> v = evaluate(c.tree, *c.cells);
    // An error condition selects nothing; only a limit ends the function.
    if (!v && failure_value(v.error())) return false;
    return selects(VD_TRY(std::move(v)));
}

// Whether a record meets one test.
Result<bool> test_holds(const DbTest& t, const CellMap& cells, uint32_t row) {
    if (t.computed) return computed_holds(*t.computed, row);
    return matches_parsed(value_at(cells, row, t.col), t.criterion);
}

// Calls visit(field value) for each selected record, top to bottom; visit
// returns false to stop. Fails only as a computed criterion's formula fails.
template <typename Visit>
verdamo_types::Status for_each_selected(const CellMap& cells, uint32_t header_row, uint32_t last_row,
                                        uint32_t field_col, const std::vector<DbCriteriaRow>& rows, Visit visit) {
    if (rows.empty()) return {};
    const bool all = std::any_of(rows.begin(), rows.end(), [](const DbCriteriaRow& r) { return r.empty(); });
    // The cells of the record AHEAD rows on are fetched while this one is
    // tested, so the lookups overlap instead of waiting in turn.
    constexpr uint64_t AHEAD = 8;
    std::vector<uint32_t> read{field_col};
    for (const DbCriteriaRow& tests : rows)
        for (const DbTest& t : tests)
            if (!t.computed) read.push_back(t.col);
    std::sort(read.begin(), read.end());
    read.erase(std::unique(read.begin(), read.end()), read.end());
    for (uint64_t r = uint64_t(header_row) + 1; r <= last_row; ++r) {
        const uint32_t row = uint32_t(r);
        if (r + AHEAD <= last_row)
            for (uint32_t c : read) cells.prefetch(cell_key(uint32_t(r + AHEAD), c));
        bool hit = all;
        for (size_t i = 0; i < rows.size() && !hit; ++i) {
            hit = true;
            for (const DbTest& t : rows[i]) {
                if (!VD_TRY(test_holds(t, cells, row))) {
                    hit = false;
                    break;
                }
            }
        }
        if (hit && !visit(value_at(cells, row, field_col))) return {};
    }
    return {};
}

}  // namespace

Result<uint64_t> resolve_db_field(const Variant& field, const CellMap& cells, uint32_t first_col, uint32_t last_col,
                                  uint32_t header_row) {
    // A number or a logical value counts columns (TRUE is the first).
    if (is_number(field) || field.is_bool()) {
        const int64_t n = field.is_integer() ? field.as_int()
                          : field.is_bool() ? int64_t(field.as_bool())
                                            : verdamo_types::sat_f64_to_i64(std::trunc(*as_f64(field)));
        if (n < 1) return fail("DGET: field index must be >= 1");
        return uint64_t(first_col) + uint64_t(n) - 1;
    }
    if (field.is_str()) {
        const std::string& name = field.as_str();
        const std::string key = header_key(field);
        for (uint64_t c = first_col; c <= last_col; ++c)
            if (header_key(value_at(cells, header_row, uint32_t(c))) == key) return c;
        return failf("DGET: field '{}' not found in database header", name);
    }
    return fail("DGET: field argument must be a column number or field name string");
}

Result<DbArgs> db_resolve_args(std::span<const FormulaExpr> args, const CellMap& cells, std::string_view name) {
    const DbBlocks b = VD_TRY(db_blocks(args, cells, name));
    DbArgs out;
    out.error = b.error;
    if (out.error) return out;
    out.cells = b.db->cells;
    out.header_row = b.db->start_row;
    out.last_row = b.db->end_row;
    out.field_col = b.field_col;
    verdamo_types::TextMap<uint32_t> headers;
    if (b.crit->end_row > b.crit->start_row) headers = header_columns(*b.db);
    out.criteria_rows = criteria_rows(*b.crit, headers, b.db->start_row + 1);
    if (over_test_bound(record_count(*b.db), out.criteria_rows)) out.error = ExcelError::Num;
    return out;
}

namespace {

template <typename Visit>
verdamo_types::Status visit_matches(const DbArgs& a, Visit visit) {
    if (!a.cells) return {};
    return for_each_selected(*a.cells, a.header_row, a.last_row, a.field_col, a.criteria_rows, visit);
}

}  // namespace

Result<std::vector<Variant>> db_matched_vals(const DbArgs& args) {
    std::vector<Variant> out;
    VD_CHECK(visit_matches(args, [&](const Variant& v) {
        out.push_back(v);
        return true;
    }));
    return out;
}

Result<Numbers> db_numeric_vals(std::span<const FormulaExpr> args, const CellMap& cells, std::string_view name,
                                bool errors_count) {
    const DbArgs a = VD_TRY(db_resolve_args(args, cells, name));
    Numbers out;
    out.error = a.error;
    if (out.error) return out;
    VD_CHECK(visit_matches(a, [&](const Variant& v) {
        if (errors_count && v.is_error()) {
            out.error = v.as_error();
            return false;
        }
        if (auto d = as_f64(v)) out.values.push_back(*d);
        return true;
    }));
    return out;
}

namespace {

// --- DSUM and its kin -------------------------------------------------------

enum class DbReduce : uint8_t { Sum, Max, Min, Product, Count, Average, Var, VarP, Stdev, StdevP };

Variant reduce(DbReduce f, const std::vector<double>& v) {
    const size_t n = v.size();
    const bool sample = f == DbReduce::Var || f == DbReduce::Stdev;
    switch (f) {
    case DbReduce::Sum: return as_integer_if_whole(sum_of(v));
    case DbReduce::Max:
    case DbReduce::Min: return n == 0 ? Variant(int64_t(0)) : extreme(v, f == DbReduce::Max);
    case DbReduce::Product: {
        // No number gives 0, as PRODUCT of no number does.
        if (n == 0) return Variant(int64_t(0));
        double p = 1;
        for (double d : v) p *= d;
        return as_integer_if_whole(p);
    }
    case DbReduce::Count: return Variant(int64_t(n));
    case DbReduce::Average:
        if (n == 0) return Variant::error(ExcelError::DivZero);
        return Variant(mean_of(v));
    case DbReduce::Var:
    case DbReduce::VarP:
    case DbReduce::Stdev:
    case DbReduce::StdevP: {
        if (n < (sample ? 2u : 1u)) return Variant::error(ExcelError::DivZero);
        const double var = squared_deviations(v, mean_of(v)) / double(sample ? n - 1 : n);
        return Variant(f == DbReduce::Stdev || f == DbReduce::StdevP ? std::sqrt(var) : var);
    }
    }
    return Variant::error(ExcelError::Value);
}

Result<Variant> db_numeric(const CallContext& ctx, DbReduce f) {
    // DCOUNT counts the numbers, as COUNT does, passing over error values.
    const Numbers n = VD_TRY(db_numeric_vals(ctx.args, ctx.cells, ctx.name, f != DbReduce::Count));
    if (n.error) return Variant::error(*n.error);
    return reduce(f, n.values);
}

Result<Variant> func_dsum(const CallContext& ctx) { return db_numeric(ctx, DbReduce::Sum); }
Result<Variant> func_dmax(const CallContext& ctx) { return db_numeric(ctx, DbReduce::Max); }
Result<Variant> func_dmin(const CallContext& ctx) { return db_numeric(ctx, DbReduce::Min); }
Result<Variant> func_dproduct(const CallContext& ctx) { return db_numeric(ctx, DbReduce::Product); }
Result<Variant> func_dcount(const CallContext& ctx) { return db_numeric(ctx, DbReduce::Count); }
Result<Variant> func_daverage(const CallContext& ctx) { return db_numeric(ctx, DbReduce::Average); }
Result<Variant> func_dvar(const CallContext& ctx) { return db_numeric(ctx, DbReduce::Var); }
Result<Variant> func_dvarp(const CallContext& ctx) { return db_numeric(ctx, DbReduce::VarP); }
Result<Variant> func_dstdev(const CallContext& ctx) { return db_numeric(ctx, DbReduce::Stdev); }
Result<Variant> func_dstdevp(const CallContext& ctx) { return db_numeric(ctx, DbReduce::StdevP); }

// Every selected value that is not Empty, empty texts and error values included.
Result<Variant> func_dcounta(const CallContext& ctx) {
    const DbArgs a = VD_TRY(db_resolve_args(ctx.args, ctx.cells, ctx.name));
    if (a.error) return Variant::error(*a.error);
    const std::vector<Variant> values = VD_TRY(db_matched_vals(a));
    return Variant(int64_t(std::count_if(values.begin(), values.end(), [](const Variant& v) { return !v.is_empty(); })));
}

// --- DGET -------------------------------------------------------------------

Result<Variant> func_dget(const CallContext& ctx) {
    const DbBlocks b = VD_TRY(db_blocks(ctx.args, ctx.cells, "DGET"));
    if (b.error) return Variant::error(*b.error);
    const uint64_t records = record_count(*b.db);
    verdamo_types::TextMap<uint32_t> headers;
    if (b.crit->end_row > b.crit->start_row) headers = header_columns(*b.db);
    const auto rows = criteria_rows(*b.crit, headers, b.db->start_row + 1);
    if (over_test_bound(records, rows)) return Variant::error(ExcelError::Num);
    const Variant* found = nullptr;
    bool several = false;
    VD_CHECK(for_each_selected(*b.db->cells, b.db->start_row, b.db->end_row, b.field_col, rows,
                               [&](const Variant& v) {
                                   if (found) several = true;
                                   found = &v;
                                   return !several;
                               }));
    // The blank records of a whole column past its used rows: each a match
    // when a blank record meets the criteria (a computed criterion is not
    // evaluated for them: it holds for none).
    static const Variant BLANK;
    const auto blank_holds = [&](const DbCriteriaRow& tests) {
        return std::all_of(tests.begin(), tests.end(),
                           [](const DbTest& t) { return !t.computed && matches_parsed(BLANK, t.criterion); });
    };
    if (!several && b.db->blank_rows > 0 && std::any_of(rows.begin(), rows.end(), blank_holds)) {
        several = found || b.db->blank_rows > 1;
        found = &BLANK;
    }
    if (several) return Variant::error(ExcelError::Num);
    if (!found) return Variant::error(ExcelError::Value);
    return *found;
}

}  // namespace

void register_database_functions(Registry& r) {
    r.add(Op::Dsum, func_dsum);
    r.add(Op::Dmax, func_dmax);
    r.add(Op::Dmin, func_dmin);
    r.add(Op::Dproduct, func_dproduct);
    r.add(Op::Dcount, func_dcount);
    r.add(Op::Dcounta, func_dcounta);
    r.add(Op::Daverage, func_daverage);
    r.add(Op::Dvar, func_dvar);
    r.add(Op::Dvarp, func_dvarp);
    r.add(Op::Dstdev, func_dstdev);
    r.add(Op::Dstdevp, func_dstdevp);
    r.add(Op::Dget, func_dget);
}

}  // namespace formula::eval
