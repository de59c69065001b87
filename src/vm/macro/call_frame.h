#pragma once
// Run-time records of the statement loop and the error model.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "vm/model/source_location.h"

namespace parser::ast {
struct SpannedStmt;
}

namespace vm {

enum class ErrorMode : uint8_t { Off, ResumeNext, GoToLabel };

struct CallFrame {
    // The name of the procedure's definition, which outlives its frames.
    std::string_view procedure;
    ErrorMode error_mode = ErrorMode::Off;
    std::optional<std::string> error_label;
    // The procedure's own statements, where its labels stand.
    const std::vector<parser::ast::SpannedStmt>* body = nullptr;
    // Its On Error GoTo handler is running: until a Resume, no failure is
    // trapped in this procedure (it goes to the caller).
    bool handling = false;
};

// Resume is a signal that ends every block up to the running handler.
enum class ExitSignal : uint8_t { ExitFor, ExitDo, ExitSub, ExitFunction, End, Resume };

// Where a Resume goes on: the failed statement again, the statement after it,
// or a label.
struct ResumeTarget {
    enum class Kind : uint8_t { Retry, Next, Label };
    Kind kind = Kind::Retry;
    std::string label;
};

struct RaisedError {
    std::string description;
    std::string source;
    std::string help_file;
    int64_t number = 0;
    int64_t help_context = 0;
};

}  // namespace vm
