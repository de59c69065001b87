#pragma once
// The calculation chain of a loaded package lists every formula cell; once
// formula cells were added, removed or moved it names cells that no longer
// hold formulas, which applications report as a damaged file. A save carries
// it only while it still matches the model exactly.
#include <string_view>

namespace vm {
class Vm;
}

namespace save {

// True when the chain lists exactly the model's formula cells: each entry a
// cell holding a formula on the sheet its sheetId names, and no formula cell
// left out.
bool calc_chain_matches_model(const vm::Vm& vm, std::string_view xml);

}  // namespace save
