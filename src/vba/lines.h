#pragma once
// Lines of a module's source as the tokenizer breaks them (a line feed, a
// carriage return, or the two together end a line), for the line and column
// that syntax errors and refusals report. Columns count code points from 1.
#include <cstdint>
#include <string_view>
#include <vector>

namespace parser {

struct LineColumn {
    uint32_t line = 1;
    uint32_t column = 1;
};

class LineTable {
public:
    LineTable() = default;
    explicit LineTable(std::string_view source);
    bool empty() const { return starts_.empty(); }
    // The line (from 1) and column of a code point offset; past the end, the
    // position just after the last character.
    LineColumn locate(uint32_t offset) const;
    uint32_t line_of(uint32_t offset) const { return locate(offset).line; }

private:
    std::vector<uint32_t> starts_;  // code point offset where each line starts
};

// The text of line `line` (from 1), without its line break; empty past the end.
std::string_view line_text(std::string_view source, uint32_t line);

}  // namespace parser
