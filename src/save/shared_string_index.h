#pragma once
// The shared-string index of one save: every text value of the workbook
// mapped to its position in the output's table, in first-appearance order
// (sheets in workbook order, cells by row then column).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verdamo_types {
class CellMap;
}
namespace vm {
class Vm;
}

namespace save {

class SharedStringIndex {
public:
    // Views into the model's cell texts: a save never changes the model, so
    // they stay valid for the whole save.
    std::vector<std::string_view> texts;  // by position

    size_t size() const { return texts.size(); }
    std::optional<uint32_t> find(std::string_view text) const;
    // The text's position, adding it at the end when new.
    uint32_t add(std::string_view text);
    void reserve(size_t texts);

private:
    size_t slot_of(std::string_view text, uint64_t hash) const;
    void grow();
    // Open addressing: position + 1 per slot, 0 when free.
    std::vector<uint32_t> slots_;
    std::vector<uint32_t> hashes_;  // low bits of each text's hash, by position
};

// The text cells of one sheet in (row, column) order with their positions:
// the worksheet writer walks its cells in the same order and takes them from
// here instead of looking each text up again.
using SheetTextPositions = std::vector<std::pair<uint64_t, uint32_t>>;

// Sheets in workbook order; a null sheet contributes nothing. With `per_sheet`,
// one list per sheet is filled too.
SharedStringIndex build_shared_string_index(const std::vector<const verdamo_types::CellMap*>& sheets,
                                            std::vector<SheetTextPositions>* per_sheet = nullptr);
SharedStringIndex build_shared_string_index(const vm::Vm& vm, const std::vector<std::string>& sheet_order,
                                            std::vector<SheetTextPositions>* per_sheet = nullptr);

}  // namespace save
