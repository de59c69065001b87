#pragma once
// What a defined name may be, for every path that defines one.
#include <optional>
#include <string>
#include <string_view>

namespace vm {

class Vm;

// A name both file formats accept: a letter, "_" or "\" first, then letters,
// digits, "_", "." or "\"; at most 255 characters; not a logical constant
// and nothing that reads as a reference (A1, R1C1, R, C). Defined names and
// table names follow the same rules.
bool valid_defined_name(std::string_view name);
// The rule `name` breaks, as a sentence for a message; none when it is valid.
std::optional<std::string> defined_name_fault(std::string_view name);
// A declaration's formula as the model holds a name's text: white space and
// leading "=" signs removed.
std::string_view defined_name_reference(std::string_view formula);
// How the workbook spells the defined name `name` (any case) that formulas
// find from sheet `scope` (a key): the sheet's own name, else the
// workbook's; none when no such name is defined.
std::optional<std::string> defined_name_spelling(const Vm& vm, std::string_view name, const std::string& scope);

}  // namespace vm
