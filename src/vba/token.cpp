#include "vba/token.h"

#include <cfloat>
#include <optional>
#include <fmt/format.h>

#include "types/date.h"
#include "types/number.h"
#include "types/unicode.h"
#include "types/variant.h"

namespace parser {

using verdamo_types::failf;
using verdamo_types::Result;

bool Tok::operator==(const Tok& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
        case TokKind::Int: return i == o.i;
        case TokKind::Float:
        case TokKind::Date: return f == o.f;
        case TokKind::Str:
        case TokKind::Ident: return text == o.text;
        default: return true;
    }
}

std::string fold_name(std::string_view written) {
    for (const char c : written)
        if (static_cast<unsigned char>(c) >= 0x80) return verdamo_types::to_nfc(verdamo_types::to_lower(written));
    return verdamo_types::ascii_lower(written);
}

const char* kind_name(TokKind k) {
    static const char* const names[] = {
        "Int", "Float", "Str", "Date", "Ident", "Eq", "Ne", "Lt", "Le", "Gt", "Ge", "Plus", "Minus", "Star",
        "Slash", "Amp", "Backslash", "Caret", "LParen", "RParen", "Comma", "Dot", "ColonEq",
        "Colon", "Newline", "Eof"};
    return names[static_cast<size_t>(k)];
}

std::string render(const Tok& t) {
    std::string out = kind_name(t.kind);
    switch (t.kind) {
        case TokKind::Int: out += fmt::format("({})", t.i); break;
        case TokKind::Float:
        case TokKind::Date: out += "(" + verdamo_types::format_number_debug(t.f) + ")"; break;
        case TokKind::Str:
        case TokKind::Ident:
            out.push_back('(');
            verdamo_types::append_debug_quoted(out, t.text);
            out.push_back(')');
            break;
        default: break;
    }
    return out;
}

namespace {

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Names are written in the letters of any script (año, straße, 値), and go
// on over letters, digits, '_' and the combining marks that belong to the
// letter before them (x and U+0301 are one letter, not x).
bool word_starts(char32_t c) { return is_ascii_letter(c) || (c >= 0x80 && verdamo_types::is_alphabetic(c)); }
bool word_continues(char32_t c) {
    if (c < 0x80) return is_ascii_letter(c) || is_digit(c) || c == '_';
    return verdamo_types::is_alphabetic(c) || verdamo_types::is_numeric(c) || verdamo_types::is_combining_mark(c);
}

// Outside strings and comments, VBA takes no character beyond ASCII that is
// no letter (a symbol, a mark with no letter before it), nor these ASCII
// ones; blanks of other scripts separate as a space does.
bool invalid_char(char32_t c) {
    if (c < 0x80) return c == '`' || c == '~' || c == '|' || c == '{' || c == '}';
    return !verdamo_types::is_white_space(c);
}

// Digits (and at most one point) as a double; a run too large for a double is
// the largest finite one, since no literal may become an infinity.
double digits_to_double(std::string_view text) {
    if (auto v = verdamo_types::parse_number(text)) return *v;
    return DBL_MAX;
}

// A date literal between two '#' on one line: month/day/year or
// year-month-day, an optional time (h:mm[:ss] with an optional AM or PM), or
// a time alone. The value counts days from 1899-12-30, the time as a fraction.
class DateLiteral {
public:
    explicit DateLiteral(std::u32string_view text) : t_(text) {}

    std::optional<double> read() {
        skip_blanks();
        double days = 0;
        bool has_date = false;
        if (date_follows()) {
            auto d = date();
            if (!d) return std::nullopt;
            days = *d;
            has_date = true;
            skip_blanks();
        }
        if (pos_ < t_.size()) {
            auto seconds = time();
            if (!seconds) return std::nullopt;
            days += *seconds / 86400.0;
        } else if (!has_date) {
            return std::nullopt;
        }
        skip_blanks();
        if (pos_ != t_.size()) return std::nullopt;
        return days;
    }

private:
    void skip_blanks() {
        while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t')) ++pos_;
    }
    // Digits, at most `width` of them; how many were read in `len`.
    std::optional<int64_t> number(size_t width, size_t* len = nullptr) {
        const size_t from = pos_;
        int64_t v = 0;
        while (pos_ < t_.size() && is_digit(t_[pos_]) && pos_ - from < width) v = v * 10 + (t_[pos_++] - '0');
        if (pos_ == from || (pos_ < t_.size() && is_digit(t_[pos_]))) return std::nullopt;
        if (len) *len = pos_ - from;
        return v;
    }
    // A date comes first when a '/' or '-' follows the first digit run.
    bool date_follows() const {
        size_t i = pos_;
        while (i < t_.size() && is_digit(t_[i])) ++i;
        return i < t_.size() && (t_[i] == '/' || t_[i] == '-');
    }
    std::optional<double> date() {
        size_t first_len = 0;
        const auto a = number(4, &first_len);
        if (!a || pos_ >= t_.size()) return std::nullopt;
        const char32_t sep = t_[pos_++];
        const auto b = number(2);
        if (!b || pos_ >= t_.size() || t_[pos_] != sep) return std::nullopt;
        ++pos_;
        size_t last_len = 0;
        const auto c = number(4, &last_len);
        if (!c) return std::nullopt;
        int64_t y = 0, m = 0, d = 0;
        if (first_len == 4) {
            y = *a, m = *b, d = *c;  // ISO: year-month-day
        } else {
            m = *a, d = *b, y = *c;
            if (last_len <= 2) y += y < 30 ? 2000 : 1900;
        }
        if (y < 100 || m < 1 || m > 12 || d < 1 || d > int64_t(verdamo_types::days_in_month(y, unsigned(m)))) {
            return std::nullopt;
        }
        const int64_t days = verdamo_types::days_from_civil(y, unsigned(m), unsigned(d)) -
                             verdamo_types::days_from_civil(1899, 12, 30);
        // Dates live as the workbook's serials, whose calendar holds a
        // 1900-02-29: a day before March 1900 is one lower there than days
        // counted from 1899-12-30, so #1/1/1900# is the cell serial 1.
        return double(days >= 1 && days <= 60 ? days - 1 : days);
    }
    bool word(std::u32string_view w) {
        if (t_.size() - pos_ < w.size()) return false;
        for (size_t i = 0; i < w.size(); ++i) {
            char32_t c = t_[pos_ + i];
            if (c >= 'a' && c <= 'z') c -= 32;
            if (c != w[i]) return false;
        }
        pos_ += w.size();
        return true;
    }
    std::optional<double> time() {
        const auto h = number(2);
        if (!h) return std::nullopt;
        int64_t m = 0, s = 0;
        const bool colon = pos_ < t_.size() && t_[pos_] == ':';
        if (colon) {
            ++pos_;
            const auto mm = number(2);
            if (!mm) return std::nullopt;
            m = *mm;
            if (pos_ < t_.size() && t_[pos_] == ':') {
                ++pos_;
                const auto ss = number(2);
                if (!ss) return std::nullopt;
                s = *ss;
            }
        }
        skip_blanks();
        int64_t hour = *h;
        const bool am = word(U"AM"), pm = !am && word(U"PM");
        if (!colon && !am && !pm) return std::nullopt;  // a bare number is no time
        if (am || pm) {
            if (hour < 1 || hour > 12) return std::nullopt;
            hour = hour % 12 + (pm ? 12 : 0);
        }
        if (hour > 23 || m > 59 || s > 59) return std::nullopt;
        return double(hour * 3600 + m * 60 + s);
    }

    std::u32string_view t_;
    size_t pos_ = 0;
};

// Characters a date literal is written with; '#' around anything else (file
// numbers, the Double type suffix) is dropped as before.
bool date_char(char32_t c) {
    return is_digit(c) || c == '/' || c == '-' || c == ':' || c == ' ' || c == '\t' || c == 'a' || c == 'A' ||
           c == 'p' || c == 'P' || c == 'm' || c == 'M';
}

class Scanner {
public:
    explicit Scanner(std::u32string src) : s_(std::move(src)) {}

    Result<TokenList> run() {
        size_t n = s_.size();
        size_t i = 0;
        while (i < n) {
            char32_t c = s_[i];
            size_t start = i;
            if (c == ' ' || c == '\t') {
                ++i;
            } else if (c == '\n' || c == '\r') {
                i += (c == '\r' && i + 1 < n && s_[i + 1] == '\n') ? 2 : 1;
                if (!last_was_newline_) emit(Tok::simple(TokKind::Newline), start, i);
            } else if (c == '\'') {
                while (i < n && s_[i] != '\n' && s_[i] != '\r') ++i;
            } else if (c == '_') {
                ++i;
                while (i < n && (s_[i] == ' ' || s_[i] == '\t')) ++i;
                if (i < n && s_[i] == '\r') {
                    i += (i + 1 < n && s_[i + 1] == '\n') ? 2 : 1;
                } else if (i < n && s_[i] == '\n') {
                    ++i;
                }
            } else if (c == '"') {
                ++i;
                std::string text;
                while (i < n) {
                    if (s_[i] == '"') {
                        if (i + 1 < n && s_[i + 1] == '"') {
                            text.push_back('"');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    verdamo_types::utf8_append(text, s_[i]);
                    ++i;
                }
                Tok t = Tok::simple(TokKind::Str);
                t.text = std::move(text);
                emit(std::move(t), start, i);
            } else if (is_digit(c)) {
                std::string text;
                while (i < n && is_digit(s_[i])) text.push_back(static_cast<char>(s_[i++]));
                Tok t;
                bool is_float = false;
                if (i + 1 < n && s_[i] == '.' && is_digit(s_[i + 1])) {
                    text.push_back('.');
                    ++i;
                    while (i < n && is_digit(s_[i])) text.push_back(static_cast<char>(s_[i++]));
                    is_float = true;
                }
                // An exponent (E, or D for Double) with its digits: 1E308, 2.5D-3.
                if (i + 1 < n && (s_[i] == 'e' || s_[i] == 'E' || s_[i] == 'd' || s_[i] == 'D')) {
                    size_t e = i + 1;
                    if (e < n && (s_[e] == '+' || s_[e] == '-')) ++e;
                    if (e < n && is_digit(s_[e])) {
                        text.push_back('e');
                        if (s_[i + 1] == '-') text.push_back('-');
                        i = e;
                        while (i < n && is_digit(s_[i])) text.push_back(static_cast<char>(s_[i++]));
                        is_float = true;
                        if (!verdamo_types::parse_number(text)) {
                            failed_at_ = {static_cast<uint32_t>(start), static_cast<uint32_t>(i)};
                            const std::u32string_view written = std::u32string_view(s_).substr(start, i - start);
                            return failf("Overflow: the number {} is too large", verdamo_types::u32_to_utf8(written));
                        }
                    }
                }
                if (is_float) {
                    t = Tok::simple(TokKind::Float);
                    t.f = digits_to_double(text);
                } else if (auto v = verdamo_types::parse_int64(text)) {
                    t = Tok::simple(TokKind::Int);
                    t.i = *v;
                } else {
                    t = Tok::simple(TokKind::Float);
                    t.f = digits_to_double(text);
                }
                emit(std::move(t), start, i);
            } else if (c == '#' && date_starts(i)) {
                size_t close = i + 1;
                while (s_[close] != '#') ++close;
                const std::u32string_view text(s_.data() + i + 1, close - i - 1);
                auto value = DateLiteral(text).read();
                if (!value) {
                    failed_at_ = {static_cast<uint32_t>(start), static_cast<uint32_t>(close + 1)};
                    return failf("invalid date literal: #{}#", verdamo_types::u32_to_utf8(text));
                }
                Tok t = Tok::simple(TokKind::Date);
                t.f = *value;
                i = close + 1;
                emit(std::move(t), start, i);
            } else if (c == '[') {
                // [A1], [SUM(A1:A3)]: the worksheet evaluation shorthand, named as written.
                size_t close = i + 1;
                while (close < n && s_[close] != ']' && s_[close] != '\n' && s_[close] != '\r') ++close;
                const size_t end = close < n && s_[close] == ']' ? close + 1 : close;
                failed_at_ = {static_cast<uint32_t>(start), static_cast<uint32_t>(end)};
                const std::u32string_view written = std::u32string_view(s_).substr(start, end - start);
                return failf("Square-bracket evaluation ({}) is not supported", verdamo_types::u32_to_utf8(written));
            } else if (word_starts(c)) {
                while (i < n && word_continues(s_[i])) ++i;
                if (i - start > MAX_IDENT_CHARS) {
                    failed_at_ = {static_cast<uint32_t>(start), static_cast<uint32_t>(i)};
                    return failf(limits::VBA_IDENTIFIER_CHARS.message, i - start, MAX_IDENT_CHARS);
                }
                std::string text;
                text.reserve(i - start);
                for (size_t k = start; k < i && s_[k] < 0x80; ++k) {
                    const char ch = static_cast<char>(s_[k]);
                    text.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
                }
                if (text.size() != i - start) {
                    text = fold_name(verdamo_types::u32_to_utf8(std::u32string_view(s_).substr(start, i - start)));
                }
                // Rem where a statement starts is a comment to the line's end;
                // anywhere else (and Remark anywhere) it is a name.
                if (text == "rem" && at_statement_start()) {
                    while (i < n && s_[i] != '\n' && s_[i] != '\r') ++i;
                    continue;
                }
                Tok t = Tok::simple(TokKind::Ident);
                t.text = std::move(text);
                emit(std::move(t), start, i);
            } else {
                TokKind k = TokKind::Eof;
                ++i;
                char32_t next = i < n ? s_[i] : 0;
                switch (c) {
                    case '=': k = TokKind::Eq; break;
                    case '<':
                        if (next == '>') { k = TokKind::Ne; ++i; }
                        else if (next == '=') { k = TokKind::Le; ++i; }
                        else k = TokKind::Lt;
                        break;
                    case '>':
                        if (next == '=') { k = TokKind::Ge; ++i; }
                        else k = TokKind::Gt;
                        break;
                    case '+': k = TokKind::Plus; break;
                    case '-': k = TokKind::Minus; break;
                    case '*': k = TokKind::Star; break;
                    case '/': k = TokKind::Slash; break;
                    case '&': k = TokKind::Amp; break;
                    case '\\': k = TokKind::Backslash; break;
                    case '^': k = TokKind::Caret; break;
                    case '(': k = TokKind::LParen; break;
                    case ')': k = TokKind::RParen; break;
                    case ',': k = TokKind::Comma; break;
                    case '.': k = TokKind::Dot; break;
                    case ':':
                        if (next == '=') { k = TokKind::ColonEq; ++i; }
                        else k = TokKind::Colon;
                        break;
                    default:
                        // A byte order mark before the text is no part of it.
                        if (c == 0xFEFF && start == 0) break;
                        if (invalid_char(c)) {
                            failed_at_ = {static_cast<uint32_t>(start), static_cast<uint32_t>(i)};
                            return failf("Invalid character: '{}'", verdamo_types::u32_to_utf8(std::u32string_view(&c, 1)));
                        }
                        break;  // type suffixes ($, %, !, @, #) and the rest of ASCII are dropped
                }
                if (k != TokKind::Eof) emit(Tok::simple(k), start, i);
            }
        }
        if (count_ > MAX_TOKENS) {
            failed_at_ = {static_cast<uint32_t>(n), static_cast<uint32_t>(n)};
            return failf(limits::VBA_TOKENS.message, count_, MAX_TOKENS);
        }
        uint32_t end = static_cast<uint32_t>(n);
        out_.tokens.push_back(Tok::simple(TokKind::Eof));
        out_.spans.push_back({end, end});
        return std::move(out_);
    }

private:
    // A '#' that opens a date literal: a digit follows, and only the
    // characters of a date or time stand before the next '#' on the line.
    bool date_starts(size_t i) const {
        if (i + 1 >= s_.size() || !is_digit(s_[i + 1])) return false;
        for (size_t j = i + 1; j < s_.size(); ++j) {
            if (s_[j] == '#') return true;
            if (!date_char(s_[j])) return false;
        }
        return false;
    }

    // Nothing but line breaks and statement separators since the start.
    bool at_statement_start() const { return last_kind_ == TokKind::Newline || last_kind_ == TokKind::Colon; }

    void emit(Tok t, size_t start, size_t end) {
        last_was_newline_ = t.kind == TokKind::Newline;
        last_kind_ = t.kind;
        ++count_;
        // Past the limit only the count matters; the scan still runs to the end
        // so that the message reports the full number.
        if (count_ > MAX_TOKENS) return;
        out_.tokens.push_back(std::move(t));
        out_.spans.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(end)});
    }

public:
    ast::SourceSpan failed_at_;  // where a failed scan stopped

private:
    std::u32string s_;
    TokenList out_;
    size_t count_ = 0;
    bool last_was_newline_ = false;
    TokKind last_kind_ = TokKind::Newline;
};

}  // namespace

Result<TokenList> tokenize(std::string_view source, ast::SourceSpan* error_at) {
    if (source.size() > MAX_SOURCE_BYTES) {
        if (error_at) *error_at = {};
        return failf(limits::VBA_SOURCE_BYTES.message, source.size(),
                     MAX_SOURCE_BYTES);
    }
    Scanner sc(verdamo_types::utf8_to_u32(source));
    auto r = sc.run();
    if (!r.ok() && error_at) *error_at = sc.failed_at_;
    return r;
}

}  // namespace parser
