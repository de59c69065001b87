#pragma once
// Small text helpers shared by the XML routines: Unicode White_Space trimming
// with an ASCII fast path (the rest goes to the one Unicode layer), local
// names and prefix/suffix tests.
#include <algorithm>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "types/unicode.h"

namespace reader {

// The value of one hexadecimal digit, or -1 when c is not one.
inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first position at or after `from` where needle occurs in text, or
// npos. string_view::find stops at every occurrence of the needle's first
// byte, which in a large part ('c', '<') comes every few bytes; this tests
// sixteen starts at once for the first and last bytes together.
inline size_t find_text(std::string_view text, std::string_view needle, size_t from = 0) {
    const size_t k = needle.size();
    if (from > text.size()) return std::string_view::npos;
    if (k == 0) return from;
#if defined(__SSE2__)
    if (k >= 2 && text.size() - from >= k) {
        const char* h = text.data();
        const size_t end = text.size() - k + 1;  // starts that leave room for the needle
        const __m128i first = _mm_set1_epi8(needle[0]), last = _mm_set1_epi8(needle[k - 1]);
        size_t i = from;
        for (; i + 16 <= end; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + k - 1));
            auto mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask) {
                const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
                if (std::memcmp(h + i + bit + 1, needle.data() + 1, k - 2) == 0) return i + bit;
                mask &= mask - 1;
            }
        }
        return text.find(needle, i);
    }
#endif
    return text.find(needle, from);
}

inline bool contains_text(std::string_view text, std::string_view needle) {
    return find_text(text, needle) != std::string_view::npos;
}

// Which of up to four needles occur in text, read in one pass (a large part is
// read from memory once, not once per needle): bit i is set when needles[i]
// occurs. Empty needles always occur.
template <size_t N>
inline unsigned contains_texts(std::string_view text, const std::string_view (&needles)[N]) {
    static_assert(N >= 1 && N <= 4);
    unsigned found = 0, open = 0;
    size_t longest = 0;
    for (size_t j = 0; j < N; ++j) {
        if (needles[j].empty()) {
            found |= 1u << j;
        } else {
            // Every needle's block loads must fit, even one already ruled out.
            longest = std::max(longest, needles[j].size());
            if (needles[j].size() <= text.size()) open |= 1u << j;
        }
    }
    size_t i = 0;
#if defined(__SSE2__)
    const char* h = text.data();
    __m128i first[N], last[N];
    for (size_t j = 0; j < N; ++j) {
        first[j] = _mm_set1_epi8(needles[j].empty() ? 0 : needles[j].front());
        last[j] = _mm_set1_epi8(needles[j].empty() ? 0 : needles[j].back());
    }
    // Every load and every candidate compare of a block stays inside the
    // text. All needles are tested together and one mask tells whether the
    // block needs a closer look, which it rarely does.
    for (; open && i + 16 + longest <= text.size() + 1; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        __m128i hit[N];
        __m128i any = _mm_setzero_si128();
        for (size_t j = 0; j < N; ++j) {
            const size_t k = needles[j].empty() ? 1 : needles[j].size();
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + k - 1));
            hit[j] = _mm_and_si128(_mm_cmpeq_epi8(a, first[j]), _mm_cmpeq_epi8(b, last[j]));
            any = _mm_or_si128(any, hit[j]);
        }
        if (_mm_movemask_epi8(any) == 0) continue;
        for (size_t j = 0; j < N; ++j) {
            if (!(open >> j & 1u)) continue;
            const size_t k = needles[j].size();
            for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit[j])); mask; mask &= mask - 1) {
                const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
                if (std::memcmp(h + i + bit, needles[j].data(), k) == 0) {
                    found |= 1u << j;
                    open &= ~(1u << j);
                    break;
                }
            }
        }
    }
#endif
    for (size_t j = 0; j < N; ++j)
        if ((open >> j & 1u) && text.find(needles[j], i) != std::string_view::npos) found |= 1u << j;
    return found;
}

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
