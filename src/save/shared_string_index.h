#pragma once
// The shared-string index of one save: every text value of the workbook
// mapped to its position in the output's table, in first-appearance order
// (sheets in workbook order, cells by row then column).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace verdamo_types {
class CellMap;
}
namespace vm {
class Vm;
}

namespace save {

struct SharedStringIndex {
    // Views into the model's cell texts: a save never changes the model, so
    // they stay valid for the whole save.
    std::unordered_map<std::string_view, uint32_t> positions;
    std::vector<std::string_view> texts;  // by position

    size_t size() const { return texts.size(); }
    std::optional<uint32_t> find(std::string_view text) const {
        auto it = positions.find(text);
        if (it == positions.end()) return std::nullopt;
        return it->second;
    }
    // The text's position, adding it at the end when new.
    uint32_t add(std::string_view text);
};

// Sheets in workbook order; a null sheet contributes nothing.
SharedStringIndex build_shared_string_index(const std::vector<const verdamo_types::CellMap*>& sheets);
SharedStringIndex build_shared_string_index(const vm::Vm& vm, const std::vector<std::string>& sheet_order);

}  // namespace save
