// The entry point of the built-in VBA functions: arguments first, left to
// right, then the name by exact match. Names and minimum argument counts come
// from the table the compile checker reads, so the two never disagree.
#include "vba/builtins.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "types/number.h"
#include "vba/refusals.h"
#include "vm/macro/builtins.h"
#include "vm/macro/interp.h"
#include "types/keyed_hash.h"

// GCC 12 takes the empty Variant of a read-in-place argument slot for
// uninitialised once the argument loop is inlined; it is constructed.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace vm {

namespace {

struct Impl {
    const char* name;
    BuiltinFn fn;
};

namespace b = builtins;

const Impl VBA_IMPLS[] = {
    {"int", b::int_},       {"fix", b::fix},           {"sgn", b::sgn},         {"abs", b::abs},
    {"sqr", b::sqr},        {"round", b::round},       {"cint", b::cint},       {"clng", b::clng},
    {"cdbl", b::cdbl},      {"csng", b::cdbl},         {"cbool", b::cbool},     {"cstr", b::cstr},
    {"str", b::str},        {"val", b::val},           {"iif", b::iif},         {"len", b::len},
    {"left", b::left},      {"right", b::right},       {"mid", b::mid},         {"trim", b::trim},
    {"ltrim", b::ltrim},    {"rtrim", b::rtrim},       {"ucase", b::ucase},     {"lcase", b::lcase},
    {"instr", b::instr},    {"replace", b::replace},   {"split", b::split},     {"join", b::join},
    {"chr", b::chr},        {"asc", b::asc},           {"format", b::format},   {"array", b::array},
    {"chrw", b::chrw},
    {"ubound", b::ubound},  {"lbound", b::lbound},     {"isarray", b::isarray}, {"isempty", b::isempty},
    {"isnull", b::isnull},  {"isnumeric", b::isnumeric}, {"typename", b::typename_}, {"vartype", b::vartype},
    {"iserror", b::iserror}, {"isobject", b::isobject},
    {"date", b::date},      {"time", b::time},         {"now", b::now},         {"range", b::range},
};

// The work of a built-in over megabytes of text or millions of elements
// (Replace, InStr, a worksheet function over an array), weighed after it by
// what it read and made, against the run's deadline.
Status weigh_builtin(const BuiltinArgs& values, const Variant& out) {
    uint64_t units = interp::work_units(out);
    for (size_t i = 0; i < values.size(); ++i) units += interp::work_units(values[i]);
    return verdamo_types::work_charge(units);
}

struct Entry {
    const BuiltinDecl* decl;
    BuiltinFn fn;
};

// Built once, read-only after. A name of the checker's table without an
// implementation here is left out, so it answers as unknown rather than crash.
const verdamo_types::KeyedMap<std::string_view, Entry>& vba_table() {
    static const auto table = [] {
        verdamo_types::KeyedMap<std::string_view, Entry> t;
        for (const Impl& i : VBA_IMPLS)
            if (const BuiltinDecl* decl = find_vba_builtin(i.name)) t.emplace(i.name, Entry{decl, i.fn});
        return t;
    }();
    return table;
}

}  // namespace

Result<int64_t> long_arg(const Variant& v) {
    const double d = std::nearbyint(VD_TRY(vba_to_f64(v)));
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return verdamo_types::fail("Overflow");
    return static_cast<int64_t>(d);
}

Status check_result_bytes(const Vm& vm, uint64_t bytes) {
    if (vm.max_string_bytes && bytes > *vm.max_string_bytes) {
        return verdamo_types::failf(limits::VBA_STRING_BYTES.message, bytes, *vm.max_string_bytes);
    }
    return {};
}

Status check_result_elements(const Vm& vm, uint64_t count) {
    if (count > interp::array_element_cap(vm)) return interp::budget_failure_for_elements(vm, count);
    return {};
}

namespace {

// Literals and plain variable names: evaluating them runs no code.
bool runs_no_code(const parser::ast::Expr& e) {
    using E = parser::ast::Expr;
    return std::holds_alternative<E::Var>(e.v) || std::holds_alternative<E::Int>(e.v) ||
           std::holds_alternative<E::Float>(e.v) || std::holds_alternative<E::Str>(e.v) ||
           std::holds_alternative<E::Bool>(e.v) || std::holds_alternative<E::Omitted>(e.v);
}

}  // namespace

Result<Variant> Vm::eval_vba_func(const std::string& name, const std::vector<parser::ast::Expr>& args) {
    BuiltinArgs values;
    values.reserve(args.size());
    const bool worksheet = name.starts_with(WSF_PREFIX) || name.starts_with(APPLICATION_PREFIX);
    const bool borrow = std::all_of(args.begin(), args.end(), runs_no_code);
    for (const auto& a : args) {
        if (a.as<parser::ast::Expr::Omitted>()) {
            // A name not carried here is refused below, naming itself.
            if (find_carried_builtin(name) && !builtin_arg_omittable(name, values.size())) {
                return verdamo_types::refusef("Argument not optional: {}", name);
            }
            values.push_omitted();
            continue;
        }
        if (worksheet && VD_TRY(interp::push_worksheet_argument(*this, a, values))) continue;
        if (borrow) {
            if (const auto* var = std::get_if<parser::ast::Expr::Var>(&a.v)) {
                if (auto it = globals.find(var->name); it != globals.end()) {
                    values.push_borrowed(it->second);
                    continue;
                }
            }
        }
        values.push_owned(VD_TRY(eval_expr(a)));
    }
    const auto& table = vba_table();
    if (auto it = table.find(name); it != table.end()) {
        // Too few arguments: VBA would not compile the call.
        if (values.size() < it->second.decl->min_args) return verdamo_types::refuse(it->second.decl->message);
        Variant out = VD_TRY(it->second.fn(*this, values));
        VD_CHECK(weigh_builtin(values, out));
        return out;
    }
    if (name.starts_with(WSF_PREFIX) || name.starts_with(APPLICATION_PREFIX)) {
        const bool raises = name.starts_with(WSF_PREFIX);
        const size_t prefix = raises ? WSF_PREFIX.size() : APPLICATION_PREFIX.size();
        Variant out = VD_TRY(eval_wsf(*this, std::string_view(name).substr(prefix), values, raises));
        VD_CHECK(weigh_builtin(values, out));
        return out;
    }
    if (auto shown = unsupported_vba_function(name)) return verdamo_types::refusef("{} is not supported", *shown);
    if (name == "evaluate") return verdamo_types::refuse(check::evaluate_refusal("Evaluate"));
    return verdamo_types::refusef("Unknown VBA function: '{}'", name);
}

}  // namespace vm
