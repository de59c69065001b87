#pragma once
// Small text helpers shared by the XML routines: Unicode White_Space trimming
// with an ASCII fast path (the rest goes to the one Unicode layer), local
// names and prefix/suffix tests.
#include <string_view>

#include "types/unicode.h"

namespace reader {

// Space, TAB, LF, form feed and CR.
inline bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

inline std::string_view uws_trim_start(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) return verdamo_types::trim_ws_start(s.substr(i));
        if (c == ' ' || (c >= 9 && c <= 13)) {
            ++i;
            continue;
        }
        break;
    }
    return s.substr(i);
}

inline std::string_view uws_trim_end(std::string_view s) {
    size_t n = s.size();
    while (n > 0) {
        auto c = static_cast<unsigned char>(s[n - 1]);
        if (c >= 0x80) return verdamo_types::trim_ws_end(s.substr(0, n));
        if (c == ' ' || (c >= 9 && c <= 13)) {
            --n;
            continue;
        }
        break;
    }
    return s.substr(0, n);
}

inline std::string_view uws_trim(std::string_view s) { return uws_trim_end(uws_trim_start(s)); }

// The part after the last ':'; a name without ':' is its own local name.
inline std::string_view local_name(std::string_view qname) {
    size_t c = qname.rfind(':');
    return c == std::string_view::npos ? qname : qname.substr(c + 1);
}

inline bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace reader
