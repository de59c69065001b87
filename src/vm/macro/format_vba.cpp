// Format(value, format): numbers with a fixed count of decimals and optional
// thousands grouping. Only three facts of the format count: whether it is a
// General format, whether it holds a comma, and how many "0" and "#" follow
// its first point. Dates and texts pass through as their text.
#include <cmath>
#include <cstdint>

#include "types/number.h"
#include "types/unicode.h"
#include "vm/macro/builtins.h"
#include "vm/macro/vba_values.h"

namespace vm {

namespace {

namespace vt = verdamo_types;

// "1234567" -> "1,234,567": groups of three from the right.
void append_grouped(std::string& out, std::string_view digits) {
    const size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out.append(digits.substr(0, lead));
    for (size_t i = lead; i < digits.size(); i += 3) {
        out.push_back(',');
        out.append(digits.substr(i, 3));
    }
}

// A plain number text ("-1234.50") with its integer digits grouped. Texts
// that are no plain number (inf, -inf, NaN) stay as they are.
std::string group_number_text(const std::string& text) {
    const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    size_t end = sign;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == sign) return text;
    std::string out;
    out.reserve(text.size() + (end - sign) / 3);
    out.append(text, 0, sign);
    append_grouped(out, std::string_view(text).substr(sign, end - sign));
    out.append(text, end, std::string::npos);
    return out;
}

}  // namespace

Result<std::string> format_vba(const Variant& value, std::string_view format) {
    if (format.empty()) return vba_to_str(value);
    // No character outside ASCII lower-cases into these words, so an ASCII
    // comparison is the Unicode one.
    if (vt::ascii_iequals(format, "general") || vt::ascii_iequals(format, "general number")) {
        return vba_to_str(value);
    }
    const bool grouping = format.find(',') != std::string_view::npos;
    uint64_t places = 0;
    if (const size_t point = format.find('.'); point != std::string_view::npos) {
        for (size_t i = point + 1; i < format.size(); ++i)
            if (format[i] == '0' || format[i] == '#') ++places;
    }
    if (places > limits::VBA_FORMAT_PLACES.value) {
        return vt::failf(limits::VBA_FORMAT_PLACES.message, places, limits::VBA_FORMAT_PLACES.value);
    }
    const auto decimals = static_cast<uint32_t>(places);
    if (value.is_integer()) {
        const int64_t v = value.as_int();
        if (!grouping) {
            return places == 0 ? vt::format_int(v) : vt::format_fixed(static_cast<double>(v), decimals);
        }
        const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        std::string out = v < 0 ? "-" : "";
        append_grouped(out, std::to_string(magnitude));
        if (places > 0) {
            out.push_back('.');
            out.append(decimals, '0');
        }
        return out;
    }
    if (!value.is_float()) return vba_to_str(value);
    // Rounded first, then grouped, so a carry reaches the integer digits
    // (1234.999 to two places is 1,235.00).
    std::string fixed = vt::format_fixed(value.as_float(), decimals);
    if (!grouping) return fixed;
    return group_number_text(fixed);
}

}  // namespace vm
