#include "formula/entered_case.h"

#include <algorithm>
#include <vector>

#include "formula/eval/dispatch.h"
#include "types/unicode.h"

namespace formula {

std::optional<std::string> entered_case(std::string_view text, const parser::Parsed& parsed) {
    // Most texts are typed in capitals already.
    if (std::none_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;
    const std::string_view body = parser::formula_body(text);
    const size_t base = size_t(body.data() - text.data());
    // Spans count code points of the body; a text beyond ASCII maps them.
    const bool ascii = std::all_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::vector<size_t> offsets;
    if (!ascii) {
        for (size_t i = 0; i < body.size(); ++i)
            if ((static_cast<unsigned char>(body[i]) & 0xC0) != 0x80) offsets.push_back(i);
        offsets.push_back(body.size());
    }
    auto byte_at = [&](uint32_t cp) { return base + (ascii ? cp : offsets[std::min<size_t>(cp, offsets.size() - 1)]); };
    std::string out(text);
    bool changed = false;
    auto capitals = [&](parser::Span s) {
        for (size_t i = byte_at(s.start), end = byte_at(s.end); i < end; ++i) {
            if (out[i] < 'a' || out[i] > 'z') continue;
            out[i] = char(out[i] - 32);
            changed = true;
        }
    };
    for (const parser::RefOccurrence& r : parsed.refs) {
        capitals(r.start_span);
        if (r.is_range()) capitals(r.end_span);
    }
    for (parser::Span s : parsed.literals) capitals(s);
    for (parser::Span s : parsed.called) {
        const size_t from = byte_at(s.start);
        if (eval::find_function(verdamo_types::ascii_upper(std::string_view(text).substr(from, byte_at(s.end) - from))))
            capitals(s);
    }
    if (!changed) return std::nullopt;
    return out;
}

}  // namespace formula
