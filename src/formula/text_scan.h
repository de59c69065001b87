#pragma once
// Scanning formula texts as written, before they are parsed.
#include <cstddef>
#include <string_view>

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

}  // namespace formula
