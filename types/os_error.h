#pragma once
// An operating-system failure travels as text like every failure, with its
// number kept at the end: "No such file or directory (os error 2)". The
// binding reads the number back to raise the OSError subclass Python would.
#include <optional>
#include <string>
#include <string_view>

namespace verdamo_types {

// The system's text for the error number, then " (os error N)".
std::string os_error_text(int err);

// The error number of a message that ends with an os_error_text, and the
// message without that suffix; none for any other message.
struct OsErrorParts {
    int number = 0;
    std::string_view text;
};
std::optional<OsErrorParts> split_os_error(std::string_view message);

}  // namespace verdamo_types
