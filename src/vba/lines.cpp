#include "vba/lines.h"

#include <algorithm>

#include "types/unicode.h"

namespace parser {

LineTable::LineTable(std::string_view source) {
    starts_.push_back(0);
    uint32_t cp = 0;
    for (size_t pos = 0; pos < source.size();) {
        const char c = source[pos];
        verdamo_types::utf8_next(source, pos);
        ++cp;
        if (c == '\r' && pos < source.size() && source[pos] == '\n') {
            ++pos;
            ++cp;
            starts_.push_back(cp);
        } else if (c == '\r' || c == '\n') {
            starts_.push_back(cp);
        }
    }
}

LineColumn LineTable::locate(uint32_t offset) const {
    if (starts_.empty()) return {1, offset + 1};
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    const size_t line = size_t(it - starts_.begin());  // at least 1: starts_[0] is 0
    return {uint32_t(line), offset - starts_[line - 1] + 1};
}

std::string_view line_text(std::string_view source, uint32_t line) {
    size_t pos = 0;
    for (uint32_t at = 1; at < line; ++at) {
        const size_t brk = source.find_first_of("\r\n", pos);
        if (brk == std::string_view::npos) return {};
        pos = brk + (source[brk] == '\r' && brk + 1 < source.size() && source[brk + 1] == '\n' ? 2 : 1);
    }
    const size_t end = source.find_first_of("\r\n", pos);
    return source.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
}

}  // namespace parser
