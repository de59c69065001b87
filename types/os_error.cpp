/*
 * Builds a failure text that ends in its error number and takes such a text apart again, searching
 * from the back so that an earlier mark inside the message stays part of it.
 */
#include "types/os_error.h"

#include <cstring>

#include <fmt/format.h>

#include "types/number.h"

namespace verdamo_types {

namespace {
constexpr std::string_view MARK = " (os error ";
}

std::string os_error_text(int err) { return fmt::format("{}{}{})", std::strerror(err), MARK, err); }

std::optional<OsErrorParts> split_os_error(std::string_view message) {
    if (message.empty() || message.back() != ')') return std::nullopt;
    const size_t at = message.rfind(MARK);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view digits = message.substr(at + MARK.size(), message.size() - 1 - at - MARK.size());
    const auto n = parse_uint64(digits);
    // The number must fit an int: 2147483647 passes, 2147483648 gives none.
    if (!n || *n > 0x7fffffff) return std::nullopt;
    return OsErrorParts{static_cast<int>(*n), message.substr(0, at)};
}

}  // namespace verdamo_types
