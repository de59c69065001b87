// The text built-ins: Len, Left, Right, Mid, Trim, LTrim, RTrim, UCase,
// LCase, InStr, Replace, Split, Join, Chr and Asc. Positions and lengths
// count characters; results that can grow are measured against the string
// or array budget before they are built.
#include <limits>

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
    scratch = vba_to_str(v);
    return scratch;
}

// The argument as a Str, moved out when it already is one.
std::string take_text(BuiltinArgs& args, size_t i) {
    if (!args[i].is_str()) return vba_to_str(args[i]);
    Variant v = args.take(i);
    return std::move(std::get<std::string>(v));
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
    return count_result(vt::cp_count(vt::display_text(v)));
}

Result<Variant> left(Vm&, BuiltinArgs& args) {
    const uint64_t n = VD_TRY(count_arg(args[1]));
    std::string scratch;
    return Variant(std::string(vt::cp_substr(text_of(args[0], scratch), 0, n)));
}

Result<Variant> right(Vm&, BuiltinArgs& args) {
    const uint64_t n = VD_TRY(count_arg(args[1]));
    std::string scratch;
    const std::string_view s = text_of(args[0], scratch);
    const size_t length = vt::cp_count(s);
    return Variant(std::string(vt::cp_substr(s, length > n ? length - n : 0)));
}

Result<Variant> mid(Vm&, BuiltinArgs& args) {
    const uint64_t start = VD_TRY(count_arg(args[1]));
    uint64_t length = std::numeric_limits<uint64_t>::max();
    if (args.size() >= 3) length = VD_TRY(count_arg(args[2]));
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

// Letter case is ignored by comparing the first character of each
// character's upper-case mapping; one pass over the text with a failure table.
Result<Variant> instr(Vm&, BuiltinArgs& args) {
    uint64_t start = 1;
    size_t first = 0;
    if (args.size() >= 3) {
        start = VD_TRY(count_arg(args[0]));
        first = 1;
    }
    std::string scratch1, scratch2;
    const std::string_view s1 = text_of(args[first], scratch1);
    const std::string_view s2 = text_of(args[first + 1], scratch2);
    if (s2.empty()) return count_result(start);
    std::u32string key;
    for (size_t pos = 0; pos < s2.size();) key.push_back(vt::upper_first(vt::utf8_next(s2, pos)));
    vt::CodePointMatcher matcher(key);
    const uint64_t skip = start == 0 ? 0 : start - 1;
    uint64_t index = 0;
    for (size_t pos = 0; pos < s1.size(); ++index) {
        const auto byte = static_cast<unsigned char>(s1[pos]);
        char32_t c = byte;
        if (byte < 0x80) {
            ++pos;
            if (byte >= 'a' && byte <= 'z') c = byte - 32;
        } else {
            c = vt::upper_first(vt::utf8_next(s1, pos));
        }
        if (index < skip) continue;
        if (matcher.feed(c)) return count_result(index + 2 - key.size());
    }
    return Variant(int64_t{0});
}

Result<Variant> replace(Vm& vm, BuiltinArgs& args) {
    std::string scratch, find_scratch, repl_scratch;
    const std::string_view s = text_of(args[0], scratch);
    const std::string_view find = text_of(args[1], find_scratch);
    const std::string_view repl = text_of(args[2], repl_scratch);
    if (find.empty()) return Variant(take_text(args, 0));
    const vt::ByteFinder finder(find);
    // A result that can grow is measured before it is built; one that
    // cannot is at most as long as the text.
    uint64_t out_size = s.size();
    if (repl.size() > find.size()) {
        const uint64_t n = finder.count(s);
        if (n == 0) return Variant(take_text(args, 0));
        out_size = uint64_t(s.size()) + n * uint64_t(repl.size() - find.size());
        VD_CHECK(check_result_bytes(vm, out_size));
    }
    std::string out;
    out.reserve(out_size);
    size_t from = 0;
    for (size_t at = finder.find(s); at != vt::ByteFinder::npos; at = finder.find(s, from)) {
        out.append(s.substr(from, at - from));
        out.append(repl);
        from = at + find.size();
    }
    out.append(s.substr(from));
    VD_CHECK(check_result_bytes(vm, out.size()));
    return Variant(std::move(out));
}

Result<Variant> split(Vm& vm, BuiltinArgs& args) {
    std::string scratch, delim_scratch;
    const std::string_view s = text_of(args[0], scratch);
    const std::string_view delim = args.size() >= 2 ? text_of(args[1], delim_scratch) : std::string_view(" ");
    std::vector<Variant> pieces;
    if (s.empty()) {
        pieces.emplace_back(std::string());
    } else if (delim.empty()) {
        const uint64_t n = vt::cp_count(s) + 2;
        VD_CHECK(check_result_elements(vm, n));
        pieces.reserve(n);
        pieces.emplace_back(std::string());
        for (size_t pos = 0; pos < s.size();) {
            const size_t at = pos;
            vt::utf8_next(s, pos);
            pieces.emplace_back(std::string(s.substr(at, pos - at)));
        }
        pieces.emplace_back(std::string());
    } else {
        const vt::ByteFinder finder(delim);
        const uint64_t n = finder.count(s) + 1;
        VD_CHECK(check_result_elements(vm, n));
        pieces.reserve(n);
        size_t from = 0;
        for (size_t at = finder.find(s); at != vt::ByteFinder::npos; at = finder.find(s, from)) {
            pieces.emplace_back(std::string(s.substr(from, at - from)));
            from = at + delim.size();
        }
        pieces.emplace_back(std::string(s.substr(from)));
    }
    return Variant(vt::VbaArray::from_vec(std::move(pieces)));
}

Result<Variant> join(Vm& vm, BuiltinArgs& args) {
    std::string delim_scratch;
    const std::string_view delim = args.size() >= 2 ? text_of(args[1], delim_scratch) : std::string_view(" ");
    const Variant& list = args[0];
    if (!list.is_array() && !list.is_vba_array()) return Variant(vba_to_str(list));
    const auto& items = list.is_array() ? list.as_array().values : list.as_vba_array().elements;
    if (items.empty()) return Variant(std::string());
    uint64_t total = uint64_t(delim.size()) * (items.size() - 1);
    for (const Variant& v : items) total += v.is_str() ? v.as_str().size() : vba_to_str(v).size();
    VD_CHECK(check_result_bytes(vm, total));
    std::string out;
    out.reserve(total);
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out.append(delim);
        if (items[i].is_str()) {
            out.append(items[i].as_str());
        } else {
            out.append(vba_to_str(items[i]));
        }
    }
    return Variant(std::move(out));
}

Result<Variant> chr(Vm&, BuiltinArgs& args) {
    const double d = VD_TRY(to_f64(args[0]));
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
