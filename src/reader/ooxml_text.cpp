/*
 * Converts between plain UTF-8 text and text carrying "_xHHHH_" escapes. Escaping walks one code
 * point at a time, because the bytes a character came from decide how it is written; unescaping
 * jumps from one "_x" to the next and copies what lies between. The two directions use different
 * tests for an escape, the writing one being the looser.
 */
#include "reader/ooxml_text.h"

#include "reader/text_util.h"
#include "types/unicode.h"

namespace reader {

namespace {

// The code unit of an escape starting at text[i] ("_x" + 4 hex + "_"), or -1.
int escape_at(std::string_view text, size_t i) {
    if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') return -1;
    int v = 0;
    for (size_t k = 2; k < 6; ++k) {
        int d = hex_digit(text[i + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

bool ooxml_escape_like_at(std::string_view s, size_t i) {
    // The closing '_' is not asked for: "_x0041" followed by U+0001 would otherwise be written
    // "_x0041_x0001_", whose first seven characters read back as "A".
    if (i + 6 > s.size() || s[i] != '_' || s[i + 1] != 'x') return false;
    for (size_t k = i + 2; k < i + 6; ++k)
        if (hex_digit(s[k]) < 0) return false;
    return true;
}

void append_ooxml_hex_escape(std::string& out, char32_t cp) {
    static const char digits[] = "0123456789ABCDEF";
    out += "_x";
    // Four digits hold at most 0xFFFF; higher bits of cp would be dropped.
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(cp >> shift) & 0xF]);
    out.push_back('_');
}

std::string ooxml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const char32_t cp = verdamo_types::utf8_next(text, i);
        if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) {
            append_ooxml_hex_escape(out, cp);
        } else if (cp == '_' && ooxml_escape_like_at(text, start)) {
            // Only the underscore is replaced: "_x0041_" becomes "_x005F_x0041_", which decodes to
            // '_' and then the plain "x0041_".
            out += "_x005F_";
        } else if (cp == 0xFFFD && text.substr(start, i - start) != "\xEF\xBF\xBD") {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

void append_ooxml_unescaped(std::string& out, std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t u = text.find("_x", i);
        if (u == std::string_view::npos) break;
        out.append(text.substr(i, u - i));
        int v = escape_at(text, u);
        if (v < 0) {
            // Only the '_' is consumed, so in "_x_x0041_" the search still finds the second "_x"
            // and gives "_xA".
            out += '_';
            i = u + 1;
            continue;
        }
        if (v >= 0xD800 && v <= 0xDBFF) {
            int lo = escape_at(text, u + 7);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                char32_t cp = 0x10000 + ((char32_t(v) - 0xD800) << 10) + (char32_t(lo) - 0xDC00);
                verdamo_types::utf8_append(out, cp);
                i = u + 14;
                continue;
            }
        }
        if (v >= 0xD800 && v <= 0xDFFF) {
            // A lone surrogate is not a character: keep the escape text.
            out.append(text.substr(u, 7));
        } else {
            verdamo_types::utf8_append(out, static_cast<char32_t>(v));
        }
        i = u + 7;
    }
    out.append(text.substr(i));
}

std::string ooxml_unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_ooxml_unescaped(out, text);
    return out;
}

}  // namespace reader
