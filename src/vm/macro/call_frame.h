#pragma once
// Run-time records of the statement loop and the error model.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vm/model/source_location.h"

namespace vm {

enum class ErrorMode : uint8_t { Off, ResumeNext, GoToLabel };

struct CallFrame {
    // The name of the procedure's definition, which outlives its frames.
    std::string_view procedure;
    ErrorMode error_mode = ErrorMode::Off;
    std::optional<std::string> error_label;
};

enum class ExitSignal : uint8_t { ExitFor, ExitDo, ExitSub, ExitFunction, End };

struct RaisedError {
    std::string description;
    std::string source;
    std::string help_file;
    int64_t number = 0;
    int64_t help_context = 0;
};

}  // namespace vm
