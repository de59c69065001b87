// The text built-ins: Len, Left, Right, Mid, Trim, LTrim, RTrim, UCase,
// LCase, InStr, Replace, Split, Join, Chr and Asc. Positions and lengths
// count characters; results that can grow are measured against the string
// or array budget before they are built.
#include <cmath>
#include <limits>
#include <optional>

#include "types/number.h"
#include "types/text_search.h"
#include "types/unicode.h"
#include "vm/macro/builtins.h"
#include "vm/macro/interp.h"

namespace vm::builtins {

namespace {

namespace vt = verdamo_types;
using interp::fail;
using interp::failf;

// The text conversion, viewing a Str in place instead of copying it.
std::string_view text_of(const Variant& v, std::string& scratch) {
    if (v.is_str()) return v.as_str();
    scratch = vba_text(v);
    return scratch;
}

// A position or length as a Long: rounded half to even (2.5 is 2), negative
// values and NaN as 0.
Result<uint64_t> rounded_count(const Variant& v) {
    const double d = VD_TRY(vba_to_f64(v));
    return vt::sat_f64_to_u64(std::nearbyint(d));
}

// The compare argument of InStr and Replace: 0 binary, 1 text.
Result<bool> text_compare(const Variant& v) {
    const int64_t mode = round_half_even_i64(VD_TRY(vba_to_f64(v)));
    if (mode != 0 && mode != 1) return fail("Invalid procedure call or argument");
    return mode == 1;
}

// A character with letter case ignored: the first character of its upper-case
// mapping, ASCII decoded inline.
char32_t folded_next(std::string_view s, size_t& pos) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    if (byte < 0x80) {
        ++pos;
        return byte >= 'a' && byte <= 'z' ? char32_t(byte - 32) : char32_t(byte);
    }
    return vt::upper_first(vt::utf8_next(s, pos));
}

// Calls f(begin, end) with the byte range of each non-overlapping match of a
// non-empty `find` in `s`, from the left, at most `limit` times; returns the
// number of matches. Text compare ignores letter case as InStr does.
template <typename F>
uint64_t each_match(std::string_view s, std::string_view find, bool text, uint64_t limit, F&& f) {
    uint64_t n = 0;
    if (!text) {
        const vt::ByteFinder finder(find);
        for (size_t at = finder.find(s); at != vt::ByteFinder::npos && n < limit; at = finder.find(s, at + find.size())) {
            f(at, at + find.size());
            ++n;
        }
        return n;
    }
    std::u32string key;
    for (size_t pos = 0; pos < find.size();) key.push_back(folded_next(find, pos));
    const size_t m = key.size();
    std::vector<size_t> starts(m);  // byte offsets of the last m characters
    vt::CodePointMatcher matcher(key);
    size_t index = 0;
    for (size_t pos = 0; pos < s.size() && n < limit; ++index) {
        starts[index % m] = pos;
        if (!matcher.feed(folded_next(s, pos))) continue;
        f(starts[(index + 1) % m], pos);
        ++n;
        matcher = vt::CodePointMatcher(key);  // matches do not overlap
    }
    return n;
}

Variant count_result(uint64_t n) {
    return Variant(static_cast<int64_t>(std::min<uint64_t>(n, std::numeric_limits<int64_t>::max())));
}

// The text within both bounds of the string budget after a case mapping.
Result<Variant> mapped(Vm& vm, BuiltinArgs& args, bool upper) {
    std::string scratch;
    const std::string_view s = text_of(args[0], scratch);
    VD_CHECK(check_result_bytes(vm, upper ? vt::to_upper_size(s) : vt::to_lower_size(s)));
    return Variant(upper ? vt::to_upper(s) : vt::to_lower(s));
}

}  // namespace

Result<Variant> len(Vm&, BuiltinArgs& args) {
    const Variant& v = args[0];
    if (v.is_str()) return count_result(vt::cp_count(v.as_str()));
    if (v.is_empty()) return Variant(int64_t{0});
    return count_result(vt::cp_count(vba_display(v)));
}

Result<Variant> left(Vm&, BuiltinArgs& args) {
    const uint64_t n = VD_TRY(rounded_count(args[1]));
    std::string scratch;
    return Variant(std::string(vt::cp_substr(text_of(args[0], scratch), 0, n)));
}

Result<Variant> right(Vm&, BuiltinArgs& args) {
    const uint64_t n = VD_TRY(rounded_count(args[1]));
    std::string scratch;
    const std::string_view s = text_of(args[0], scratch);
    const size_t length = vt::cp_count(s);
    return Variant(std::string(vt::cp_substr(s, length > n ? length - n : 0)));
}

Result<Variant> mid(Vm&, BuiltinArgs& args) {
    const uint64_t start = VD_TRY(rounded_count(args[1]));
    uint64_t length = std::numeric_limits<uint64_t>::max();
    if (args.size() >= 3) length = VD_TRY(rounded_count(args[2]));
    std::string scratch;
    const std::string_view s = text_of(args[0], scratch);
    return Variant(std::string(vt::cp_substr(s, start == 0 ? 0 : start - 1, length)));
}

Result<Variant> trim(Vm&, BuiltinArgs& args) {
    std::string scratch;
    return Variant(std::string(vt::trim_ws(text_of(args[0], scratch))));
}

Result<Variant> ltrim(Vm&, BuiltinArgs& args) {
    std::string scratch;
    return Variant(std::string(vt::trim_ws_start(text_of(args[0], scratch))));
}

Result<Variant> rtrim(Vm&, BuiltinArgs& args) {
    std::string scratch;
    return Variant(std::string(vt::trim_ws_end(text_of(args[0], scratch))));
}

Result<Variant> ucase(Vm& vm, BuiltinArgs& args) { return mapped(vm, args, true); }
Result<Variant> lcase(Vm& vm, BuiltinArgs& args) { return mapped(vm, args, false); }

// Compare 0 (the default, vbBinaryCompare) matches bytes; compare 1
// (vbTextCompare) ignores letter case (the first character of each
// character's upper-case mapping is compared).
Result<Variant> instr(Vm&, BuiltinArgs& args) {
    uint64_t start = 1;
    size_t first = 0;
    bool text = false;
    if (args.size() >= 3) {
        start = VD_TRY(count_arg(args[0]));
        first = 1;
    }
    if (args.size() >= 4) text = VD_TRY(text_compare(args[3]));
    std::string scratch1, scratch2;
    const std::string_view s1 = text_of(args[first], scratch1);
    const std::string_view s2 = text_of(args[first + 1], scratch2);
    if (s2.empty()) return count_result(start);
    const uint64_t skip = start == 0 ? 0 : start - 1;
    const size_t from = skip >= s1.size() ? s1.size() : vt::cp_byte_offset(s1, skip);
    if (from >= s1.size()) return Variant(int64_t{0});
    std::optional<size_t> found;
    each_match(s1.substr(from), s2, text, 1, [&](size_t begin, size_t) { found = begin; });
    if (!found) return Variant(int64_t{0});
    return count_result(skip + vt::cp_count(s1.substr(from, *found)) + 1);
}

// Replace(s, find, repl [, start [, count [, compare]]]): the text from
// `start` on, with at most `count` matches (-1 for all) replaced.
Result<Variant> replace(Vm& vm, BuiltinArgs& args) {
    uint64_t start = 1;
    uint64_t limit = UINT64_MAX;
    bool text = false;
    if (args.size() >= 4) {
        const double d = std::nearbyint(VD_TRY(vba_to_f64(args[3])));
        if (!(d >= 1)) return fail("Invalid procedure call or argument");
        start = vt::sat_f64_to_u64(d);
    }
    if (args.size() >= 5) {
        const int64_t count = round_half_even_i64(VD_TRY(vba_to_f64(args[4])));
        if (count < -1) return fail("Invalid procedure call or argument");
        if (count >= 0) limit = uint64_t(count);
    }
    if (args.size() >= 6) text = VD_TRY(text_compare(args[5]));
    std::string scratch, find_scratch, repl_scratch;
    std::string_view s = text_of(args[0], scratch);
    const std::string_view find = text_of(args[1], find_scratch);
    const std::string_view repl = text_of(args[2], repl_scratch);
    if (start > 1) s = start - 1 >= s.size() ? std::string_view() : vt::cp_substr(s, start - 1);
    if (find.empty() || limit == 0 || s.empty()) return Variant(std::string(s));
    // A result that can grow is measured before it is built.
    uint64_t out_size = s.size();
    if (repl.size() > find.size() || text) {
        uint64_t grow = 0;
        const uint64_t n = each_match(s, find, text, limit, [&](size_t begin, size_t end) {
            grow += repl.size() > end - begin ? repl.size() - (end - begin) : 0;
        });
        if (n == 0) return Variant(std::string(s));
        out_size += grow;
        VD_CHECK(check_result_bytes(vm, out_size));
    }
    std::string out;
    out.reserve(out_size);
    size_t from = 0;
    each_match(s, find, text, limit, [&](size_t begin, size_t end) {
        out.append(s.substr(from, begin - from));
        out.append(repl);
        from = end;
    });
    out.append(s.substr(from));
    VD_CHECK(check_result_bytes(vm, out.size()));
    return Variant(std::move(out));
}

// Split(s [, delimiter [, limit [, compare]]]): at most `limit` pieces (-1
// for all), the last holding the rest of the text. The empty text, and a
// limit of 0, give an array without elements; an empty delimiter gives the
// whole text as the one piece.
Result<Variant> split(Vm& vm, BuiltinArgs& args) {
    std::string scratch, delim_scratch;
    const std::string_view s = text_of(args[0], scratch);
    const std::string_view delim = args.size() >= 2 ? text_of(args[1], delim_scratch) : std::string_view(" ");
    uint64_t limit = UINT64_MAX;
    if (args.size() >= 3) {
        const int64_t n = round_half_even_i64(VD_TRY(vba_to_f64(args[2])));
        if (n < -1) return fail("Invalid procedure call or argument");
        if (n >= 0) limit = uint64_t(n);
    }
    bool text = false;
    if (args.size() >= 4) text = VD_TRY(text_compare(args[3]));
    std::vector<Variant> pieces;
    if (s.empty() || limit == 0) return Variant(vt::VbaArray::from_vec(std::move(pieces)));
    if (delim.empty() || limit == 1) {
        pieces.emplace_back(std::string(s));
        return Variant(vt::VbaArray::from_vec(std::move(pieces)));
    }
    // Cuts at the first limit - 1 matches: limit pieces at most.
    const uint64_t cuts = each_match(s, delim, text, limit - 1, [](size_t, size_t) {});
    VD_CHECK(check_result_elements(vm, cuts + 1));
    pieces.reserve(cuts + 1);
    size_t from = 0;
    each_match(s, delim, text, limit - 1, [&](size_t begin, size_t end) {
        pieces.emplace_back(std::string(s.substr(from, begin - from)));
        from = end;
    });
    pieces.emplace_back(std::string(s.substr(from)));
    return Variant(vt::VbaArray::from_vec(std::move(pieces)));
}

Result<Variant> join(Vm& vm, BuiltinArgs& args) {
    std::string delim_scratch;
    const std::string_view delim = args.size() >= 2 ? text_of(args[1], delim_scratch) : std::string_view(" ");
    const Variant& list = args[0];
    if (!list.is_array() && !list.is_vba_array()) return Variant(vba_text(list));
    const auto& items = list.is_array() ? list.as_array().values : list.as_vba_array().elements;
    if (items.empty()) return Variant(std::string());
    uint64_t total = uint64_t(delim.size()) * (items.size() - 1);
    for (const Variant& v : items) total += v.is_str() ? v.as_str().size() : vba_text(v).size();
    VD_CHECK(check_result_bytes(vm, total));
    std::string out;
    out.reserve(total);
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out.append(delim);
        if (items[i].is_str()) {
            out.append(items[i].as_str());
        } else {
            out.append(vba_text(items[i]));
        }
    }
    return Variant(std::move(out));
}

Result<Variant> chr(Vm&, BuiltinArgs& args) {
    const double d = VD_TRY(vba_to_f64(args[0]));
    const uint32_t code = vt::sat_f64_to_u32(d);
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return failf("Chr: invalid code {}", code);
    std::string out;
    vt::utf8_append(out, static_cast<char32_t>(code));
    return Variant(std::move(out));
}

Result<Variant> asc(Vm&, BuiltinArgs& args) {
    std::string scratch;
    const std::string_view s = text_of(args[0], scratch);
    if (s.empty()) return fail("Asc: empty string");
    size_t pos = 0;
    return Variant(static_cast<int64_t>(vt::utf8_next(s, pos)));
}

}  // namespace vm::builtins
