// Text, number-formatting and regular-expression worksheet functions:
// characters, case and joining; substrings, search and replace (by character
// and by byte width); number and text conversion; splitting at delimiters;
// regular expressions.
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include "formula/functions/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "formula/eval/collect.h"
#include "formula/eval/date_system.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/pass_cache.h"
#include "formula/eval/tail.h"
#include "formula/functions/criteria.h"
#include "formula/functions/element_shape.h"
#include "types/number.h"
#include "types/number_format.h"
#include "types/unicode.h"
#include "types/work_memory.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::utf8_append;
using verdamo_types::utf8_next;

namespace {

Variant value_error() { return Variant::error(ExcelError::Value); }
Variant na_error() { return Variant::error(ExcelError::NA); }
Variant num_error() { return Variant::error(ExcelError::Num); }

// Every text a function hands back passes the length cap.
Variant text_result(std::string s) {
    if (text_too_long(s)) return value_error();
    return Variant(std::move(s));
}

// An error value is no text: it fails with its literal, which stands for
// that error (failures.h), so LEN(1/0) is #DIV/0!.
Result<std::string> text_arg(const CallContext& ctx, size_t i) {
    const Variant v = VD_TRY(ctx.eval(i));
    if (v.is_error()) return fail(std::string(verdamo_types::error_literal(v.as_error())));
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
    VD_CHECK(verdamo_types::reserve_admitted(out, s.size()));
    bool word_start = true;
    for (size_t pos = 0; pos < s.size();) {
        const char32_t cp = utf8_next(s, pos);
        utf8_append(out, first_of_mapping(cp, word_start));
        // Only letters continue a word: digits, apostrophes and every other
        // character start a new one (76budget gives 76Budget).
        word_start = !verdamo_types::is_alphabetic(cp);
    }
    return text_result(std::move(out));
}

// Only the space character counts: leading and trailing ones go, and every
// run inside becomes one. Tabs, line breaks and no-break spaces stay.
Result<Variant> func_trim(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("TRIM requires 1 argument");
    const std::string s = VD_TRY(text_arg(ctx, 0));
    std::string out;
    VD_CHECK(verdamo_types::reserve_admitted(out, s.size()));
    bool gap = false;
    for (const char c : s) {
        if (c == ' ') {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out += c;
    }
    return text_result(std::move(out));
}

// CHAR and CODE count in the application's character set, Windows-1252: its
// codes 128 to 159 are the euro sign, typographic quotes and the like (the
// five it leaves unassigned stand for themselves), every other code is the
// Latin-1 code point it equals.
constexpr char32_t CP1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t cp1252_char(uint32_t code) { return code >= 0x80 && code < 0xA0 ? CP1252_HIGH[code - 0x80] : code; }

// The code of a character in that set; one it lacks is written as "?" (63).
int64_t cp1252_code(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    for (uint32_t i = 0; i < 32; ++i)
        if (CP1252_HIGH[i] == cp) return 0x80 + i;
    return '?';
}

Result<Variant> func_char(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("CHAR requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    // 0 and below, like 256 and above, name no character.
    const uint32_t code = verdamo_types::sat_f64_to_u32(std::trunc(x));
    if (code < 1 || code > 255) return failf("CHAR: invalid code {}", code);
    std::string out;
    utf8_append(out, cp1252_char(code));
    return Variant(std::move(out));
}

Result<Variant> func_code(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("CODE requires 1 argument");
    const std::string s = VD_TRY(text_arg(ctx, 0));
    if (s.empty()) return fail("CODE: empty string");
    size_t pos = 0;
    return Variant(cp1252_code(utf8_next(s, pos)));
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
    if (x < 0) return value_error();
    const int64_t count = verdamo_types::sat_f64_to_i64(std::trunc(x));
    if (count == 0 || s.empty()) return Variant(std::string());
    // Refuse an over-long result before allocating any of it.
    const uint64_t chars = verdamo_types::cp_count(s);
    if (static_cast<uint64_t>(count) > MAX_TEXT_CHARS || chars * static_cast<uint64_t>(count) > MAX_TEXT_CHARS)
        return value_error();
    std::string out;
    VD_CHECK(verdamo_types::reserve_admitted(out, s.size() * static_cast<size_t>(count)));
    for (int64_t i = 0; i < count; ++i) out += s;
    return Variant(std::move(out));
}

Result<Variant> func_concatenate(const CallContext& ctx) {
    if (ctx.name == "CONCAT") {
        // CONCAT joins every value of its ranges and arrays; the first error
        // among them is the result.
        // A blank joins nothing.
        const std::vector<Variant> values = VD_TRY(collect_all(ctx.args, ctx.cells, Blanks::Skipped));
        std::string out;
        for (size_t i = 0; i < values.size(); ++i) {
            VD_CHECK(verdamo_types::work_tick_at(i));
            const Variant& v = values[i];
            if (v.is_error()) return v;
            append_str(out, v);
            if (text_too_long(out)) return value_error();
        }
        return Variant(std::move(out));
    }
    std::string out;
    bool too_long = false;
    std::optional<Variant> error;
    for (size_t i = 0; i < ctx.argc(); ++i) {
        // Later arguments are still evaluated once the text is over the cap,
        // so their failures travel as they would otherwise.
        const Variant v = VD_TRY(ctx.eval(i));
        if (v.is_error() && !error) error = v;
        if (too_long || error) continue;
        append_str(out, v);
        if (text_too_long(out)) {
            too_long = true;
            out = std::string();
        }
    }
    if (error) return *error;
    if (too_long) return value_error();
    return Variant(std::move(out));
}

Result<Variant> func_textjoin(const CallContext& ctx) {
    if (ctx.argc() < 3) return fail("TEXTJOIN requires at least 3 arguments");
    // A range or array of delimiters is used in turn.
    std::vector<std::string> delimiters;
    for (const Variant& d : VD_TRY(collect_values(ctx.arg(0), ctx.cells))) {
        if (d.is_error()) return d;
        delimiters.push_back(to_str(d));
    }
    if (delimiters.empty()) delimiters.emplace_back();
    size_t joins = 0;
    const Variant flag = VD_TRY(ctx.eval(1));
    const bool ignore_empty = is_truthy(flag);
    // Blank cells join nothing when empty texts are ignored; an array's tail
    // (IF(A:A="x",B:B,"")) is joined run by run, as far as the text may grow.
    const TailsScope tails(true);
    const std::vector<Variant> values =
        VD_TRY(collect_all(ctx.args.subspan(2), ctx.cells, ignore_empty ? Blanks::Skipped : Blanks::Kept));
    std::string out;
    std::string piece;
    bool first = true;
    std::optional<Variant> error;
    bool too_long = false;
    const bool silent = std::all_of(delimiters.begin(), delimiters.end(), [](const std::string& d) { return d.empty(); });
    auto join = [&](const Variant& v, uint64_t count) {
        if (v.is_error()) {
            error = v;
            return false;
        }
        piece.clear();
        append_str(piece, v);
        if (ignore_empty && piece.empty()) return true;
        if (piece.empty() && silent) {
            // Nothing joined between nothing: the text stays as it is, though
            // what follows is no longer first (count is never 0: a tail
            // stands for one row or column at least).
            first = false;
            return true;
        }
        for (uint64_t k = 0; k < count; ++k) {
            if (!first) out += delimiters[joins++ % delimiters.size()];
            first = false;
            out += piece;
            if (text_too_long(out)) {
                too_long = true;
                return false;
            }
        }
        return true;
    };
    for (size_t i = 0; i < values.size(); ++i) {
        VD_CHECK(verdamo_types::work_tick_at(i));
        const Variant& v = values[i];
        const bool going = has_tail(v) ? (each_run(v.as_array(), join), !error && !too_long) : join(v, 1);
        if (!going) break;
    }
    if (error) return std::move(*error);
    if (too_long) return value_error();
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

// Half-width katakana and punctuation U+FF61..U+FF70 and the marks
// U+FF9E..U+FF9F in their full-width forms (U+FF71..U+FF9D use
// WIDE_KATAKANA).
constexpr std::array<char16_t, 16> WIDE_KANA_PUNCTUATION = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3,
    0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC,
};

// Widened as the double-byte character set writes them: the quotes as
// typographic quotes, the backslash as the yen sign.
char32_t to_full_width(char32_t cp) {
    switch (cp) {
    case U' ': return 0x3000;
    case U'\'': return 0x2019;
    case U'"': return 0x201D;
    case U'`': return 0x2018;
    case U'\\': return 0xFFE5;
    default: break;
    }
    if (cp >= 0x21 && cp <= 0x7E) return cp + WIDE_OFFSET;
    if (cp >= 0xFF61 && cp <= 0xFF70) return WIDE_KANA_PUNCTUATION[cp - 0xFF61];
    if (cp >= 0xFF71 && cp <= 0xFF9D) return WIDE_KATAKANA[cp - 0xFF71];
    if (cp == 0xFF9E) return 0x309B;
    if (cp == 0xFF9F) return 0x309C;
    return cp;
}

// A half-width voiced (U+FF9E) or semi-voiced (U+FF9F) mark joins the
// full-width kana before it where that kana has such a form: ｶﾞ is ガ, ﾊﾟ is パ.
std::optional<char32_t> joined_with_mark(char32_t kana, char32_t mark) {
    const bool voiced = mark == 0xFF9E;
    // カ to チ at every other code point, then ツ, テ, ト.
    if (voiced && kana >= 0x30AB && kana <= 0x30C1 && (kana - 0x30AB) % 2 == 0) return kana + 1;
    if (voiced && (kana == 0x30C4 || kana == 0x30C6 || kana == 0x30C8)) return kana + 1;
    // ハ, ヒ, フ, ヘ, ホ take either mark.
    if (kana >= 0x30CF && kana <= 0x30DB && (kana - 0x30CF) % 3 == 0) return kana + (voiced ? 1 : 2);
    return std::nullopt;
}

Result<Variant> map_chars(const CallContext& ctx, char32_t (*map)(char32_t)) {
    const std::string s = VD_TRY(text_arg(ctx, 0));
    std::string out;
    VD_CHECK(verdamo_types::reserve_admitted(out, s.size()));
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
    const std::u32string text = verdamo_types::utf8_to_u32(VD_TRY(text_arg(ctx, 0)));
    std::u32string out;
    VD_CHECK(verdamo_types::reserve_admitted(out, text.size()));
    for (size_t i = 0; i < text.size(); ++i) {
        out += to_full_width(text[i]);
        if (i + 1 < text.size() && (text[i + 1] == 0xFF9E || text[i + 1] == 0xFF9F)) {
            if (const auto joined = joined_with_mark(out.back(), text[i + 1])) {
                out.back() = *joined;
                ++i;
            }
        }
    }
    return text_result(verdamo_types::u32_to_utf8(out));
}


// ---------------------------------------------------------------------------
// Shared argument readers of the substring, conversion and splitting functions.

// An argument position that exists and was not left empty (F(a,,b)).
bool given(const CallContext& ctx, size_t i) {
    return i < ctx.argc() && ctx.arg(i).kind() != ast::FormulaExpr::Kind::Empty;
}

// A count or position that must be at least `least` before truncation
// (LEFT's count from 0, MID's start from 1): nothing below it, for #VALUE!.
Result<std::optional<uint64_t>> bounded_count_arg(const CallContext& ctx, size_t i, double least) {
    const double x = VD_TRY(ctx.number(i));
    if (x < least) return std::optional<uint64_t>();
    return std::optional<uint64_t>(verdamo_types::sat_f64_to_u64(std::trunc(x)));
}

// Truncated toward zero to a signed 32-bit integer, saturating; NaN gives 0.
Result<int32_t> whole_arg(const CallContext& ctx, size_t i) {
    const double x = VD_TRY(ctx.number(i));
    return verdamo_types::sat_f64_to_i32(std::trunc(x));
}

bool is_whole(double x) { return std::isfinite(x) && x == std::trunc(x); }

// A 0-or-1 switch (match_mode, match_end): nothing when the number is not
// exactly 0 or 1, which the callers answer with #VALUE!.
Result<std::optional<bool>> mode_arg(const CallContext& ctx, size_t i) {
    const double x = VD_TRY(to_float(VD_TRY(ctx.whole(i))));
    if (x == 0) return std::optional<bool>(false);
    if (x == 1) return std::optional<bool>(true);
    return std::optional<bool>();
}

// A result text built piece by piece while counting its characters; once past
// the cap it drops what it holds and takes nothing more, so an over-long
// result is refused without being built.
class CappedText {
public:
    void add(std::string_view piece) {
        if (over_) return;
        chars_ += verdamo_types::cp_count(piece);
        if (chars_ > MAX_TEXT_CHARS) {
            over_ = true;
            std::string().swap(text_);
            return;
        }
        text_ += piece;
    }
    bool over() const { return over_; }
    Variant finish() { return over_ ? value_error() : Variant(std::move(text_)); }

private:
    std::string text_;
    uint64_t chars_ = 0;
    bool over_ = false;
};

// The text of a value as to_str writes it, into a capped result.
void append_capped(CappedText& out, const Variant& v) {
    if (v.is_str()) {
        out.add(v.as_str());
        return;
    }
    if (!v.is_array() && !v.is_vba_array()) {
        out.add(to_str(v));
        return;
    }
    const auto& items = v.is_array() ? v.as_array().values : v.as_vba_array().elements;
    for (size_t i = 0; i < items.size() && !out.over(); ++i) {
        if (i) out.add(", ");
        append_capped(out, items[i]);
    }
}

// Every occurrence of `token` replaced, left to right, resuming after each.
void replace_all(std::string& s, std::string_view token, std::string_view by) {
    std::string out;
    size_t from = 0;
    for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, from)) {
        out.append(s, from, at - from);
        out += by;
        from = at + token.size();
    }
    if (from == 0) return;
    out.append(s, from);
    s = std::move(out);
}

// ---------------------------------------------------------------------------
// Substrings, search and replace by character.

Result<Variant> left_right(const CallContext& ctx, bool left) {
    const std::string_view name = left ? "LEFT" : "RIGHT";
    if (ctx.argc() < 1 || ctx.argc() > 2) return failf("{} requires 1 or 2 arguments", name);
    const std::u32string s = verdamo_types::utf8_to_u32(VD_TRY(text_arg(ctx, 0)));
    const auto n = ctx.argc() == 2 ? VD_TRY(bounded_count_arg(ctx, 1, 0)) : std::optional<uint64_t>(1);
    if (!n) return value_error();
    const size_t take = static_cast<size_t>(std::min<uint64_t>(*n, s.size()));
    const std::u32string_view v(s);
    return text_result(verdamo_types::u32_to_utf8(left ? v.substr(0, take) : v.substr(s.size() - take)));
}

Result<Variant> func_left(const CallContext& ctx) { return left_right(ctx, true); }
Result<Variant> func_right(const CallContext& ctx) { return left_right(ctx, false); }

Result<Variant> func_mid(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("MID requires 3 arguments");
    const std::u32string s = verdamo_types::utf8_to_u32(VD_TRY(text_arg(ctx, 0)));
    const auto start = VD_TRY(bounded_count_arg(ctx, 1, 1));
    const auto n = VD_TRY(bounded_count_arg(ctx, 2, 0));
    if (!start || !n) return value_error();
    const uint64_t skip = *start - 1, count = *n;
    if (skip >= s.size()) return Variant(std::string());
    const size_t take = static_cast<size_t>(std::min<uint64_t>(count, s.size() - skip));
    return text_result(verdamo_types::u32_to_utf8(std::u32string_view(s).substr(skip, take)));
}

// FIND's and SEARCH's start: from 1 to the length of the text searched
// (whole characters, truncated); anything else, an empty text included, is
// #VALUE!. Omitted, 1.
Result<std::optional<uint64_t>> search_skip(const CallContext& ctx, size_t length) {
    const auto start = ctx.argc() == 3 ? VD_TRY(bounded_count_arg(ctx, 2, 1)) : std::optional<uint64_t>(1);
    if (!start || *start > length) return std::optional<uint64_t>();
    return std::optional<uint64_t>(*start - 1);
}

Result<Variant> func_find(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 3) return fail("FIND requires 2 or 3 arguments");
    const std::u32string needle = verdamo_types::utf8_to_u32(VD_TRY(text_arg(ctx, 0)));
    const std::u32string within = verdamo_types::utf8_to_u32(VD_TRY(text_arg(ctx, 1)));
    const auto skip = VD_TRY(search_skip(ctx, within.size()));
    if (!skip) return value_error();
    // The empty text is found at the start.
    const size_t at = within.find(needle, static_cast<size_t>(*skip));
    if (at == std::u32string::npos) return fail("FIND: value not found");
    return Variant(static_cast<int64_t>(at + 1));
}

// SEARCH's pattern, folded: a "~" at its end escapes nothing and stands for
// nothing, so SEARCH("~","Hi ~Bang!") finds the empty text at the start.
Result<std::u32string> search_pattern(const CallContext& ctx) {
    std::u32string pattern = verdamo_types::simple_case_fold_u32(VD_TRY(text_arg(ctx, 0)));
    size_t tildes = 0;
    while (tildes < pattern.size() && pattern[pattern.size() - 1 - tildes] == U'~') ++tildes;
    if (tildes % 2 == 1) pattern.pop_back();
    return pattern;
}

// SEARCH compares both sides folded character by character (simple case
// folding), so positions stay aligned and every text finds itself.
Result<Variant> func_search(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 3) return fail("SEARCH requires 2 or 3 arguments");
    const std::u32string pattern = VD_TRY(search_pattern(ctx));
    const std::u32string within = verdamo_types::simple_case_fold_u32(VD_TRY(text_arg(ctx, 1)));
    const auto skip = VD_TRY(search_skip(ctx, within.size()));
    if (!skip) return value_error();
    // The position just after the last character is tried too.
    const auto at = wildcard_search(within, pattern, static_cast<size_t>(*skip), within.size());
    if (!at) return fail("SEARCH: value not found");
    return Variant(static_cast<int64_t>(*at + 1));
}

Result<Variant> func_replace(const CallContext& ctx) {
    if (ctx.argc() != 4) return fail("REPLACE requires 4 arguments");
    const std::u32string old_text = verdamo_types::utf8_to_u32(VD_TRY(text_arg(ctx, 0)));
    const auto start = VD_TRY(bounded_count_arg(ctx, 1, 1));
    const auto chars = VD_TRY(bounded_count_arg(ctx, 2, 0));
    const std::string new_text = VD_TRY(text_arg(ctx, 3));
    if (!start || !chars) return value_error();
    const uint64_t skip = *start - 1, count = *chars;
    const uint64_t len = old_text.size();
    // A start beyond the end appends; a huge count reaches the end.
    const uint64_t head = std::min(skip, len);
    const uint64_t tail_from = skip > len ? len : std::min(len, skip + std::min(count, len));
    if (head + verdamo_types::cp_count(new_text) + (len - tail_from) > MAX_TEXT_CHARS) return value_error();
    const std::u32string_view v(old_text);
    std::string out = verdamo_types::u32_to_utf8(v.substr(0, head));
    out += new_text;
    out += verdamo_types::u32_to_utf8(v.substr(tail_from));
    return text_result(std::move(out));
}

// Byte offset of the character after the one starting at `at`.
size_t next_char(std::string_view s, size_t at) {
    utf8_next(s, at);
    return at;
}

Result<Variant> func_substitute(const CallContext& ctx) {
    if (ctx.argc() < 3 || ctx.argc() > 4) return fail("SUBSTITUTE requires 3 or 4 arguments");
    const std::string text = VD_TRY(text_arg(ctx, 0));
    const std::string old_text = VD_TRY(text_arg(ctx, 1));
    const std::string new_text = VD_TRY(text_arg(ctx, 2));
    if (old_text.empty()) return text_result(text);
    const uint64_t text_chars = verdamo_types::cp_count(text);
    const uint64_t old_chars = verdamo_types::cp_count(old_text);
    const uint64_t new_chars = verdamo_types::cp_count(new_text);
    const std::string_view t(text);
    if (ctx.argc() == 4) {
        // Occurrences begin at every character, overlapping ones included.
        const auto which = VD_TRY(bounded_count_arg(ctx, 3, 1));
        if (!which) return value_error();
        const uint64_t instance = *which;
        uint64_t seen = 0;
        for (size_t at = t.find(old_text); at != std::string_view::npos; at = t.find(old_text, next_char(t, at))) {
            if (++seen != instance) continue;
            if (text_chars - old_chars + new_chars > MAX_TEXT_CHARS) return value_error();
            std::string out;
            VD_CHECK(verdamo_types::reserve_admitted(out, text.size() - old_text.size() + new_text.size()));
            out.append(t.substr(0, at));
            out += new_text;
            out.append(t.substr(at + old_text.size()));
            return Variant(std::move(out));
        }
        return text_result(text);
    }
    // Every occurrence, left to right, resuming after each one. Count them
    // first so an over-long result is refused before it is built.
    uint64_t found = 0;
    for (size_t at = t.find(old_text); at != std::string_view::npos; at = t.find(old_text, at + old_text.size()))
        ++found;
    if (text_chars - found * old_chars + found * new_chars > MAX_TEXT_CHARS) return value_error();
    std::string out = text;
    replace_all(out, old_text, new_text);
    return Variant(std::move(out));
}

// ---------------------------------------------------------------------------
// The byte-width variants: a character below U+0080 counts 1, any other 2.

uint64_t byte_width(char32_t cp) { return cp < 0x80 ? 1 : 2; }

// Characters of a text with the byte offset at which each begins; offsets has
// one more entry, the total width.
struct WideText {
    std::u32string chars;
    std::vector<uint64_t> offsets;
};

WideText wide_text(std::string_view s, bool fold) {
    WideText w;
    w.chars = verdamo_types::utf8_to_u32(s);
    verdamo_types::reserve_asked(w.offsets, w.chars.size() + 1);
    uint64_t at = 0;
    for (char32_t c : w.chars) {
        w.offsets.push_back(at);
        at += byte_width(c);
    }
    w.offsets.push_back(at);
    // Offsets count the characters as written; folding maps one for one.
    if (fold)
        for (char32_t& c : w.chars) c = verdamo_types::simple_case_fold(c);
    return w;
}

// The first character that begins at or after byte `skip`.
size_t first_char_at(const WideText& w, uint64_t skip) {
    return static_cast<size_t>(std::lower_bound(w.offsets.begin(), w.offsets.end() - 1, skip) - w.offsets.begin());
}

// FINDB and SEARCHB take a start that must be a whole number from 1.
Result<std::optional<uint64_t>> strict_skip(const CallContext& ctx, size_t i) {
    if (i >= ctx.argc()) return std::optional<uint64_t>(0);
    const double x = VD_TRY(ctx.number(i));
    if (!is_whole(x) || x < 1) return std::optional<uint64_t>();
    return std::optional<uint64_t>(verdamo_types::sat_f64_to_u64(x) - 1);
}

Result<Variant> func_lenb(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("LENB requires 1 argument");
    const std::string s = VD_TRY(text_arg(ctx, 0));
    uint64_t width = 0;
    for (size_t pos = 0; pos < s.size();) width += byte_width(utf8_next(s, pos));
    return Variant(static_cast<int64_t>(width));
}

Result<Variant> left_right_b(const CallContext& ctx, bool left) {
    const std::string_view name = left ? "LEFTB" : "RIGHTB";
    if (ctx.argc() < 1 || ctx.argc() > 2) return failf("{} requires 1 or 2 arguments", name);
    const WideText w = wide_text(VD_TRY(text_arg(ctx, 0)), false);
    const auto count = ctx.argc() == 2 ? VD_TRY(bounded_count_arg(ctx, 1, 0)) : std::optional<uint64_t>(1);
    if (!count) return value_error();
    const uint64_t limit = *count;
    // Whole characters while they fit; the first that does not ends the scan.
    const size_t n = w.chars.size();
    size_t taken = 0;
    uint64_t total = 0;
    while (taken < n) {
        const size_t i = left ? taken : n - 1 - taken;
        const uint64_t cw = w.offsets[i + 1] - w.offsets[i];
        if (total + cw > limit) break;
        total += cw;
        ++taken;
    }
    const std::u32string_view v(w.chars);
    return text_result(verdamo_types::u32_to_utf8(left ? v.substr(0, taken) : v.substr(n - taken)));
}

Result<Variant> func_leftb(const CallContext& ctx) { return left_right_b(ctx, true); }
Result<Variant> func_rightb(const CallContext& ctx) { return left_right_b(ctx, false); }

Result<Variant> func_midb(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("MIDB requires 3 arguments");
    const WideText w = wide_text(VD_TRY(text_arg(ctx, 0)), false);
    const auto start = VD_TRY(bounded_count_arg(ctx, 1, 1));
    const auto count = VD_TRY(bounded_count_arg(ctx, 2, 0));
    if (!start || !count) return value_error();
    const uint64_t skip = *start - 1, limit = *count;
    // A wide character straddling the start is dropped whole.
    const size_t first = first_char_at(w, skip);
    size_t end = first;
    uint64_t total = 0;
    for (; end < w.chars.size(); ++end) {
        const uint64_t cw = w.offsets[end + 1] - w.offsets[end];
        if (total + cw > limit) break;
        total += cw;
    }
    return text_result(verdamo_types::u32_to_utf8(std::u32string_view(w.chars).substr(first, end - first)));
}

Result<Variant> func_findb(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 3) return fail("FINDB requires 2 or 3 arguments");
    const std::u32string needle = verdamo_types::utf8_to_u32(VD_TRY(text_arg(ctx, 0)));
    const WideText w = wide_text(VD_TRY(text_arg(ctx, 1)), false);
    const auto skip = VD_TRY(strict_skip(ctx, 2));
    if (!skip) return fail("FINDB: invalid start position");
    if (needle.empty()) {
        if (*skip <= w.offsets.back()) return Variant(static_cast<int64_t>(*skip + 1));
        return fail("FINDB: value not found");
    }
    const size_t first = first_char_at(w, *skip);
    const size_t at = first < w.chars.size() ? w.chars.find(needle, first) : std::u32string::npos;
    if (at == std::u32string::npos) return fail("FINDB: value not found");
    return Variant(static_cast<int64_t>(w.offsets[at] + 1));
}

Result<Variant> func_searchb(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 3) return fail("SEARCHB requires 2 or 3 arguments");
    const std::u32string pattern = VD_TRY(search_pattern(ctx));
    const WideText w = wide_text(VD_TRY(text_arg(ctx, 1)), true);
    const auto skip = VD_TRY(strict_skip(ctx, 2));
    if (!skip) return fail("SEARCHB: invalid start position");
    if (w.chars.empty()) return fail("SEARCHB: value not found");
    // Only character starts are tried, not the position after the last one.
    const size_t first = first_char_at(w, *skip);
    const auto at = wildcard_search(w.chars, pattern, first, w.chars.size() - 1);
    if (!at) return fail("SEARCHB: value not found");
    return Variant(static_cast<int64_t>(w.offsets[*at] + 1));
}

Result<Variant> func_replaceb(const CallContext& ctx) {
    if (ctx.argc() != 4) return fail("REPLACEB requires 4 arguments");
    const WideText w = wide_text(VD_TRY(text_arg(ctx, 0)), false);
    const double start = VD_TRY(ctx.number(1));
    const double length = VD_TRY(ctx.number(2));
    if (!is_whole(start) || start < 1 || !is_whole(length) || length < 0)
        return fail("REPLACEB: invalid byte position or length");
    const std::string new_text = VD_TRY(text_arg(ctx, 3));
    const uint64_t s = verdamo_types::sat_f64_to_u64(start) - 1;
    const uint64_t len = verdamo_types::sat_f64_to_u64(length);
    const uint64_t e = len > std::numeric_limits<uint64_t>::max() - s ? std::numeric_limits<uint64_t>::max() : s + len;
    // Characters wholly before the span form the head, wholly after it the
    // tail; anything inside or straddling a boundary is dropped.
    const size_t n = w.chars.size();
    size_t head = 0;
    while (head < n && w.offsets[head + 1] <= s) ++head;
    size_t tail = head;
    while (tail < n && w.offsets[tail] < e) ++tail;
    if (head + verdamo_types::cp_count(new_text) + (n - tail) > MAX_TEXT_CHARS) return value_error();
    const std::u32string_view v(w.chars);
    std::string out = verdamo_types::u32_to_utf8(v.substr(0, head));
    out += new_text;
    out += verdamo_types::u32_to_utf8(v.substr(tail));
    return text_result(std::move(out));
}

// ---------------------------------------------------------------------------
// Number and text conversion.

// TEXT renders through the number format language. A text that reads as a
// number is that number; any other text goes to the format's text section.
// A Boolean is no number to format: it stays TRUE or FALSE whatever the
// format. Each distinct format text is parsed once per recalculation pass.
Result<Variant> func_text(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("TEXT requires 2 arguments");
    const Variant value = VD_TRY(ctx.eval(0));
    if (value.is_bool()) {
        if (Variant code = VD_TRY(ctx.eval(1)); code.is_error()) return code;
        return Variant(std::string(value.as_bool() ? "TRUE" : "FALSE"));
    }
    std::optional<double> number;
    if (value.is_str()) number = text_number(value.as_str());
    else number = VD_TRY(to_float(value));
    const Variant code_value = VD_TRY(ctx.eval(1));
    std::string scratch;
    if (!code_value.is_str()) scratch = to_str(code_value);
    const std::string_view code = code_value.is_str() ? std::string_view(code_value.as_str()) : scratch;
    const std::optional<verdamo_types::NumberFormat>* cached = nullptr;
    if (PassCache* pass = active_pass_cache()) cached = pass->number_format(code);
    std::optional<verdamo_types::NumberFormat> own;
    if (!cached) {
        own = verdamo_types::NumberFormat::parse(code);
        cached = &own;
    }
    if (!cached->has_value()) return value_error();
    const verdamo_types::NumberFormat& format = **cached;
    if (!number) return text_result(format.format_text(value.as_str()));
    verdamo_types::NumberFormatOptions options;
    if (date1904()) options.dates = verdamo_types::DateSystem::From1904;
    options.zero_without_minus = true;  // TEXT(-1/3,"0") is "0"
    auto text = format.format(*number, options);
    if (!text) return value_error();
    return text_result(std::move(*text));
}

Result<Variant> func_fixed(const CallContext& ctx) {
    if (ctx.argc() < 1 || ctx.argc() > 3) return fail("FIXED requires 1 to 3 arguments");
    const double x = VD_TRY(ctx.number(0));
    const int32_t decimals = ctx.argc() >= 2 ? VD_TRY(whole_arg(ctx, 1)) : 2;
    bool no_commas = false;
    if (ctx.argc() == 3) no_commas = is_truthy(VD_TRY(ctx.eval(2)));
    return Variant(VD_TRY(fixed_number(x, decimals, no_commas)));
}

Result<Variant> func_dollar(const CallContext& ctx) {
    if (ctx.argc() < 1 || ctx.argc() > 2) return fail("DOLLAR requires 1 or 2 arguments");
    const double x = VD_TRY(ctx.number(0));
    const int32_t decimals = ctx.argc() == 2 ? VD_TRY(whole_arg(ctx, 1)) : 2;
    auto text = fixed_number(std::fabs(x), decimals, false);
    if (!text) return failf("DOLLAR: {}", text.error());
    return Variant(fmt::format("{}${}", x < 0 ? "-" : "", *text));
}

Result<Variant> func_value(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("VALUE requires 1 argument");
    const Variant v = VD_TRY(ctx.eval(0));
    // An empty cell is 0, as in arithmetic; the empty text is no number.
    if (v.is_empty()) return Variant(int64_t{0});
    if (v.is_error()) return fail(std::string(verdamo_types::error_literal(v.as_error())));
    const auto d = text_number(to_str(v));
    return d ? as_integer_if_whole(*d) : value_error();
}

// NUMBERVALUE's reading of a text, as its reference documents it: white
// space is ignored wherever it stands; group separators may stand anywhere
// before the decimal separator and are ignored, one after it is no number;
// at most one decimal separator; an optional sign first and exponent last;
// each trailing "%" divides by 100. Only the first character of each
// separator counts. Nothing left after the blanks is 0.
std::optional<double> number_value(std::string_view text, char32_t decimal, std::optional<char32_t> group) {
    std::string plain;  // sign, digits, "." and exponent, as parse_number reads them
    size_t percents = 0;
    bool seen = false, digits = false, decimal_seen = false, exponent = false, exponent_digits = false;
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = verdamo_types::utf8_next(text, pos);
        if (verdamo_types::is_white_space(c)) continue;
        if (c == U'%') {
            ++percents;
            continue;
        }
        if (percents) return std::nullopt;  // "%" ends the number
        const bool started = seen;
        seen = true;
        if (c == decimal) {
            if (decimal_seen || exponent) return std::nullopt;
            decimal_seen = true;
            plain += '.';
        } else if (group && c == *group) {
            if (decimal_seen || exponent) return std::nullopt;
        } else if (c >= U'0' && c <= U'9') {
            (exponent ? exponent_digits : digits) = true;
            plain += char(c);
        } else if (c == U'+' || c == U'-') {
            // First of all, or right after the exponent's "e".
            if (started && !(exponent && plain.back() == 'e')) return std::nullopt;
            plain += char(c);
        } else if ((c == U'e' || c == U'E') && digits && !exponent) {
            exponent = true;
            plain += 'e';
        } else {
            return std::nullopt;
        }
    }
    if (plain.empty() && percents == 0) return 0.0;
    if (!digits || (exponent && !exponent_digits)) return std::nullopt;
    const auto x = verdamo_types::parse_number(plain);
    if (!x || !std::isfinite(*x)) return std::nullopt;
    return percents ? *x / verdamo_types::pow10_int(2 * int64_t(std::min<size_t>(percents, 400))) : *x;
}

Result<Variant> func_numbervalue(const CallContext& ctx) {
    if (ctx.argc() < 1 || ctx.argc() > 3) return fail("NUMBERVALUE requires 1 to 3 arguments");
    const std::string text = VD_TRY(text_arg(ctx, 0));
    const std::string decimal = ctx.argc() >= 2 ? VD_TRY(text_arg(ctx, 1)) : std::string(".");
    const std::string group = ctx.argc() == 3 ? VD_TRY(text_arg(ctx, 2)) : std::string(",");
    if (decimal.empty()) return value_error();
    size_t pos = 0;
    const char32_t d = verdamo_types::utf8_next(decimal, pos);
    std::optional<char32_t> g;
    if (!group.empty()) {
        pos = 0;
        g = verdamo_types::utf8_next(group, pos);
    }
    if (g == d) return value_error();
    const auto x = number_value(text, d, g);
    return x ? as_integer_if_whole(*x) : value_error();
}

// A text between double quotes, inner quotes doubled (the strict forms).
void append_quoted(CappedText& out, std::string_view s) {
    std::string q;
    q.reserve(s.size() + 2);
    q += '"';
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    q += '"';
    out.add(q);
}

Result<Variant> func_valuetotext(const CallContext& ctx) {
    if (ctx.argc() < 1) return fail("VALUETOTEXT requires at least 1 argument");
    const Variant v = VD_TRY(ctx.eval(0));
    const bool strict = ctx.argc() >= 2 && VD_TRY(whole_arg(ctx, 1)) == 1;
    CappedText out;
    if (v.is_str() && strict)
        append_quoted(out, v.as_str());
    else
        append_capped(out, v);
    return out.finish();
}

// One element of ARRAYTOTEXT: strict texts quoted, a nested array's elements
// joined by "," without braces, anything else its plain text.
void arraytotext_atom(CappedText& out, const Variant& v, bool strict) {
    if (v.is_str()) {
        if (strict)
            append_quoted(out, v.as_str());
        else
            out.add(v.as_str());
        return;
    }
    if (v.is_array()) {
        const auto& items = v.as_array().values;
        for (size_t i = 0; i < items.size() && !out.over(); ++i) {
            if (i) out.add(",");
            arraytotext_atom(out, items[i], strict);
        }
        return;
    }
    append_capped(out, v);
}

Result<Variant> func_arraytotext(const CallContext& ctx) {
    if (ctx.argc() < 1 || ctx.argc() > 2) return fail("ARRAYTOTEXT requires 1 or 2 arguments");
    bool strict = false;
    if (ctx.argc() == 2) {
        const double f = VD_TRY(ctx.number(1));
        if (f != 0 && f != 1) return value_error();
        strict = f == 1;
    }
    // A range is read as an array of its cells, row by row.
    Variant v;
    if (ctx.arg(0).kind() == ast::FormulaExpr::Kind::Range || ctx.arg(0).kind() == ast::FormulaExpr::Kind::TableRef) {
        ShapedValues cells = VD_TRY(collect_shaped(ctx.arg(0), ctx.cells));
        v = shaped_array(std::move(cells.values), cells.shape);
    } else {
        v = VD_TRY(ctx.eval(0));
    }
    if (v.is_error()) return v;
    CappedText out;
    if (!v.is_array()) {
        arraytotext_atom(out, v, strict);
        return out.finish();
    }
    if (strict) out.add("{");
    // Strict: columns apart by "," and rows by ";", as an array constant is
    // written; concise: every element by ", ".
    const auto& items = v.as_array().values;
    const auto& a = v.as_array();
    const uint64_t cols = a.rows * a.cols == items.size() ? a.cols : items.size();
    for (size_t i = 0; i < items.size() && !out.over(); ++i) {
        if (i) out.add(!strict ? ", " : cols != 0 && i % cols == 0 ? ";" : ",");
        arraytotext_atom(out, items[i], strict);
    }
    if (strict) out.add("}");
    return out.finish();
}

// ---------------------------------------------------------------------------
// Splitting at delimiters: TEXTSPLIT, TEXTBEFORE, TEXTAFTER.

// A byte span [begin, end).
struct Span {
    size_t begin = 0;
    size_t end = 0;
};

// The text the delimiter functions search: the text as written, or in
// case-insensitive mode its copy folded as the `=` operator folds texts
// (fold_key), so a delimiter matches what `=` takes for the same text. In
// the copy a match counts only when it begins and ends where the folded form
// of a whole character begins or ends, and spans found there map back to the
// characters as written.
class SearchText {
public:
    SearchText(std::string_view text, bool fold) : written_(text), fold_(fold) {
        if (fold_) folded_ = verdamo_types::fold_key_mapped(text);
    }
    std::string_view text() const { return fold_ ? std::string_view(folded_.text) : written_; }
    std::string needle(std::string_view delimiter) const {
        return fold_ ? verdamo_types::fold_key(delimiter) : std::string(delimiter);
    }
    // The first match of `needle` (as needle() gives it) at or after `from`
    // that ends by `limit`, in offsets of text().
    std::optional<Span> find(std::string_view needle, size_t from, size_t limit) const {
        const std::string_view t = text().substr(0, limit);
        for (size_t at = t.find(needle, from); at != std::string_view::npos; at = t.find(needle, at + 1)) {
            if (!fold_ || (starts_char(at) && starts_char(at + needle.size()))) return Span{at, at + needle.size()};
        }
        return std::nullopt;
    }
    // The offset in the text as written of a span bound found in text().
    size_t written_at(size_t at) const { return fold_ ? folded_.source_at[at] : at; }
    std::string_view cut(Span s) const {
        const size_t b = written_at(s.begin);
        return written_.substr(b, written_at(s.end) - b);
    }

private:
    bool starts_char(size_t at) const {
        return folded_.source_at[at] != verdamo_types::FoldedText::NO_SOURCE;
    }

    std::string_view written_;
    bool fold_;
    verdamo_types::FoldedText folded_;
};

// Hands `emit` the pieces of `within` (a span of the search text) between
// delimiter matches, in order. At each step the earliest match wins, then the
// longer, then the delimiter listed first. An empty list gives the whole span
// as one piece. Nothing is stored, so a long text costs no memory per piece.
template <class Emit>
void split_pieces(const SearchText& t, const std::vector<std::string>& needles, bool ignore_empty, Span within,
                  Emit&& emit) {
    auto keep = [&](Span piece) {
        if (!(ignore_empty && piece.begin == piece.end)) emit(piece);
    };
    // Each delimiter's next match is kept until the scan passes it, so every
    // delimiter walks the text once.
    struct Next {
        std::optional<Span> match;
        bool searched = false;
    };
    std::vector<Next> next(needles.size());
    size_t p = within.begin;
    for (;;) {
        std::optional<Span> best;
        for (size_t d = 0; d < needles.size(); ++d) {
            Next& n = next[d];
            if (!n.searched || (n.match && n.match->begin < p)) {
                n.match = t.find(needles[d], p, within.end);
                n.searched = true;
            }
            if (!n.match) continue;
            if (!best || n.match->begin < best->begin || (n.match->begin == best->begin && n.match->end > best->end))
                best = n.match;
        }
        if (!best) break;
        keep(Span{p, best->begin});
        p = best->end;
    }
    keep(Span{p, within.end});
}

// A delimiter argument: the texts of its values. One value gives one
// delimiter (none when it is empty); among several an empty one is refused.
Result<std::vector<std::string>> textsplit_delimiters(const ast::FormulaExpr& expr, const CellMap& cells) {
    const std::vector<Variant> values = VD_TRY(collect_values(expr, cells));
    std::vector<std::string> out;
    if (values.size() == 1) {
        std::string d = to_str(values[0]);
        if (!d.empty()) out.push_back(std::move(d));
        return out;
    }
    VD_CHECK(verdamo_types::reserve_admitted(out, values.size()));
    for (const Variant& v : values) {
        std::string d = to_str(v);
        if (d.empty()) return fail("TEXTSPLIT: delimiter cannot be empty");
        out.push_back(std::move(d));
    }
    return out;
}

// The largest table TEXTSPLIT builds, checked before any cell exists.
constexpr uint64_t MAX_SPLIT_CELLS = 10'000'000;
constexpr uint64_t MAX_SPLIT_BYTES = 268'435'456;

Result<Variant> func_textsplit(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 6) return fail("TEXTSPLIT requires 2 to 6 arguments");
    const std::string text = VD_TRY(text_arg(ctx, 0));
    std::vector<std::string> cols = VD_TRY(textsplit_delimiters(ctx.arg(1), ctx.cells));
    std::vector<std::string> rows;
    if (ctx.argc() >= 3) rows = VD_TRY(textsplit_delimiters(ctx.arg(2), ctx.cells));
    if (cols.empty() && rows.empty()) return fail("TEXTSPLIT: at least one delimiter is required");
    const bool ignore_empty = given(ctx, 3) && VD_TRY(ctx.flag(3));
    bool fold = false;
    if (ctx.argc() >= 5) {
        const auto mode = VD_TRY(mode_arg(ctx, 4));
        if (!mode) return value_error();
        fold = *mode;
    }
    // Left empty, pad_with is the default: the error #N/A.
    const Variant pad = given(ctx, 5) ? VD_TRY(ctx.eval(5)) : na_error();

    const SearchText t(text, fold);
    for (auto& d : cols) d = t.needle(d);
    for (auto& d : rows) d = t.needle(d);
    const Span whole{0, t.text().size()};
    auto for_each_row = [&](auto&& on_row) {
        if (rows.empty())
            on_row(whole);
        else
            split_pieces(t, rows, ignore_empty, whole, on_row);
    };
    // First the table's size, then, when it is within bounds, its cells.
    uint64_t height = 0;
    uint64_t width = 0;
    uint64_t pieces = 0;
    uint64_t bytes = 0;
    for_each_row([&](Span line) {
        uint64_t n = 0;
        split_pieces(t, cols, ignore_empty, line, [&](Span s) {
            ++n;
            bytes += t.cut(s).size();
        });
        ++height;
        width = std::max(width, n);
        pieces += n;
    });
    const auto cells = verdamo_types::checked_mul_u64(height, width);
    if (!cells || *cells > MAX_SPLIT_CELLS) return num_error();
    const auto pad_bytes = verdamo_types::checked_mul_u64(*cells - pieces, pad.is_str() ? pad.as_str().size() : 0);
    if (!pad_bytes || bytes + *pad_bytes > MAX_SPLIT_BYTES) return num_error();

    std::vector<Variant> values;
    VD_CHECK(verdamo_types::reserve_admitted(values, static_cast<size_t>(*cells)));
    for_each_row([&](Span line) {
        uint64_t n = 0;
        split_pieces(t, cols, ignore_empty, line, [&](Span s) {
            values.emplace_back(std::string(t.cut(s)));
            ++n;
        });
        for (; n < width; ++n) values.emplace_back(pad);
    });
    return wrap_shaped(std::move(values), Shape{height, width});
}

// TEXTBEFORE (sel.flag) and TEXTAFTER.
Result<Variant> text_before_after(const CallContext& ctx) {
    const bool before = ctx.sel.flag;
    const std::string_view name = before ? "TEXTBEFORE" : "TEXTAFTER";
    if (ctx.argc() < 2) return failf("{} requires at least 2 arguments", name);
    const std::string text = VD_TRY(text_arg(ctx, 0));
    const std::string delimiter = VD_TRY(text_arg(ctx, 1));
    // Left empty, instance_num is the default 1; a fraction is floored
    // (-1.2 is the second occurrence from the end).
    int64_t instance = 1;
    if (given(ctx, 2)) {
        const double x = std::floor(VD_TRY(ctx.number(2)));
        const auto k = is_whole(x) ? verdamo_types::whole_to_i64(x) : std::nullopt;
        if (!k) return value_error();
        instance = *k;
    }
    bool fold = false;
    bool match_end = false;
    if (ctx.argc() >= 4) {
        const auto mode = VD_TRY(mode_arg(ctx, 3));
        if (!mode) return value_error();
        fold = *mode;
    }
    if (ctx.argc() >= 5) {
        const auto mode = VD_TRY(mode_arg(ctx, 4));
        if (!mode) return value_error();
        match_end = *mode;
    }
    // |instance_num|, the occurrence counted from the end when negative.
    const uint64_t k = instance < 0 ? static_cast<uint64_t>(-(instance + 1)) + 1 : static_cast<uint64_t>(instance);
    // Instance 0 and an instance given beyond the text's length are #VALUE!,
    // whatever if_not_found says, and so is a delimiter longer than the text
    // when an instance is given; without one the delimiter is not found (an
    // empty text included).
    const size_t length = verdamo_types::cp_count(text);
    if (k == 0 || (given(ctx, 2) && (k > length || verdamo_types::cp_count(delimiter) > length))) return value_error();
    if (delimiter.empty()) {
        const bool all = (instance > 0) != before;
        return text_result(all ? text : std::string());
    }
    const SearchText t(text, fold);
    const std::string needle = t.needle(delimiter);
    const size_t len = t.text().size();
    // The n-th occurrence (from 1), left to right, not overlapping; `seen`
    // counts the occurrences passed, all of them when there is no n-th.
    uint64_t seen = 0;
    auto nth = [&](uint64_t n) -> std::optional<Span> {
        seen = 0;
        for (size_t from = 0;;) {
            const auto m = t.find(needle, from, len);
            if (!m) return std::nullopt;
            if (++seen == n) return m;
            from = m->end;
        }
    };
    // With match_end the end of the text is one more occurrence after the
    // others, and counting from the end the start of the text one more
    // before them.
    std::optional<Span> hit;
    if (instance > 0) {
        hit = nth(k);
        if (!hit && match_end && seen + 1 == k) hit = Span{len, len};
    } else {
        nth(0);
        const uint64_t all = seen + (match_end ? 1 : 0);
        if (k <= all) hit = match_end && k == all ? Span{0, 0} : nth(seen - k + 1);
    }
    if (!hit) {
        // Left empty, if_not_found is not given: #N/A.
        if (given(ctx, 5)) return ctx.eval(5);
        return na_error();
    }
    const std::string_view written(text);
    if (before) return text_result(std::string(written.substr(0, t.written_at(hit->begin))));
    if (t.written_at(hit->begin) == written.size()) return Variant(std::string());
    return text_result(std::string(written.substr(t.written_at(hit->end))));
}

// ---------------------------------------------------------------------------
// Regular expressions (PCRE2 in UTF mode).

struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
using RegexCode = std::unique_ptr<pcre2_code, CodeFree>;

// Work one search may do before it gives up with #NUM!.
constexpr uint32_t REGEX_MATCH_LIMIT = 1'000'000;
constexpr uint32_t REGEX_HEAP_LIMIT_KIB = 64 * 1024;
using MatchContext = std::unique_ptr<pcre2_match_context, MatchContextFree>;

// A match context under those limits; null without memory (a search then
// ends as one past its limits does).
MatchContext limited_match_context() {
    MatchContext c(pcre2_match_context_create(nullptr));
    if (c) {
        pcre2_set_match_limit(c.get(), REGEX_MATCH_LIMIT);
        pcre2_set_heap_limit(c.get(), REGEX_HEAP_LIMIT_KIB);
    }
    return c;
}

// A pattern compiled, or the failure naming the engine's reason.
Result<RegexCode> compile_regex(std::string_view pattern, std::string_view name) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    RegexCode re(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                               &code, &offset, nullptr));
    if (!re) {
        PCRE2_UCHAR message[256];
        if (pcre2_get_error_message(code, message, sizeof message) < 0) return failf("{}: invalid pattern", name);
        return failf("{}: invalid pattern: {}", name, reinterpret_cast<const char*>(message));
    }
    return re;
}

// The pattern (second argument), made case-insensitive by an optional
// case_sensitivity argument at `case_arg`, compiled once for this call.
Result<RegexCode> regex_from_args(const CallContext& ctx, std::optional<size_t> case_arg, std::string_view name) {
    std::string pattern = VD_TRY(text_arg(ctx, 1));
    if (case_arg && *case_arg < ctx.argc()) {
        const double c = VD_TRY(ctx.number(*case_arg));
        if (c != 0 && c != 1) return failf("{}: case_sensitivity must be 0 or 1", name);
        if (c == 1) pattern = fmt::format("(?i:{})", pattern);
    }
    return compile_regex(pattern, name);
}

// Successive matches of one compiled pattern in one text, left to right and
// not overlapping. After an empty match the next search starts at the same
// place with an empty match there forbidden, so it moves on by a character.
class Matches {
public:
    Matches(const pcre2_code* code, std::string_view subject)
        : code_(code),
          subject_(verdamo_types::utf8_sanitize(subject)),
          data_(pcre2_match_data_create_from_pattern(code, nullptr)),
          context_(limited_match_context()) {}
    const std::string& subject() const { return subject_; }

    // True with a match, false at the end; a limit hit (or no memory) is
    // remembered in failed().
    bool next() {
        if (done_ || !data_ || !context_) {
            failed_ = failed_ || !data_ || !context_;
            return false;
        }
        const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject_.data()), subject_.size(), from_,
                                   options_ | PCRE2_NO_UTF_CHECK, data_.get(), context_.get());
        if (rc < 0) {
            done_ = true;
            failed_ = rc != PCRE2_ERROR_NOMATCH;
            return false;
        }
        groups_ = static_cast<uint32_t>(rc);
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_.get());
        begin_ = ov[0];
        end_ = std::max(ov[0], ov[1]);
        options_ = end_ == begin_ ? PCRE2_NOTEMPTY_ATSTART : 0;
        from_ = std::max(end_, from_);
        return true;
    }
    bool failed() const { return failed_; }
    std::string_view match() const { return std::string_view(subject_).substr(begin_, end_ - begin_); }
    size_t begin() const { return begin_; }
    size_t end() const { return end_; }
    // Text of group g of the current match; empty when it took no part.
    std::string_view group(uint32_t g) const {
        if (g >= groups_) return {};
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_.get());
        if (ov[2 * g] == PCRE2_UNSET || ov[2 * g + 1] < ov[2 * g]) return {};
        return std::string_view(subject_).substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
    }

private:
    const pcre2_code* code_;
    std::string subject_;
    std::unique_ptr<pcre2_match_data, MatchDataFree> data_;
    MatchContext context_;
    size_t from_ = 0;
    uint32_t options_ = 0;
    uint32_t groups_ = 0;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool done_ = false;
    bool failed_ = false;
};

uint32_t capture_count(const pcre2_code* code) {
    uint32_t n = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &n);
    return n;
}

Result<Variant> func_regextest(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 3) return fail("REGEXTEST requires 2 or 3 arguments");
    const std::string text = VD_TRY(text_arg(ctx, 0));
    const RegexCode re = VD_TRY(regex_from_args(ctx, 2, "REGEXTEST"));
    Matches m(re.get(), text);
    const bool hit = m.next();
    if (m.failed()) return num_error();
    return Variant(hit);
}

Result<Variant> func_regexextract(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 4) return fail("REGEXEXTRACT requires 2 to 4 arguments");
    const std::string text = VD_TRY(text_arg(ctx, 0));
    int mode = 0;
    if (ctx.argc() >= 3) {
        const double x = VD_TRY(ctx.number(2));
        if (x != 0 && x != 1 && x != 2) return value_error();
        mode = static_cast<int>(x);
    }
    const RegexCode re = VD_TRY(regex_from_args(ctx, 3, "REGEXEXTRACT"));
    Matches m(re.get(), text);
    if (mode == 1) {
        std::vector<Variant> all;
        while (m.next()) all.emplace_back(std::string(m.match()));
        if (m.failed()) return num_error();
        return Variant(verdamo_types::Array::list(std::move(all)));
    }
    const uint32_t groups = mode == 2 ? capture_count(re.get()) : 0;
    if (mode == 2 && groups == 0) return na_error();
    if (!m.next()) return m.failed() ? num_error() : na_error();
    if (mode == 0) return Variant(std::string(m.match()));
    std::vector<Variant> parts;
    VD_CHECK(verdamo_types::reserve_admitted(parts, groups));
    for (uint32_t g = 1; g <= groups; ++g) parts.emplace_back(std::string(m.group(g)));
    return Variant(verdamo_types::Array::list(std::move(parts)));
}

// One piece of a replacement template: literal text, or a capture group
// (NO_GROUP for a group the pattern does not have, which inserts nothing).
struct TemplatePiece {
    std::string literal;
    uint32_t group = 0;
    bool is_group = false;
};
constexpr uint32_t NO_GROUP = std::numeric_limits<uint32_t>::max();

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The group a reference names: digits are its number, anything else its name.
uint32_t template_group(const pcre2_code* code, std::string_view ref) {
    if (is_digit(ref[0])) {
        const auto n = verdamo_types::parse_uint64(ref);
        return n && *n <= capture_count(code) ? static_cast<uint32_t>(*n) : NO_GROUP;
    }
    const std::string name(ref);
    const int n = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    return n < 0 ? NO_GROUP : static_cast<uint32_t>(n);
}

// "$n", "${n}", "$name", "${name}" insert a group, "$$" one "$"; any other "$"
// is literal.
std::vector<TemplatePiece> parse_template(const pcre2_code* code, std::string_view s) {
    std::vector<TemplatePiece> out;
    auto literal = [&](std::string_view text) {
        if (out.empty() || out.back().is_group) out.push_back(TemplatePiece{});
        out.back().literal += text;
    };
    size_t i = 0;
    while (i < s.size()) {
        const size_t dollar = s.find('$', i);
        if (dollar == std::string_view::npos) {
            literal(s.substr(i));
            break;
        }
        literal(s.substr(i, dollar - i));
        i = dollar + 1;
        if (i < s.size() && s[i] == '$') {
            literal("$");
            ++i;
            continue;
        }
        const bool braced = i < s.size() && s[i] == '{';
        const size_t from = braced ? i + 1 : i;
        size_t to = from;
        if (to < s.size() && is_digit(s[to])) {
            while (to < s.size() && is_digit(s[to])) ++to;
        } else if (to < s.size() && is_name_start(s[to])) {
            while (to < s.size() && is_name_char(s[to])) ++to;
        }
        if (to == from || (braced && (to >= s.size() || s[to] != '}'))) {
            literal("$");
            continue;
        }
        out.push_back(TemplatePiece{{}, template_group(code, s.substr(from, to - from)), true});
        i = braced ? to + 1 : to;
    }
    return out;
}

Result<Variant> func_regexreplace(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("REGEXREPLACE requires 3 arguments");
    const std::string text = VD_TRY(text_arg(ctx, 0));
    const RegexCode re = VD_TRY(regex_from_args(ctx, std::nullopt, "REGEXREPLACE"));
    const std::string replacement = VD_TRY(text_arg(ctx, 2));
    const std::vector<TemplatePiece> pieces = parse_template(re.get(), replacement);
    Matches m(re.get(), text);
    const std::string_view subject = m.subject();
    // The result grows match by match and is refused as soon as it passes the
    // cap, never built past it.
    CappedText out;
    size_t from = 0;
    while (m.next()) {
        out.add(subject.substr(from, std::max(m.begin(), from) - from));
        for (const TemplatePiece& p : pieces) {
            if (!p.is_group)
                out.add(p.literal);
            else if (p.group != NO_GROUP)
                out.add(m.group(p.group));
        }
        from = m.end();
        if (out.over()) break;
    }
    if (m.failed()) return num_error();
    out.add(subject.substr(from));
    return out.finish();
}

}  // namespace

struct TextPattern::Impl {
    RegexCode code;
    std::unique_ptr<pcre2_match_data, MatchDataFree> data;
    MatchContext context;
};

Result<TextPattern> TextPattern::compile(std::string_view pattern, std::string_view name) {
    TextPattern p;
    p.impl_ = std::make_shared<Impl>();
    p.impl_->code = VD_TRY(compile_regex(pattern, name));
    p.impl_->data.reset(pcre2_match_data_create_from_pattern(p.impl_->code.get(), nullptr));
    p.impl_->context = limited_match_context();
    return p;
}

std::optional<bool> TextPattern::found_in(std::string_view text) {
    // Without its match space (no memory) a search ends as one past its limits does.
    if (!impl_->data || !impl_->context) return std::nullopt;
    // The engine reads valid UTF-8 only; a text that is not is mended first.
    std::string mended;
    if (!verdamo_types::utf8_valid(text)) {
        mended = verdamo_types::utf8_sanitize(text);
        text = mended;
    }
    const int rc = pcre2_match(impl_->code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                               PCRE2_NO_UTF_CHECK, impl_->data.get(), impl_->context.get());
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    return std::nullopt;
}


bool wildcard_match_prefix(std::u32string_view run, std::u32string_view pattern) {
    return wildcard_search(run, pattern, 0, 0).has_value();
}

std::optional<size_t> wildcard_search(std::u32string_view text, std::u32string_view pattern, size_t first,
                                      size_t last) {
    last = std::min(last, text.size());
    if (first > last) return std::nullopt;
    if (pattern.find_first_of(U"*?~") == std::u32string_view::npos) {
        const size_t at = text.find(pattern, first);
        if (at == std::u32string_view::npos || at > last) return std::nullopt;
        return at;
    }
    const std::vector<WildcardToken> tok = wildcard_tokens(verdamo_types::u32_to_utf8(pattern));
    // reach[j]: the earliest start s such that text[s, i) matches tok[0, j)
    // at the current position i (NONE when no start does). Minima carry over
    // every step, so the first match start is the least reach[m] ever seen.
    constexpr size_t NONE = std::numeric_limits<size_t>::max();
    const size_t m = tok.size();
    std::vector<size_t> reach(m + 1, NONE);
    size_t best = NONE;
    for (size_t i = first;; ++i) {
        reach[0] = i <= last ? i : NONE;
        // A "*" may match nothing: what reaches it reaches past it.
        size_t live = NONE;
        for (size_t j = 0; j < m; ++j) {
            if (tok[j].star && reach[j] < reach[j + 1]) reach[j + 1] = reach[j];
            live = std::min(live, reach[j]);
        }
        live = std::min(live, reach[m]);
        best = std::min(best, reach[m]);
        // Later starts are all beyond i, so only live partial matches from
        // before the best start can still improve it.
        if (live == NONE ? (best != NONE || i >= last) : live >= best) break;
        if (i == text.size()) break;
        // Consume text[i], in place from the end so reach[j] is still the old
        // value when reach[j + 1] reads it; a "*" keeps its value.
        const char32_t c = text[i];
        for (size_t j = m; j-- > 0;) {
            if (!tok[j].star) reach[j + 1] = (tok[j].any || tok[j].ch == c) ? reach[j] : NONE;
        }
    }
    if (best == NONE) return std::nullopt;
    return best;
}

Result<std::string> fixed_number(double number, int32_t decimals, bool no_commas) {
    if (!std::isfinite(number) || decimals < -100 || decimals > 100) return fail("FIXED: invalid number of decimals");
    const uint32_t places = static_cast<uint32_t>(decimals < 0 ? -decimals : decimals);
    // Rounded as ROUND rounds: the number as it shows, in decimal.
    double r = verdamo_types::round_decimal(number, decimals, verdamo_types::DecimalRounding::Nearest);
    // Past the double range the number is far beyond 2^53, so whole already:
    // it is written as it is.
    if (!std::isfinite(r)) r = number;
    // A number that rounds to zero is written without a minus sign.
    if (r == 0) r = 0;
    std::string text = verdamo_types::format_fixed(r, decimals >= 0 ? places : 0);
    if (no_commas) return text;
    const bool negative = text[0] == '-';
    const std::string_view body = std::string_view(text).substr(negative ? 1 : 0);
    const size_t point = body.find('.');
    const std::string_view whole = body.substr(0, point);
    std::string out = negative ? "-" : "";
    VD_CHECK(verdamo_types::reserve_admitted(out, text.size() + whole.size() / 3));
    for (size_t i = 0; i < whole.size(); ++i) {
        if (i != 0 && (whole.size() - i) % 3 == 0) out += ',';
        out += whole[i];
    }
    if (point != std::string_view::npos) out.append(body.substr(point));
    return out;
}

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
    r.add(Op::Left, func_left);
    r.add(Op::Right, func_right);
    r.add(Op::Mid, func_mid);
    r.add(Op::Find, func_find);
    r.add(Op::Search, func_search);
    r.add(Op::Replace, func_replace);
    r.add(Op::Substitute, func_substitute);
    r.add(Op::Leftb, func_leftb);
    r.add(Op::Rightb, func_rightb);
    r.add(Op::Midb, func_midb);
    r.add(Op::Lenb, func_lenb);
    r.add(Op::Findb, func_findb);
    r.add(Op::Searchb, func_searchb);
    r.add(Op::Replaceb, func_replaceb);
    r.add(Op::Text, func_text);
    r.add(Op::Fixed, func_fixed);
    r.add(Op::Dollar, func_dollar);
    r.add(Op::Value, func_value);
    r.add(Op::Numbervalue, func_numbervalue);
    r.add(Op::Valuetotext, func_valuetotext);
    r.add(Op::Arraytotext, func_arraytotext);
    r.add(Op::Textsplit, func_textsplit);
    r.add(Op::TextBeforeAfter, text_before_after);
    r.add(Op::Regextest, func_regextest);
    r.add(Op::Regexextract, func_regexextract);
    r.add(Op::Regexreplace, func_regexreplace);
}

}  // namespace formula::eval
