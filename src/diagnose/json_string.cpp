/*
 * Writes text as a quoted JSON literal in one pass, appending to a string the caller owns so that
 * a larger document can be built without temporary copies. ASCII is handled byte by byte, while
 * anything else is decoded and encoded again.
 */
#include "diagnose/json_string.h"

#include "types/unicode.h"

namespace diagnostics {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    for (size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        // The decoder moves pos past the whole character, so this path must skip the increment
        // below.
        if (byte >= 0x80) {
            verdamo_types::utf8_append(out, verdamo_types::utf8_next(text, pos));
            continue;
        }
        ++pos;
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(HEX[byte >> 4]);
                    out.push_back(HEX[byte & 0xF]);
                } else {
                    out.push_back(static_cast<char>(byte));
                }
        }
    }
    out.push_back('"');
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace diagnostics
