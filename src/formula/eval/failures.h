#pragma once
// What a failure inside a formula stands for.
//
// In a spreadsheet an error condition is a value: it flows through the
// formula, IFERROR and ISERROR see it, and the cell holds it. Worksheet
// functions still report some conditions as messages; each such message has
// one row here naming the error value the reference spreadsheets give for it.
// A limit (range size, collected values, evaluation depth; any message of
// types/limits.h) is not an error condition: it stays a failure and aborts
// the formula.
//
// The dispatcher and the argument readers turn every other failure into its
// error value where it arises, so the formula goes on with it.
#include <optional>
#include <span>
#include <string_view>

#include "types/variant.h"

namespace formula::eval {

struct FailureRow {
    std::string_view message;                        // "{}" where text is filled in
    std::optional<verdamo_types::ExcelError> error;  // none: a limit
    std::string_view example;                        // a formula that fails with it
};

// Every row, in the order written.
std::span<const FailureRow> failure_rows();

// True when `message` is `pattern` with each "{}" replaced by some text.
bool fills_pattern(std::string_view pattern, std::string_view message);

// The row `message` fills; when it fills several, the one with the longest
// fixed start, then the most fixed text, so a message that quotes a value
// never reads as the pattern its quoted text resembles. Null when none.
const FailureRow* failure_row(std::string_view message);

// True for a message of types/limits.h.
bool is_limit_message(std::string_view message);

// The error value a failure stands for; none for a limit. A message outside
// the table counts as #VALUE!.
std::optional<verdamo_types::ExcelError> failure_value(std::string_view message);

}  // namespace formula::eval
