/*
 * Converts between what macros write and what the model stores: area texts, cell indexes, column
 * letters and name suggestions. An address list is cut at its commas and each piece is parsed on
 * its own, so one bad piece rejects the whole text. Index conversions first bring a value to a
 * double through one shared routine, then apply their own range test. Text parsers report failure
 * as an empty optional, value conversions as a failed Result carrying a message. The functions
 * share no state and can be called in any order.
 */
#include "vm/model/address_helpers.h"

#include <algorithm>
#include <cmath>

#include "reader/cell_refs.h"
#include "types/address.h"
#include "types/number.h"
#include "types/unicode.h"

namespace vm {

using verdamo_types::failf;
using verdamo_types::Result;
using verdamo_types::Variant;

// Fills the edit-distance table one row at a time, keeping only the previous and the current row.
// For "ab" against "b" the rows are 0 1, then 1 1, then 2 1, so the distance is 1. Both texts are
// decoded first, so an accented letter that is one code point costs one edit, not one per byte.
size_t levenshtein(std::string_view a, std::string_view b) {
    const std::u32string x = verdamo_types::utf8_to_u32(a);
    const std::u32string y = verdamo_types::utf8_to_u32(b);
    std::vector<size_t> prev(y.size() + 1), cur(y.size() + 1);
    for (size_t j = 0; j <= y.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= x.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= y.size(); ++j) {
            const size_t sub = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
        }
        // The finished row becomes prev. What cur now holds is stale, but each entry is written
        // before it is read. If `a` is empty the loop never runs and prev still holds the length
        // of `b`.
        std::swap(prev, cur);
    }
    return prev[y.size()];
}

std::optional<std::string> closest_match(std::string_view name, const std::vector<std::string>& candidates) {
    const std::string lowered = verdamo_types::to_lower(name);
    const size_t n = verdamo_types::cp_count(lowered);
    // Integer division: names of up to 5 characters allow 2 edits, 6 allow 3, 9 allow 4.
    const size_t threshold = n > 5 ? n / 2 : 2;
    const std::string* best = nullptr;
    size_t best_distance = 0;
    for (const std::string& c : candidates) {
        const size_t d = levenshtein(lowered, verdamo_types::to_lower(c));
        if (d > threshold) continue;
        // The strict comparison keeps the earliest candidate on a tie, so the order of the list
        // matters.
        if (!best || d < best_distance) {
            best = &c;
            best_distance = d;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

namespace {
void append_abs_corner(std::string& out, uint32_t row, uint32_t col) {
    out += '$';
    verdamo_types::append_col_letters(out, col);
    out += '$';
    out += std::to_string(row);
}
}  // namespace

std::string range_address(const std::vector<Rect>& rects) {
    std::string out;
    for (size_t i = 0; i < rects.size(); ++i) {
        const Rect& r = rects[i];
        if (i) out += ',';
        std::string first, last;
        append_abs_corner(first, r.first_row, r.first_col);
        append_abs_corner(last, r.last_row, r.last_col);
        out += first;
        // Comparing the finished texts detects a single cell: row 2, column 3 on both corners
        // gives "$C$2" once. Corners are written as stored, without sorting them.
        if (last != first) {
            out += ':';
            out += last;
        }
    }
    return out;
}

namespace {

// One side of an area without its "$" signs: "$B$2" is B2, "$B" is B.
std::string without_dollars(std::string_view text) {
    std::string out;
    for (char c : verdamo_types::trim_ws(text))
        if (c != '$') out += c;
    return out;
}

}  // namespace

std::optional<Rect> parse_area_addr(std::string_view text) {
    const size_t colon = text.find(':');
    // Without a colon, `colon` is npos and substr takes the whole text as the single side.
    std::string area = without_dollars(text.substr(0, colon));
    // Each side is trimmed separately, so " $B$2 : $C$5" reaches the parser as "B2:C5". Only the
    // first colon splits; a later one stays in the second side for the parser to judge.
    if (colon != std::string_view::npos) area += ":" + without_dollars(text.substr(colon + 1));
    auto r = reader::parse_sqref_piece(area);
    if (!r) return std::nullopt;
    return Rect{r->first.row, r->first.col, r->second.row, r->second.col};
}

std::optional<std::vector<Rect>> parse_multi_area_addr(std::string_view text) {
    std::vector<Rect> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string_view piece =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        auto r = parse_area_addr(piece);
        if (!r) return std::nullopt;
        out.push_back(*r);
        // Tested after the piece is stored, so the text behind the last comma is read too. An
        // empty text still yields one empty piece.
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

namespace {
// The VBA number conversion, as far as an index needs it. Texts go through the
// shared parser, so no text ever becomes NaN or an infinity.
Result<double> value_as_number(const Variant& v) {
    switch (v.kind()) {
    case Variant::Kind::Integer:
        return static_cast<double>(v.as_int());
    case Variant::Kind::Date:
        return static_cast<double>(v.as_date().serial);
    case Variant::Kind::Float:
        return v.as_float();
    case Variant::Kind::Str: {
        auto d = verdamo_types::parse_number(v.as_str());
        if (!d) return failf("Cannot convert '{}' to number", v.as_str());
        return *d;
    }
    case Variant::Kind::Boolean:
        // True is -1 as in VBA, so to_cell_index refuses it while to_relative_index accepts it.
        return v.as_bool() ? -1.0 : 0.0;
    case Variant::Kind::Empty:
        return 0.0;
    case Variant::Kind::Error:
        return verdamo_types::fail(std::string(verdamo_types::error_literal(v.as_error())));
    case Variant::Kind::Null:
        return verdamo_types::fail("Invalid use of Null");
    case Variant::Kind::Array:
    case Variant::Kind::VbaArray:
        return verdamo_types::fail("Cannot convert array to number");
    case Variant::Kind::Record:
        return verdamo_types::fail("Cannot convert record to number");
    }
    return verdamo_types::fail("Cannot convert record to number");
}
}  // namespace

Result<uint32_t> to_cell_index(const Variant& value, std::string_view label) {
    const double d = VD_TRY(value_as_number(value));
    // The negated comparison also rejects NaN, which a plain `d < 1.0` would let through to the
    // later tests.
    if (!(d >= 1.0) || !std::isfinite(d) || std::trunc(d) != d) {
        return failf("Cell {} must be a positive integer, got {}", label, verdamo_types::format_number(d));
    }
    return verdamo_types::sat_f64_to_u32(d);
}

Result<uint32_t> to_column_index(const Variant& value) {
    if (value.is_str()) {
        const std::string_view t = value.as_str();
        uint32_t col = 0;
        // Longer or empty texts are not taken as column letters and go on to the number
        // conversion, as does a text with any other character, such as "12".
        bool letters = !t.empty() && t.size() <= 3;
        for (char c : t) {
            const char u = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
            if (u < 'A' || u > 'Z') {
                letters = false;
                break;
            }
            // Base 26 with digits 1 to 26: "XFD" runs 24, then 24 * 26 + 6 = 630, then 630 * 26 +
            // 4 = 16384.
            col = col * 26 + uint32_t(u - 'A' + 1);
        }
        if (letters) {
            if (col > verdamo_types::MAX_COLS) return failf("Cell col '{}' is beyond the last column", t);
            return col;
        }
    }
    return to_cell_index(value, "col");
}

Result<int64_t> to_relative_index(const Variant& value, std::string_view label) {
    // Letters count only under the label "col"; under another label the text must read as a
    // number.
    if (label == "col" && value.is_str()) return int64_t{VD_TRY(to_column_index(value))};
    const double d = VD_TRY(value_as_number(value));
    // Past these bounds no index names a cell of any sheet.
    constexpr double LIMIT = 1e15;
    // The bounds also keep the cast below well defined, since a double outside the range of
    // int64_t must not be converted to it.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -LIMIT || d > LIMIT) {
        return failf("Cell {} must be a whole number, got {}", label, verdamo_types::format_number(d));
    }
    return static_cast<int64_t>(d);
}

std::string column_letters(uint32_t col) { return verdamo_types::xlsx_col_letters(col); }

namespace {
// The colon counts as part of a name, so a search for "id" passes over "r:id".
bool is_xml_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_';
}
bool is_xml_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::optional<std::string> xml_attr_value(std::string_view xml, std::string_view name) {
    // An empty name would be found at every position.
    if (name.empty()) return std::nullopt;
    size_t from = 0;
    for (;;) {
        const size_t at = xml.find(name, from);
        if (at == std::string_view::npos) return std::nullopt;
        // Moved on before the tests, so each `continue` below resumes one character later and the
        // loop ends.
        from = at + 1;
        size_t i = at + name.size();
        if (at > 0 && is_xml_name_char(xml[at - 1])) continue;
        if (i < xml.size() && is_xml_name_char(xml[i])) continue;
        while (i < xml.size() && is_xml_blank(xml[i])) ++i;
        if (i >= xml.size() || xml[i] != '=') continue;
        ++i;
        while (i < xml.size() && is_xml_blank(xml[i])) ++i;
        if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) continue;
        const char quote = xml[i];
        const size_t close = xml.find(quote, i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        // For name "a" in `a = 'x'`, i stops at the opening quote (4) and close is 6, so one
        // character from position 5 is copied.
        return std::string(xml.substr(i + 1, close - i - 1));
    }
}

}  // namespace vm
