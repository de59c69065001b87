#include "types/text_search.h"

#include <cstring>
#include <string>

namespace verdamo_types {

namespace {

// fail[i]: the length of the longest proper border of pattern[0..i].
template <typename Str>
std::vector<size_t> failure_table(const Str& p) {
    std::vector<size_t> fail(p.size(), 0);
    size_t k = 0;
    for (size_t i = 1; i < p.size(); ++i) {
        while (k > 0 && p[i] != p[k]) k = fail[k - 1];
        if (p[i] == p[k]) ++k;
        fail[i] = k;
    }
    return fail;
}

}  // namespace

ByteFinder::ByteFinder(std::string_view pattern) : pattern_(pattern), fail_(failure_table(pattern)) {}

size_t ByteFinder::find(std::string_view text, size_t from) const {
    const size_t m = pattern_.size();
    if (m == 0) return from <= text.size() ? from : npos;
    const char first = pattern_[0];
    size_t k = 0;
    size_t i = from;
    while (i < text.size()) {
        if (k == 0) {
            // Skip to the next candidate start with memchr: most text is not a
            // match, and this keeps the common case at memory speed.
            const void* hit = std::memchr(text.data() + i, first, text.size() - i);
            if (!hit) return npos;
            i = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
            k = 1;
            ++i;
        } else if (text[i] == pattern_[k]) {
            ++k;
            ++i;
        } else {
            k = fail_[k - 1];
            continue;
        }
        if (k == m) return i - m;
    }
    return npos;
}

size_t ByteFinder::count(std::string_view text) const {
    size_t n = 0;
    for (size_t at = find(text, 0); at != npos; at = find(text, at + pattern_.size())) ++n;
    return n;
}

CodePointMatcher::CodePointMatcher(std::u32string_view pattern) : pattern_(pattern), fail_(failure_table(pattern_)) {}

}  // namespace verdamo_types
