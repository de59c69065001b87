#pragma once
// Source spans (character offsets into a module's text) as the line and
// column a reader of the source sees.
#include <cstdint>
#include <string>
#include <string_view>

#include "vba/ast.h"

namespace diagnostics {

struct Location {
    std::string file;
    uint32_t line = 1;  // from 1
    uint32_t column = 1;  // from 1, in characters
    friend bool operator==(const Location&, const Location&) = default;
};

// Where the span starts: only a line feed starts a new line (a carriage
// return is one more column), and every Unicode scalar value is one column.
// A start past the end gives the position at the end.
Location locate(std::string_view source, std::string_view file, parser::ast::SourceSpan span);

}  // namespace diagnostics
