// The text built-ins: Len, Left, Right, Mid, Trim, LTrim, RTrim, UCase,
// LCase, InStr, Replace, Split, Join, Chr, ChrW and Asc. Positions and
// lengths count characters; results that can grow are measured against the
// string or array budget before they are built. Texts
// compare by bytes, or ignoring letter case where the module says Option
// Compare Text or the call asks vbTextCompare.
#include <algorithm>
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

constexpr std::string_view BAD_CALL = "Invalid procedure call or argument";

// The text conversion, viewing a Str in place instead of copying it.
std::string_view text_of(const Variant& v, std::string& scratch) {
    if (v.is_str()) return v.as_str();
    scratch = vba_text(v);
    return scratch;
}

// A count, length or position that must be at least `least`, else error 5.
Result<uint64_t> count_from(const Variant& v, int64_t least) {
    const int64_t n = VD_TRY(long_arg(v));
    if (n < least) return fail(std::string(BAD_CALL));
    return uint64_t(n);
}

// The compare argument of InStr, Replace and Split: 0 binary, 1
// text, -1 (vbUseCompareOption) the module's Option Compare. Left out it is
// the module's for InStr (`module_default`) and binary for
// Replace and Split, as their declared defaults say.
Result<bool> compare_arg(const Vm& vm, const BuiltinArgs& args, size_t at, bool module_default) {
    if (!args.given(at)) return module_default && vm.compare_text;
    const int64_t mode = VD_TRY(long_arg(args[at]));
    if (mode == -1) return vm.compare_text;
    if (mode != 0 && mode != 1) return fail(std::string(BAD_CALL));
    return mode == 1;
}

// A character with letter case ignored (simple case folding, as the text
// comparison of compare_texts), ASCII decoded inline.
char32_t folded_next(std::string_view s, size_t& pos) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    if (byte < 0x80) {
        ++pos;
        return byte >= 'A' && byte <= 'Z' ? char32_t(byte + 32) : char32_t(byte);
    }
    return vt::simple_case_fold(vt::utf8_next(s, pos));
}

// Bytes of text scanned between two reads of the running job's deadline: a
// text of many megabytes with few matches is one long step otherwise.
constexpr size_t SCAN_WINDOW = 256 * 1024;

// Calls f(begin, end) with the byte range of each non-overlapping match of a
// non-empty `find` in `s`, from the left, at most `limit` times; returns the
// number of matches. Text compare ignores letter case. Once the deadline
// has passed the scan ends, with its failure in `stopped`.
template <typename F>
uint64_t each_match(std::string_view s, std::string_view find, bool text, uint64_t limit, Status& stopped, F&& f) {
    uint64_t n = 0;
    if (!text) {
        const vt::ByteFinder finder(find);
        size_t from = 0;
        // Window by window: a match starting in a window may end past it.
        for (size_t w = 0; w < s.size() && n < limit && stopped.ok(); w += SCAN_WINDOW) {
            if (w > 0 && !(stopped = vt::work_check()).ok()) break;
            const std::string_view part = s.substr(0, std::min(s.size(), w + SCAN_WINDOW + find.size() - 1));
            from = std::max(from, w);
            for (size_t at = finder.find(part, from); at != vt::ByteFinder::npos && n < limit && stopped.ok();
                 at = finder.find(part, from)) {
                f(at, at + find.size());
                ++n;
                from = at + find.size();
            }
        }
        return n;
    }
    std::u32string key;
    for (size_t pos = 0; pos < find.size();) key.push_back(folded_next(find, pos));
    const size_t m = key.size();
    std::vector<size_t> starts(m);  // byte offsets of the last m characters
    vt::CodePointMatcher matcher(key);
    size_t index = 0, checked = 0;
    for (size_t pos = 0; pos < s.size() && n < limit && stopped.ok(); ++index) {
        if (pos - checked >= SCAN_WINDOW) {
            checked = pos;
            if (!(stopped = vt::work_check()).ok()) break;
        }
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
    const uint64_t n = VD_TRY(count_from(args[1], 0));
    std::string scratch;
    return Variant(std::string(vt::cp_substr(text_of(args[0], scratch), 0, n)));
}

Result<Variant> right(Vm&, BuiltinArgs& args) {
    const uint64_t n = VD_TRY(count_from(args[1], 0));
    std::string scratch;
    const std::string_view s = text_of(args[0], scratch);
    const size_t length = vt::cp_count(s);
    return Variant(std::string(vt::cp_substr(s, length > n ? length - n : 0)));
}

Result<Variant> mid(Vm&, BuiltinArgs& args) {
    const uint64_t start = VD_TRY(count_from(args[1], 1));
    uint64_t length = std::numeric_limits<uint64_t>::max();
    if (args.given(2)) length = VD_TRY(count_from(args[2], 0));
    std::string scratch;
    const std::string_view s = text_of(args[0], scratch);
    return Variant(std::string(vt::cp_substr(s, start - 1, length)));
}

// VBA's Trim, LTrim and RTrim take away spaces only: tabs, line feeds and
// other white space stay.
Variant trimmed(BuiltinArgs& args, bool start, bool end) {
    std::string scratch;
    std::string_view s = text_of(args[0], scratch);
    if (start) s.remove_prefix(std::min(s.find_first_not_of(' '), s.size()));
    if (end) s.remove_suffix(s.size() - std::min(s.find_last_not_of(' ') + 1, s.size()));
    return Variant(std::string(s));
}

Result<Variant> trim(Vm&, BuiltinArgs& args) { return trimmed(args, true, true); }
Result<Variant> ltrim(Vm&, BuiltinArgs& args) { return trimmed(args, true, false); }
Result<Variant> rtrim(Vm&, BuiltinArgs& args) { return trimmed(args, false, true); }

Result<Variant> ucase(Vm& vm, BuiltinArgs& args) { return mapped(vm, args, true); }
Result<Variant> lcase(Vm& vm, BuiltinArgs& args) { return mapped(vm, args, false); }

// InStr([start,] s1, s2 [, compare]): the first position of s2 in s1 from
// `start` (at least 1) on.
Result<Variant> instr(Vm& vm, BuiltinArgs& args) {
    uint64_t start = 1;
    size_t first = 0;
    if (args.size() >= 3) {
        start = VD_TRY(count_from(args[0], 1));
        first = 1;
    }
    const bool text = VD_TRY(compare_arg(vm, args, 3, true));
    std::string scratch1, scratch2;
    const std::string_view s1 = text_of(args[first], scratch1);
    const std::string_view s2 = text_of(args[first + 1], scratch2);
    if (s2.empty()) return count_result(start);
    const uint64_t skip = start - 1;
    const size_t from = skip >= s1.size() ? s1.size() : vt::cp_byte_offset(s1, skip);
    if (from >= s1.size()) return Variant(int64_t{0});
    std::optional<size_t> found;
    Status stopped;
    each_match(s1.substr(from), s2, text, 1, stopped, [&](size_t begin, size_t) { found = begin; });
    VD_CHECK(stopped);
    if (!found) return Variant(int64_t{0});
    return count_result(skip + vt::cp_count(s1.substr(from, *found)) + 1);
}

// Replace(s, find, repl [, start [, count [, compare]]]): the text from
// `start` on, with at most `count` matches (-1 for all) replaced.
Result<Variant> replace(Vm& vm, BuiltinArgs& args) {
    uint64_t start = 1;
    uint64_t limit = UINT64_MAX;
    if (args.given(3)) start = VD_TRY(count_from(args[3], 1));
    if (args.given(4)) {
        const int64_t count = VD_TRY(long_arg(args[4]));
        if (count < -1) return fail(std::string(BAD_CALL));
        if (count >= 0) limit = uint64_t(count);
    }
    const bool text = VD_TRY(compare_arg(vm, args, 5, false));
    std::string scratch, find_scratch, repl_scratch;
    std::string_view s = text_of(args[0], scratch);
    const std::string_view find = text_of(args[1], find_scratch);
    const std::string_view repl = text_of(args[2], repl_scratch);
    if (start > 1) s = start - 1 >= s.size() ? std::string_view() : vt::cp_substr(s, start - 1);
    if (find.empty() || limit == 0 || s.empty()) return Variant(std::string(s));
    // A result that can grow is measured before it is built.
    uint64_t out_size = s.size();
    // Millions of matches are weighed against the deadline; once it has
    // passed, the rest make nothing.
    Status stopped;
    uint64_t matches = 0;
    auto weigh = [&] {
        if ((++matches & (vt::WORK_UNIT_ELEMENTS - 1)) == 0) stopped = vt::work_charge(1);
        return stopped.ok();
    };
    if (repl.size() > find.size() || text) {
        uint64_t grow = 0;
        const uint64_t n = each_match(s, find, text, limit, stopped, [&](size_t begin, size_t end) {
            if (!weigh()) return;
            grow += repl.size() > end - begin ? repl.size() - (end - begin) : 0;
        });
        VD_CHECK(stopped);
        if (n == 0) return Variant(std::string(s));
        out_size += grow;
        VD_CHECK(check_result_bytes(vm, out_size));
    }
    if (out_size >= interp::COPY_MEASURED_BYTES) VD_CHECK(interp::check_new_bytes(vm, out_size));
    std::string out;
    out.reserve(out_size);
    size_t from = 0;
    each_match(s, find, text, limit, stopped, [&](size_t begin, size_t end) {
        if (!weigh()) return;
        out.append(s.substr(from, begin - from));
        out.append(repl);
        from = end;
    });
    VD_CHECK(stopped);
    out.append(s.substr(from));
    VD_CHECK(check_result_bytes(vm, out.size()));
    return Variant(std::move(out));
}

// Split's result is an array of Strings.
static Variant string_array(std::vector<Variant> pieces) {
    vt::VbaArray a = vt::VbaArray::from_vec(std::move(pieces));
    a.element_tag = interp::STRING_TAG;
    return Variant(std::move(a));
}

// Split(s [, delimiter [, limit [, compare]]]): at most `limit` pieces (-1
// for all), the last holding the rest of the text. The empty text, and a
// limit of 0, give an array without elements; an empty delimiter gives the
// whole text as the one piece.

Result<Variant> split(Vm& vm, BuiltinArgs& args) {
    std::string scratch, delim_scratch;
    const std::string_view s = text_of(args[0], scratch);
    const std::string_view delim = args.given(1) ? text_of(args[1], delim_scratch) : std::string_view(" ");
    uint64_t limit = UINT64_MAX;
    if (args.given(2)) {
        const int64_t n = VD_TRY(long_arg(args[2]));
        if (n < -1) return fail(std::string(BAD_CALL));
        if (n >= 0) limit = uint64_t(n);
    }
    const bool text = VD_TRY(compare_arg(vm, args, 3, false));
    std::vector<Variant> pieces;
    if (s.empty() || limit == 0) return string_array(std::move(pieces));
    if (delim.empty() || limit == 1) {
        pieces.emplace_back(std::string(s));
        return string_array(std::move(pieces));
    }
    // Cuts at the first limit - 1 matches: limit pieces at most.
    Status stopped;
    const uint64_t cuts = each_match(s, delim, text, limit - 1, stopped, [](size_t, size_t) {});
    VD_CHECK(stopped);
    VD_CHECK(check_result_elements(vm, cuts + 1));
    // The pieces and their texts, before any is made.
    VD_CHECK(interp::check_new_bytes(vm, (cuts + 1) * sizeof(Variant) + s.size()));
    pieces.reserve(cuts + 1);
    size_t from = 0;
    // Once the deadline has passed, the rest of the matches make nothing.
    each_match(s, delim, text, limit - 1, stopped, [&](size_t begin, size_t end) {
        if (!stopped.ok()) return;
        pieces.emplace_back(std::string(s.substr(from, begin - from)));
        from = end;
        if (pieces.size() % vt::WORK_UNIT_ELEMENTS == 0) stopped = vt::work_charge(1);
    });
    VD_CHECK(stopped);
    pieces.emplace_back(std::string(s.substr(from)));
    return string_array(std::move(pieces));
}

Result<Variant> join(Vm& vm, BuiltinArgs& args) {
    std::string delim_scratch;
    const std::string_view delim = args.given(1) ? text_of(args[1], delim_scratch) : std::string_view(" ");
    const Variant& list = args[0];
    if (!list.is_array() && !list.is_vba_array()) return Variant(vba_text(list));
    const auto& items = list.is_array() ? list.as_array().values : list.as_vba_array().elements;
    if (items.empty()) return Variant(std::string());
    uint64_t total = uint64_t(delim.size()) * (items.size() - 1);
    for (size_t i = 0; i < items.size(); ++i) {
        const Variant& v = items[i];
        total += v.is_str() ? v.as_str().size() : vba_text(v).size();
        VD_CHECK(vt::work_tick_at(i));
    }
    VD_CHECK(check_result_bytes(vm, total));
    if (total >= interp::COPY_MEASURED_BYTES) VD_CHECK(interp::check_new_bytes(vm, total));
    std::string out;
    out.reserve(total);
    for (size_t i = 0; i < items.size(); ++i) {
        VD_CHECK(vt::work_tick_at(i));
        if (i) out.append(delim);
        if (items[i].is_str()) {
            out.append(items[i].as_str());
        } else {
            out.append(vba_text(items[i]));
        }
    }
    return Variant(std::move(out));
}

namespace {

// The characters of codes 128 to 159 in code page 1252 (Western European) that
// Chr and Asc use (the euro sign, curly quotes, dashes...); the other codes
// below 256 are the Unicode characters of the same number.
constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t cp1252_char(uint32_t code) {
    return code >= 0x80 && code < 0xA0 ? char32_t(CP1252_HIGH[code - 0x80]) : char32_t(code);
}

std::string one_char(char32_t c) {
    std::string out;
    vt::utf8_append(out, c);
    return out;
}

}  // namespace

// Chr(code): a code from 0 to 255 in code page 1252 (Western European).
Result<Variant> chr(Vm&, BuiltinArgs& args) {
    const int64_t code = VD_TRY(long_arg(args[0]));
    if (code < 0 || code > 255) return fail(std::string(BAD_CALL));
    return Variant(one_char(cp1252_char(uint32_t(code))));
}

// ChrW(code): a UTF-16 code unit, -32768 to 65535 (negative codes count from
// 65536); a lone surrogate has no character here.
Result<Variant> chrw(Vm&, BuiltinArgs& args) {
    int64_t code = VD_TRY(long_arg(args[0]));
    if (code < -32768 || code > 65535) return fail(std::string(BAD_CALL));
    if (code < 0) code += 65536;
    if (code >= 0xD800 && code <= 0xDFFF) return failf("ChrW: invalid code {}", code);
    return Variant(one_char(char32_t(code)));
}

// Asc(s): the code of the first character, in the code page of Chr.
Result<Variant> asc(Vm&, BuiltinArgs& args) {
    std::string scratch;
    const std::string_view s = text_of(args[0], scratch);
    if (s.empty()) return fail("Asc: empty string");
    size_t pos = 0;
    const char32_t c = vt::utf8_next(s, pos);
    if (c >= 0x100) {
        for (uint32_t i = 0; i < 32; ++i)
            if (CP1252_HIGH[i] == c) return Variant(int64_t(0x80 + i));
    }
    return Variant(static_cast<int64_t>(c));
}

}  // namespace vm::builtins
