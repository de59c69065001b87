#pragma once
// The names a macro may write that this system does not carry out, in two
// tables: effects outside the workbook model, which a run refuses with the
// SECURITY failure, and members and statements without effect here, which run
// as no-ops. The parser, the compile checker and the interpreter all read
// them, so this file includes nothing else of the macro language. A member of
// the object model in neither table and not carried out fails as not
// implemented.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace check {

// How a name is written: a statement or function of its own (Shell "x",
// Environ("PATH")), or a member of an object (wb.SaveAs, .Font.Bold).
enum class NameKind : uint8_t { Statement, Member };

struct EffectName {
    std::string_view name;  // lower case, as the tokenizer gives it
    NameKind kind;
};

std::span<const EffectName> refused_effects();
std::span<const EffectName> harmless_no_ops();

bool is_refused_statement(std::string_view name);
bool is_refused_member(std::string_view name);
bool is_harmless_member(std::string_view name);
bool is_harmless_statement(std::string_view name);
// The refused functions a macro may call without parentheses (x = CurDir).
bool is_refused_without_arguments(std::string_view name);

// A member path on a modelled object that the interpreter does not carry
// out: Refused when any member is an effect outside the workbook, Harmless
// when one is harmless, Read when every member only reads or navigates
// (r.Value alone, ws.UsedRange.Address), else Unsupported.
enum class Verdict : uint8_t { Refused, Harmless, Read, Unsupported };
Verdict judge_members(std::span<const std::string> path);
// A member that only reads a value or leads to another object (Value,
// Address, UsedRange, Rows): written alone as a statement, it is read and
// what it gives dropped.
bool names_read(std::string_view member);
bool any_refused_member(std::span<const std::string> path);
// A member path on `object` (none: the With subject) that is refused: a
// member is, or the object is one of outside code (WScript.Echo).
bool is_refused_path(const std::optional<std::string>& object, std::span<const std::string> path);

// VBA's library, or one of its modules holding effects outside the workbook
// (VBA, Interaction, FileSystem), named alone: With VBA reads its members as
// the functions and statements of those names.
bool is_effect_library(std::string_view name);

// "{object} {what} '{member}' is not implemented": the failure of a member
// of a modelled object that is neither carried out nor in the tables above
// ("Range property/method 'MergeArea' is not implemented").
std::string not_implemented_message(std::string_view object, std::string_view what, std::string_view member);

// The message of a refused effect, naming the statement as written.
std::string refusal_message(std::string_view written);

}  // namespace check
