#pragma once
// Scanning formula texts as written, before they are parsed.
#include <cstddef>
#include <string_view>
#include <vector>

#include "types/unicode.h"

namespace formula {

// Past the quoted run ("..." or '...') opened at `i`, a doubled quote staying
// inside; npos when the run is not closed.
inline size_t skip_quoted(std::string_view t, size_t i) {
    const char q = t[i];
    for (size_t j = i + 1; j < t.size(); ++j) {
        if (t[j] != q) continue;
        if (j + 1 < t.size() && t[j + 1] == q) {
            ++j;
            continue;
        }
        return j + 1;
    }
    return std::string_view::npos;
}

// The pieces of a list of areas ("D!$A$1,'My sheet'!B2"), split at the
// commas outside quotes and trimmed: the operands of its union, when each
// parses alone (a comma inside a call, an array or a text leaves pieces that
// do not).
inline std::vector<std::string_view> area_pieces(std::string_view text) {
    std::vector<std::string_view> out;
    bool quoted = false;
    size_t from = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '\'') quoted = !quoted;
        if (i == text.size() || (text[i] == ',' && !quoted)) {
            out.push_back(verdamo_types::trim_ws(text.substr(from, i - from)));
            from = i + 1;
        }
    }
    return out;
}

}  // namespace formula
