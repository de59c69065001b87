#include "types/value_text.h"

#include <array>
#include <string>

#include "types/date.h"
#include "types/number.h"
#include "types/unicode.h"

namespace verdamo_types {

namespace {

constexpr double SECONDS_PER_DAY = 86'400;
// Elapsed times written alone (27:00) may run this many hours; a time after
// a date stays within its day.
constexpr int64_t MAX_ELAPSED_HOURS = 9'999;
constexpr int64_t MAX_DAY_HOURS = 23;
// Two-digit years below this are 2000s, the rest 1900s.
constexpr int64_t CENTURY_PIVOT = 30;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ---- Numbers ---------------------------------------------------------------

// [sign] [$] [sign] digits [,ddd]... [.digits] [e[sign]digits] [%], or %digits,
// or (digits) for a negative number, with at most one sign. The exponent
// stands only on a plain number (no grouping, currency or percent).
struct WrittenNumber {
    double value = 0;
    NumberLook look = NumberLook::Plain;
    bool decimals = false;
};

std::optional<WrittenNumber> read_number(std::string_view s) {
    bool negative = false;
    const bool parens = s.size() >= 2 && s.front() == '(' && s.back() == ')';
    if (parens) {
        s = s.substr(1, s.size() - 2);
        negative = true;
    }
    const size_t n = s.size();
    size_t i = 0;
    bool sign_seen = false, currency = false, leading_percent = false;
    const auto take_sign = [&] {
        if (parens || sign_seen || i >= n || (s[i] != '+' && s[i] != '-')) return;
        negative = s[i] == '-';
        sign_seen = true;
        ++i;
    };
    if (!parens && i < n && s[i] == '%') {
        leading_percent = true;
        ++i;
    } else {
        take_sign();
        if (i < n && s[i] == '$') {
            currency = true;
            ++i;
            take_sign();
        }
    }
    std::string plain;
    const size_t int_start = i;
    while (i < n && is_digit(s[i])) plain += s[i++];
    bool grouped = false;
    // A thousands separator stands before exactly three digits.
    while (i > int_start && i + 3 < n && s[i] == ',' && is_digit(s[i + 1]) && is_digit(s[i + 2]) &&
           is_digit(s[i + 3]) && (i + 4 == n || !is_digit(s[i + 4]))) {
        plain.append(s.substr(i + 1, 3));
        i += 4;
        grouped = true;
    }
    size_t digits = plain.size();
    bool decimals = false;
    if (i < n && s[i] == '.') {
        plain += s[i++];
        while (i < n && is_digit(s[i])) {
            plain += s[i++];
            ++digits;
            decimals = true;
        }
    }
    if (digits == 0) return std::nullopt;
    bool exponent = false;
    if (i < n && (s[i] == 'e' || s[i] == 'E') && !grouped && !currency && !leading_percent && !parens) {
        size_t j = i + 1;
        std::string e = "e";
        if (j < n && (s[j] == '+' || s[j] == '-')) e += s[j++];
        const size_t first = j;
        while (j < n && is_digit(s[j])) e += s[j++];
        if (j == first) return std::nullopt;
        plain += e;
        i = j;
        exponent = true;
    }
    bool percent = leading_percent;
    if (i < n && s[i] == '%' && !leading_percent && !parens && !currency && !exponent) {
        percent = true;
        ++i;
    }
    if (i != n) return std::nullopt;
    auto v = parse_number(plain);
    if (!v) return std::nullopt;
    double x = percent ? *v / 100 : *v;
    const NumberLook look = percent    ? NumberLook::Percent
                            : currency ? NumberLook::Currency
                            : exponent ? NumberLook::Scientific
                            : grouped  ? NumberLook::Grouped
                                       : NumberLook::Plain;
    return WrittenNumber{negative ? -x : x, look, decimals};
}

// ---- Dates and times -------------------------------------------------------

struct Token {
    enum Kind : uint8_t { Number, Word, Space, Mark };
    Kind kind = Mark;
    std::string_view text;
};

// More tokens than the longest date and time ("January 31 , 2015 15:30:10.5 PM" has 17).
constexpr size_t MAX_TOKENS = 24;

struct Tokens {
    std::array<Token, MAX_TOKENS> at;
    size_t n = 0;
};

// Runs of digits, of ASCII letters and of blanks (space, tab), and the single
// marks / - , : . ; false for any other character or too many tokens.
bool tokenize(std::string_view s, Tokens& out) {
    size_t i = 0;
    while (i < s.size()) {
        if (out.n == MAX_TOKENS) return false;
        const char c = s[i];
        Token::Kind kind;
        size_t j = i + 1;
        if (is_digit(c)) {
            kind = Token::Number;
            while (j < s.size() && is_digit(s[j])) ++j;
        } else if (is_letter(c)) {
            kind = Token::Word;
            while (j < s.size() && is_letter(s[j])) ++j;
        } else if (c == ' ' || c == '\t') {
            kind = Token::Space;
            while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
        } else if (c == '/' || c == '-' || c == ',' || c == ':' || c == '.') {
            kind = Token::Mark;
        } else {
            return false;
        }
        out.at[out.n++] = Token{kind, s.substr(i, j - i)};
        i = j;
    }
    return true;
}

struct WrittenTime {
    double seconds = 0;  // since midnight
    bool with_seconds = false, fraction = false, meridiem = false;
};

struct DateMatch {
    int64_t serial = 0;
    size_t end = 0;    // the token after the date
    bool iso = false;  // year first, so "T" may join a time on
};

class Reader {
public:
    Reader(const Tokens& t, const TextValueOptions& options) : t_(t), options_(options) {}

    size_t size() const { return t_.n; }
    bool is(size_t i, Token::Kind k) const { return i < t_.n && t_.at[i].kind == k; }
    bool mark(size_t i, char c) const { return is(i, Token::Mark) && t_.at[i].text[0] == c; }
    bool word(size_t i, std::string_view w) const { return is(i, Token::Word) && ascii_iequals(t_.at[i].text, w); }

    // A number of min..max digits.
    bool number(size_t i, size_t min_len, size_t max_len) const {
        return is(i, Token::Number) && t_.at[i].text.size() >= min_len && t_.at[i].text.size() <= max_len;
    }
    size_t len(size_t i) const { return t_.at[i].text.size(); }
    // The value of a number token of at most 9 digits.
    int64_t value(size_t i) const {
        int64_t v = 0;
        for (char c : t_.at[i].text) v = v * 10 + (c - '0');
        return v;
    }
    unsigned month(size_t i) const { return is(i, Token::Word) ? month_from_name(t_.at[i].text) : 0; }
    // A number followed straight by ":" or "." belongs to a time, never to a date.
    bool date_part(size_t i, size_t min_len, size_t max_len) const {
        return number(i, min_len, max_len) && !mark(i + 1, ':') && !mark(i + 1, '.');
    }
    // Blanks, optionally around one comma, before the year of the
    // written-out forms: the index after them (i itself when there are none).
    size_t after_blanks(size_t i) const {
        if (is(i, Token::Space)) ++i;
        if (mark(i, ',')) {
            ++i;
            if (is(i, Token::Space)) ++i;
        }
        return i;
    }

    // Four digits as they are; one or two by the century pivot.
    std::optional<int64_t> year(size_t i) const {
        if (!is(i, Token::Number)) return std::nullopt;
        if (len(i) == 4) return value(i);
        if (len(i) <= 2) return value(i) < CENTURY_PIVOT ? 2000 + value(i) : 1900 + value(i);
        return std::nullopt;
    }

    std::optional<int64_t> current_year() const {
        if (!options_.current_year) return std::nullopt;
        return options_.current_year();
    }

    std::optional<int64_t> serial(std::optional<int64_t> y, int64_t m, int64_t d) const {
        if (!y || *y < 1900 || *y > 9999 || m < 1 || m > 12 || d < 1) return std::nullopt;
        const unsigned um = static_cast<unsigned>(m), ud = static_cast<unsigned>(d);
        // The 1900 system keeps the fictitious 29 February 1900 as serial 60.
        if (!options_.date1904 && *y == 1900 && um == 2 && ud == 29) return 60;
        if (d > days_in_month(*y, um)) return std::nullopt;
        if (!options_.date1904) return ymd_to_serial(*y, um, ud);
        if (*y < 1904) return std::nullopt;
        return days_from_civil(*y, um, ud) - days_from_civil(1904, 1, 1);
    }

    // A month name followed by one or two digits: a day of that month in the
    // current year when it can be one ("Jan-15"), else a two-digit year
    // ("Jan-45" is 1 January 1945).
    std::optional<int64_t> day_or_year(unsigned m, size_t i) const {
        const auto now = current_year();
        if (!now) return std::nullopt;
        if (value(i) >= 1 && value(i) <= days_in_month(*now, m)) return serial(now, m, value(i));
        return serial(year(i), m, 1);
    }

    std::optional<DateMatch> date() const {
        if (auto d = numeric_date()) return d;
        if (auto d = day_first_date()) return d;
        return month_first_date();
    }

    // 2015-01-31, 2015/1/31, 1/31/2015, 1-31-15, 1/31.
    std::optional<DateMatch> numeric_date() const {
        if (!date_part(0, 1, 4) || !(mark(1, '/') || mark(1, '-')) || !date_part(2, 1, 2)) return std::nullopt;
        const char sep = t_.at[1].text[0];
        if (mark(3, sep)) {
            if (len(0) == 4 && date_part(4, 1, 2)) return match(serial(value(0), value(2), value(4)), 5, true);
            if (len(0) <= 2 && date_part(4, 1, 4)) return match(serial(year(4), value(0), value(2)), 5);
            return std::nullopt;
        }
        if (sep == '/' && len(0) <= 2) return match(serial(current_year(), value(0), value(2)), 3);
        return std::nullopt;
    }

    // 31-Jan-2015, 31-Jan-15, 31-Jan, 31 Jan 2015, 31 January, 2015, 31 Jan.
    std::optional<DateMatch> day_first_date() const {
        if (!date_part(0, 1, 2)) return std::nullopt;
        const int64_t d = value(0);
        if (mark(1, '-')) {
            const unsigned m = month(2);
            if (!m) return std::nullopt;
            if (mark(3, '-')) return date_part(4, 1, 4) ? match(serial(year(4), m, d), 5) : std::nullopt;
            return match(serial(current_year(), m, d), 3);
        }
        const unsigned m = is(1, Token::Space) ? month(2) : 0;
        if (!m) return std::nullopt;
        const size_t j = 2;
        const size_t k = after_blanks(j + 1);
        if (k > j + 1 && date_part(k, 1, 4)) return match(serial(year(k), m, d), k + 1);
        return match(serial(current_year(), m, d), j + 1);
    }

    // Jan-2015, Jan-15, Jan 31, 2015, January 31 2015, Jan31, 2015, Jan 2015, Jan 31.
    std::optional<DateMatch> month_first_date() const {
        const unsigned m = month(0);
        if (!m) return std::nullopt;
        if (mark(1, '-')) {
            if (date_part(2, 4, 4)) return match(serial(value(2), m, 1), 3);
            if (date_part(2, 1, 2)) return match(day_or_year(m, 2), 3);
            return std::nullopt;
        }
        const size_t j = is(1, Token::Space) ? 2 : 1;
        if (date_part(j, 4, 4)) return match(serial(value(j), m, 1), j + 1);
        if (!date_part(j, 1, 2)) return std::nullopt;
        const size_t k = after_blanks(j + 1);
        if (k > j + 1 && date_part(k, 1, 4)) return match(serial(year(k), m, value(j)), k + 1);
        return match(day_or_year(m, j), j + 1);
    }

    // h:mm, h:mm:ss, h:mm:ss.f, m:ss.f, each with an optional AM or PM, and
    // h AM; the seconds since midnight, up to max_hours hours without AM/PM.
    std::optional<WrittenTime> time(size_t i, int64_t max_hours) const {
        if (!number(i, 1, 4)) return std::nullopt;
        int64_t h = value(i), m = 0;
        double s = 0;
        bool minutes_seconds = false, seconds = false, fraction_seconds = false;
        const bool colon = mark(i + 1, ':');
        size_t k = i + 1;
        if (colon) {
            if (!number(k + 1, 1, 2)) return std::nullopt;
            m = value(k + 1);
            k += 2;
            if (mark(k, ':')) {
                if (!number(k + 1, 1, 2)) return std::nullopt;
                s = double(value(k + 1));
                seconds = true;
                k += 2;
                if (mark(k, '.')) {
                    if (!is(k + 1, Token::Number)) return std::nullopt;
                    s += fraction(k + 1);
                    fraction_seconds = true;
                    k += 2;
                }
            } else if (mark(k, '.')) {
                if (!is(k + 1, Token::Number)) return std::nullopt;
                s = double(m) + fraction(k + 1);
                m = h;
                h = 0;
                minutes_seconds = seconds = fraction_seconds = true;
                k += 2;
            }
        }
        char meridiem = 0;
        const size_t j = is(k, Token::Space) ? k + 1 : k;
        if (word(j, "am") || word(j, "pm")) {
            meridiem = char(t_.at[j].text[0] | 0x20);
            k = j + 1;
        }
        if (k != t_.n || (!colon && !meridiem) || m >= 60 || s >= 60) return std::nullopt;
        if (meridiem) {
            if (minutes_seconds || h > 12) return std::nullopt;
            h = h % 12 + (meridiem == 'p' ? 12 : 0);
        } else if (h > max_hours) {
            return std::nullopt;
        }
        return WrittenTime{double(h * 3600 + m * 60) + s, seconds, fraction_seconds, meridiem != 0};
    }

private:
    double fraction(size_t i) const {
        std::string text = "0.";
        text.append(t_.at[i].text);
        return parse_number(text).value_or(0);
    }

    static std::optional<DateMatch> match(std::optional<int64_t> serial, size_t end, bool iso = false) {
        if (!serial) return std::nullopt;
        return DateMatch{*serial, end, iso};
    }

    const Tokens& t_;
    const TextValueOptions& options_;
};

}  // namespace

unsigned month_from_name(std::string_view name) {
    struct Name {
        std::string_view name;
        unsigned month;
    };
    static constexpr std::array<Name, 24> NAMES = {{
        {"jan", 1},  {"january", 1},  {"feb", 2},    {"february", 2}, {"mar", 3},  {"march", 3},
        {"apr", 4},  {"april", 4},    {"may", 5},    {"jun", 6},      {"june", 6}, {"jul", 7},
        {"july", 7}, {"aug", 8},      {"august", 8}, {"sep", 9},      {"sept", 9}, {"september", 9},
        {"oct", 10}, {"october", 10}, {"nov", 11},   {"november", 11}, {"dec", 12}, {"december", 12},
    }};
    if (name.size() < 3 || name.size() > 9) return 0;
    char lower[9];
    for (size_t i = 0; i < name.size(); ++i) {
        if (!is_letter(name[i])) return 0;
        lower[i] = char(name[i] | 0x20);
    }
    const std::string_view key(lower, name.size());
    for (const auto& n : NAMES)
        if (n.name == key) return n.month;
    return 0;
}

std::optional<TextValue> read_text_value(std::string_view text, const TextValueOptions& options) {
    // Texts that begin and end with a visible ASCII character need no
    // Unicode trimming.
    const auto visible = [](char c) { return c > ' ' && c < 0x7f; };
    const std::string_view s = !text.empty() && visible(text.front()) && visible(text.back()) ? text : trim_ws(text);
    if (s.empty()) return std::nullopt;
    if (auto x = read_number(s)) {
        TextValue out{x->value};
        out.look = x->look;
        out.decimals = x->decimals;
        return out;
    }
    // Dates and times begin with a digit or a month name; most texts are
    // neither, and leave here.
    if (is_letter(s[0])) {
        size_t n = 1;
        while (n < s.size() && is_letter(s[n])) ++n;
        if (!month_from_name(s.substr(0, n))) return std::nullopt;
    } else if (!is_digit(s[0])) {
        return std::nullopt;
    }
    Tokens tokens;
    if (!tokenize(s, tokens)) return std::nullopt;
    const Reader r(tokens, options);
    const auto timed = [](TextValue out, const WrittenTime& t) {
        out.time = true;
        out.days = t.seconds / SECONDS_PER_DAY;
        out.value += out.days;
        out.seconds = t.with_seconds;
        out.decimals = t.fraction;
        out.meridiem = t.meridiem;
        return out;
    };
    if (auto t = r.time(0, MAX_ELAPSED_HOURS)) return timed(TextValue{}, *t);
    // A number may stand between spaces (" 10 " is 10), a date may not: the
    // common application reads " 2024-01-10 " as text.
    const auto d = s.size() == text.size() ? r.date() : std::nullopt;
    if (!d) return std::nullopt;
    const size_t i = d->end;
    const TextValue day{double(d->serial), true, false, d->serial, 0};
    if (i == r.size()) return day;
    if (r.is(i, Token::Space) || (d->iso && r.word(i, "T"))) {
        if (auto t = r.time(i + 1, MAX_DAY_HOURS)) return timed(day, *t);
    }
    return std::nullopt;
}

}  // namespace verdamo_types
