/*
 * Turns a spreadsheet number-format code into parsed sections once, then writes numbers, dates or
 * text through them. Control runs from the lexer, which splits the code into sections of tokens,
 * to an analysis that fixes each section's kind and gives its placeholders their roles, and then
 * to a choice of section by sign or condition at each formatting call. The renderers walk the
 * chosen section's tokens in order with the value's magnitude, while the minus sign is decided
 * apart, when the section is picked. Number and scientific sections work on decimal digit strings
 * that are shifted, then rounded, then laid out, so a carry is settled before the first character
 * is written. Parsed sections are not changed by formatting.
 */
#include "types/number_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "types/date.h"
#include "types/number.h"
#include "types/unicode.h"

namespace verdamo_types {

namespace {

// ---------------------------------------------------------------------------
// Decimal digits. Values are rounded from their decimal digits, not from the
// binary double, so 2.675 shows as 2.68 as it does in spreadsheets.

// |value| = 0.DIGITS * 10^point.
struct Dec {
    // The first digit has the weight 10^(point - 1): 1234.5 is "12345" with point 4, 1200 is "12"
    // with point 4, and 0.05 is "5" with point -1. The point may therefore lie outside the string
    // on either side, and readers supply the zeros.
    std::string digits;  // no leading or trailing zeros; empty for 0
    int64_t point = 0;
    bool zero() const { return digits.empty(); }
};

// Restores the form the other Dec functions rely on after digits were cut or carried. Dropping
// zeros at the end leaves the first digit's weight alone, so the point stays, except that a value
// with no digits left gets point 0, the one form of zero.
void trim_zeros(Dec& d) {
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    if (d.digits.empty()) d.point = 0;
}

// The 15 significant digits spreadsheets keep of a finite double.
Dec dec_of(double a) {
    Dec d;
    // A non-finite value would give no digits to work with, so it comes back as zero here; callers
    // that must show it test for it first.
    if (a == 0 || !std::isfinite(a)) return d;
    int e = 0;
    significant_digits(a, 15, d.digits, e);
    // significant_digits gives the exponent of the first digit, while Dec puts the point before
    // that digit, hence one more: 1234.5 gives exponent 3 and point 4.
    d.point = e + 1;
    trim_zeros(d);
    return d;
}

// Keeps every digit of the integer, up to 20, where the overload for double keeps 15. Formatting
// an int64_t goes through this one so that long whole numbers are not shortened.
Dec dec_of(uint64_t m) {
    Dec d;
    while (m != 0) {
        d.digits.push_back(char('0' + m % 10));
        m /= 10;
    }
    // The loop took the lowest digit first, so the string is backwards until here. The point has
    // to be taken before trim_zeros: 1200 has point 4 although only "12" is kept.
    std::reverse(d.digits.begin(), d.digits.end());
    d.point = int64_t(d.digits.size());
    trim_zeros(d);
    return d;
}

// Rounds half away from zero to `places` digits after the point.
void round_at(Dec& d, int64_t places) {
    if (d.zero()) return;
    // The count of stored digits that survive. 2.675 is "2675" with point 1, so two places keep 3
    // digits; the next one is 5, and "267" becomes "268".
    const int64_t keep = d.point + places;
    // The first digit lies at least two places past the last one kept, so the value is under a
    // tenth of a unit and cannot round up: 0.04 to no places has keep -1. With keep 0 the first
    // digit still decides, and 0.5 becomes 1.
    if (keep < 0) {
        d = Dec{};
        return;
    }
    if (keep >= int64_t(d.digits.size())) return;
    const bool up = d.digits[size_t(keep)] >= '5';
    d.digits.resize(size_t(keep));
    if (up) {
        // Carries through the trailing nines. If all kept digits were nines, or none were kept, a
        // new leading 1 is inserted and the point moves right: 9.99 to one place goes from "99" to
        // "00" to "100" with point 2, which is 10.
        int64_t i = keep - 1;
        while (i >= 0 && d.digits[size_t(i)] == '9') d.digits[size_t(i--)] = '0';
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            d.point += 1;
        } else {
            d.digits[size_t(i)] += 1;
        }
    }
    trim_zeros(d);
}

// Digits before the point ("" below 1).
std::string int_digits(const Dec& d) {
    if (d.point <= 0) return {};
    std::string out = d.digits.substr(0, size_t(std::min<int64_t>(d.point, int64_t(d.digits.size()))));
    // Trailing zeros are not stored, so they are put back up to the point: "12" with point 4 gives
    // "1200".
    out.append(size_t(d.point - int64_t(out.size())), '0');
    return out;
}

// The j-th digit after the point (0-based).
char frac_digit(const Dec& d, int64_t j) {
    const int64_t at = d.point + j;
    // Positions outside the stored digits are zeros on both sides. For 0.05, with point -1, j = 0
    // falls before the string and gives '0', and j = 1 gives '5'.
    return at >= 0 && at < int64_t(d.digits.size()) ? d.digits[size_t(at)] : '0';
}

// Digits of a whole, non-negative double (exact below 2^53).
std::string whole_digits(double w) { return w < 1 ? std::string() : int_digits(dec_of(w)); }

void append_exponent(std::string& out, int64_t e) {
    out.push_back(e < 0 ? '-' : '+');
    const uint64_t a = e < 0 ? uint64_t(-e) : uint64_t(e);
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
}

// Writes every stored digit without rounding; callers round first. With a negative point the count
// of decimals exceeds the count of digits: 0.05 has one digit and 1 - (-1) = 2 decimals, "05".
std::string general_positional(const Dec& d) {
    std::string out = int_digits(d);
    if (out.empty()) out = "0";
    const int64_t decimals = int64_t(d.digits.size()) - d.point;
    if (decimals > 0) {
        out.push_back('.');
        for (int64_t j = 0; j < decimals; ++j) out.push_back(frac_digit(d, j));
    }
    return out;
}

std::string general_scientific(Dec d) {
    // Places counted from the point this way always keep six significant digits: 123456789012 has
    // point 12, so places is -6 and the result 1.23457E+11. The value must not be zero, since the
    // first digit is read right after. The exponent is taken after rounding, so a carry such as
    // 999999900000 gives 1E+12.
    round_at(d, 6 - d.point);
    std::string out(1, d.digits[0]);
    if (d.digits.size() > 1) {
        out.push_back('.');
        out.append(d.digits, 1, std::string::npos);
    }
    out.push_back('E');
    append_exponent(out, d.point - 1);
    return out;
}

// ---------------------------------------------------------------------------
// Tokens.

enum class T : uint8_t {
    Literal,
    Digit,  // ch: '0', '#' or '?'
    Point,
    Comma,
    Percent,
    Exponent,  // ch: '+' or '-'
    Slash,
    At,
    General,
    Year,  // n: letters written
    Month,
    Minute,
    Day,
    Quarter,  // the macro Format's "q": the quarter of the year, 1 to 4
    DayOfYear,   // the macro Format's "y": 1 to 366
    Weekday,     // the macro Format's "w": 1 to 7 from the first day of the week
    WeekOfYear,  // the macro Format's "ww": 1 to 54, week 1 holding January 1
    Hour,
    Second,
    SubSecond,  // n: digits
    AmPm,       // text: the morning and afternoon marks, joined by '/'
    ElapsedHour,
    ElapsedMinute,
    ElapsedSecond,
    FixedDenominator,  // text: its digits
};

// What a digit placeholder stands for once its section is read.
enum class Role : uint8_t { None, Int, Frac, Exp, Whole, Numer, Denom };

struct Tok {
    T t = T::Literal;
    Role role = Role::None;
    // For a comma, read_commas reuses this field as a mark, 'g' for grouping and 's' for scaling,
    // which drop_comma_marks looks for afterwards.
    char ch = 0;
    uint32_t n = 0;
    std::string text;  // a literal's text, otherwise the code as written
};

// Decides whether a section is a date at all, and which tokens count as neighbours of an "m".
// SubSecond is left out: analyse_date makes it later from a point and zeros, and skipping it lets
// an "mm" after "ss.00" still find the seconds.
bool is_date_code(T t) {
    switch (t) {
    case T::Year:
    case T::Month:
    case T::Minute:
    case T::Day:
    case T::Quarter:
    case T::DayOfYear:
    case T::Weekday:
    case T::WeekOfYear:
    case T::Hour:
    case T::Second:
    case T::AmPm:
    case T::ElapsedHour:
    case T::ElapsedMinute:
    case T::ElapsedSecond: return true;
    default: return false;
    }
}

bool is_elapsed(T t) { return t == T::ElapsedHour || t == T::ElapsedMinute || t == T::ElapsedSecond; }

struct Cond {
    enum class Op : uint8_t { None, Lt, Le, Gt, Ge, Eq, Ne };
    Op op = Op::None;
    double limit = 0;

    // A section without a condition accepts every value, which is what makes it the fallback in
    // NumberFormat::Impl::pick.
    bool holds(double v) const {
        switch (op) {
        case Op::None: return true;
        case Op::Lt: return v < limit;
        case Op::Le: return v <= limit;
        case Op::Gt: return v > limit;
        case Op::Ge: return v >= limit;
        case Op::Eq: return v == limit;
        case Op::Ne: return v != limit;
        }
        return true;
    }
};

struct RawSection {
    std::vector<Tok> toks;
    Cond cond;
    // Set by the lexer when it meets '@'; parse uses it to tell a text section from the number
    // sections.
    bool has_at = false;
};

// Changes ASCII letters only, so the bytes of a multi-byte UTF-8 character never match a code
// letter.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view s, size_t at, std::string_view word) {
    return ascii_iequals(s.substr(at, word.size()), word);
}

size_t char_len(std::string_view s, size_t at) {
    size_t next = at;
    utf8_next(s, next);
    return next - at;
}

Tok literal(std::string text) { return Tok{T::Literal, Role::None, 0, 0, std::move(text)}; }

// Why a code is no format, for the caller that asked (why may be null).
bool refused(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    // Always false, so a caller can store the reason and fail in one statement.
    return false;
}

// One bracketed element: a colour, a condition, a locale tag with its
// currency text, or an elapsed-time code. False for anything else.
bool read_bracket(std::string_view body, RawSection& sec, std::string* why) {
    auto unknown = [&] {
        return refused(why, "[" + std::string(body) + "] is no colour, condition, currency or elapsed-time code");
    };
    if (body.empty()) return unknown();
    if (body[0] == '$') {
        // The text between '$' and the first '-' is the currency and what follows is dropped:
        // "$€-407" adds "€", "$USD" adds "USD", and "$-409" adds no token.
        const std::string_view currency = body.substr(1, body.find('-') == std::string_view::npos ? std::string_view::npos
                                                                                                   : body.find('-') - 1);
        if (!currency.empty()) sec.toks.push_back(literal(std::string(currency)));
        return true;
    }
    if (body[0] == '<' || body[0] == '>' || body[0] == '=') {
        if (sec.cond.op != Cond::Op::None) return refused(why, "one section has two conditions");
        size_t len = 1;
        Cond c;
        // The two-character operators are tested first; otherwise "<=5" would be read as '<' with
        // "=5" as its number.
        if (body.starts_with("<=")) c.op = Cond::Op::Le, len = 2;
        else if (body.starts_with(">=")) c.op = Cond::Op::Ge, len = 2;
        else if (body.starts_with("<>")) c.op = Cond::Op::Ne, len = 2;
        else if (body[0] == '<') c.op = Cond::Op::Lt;
        else if (body[0] == '>') c.op = Cond::Op::Gt;
        else c.op = Cond::Op::Eq;
        const auto limit = parse_number(trim_ws(body.substr(len)));
        if (!limit) return refused(why, "the condition [" + std::string(body) + "] compares with no number");
        c.limit = *limit;
        sec.cond = c;
        return true;
    }
    const std::string low = ascii_lower(body);
    static constexpr std::string_view COLOURS[] = {"black", "blue",    "cyan",  "green",
                                                   "magenta", "red", "white", "yellow"};
    // Colours are recognised so that codes holding them parse, but they add no token and have no
    // effect on the text produced.
    if (std::find(std::begin(COLOURS), std::end(COLOURS), low) != std::end(COLOURS)) return true;
    if (low.starts_with("color")) {
        const std::string_view number = trim_ws(std::string_view(low).substr(5));
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos) return true;
        return unknown();
    }
    // The body has to be one letter repeated, so "[hh]" is an elapsed count and "[hm]" is refused.
    // The count of letters becomes the least number of digits shown: "[hh]" writes 5 hours as 05.
    if (low.find_first_not_of(low[0]) == std::string::npos && (low[0] == 'h' || low[0] == 'm' || low[0] == 's')) {
        const T t = low[0] == 'h' ? T::ElapsedHour : (low[0] == 'm' ? T::ElapsedMinute : T::ElapsedSecond);
        sec.toks.push_back(Tok{t, Role::None, 0, uint32_t(std::min<size_t>(low.size(), 255)), "[" + std::string(body) + "]"});
        return true;
    }
    return unknown();
}

// Splits a code into its raw sections; false when quotes or brackets do not
// balance, a bracket is unknown or there are more than four sections.
bool lex(std::string_view s, std::vector<RawSection>& out, FormatCodes codes, std::string* why) {
    // There is one section from the start, so even a code without ';' has a last section to add
    // tokens to.
    out.assign(1, RawSection{});
    size_t i = 0;
    // Moves i past the whole run, whatever its length; only the count returned is capped at 255.
    auto run_of = [&](char letter) {
        size_t j = i;
        while (j < s.size() && lower(s[j]) == letter) ++j;
        const size_t len = j - i;
        i = j;
        return uint32_t(std::min<size_t>(len, 255));
    };
    while (i < s.size()) {
        // This reference lives for one pass of the loop. Adding a section for ';' can move the
        // vector's contents, so that case goes straight back to the top, where the reference is
        // taken again.
        RawSection& sec = out.back();
        auto& toks = sec.toks;
        const char c = s[i];
        const char lc = lower(c);
        const size_t start = i;
        switch (c) {
        case '"': {
            // Everything up to the next quote becomes one literal. Codes inside it are not read,
            // and a backslash there has no special meaning.
            const size_t close = s.find('"', i + 1);
            if (close == std::string_view::npos) return refused(why, "a quoted text has no closing '\"'");
            toks.push_back(literal(std::string(s.substr(i + 1, close - i - 1))));
            i = close + 1;
            continue;
        }
        case '\\':
        case '_':
        case '*': {
            ++i;
            // At the very end of the code the mark has no character to act on, and the loop ends
            // without a token for it.
            if (i >= s.size()) continue;
            const size_t len = char_len(s, i);
            if (c == '\\') toks.push_back(literal(std::string(s.substr(i, len))));
            // A space as wide as the character: one space. A fill: nothing.
            if (c == '_') toks.push_back(literal(" "));
            i += len;
            continue;
        }
        case '[': {
            const size_t close = s.find(']', i + 1);
            if (close == std::string_view::npos) return refused(why, "'[' has no closing ']'");
            if (!read_bracket(s.substr(i + 1, close - i - 1), sec, why)) return false;
            i = close + 1;
            continue;
        }
        case ']': return refused(why, "']' has no '[' before it");
        case ';':
            if (out.size() == 4) return refused(why, "more than four sections");
            out.emplace_back();
            ++i;
            continue;
        case '@':
            toks.push_back(Tok{T::At, Role::None, 0, 0, "@"});
            sec.has_at = true;
            ++i;
            continue;
        case '0':
        case '#':
        // Each placeholder is a token of its own, because the analysis counts them and can give
        // neighbours different roles.
        case '?': toks.push_back(Tok{T::Digit, Role::None, c, 0, std::string(1, c)}); ++i; continue;
        case '.': toks.push_back(Tok{T::Point, Role::None, 0, 0, "."}); ++i; continue;
        case ',': toks.push_back(Tok{T::Comma, Role::None, 0, 0, ","}); ++i; continue;
        case '%': toks.push_back(Tok{T::Percent, Role::None, 0, 0, "%"}); ++i; continue;
        case '/': toks.push_back(Tok{T::Slash, Role::None, 0, 0, "/"}); ++i; continue;
        default: break;
        }
        // Has to come before the letter codes below, where a lone 'e' is a year: in "0.00E+00" the
        // E would otherwise turn the section into a date.
        if ((lc == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
            toks.push_back(Tok{T::Exponent, Role::None, s[i + 1], 0, std::string(s.substr(i, 2))});
            i += 2;
            continue;
        }
        // Taken as a whole word, since its own letters would otherwise be read one by one and the
        // 'e' in it would become a year.
        if (lc == 'g' && starts_with_ci(s, i, "general")) {
            toks.push_back(Tok{T::General, Role::None, 0, 0, std::string(s.substr(i, 7))});
            i += 7;
            continue;
        }
        // Tested before the single letters, because the 'm' and the '/' inside the mark would
        // otherwise become a month and a slash.
        if (lc == 'a' && (starts_with_ci(s, i, "am/pm") || starts_with_ci(s, i, "a/p"))) {
            const bool full = starts_with_ci(s, i, "am/pm");
            // AM/PM shows in capitals however written; A/P keeps its letters.
            const std::string written(s.substr(i, full ? 5 : 3));
            toks.push_back(Tok{T::AmPm, Role::None, 0, 0, full ? std::string("AM/PM") : written});
            i += written.size();
            continue;
        }
        // The macro Format reads a run of y or w greedily: yyyy is the year,
        // yy its last two digits and y the day of the year; ww is the week
        // of the year and w the weekday. So yyy is yy then y.
        if (codes == FormatCodes::Macro && (lc == 'y' || lc == 'w')) {
            size_t left = 0;
            while (i + left < s.size() && lower(s[i + left]) == lc) ++left;
            while (left > 0) {
                const size_t take = lc == 'y' ? (left >= 4 ? 4 : left >= 2 ? 2 : 1) : (left >= 2 ? 2 : 1);
                const T t = lc == 'y' ? (take == 1 ? T::DayOfYear : T::Year) : (take == 1 ? T::Weekday : T::WeekOfYear);
                toks.push_back(Tok{t, Role::None, 0, uint32_t(take), std::string(s.substr(i, take))});
                i += take;
                left -= take;
            }
            continue;
        }
        T code = T::Literal;
        // Letters that count only in the macro codes stay Literal here for sheet codes, and are
        // then copied as plain characters.
        switch (lc) {
        case 'y':
        case 'e': code = T::Year; break;
        case 'm': code = T::Month; break;
        case 'n':
            if (codes == FormatCodes::Macro) code = T::Minute;
            break;
        case 'd': code = T::Day; break;
        case 'q':
            if (codes == FormatCodes::Macro) code = T::Quarter;
            break;
        case 'h': code = T::Hour; break;
        case 's': code = T::Second; break;
        default: break;
        }
        if (code != T::Literal) {
            const uint32_t n = run_of(lc);
            // "e" is the four-digit year.
            toks.push_back(Tok{code, Role::None, 0, lc == 'e' ? 4 : n, std::string(s.substr(start, i - start))});
            continue;
        }
        // Anything else is copied as one whole UTF-8 character. The digits 1 to 9 arrive here too,
        // as one-character literals, which is the form is_digit_literal looks for when a fraction
        // names its denominator.
        const size_t len = char_len(s, i);
        toks.push_back(literal(std::string(s.substr(i, len))));
        i += len;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Sections.

enum class Kind : uint8_t { Number, Scientific, Fraction, Date, General, Text };

struct Section {
    Kind kind = Kind::Number;
    std::vector<Tok> toks;
    Cond cond;
    bool grouping = false;
    int64_t shift = 0;  // powers of ten: +2 per percent sign, -3 per scaling comma
    // Counts of placeholders, not of the value's digits. int_digits and frac_digits belong to
    // number and scientific sections, whole_digits to the whole part of a fraction.
    uint32_t int_digits = 0, frac_digits = 0, whole_digits = 0;
    std::string frac_kinds;  // the decimal placeholders in order
    // Zero means that the denominator is searched for, within denominator_digits digits, instead
    // of being written in the code.
    uint64_t fixed_denominator = 0;
    uint32_t denominator_digits = 0;
    bool twelve_hour = false;
    bool elapsed = false;  // holds an elapsed count ([h], [m] or [s])
    // The longest run of decimals any seconds code asks for. It sets the unit to which the whole
    // time is rounded.
    uint32_t sub_digits = 0;
};

// The text stays, so the token now prints exactly what was written in the code.
void to_literal(Tok& t) {
    t.t = T::Literal;
    t.role = Role::None;
}

// An unquoted 0 in a code is a Digit token, so a literal "0" comes from quotes or a backslash.
bool is_digit_literal(const Tok& t) { return t.t == T::Literal && t.text.size() == 1 && t.text[0] >= '0' && t.text[0] <= '9'; }

// Commas after a digit placeholder: grouping when another placeholder of the
// integer part follows at once, scaling by 1,000 each when no placeholder of
// their part follows; literal otherwise.
void read_commas(Section& sec, size_t begin, size_t end, size_t point) {
    auto& toks = sec.toks;
    // The first digit placeholder at or after each position.
    std::vector<size_t> next_digit(end + 1, end);
    // Filled from the right, so each run of commas can see with one lookup whether a placeholder
    // still follows, without scanning the rest of the section again.
    for (size_t i = end; i-- > begin;) next_digit[i] = toks[i].t == T::Digit ? i : next_digit[i + 1];
    for (size_t i = begin; i < end; ++i) {
        if (toks[i].t != T::Comma) continue;
        if (i == begin || toks[i - 1].t != T::Digit) {
            to_literal(toks[i]);
            continue;
        }
        size_t j = i;
        while (j < end && toks[j].t == T::Comma) ++j;
        // A comma before the point looks for placeholders only up to the point, so the comma in
        // "0,.0" scales even though a decimal placeholder follows.
        const size_t part_end = i < point ? point : end;
        const bool digit_later = next_digit[j] < part_end;
        // In "#,##0,," the first comma has a placeholder right behind it and groups; the last two
        // have none and give a shift of -6, so 1234567890 shows as 1,235. A comma with other text
        // before the next placeholder is printed as it is.
        const bool group = j < part_end && toks[j].t == T::Digit && i < point;
        for (size_t k = i; k < j; ++k) {
            if (group) toks[k].role = Role::None, toks[k].ch = 'g';
            else if (!digit_later) toks[k].ch = 's', sec.shift -= 3;
            else to_literal(toks[k]);
        }
        if (group) sec.grouping = true;
        i = j - 1;
    }
}

// Grouping and scaling commas are marks, not output.
void drop_comma_marks(Section& sec) {
    // Removing tokens moves the ones behind them, so this runs after the last use of token indexes
    // such as the point or the slash.
    std::erase_if(sec.toks, [](const Tok& t) { return t.t == T::Comma && (t.ch == 'g' || t.ch == 's'); });
}

// Settles the exponent mark first, then the fraction slash, then the decimal point, because each
// choice limits the next. The roles go on last, and the renderers trust them without looking at
// neighbouring tokens again.
bool analyse_number(Section& sec, std::string* why) {
    auto& toks = sec.toks;
    const size_t size = toks.size();
    // A percent sign scales wherever it stands in the section, and its token remains so that the
    // sign is still printed.
    for (const Tok& t : toks)
        if (t.t == T::Percent) sec.shift += 2;
    // Scientific: an exponent mark with digits after it.
    size_t last_digit = 0;
    for (size_t i = 0; i < size; ++i)
        if (toks[i].t == T::Digit) last_digit = i;
    size_t exp_at = size;
    // The first exponent mark with a placeholder somewhere after it splits the section. Marks met
    // before that with no digits to follow are only text.
    for (size_t i = 0; i < size && exp_at == size; ++i) {
        if (toks[i].t != T::Exponent) continue;
        if (i < last_digit) exp_at = i;
        else to_literal(toks[i]);
    }
    // Fraction: a slash between a placeholder and a placeholder or a number.
    size_t slash_at = size;
    if (exp_at == size) {
        // The bounds keep a neighbour on both sides of the slash under test. With an exponent
        // present no fraction is looked for, and its slashes become text.
        for (size_t i = 1; i + 1 < size && slash_at == size; ++i) {
            if (toks[i].t == T::Slash && toks[i - 1].t == T::Digit &&
                (toks[i + 1].t == T::Digit || (is_digit_literal(toks[i + 1]) && toks[i + 1].text != "0")))
                slash_at = i;
        }
    }
    // Slashes other than the fraction's are plain text, so the renderers can take a remaining
    // Slash token as the fraction bar.
    for (size_t i = 0; i < size; ++i)
        if (toks[i].t == T::Slash && i != slash_at) to_literal(toks[i]);
    for (size_t i = exp_at + 1; i < size; ++i) {
        if (toks[i].t == T::Digit) toks[i].role = Role::Exp;
        else if (toks[i].t == T::Point || toks[i].t == T::Comma || toks[i].t == T::Exponent) to_literal(toks[i]);
    }
    // From here the mantissa is the range before end; without an exponent that is the whole
    // section. point equal to end means that no decimal point was written.
    const size_t end = exp_at;
    size_t point = end;
    for (size_t i = 0; i < end; ++i) {
        if (toks[i].t != T::Point) continue;
        if (point != end) return refused(why, "two decimal points in one section");
        if (slash_at != size) return refused(why, "a decimal point in a fraction");
        point = i;
    }
    if (slash_at != size) {
        sec.kind = Kind::Fraction;
        size_t numer = slash_at;
        while (numer > 0 && toks[numer - 1].t == T::Digit) --numer;
        for (size_t i = numer; i < slash_at; ++i) toks[i].role = Role::Numer;
        for (size_t i = 0; i < numer; ++i)
            if (toks[i].t == T::Digit) toks[i].role = Role::Whole, ++sec.whole_digits;
        size_t j = slash_at + 1;
        if (toks[j].t == T::Digit) {
            while (j < size && toks[j].t == T::Digit) {
                toks[j++].role = Role::Denom;
                ++sec.denominator_digits;
            }
        } else {
            std::string digits;
            const size_t first = j;
            while (j < size && (is_digit_literal(toks[j]) || (toks[j].t == T::Digit && toks[j].ch == '0'))) digits += toks[j++].text;
            // Fifteen digits stay below 2^53, so the denominator is exact when render_fraction
            // turns it into a double.
            if (digits.size() > 15) return refused(why, "a fraction's denominator of more than 15 digits");
            sec.fixed_denominator = parse_uint64(digits).value_or(1);
            // The digits of a fixed denominator arrive as several tokens, "16" as two literals and
            // "10" as a literal and a placeholder. One token replaces them; it lies behind the
            // slash, so indexes before the slash still hold.
            toks.erase(toks.begin() + std::ptrdiff_t(first), toks.begin() + std::ptrdiff_t(j));
            toks.insert(toks.begin() + std::ptrdiff_t(first), Tok{T::FixedDenominator, Role::Denom, 0, 0, digits});
        }
        read_commas(sec, 0, numer, numer);
        drop_comma_marks(sec);
        return true;
    }
    if (exp_at != size) sec.kind = Kind::Scientific;
    for (size_t i = 0; i < end; ++i) {
        if (toks[i].t != T::Digit) continue;
        if (i < point) toks[i].role = Role::Int, ++sec.int_digits;
        else toks[i].role = Role::Frac, ++sec.frac_digits, sec.frac_kinds.push_back(toks[i].ch);
    }
    // Kept apart because read_commas adds its scaling to the same field; a scientific section then
    // goes back to the percent shift alone.
    const int64_t percent_shift = sec.shift;
    read_commas(sec, 0, end, point);
    // A mantissa neither groups nor scales: its commas show nothing.
    if (sec.kind == Kind::Scientific) {
        sec.grouping = false;
        sec.shift = percent_shift;
    }
    drop_comma_marks(sec);
    return true;
}

bool analyse_date(Section& sec, std::string* why) {
    std::vector<Tok> toks;
    toks.reserve(sec.toks.size());
    // Becomes true once a seconds code has gone by, because a point and zeros count as a fraction
    // of a second only after one.
    bool seconds_seen = false;
    for (size_t i = 0; i < sec.toks.size(); ++i) {
        Tok& t = sec.toks[i];
        if (t.t == T::Second || t.t == T::ElapsedSecond) seconds_seen = true;
        if (is_elapsed(t.t)) {
            // One elapsed count per section: a second means nothing.
            if (sec.elapsed) return refused(why, "two elapsed-time codes ([h], [m], [s]) in one section");
            sec.elapsed = true;
        }
        // A point and zeros after the seconds: their fraction.
        size_t j = i + 1;
        while (t.t == T::Point && j < sec.toks.size() && sec.toks[j].t == T::Digit && sec.toks[j].ch == '0') ++j;
        // Only a point directly followed by zeros gets here: in "ss.00", j ends two tokens past
        // the point, so n is 2. Without zeros the point falls through and becomes text.
        if (j > i + 1) {
            const uint32_t n = uint32_t(j - i - 1);
            if (n > 3) return refused(why, "more than three decimal places of a second");
            if (!seconds_seen) return refused(why, "decimal places of a second with no second before them");
            toks.push_back(Tok{T::SubSecond, Role::None, 0, n, std::string(".") + std::string(n, '0')});
            sec.sub_digits = std::max(sec.sub_digits, n);
            i = j - 1;
            continue;
        }
        if (t.t == T::Digit) return refused(why, "digit placeholders mixed with date or time codes in one section");
        if (t.t == T::AmPm) sec.twelve_hour = true;
        // Separators such as '/' and ',' have no meaning in a date and are printed as written, as
        // in "yyyy/mm/dd".
        if (!is_date_code(t.t) && t.t != T::Literal) to_literal(t);
        toks.push_back(std::move(t));
    }
    sec.toks = std::move(toks);
    // "m" and "mm" are minutes right after an hour or a second, or right
    // before a second.
    auto& codes = sec.toks;
    // Finds the nearest date code on one side, skipping literals and fractions of a second. A step
    // of -1 becomes the largest size_t and the sum wraps, so going left from index 0 gives a value
    // past the end and stops the loop.
    auto neighbour = [&](size_t i, int step) -> const Tok* {
        for (size_t k = i + size_t(step); k < codes.size(); k += size_t(step))
            if (is_date_code(codes[k].t)) return &codes[k];
        return nullptr;
    };
    for (size_t i = 0; i < codes.size(); ++i) {
        // Three or more letters name the month and stay a month. In "h:mm" the code before is an
        // hour, so mm is minutes; in "mm:ss" the code after decides; in "yyyy-mm-dd" neither does.
        if (codes[i].t != T::Month || codes[i].n > 2) continue;
        const Tok* before = neighbour(i, -1);
        const Tok* after = neighbour(i, 1);
        if ((before && (before->t == T::Hour || before->t == T::ElapsedHour || before->t == T::Second ||
                        before->t == T::ElapsedSecond)) ||
            (after && (after->t == T::Second || after->t == T::ElapsedSecond)))
            codes[i].t = T::Minute;
    }
    return true;
}

// A raw section as one of the kinds; false for a mix that means nothing.
bool analyse(RawSection raw, Section& sec, std::string* why) {
    sec.toks = std::move(raw.toks);
    sec.cond = raw.cond;
    bool digits = false, dates = false, general = false;
    for (const Tok& t : sec.toks) {
        digits = digits || t.t == T::Digit;
        dates = dates || is_date_code(t.t);
        general = general || t.t == T::General;
    }
    // Beside General other marks are text, so a percent sign there is printed without scaling the
    // number.
    if (general) {
        if (digits || dates) return refused(why, "General mixed with digit placeholders or date codes in one section");
        sec.kind = Kind::General;
        for (Tok& t : sec.toks)
            if (t.t != T::General) to_literal(t);
        return true;
    }
    // Tested before digits, because a time such as "ss.00" holds placeholders too; analyse_date
    // refuses those that are not a fraction of a second.
    if (dates) {
        sec.kind = Kind::Date;
        return analyse_date(sec, why);
    }
    if (digits) return analyse_number(sec, why);
    // Neither placeholders nor codes: the section shows fixed text, or nothing when it is empty.
    // It keeps the kind Number, whose renderer then copies the token texts.
    for (Tok& t : sec.toks) {
        if (t.t == T::Percent) sec.shift += 2;
        else to_literal(t);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Rendering.

constexpr std::array<std::string_view, 12> MONTHS = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> DAYS = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// Pads `digits` to `width` with zeros on the left.
void append_padded(std::string& out, const std::string& digits, uint32_t width) {
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out += digits;
}

void append_uint(std::string& out, uint64_t v, uint32_t width) {
    append_padded(out, std::to_string(v), width);
}

// Integer digits into placeholders: right-aligned, the surplus before the
// first placeholder, padding by kind ("0" zero, "?" space, "#" nothing).
struct IntFill {
    // One filler serves one run of placeholders and is called once for each, from left to right.
    // The digits are fixed beforehand and next holds the progress, so a filler cannot be used for
    // a second number.
    std::string digits;
    uint32_t slots = 0;
    bool grouping = false;
    uint32_t next = 0;  // placeholders used so far

    // pos is the count of integer places still to come, so a separator goes after the digit that
    // has 3, 6, 9 and so on behind it.
    void separator(std::string& out, uint64_t pos, char pad) const {
        if (!grouping || pos == 0 || pos % 3 != 0) return;
        if (pad == ',') out.push_back(',');
        else if (pad == ' ') out.push_back(' ');
    }

    void emit(std::string& out, char ph) {
        const uint64_t len = digits.size();
        const uint64_t pos = slots - 1 - next;
        // A number longer than its placeholders is never cut: the first placeholder also writes
        // the surplus. For 1234567 under "#,##0" it writes "1,23" and then its own "4,", and the
        // other three write "567".
        if (next == 0 && len > slots) {
            for (uint64_t k = 0; k < len - slots; ++k) {
                out.push_back(digits[k]);
                separator(out, len - 1 - k, ',');
            }
        }
        ++next;
        if (pos < len) {
            out.push_back(digits[len - 1 - pos]);
            separator(out, pos, ',');
        } else if (ph == '0') {
            out.push_back('0');
            separator(out, pos, ',');
        } else if (ph == '?') {
            // A missing digit under '?' leaves a space, and so does its separator, which keeps
            // columns of numbers aligned.
            out.push_back(' ');
            separator(out, pos, ' ');
        }
    }
};

// Decimal digits into placeholders, left-aligned; trailing zeros under "#"
// vanish and under "?" become spaces.
std::string frac_text(const Section& sec, const Dec& d) {
    const std::string& kinds = sec.frac_kinds;
    std::string out(kinds.size(), '0');
    int64_t last = -1;
    // last ends at the rightmost place that has to show, either a digit other than zero or a '0'
    // placeholder. For 1.5, "##" gives last = 0 and shows "5", while "#0" gives last = 1 and shows
    // "50".
    for (size_t j = 0; j < kinds.size(); ++j) {
        out[j] = frac_digit(d, int64_t(j));
        if (out[j] != '0' || kinds[j] == '0') last = int64_t(j);
    }
    // A zero byte marks a place that prints nothing; render_digits skips it but still counts it.
    for (size_t j = size_t(last + 1); j < kinds.size(); ++j) out[j] = kinds[j] == '#' ? '\0' : ' ';
    return out;
}

void shift_by(Dec& d, int64_t by) {
    // Zero keeps point 0 whatever the scale, as trim_zeros leaves it.
    if (!d.zero()) d.point += by;
}

// The exponent of a scientific section: a multiple of the count of integer
// placeholders (the engineering form of "##0.0E+0"), none at all putting
// every digit after the point; `d` becomes the mantissa, rounded.
int64_t split_exponent(const Section& sec, Dec& d) {
    if (d.zero()) return 0;
    const int64_t period = std::max<int64_t>(1, sec.int_digits);
    const int64_t v = d.point - 1;
    // The division rounds toward minus infinity so that the mantissa keeps at least one integer
    // digit. With three integer placeholders 12345 has v = 4 and e = 3, mantissa 12.345; 0.05 has
    // v = -2 and e = -3, mantissa 50.
    int64_t e = sec.int_digits == 0 ? v + 1 : (v >= 0 ? v / period : -((-v + period - 1) / period)) * period;
    Dec m = d;
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass starts from the unrounded digits, so nothing is rounded twice. 999.96 under
        // "##0.0E+0" first rounds to 1000.0, one digit too many; e then goes from 0 to 3 and the
        // second pass gives 1.0E+3.
        m = d;
        m.point -= e;
        round_at(m, sec.frac_digits);
        // Rounding up may carry past the places: 9.999 is 1.00E+01.
        if (m.zero() || m.point <= (sec.int_digits == 0 ? 0 : period)) break;
        e += sec.int_digits == 0 ? 1 : period;
    }
    d = std::move(m);
    return e;
}

// Number and scientific sections; `zero_without_minus`: a negative number
// that rounds to zero shows no minus.
std::string render_digits(const Section& sec, Dec d, bool sign, bool zero_without_minus) {
    // Scaling comes before rounding: 0.125 under "0%" becomes 12.5 and then 13, whereas rounding
    // first would leave 0.
    shift_by(d, sec.shift);
    int64_t e = 0;
    if (sec.kind == Kind::Scientific) e = split_exponent(sec, d);
    else round_at(d, sec.frac_digits);
    IntFill fill{int_digits(d), sec.int_digits, sec.grouping};
    const std::string frac = frac_text(sec, d);
    // The exponent shows at least one digit.
    uint32_t exp_slots = 0;
    for (const Tok& t : sec.toks) exp_slots += t.role == Role::Exp;
    IntFill exp_fill{std::to_string(uint64_t(e < 0 ? -e : e)), exp_slots, false};
    // Tested on the rounded digits: -0.001 under "0.00" gives "0.00" with the option set and
    // "-0.00" without it.
    std::string out = sign && !(zero_without_minus && d.zero()) ? "-" : "";
    size_t j = 0;
    for (const Tok& t : sec.toks) {
        switch (t.t) {
        case T::Digit:
            // The role picks the digit source, since the same placeholder characters serve all
            // three. j moves on for each decimal placeholder, even one that prints nothing, to
            // stay in step with frac.
            if (t.role == Role::Int) fill.emit(out, t.ch);
            else if (t.role == Role::Exp) exp_fill.emit(out, t.ch);
            else if (frac[j++] != '\0') out.push_back(frac[j - 1]);
            break;
        case T::Point:
            // Without integer placeholders the integer digits stand before the point.
            if (sec.int_digits == 0) out += fill.digits;
            // The point is printed even when no decimals follow, so 5 under "0.##" shows as "5.".
            out.push_back('.');
            break;
        case T::Exponent:
            out.push_back(t.text[0]);  // "E" or "e", as written
            // A negative exponent shows its minus either way; a plus appears only when the code
            // was written with "E+".
            if (e < 0) out.push_back('-');
            else if (t.ch == '+') out.push_back('+');
            break;
        default: out += t.text;
        }
    }
    return out;
}

// The closest p/q to x in [0, 1) with q <= max_q, by continued fractions and
// the last semiconvergent.
std::pair<double, double> best_fraction(double x, double max_q) {
    if (x <= 0) return {0, 1};
    // p1/q1 is the latest convergent and p0/q0 the one before. The first step gives 0/1 for an x
    // below 1, so q1 is at least 1 wherever it divides later.
    double p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double r = x;
    for (int step = 0; step < 64; ++step) {
        const double a = std::floor(r);
        const double p2 = a * p1 + p0, q2 = a * q1 + q0;
        if (q2 > max_q) {
            // The full step would pass the limit, so the largest partial step that fits is tried.
            // For 0.14159265 with max_q 99 the convergents are 0/1 and 1/7, and the next has q =
            // 106; t = 14 gives 14/99, which lies closer than 1/7 and wins.
            const double t = std::floor((max_q - q0) / q1);
            const double ps = t * p1 + p0, qs = t * q1 + q0;
            if (std::fabs(x - ps / qs) < std::fabs(x - p1 / q1)) p1 = ps, q1 = qs;
            break;
        }
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
        const double rest = r - a;
        // An exact hit ends the search, and the test on rest also prevents a division by zero in
        // the next line.
        if (rest <= 0 || std::fabs(x - p1 / q1) == 0) break;
        r = 1 / rest;
    }
    return {p1, q1};
}

std::string render_fraction(const Section& sec, double a, bool sign) {
    double x = a * pow10_int(sec.shift);
    // Scaling can overflow a very large value; the unscaled number is then shown.
    if (!std::isfinite(x)) x = a;
    const bool whole_part = sec.whole_digits > 0;
    double w = whole_part ? std::floor(x) : 0;
    // Without whole placeholders w is 0, so f is the full value and the numerator may exceed the
    // denominator.
    const double f = x - w;
    double p = 0, q = 1;
    if (sec.fixed_denominator) {
        q = double(sec.fixed_denominator);
        // Nearest numerator for the given denominator, not reduced: 0.5 under "# ?/16" is 8/16.
        p = std::floor(f * q + 0.5);
    } else {
        // The largest denominator the placeholders can hold: two of them give 99.
        const double max_q = pow10_int(std::min<uint32_t>(sec.denominator_digits, 15)) - 1;
        // best_fraction takes values below 1, so the integer part goes in afterwards as fi * q:
        // 2.5 under "?/?" finds 1/2 and becomes 5/2.
        const double fi = std::floor(f);
        std::tie(p, q) = best_fraction(f - fi, max_q);
        p += fi * q;
    }
    // The fraction may round up to a full 1: 2.99 under "# ?/?" gives 1/1, which moves into the
    // whole part and shows as 3.
    if (whole_part && p >= q) {
        w += 1;
        p -= q;
    }
    const bool zero_fraction = p == 0;
    // A whole number with "?" placeholders keeps the fraction's width in
    // spaces; with "#" only the fraction goes; "0" shows 0/1.
    bool blank = false, drop = false;
    if (zero_fraction && whole_part) {
        bool zeros = false, marks = false;
        for (const Tok& t : sec.toks) {
            if (t.role == Role::Numer && t.ch == '0') zeros = true;
            if ((t.role == Role::Numer || t.role == Role::Denom) && t.ch == '?') marks = true;
        }
        if (!zeros) {
            blank = marks;
            drop = !marks;
            if (!sec.fixed_denominator) q = 1;
        } else if (!sec.fixed_denominator) {
            q = 1;
        }
    }
    std::string whole = whole_digits(w);
    // Zero has neither a whole digit nor a fraction to show, so without this "# ?/?" would print
    // nothing for it.
    if (whole_part && whole.empty() && zero_fraction) whole = "0";
    IntFill whole_fill{whole, sec.whole_digits, sec.grouping};
    uint32_t numer_slots = 0;
    for (const Tok& t : sec.toks) numer_slots += t.role == Role::Numer;
    IntFill numer_fill{p == 0 ? std::string(whole_part ? "" : "0") : whole_digits(p), numer_slots, false};
    if (zero_fraction && whole_part && !blank && !drop) numer_fill.digits = "0";
    const std::string denom = whole_digits(q);
    size_t denom_at = 0;
    // The first token of the fraction, after the whole part and its literals.
    size_t first_numer = sec.toks.size();
    size_t last_whole = 0;
    for (size_t i = 0; i < sec.toks.size(); ++i) {
        if (sec.toks[i].role == Role::Numer && first_numer == sec.toks.size()) first_numer = i;
        if (sec.toks[i].role == Role::Whole) last_whole = i;
    }
    // A whole part that shows no digit takes the literals between it and the
    // fraction along, but for their spaces ("# ?/?" keeps its space): under
    // "?" placeholders each becomes a space, under "#" it goes.
    bool whole_blank = whole_part && whole.empty(), whole_pads = false;
    for (const Tok& t : sec.toks) {
        if (t.role != Role::Whole) continue;
        // A '0' placeholder prints a digit even for an empty whole part, so such a part does not
        // count as blank.
        whole_blank = whole_blank && t.ch != '0';
        whole_pads = whole_pads || t.ch == '?';
    }
    std::string out = sign ? "-" : "";
    for (size_t i = 0; i < sec.toks.size(); ++i) {
        const Tok& t = sec.toks[i];
        const bool in_fraction = t.role == Role::Numer || t.role == Role::Denom || t.t == T::Slash;
        const bool between = i > last_whole && i < first_numer;
        if (drop && (in_fraction || between)) continue;
        if (whole_blank && between && t.t == T::Literal) {
            if (whole_pads) out.append(cp_count(t.text), ' ');
            else out.append(size_t(std::count(t.text.begin(), t.text.end(), ' ')), ' ');
            continue;
        }
        if (blank && in_fraction) {
            if (t.t != T::FixedDenominator) out.push_back(' ');
            continue;
        }
        if (t.t == T::Digit) {
            if (t.role == Role::Whole) whole_fill.emit(out, t.ch);
            else if (t.role == Role::Numer) numer_fill.emit(out, t.ch);
            else if (t.role == Role::Denom) {
                if (denom_at == 0 && denom.size() > sec.denominator_digits) {
                    out += denom.substr(0, denom.size() - sec.denominator_digits + 1);
                    denom_at = denom.size() - sec.denominator_digits + 1;
                } else if (denom_at < denom.size()) {
                    out.push_back(denom[denom_at++]);
                } else if (t.ch == '0') {
                    out.push_back('0');
                } else if (t.ch == '?') {
                    out.push_back(' ');
                }
            }
            continue;
        }
        out += t.text;
    }
    return out;
}

struct Clock {
    int64_t day = 0;
    Ymd ymd;
    unsigned weekday = 0;  // 0 Sunday
    int64_t hour = 0, minute = 0, second = 0, sub = 0;
    // A tick is 1/unit of a second. total_ticks counts from serial 0, days included, for the
    // elapsed codes, while the fields above hold the time within the day.
    int64_t total_ticks = 0, unit = 1;
};

std::optional<Clock> clock_of(double a, uint32_t sub_digits, DateSystem system) {
    Clock c;
    // Ticks per second: 1 with no decimals, 1000 with three.
    c.unit = int64_t(pow10_int(sub_digits));
    const int64_t per_day = 86400 * c.unit;
    // Serials of the 1904 system run 1462 lower for the same date, so the last valid one is lower
    // by that much.
    const int64_t last = system == DateSystem::From1900 ? MAX_DATE_SERIAL : MAX_DATE_SERIAL - 1462;
    // Written as a negated comparison so that a NaN is refused as well.
    if (!(a >= 0) || a >= double(last + 1)) return std::nullopt;
    c.day = int64_t(std::floor(a));
    // Shown to the nearest unit, so 23:59:59.6 is the next day's 0:00:00.
    int64_t ticks = int64_t(std::floor((a - double(c.day)) * double(per_day) + 0.5));
    // 0.999999 of a day is 86399.9 seconds and rounds to 86400, a full day, so the date moves on
    // and the time starts at 0. That can pass the last valid day, hence the second range test,
    // which has to precede the date conversion because its result is used unchecked.
    if (ticks >= per_day) {
        ++c.day;
        ticks -= per_day;
    }
    if (c.day > last) return std::nullopt;
    if (system == DateSystem::From1900) {
        c.ymd = *serial_to_ymd(c.day);
        // Serial 1 counts as a Sunday and serial 0 as a Saturday.
        c.weekday = unsigned((c.day + 6) % 7);
    } else {
        const int64_t z = days_from_civil(1904, 1, 1) + c.day;
        c.ymd = civil_from_days(z);
        // The remainder can be negative for days before 1970; adding 11, which is 4 + 7, keeps the
        // sum positive. Day 0 gives 4, a Thursday.
        c.weekday = unsigned(((z % 7) + 11) % 7);
    }
    // Uses the day and ticks after the carry, so "[h]" and "h" agree about a time that rounded up
    // to midnight.
    c.total_ticks = c.day * per_day + ticks;
    c.sub = ticks % c.unit;
    const int64_t secs = ticks / c.unit;
    c.hour = secs / 3600;
    c.minute = secs / 60 % 60;
    c.second = secs % 60;
    return c;
}

// The day of the year, 1 to 366 (0 for the serial 0, January 0, 1900), and
// the weekday (0 Sunday) of its January 1.
int64_t day_of_year(const Clock& c) {
    return days_from_civil(c.ymd.year, c.ymd.month, c.ymd.day) - days_from_civil(c.ymd.year, 1, 1) + 1;
}

unsigned weekday_of_january_1(const Clock& c) {
    // Steps back from the clock's own weekday, so it follows the serial numbering. A Wednesday (3)
    // on January 10 gives 3 - 9 = -6, then 1, a Monday; adding 7 before the second remainder keeps
    // the result from being negative.
    return unsigned(((int64_t(c.weekday) - (day_of_year(c) - 1)) % 7 + 7) % 7);
}

std::optional<std::string> render_date(const Section& sec, double a, bool sign, const NumberFormatOptions& opts) {
    // A negative duration shows with its sign; a negative date or time is nothing.
    if (sign && !sec.elapsed) return std::nullopt;
    const auto clock = clock_of(a, sec.sub_digits, opts.dates);
    // Days before the first day of the week, counted from Sunday.
    const unsigned first = (std::clamp<unsigned>(opts.first_weekday, 1, 7) - 1);
    if (!clock) return std::nullopt;
    const Clock& c = *clock;
    std::string out = sign ? "-" : "";
    for (const Tok& t : sec.toks) {
        switch (t.t) {
        case T::Year:
            if (t.n <= 2) append_uint(out, uint64_t(c.ymd.year % 100), 2);
            else append_uint(out, uint64_t(c.ymd.year), 4);
            break;
        case T::Month:
            if (t.n <= 2) append_uint(out, c.ymd.month, t.n);
            else if (t.n == 3) out += MONTHS[c.ymd.month - 1].substr(0, 3);
            else if (t.n == 5) out += MONTHS[c.ymd.month - 1].substr(0, 1);
            else out += MONTHS[c.ymd.month - 1];
            break;
        case T::Day:
            if (t.n <= 2) append_uint(out, c.ymd.day, t.n);
            else if (t.n == 3) out += DAYS[c.weekday].substr(0, 3);
            else out += DAYS[c.weekday];
            break;
        case T::Quarter: out.append(t.n, char('1' + (c.ymd.month - 1) / 3)); break;
        case T::DayOfYear: append_uint(out, uint64_t(day_of_year(c)), 1); break;
        // Numbers the days from the chosen first day: with Monday first, first is 1 and a Sunday
        // gives (0 + 7 - 1) % 7 = 6, shown as 7.
        case T::Weekday: out.push_back(char('1' + (c.weekday + 7 - first) % 7)); break;
        case T::WeekOfYear: {
            // January 0 (the serial 0) is in week 0 when week 1 starts on January 1.
            const int64_t before = int64_t((weekday_of_january_1(c) + 7 - first) % 7);
            // before is how many days of week 1 fall in the previous year. With January 1 on a
            // Wednesday and weeks from Sunday it is 3, so January 5 has 4 + 3 = 7 days before it
            // and is in week 2.
            const int64_t days = day_of_year(c) - 1 + before;
            append_uint(out, uint64_t(days < 0 ? 0 : days / 7 + 1), 1);
            break;
        }
        case T::Hour: {
            int64_t h = c.hour;
            // Midnight and noon both show as 12, and 13 shows as 1.
            if (sec.twelve_hour) h = h % 12 == 0 ? 12 : h % 12;
            append_uint(out, uint64_t(h), std::min<uint32_t>(t.n, 2));
            break;
        }
        case T::Minute: append_uint(out, uint64_t(c.minute), std::min<uint32_t>(t.n, 2)); break;
        case T::Second: append_uint(out, uint64_t(c.second), std::min<uint32_t>(t.n, 2)); break;
        case T::SubSecond: {
            std::string digits;
            // Padded to the section's full resolution before the cut, so leading zeros count: 7
            // thousandths are "007", and a shorter code in the same section shows ".0" from the
            // same digits, cut rather than rounded again.
            append_uint(digits, uint64_t(c.sub), sec.sub_digits);
            out.push_back('.');
            out += digits.substr(0, t.n);
            break;
        }
        case T::AmPm: {
            const size_t slash = t.text.find('/');
            out += c.hour < 12 ? t.text.substr(0, slash) : t.text.substr(slash + 1);
            break;
        }
        // Whole units since serial 0, rounded down, with the letters written as the least width:
        // 1.5 under "[h]" is 36.
        case T::ElapsedHour: append_uint(out, uint64_t(c.total_ticks / (3600 * c.unit)), t.n); break;
        case T::ElapsedMinute: append_uint(out, uint64_t(c.total_ticks / (60 * c.unit)), t.n); break;
        case T::ElapsedSecond: append_uint(out, uint64_t(c.total_ticks / c.unit), t.n); break;
        default: out += t.text;
        }
    }
    return out;
}

std::string render_general(const Section& sec, double a, bool sign) {
    std::string out = sign ? "-" : "";
    for (const Tok& t : sec.toks) out += t.t == T::General ? format_general_width(a) : t.text;
    return out;
}

// Tells whether a first section with a condition plays the part of a negative section, whose own
// text stands for the sign. That holds only with both limits at zero and a second section taking
// the values on the other side; under "[<0]" with "[>0]" after it, -5 shows as 5, but under
// "[<-10]" the minus remains.
bool first_shows_no_sign(const Cond& c0, const Cond& c1) {
    using Op = Cond::Op;
    if (c0.limit != 0 || c1.limit != 0) return false;
    if (c0.op == Op::Lt) return c1.op == Op::Gt || c1.op == Op::Eq || c1.op == Op::Ge || c1.op == Op::None;
    if (c0.op == Op::Le) return c1.op == Op::None || c1.op == Op::Gt;
    return false;
}

}  // namespace

struct NumberFormat::Impl {
    // Empty for an empty code and for one holding only a text section; numbers are then shown as
    // General.
    std::vector<Section> numbers;  // the sections numbers use, at most three
    std::optional<Section> text;
    size_t bytes = 0;

    // The section for v (-1: General) and whether the sign is shown.
    std::pair<int, bool> pick(double v, const NumberFormatOptions& opts) const {
        const size_t n = numbers.size();
        if (n == 0) return {-1, v < 0};
        const Cond& c0 = numbers[0].cond;
        Cond c1 = n > 1 ? numbers[1].cond : Cond{};
        std::pair<int, bool> at{0, false};
        // Without conditions one section takes everything with a minus for negatives, a second
        // takes the negatives, and a third takes zero. A negative section gets no added minus,
        // because its own text, such as brackets, is meant to show it.
        if (c0.op == Cond::Op::None && c1.op == Cond::Op::None) {
            if (n == 1) at = {0, v < 0};
            else if (v < 0) at = {1, false};
            else at = {n >= 3 && v == 0 ? 2 : 0, false};
        } else {
            // With a condition on the first section alone and a third one present, the second
            // takes the negatives and the third the rest: under "[>100]0;0.0;0.00", -5 goes to the
            // second and 50 to the third.
            if (c1.op == Cond::Op::None && n >= 3) c1 = Cond{Cond::Op::Lt, 0};
            if (c0.holds(v)) at = {0, v < 0 && !first_shows_no_sign(c0, c1)};
            else if (n == 1) return {-1, v < 0};  // a value failing the only condition shows in General
            else if (c1.holds(v)) at = {1, false};
            else if (n >= 3) at = {2, false};
            else return {-1, false};
        }
        // In "0;;" the second section is empty and shows nothing for a negative number; with this
        // option the first section shows it instead, with a minus.
        if (opts.empty_section_as_first && at.first > 0 && numbers[size_t(at.first)].toks.empty()) at = {0, v < 0};
        return at;
    }

    std::optional<std::string> render(double v, const Dec* exact, const NumberFormatOptions& opts) const {
        if (!std::isfinite(v)) return std::nullopt;
        // The section is chosen by the signed, unrounded value, so -0.001 uses the negative
        // section even if it then shows as zero. After this the renderers see the magnitude and
        // the sign flag only.
        const auto [index, sign] = pick(v, opts);
        const double a = std::fabs(v);
        if (index < 0) return (sign ? "-" : "") + format_general_width(a);
        const Section& sec = numbers[size_t(index)];
        switch (sec.kind) {
        // The exact integer digits serve these two kinds; fractions, dates and General work from
        // the double.
        case Kind::Number:
        case Kind::Scientific: return render_digits(sec, exact ? *exact : dec_of(a), sign, opts.zero_without_minus);
        case Kind::Fraction: return render_fraction(sec, a, sign);
        case Kind::Date: return render_date(sec, a, sign, opts);
        case Kind::General: return render_general(sec, a, sign);
        case Kind::Text: break;
        }
        return std::nullopt;
    }
};

NumberFormat::NumberFormat(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;
// Defined here, where Impl is a complete type, because destroying the owned object needs its full
// definition.
NumberFormat::~NumberFormat() = default;

std::optional<NumberFormat> NumberFormat::parse(std::string_view code, FormatCodes codes, std::string* why) {
    auto impl = std::make_unique<Impl>();
    // An estimate from the code's length: each token uses up at least one byte of the code, so the
    // count of tokens cannot exceed it.
    impl->bytes = sizeof(Impl) + code.size() * (sizeof(Tok) + 1);
    // An empty code is General.
    if (code.empty()) return NumberFormat(std::move(impl));
    std::vector<RawSection> raw;
    if (!lex(code, raw, codes, why)) return std::nullopt;
    // The fourth section, or a last one holding "@", is for text.
    size_t text_at = raw.size();
    // text_at stays equal to raw.size() when there is no text section. "0;0;@" has two number
    // sections and one for text, and "@" alone has no number section.
    if (raw.size() == 4 || raw.back().has_at) text_at = raw.size() - 1;
    for (size_t i = 0; i < text_at; ++i) {
        if (!raw[i].has_at) continue;
        refused(why, "'@' (the text) stands only in the last section");
        return std::nullopt;
    }
    // text_at > 1 makes sure that the second section is one for numbers before its condition is
    // looked at.
    if (raw[0].cond.op == Cond::Op::None && raw.size() > 1 && text_at > 1 && raw[1].cond.op != Cond::Op::None) {
        refused(why, "the second section has a condition and the first none");
        return std::nullopt;
    }
    for (size_t i = 0; i < text_at; ++i) {
        Section sec;
        if (!analyse(std::move(raw[i]), sec, why)) return std::nullopt;
        impl->numbers.push_back(std::move(sec));
    }
    if (text_at < raw.size()) {
        Section sec;
        sec.kind = Kind::Text;
        sec.toks = std::move(raw[text_at].toks);
        // Placeholders and codes have no value to show in a text section, so they print as
        // written.
        for (Tok& t : sec.toks)
            if (t.t != T::At) to_literal(t);
        impl->text = std::move(sec);
    }
    return NumberFormat(std::move(impl));
}

std::optional<std::string> NumberFormat::format(double v, const NumberFormatOptions& opts) const {
    return impl_->render(v, nullptr, opts);
}

std::optional<std::string> NumberFormat::format(int64_t v, const NumberFormatOptions& opts) const {
    // Negating as unsigned is defined for the smallest int64_t as well, whose magnitude 2^63 does
    // not fit the signed type.
    const Dec exact = dec_of(v < 0 ? 0 - uint64_t(v) : uint64_t(v));
    // The rounded double picks the section, while number sections take their digits from exact:
    // 9007199254740993 under "0" keeps its last digit.
    return impl_->render(double(v), &exact, opts);
}

std::string NumberFormat::format_text(std::string_view text) const {
    if (!impl_->text) return std::string(text);
    std::string out;
    for (const Tok& t : impl_->text->toks) {
        // Each '@' is replaced by the text, so a section holding two of them shows it twice.
        if (t.t == T::At) out += text;
        else out += t.text;
    }
    return out;
}

uint64_t NumberFormat::max_decimals() const {
    uint64_t most = 0;
    // Only number and scientific sections count decimal placeholders; dates and fractions add 0.
    for (const Section& s : impl_->numbers) most = std::max<uint64_t>(most, s.frac_digits);
    return most;
}

size_t NumberFormat::memory_bytes() const { return impl_->bytes; }

std::string format_general_width(double v) {
    if (v == 0 || !std::isfinite(v)) return v == 0 ? "0" : format_number(v);
    std::string out = v < 0 ? "-" : "";
    Dec d = dec_of(std::fabs(v));
    const int64_t e = d.point - 1;
    if (e >= 11 || e <= -10) return out + general_scientific(d);
    // Eleven integer digits leave no room for decimals. 99999999999.6 rounds up to twelve digits,
    // point 12, and then goes to the exponent form as 1E+11.
    if (e == 10) {
        round_at(d, 0);
        return out + (d.point > 11 ? general_scientific(d) : general_positional(d));
    }
    if (e >= 0) {
        // These places keep ten significant digits: 1234.56789012 has point 4, so six places
        // remain and it shows as 1234.56789.
        round_at(d, 10 - d.point);
        return out + (d.point > 11 ? general_scientific(d) : general_positional(d));
    }
    if (e >= -4) {
        // Nine decimals at most: 0.0001234567891 shows as 0.000123457.
        round_at(d, 9);
        return out + general_positional(d);
    }
    Dec twelve = d;
    round_at(twelve, 12);
    // Digits minus point is the count of decimals needed. 0.00001 needs 1 + 4 = 5 and stays
    // positional; 0.0000123456 needs 6 + 4 = 10 and becomes 1.23456E-05.
    if (int64_t(twelve.digits.size()) - twelve.point <= 9) return out + general_positional(twelve);
    return out + general_scientific(d);
}

Status check_number_format_code(std::string_view code) {
    // Long codes are shown by their start: the message names the code, not
    // all of a text that may be thousands of characters.
    auto shown = [&] {
        const size_t n = cp_count(code);
        return n <= 40 ? std::string(code) : std::string(cp_substr(code, 0, 40)) + "...";
    };
    // Checked before parsing, so the work and memory spent on a code are bounded. Length is
    // counted in characters, not bytes.
    if (const size_t n = cp_count(code); n > MAX_NUMBER_FORMAT_CHARS)
        return failf("number format '{}' is {} characters long; a format holds at most {}", shown(), n,
                     MAX_NUMBER_FORMAT_CHARS);
    std::string why;
    if (!NumberFormat::parse(code, FormatCodes::Sheet, &why))
        return failf("number format '{}' is not valid: {}", shown(), why);
    return {};
}

}  // namespace verdamo_types
