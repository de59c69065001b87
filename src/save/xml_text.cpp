/*
 * Escapes text for the XML parts and tells callers which character could not be written. The three
 * append functions share one scanner, which collects ordinary bytes into runs, appends each run in
 * one go and stops only for bytes that need a replacement. Their mode decides what becomes of
 * tabs, line breaks, controls and escape-like underscores. The separate check changes nothing and
 * stops at the first character it has to report.
 */
#include "save/xml_text.h"

#include <fmt/core.h>

#include "reader/ooxml_text.h"
#include "reader/xml_iter.h"
#include "types/unicode.h"

namespace save {

namespace {

enum class Mode { Xlsx, Text, Attr };

using reader::append_ooxml_hex_escape;
using reader::ooxml_escape_like_at;

// U+FFFD as its three UTF-8 bytes.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Bytes that need a look: controls, the five that XML escapes, the
// underscore (an escape-like run in xlsx text), and every non-ASCII byte.
struct ByteClasses {
    // Built at compile time and indexed by unsigned byte value; 0x7F stays ordinary because XML
    // 1.0 allows it.
    bool special[256] = {};
    constexpr ByteClasses() {
        for (int b = 0; b < 0x20; ++b) special[b] = true;
        for (int b = 0x80; b < 0x100; ++b) special[b] = true;
        for (char c : {'&', '<', '>', '"', '\'', '_'}) special[static_cast<unsigned char>(c)] = true;
    }
};
constexpr ByteClasses BYTE_CLASSES;

template <Mode M>
void append_checked(std::string& out, std::string_view s) {
    size_t run = 0;  // start of the pending run of ordinary bytes
    bool entities = false;  // the run holds a character XML escapes
    size_t i = 0;
    // Appends the pending bytes before `end`, escaped only if one of them needs it. It does not
    // move `run`, so each caller sets `run` past the bytes it replaces.
    auto flush = [&](size_t end) {
        if (end <= run) return;
        if (entities) {
            reader::append_xml_escaped(out, s.substr(run, end - run));
        } else {
            out.append(s.data() + run, end - run);
        }
        entities = false;
    };
    while (i < s.size()) {
        // Ordinary text, the most of it, is only stepped over.
        while (i < s.size() && !BYTE_CLASSES.special[static_cast<unsigned char>(s[i])]) ++i;
        if (i == s.size()) break;
        auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x80) {
            // Only the underscore is replaced and the rest is scanned on as text: "a_x0041_"
            // becomes "a_x005F_x0041_", which decodes to the original instead of "aA".
            if (M == Mode::Xlsx && b == '_' && ooxml_escape_like_at(s, i)) {
                flush(i);
                out += "_x005F_";
                run = ++i;
                continue;
            }
            // Escaping waits for the flush, so "a<b" stays one run; an underscore alone does not
            // call for it.
            entities = entities || b != '_';
            ++i;
            continue;
        }
        if (b < 0x80) {
            if (b == '\t' || b == '\n') {
                // Outside attributes TAB and LF simply stay in the run.
                if (M != Mode::Attr) {
                    ++i;
                    continue;
                }
                flush(i);
                out += b == '\t' ? "&#9;" : "&#10;";
                run = ++i;
                continue;
            }
            flush(i);
            if (M == Mode::Xlsx)
                append_ooxml_hex_escape(out, b);
            else if (b == '\r')
                out += "&#13;";
            else
                out += REPLACEMENT;
            run = ++i;
            continue;
        }
        size_t start = i;
        char32_t cp = verdamo_types::utf8_next(s, i);
        // The decoder returns U+FFFD for broken bytes too, so a real one is told apart by its
        // three bytes and stays in the run like other valid characters.
        bool replaced = cp == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == REPLACEMENT);
        if (!replaced && cp != 0xFFFE && cp != 0xFFFF) continue;
        flush(start);
        if (replaced)
            out += REPLACEMENT;
        else if (M == Mode::Xlsx)
            append_ooxml_hex_escape(out, cp);
        else
            out += REPLACEMENT;
        run = i;
    }
    flush(s.size());
}

}  // namespace

// Surrogates are worked out from their bytes before the general decoding: ED A0 80 gives 0xD000 |
// 0x800 | 0, reported as "U+D800".
std::optional<std::string> xml_unwritable(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x80) {
            ++i;
            continue;
        }
        if (b < 0x20) {
            if (b == '\t' || b == '\n' || b == '\r') {
                ++i;
                continue;
            }
            return fmt::format("U+{:04X}", b);
        }
        // A surrogate encoded as UTF-8 (ED A0..BF xx) is named as one.
        if (b == 0xED && i + 2 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0 &&
            (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80)
            return fmt::format("U+{:04X}", 0xD000 | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                                                (static_cast<unsigned char>(s[i + 2]) & 0x3F));
        const size_t start = i;
        const char32_t cp = verdamo_types::utf8_next(s, i);
        // A U+FFFD really present in the text passes; otherwise the first byte of the broken
        // sequence is named.
        if (cp == 0xFFFD && s.substr(start, i - start) != REPLACEMENT) return fmt::format("the byte 0x{:02X}", b);
        if (cp == 0xFFFE || cp == 0xFFFF) return fmt::format("U+{:04X}", uint32_t(cp));
    }
    return std::nullopt;
}

void append_xlsx_text(std::string& out, std::string_view text) { append_checked<Mode::Xlsx>(out, text); }
void append_xml_text(std::string& out, std::string_view text) { append_checked<Mode::Text>(out, text); }
void append_xml_attr(std::string& out, std::string_view text) { append_checked<Mode::Attr>(out, text); }

}  // namespace save
