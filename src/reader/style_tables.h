#pragma once
// The style records of a styles part kept as raw text spans (so records the
// system never edits come back byte for byte), the number-format view the
// reader takes of the part, and the number formats known without a numFmts
// entry.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reader {

struct StyleTables {
    std::vector<std::string> fonts;
    std::vector<std::string> fills;
    std::vector<std::string> borders;
    std::vector<std::string> cell_xfs;
};

inline constexpr std::string_view DEFAULT_FONT_RECORD = "<font/>";
inline constexpr std::string_view DEFAULT_FILL_RECORD = "<fill><patternFill patternType=\"none\"/></fill>";
inline constexpr std::string_view DEFAULT_BORDER_RECORD = "<border><left/><right/><top/><bottom/><diagonal/></border>";
inline constexpr std::string_view DEFAULT_XF_RECORD = "<xf/>";

struct XlsxStyles {
    std::vector<std::optional<uint32_t>> xf_num_fmt_ids;  // one per cellXfs xf, in order
    std::map<uint32_t, std::string> custom_num_fmts;
};

struct BuiltinNumberFormat {
    uint32_t id;
    std::string_view code;
};
extern const std::vector<BuiltinNumberFormat> BUILTIN_NUMBER_FORMATS;

// Every list holds at least its default record.
StyleTables extract_style_tables(std::string_view styles_xml);
std::string reserialize_style_tables(std::string_view styles_xml, const std::vector<std::string>& fonts,
                                     const std::vector<std::string>& fills, const std::vector<std::string>& borders,
                                     const std::vector<std::string>& cell_xfs);
std::string reserialize_cell_xfs(std::string_view styles_xml, const std::vector<std::string>& cell_xfs);

XlsxStyles xlsx_styles(std::string_view styles_xml);
// The file's own entry first, then the built-in table (id 0 gives nothing).
std::optional<std::string> resolve_number_format(uint32_t id, const std::map<uint32_t, std::string>& custom);
// What a number format code shows a number as, read from its first section:
// a calendar date (y, d, or m without h or s), a date with a time of day, a
// time (h or s only, elapsed [h] included), or anything else. Quoted text,
// escaped characters and bracketed colours and locales are skipped.
enum class NumberFormatKind : uint8_t { Other, Date, DateTime, Time };
NumberFormatKind number_format_kind(std::string_view code);

std::optional<uint32_t> named_style_xf_id(std::string_view styles_xml, std::string_view name);

}  // namespace reader
