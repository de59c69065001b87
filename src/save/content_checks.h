#pragma once
// What the model may hold and an .xlsx file may not, found before anything is
// written: a sheet with more cells or merges than a sheet that loads again
// has, a cell text longer than a cell holds, a formula longer than the format
// allows or a formula holding a character XML cannot carry, a defined name
// kept in another file's syntax, and a shared-string table larger than one
// that loads again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"

namespace vm {
class Vm;
}

namespace save {

class SharedStringIndex;

verdamo_types::Status check_xlsx_sheet_contents(const vm::Vm& vm, const std::string& key);
// A defined name kept as an OpenDocument file wrote it has no .xlsx form:
// refused rather than left out.
verdamo_types::Status check_xlsx_kept_names(const vm::Vm& vm);
// The characters of a text longer than an .xlsx cell holds; none for one
// that fits (the streaming writer's cells are checked by it too).
std::optional<size_t> xlsx_cell_text_excess(std::string_view text);
verdamo_types::Status check_shared_string_table(const SharedStringIndex& index);
// "Data!B2", "'My Data'!B2": a cell as a save's refusals name it.
std::string refused_cell_name(std::string_view sheet, uint32_t row, uint32_t col);

}  // namespace save
