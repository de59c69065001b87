#pragma once
// The number format language of cell formats, TEXT and the macro Format:
// up to four sections (positive; negative; zero; text) with conditions,
// colours and locale tags; digit placeholders with grouping, scaling,
// percent, scientific and fraction forms; literals; dates, times and
// elapsed times; General. Rendered as the reference spreadsheets render it
// in their en-US locale.
//
// Parse a format text once, render many values with it. Rendering never
// fails on bad input: a value that a section cannot show (a date before the
// epoch or past 9999-12-31, a number that is not finite) gives nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"

namespace verdamo_types {

enum class DateSystem : uint8_t {
    From1900,  // serial 1 is 1900-01-01 and 60 the 29 February 1900 the reference spreadsheets keep
    From1904,  // serial 0 is 1904-01-01
};

struct NumberFormatOptions {
    DateSystem dates = DateSystem::From1900;
    // The macro Format's reading of an empty section: the first section's
    // form, with the sign (spreadsheets show nothing for it).
    bool empty_section_as_first = false;
    // TEXT's reading of a negative number that rounds to zero in the first
    // section: no minus ("0"), where a cell and the macro Format show "-0".
    bool zero_without_minus = false;
    // The macro Format's first day of the week for "w" and "ww": 1 Sunday
    // to 7 Saturday.
    uint8_t first_weekday = 1;
};

// Whose codes a format text is written in: a cell's (TEXT's), or the macro
// Format's, where "n" and "nn" are always the minute, "q" is the quarter,
// "y" the day of the year, "w" the weekday and "ww" the week of the year.
enum class FormatCodes : uint8_t { Sheet, Macro };

class NumberFormat {
public:
    // The parsed form of `code`; nothing when it is no valid format:
    // unbalanced quotes or brackets, an unknown bracket, more than four
    // sections, two decimal points in one section, digit placeholders mixed
    // with date codes, a condition on the second section only, or "@" in a
    // section that is not the last.
    // `why`, when given, receives what makes the code no format.
    static std::optional<NumberFormat> parse(std::string_view code, FormatCodes codes = FormatCodes::Sheet,
                                             std::string* why = nullptr);

    NumberFormat(NumberFormat&&) noexcept;
    NumberFormat& operator=(NumberFormat&&) noexcept;
    ~NumberFormat();

    // A number: rounded half away from zero at the shown precision, from
    // its 15 significant digits.
    std::optional<std::string> format(double v, const NumberFormatOptions& opts = {}) const;
    // An integer with every digit kept (Format of a 64-bit integer).
    std::optional<std::string> format(int64_t v, const NumberFormatOptions& opts = {}) const;
    // A text value: the text section with "@" standing for the text, or the
    // text unchanged when the format has no text section.
    std::string format_text(std::string_view text) const;

    // The most decimal places a section shows (digit placeholders after its
    // point), so a caller can refuse a format before rendering with it.
    uint64_t max_decimals() const;
    // Bytes the parsed form holds, roughly.
    size_t memory_bytes() const;

private:
    struct Impl;
    explicit NumberFormat(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The most characters a cell's format code has: an .xlsx styles part holds
// no longer one.
inline constexpr size_t MAX_NUMBER_FORMAT_CHARS = 255;

// A format code a cell may be given: at most MAX_NUMBER_FORMAT_CHARS
// characters, and a format the parser above reads. The refusal names the
// code and what is wrong with it.
Status check_number_format_code(std::string_view code);

// A number as the General format shows it where it is 11 characters wide:
// positional with at most 10 significant digits when that fits, otherwise
// scientific with up to 6 ("1.23457E+11", "1E-10"); -0 is "0".
std::string format_general_width(double v);

}  // namespace verdamo_types
