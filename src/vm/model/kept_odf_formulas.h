#pragma once
// Formulas an OpenDocument file keeps as its own text (Vm::odf_formulas).
#include <string>
#include <string_view>

namespace vm {

// The text as messages show it: its first 80 code points, "..." after a
// longer one.
std::string shown_odf_formula(std::string_view text);

}  // namespace vm
