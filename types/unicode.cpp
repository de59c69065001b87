/*
 * Decodes, encodes, case-maps, normalises, trims and orders UTF-8 text, with short cuts for ASCII
 * and ICU for the rest. Decoding goes through utf8_next, which turns a malformed byte into U+FFFD
 * and moves on, so the conversions, folding and trimming built on it accept arbitrary bytes. Case
 * mapping and normalisation sanitise their input first and give that sanitised text back when ICU
 * reports an error. Ordering works in layers, from the collator down to folded code points. The
 * case map, the collator and the ASCII ranks are built once per thread on first use.
 */
#include "types/unicode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace verdamo_types {

namespace {

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

struct CaseMapDeleter {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

UCaseMap* case_map() {
    // Root locale: case mapping never depends on the host's language settings.
    thread_local std::unique_ptr<UCaseMap, CaseMapDeleter> map = [] {
        UErrorCode err = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapDeleter>(ucasemap_open("", 0, &err));
    }();
    return map.get();
}

using CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Runs one ICU case function over the sanitised text. The 16 spare bytes absorb a little growth;
// if they are too few, ICU reports the length it needs and the second attempt uses exactly that
// size.
std::string map_case(std::string_view s, CaseFn fn) {
    std::string in = utf8_sanitize(s);
    std::string out(in.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = fn(case_map(), out.data(), static_cast<int32_t>(out.size()), in.data(),
                       static_cast<int32_t>(in.size()), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(n), '\0');
            continue;
        }
        // An exactly filled buffer has no room for a terminator, which ICU reports as a warning.
        // U_FAILURE ignores warnings, so the second attempt's result is kept.
        if (U_FAILURE(err)) return in;
        out.resize(static_cast<size_t>(n));
        return out;
    }
    return in;
}

}  // namespace

bool utf8_valid(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = static_cast<int32_t>(s.size());
    // U8_NEXT counts in int32, so a longer text answers false; utf8_sanitize then rebuilds it
    // character by character unless it is ASCII.
    if (s.size() > static_cast<size_t>(INT32_MAX)) return false;
    int32_t j = 0;
    while (j < len) {
#if defined(__SSE2__)
        if (len - j >= 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j + 16));
            // The mask collects the top bit of each byte; zero for both halves combined means 32
            // ASCII bytes, which need no decoding.
            if (_mm_movemask_epi8(_mm_or_si128(a, b)) == 0) {
                j += 32;
                continue;
            }
        }
#endif
        // Runs of ASCII, the usual content, skip eight bytes at a time.
        if (len - j >= 8) {
            uint64_t w;
            std::memcpy(&w, p + j, 8);
            if ((w & 0x8080808080808080ULL) == 0) {
                j += 8;
                continue;
            }
        }
        UChar32 c;
        U8_NEXT(p, j, len, c);
        // U8_NEXT gives a negative value for overlong forms, surrogates, stray continuation bytes
        // and sequences cut off by the end.
        if (c < 0) return false;
    }
    return true;
}

// Decodes the character at pos and moves pos past it; pos must be below s.size(). It advances by
// at least one byte, so loops over it end. A malformed sequence costs one byte per call: E2 82 41
// gives U+FFFD, U+FFFD, then A.
char32_t utf8_next(std::string_view s, size_t& pos) {
    auto c0 = static_cast<unsigned char>(s[pos]);
    if (c0 < 0x80) {
        ++pos;
        return c0;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    // U8_NEXT works on int32 offsets; walk from a window at pos.
    int32_t j = 0;
    size_t remain = s.size() - pos;
    // A character has at most four bytes, so a window of eight holds it whole, and the offsets
    // stay small however long the text is.
    int32_t len = remain > 8 ? 8 : static_cast<int32_t>(remain);
    UChar32 c;
    U8_NEXT(p + pos, j, len, c);
    if (c < 0) {
        pos += 1;
        return 0xFFFD;
    }
    pos += static_cast<size_t>(j);
    return static_cast<char32_t>(c);
}

// Writes the shortest encoding: U+20AC takes the three-byte branch and becomes E2 82 AC.
// Surrogates and values past U+10FFFF are written as U+FFFD, so what is appended is valid UTF-8.
void utf8_append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        utf8_append(out, 0xFFFD);
    }
}

std::u32string utf8_to_u32(std::string_view s) {
    // A character takes at least one byte, so the byte count is enough room; the resize below cuts
    // off the unused tail.
    std::u32string out(s.size(), U'\0');
    size_t n = 0;
    size_t pos = 0;
    while (pos < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos]);
        out[n++] = c < 0x80 ? (++pos, c) : utf8_next(s, pos);
    }
    out.resize(n);
    return out;
}

std::string u32_to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) utf8_append(out, c);
    return out;
}

std::string utf8_sanitize(std::string_view s) {
    if (is_ascii(s) || utf8_valid(s)) return std::string(s);
    std::string out;
    // Only a starting size: a malformed byte grows to the three bytes of U+FFFD.
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) utf8_append(out, utf8_next(s, pos));
    return out;
}

// Counts the bytes that are not continuation bytes. This agrees with the steps of utf8_next on
// valid UTF-8 only: a stray 0x80 counts as nothing here but decodes as one U+FFFD.
size_t cp_count(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The byte at which character number cp starts, or s.size() when the text is shorter. For U+00E9,
// U+20AC, a and cp 2, it steps over two and three bytes and answers 5.
size_t cp_byte_offset(std::string_view s, size_t cp) {
    size_t pos = 0;
    for (size_t i = 0; i < cp && pos < s.size();) {
        // Eight ASCII bytes at once, one character each: a position deep in
        // a text of millions of characters is found at memory speed.
        if (cp - i >= 8 && s.size() - pos >= 8) {
            uint64_t w;
            std::memcpy(&w, s.data() + pos, 8);
            if ((w & 0x8080808080808080ULL) == 0) {
                pos += 8;
                i += 8;
                continue;
            }
        }
        utf8_next(s, pos);
        ++i;
    }
    return pos;
}

// Start and count are in characters, and count npos means the rest. The end is searched from b, so
// the prefix is not walked twice. A start past the end gives an empty view, since b is then
// s.size(). The result points into the bytes of s.
std::string_view cp_substr(std::string_view s, size_t start, size_t count) {
    size_t b = cp_byte_offset(s, start);
    if (count == std::string::npos) return s.substr(b);
    size_t e = b + cp_byte_offset(s.substr(b), count);
    return s.substr(b, e - b);
}

// The full mapping can change the number of characters: U+00DF becomes SS.
std::string to_upper(std::string_view s) {
    if (is_ascii(s)) return ascii_upper(s);
    return map_case(s, ucasemap_utf8ToUpper);
}

std::string to_lower(std::string_view s) {
    if (is_ascii(s)) return ascii_lower(s);
    return map_case(s, ucasemap_utf8ToLower);
}

namespace {

// The byte length that map_case would produce, found without building the mapped text.
size_t mapped_size(std::string_view s, CaseFn fn) {
    if (is_ascii(s)) return s.size();
    const std::string in = utf8_sanitize(s);
    UErrorCode err = U_ZERO_ERROR;
    // Preflight: a zero-sized buffer reports the length the mapping needs.
    const int32_t n = fn(case_map(), nullptr, 0, in.data(), static_cast<int32_t>(in.size()), &err);
    // Overflow is the expected answer of a preflight and comes with the length. After another
    // error map_case returns the sanitised text, so its size is the matching answer, with three
    // bytes for each malformed one.
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return in.size();
    return static_cast<size_t>(n);
}

}  // namespace

size_t to_upper_size(std::string_view s) { return mapped_size(s, ucasemap_utf8ToUpper); }
size_t to_lower_size(std::string_view s) { return mapped_size(s, ucasemap_utf8ToLower); }

// The first character of the upper-cased form: U+00DF maps to SS, so the answer is S.
char32_t upper_first(char32_t cp) {
    if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 32 : cp;
    // The full mapping, which may differ from the simple one even in its
    // first character (U+1FB3 gives U+0391 U+0399, simply U+1FBC).
    UChar src[2];
    int32_t n = 0;
    UBool bad = false;
    U16_APPEND(src, n, 2, static_cast<UChar32>(cp), bad);
    // A value past U+10FFFF cannot be written as UTF-16 and comes back unchanged.
    if (bad) return cp;
    UChar dst[8];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t m = u_strToUpper(dst, 8, src, n, "", &err);
    if (U_FAILURE(err) || m <= 0) return cp;
    UChar32 first = 0;
    // Joins a surrogate pair, so a result beyond U+FFFF comes out whole rather than as its first
    // half.
    U16_GET(dst, 0, 0, m, first);
    return static_cast<char32_t>(first);
}

// Bytes of multi-byte characters lie outside A to Z, so UTF-8 text passes through with only its
// ASCII letters changed.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Outside ASCII this compares full lower-case mappings, not foldings. U+03C2 and U+03C3, the two
// small sigmas, therefore differ here, while same_text finds them equal.
bool unicode_iequals(std::string_view a, std::string_view b) {
    if (is_ascii(a) && is_ascii(b)) return ascii_iequals(a, b);
    return to_lower(a) == to_lower(b);
}

// Maps one character to one character, so U+00DF stays itself and does not become ss.
char32_t simple_case_fold(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
}

// The result has one element per decoded character, so its indexes are character positions in s.
std::u32string simple_case_fold_u32(std::string_view s) {
    std::u32string out = utf8_to_u32(s);
    for (char32_t& c : out) c = c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + 32 : c) : simple_case_fold(c);
    return out;
}

// Walks both texts in step without building folded copies. The first differing folded code point
// decides, and a text that is a prefix of the other comes first: Ab against aBc gives -1.
// Malformed bytes compare as U+FFFD.
int compare_folded(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
        char32_t p, q;
        if (x < 0x80 && y < 0x80) {
            p = (x >= 'A' && x <= 'Z') ? x + 32 : x;
            q = (y >= 'A' && y <= 'Z') ? y + 32 : y;
            ++i, ++j;
        } else {
            // One non-ASCII side is enough to come here, because folding can lead into ASCII: the
            // Kelvin sign must meet k.
            p = simple_case_fold(utf8_next(a, i));
            q = simple_case_fold(utf8_next(b, j));
        }
        if (p != q) return p < q ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool same_text(std::string_view a, std::string_view b) { return compare_folded(a, b) == 0; }

// Two texts have the same key exactly when same_text holds for them, so the key can stand in for
// that comparison in a map.
std::string fold_key(std::string_view s) {
    if (is_ascii(s)) return ascii_lower(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) utf8_append(out, simple_case_fold(utf8_next(s, i)));
    return out;
}

namespace {

struct CollatorDeleter {
    void operator()(UCollator* c) const { ucol_close(c); }
};

// The root collation at secondary strength: accents count, letter case does
// not. Null when ICU cannot build it (its data missing).
const UCollator* text_collator() {
    // A failed opening is remembered as null for the life of the thread and is not tried again.
    thread_local std::unique_ptr<UCollator, CollatorDeleter> coll = [] {
        UErrorCode err = U_ZERO_ERROR;
        std::unique_ptr<UCollator, CollatorDeleter> c(ucol_open("", &err));
        if (U_FAILURE(err)) return std::unique_ptr<UCollator, CollatorDeleter>();
        ucol_setStrength(c.get(), UCOL_SECONDARY);
        return c;
    }();
    return coll.get();
}

// The collator's order of two texts, or 0 when it cannot tell (the caller
// then decides by code points).
int collate(std::string_view a, std::string_view b) {
    const UCollator* c = text_collator();
    if (!c || a.size() > INT32_MAX || b.size() > INT32_MAX) return 0;
    UErrorCode err = U_ZERO_ERROR;
    const UCollationResult r = ucol_strcollUTF8(c, a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), &err);
    if (U_FAILURE(err)) return 0;
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// The collator's weight of each ASCII character, ranked: 0 for the control
// characters it ignores, one rank for a letter's two cases. The root
// collation gives ASCII no contractions or expansions and every character
// the same secondary weight, so comparing these ranks, ignorables skipped,
// is its order on ASCII texts. Empty when the collator is missing.
struct AsciiRanks {
    std::array<uint8_t, 128> rank{};
    bool ready = false;
};

const AsciiRanks& ascii_ranks() {
    thread_local const AsciiRanks ranks = [] {
        AsciiRanks r;
        if (!text_collator()) return r;
        std::array<char, 128> chars;
        for (int i = 0; i < 128; ++i) chars[size_t(i)] = char(i);
        auto one = [](const char& c) { return std::string_view(&c, 1); };
        // Sorting brings characters that tie, such as a and A, next to each other, so the loop
        // below can give each group one rank by comparing neighbours.
        std::stable_sort(chars.begin(), chars.end(),
                         [&](const char& x, const char& y) { return collate(one(x), one(y)) < 0; });
        uint8_t next = 0;
        for (size_t i = 0; i < chars.size(); ++i) {
            if (i > 0 && collate(one(chars[i - 1]), one(chars[i])) != 0) ++next;
            // A character that ties with the empty text is one the collator ignores. The added 1
            // keeps 0 for those alone. The highest possible rank is 128, which fits the byte.
            r.rank[uint8_t(chars[i])] = collate(one(chars[i]), std::string_view()) == 0 ? 0 : uint8_t(next + 1);
        }
        r.ready = true;
        return r;
    }();
    return ranks;
}

// collate() on two ASCII texts, from the ranks.
int collate_ascii(const AsciiRanks& r, std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (true) {
        while (i < a.size() && r.rank[uint8_t(a[i])] == 0) ++i;
        while (j < b.size() && r.rank[uint8_t(b[j])] == 0) ++j;
        // Reached with ignorable characters skipped on both sides, so a text that has run out has
        // nothing left that counts: it comes first, or ties when both have run out.
        if (i == a.size() || j == b.size()) return i == a.size() ? (j == b.size() ? 0 : -1) : 1;
        const uint8_t x = r.rank[uint8_t(a[i++])], y = r.rank[uint8_t(b[j++])];
        if (x != y) return x < y ? -1 : 1;
    }
}

int collate_any(std::string_view a, std::string_view b) {
    const AsciiRanks& r = ascii_ranks();
    // Without ranks the collator is missing too, so collate answers 0 and the caller falls through
    // to code points.
    if (r.ready && is_ascii(a) && is_ascii(b)) return collate_ascii(r, a, b);
    return collate(a, b);
}

bool ignored_in_order(char c) { return c == '-' || c == '\''; }

// First compares the texts without hyphens and apostrophes, so co-op sorts before cop, as coop
// does. If those tie, the text with fewer marks comes first: coop before co-op.
template <int (*Collate)(std::string_view, std::string_view)>
int ordered_texts(std::string_view a, std::string_view b) {
    if (a == b) return 0;
    const size_t na = size_t(std::count_if(a.begin(), a.end(), ignored_in_order));
    const size_t nb = size_t(std::count_if(b.begin(), b.end(), ignored_in_order));
    if (na || nb) {
        std::string sa, sb;
        std::copy_if(a.begin(), a.end(), std::back_inserter(sa), [](char c) { return !ignored_in_order(c); });
        std::copy_if(b.begin(), b.end(), std::back_inserter(sb), [](char c) { return !ignored_in_order(c); });
        if (const int c = Collate(sa, sb)) return c;
        if (na != nb) return na < nb ? -1 : 1;
    }
    // Texts without marks are compared here directly. Texts with equally many, such as a-bc and
    // ab-c, are told apart by where the marks stand.
    if (const int c = Collate(a, b)) return c;
    // Settles what the collator leaves tied or cannot judge. Letter case still does not count, so
    // Ab and aB give 0 although their bytes differ.
    return compare_folded(a, b);
}

}  // namespace

int collate_text(std::string_view a, std::string_view b) { return ordered_texts<collate_any>(a, b); }

// The same layers as collate_text, but ASCII texts also go to the collator instead of the rank
// table.
int collate_text_unicode(std::string_view a, std::string_view b) { return ordered_texts<collate>(a, b); }

// Folds like fold_key and records for each folded byte where its character starts in s. The Kelvin
// sign followed by x folds to kx with source_at 0, 3, 4.
FoldedText fold_key_mapped(std::string_view s) {
    FoldedText out;
    out.text.reserve(s.size());
    out.source_at.reserve(s.size() + 1);
    for (size_t i = 0; i < s.size();) {
        // A folded character can be shorter or longer than the written one
        // (the Kelvin sign's three bytes fold to k's one).
        out.source_at.push_back(i);
        utf8_append(out.text, simple_case_fold(utf8_next(s, i)));
        // Bytes after the first of a folded character get no source, so a position inside a
        // character is recognisable. U+023A grows from two bytes to three and gives 0, NO_SOURCE,
        // NO_SOURCE.
        out.source_at.resize(out.text.size(), FoldedText::NO_SOURCE);
    }
    // The extra entry maps the end of the folded text, so a range that runs to the end has a
    // source offset too.
    out.source_at.push_back(s.size());
    return out;
}

bool is_white_space(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }
// Accepts any numeric type, so the fraction U+00BD passes as well as decimal digits.
bool is_numeric(char32_t cp) {
    return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool is_printable(char32_t cp) { return u_isprint(static_cast<UChar32>(cp)); }
bool is_combining_mark(char32_t cp) { return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_M_MASK) != 0; }

std::string to_nfc(std::string_view s) {
    if (is_ascii(s)) return std::string(s);
    const std::string in = utf8_sanitize(s);
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
    if (U_FAILURE(err)) return in;
    std::string out;
    // The size is only a reservation; the string grows if the normal form is longer.
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(in.size()));
    nfc->normalizeUTF8(0, icu::StringPiece(in.data(), static_cast<int32_t>(in.size())), sink, nullptr, err);
    return U_FAILURE(err) ? in : out;
}

std::string_view trim_ws_start(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        // Decoding advances a copy, so pos still stands before the first character that is not
        // white space.
        size_t next = pos;
        char32_t c = utf8_next(s, next);
        if (!is_white_space(c)) break;
        pos = next;
    }
    return s.substr(pos);
}

std::string_view trim_ws_end(std::string_view s) {
    size_t end = s.size();
    while (end > 0) {
        // Steps back over continuation bytes to where the last character should start, then
        // decodes forwards from there.
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        size_t p = start;
        char32_t c = utf8_next(s, p);
        // The decoded character must end exactly at end. For a space followed by a stray 0x80 the
        // walk back lands on the space, and without this test the stray byte would be cut off with
        // it.
        if (p != end || !is_white_space(c)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim_ws(std::string_view s) { return trim_ws_end(trim_ws_start(s)); }

std::string sheet_key(std::string_view name) { return to_lower(name); }

}  // namespace verdamo_types
