#pragma once
// The one Unicode layer (backed by ICU): UTF-8 handling, full case mapping,
// White_Space trimming, letter/number tests and the sheet-key folding.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace verdamo_types {

bool utf8_valid(std::string_view s);
// Decodes one code point at byte offset `pos`, advancing it; invalid bytes
// decode as U+FFFD and advance by one byte.
char32_t utf8_next(std::string_view s, size_t& pos);
void utf8_append(std::string& out, char32_t cp);
std::u32string utf8_to_u32(std::string_view s);
std::string u32_to_utf8(std::u32string_view s);
// Replaces invalid sequences with U+FFFD.
std::string utf8_sanitize(std::string_view s);

size_t cp_count(std::string_view s);
// Byte offset of code point index `cp` (clamped to the end).
size_t cp_byte_offset(std::string_view s, size_t cp);
// `count` code points from code point index `start` (clamped).
std::string_view cp_substr(std::string_view s, size_t start, size_t count = std::string::npos);

// Full Unicode case mapping (one-to-many, final sigma), locale-independent.
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);
// Byte length of to_upper(s) / to_lower(s), measured without building the
// text, so a caller can check a size limit before allocating.
size_t to_upper_size(std::string_view s);
size_t to_lower_size(std::string_view s);
// The first character of the full upper-case mapping of one character (ß
// gives S): a one-for-one key for comparisons that ignore letter case.
char32_t upper_first(char32_t cp);
// Only A-Z / a-z.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
// Full case-insensitive equality (both sides lower-cased).
bool unicode_iequals(std::string_view a, std::string_view b);

// Simple case folding: one character for one, so positions in a folded text
// are positions in the original (ß stays ß, ẞ folds to ß).
char32_t simple_case_fold(char32_t cp);
std::u32string simple_case_fold_u32(std::string_view s);
// Texts ordered by their simply case-folded code points: -1, 0 or 1. "a" and
// "A" are equal, and so are "д" and "Д".
int compare_folded(std::string_view a, std::string_view b);

// "The same text" ignoring letter case, as the `=` operator decides it: the
// texts are equal character by character once each character is simply
// case-folded (JOSÉ and josé, Ñ and ñ, Σ σ and ς, Ж and ж are one text; ß
// and SS, é and e, and a precomposed letter and its decomposed spelling stay
// two). Every criterion, search, index and grouping that matches texts
// compares through these, so they all keep one notion of it.
bool same_text(std::string_view a, std::string_view b);
// The key of a text under same_text: two texts are the same text exactly
// when their keys are equal. One character for one, so a wildcard's "?"
// still counts one character of the key.
std::string fold_key(std::string_view s);

// Texts in the order spreadsheets compare and sort them: -1, 0 or 1. The
// root collation ranks spaces, punctuation and symbols before digits before
// letters, and an accented letter with its base letter (a < á < b); letter
// case is ignored. Apostrophes and hyphens count only between texts that are
// otherwise equal, the one with more of them last ("coop" < "co-op" <
// "cooq"). Texts equal by compare_folded, and only they, are equal here, so
// the order agrees with the equality of the formula operators and sorts as a
// strict weak order. One collator per thread, built on first use.
int collate_text(std::string_view a, std::string_view b);
// The same order with every text through the collator, without the table
// that collate_text reads two ASCII texts by: the reference that table is
// tested and measured against.
int collate_text_unicode(std::string_view a, std::string_view b);

// fold_key that keeps the way back to the original: a character's folded
// form can be shorter or longer in bytes than the character (the Kelvin sign
// folds to k), so byte offsets of the copy are not offsets of the original.
struct FoldedText {
    std::string text;
    // text.size() + 1 entries: at the byte where a character's folded form
    // begins (and at the end), the byte offset of that character in the
    // original; NO_SOURCE inside a folded form.
    std::vector<size_t> source_at;
    static constexpr size_t NO_SOURCE = static_cast<size_t>(-1);
};
FoldedText fold_key_mapped(std::string_view s);

bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);
bool is_numeric(char32_t cp);
bool is_printable(char32_t cp);
// A combining mark (general category M: Mn, Mc, Me), which belongs to the
// character before it (x and U+0301 are one letter as written).
bool is_combining_mark(char32_t cp);
// The text in Normalization Form C, so that a precomposed letter and its
// decomposed spelling are one text; invalid UTF-8 is sanitized first.
std::string to_nfc(std::string_view s);
// Removes Unicode White_Space from both ends.
std::string_view trim_ws(std::string_view s);
std::string_view trim_ws_start(std::string_view s);
// A formula text written with its "=" (after leading white space).
inline bool starts_with_equals(std::string_view s) {
    s = trim_ws_start(s);
    return !s.empty() && s.front() == '=';
}
std::string_view trim_ws_end(std::string_view s);

// The key every per-sheet map uses: the sheet name, fully lower-cased.
std::string sheet_key(std::string_view name);

}  // namespace verdamo_types
