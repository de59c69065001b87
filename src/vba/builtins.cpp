#include "vba/builtins.h"

#include <fmt/format.h>

#include "vba/refusals.h"

namespace vm {

namespace {

// Minimum argument count and its message; 0 and "" for the names that check
// no count (their calls without arguments succeed).
const BuiltinDecl VBA_BUILTINS[] = {
    {"int", 1, "INT requires 1 argument"},
    {"fix", 1, "Fix requires 1 argument"},
    {"sgn", 1, "Sgn requires 1 argument"},
    {"abs", 1, "Abs requires 1 argument"},
    {"sqr", 1, "Sqr requires 1 argument"},
    {"round", 1, "Round requires 1 argument"},
    {"cint", 1, "CInt/CLng requires 1 argument"},
    {"clng", 1, "CInt/CLng requires 1 argument"},
    {"cdbl", 1, "CDbl requires 1 argument"},
    {"csng", 1, "CDbl requires 1 argument"},
    {"cbool", 1, "CBool requires 1 argument"},
    {"cstr", 1, "CStr requires 1 argument"},
    {"str", 1, "Str requires 1 argument"},
    {"val", 1, "Val requires 1 argument"},
    {"iif", 3, "IIf requires 3 arguments"},
    {"len", 1, "Len requires 1 argument"},
    {"left", 2, "Left requires 2 arguments"},
    {"right", 2, "Right requires 2 arguments"},
    {"mid", 2, "Mid requires at least 2 arguments"},
    {"trim", 1, "Trim requires 1 argument"},
    {"ltrim", 1, "LTrim requires 1 argument"},
    {"rtrim", 1, "RTrim requires 1 argument"},
    {"ucase", 1, "UCase requires 1 argument"},
    {"lcase", 1, "LCase requires 1 argument"},
    {"instr", 2, "InStr requires at least 2 arguments"},
    {"replace", 3, "Replace requires at least 3 arguments"},
    {"split", 1, "Split requires at least 1 argument"},
    {"join", 1, "Join requires at least 1 argument"},
    {"chr", 1, "Chr requires 1 argument"},
    {"asc", 1, "Asc requires 1 argument"},
    {"chrw", 1, "ChrW requires 1 argument"},
    {"format", 1, "Format requires at least 1 argument"},
    {"array", 0, ""},
    {"ubound", 1, "UBound requires 1 argument"},
    {"lbound", 1, "LBound requires 1 argument"},
    {"isarray", 0, ""},
    {"isempty", 0, ""},
    {"isnull", 0, ""},
    {"isnumeric", 0, ""},
    {"typename", 1, "TypeName requires 1 argument"},
    {"vartype", 1, "VarType requires 1 argument"},
    {"date", 0, ""},
    {"time", 0, ""},
    {"now", 0, ""},
    {"range", 1, "Range: requires a string address argument"},
    // Ranges, not values: the interpreter takes them before the built-ins.
    {"union", 2, "Union requires at least two ranges"},
    {"intersect", 2, "Intersect requires at least two ranges"},
};

// Max, Min and Average fail without values rather than on a count; XMatch and
// XLookup also have a maximum, which the interpreter checks.
const BuiltinDecl WSF_BUILTINS[] = {
    {"sum", 0, ""},
    {"max", 1, "WorksheetFunction.Max: no values"},
    {"min", 1, "WorksheetFunction.Min: no values"},
    {"average", 1, "WorksheetFunction.Average: no values"},
    {"count", 0, ""},
    {"counta", 0, ""},
    {"countblank", 0, ""},
    {"abs", 1, "Abs: no arg"},
    {"sqrt", 1, "Sqrt: no arg"},
    {"log", 1, "Log: no arg"},
    {"power", 2, "Power requires 2 arguments"},
    {"round", 1, "WorksheetFunction.Round requires arguments"},
    {"sumif", 2, "WorksheetFunction.SumIf requires at least 2 arguments"},
    {"countif", 2, "WorksheetFunction.CountIf requires 2 arguments"},
    {"match", 2, "Match: requires at least 2 arguments"},
    {"index", 2, "Index: requires at least 2 arguments"},
    {"xmatch", 2, "WorksheetFunction.XMatch requires 2 to 4 arguments"},
    {"xlookup", 3, "WorksheetFunction.XLookup requires 3 to 6 arguments"},
    {"textjoin", 3, "WorksheetFunction.TextJoin requires at least 3 arguments"},
};

template <size_t N>
const BuiltinDecl* find(const BuiltinDecl (&table)[N], std::string_view name) {
    for (const auto& b : table)
        if (name == b.name) return &b;
    return nullptr;
}

}  // namespace

const BuiltinDecl* find_vba_builtin(std::string_view name) { return find(VBA_BUILTINS, name); }
const BuiltinDecl* find_wsf_builtin(std::string_view name) { return find(WSF_BUILTINS, name); }

std::optional<std::string> builtin_call_error(std::string_view name) {
    const BuiltinDecl* b = find_vba_builtin(name);
    for (std::string_view prefix : {WSF_PREFIX, APPLICATION_PREFIX}) {
        if (b || !name.starts_with(prefix)) continue;
        std::string_view rest = name.substr(prefix.size());
        b = find_wsf_builtin(rest);
        if (!b && prefix == APPLICATION_PREFIX) return check::application_member_refusal(rest);
        if (!b) return fmt::format("WorksheetFunction.{} is not implemented", rest);
    }
    if (!b) return fmt::format("Unknown VBA function: '{}'", name);
    if (b->min_args == 0) return std::nullopt;
    return std::string(b->message);
}

bool is_known_builtin_function(std::string_view name) {
    // Application.Member(...) is settled where it runs: a worksheet function,
    // or the Application's own member, refused naming itself.
    if (name.starts_with(APPLICATION_PREFIX)) return true;
    auto err = builtin_call_error(name);
    if (!err) return true;
    std::string_view e = *err;
    const std::string_view unknown = "Unknown VBA function: '";
    const std::string_view not_impl = "is not implemented";
    if (e.substr(0, unknown.size()) == unknown) return false;
    if (e.size() >= not_impl.size() && e.substr(e.size() - not_impl.size()) == not_impl) return false;
    return true;
}

}  // namespace vm
