// Format(value, format): the number format language that TEXT reads (see
// types/number_format.h), plus the named formats of macros in their en-US
// forms. Numbers, dates, Booleans (-1 and 0) and Empty (0) are formatted; a
// text that reads as a number is that number, any other text goes to the
// format's text section or comes back as it is. An empty section takes the
// first section's form, as macros read it. A format of text placeholders
// alone ("@", "&", "!") lays out the value's text, whatever the value.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/number.h"
#include "types/number_format.h"
#include "types/unicode.h"
#include "vm/macro/builtins.h"
#include "vm/macro/vba_values.h"

namespace vm {

namespace {

namespace vt = verdamo_types;

constexpr std::string_view BAD_CALL = "Invalid procedure call or argument";

struct NamedFormat {
    std::string_view name;
    std::string_view code;
};

constexpr NamedFormat NAMED_FORMATS[] = {
    {"Currency", "$#,##0.00;($#,##0.00)"},
    {"Fixed", "0.00"},
    {"Standard", "#,##0.00"},
    {"Percent", "0.00%"},
    {"Scientific", "0.00E+00"},
    {"Yes/No", "\"Yes\";\"Yes\";\"No\""},
    {"True/False", "\"True\";\"True\";\"False\""},
    {"On/Off", "\"On\";\"On\";\"Off\""},
    {"Long Date", "dddd, mmmm d, yyyy"},
    {"Medium Date", "dd-mmm-yy"},
    {"Short Date", "m/d/yyyy"},
    {"Long Time", "h:mm:ss AM/PM"},
    {"Medium Time", "hh:mm AM/PM"},
    {"Short Time", "hh:mm"},
};

// General Date shows the parts a serial has: the date, the time, or both.
std::string_view general_date_code(double serial) {
    const double day = std::trunc(serial);
    if (serial == day) return "m/d/yyyy";
    return day == 0 ? "h:mm:ss AM/PM" : "m/d/yyyy h:mm:ss AM/PM";
}

// The number Format formats a value as; nothing for a value it shows as text.
std::optional<double> number_of(const Variant& value) {
    switch (value.kind()) {
    case Variant::Kind::Integer: return static_cast<double>(value.as_int());
    case Variant::Kind::Float: return value.as_float();
    case Variant::Kind::Date: return static_cast<double>(value.as_date().serial);
    case Variant::Kind::Boolean: return value.as_bool() ? -1.0 : 0.0;
    case Variant::Kind::Empty: return 0.0;
    case Variant::Kind::Str: return vt::parse_number(value.as_str());
    default: return std::nullopt;
    }
}

// The format without the macro codes "<" and ">", which force the whole
// result into lower or upper case (the last one written wins); quoted
// text, escaped characters and brackets keep theirs.
std::string without_case_codes(std::string_view format, std::optional<bool>& upper) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '<' || c == '>') {
            upper = c == '>';
            continue;
        }
        out += c;
        if (c == '\\' && i + 1 < format.size()) {
            out += format[++i];
        } else if (c == '"' || c == '[') {
            const size_t end = format.find(c == '"' ? '"' : ']', i + 1);
            const size_t stop = end == std::string_view::npos ? format.size() : end + 1;
            out.append(format.substr(i + 1, stop - i - 1));
            i = stop - 1;
        }
    }
    return out;
}

// One piece of a text format: a placeholder ('@' or '&') or literal text.
struct TextPiece {
    char placeholder = 0;
    std::string literal;
};

struct TextSection {
    std::vector<TextPiece> pieces;
    size_t placeholders = 0;
    bool left_to_right = false;  // "!"
};

// The sections of a format made of text placeholders: "@" shows a character
// or a space, "&" a character or nothing; everything else but "!" is
// literal. None when the format has digit placeholders (a number format
// with a text section) or no text placeholder at all.
std::optional<std::vector<TextSection>> text_format(std::string_view format) {
    std::vector<TextSection> sections(1);
    size_t placeholders = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        TextSection& sec = sections.back();
        auto literal = [&](std::string_view text) {
            if (sec.pieces.empty() || sec.pieces.back().placeholder) sec.pieces.emplace_back();
            sec.pieces.back().literal.append(text);
        };
        if (c == '0' || c == '#' || c == '?') return std::nullopt;
        if (c == '@' || c == '&') {
            sec.pieces.push_back(TextPiece{c, {}});
            ++sec.placeholders;
            ++placeholders;
        } else if (c == '!') {
            sec.left_to_right = true;
        } else if (c == ';') {
            sections.emplace_back();
        } else if (c == '\\' && i + 1 < format.size()) {
            const size_t start = ++i;
            size_t end = start;
            (void)vt::utf8_next(format, end);
            literal(format.substr(start, end - start));
            i = end - 1;
        } else if (c == '"') {
            const size_t end = format.find('"', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            literal(format.substr(i + 1, end - i - 1));
            i = end;
        } else {
            literal(format.substr(i, 1));
        }
    }
    if (placeholders == 0) return std::nullopt;
    return sections;
}

// The text laid into the section's placeholders, one character each, from
// the right (or from the left after "!"); characters past the placeholders
// stay, beside the first placeholder (the last one from the left).
std::string lay_text(const TextSection& sec, std::string_view text) {
    std::vector<std::string_view> chars;
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        (void)vt::utf8_next(text, pos);
        chars.push_back(text.substr(start, pos - start));
    }
    const size_t n = sec.placeholders, len = chars.size();
    // The first character of `chars` that placeholder k (from the left) shows,
    // and how many it shows: 0 when it has none.
    auto span_of = [&](size_t k) -> std::pair<size_t, size_t> {
        if (sec.left_to_right) {
            if (k >= len) return {0, 0};
            return {k, k + 1 == n ? len - k : 1};
        }
        if (len >= n) return k == 0 ? std::pair<size_t, size_t>{0, len - n + 1} : std::pair<size_t, size_t>{len - n + k, 1};
        if (k < n - len) return {0, 0};
        return {k - (n - len), 1};
    };
    std::string out;
    size_t k = 0;
    for (const TextPiece& p : sec.pieces) {
        if (!p.placeholder) {
            out += p.literal;
            continue;
        }
        const auto [first, count] = span_of(k++);
        if (count == 0) {
            if (p.placeholder == '@') out.push_back(' ');
            continue;
        }
        for (size_t i = first; i < first + count; ++i) out.append(chars[i]);
    }
    return out;
}

Result<std::string> format_codes(const Variant& value, std::string_view format, uint8_t first_weekday) {
    if (format.empty()) return vba_text(value);
    // No character outside ASCII lower-cases into these words, so an ASCII
    // comparison is the Unicode one.
    if (vt::ascii_iequals(format, "general") || vt::ascii_iequals(format, "general number")) {
        return vba_text(value);
    }
    if (const auto sections = text_format(format)) {
        // A second section shows an empty text and Null.
        const bool nothing = value.is_null() || value.is_empty() || (value.is_str() && value.as_str().empty());
        if (nothing && sections->size() > 1) return lay_text((*sections)[1], "");
        if (value.is_null()) return std::string();
        return lay_text(sections->front(), vba_text(value));
    }
    const std::optional<double> number = number_of(value);
    std::string_view code = format;
    if (vt::ascii_iequals(format, "general date")) code = number ? general_date_code(*number) : "@";
    for (const NamedFormat& named : NAMED_FORMATS)
        if (vt::ascii_iequals(format, named.name)) code = named.code;
    const auto parsed = vt::NumberFormat::parse(code, vt::FormatCodes::Macro);
    if (!parsed) return vt::fail(std::string(BAD_CALL));
    const uint64_t places = parsed->max_decimals();
    if (places > limits::VBA_FORMAT_PLACES.value) {
        return vt::refusef(limits::VBA_FORMAT_PLACES.message, places, limits::VBA_FORMAT_PLACES.value);
    }
    if (!number) {
        if (value.is_str()) return parsed->format_text(value.as_str());
        return vba_text(value);
    }
    // Infinities and NaN have no form in the language: their plain text.
    if (!std::isfinite(*number)) return vba_text(value);
    vt::NumberFormatOptions options{vt::DateSystem::From1900, true};
    options.first_weekday = first_weekday;
    // A whole number keeps every digit below 1E15; from there on it stands
    // for a macro's Double, shown from its 15 significant digits.
    const bool whole = value.is_integer() && std::abs(*number) < vt::GENERAL_WHOLE_LIMIT;
    auto text = whole ? parsed->format(value.as_int(), options) : parsed->format(*number, options);
    // A date before the first serial or past 9999-12-31.
    if (!text) return vt::fail(std::string(BAD_CALL));
    return std::move(*text);
}

}  // namespace

Result<std::string> format_vba(const Variant& value, std::string_view format, uint8_t first_weekday) {
    std::optional<bool> upper;
    const std::string code = without_case_codes(format, upper);
    std::string text = VD_TRY(format_codes(value, code, first_weekday));
    if (!upper) return text;
    return *upper ? vt::to_upper(text) : vt::to_lower(text);
}

}  // namespace vm
