#pragma once
// The shared-string index of one save: every text value of the workbook
// mapped to its position in the output's table, in first-appearance order
// (sheets in workbook order, cells by row then column).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace verdamo_types {
class CellMap;
struct CellContent;
}
namespace reader {
struct RichText;
}
namespace vm {
class Vm;
}

namespace save {

// The texts with formatted runs that cells name by their `rich` (1-based).
using RichTexts = std::vector<reader::RichText>;

// The runs a text cell is written with: those it was read with, while it
// holds their text and no formula; else none, and it is plain text.
const reader::RichText* written_runs(const verdamo_types::CellContent& cell, const RichTexts* rich);

class SharedStringIndex {
public:
    // Views into the model's cell texts: a save never changes the model, so
    // they stay valid for the whole save.
    std::vector<std::string_view> texts;  // by position
    // By position, the runs an item is written with (null: plain text);
    // empty while no item has runs. A text with runs is an item of its own,
    // apart from the same text plain.
    std::vector<const reader::RichText*> runs;

    size_t size() const { return texts.size(); }
    std::optional<uint32_t> find(std::string_view text) const;
    // The position of the item written with the runs named `rich`.
    std::optional<uint32_t> find_rich(uint32_t rich) const;
    // The text's position, adding it at the end when new.
    uint32_t add(std::string_view text);
    // The same for the text with the runs named `rich`.
    uint32_t add_rich(uint32_t rich, const reader::RichText& r);
    // The position of a cell's text: its runs' item, or the plain text's.
    std::optional<uint32_t> find_cell(const verdamo_types::CellContent& cell, const RichTexts* rich) const;
    void reserve(size_t texts);

private:
    size_t slot_of(std::string_view text, uint64_t hash) const;
    void grow();
    // Open addressing over the plain texts: position + 1 per slot, 0 when free.
    std::vector<uint32_t> slots_;
    std::vector<uint32_t> hashes_;  // low bits of each text's hash, by position
    std::unordered_map<uint32_t, uint32_t> rich_positions_;
};

// The text cells of one sheet in (row, column) order with their positions:
// the worksheet writer walks its cells in the same order and takes them from
// here instead of looking each text up again.
using SheetTextPositions = std::vector<std::pair<uint64_t, uint32_t>>;

// Sheets in workbook order; a null sheet contributes nothing. With `per_sheet`,
// one list per sheet is filled too; with `rich`, texts keep their runs. The
// work answers the running job: once it stops, what is built so far comes
// back, and work_state() tells.
SharedStringIndex build_shared_string_index(const std::vector<const verdamo_types::CellMap*>& sheets,
                                            std::vector<SheetTextPositions>* per_sheet = nullptr,
                                            const RichTexts* rich = nullptr);
SharedStringIndex build_shared_string_index(const vm::Vm& vm, const std::vector<std::string>& sheet_order,
                                            std::vector<SheetTextPositions>* per_sheet = nullptr);

}  // namespace save
