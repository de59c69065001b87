#pragma once
// Worksheet function dispatch: call name -> operation -> implementation.
//
// HOW A FUNCTION FAMILY PLUGS IN
//
// 1. Every worksheet function has ONE signature:
//
//        Result<Variant> my_fn(const CallContext& ctx);
//
//    `ctx.args` are the call's argument nodes, NOT evaluated (lazy functions
//    such as IF need that); `ctx.cells` is the sheet's cell map; `ctx.name` is
//    the upper-cased name as called; `ctx.sel` is the selector the name table
//    fixes for names that share an implementation (a flag, a radix, a code).
//    Evaluate arguments with ctx.eval(i) / ctx.number(i) or the collectors of
//    collect.h, check the argument count first, and return the value (errors
//    such as #NUM! are values). A failure message, e.g.
//    fail("ABS requires 1 argument"), becomes the error value its row of
//    failures.h names (a unit test finds every message there); only limits
//    abort the formula. A result that is not a finite number becomes #NUM!.
//
// 2. The name table (name_table.cpp) already maps all 534 names to an
//    operation id (`Op`, ops.h), a selector and the prefix files store the
//    name with (stored_prefixes.h). A family never edits it, nor
//    this dispatcher: it registers an implementation for each of its op ids
//    inside its registration function, which lives in its own file under
//    src/formula/functions/ and is already called by the dispatcher:
//
//        // src/formula/functions/math.cpp
//        void register_math_functions(Registry& r) {
//            r.add(Op::Abs, func_abs);
//            r.add(Op::Trig1, func_trig1);   // COS, SIN, ... via ctx.sel.a
//        }
//
//    A family that spreads over several files calls its other files'
//    registration functions from its hook. An op may be registered once only
//    (a unit test checks this). A function whose value is a date says so:
//    r.add(Op::Date, func_date, Gives::Date).
//
// 3. Until an op has an implementation its names answer #N/A (recognised,
//    never #NAME?). Unknown names answer #NAME?. Neither evaluates arguments.
//
// The hooks below connect the LET/LAMBDA machinery and OFFSET without the
// evaluator knowing those families; each is set by the family that owns it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "formula/ast.h"
#include "formula/cell_map.h"
#include "formula/eval/ops.h"
#include "formula/eval/reference.h"
#include "formula/eval/value.h"

namespace formula::eval {

// Fixed per name by the name table. `flag`: TRUE/FALSE's truth value, BESSELI,
// EVEN, MODE.MULT, ...; `a`: radix (BIN2DEC 2), Trig1Fn or PairedTerm code;
// `b`: target radix of BIN2HEX-style names.
struct Selector {
    bool flag = false;
    int32_t a = 0;
    int32_t b = 0;
};

struct CallContext {
    std::string_view name;                   // upper-cased, as called
    std::span<const ast::FormulaExpr> args;  // unevaluated
    const CellMap& cells;
    Selector sel;
    // Values the dispatcher evaluated beforehand (the single-value
    // parameters, or one element of the arrays a call maps over), by
    // argument; null where the argument is evaluated when asked for.
    const Variant* const* preset = nullptr;

    size_t argc() const { return args.size(); }
    const ast::FormulaExpr& arg(size_t i) const { return args[i]; }
    // Argument i is absent or written empty (F(1,,2), F(1,)): optional
    // arguments then take their default.
    bool omitted(size_t i) const { return i >= args.size() || args[i].kind() == ast::FormulaExpr::Kind::Empty; }
    // evaluate() of argument i; a failure that is an error condition comes
    // back as its error value (failures.h), only limits fail.
    Result<Variant> eval(size_t i) const;
    // Argument i as a reference or value (eval_operand), or the value the
    // dispatcher set for it.
    Result<Operand> operand(size_t i) const;
    // eval() then to_float() of argument i: an error value fails with its
    // literal, which the dispatcher turns back into that error.
    Result<double> number(size_t i) const;
    // eval() of argument i where an error value is the call's answer: it
    // fails with its literal, which the dispatcher turns back into that
    // error (SEQUENCE(#REF!) is #REF!, not a bad count).
    Result<Variant> value(size_t i) const;
    // value() of a whole-number argument the function reads itself (one the
    // dispatcher does not read for it): a fraction truncated, as the
    // parameter kind "w" does (SEQUENCE(2.3,4) has 2 rows).
    Result<Variant> whole(size_t i) const;
    // A logical flag the function reads itself, as the parameter kind "f"
    // reads one: TRUE or FALSE, a text other than those #VALUE!, an error the
    // call's answer.
    Result<bool> flag(size_t i) const;
};

using FunctionImpl = Result<Variant> (*)(const CallContext& ctx);
// A number that is not finite is #NUM! where a function returns it, so the
// enclosing formula sees an error (ISERROR(EXP(1000)) is TRUE), inside
// arrays too. The dispatcher applies it to every FunctionImpl's value.
void finite_or_num(Variant& v);
// A function that may give a reference (INDEX, OFFSET, INDIRECT, CHOOSE, IF,
// ...): its reference where one is taken (SUM, the range operator, COUNTIF's
// range), and the reference's value elsewhere.
using ReferenceImpl = Result<Operand> (*)(const CallContext& ctx);

// Called for every Call node before the name table: answers a name bound by
// LET/LAMBDA (a bound value, or a bound LAMBDA called with arguments), or
// nullopt when the name is not bound.
using BoundCallHook = std::optional<Result<Variant>> (*)(const ast::Call& call, const CellMap& cells);
// Applies LAMBDA(...)(args...).
using LambdaCallHook = Result<Variant> (*)(const ast::LambdaCall& call, const CellMap& cells);

// What a function's value is to the cell it is entered in: a date (DATE,
// TODAY, EDATE, ...), which gives a cell showing General a date format, or
// a value as any other.
enum class Gives : uint8_t { Value, Date };

class Registry {
public:
    Registry();
    void add(Op op, FunctionImpl fn, Gives gives = Gives::Value);
    void add(Op op, ReferenceImpl fn);
    FunctionImpl get(Op op) const;
    ReferenceImpl get_reference(Op op) const;
    bool gives_date(Op op) const;
    // Ops registered more than once (a mistake; tested empty).
    const std::vector<Op>& duplicates() const { return duplicates_; }

    BoundCallHook bound_call = nullptr;
    LambdaCallHook lambda_call = nullptr;

private:
    std::vector<FunctionImpl> impls_;
    std::vector<ReferenceImpl> ref_impls_;
    std::vector<bool> dates_;
    std::vector<Op> duplicates_;
};

// Whether the function of this (upper-cased) name gives a date.
bool function_gives_date(std::string_view upper_name);

// The registry, built once (thread-safe) by calling every hook below.
const Registry& registry();

// Family registration hooks, one per file under src/formula/functions/.
void register_core_functions(Registry& r);  // the dispatcher's own: core_functions.cpp
void register_lambda_functions(Registry& r);       // LET, LAMBDA, ISOMITTED, MAP, REDUCE, ... (+ hooks)
void register_logical_functions(Registry& r);      // IF, IFS, AND, SWITCH, ...
void register_info_functions(Registry& r);         // IS*, N, NA, TYPE, CELL, SHEET, ...
void register_math_functions(Registry& r);         // arithmetic, rounding, trigonometry, matrices
void register_stats_functions(Registry& r);        // aggregates, dispersion, ranks, regression, forecasting
void register_distributions_functions(Registry& r);  // probability distributions and tests
void register_engineering_functions(Registry& r);  // bases, bits, complex numbers, CONVERT, Bessel
void register_lookup_functions(Registry& r);       // lookups, references, OFFSET (+ hook)
void register_arrays_functions(Registry& r);       // FILTER, SORT, UNIQUE, stacking, GROUPBY, ...
void register_criteria_functions(Registry& r);     // *IF(S), database functions, SUBTOTAL, AGGREGATE
void register_text_functions(Registry& r);         // text, TEXT formatting, regular expressions
void register_text_periphery_functions(Registry& r);  // BAHTTEXT, FILTERXML, ENCODEURL, languages
void register_dates_functions(Registry& r);        // dates, times, working days
void register_finance_functions(Registry& r);      // cash flows, bonds, depreciation
void register_currency_functions(Registry& r);     // DOLLARDE, DOLLARFR, EUROCONVERT (from finance's hook)

// The prefix a workbook file stores a function name with (the reader strips
// it, the writer puts it back).
enum class StoredPrefix : uint8_t { None, Xlfn, XlfnXlws };
std::string_view stored_prefix_text(StoredPrefix p);  // "", "_xlfn.", "_xlfn._xlws."

struct FunctionEntry {
    std::string_view name;
    Op op;
    Selector sel;
    StoredPrefix stored = StoredPrefix::None;
};
// All 534 names, sorted by name (byte order).
std::span<const FunctionEntry> function_table();
// Exact, case-sensitive lookup; nullptr when unknown.
const FunctionEntry* find_function(std::string_view upper_name);

// What the function's parameters take (param_kinds.cpp): one letter each, the
// last one repeating, "*" starting a repeating group; empty for a function
// that takes its arguments as they are.
std::string_view parameter_kinds(const FunctionEntry& entry);
// The kind of argument i under `kinds` ('l' when there are none).
char parameter_kind(std::string_view kinds, size_t i);
// A parameter that takes one value, evaluated before the call and mapped over
// the elements of an array given there: any value (s), a number (n), a whole
// number (w), a logical flag (f) or a text (t).
inline bool single_value_kind(char k) { return k == 's' || k == 'n' || k == 'w' || k == 'f' || k == 't'; }
// Whether the function is one of the engineering functions or those of the
// old analysis add-in, which refuse a logical value read from a cell where
// they take a number or a text, and read their own texts where they take a
// number.
bool add_in_function(const FunctionEntry& entry);
// The rule of one argument kind applied to the value given for such a
// parameter, the one place each rule is written: a whole number's fraction is
// truncated, a flag becomes TRUE or FALSE; nothing, or the error value that is
// the call's answer (an error given, a text that is no flag, a text that is no
// number outside `add_in` functions, a logical read from a cell, `from_cell`,
// in them).
std::optional<Variant> apply_parameter_kind(char kind, Variant& v, bool from_cell, bool add_in);

// Whether the formula may come to another value evaluated as a dynamic-array
// formula than as a plain one (types/variant.h, FormulaText): a range or an
// array where one value is wanted, ROW or COLUMN of several cells, a result
// that may be an array, or a name that may stand for any of these. Errs
// towards yes; a formula it says no to reads the same either way.
bool may_differ_as_array_formula(const ast::FormulaExpr& expr);

// Evaluates a call by name (the evaluator's entry for every Call node that is
// not a bound name). Its value may keep a tail (tail.h): evaluate() writes it
// out for a reader that does not take one.
Result<Variant> eval_func(std::string_view name, std::span<const ast::FormulaExpr> args, const CellMap& cells);

// The call's outcome as a reference or value when its function may give
// references; nothing for every other call (it is evaluated as a value).
std::optional<Result<Operand>> reference_call(const ast::Call& call, const CellMap& cells);

}  // namespace formula::eval
