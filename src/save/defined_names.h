#pragma once
// The model's defined names as a writer takes them: spelled as the loaded
// file spelled them, in a fixed order, and checked against what the file
// formats accept as a name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {
class Vm;
}

namespace save {

struct ModelName {
    std::string name;                      // as written in the loaded file; the model's key otherwise
    std::optional<std::string> sheet_key;  // a sheet's own name; none for the workbook's
    std::string text;                      // the definition without "=" (Data!$A$1:$B$4)
};

// The workbook's names, then each sheet's in tab order; by name within each.
// Names the files reserve for their own use ("_xlnm.Print_Area") and
// names neither format accepts are left out.
std::vector<ModelName> model_defined_names(const vm::Vm& vm);

// A name both formats accept: a letter, "_" or "\" first, then letters,
// digits, "_", "." or "\"; at most 255 characters; not a logical constant
// and nothing that reads as a reference (A1, R1C1, R, C).
bool valid_defined_name(std::string_view name);

// <definedNames> of a workbook part written from the model's names, for a
// workbook that has no source package of its own; none when there are none.
std::optional<std::string> model_defined_names_xml(const vm::Vm& vm);

}  // namespace save
