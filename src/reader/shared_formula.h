#pragma once
// Shared formulas: a worksheet writes the formula once, on the group's master
// cell, and every other cell of the group refers to it by index. Each cell
// gets its own text here: the master's formula with its relative references
// moved by the cell's offset from the master.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formula/parser.h"

namespace reader {

class SharedFormulaMaster {
public:
    SharedFormulaMaster(std::string text, uint32_t row, uint32_t col)
        : text_(std::move(text)), row_(row), col_(col) {}

    // The formula for the cell at (row, col); nothing when the master's text
    // does not parse. A reference moved off the grid becomes #REF!.
    std::optional<std::string> formula_at(uint32_t row, uint32_t col);

private:
    std::string text_;
    uint32_t row_;
    uint32_t col_;
    bool parsed_ = false;
    std::optional<formula::parser::Parsed> refs_;
};

}  // namespace reader
