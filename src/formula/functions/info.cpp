// Information worksheet functions: the IS family, N, NA, TYPE, ERROR.TYPE,
// CELL, INFO, SHEET, SHEETS and SINGLE. ISREF, ISFORMULA, SHEET, SHEETS and
// CELL's reference look only at the shape of the argument, never its value.
#include <cmath>
#include <string>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/reference.h"
#include "formula/eval/tail.h"
#include "formula/rewrite.h"
#include "types/number.h"
#include "types/unicode.h"
#include "types/work_memory.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// The release INFO("release") reports.
constexpr const char* RELEASE_TEXT = "1.0.0";

// The count is checked before anything is evaluated, so a wrong call ends as a failure carrying
// `message`. An error value in the argument is not a failure: it comes back as an ordinary
// Variant, and the caller decides whether to test it, classify it or return it.
Result<Variant> one_arg(const CallContext& ctx, const char* message) {
    if (ctx.argc() != 1) return fail(message);
    return ctx.eval(0);
}

// An error value is not empty, so it gives FALSE here and is not passed on.
Result<Variant> func_isblank(const CallContext& ctx) {
    const Variant v = VD_TRY(one_arg(ctx, "ISBLANK requires 1 argument"));
    return Variant(v.is_empty());
}

// ISERROR, and ISERR (the name shares the operation): every error but #N/A.
Result<Variant> func_iserror(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("ISERROR requires 1 argument");
    const Variant v = VD_TRY(ctx.eval(0));
    // The comparison is exact, so this branch depends on the name arriving in upper case.
    // is_error() is tested first, so as_error() is reached only for a value that holds an error.
    if (ctx.name == "ISERR") return Variant(v.is_error() && v.as_error() != ExcelError::NA);
    return Variant(v.is_error());
}

Result<Variant> func_isna(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("ISNA requires 1 argument");
    const Variant v = VD_TRY(ctx.eval(0));
    return Variant(v.is_error() && v.as_error() == ExcelError::NA);
}

Result<Variant> func_istext(const CallContext& ctx) {
    const Variant v = VD_TRY(one_arg(ctx, "ISTEXT requires 1 argument"));
    return Variant(v.is_str());
}

Result<Variant> func_isnontext(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("ISNONTEXT requires 1 argument");
    const Variant v = VD_TRY(ctx.eval(0));
    return Variant(!v.is_str());
}

Result<Variant> func_isnumber(const CallContext& ctx) {
    const Variant v = VD_TRY(one_arg(ctx, "ISNUMBER requires 1 argument"));
    return Variant(is_number(v));
}

Result<Variant> func_islogical(const CallContext& ctx) {
    const Variant v = VD_TRY(one_arg(ctx, "ISLOGICAL requires 1 argument"));
    return Variant(v.is_bool());
}

// ISEVEN (selector flag set) and ISODD.
Result<Variant> func_parity(const CallContext& ctx) {
    if (ctx.argc() != 1) return failf("{} requires 1 argument", ctx.name);
    const double x = VD_TRY(ctx.number(0));
    // The bound is 2^63, which itself still passes; a larger magnitude, an infinity or a NaN gives
    // #NUM!.
    if (!std::isfinite(x) || std::fabs(x) > 9.223372036854776e18) return Variant::error(ExcelError::Num);
    // fmod is exact, also for 2^63, which no signed 64-bit integer holds.
    const bool even = std::fmod(std::trunc(x), 2.0) == 0;
    // The fraction was dropped toward zero first: 2.9 counts as 2 and is even. -3.5 counts as -3,
    // whose remainder is -1; since the test is against 0 and not 1, negative odd numbers come out
    // odd.
    return Variant(ctx.sel.flag ? even : !even);
}

// An argument that yields an error value gives FALSE, as does a reference that itself carries an
// error. Only a failure of the evaluation leaves through VD_TRY.
Result<Variant> func_isref(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("ISREF requires 1 argument");
    const Operand op = VD_TRY(eval_operand(ctx.arg(0), ctx.cells));
    return Variant(op.is_ref() && !op.ref->error);
}

// A position the map has no cell for counts as holding no formula.
bool has_formula(const CellMap& cells, uint32_t row, uint32_t col) {
    const auto* c = cells.find(row, col);
    return c && c->formula.has_value();
}

// One cell gives a single Boolean, a larger area an array of the area's full size. To keep that
// affordable, the cells of the used part are looked up one by one and the rest is described by a
// tail.
Result<Variant> func_isformula(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("ISFORMULA requires 1 argument");
    const AreaArg arg = VD_TRY(area_arg(ctx.arg(0), ctx.cells));
    if (arg.error) return Variant::error(*arg.error);
    // A plain value is not a formula cell and gives FALSE, but an error value is returned as it
    // is.
    if (!arg.is_area()) return arg.value.is_error() ? arg.value : Variant(false);
    const Area& a = *arg.area;
    if (a.single()) return Variant(has_formula(*a.cells, a.top, a.left));
    // Widened to 64 bits before the arithmetic, so the + 1 cannot wrap at the top of the 32-bit
    // range.
    const uint64_t rows = uint64_t(a.used_bottom()) - a.top + 1, cols = uint64_t(a.used_right()) - a.left + 1;
    const auto count = verdamo_types::checked_mul_u64(rows, cols);
    if (!count || *count > MAX_RANGE_CELLS) {
        // When the product overflowed there is no count to print, so the message shows 2^64, the
        // first number 64 bits cannot hold.
        return failf(limits::FUNCTION_RANGE_CELLS.message, "ISFORMULA",
                     count ? std::to_string(*count) : std::string("18446744073709551616"));
    }
    std::vector<Variant> out;
    // Memory is asked for before the loop, so a refusal ends the call before a cell is looked up.
    VD_CHECK(verdamo_types::reserve_admitted(out, *count));
    // Row by row, the columns of a row next to each other; the tail built below is matched to this
    // layout.
    for (uint64_t i = 0; i < rows; ++i)
        for (uint64_t j = 0; j < cols; ++j)
            out.emplace_back(has_formula(*a.cells, uint32_t(a.top + i), uint32_t(a.left + j)));
    // A whole column's cells past the sheet's used rows hold no formula: a
    // tail of FALSE (tail.h), one per row (per column, for a whole row).
    // The whole sheet has more cells than any array holds.
    if (rows != a.rows() && cols != a.cols()) return too_many_elements(verdamo_types::checked_mul_u64(a.rows(), a.cols()));
    // `across` means all the rows were looked up, so what may be left over lies to the right;
    // otherwise it lies below. With 10 used rows in a one-column area of 1000, rows is 10 and
    // a.rows() 1000: across is false, 10 is passed as the looked-up length, and the tail is one
    // FALSE for the single column.
    const bool across = rows == a.rows();
    return tailed_array(a.rows(), a.cols(), across, across ? cols : rows, std::move(out),
                        std::vector<Variant>(across ? a.rows() : a.cols(), Variant(false)));
}

// Errors pass through unchanged, and so do integers and floats, which keep their kind.
Result<Variant> func_n(const CallContext& ctx) {
    const Variant v = VD_TRY(one_arg(ctx, "N requires 1 argument"));
    switch (v.kind()) {
    case Variant::Kind::Integer:
    case Variant::Kind::Float:
    case Variant::Kind::Error: return v;
    case Variant::Kind::Date: return Variant(date_number(v.as_date()));
    case Variant::Kind::Boolean: return Variant(int64_t(v.as_bool() ? 1 : 0));
    // Text, an empty value and arrays all end here as 0, even text that reads as a number.
    default: return Variant(int64_t(0));
    }
}

Result<Variant> func_na(const CallContext& ctx) {
    if (ctx.argc() != 0) return fail("NA takes no arguments");
    return Variant::error(ExcelError::NA);
}

// An error value is classified like any other kind and gives 16 instead of being returned.
Result<Variant> func_type_fn(const CallContext& ctx) {
    const Variant v = VD_TRY(one_arg(ctx, "TYPE requires 1 argument"));
    switch (v.kind()) {
    case Variant::Kind::Str: return Variant(int64_t(2));
    case Variant::Kind::Boolean: return Variant(int64_t(4));
    case Variant::Kind::Error: return Variant(int64_t(16));
    case Variant::Kind::Array:
    case Variant::Kind::VbaArray:
    case Variant::Kind::Record: return Variant(int64_t(64));
    // Numbers, dates and an empty value share this code.
    default: return Variant(int64_t(1));
    }
}

// The test is reversed from most functions: a value that is not an error is what produces an
// error, #N/A.
Result<Variant> func_error_type(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("ERROR.TYPE requires 1 argument");
    const Variant v = VD_TRY(ctx.eval(0));
    if (!v.is_error()) return Variant::error(ExcelError::NA);
    return Variant(verdamo_types::error_type_code(v.as_error()));
}

// Works in two stages: first the target is settled (row, column, cell map and sheet prefix), then
// the info type picks the answer. A bad reference therefore gives its error whatever the info type
// says. Rows and columns count from 1; a formula position of 0 means none is known, and 1 stands
// in for it.
Result<Variant> func_cell(const CallContext& ctx) {
    if (ctx.argc() != 1 && ctx.argc() != 2) return fail("CELL requires 1 or 2 arguments");
    const Variant info = VD_TRY(ctx.eval(0));
    if (info.is_error()) return info;
    const std::string what = verdamo_types::to_lower(to_str(info));
    // Without a reference, the formula's own cell.
    uint32_t row = eval_env().row ? eval_env().row : 1, col = eval_env().col ? eval_env().col : 1;
    const CellMap* cells = &ctx.cells;
    std::string sheet;  // named when the reference is on another sheet
    if (ctx.argc() == 2) {
        const AreaArg ref = VD_TRY(area_arg(ctx.arg(1), ctx.cells));
        if (ref.error) return Variant::error(*ref.error);
        if (ref.is_area()) {
            // An area of several cells is represented by its top left cell. `cells` must move
            // along with row and col, or "contents" and "type" would read the same position on the
            // formula's sheet.
            row = ref.area->top;
            col = ref.area->left;
            cells = ref.area->cells;
            if (const EvalEnv& env = eval_env(); env.book && ref.area->sheet != env.sheet) {
                // Another workbook's cells ([1]Sheet1!A1) have no address
                // this workbook can write.
                if (ref.area->sheet >= env.book->sheet_count() && what == "address")
                    return Variant::error(ExcelError::NA);
                sheet = formula::rewrite::format_sheet_qualifier(env.book->sheet_name(ref.area->sheet)) + "!";
            }
        } else if (ref.value.is_error()) {
            return ref.value;
        } else {
            return Variant::error(ExcelError::Value);
        }
    }
    // Row 3 of column 2 gives $B$3, preceded by the sheet qualifier and "!" when the reference is
    // on another sheet.
    if (what == "address") return Variant(fmt::format("{}${}${}", sheet, col_to_letter(col), row));
    if (what == "col") return Variant(int64_t(col));
    if (what == "row") return Variant(int64_t(row));
    if (what == "contents") return cell_val(*cells, row, col);
    if (what == "type") {
        const Variant* v = cell_ptr(*cells, row, col);
        if (!v || v->is_empty()) return Variant(std::string("b"));
        // "l" is for text; numbers, Booleans and error values all give "v".
        return Variant(std::string(v->is_str() ? "l" : "v"));
    }
    // A fixed answer: no column width is looked up.
    if (what == "width") return Variant(int64_t(8));
    if (what == "prefix" || what == "format" || what == "filename") return Variant(std::string());
    // An info type not matched above gives 0, not an error.
    return Variant(int64_t(0));
}

// The answers are fixed texts, matched without regard to ASCII case; nothing is asked of the host
// system. An unmatched type is #N/A.
Result<Variant> func_info(const CallContext& ctx) {
    const Variant v = VD_TRY(one_arg(ctx, "INFO requires 1 argument"));
    const std::string what = verdamo_types::ascii_lower(to_str(v));
    if (what == "osversion") return Variant(std::string("linux"));
    if (what == "release") return Variant(std::string(RELEASE_TEXT));
    if (what == "system") return Variant(std::string("pcdos"));
    if (what == "recalc") return Variant(std::string("Automatic"));
    return Variant::error(ExcelError::NA);
}

// SHEET: the position of the sheet a reference is on, of the sheet a text
// names, or of the formula's own sheet.
Result<Variant> func_sheet(const CallContext& ctx) {
    if (ctx.argc() > 1) return fail("SHEET requires 0 or 1 argument");
    if (ctx.argc() == 0 || ctx.omitted(0)) return Variant(int64_t(sheet_context().first));
    Operand op = VD_TRY(eval_operand(ctx.arg(0), ctx.cells));
    if (op.is_ref()) {
        if (op.ref->error) return Variant::error(*op.ref->error);
        const WorkbookView* book = eval_env().book;
        // Without a workbook to look in, the formula's own position is the answer.
        if (!book) return Variant(int64_t(sheet_context().first));
        // Another workbook's sheet ([1]Sheet1!A1) has no place among these.
        if (op.ref->areas.front().sheet >= book->sheet_count()) return Variant::error(ExcelError::NA);
        // Sheet indexes count from 0 and positions from 1, so index 0 gives 1. Of a reference with
        // several areas, the first decides.
        return Variant(int64_t(op.ref->areas.front().sheet) + 1);
    }
    if (op.value.is_error()) return op.value;
    if (op.value.is_array() || op.value.is_vba_array()) return Variant::error(ExcelError::Value);
    // Any other value is a sheet's name as text: SHEET(1) looks for a sheet named "1".
    if (const WorkbookView* book = eval_env().book) {
        if (auto i = book->find_sheet(to_str(op.value))) return Variant(int64_t(*i) + 1);
    }
    // Reached when no sheet has that name, and also when there is no workbook to search.
    return Variant::error(ExcelError::NA);
}

// SHEETS: how many sheets a reference spans, or the workbook has.
Result<Variant> func_sheets(const CallContext& ctx) {
    if (ctx.argc() > 1) return fail("SHEETS requires 0 or 1 argument");
    if (ctx.argc() == 0 || ctx.omitted(0)) return Variant(int64_t(sheet_context().second));
    Operand op = VD_TRY(eval_operand(ctx.arg(0), ctx.cells));
    if (!op.is_ref()) return op.value.is_error() ? op.value : Variant::error(ExcelError::Value);
    if (op.ref->error) return Variant::error(*op.ref->error);
    std::vector<uint32_t> sheets;
    for (const Area& a : op.ref->areas) sheets.push_back(a.sheet);
    // std::unique drops only equal neighbours, so the indexes must be sorted first: areas on
    // sheets 2, 0, 2 become 0, 2, 2 and count as 2.
    std::sort(sheets.begin(), sheets.end());
    return Variant(int64_t(std::unique(sheets.begin(), sheets.end()) - sheets.begin()));
}

// SINGLE (the @ operator): a reference's cell in the formula's own row or
// column, whatever the formula's kind; an array's first element.
Result<Variant> func_single(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("SINGLE requires 1 argument");
    Operand op = VD_TRY(eval_operand(ctx.arg(0), ctx.cells));
    if (op.is_ref()) {
        // A copy of the environment with array evaluation switched off, so that the reference is
        // reduced to one cell even inside an array formula. The scope object has to be alive while
        // reference_value runs.
        EvalEnv env = eval_env();
        env.array_mode = false;
        env.array_arguments = 0;
        const EvalEnvScope plain(env);
        op.value = VD_TRY(reference_value(*op.ref));
    }
    Variant& v = op.value;
    if (!v.is_array()) return v;
    auto& values = v.as_array().values;
    if (values.empty()) return Variant::error(ExcelError::Calc);  // the empty array's error
    // `values` belongs to the local operand, so its first element can be moved out instead of
    // copied.
    return std::move(values[0]);
}

}  // namespace

// ISERR has no entry of its own: it arrives under Op::Iserror and is told apart by name. ISEVEN
// and ISODD likewise share Op::Parity and differ by the selector flag.
void register_info_functions(Registry& r) {
    r.add(Op::Isblank, func_isblank);
    r.add(Op::Iserror, func_iserror);
    r.add(Op::Isna, func_isna);
    r.add(Op::Istext, func_istext);
    r.add(Op::Isnontext, func_isnontext);
    r.add(Op::Isnumber, func_isnumber);
    r.add(Op::Islogical, func_islogical);
    r.add(Op::Parity, func_parity);
    r.add(Op::Isref, func_isref);
    r.add(Op::Isformula, func_isformula);
    r.add(Op::N, func_n);
    r.add(Op::Na, func_na);
    r.add(Op::TypeFn, func_type_fn);
    r.add(Op::ErrorType, func_error_type);
    r.add(Op::Cell, func_cell);
    r.add(Op::Info, func_info);
    r.add(Op::Sheet, func_sheet);
    r.add(Op::Sheets, func_sheets);
    r.add(Op::Single, func_single);
}

}  // namespace formula::eval
