#pragma once
// The built-in function names that macros can call: 44 VBA functions and the
// 19 worksheet functions, reached as "wsf_<name>" (WorksheetFunction.Name,
// which raises a worksheet error) or "application.<name>" (Application.Name,
// which returns it). The compile checker asks these probes; the
// interpreter's dispatcher implements the same table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct BuiltinDecl {
    const char* name;          // lower case, as the syntax tree holds it
    uint32_t min_args;         // fewer arguments fail with `message`
    const char* message;       // empty when a call without arguments succeeds
    // The positions VBA lets a call leave empty, from `optional_from` up to
    // and excluding `params` (Replace(s, a, b, , , vbTextCompare)); none
    // when the two are equal.
    uint32_t optional_from = 0;
    uint32_t params = 0;
};

// The VBA built-in of exactly this name, or null.
const BuiltinDecl* find_vba_builtin(std::string_view name);
// The worksheet function for the part after "wsf_", or null.
const BuiltinDecl* find_wsf_builtin(std::string_view name);
inline constexpr std::string_view WSF_PREFIX = "wsf_", APPLICATION_PREFIX = "application.";

// A VBA function (or, for the second, a VBA or object-model constant) that
// macros may name but this interpreter does not carry: its spelling, for
// the "… is not supported" failure where a run reaches it.
std::optional<std::string_view> unsupported_vba_function(std::string_view name);
std::optional<std::string_view> unsupported_vba_name(std::string_view name);

// What calling `name` without arguments gives: nothing when it succeeds, else
// the failure text (for an unknown name, "Unknown VBA function: '…'" or
// "WorksheetFunction.… is not implemented").
std::optional<std::string> builtin_call_error(std::string_view name);

// True unless a call of `name` fails as unknown or not implemented.
bool is_known_builtin_function(std::string_view name);

// Whether a call of the VBA built-in `name` may leave argument `position`
// (0-based) empty, to take its default.
bool builtin_arg_omittable(std::string_view name, size_t position);

// The VBA built-in, or the worksheet function behind "wsf_…" or
// "application.…", that this interpreter carries under `name`; null for any
// other name (InputBox, Application.InputBox: refused where a run reaches them).
const BuiltinDecl* find_carried_builtin(std::string_view name);

// The parameter names VBA documents for the built-in `name` (lower case, in
// order), by which a call may name its arguments (Left(String:=s, Length:=2));
// a worksheet function's are Arg1, Arg2, ... Empty for a name with none known.
std::vector<std::string> builtin_param_names(std::string_view name);

}  // namespace vm
