// Text, number-formatting and regular-expression worksheet functions.
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "types/number.h"
#include "types/unicode.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::utf8_append;
using verdamo_types::utf8_next;

namespace {

Variant value_error() { return Variant::error(ExcelError::Value); }

// Every text a function hands back passes the length cap.
Variant text_result(std::string s) {
    if (text_too_long(s)) return value_error();
    return Variant(std::move(s));
}

Result<std::string> text_arg(const CallContext& ctx, size_t i) {
    const Variant v = VD_TRY(ctx.eval(i));
    return to_str(v);
}

bool is_scalar_value(uint64_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

Result<Variant> func_clean(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("CLEAN requires 1 argument");
    std::string s = VD_TRY(text_arg(ctx, 0));
    // C0 controls are single bytes in UTF-8 and never occur inside a sequence.
    std::erase_if(s, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    return text_result(std::move(s));
}

Result<Variant> func_exact(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("EXACT requires 2 arguments");
    const std::string a = VD_TRY(text_arg(ctx, 0));
    const std::string b = VD_TRY(text_arg(ctx, 1));
    return Variant(a == b);
}

Result<Variant> func_lower(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("LOWER requires 1 argument");
    const std::string s = VD_TRY(text_arg(ctx, 0));
    return text_result(verdamo_types::to_lower(s));
}

Result<Variant> func_upper(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("UPPER requires 1 argument");
    const std::string s = VD_TRY(text_arg(ctx, 0));
    return text_result(verdamo_types::to_upper(s));
}

// The first character of a character's full case mapping.
char32_t first_of_mapping(char32_t cp, bool upper) {
    if (cp < 0x80) {
        if (upper && cp >= 'a' && cp <= 'z') return cp - 32;
        if (!upper && cp >= 'A' && cp <= 'Z') return cp + 32;
        return cp;
    }
    std::string one;
    utf8_append(one, cp);
    const std::string mapped = upper ? verdamo_types::to_upper(one) : verdamo_types::to_lower(one);
    if (mapped.empty()) return cp;
    size_t pos = 0;
    return utf8_next(mapped, pos);
}

Result<Variant> func_proper(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("PROPER requires 1 argument");
    const std::string s = VD_TRY(text_arg(ctx, 0));
    std::string out;
    out.reserve(s.size());
    bool word_start = true;
    for (size_t pos = 0; pos < s.size();) {
        const char32_t cp = utf8_next(s, pos);
        utf8_append(out, first_of_mapping(cp, word_start));
        // Letters and digits continue a word; everything else ends it.
        word_start = !(verdamo_types::is_alphabetic(cp) || verdamo_types::is_numeric(cp));
    }
    return text_result(std::move(out));
}

Result<Variant> func_trim(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("TRIM requires 1 argument");
    const std::string s = VD_TRY(text_arg(ctx, 0));
    std::string out;
    out.reserve(s.size());
    bool gap = false;
    for (size_t pos = 0; pos < s.size();) {
        const size_t at = pos;
        const char32_t cp = utf8_next(s, pos);
        if (verdamo_types::is_white_space(cp)) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out.append(s, at, pos - at);
    }
    return text_result(std::move(out));
}

Result<Variant> func_char(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("CHAR requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    const uint32_t code = verdamo_types::sat_f64_to_u32(std::trunc(x));
    if (!is_scalar_value(code)) return failf("CHAR: invalid code {}", code);
    std::string out;
    utf8_append(out, code);
    return Variant(std::move(out));
}

Result<Variant> func_code(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("CODE requires 1 argument");
    const std::string s = VD_TRY(text_arg(ctx, 0));
    if (s.empty()) return fail("CODE: empty string");
    size_t pos = 0;
    return Variant(int64_t{utf8_next(s, pos)});
}

Result<Variant> func_unicode(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("UNICODE requires 1 argument");
    const std::string s = VD_TRY(text_arg(ctx, 0));
    if (s.empty()) return value_error();
    size_t pos = 0;
    return Variant(int64_t{utf8_next(s, pos)});
}

Result<Variant> func_unichar(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("UNICHAR requires 1 argument");
    const Variant v = VD_TRY(ctx.eval(0));
    const auto x = to_float(v);
    if (!x) return value_error();
    const double d = *x;
    if (!std::isfinite(d) || d != std::trunc(d) || d < 1 || d > 0x10FFFF) return value_error();
    const auto code = static_cast<uint32_t>(d);
    if (!is_scalar_value(code)) return value_error();
    std::string out;
    utf8_append(out, code);
    return Variant(std::move(out));
}

Result<Variant> func_len(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("LEN requires 1 argument");
    const std::string s = VD_TRY(text_arg(ctx, 0));
    return Variant(static_cast<int64_t>(verdamo_types::cp_count(s)));
}

Result<Variant> func_rept(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("REPT requires 2 arguments");
    const std::string s = VD_TRY(text_arg(ctx, 0));
    const double x = VD_TRY(ctx.number(1));
    const int64_t count = verdamo_types::sat_f64_to_i64(std::trunc(x));
    if (count < 0) return value_error();
    if (count == 0 || s.empty()) return Variant(std::string());
    // Refuse an over-long result before allocating any of it.
    const uint64_t chars = verdamo_types::cp_count(s);
    if (static_cast<uint64_t>(count) > MAX_TEXT_CHARS || chars * static_cast<uint64_t>(count) > MAX_TEXT_CHARS)
        return value_error();
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) out += s;
    return Variant(std::move(out));
}

Result<Variant> func_concatenate(const CallContext& ctx) {
    std::string out;
    bool too_long = false;
    for (size_t i = 0; i < ctx.argc(); ++i) {
        // Later arguments are still evaluated once the text is over the cap,
        // so their failures travel as they would otherwise.
        const Variant v = VD_TRY(ctx.eval(i));
        if (too_long) continue;
        append_str(out, v);
        if (text_too_long(out)) {
            too_long = true;
            out = std::string();
        }
    }
    if (too_long) return value_error();
    return Variant(std::move(out));
}

Result<Variant> func_textjoin(const CallContext& ctx) {
    if (ctx.argc() < 3) return fail("TEXTJOIN requires at least 3 arguments");
    const std::string delimiter = VD_TRY(text_arg(ctx, 0));
    const Variant flag = VD_TRY(ctx.eval(1));
    const bool ignore_empty = is_truthy(flag);
    const std::vector<Variant> values = VD_TRY(collect_all(ctx.args.subspan(2), ctx.cells));
    std::string out;
    std::string piece;
    bool first = true;
    for (const auto& v : values) {
        piece.clear();
        append_str(piece, v);
        if (ignore_empty && piece.empty()) continue;
        if (!first) out += delimiter;
        first = false;
        out += piece;
        if (text_too_long(out)) return value_error();
    }
    return Variant(std::move(out));
}

Result<Variant> func_phonetic(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("PHONETIC requires 1 argument");
    Variant v = VD_TRY(ctx.eval(0));
    if (v.is_str()) return text_result(std::move(v.as_str()));
    if (v.is_empty()) return Variant(std::string());
    return value_error();
}

// Full-width katakana with a half-width form, in the order of U+FF71..U+FF9D.
constexpr std::array<char16_t, 45> WIDE_KATAKANA = {
    0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7,
    0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD,
    0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3,
};

constexpr char32_t WIDE_OFFSET = 0xFEE0;  // U+FF01 - U+0021

char32_t to_half_width(char32_t cp) {
    if (cp >= 0xFF01 && cp <= 0xFF5E) return cp - WIDE_OFFSET;
    if (cp == 0x3000) return 0x20;
    if (cp >= 0x30A2 && cp <= 0x30F3) {
        for (size_t i = 0; i < WIDE_KATAKANA.size(); ++i)
            if (WIDE_KATAKANA[i] == cp) return 0xFF71 + static_cast<char32_t>(i);
    }
    return cp;
}

char32_t to_full_width(char32_t cp) {
    if (cp >= 0x21 && cp <= 0x7E) return cp + WIDE_OFFSET;
    if (cp == 0x20) return 0x3000;
    return cp;
}

Result<Variant> map_chars(const CallContext& ctx, char32_t (*map)(char32_t)) {
    const std::string s = VD_TRY(text_arg(ctx, 0));
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) utf8_append(out, map(utf8_next(s, pos)));
    return text_result(std::move(out));
}

Result<Variant> func_asc(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("ASC requires 1 argument");
    return map_chars(ctx, to_half_width);
}

// JIS and DBCS share this implementation and its message.
Result<Variant> func_jis(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("JIS requires 1 argument");
    return map_chars(ctx, to_full_width);
}

}  // namespace

void register_text_functions(Registry& r) {
    r.add(Op::Clean, func_clean);
    r.add(Op::Exact, func_exact);
    r.add(Op::Lower, func_lower);
    r.add(Op::Upper, func_upper);
    r.add(Op::Proper, func_proper);
    r.add(Op::Trim, func_trim);
    r.add(Op::Char, func_char);
    r.add(Op::Code, func_code);
    r.add(Op::Unichar, func_unichar);
    r.add(Op::Unicode, func_unicode);
    r.add(Op::Len, func_len);
    r.add(Op::Rept, func_rept);
    r.add(Op::Concatenate, func_concatenate);
    r.add(Op::Textjoin, func_textjoin);
    r.add(Op::Phonetic, func_phonetic);
    r.add(Op::Asc, func_asc);
    r.add(Op::Jis, func_jis);
}

}  // namespace formula::eval
