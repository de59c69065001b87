#include "save/ods_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

#include <fmt/core.h>

#include "formula/external_books.h"
#include "formula/odf_formula.h"
#include "formula/parser.h"
#include "formula/workbook/names.h"
#include "formula/workbook/refs.h"
#include "formula/rewrite.h"
#include "reader/ods_namespaces.h"
#include "reader/style_tables.h"
#include "reader/text_util.h"
#include "reader/xml_iter.h"
#include "reader/xlsx_package.h"
#include "reader/zip_archive.h"
#include "save/atomic_output.h"
#include "save/content_checks.h"
#include "save/defined_names.h"
#include "save/xml_text.h"
#include "types/deadline.h"
#include "types/date.h"
#include "types/number.h"
#include "types/unicode.h"
#include "vm/model/line_replay.h"
#include "vm/model/merge_overlaps.h"
#include "vm/model/recalc.h"
#include "vm/vm.h"

namespace save {

using verdamo_types::ExcelError;
using verdamo_types::Variant;
using verdamo_types::fail;
using verdamo_types::failf;

const std::string_view ODS_MIMETYPE = "application/vnd.oasis.opendocument.spreadsheet";
const std::string_view ODS_MANIFEST =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.2\">\n"
    " <manifest:file-entry manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\" "
    "manifest:version=\"1.2\" manifest:full-path=\"/\"/>\n"
    " <manifest:file-entry manifest:media-type=\"text/xml\" manifest:full-path=\"content.xml\"/>\n"
    "</manifest:manifest>\n";

// Without a style a consumer shows a date cell as a plain number, and a
// boolean one as 1 or 0.
const std::string_view ODS_AUTOMATIC_STYLES =
    "<office:automatic-styles>"
    "<number:date-style style:name=\"N1\"><number:year number:style=\"long\"/><number:text>-</number:text>"
    "<number:month number:style=\"long\"/><number:text>-</number:text><number:day number:style=\"long\"/>"
    "</number:date-style>"
    "<number:date-style style:name=\"N2\"><number:year number:style=\"long\"/><number:text>-</number:text>"
    "<number:month number:style=\"long\"/><number:text>-</number:text><number:day number:style=\"long\"/>"
    "<number:text> </number:text><number:hours number:style=\"long\"/><number:text>:</number:text>"
    "<number:minutes number:style=\"long\"/><number:text>:</number:text><number:seconds number:style=\"long\"/>"
    "</number:date-style>"
    "<number:time-style style:name=\"N3\"><number:hours number:style=\"long\"/>"
    "<number:text>:</number:text><number:minutes number:style=\"long\"/><number:text>:</number:text>"
    "<number:seconds number:style=\"long\"/></number:time-style>"
    "<number:boolean-style style:name=\"N4\"><number:boolean/></number:boolean-style>"
    "<style:style style:name=\"ce1\" style:family=\"table-cell\" style:data-style-name=\"N1\"/>"
    "<style:style style:name=\"ce2\" style:family=\"table-cell\" style:data-style-name=\"N2\"/>"
    "<style:style style:name=\"ce3\" style:family=\"table-cell\" style:data-style-name=\"N3\"/>"
    "<style:style style:name=\"ce4\" style:family=\"table-cell\" style:data-style-name=\"N4\"/>"
    "</office:automatic-styles>\n";

namespace {

constexpr int ODS_DEFLATE_LEVEL = 6;
constexpr std::string_view ODS_CONTENT_PART = "content.xml";

void append_float_cell(std::string& out, std::string_view number) {
    out += "<table:table-cell office:value-type=\"float\" office:value=\"";
    out += number;
    out += "\"><text:p>";
    out += number;
    out += "</text:p></table:table-cell>";
}

// What the texts of a document add up to where a read has limits: the
// spaces it writes as space elements, and its longest text node.
struct OdsTextExtent {
    uint64_t spaces = 0;
    size_t longest = 0;
};

// Text as paragraphs, one per line, with its spaces and tabs kept: the
// consumer collapses white space in a paragraph, so a run of spaces goes in a
// space element, except a single space between two other characters.
void append_paragraphs(std::string& out, std::string_view text, OdsTextExtent& extent) {
    out += "<text:p>";
    size_t i = 0, start = 0;
    auto plain = [&](size_t end) {
        if (end <= start) return;
        append_xml_text(out, text.substr(start, end - start));
        extent.longest = std::max(extent.longest, end - start);
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\t' || c == '\n') {
            plain(i);
            out += c == '\t' ? "<text:tab/>" : "</text:p><text:p>";
            start = ++i;
            continue;
        }
        if (c != ' ') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && text[end] == ' ') ++end;
        const bool inner = i > 0 && text[i - 1] != '\n' && end < text.size() && text[end] != '\n';
        if (end - i == 1 && inner) {
            i = end;
            continue;
        }
        plain(i);
        extent.spaces += end - i;
        if (end - i == 1) {
            out += "<text:s/>";
        } else {
            out += fmt::format("<text:s text:c=\"{}\"/>", end - i);
        }
        start = i = end;
    }
    plain(i);
    out += "</text:p>";
}

// A read refuses a document whose space elements expand, all told, past a
// limit, and a text node past another: the refusal names the cell that
// crosses one.
verdamo_types::Status check_text_extent(const OdsTextExtent& extent, std::string_view sheet, uint32_t row,
                                        uint32_t col) {
    std::string limit;
    if (extent.spaces > limits::ODS_SPACE_BYTES.value)
        limit = fmt::format(fmt::runtime(limits::ODS_SPACE_BYTES.message), limits::ODS_SPACE_BYTES.value);
    else if (extent.longest > limits::XML_TEXT_BYTES.value)
        limit = fmt::format(fmt::runtime(limits::XML_TEXT_BYTES.message), ODS_CONTENT_PART,
                            limits::XML_TEXT_BYTES.value);
    else
        return {};
    return failf("cannot write cell {} to an OpenDocument file: {}", refused_cell_name(sheet, row, col), limit);
}

void append_string_cell(std::string& out, std::string_view text, OdsTextExtent& extent) {
    out += "<table:table-cell office:value-type=\"string\">";
    append_paragraphs(out, text, extent);
    out += "</table:table-cell>";
}

// "13:30:05" or "13:30:05.250" for a count of milliseconds; hours may pass 23.
std::string clock_text(int64_t ms, char hour_sep, char minute_sep, std::string_view second_suffix) {
    std::string out = fmt::format("{:02}{}{:02}{}{:02}", ms / 3'600'000, hour_sep, ms / 60'000 % 60, minute_sep,
                                  ms / 1000 % 60);
    if (ms % 1000) out += fmt::format(".{:03}", ms % 1000);
    out += second_suffix;
    return out;
}

// The cell styles that show dates, date-times and times (ODS_AUTOMATIC_STYLES).
constexpr std::string_view DATE_STYLE = "ce1";
constexpr std::string_view DATE_TIME_STYLE = "ce2";
constexpr std::string_view TIME_STYLE = "ce3";

void append_temporal_cell(std::string& out, std::string_view style, std::string_view type, std::string_view attr,
                          std::string_view value, std::string_view shown) {
    out += "<table:table-cell table:style-name=\"";
    out += style;
    out += "\" office:value-type=\"";
    out += type;
    out += "\" office:";
    out += attr;
    out += "=\"";
    out += value;
    out += "\"><text:p>";
    out += shown;
    out += "</text:p></table:table-cell>";
}

// A serial (of the 1900 system) from 1 through the last day of 9999 as a
// date cell; the time of day is written when the serial has one or the
// format shows one.
bool append_date_cell(std::string& out, double serial, bool with_time) {
    if (!(serial >= 1 && serial < double(verdamo_types::MAX_DATE_SERIAL + 1))) return false;
    int64_t day = int64_t(std::floor(serial));
    int64_t ms = std::llround((serial - double(day)) * 86'400'000.0);
    if (ms >= 86'400'000) {
        ++day;
        ms -= 86'400'000;
    }
    // 1900-02-29 is no day of the calendar a date cell writes.
    const auto ymd = day == verdamo_types::FEB_29_1900 ? std::nullopt : verdamo_types::serial_to_ymd(day);
    if (!ymd) return false;
    const std::string date = fmt::format("{:04}-{:02}-{:02}", ymd->year, ymd->month, ymd->day);
    if (!with_time && ms == 0) {
        append_temporal_cell(out, DATE_STYLE, "date", "date-value", date, date);
    } else {
        const std::string clock = clock_text(ms, ':', ':', "");
        append_temporal_cell(out, DATE_TIME_STYLE, "date", "date-value", date + "T" + clock, date + " " + clock);
    }
    return true;
}

// A day count as a time cell: a duration, negative ones included.
bool append_time_cell(std::string& out, double days) {
    if (!std::isfinite(days) || std::abs(days) > 1e9) return false;
    const int64_t ms = std::llround(std::abs(days) * 86'400'000.0);
    const std::string_view sign = days < 0 && ms != 0 ? "-" : "";
    append_temporal_cell(out, TIME_STYLE, "time", "time-value",
                         std::string(sign) + "PT" + clock_text(ms, 'H', 'M', "S"),
                         std::string(sign) + clock_text(ms, ':', ':', ""));
    return true;
}

// An error cell as the office suite writes one: the text it shows, typed an
// error in its own namespace; the cell's formula (an error literal where the
// cell has none) gives the error.
void append_error_cell(std::string& out, ExcelError e) {
    out += "<table:table-cell office:value-type=\"string\" office:string-value=\"\" calcext:value-type=\"error\">"
           "<text:p>";
    out += verdamo_types::error_literal(e);
    out += "</text:p></table:table-cell>";
}

// The error a value is written as: its own, or #NUM! for a number no file holds.
std::optional<ExcelError> written_error(const Variant& v) {
    if (v.kind() == Variant::Kind::Error) return v.as_error();
    if (v.is_float() && !std::isfinite(v.as_float())) return ExcelError::Num;
    return std::nullopt;
}

void append_cell(std::string& out, const Variant& v, reader::NumberFormatKind format, bool date1904,
                 OdsTextExtent& extent) {
    using reader::NumberFormatKind;
    if (auto e = written_error(v)) return append_error_cell(out, *e);
    // A Date holds a serial of the 1900 system: as any number, it is a date
    // cell where the cell's format shows a date, else the workbook's serial.
    if (v.is_date())
        return append_cell(out, Variant(v.as_date().serial - (date1904 ? verdamo_types::DAYS_1900_TO_1904 : 0)),
                           format, date1904, extent);
    if ((v.is_integer() || v.is_float()) && format != NumberFormatKind::Other) {
        const double x = v.kind() == Variant::Kind::Integer ? double(v.as_int()) : v.as_float();
        // A 1904 serial counts from 1904-01-01; negative ones are no dates there.
        const double day = date1904 ? (x >= 0 ? x + double(verdamo_types::DAYS_1900_TO_1904) : -1) : x;
        if (format == NumberFormatKind::Time ? append_time_cell(out, x)
                                             : append_date_cell(out, day, format == NumberFormatKind::DateTime))
            return;
    }
    char buf[24];
    switch (v.kind()) {
        case Variant::Kind::Integer: {
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
            append_float_cell(out, std::string_view(buf, size_t(r.ptr - buf)));
            return;
        }
        case Variant::Kind::Float: append_float_cell(out, verdamo_types::format_number(v.as_float())); return;
        case Variant::Kind::Str: return append_string_cell(out, v.as_str(), extent);
        case Variant::Kind::Boolean:
            out += v.as_bool() ? "<table:table-cell table:style-name=\"ce4\" office:value-type=\"boolean\" "
                                 "office:boolean-value=\"true\"><text:p>TRUE</text:p></table:table-cell>"
                               : "<table:table-cell table:style-name=\"ce4\" office:value-type=\"boolean\" "
                                 "office:boolean-value=\"false\"><text:p>FALSE</text:p></table:table-cell>";
            return;
        default: out += "<table:table-cell/>"; return;
    }
}

constexpr std::string_view CELL_TAG = "<table:table-cell";


// The text kept from the loaded file for a cell, while it stands for what
// the cell holds: the same formula, or no formula and the same value.
const vm::KeptOdfFormula* kept_formula(const vm::CellContent& cell,
                                       const std::map<OdsCellPos, vm::KeptOdfFormula>* kept, OdsCellPos pos) {
    if (!kept) return nullptr;
    auto it = kept->find(pos);
    if (it == kept->end()) return nullptr;
    return it->second.stands_for(cell) ? &it->second : nullptr;
}

// The formula a cell is written with: the file's own text while it stands,
// else the cell's formula translated (`formula`: the cell's own, or that text
// with its tables written as their cells); an error value without one is
// written as its literal, as the office suite writes error values, unless it
// is an element of an array formula's result (`in_matrix`), which the
// formula gives. A formula that does not translate fails the save: the cell
// would lose it.
verdamo_types::Result<std::optional<std::string>> cell_formula(const vm::CellContent& cell,
                                                               const vm::KeptOdfFormula* kept,
                                                               const std::string* formula, bool absolute_sheets,
                                                               bool in_matrix, const formula::ExternalBooks* links,
                                                               std::string_view sheet, uint32_t row, uint32_t col) {
    if (kept) return std::optional<std::string>(kept->text);
    if (cell.formula) {
        auto f = formula::a1_to_odf(formula ? *formula : *cell.formula, absolute_sheets, links);
        if (!f)
            return failf("cannot write cell {} to an OpenDocument file: its formula {} has no OpenDocument form",
                         refused_cell_name(sheet, row, col), *cell.formula);
        if (auto bad = xml_unwritable(*f))
            return failf("cannot write cell {} to an OpenDocument file: its formula holds {}, which XML cannot hold",
                         refused_cell_name(sheet, row, col), *bad);
        return f;
    }
    if (in_matrix) return std::optional<std::string>();
    if (auto e = written_error(cell.value)) return std::optional("of:=" + std::string(verdamo_types::error_literal(*e)));
    return std::optional<std::string>();
}

// Adds table:formula to the cell element that starts at `at`.
void insert_formula(std::string& out, size_t at, std::string_view formula) {
    std::string attr = " table:formula=\"";
    append_xml_attr(attr, formula);
    attr += '"';
    out.insert(at + CELL_TAG.size(), attr);
}

// The merged ranges of a sheet over its written grid: the span of each
// range's first cell, and the cells the ranges cover.
class MergeLayout {
public:
    MergeLayout(const std::vector<std::pair<OdsCellPos, OdsCellPos>>* merges, uint32_t rows, uint32_t cols)
        : cols_(cols) {
        if (!merges || merges->empty()) return;
        covered_.assign(size_t(rows) * cols, false);
        for (const auto& [a, b] : *merges) {
            const uint32_t r0 = std::min(a.first, b.first), r1 = std::max(a.first, b.first);
            const uint32_t c0 = std::min(a.second, b.second), c1 = std::max(a.second, b.second);
            if (r0 == 0 || c0 == 0 || (r0 == r1 && c0 == c1)) continue;
            // Overlapping ranges: the first one written keeps its cells.
            if (covered_[index(r0, c0)] || spans_.count({r0, c0})) continue;
            spans_.emplace(OdsCellPos{r0, c0}, OdsCellPos{r1 - r0 + 1, c1 - c0 + 1});
            for (uint32_t r = r0; r <= r1; ++r)
                for (uint32_t c = c0; c <= c1; ++c)
                    if (r != r0 || c != c0) covered_[index(r, c)] = true;
        }
    }
    // (rows, columns) spanned from this cell.
    std::optional<OdsCellPos> span_at(uint32_t r, uint32_t c) const {
        auto it = spans_.find({r, c});
        if (it == spans_.end()) return std::nullopt;
        return it->second;
    }
    bool covered(uint32_t r, uint32_t c) const { return !covered_.empty() && covered_[index(r, c)]; }

private:
    size_t index(uint32_t r, uint32_t c) const { return size_t(r - 1) * cols_ + (c - 1); }
    uint32_t cols_;
    std::vector<bool> covered_;
    std::map<OdsCellPos, OdsCellPos> spans_;
};

// Turns the cell element written at `at` into a covered cell, keeping its content.
void make_covered(std::string& out, size_t at) {
    out.replace(at, CELL_TAG.size(), "<table:covered-table-cell");
    constexpr std::string_view end_tag = "</table:table-cell>";
    if (out.size() >= end_tag.size() && std::string_view(out).substr(out.size() - end_tag.size()) == end_tag)
        out.replace(out.size() - end_tag.size(), end_tag.size(), "</table:covered-table-cell>");
}

std::pair<uint32_t, uint32_t> grid_size(const vm::CellMap* cells) {
    uint32_t rows = 0, cols = 0;
    if (cells)
        for (const vm::CellEntry& e : *cells) {
            rows = std::max(rows, e.row());
            cols = std::max(cols, e.col());
        }
    return {rows, cols};
}

// The range an array formula at (r, c) fills: a legacy one's own, a dynamic
// one's spill (its cell alone while the spill finds no room), or one kept
// from the loaded file.
std::optional<verdamo_types::Rect> matrix_at(const OdsSheet& sheet, uint32_t r, uint32_t c,
                                             const vm::KeptOdfFormula* kept) {
    if (kept && kept->matrix) return kept->matrix;
    if (sheet.spills)
        if (auto it = sheet.spills->find(verdamo_types::cell_key(r, c)); it != sheet.spills->end()) {
            const verdamo_types::SpillRect& s = it->second;
            if (s.rows == 0 || s.cols == 0) return verdamo_types::Rect{r, c, r, c};
            return verdamo_types::Rect{s.top, s.left, uint32_t(s.top + s.rows - 1), uint32_t(s.left + s.cols - 1)};
        }
    if (sheet.array_formulas)
        if (auto it = sheet.array_formulas->find({r, c}); it != sheet.array_formulas->end()) return it->second;
    return std::nullopt;
}

// The ranges that array formulas fill, swept row by row over the written
// grid: a cell in one without a formula of its own holds an element of that
// formula's result. Each row costs one pass over its columns, whatever the
// number of ranges or how they overlap.
class MatrixCover {
public:
    // `ranges` are clipped to the grid of `rows` by `cols`.
    MatrixCover(const std::vector<verdamo_types::Rect>& ranges, uint32_t rows, uint32_t cols) {
        for (const verdamo_types::Rect& m : ranges) {
            if (m.first_row == 0 || m.first_col == 0 || m.first_row > rows || m.first_col > cols ||
                m.last_row < m.first_row || m.last_col < m.first_col)
                continue;
            const uint32_t last_col = std::min(m.last_col, cols);
            events_.push_back({m.first_row, m.first_col, last_col, 1});
            if (m.last_row < rows) events_.push_back({m.last_row + 1, m.first_col, last_col, -1});
        }
        if (events_.empty()) return;
        std::sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) { return a.row < b.row; });
        diff_.assign(size_t(cols) + 2, 0);
        count_.assign(size_t(cols) + 1, 0);
    }
    // Rows are visited in ascending order.
    void enter_row(uint32_t r) {
        bool changed = false;
        for (; next_ < events_.size() && events_[next_].row <= r; ++next_, changed = true) {
            diff_[events_[next_].first_col] += events_[next_].delta;
            diff_[size_t(events_[next_].last_col) + 1] -= events_[next_].delta;
        }
        if (!changed) return;
        int64_t running = 0;
        for (size_t c = 1; c < count_.size(); ++c) count_[c] = running += diff_[c];
    }
    bool covered(uint32_t c) const { return c < count_.size() && count_[c] > 0; }

private:
    struct Event {
        uint32_t row, first_col, last_col;
        int64_t delta;
    };
    std::vector<Event> events_;
    size_t next_ = 0;
    std::vector<int64_t> diff_, count_;
};

// Every range an array formula of the sheet fills: legacy ones, spills and
// those kept from the loaded file while their formula stands.
std::vector<verdamo_types::Rect> matrix_ranges(const OdsSheet& sheet) {
    std::vector<verdamo_types::Rect> out;
    if (sheet.array_formulas)
        for (const auto& [pos, m] : *sheet.array_formulas) out.push_back(m);
    if (sheet.spills)
        for (const auto& [key, s] : *sheet.spills)
            if (s.rows && s.cols)
                out.push_back({s.top, s.left, uint32_t(std::min<uint64_t>(s.top + s.rows - 1, UINT32_MAX)),
                               uint32_t(std::min<uint64_t>(s.left + s.cols - 1, UINT32_MAX))});
    if (sheet.odf_formulas && sheet.cells)
        for (const auto& [pos, k] : *sheet.odf_formulas) {
            if (!k.matrix) continue;
            const vm::CellContent* cell = sheet.cells->find(pos.first, pos.second);
            if (cell && kept_formula(*cell, sheet.odf_formulas, pos)) out.push_back(*k.matrix);
        }
    return out;
}

// The calculation settings the model computes by: text compares without
// regard to case, criteria take wildcards (not regular expressions), words
// are names (never column labels); and the day that serial 0 stands for.
void append_calculation_settings(std::string& out, bool date1904) {
    out += "<table:calculation-settings table:case-sensitive=\"false\" "
           "table:search-criteria-must-apply-to-whole-cell=\"true\" table:automatic-find-labels=\"false\" "
           "table:use-regular-expressions=\"false\" table:use-wildcards=\"true\">";
    if (date1904) out += "<table:null-date table:date-value=\"1904-01-01\"/>";
    out += "</table:calculation-settings>\n";
}

// <table:named-expressions>: a named range for a name that is one reference,
// a named expression for any other; relative parts count from A1 of
// `base_sheet`. A definition the file cannot express fails the save: the
// name would be lost. Kept names follow as the loaded file wrote them.
verdamo_types::Result<std::string> named_expressions(const std::vector<OdsName>& names,
                                                     const std::vector<OdsKeptName>& kept, std::string_view base_sheet) {
    std::string body;
    if (names.empty() && kept.empty()) return body;
    const auto base = formula::a1_to_odf_range_address(formula::rewrite::format_sheet_qualifier(base_sheet) + "!$A$1");
    if (!base) return failf("cannot write the defined names of sheet '{}' to an OpenDocument file", base_sheet);
    for (const OdsName& n : names) {
        if (n.text.size() > limits::DEFINED_NAME_FORMULA_BYTES.value)
            return failf(limits::DEFINED_NAME_FORMULA_BYTES.message, limits::DEFINED_NAME_FORMULA_BYTES.value,
                         limits::DEFINED_NAME_FORMULA_BYTES.value);
        for (const auto& [what, text] : {std::pair{"name", &n.name}, std::pair{"definition", &n.text}})
            if (auto bad = xml_unwritable(*text))
                return failf("cannot write the defined name '{}' to an OpenDocument file: its {} holds {}, which XML "
                             "cannot hold",
                             n.name, what, *bad);
        std::string_view kind = "named-range", attr = "cell-range-address";
        auto def = formula::a1_to_odf_range_address(n.text);
        if (!def) {
            kind = "named-expression";
            attr = "expression";
            def = formula::a1_to_odf_expression(n.text);
        }
        if (!def)
            return failf("cannot write the defined name '{}' to an OpenDocument file: its definition {} has no "
                         "OpenDocument form",
                         n.name, n.text);
        body += fmt::format("<table:{} table:name=\"", kind);
        append_xml_attr(body, n.name);
        body += "\" table:base-cell-address=\"";
        append_xml_attr(body, *base);
        body += fmt::format("\" table:{}=\"", attr);
        append_xml_attr(body, *def);
        body += "\"/>";
    }
    for (const OdsKeptName& k : kept) {
        for (const auto& [what, text] : {std::pair{"name", &k.name}, std::pair{"definition", &k.definition}})
            if (auto bad = xml_unwritable(*text))
                return failf("cannot write the defined name '{}' to an OpenDocument file: its {} holds {}, which XML "
                             "cannot hold",
                             k.name, what, *bad);
        body += fmt::format("<table:{} table:name=\"", k.range ? "named-range" : "named-expression");
        append_xml_attr(body, k.name);
        if (!k.base.empty()) {
            body += "\" table:base-cell-address=\"";
            append_xml_attr(body, k.base);
        }
        body += fmt::format("\" table:{}=\"", k.range ? "cell-range-address" : "expression");
        append_xml_attr(body, k.definition);
        body += "\"/>";
    }
    return "<table:named-expressions>" + body + "</table:named-expressions>\n";
}

// Where a formula stands: "@" takes its row, and a reference without a
// table's name the table that holds its cell.
struct FormulaPlace {
    std::string_view sheet_key;
    uint32_t row = 0, col = 0;
};

// What saving a formula or name to a file without tables looks up: the
// tables as they are now, and the defined names that hide a table's name.
struct TableNames {
    const formula::workbook::TableShapes& tables;
    const formula::workbook::NameBook& names;
};

// `text` may read a table: it holds a bracket or some table's name (in any
// case). A cheap test before parsing.
bool may_read_table(std::string_view text, const formula::workbook::TableShapes& tables) {
    if (tables.empty()) return false;
    if (text.find('[') != std::string_view::npos) return true;
    const std::string lower = verdamo_types::to_lower(text);
    return std::any_of(tables.begin(), tables.end(),
                       [&](const auto& t) { return lower.find(t.first) != std::string::npos; });
}

// `text` with each table reference it reads (a structured reference, or a
// table's name standing alone for its data rows) written as the cells the
// table covers now, as the file gets no tables: a formula's reference is a
// range or a cell relative to it (its own sheet left unnamed), a name's an
// absolute range, and either is the error it gives when it names no cells
// (a deleted totals row). A name has no place, so a "@" of its is returned
// in `unresolved`, with no text. Text that does not parse comes
// back as it is. `sheet` is the key of the sheet whose names the text sees.
std::optional<std::string> tables_as_cells(const vm::Vm& vm, const TableNames& book, std::string_view text,
                                           const FormulaPlace* place, std::string_view sheet,
                                           std::string& unresolved) {
    auto parsed = formula::parser::parse_with_refs(text);
    if (!parsed.ok() || (parsed->tables.empty() && parsed->plain_names.empty())) return std::string(text);
    const std::string_view body = formula::parser::formula_body(text);
    std::vector<formula::rewrite::TextPatch> patches;
    // Each reference at its span: false when a name's reference names no cells.
    auto write = [&](formula::parser::Span span, std::string_view written, const formula::ast::TableRef* ref,
                     const formula::workbook::TableShape* shape) {
        formula::eval::TableArea area;
        if (shape) area = formula::eval::table_area(*ref, shape->table, place ? place->row : 0);
        if (!shape || area.error) {
            // Only a name's "@" has no cells to stand for: it has no row. Any
            // other reference naming no cells is the error it gives, in a name
            // as in a formula.
            if (!ref || (!place && (ref->rows & formula::ast::TableThisRow))) {
                unresolved = std::string(written);
                return false;
            }
            const verdamo_types::ExcelError e = shape ? *area.error : verdamo_types::ExcelError::Ref;
            patches.push_back({span.start, span.end, std::string(verdamo_types::error_literal(e))});
            return true;
        }
        std::string cells;
        if (!place || shape->sheet != place->sheet_key)
            cells = formula::rewrite::format_sheet_qualifier(vm.sheet_display_name(shape->sheet)) + "!";
        const bool absolute = !place;
        cells += formula::rewrite::format_cell_ref(area.left, area.top, absolute, absolute);
        if (!place || area.top != area.bottom || area.left != area.right)
            cells += ":" + formula::rewrite::format_cell_ref(area.right, area.bottom, absolute, absolute);
        patches.push_back({span.start, span.end, std::move(cells)});
        return true;
    };
    for (const formula::parser::TableOccurrence& occ : parsed->tables) {
        const std::string_view written = verdamo_types::cp_substr(body, occ.span.start, occ.span.end - occ.span.start);
        auto one = formula::parser::parse(written);
        const auto* ref = one.ok() ? one->get_if<formula::ast::TableRef>() : nullptr;
        const formula::workbook::TableShape* shape = nullptr;
        if (ref && (place || !(ref->rows & formula::ast::TableThisRow)))
            shape = place ? formula::workbook::find_table(book.tables, *ref, place->sheet_key, place->row, place->col)
                          : formula::workbook::find_table(book.tables, *ref, {}, 0, 0);
        if (!write(occ.span, written, ref, shape)) return std::nullopt;
    }
    for (const formula::parser::Span& span : formula::workbook::free_names(*parsed)) {
        const std::string_view written = verdamo_types::cp_substr(body, span.start, span.end - span.start);
        const formula::workbook::TableShape* shape = book.names.table_named(written, sheet);
        if (!shape) continue;  // a defined name, or a name of nothing: it stays
        const formula::ast::TableRef ref = formula::workbook::table_data_ref(std::string(written));
        if (!write(span, written, &ref, shape)) return std::nullopt;
    }
    if (patches.empty()) return std::string(text);
    return formula::rewrite::apply_patches(body, std::move(patches));
}

// A name's definition with each table it reads written as the cells the
// table covers now. A row of the using cell's table ([@Amount]) has no such
// form.
verdamo_types::Result<std::string> without_tables(const vm::Vm& vm, const TableNames& book, const OdsName& n,
                                                  std::string_view sheet) {
    std::string unresolved;
    auto text = tables_as_cells(vm, book, n.text, nullptr, sheet, unresolved);
    if (!text)
        return failf("cannot write the defined name '{}' to an OpenDocument file: the table reference {} in its "
                     "definition names no cells of a table",
                     n.name, unresolved);
    return std::move(*text);
}

// The formulas of a sheet that read tables, with each table reference
// written as its cells, by position.
std::map<OdsCellPos, std::string> formulas_without_tables(const vm::Vm& vm, const TableNames& book,
                                                          const std::string& key) {
    std::map<OdsCellPos, std::string> out;
    const vm::CellMap* cells = vm.cells_by_key(key);
    if (!cells) return out;
    for (const vm::CellEntry& e : *cells) {
        const auto& f = e.cell.formula;
        if (!f || !may_read_table(*f, book.tables)) continue;
        const FormulaPlace place{key, e.row(), e.col()};
        std::string unresolved;
        if (auto text = tables_as_cells(vm, book, *f, &place, key, unresolved); text && *text != *f)
            out.emplace(OdsCellPos{e.row(), e.col()}, std::move(*text));
    }
    return out;
}

// `element` (text of the loaded file) with the values of some attributes
// replaced: `value_of(tag, attribute, value)`, by local names, gives a new
// value or none to keep the value. A tag it changes nothing in stays as
// written.
template <typename F>
verdamo_types::Result<std::string> with_attr_values(std::string_view element, F value_of) {
    std::string out;
    size_t copied = 0;
    reader::XmlIter it(element);
    reader::Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind != reader::EvKind::Start && ev.kind != reader::EvKind::Empty) continue;
        const std::string_view tag = reader::local_name(ev.name);
        std::string rebuilt = "<" + std::string(ev.name);
        bool changed = false;
        for (const reader::Attr& a : ev.attrs) {
            const std::optional<std::string> now = VD_TRY(value_of(tag, reader::local_name(a.name), a.value.view()));
            changed |= now.has_value();
            rebuilt += " ";
            rebuilt += a.name;
            rebuilt += "=\"";
            append_xml_attr(rebuilt, now ? std::string_view(*now) : a.value.view());
            rebuilt += "\"";
        }
        if (!changed) continue;
        rebuilt += ev.kind == reader::EvKind::Empty ? "/>" : ">";
        const size_t from = size_t(ev.name.data() - element.data()) - 1, to = size_t(it.rest().data() - element.data());
        out.append(element.substr(copied, from - copied));
        out += rebuilt;
        copied = to;
    }
    out.append(element.substr(copied));
    return out;
}

// One range of a sheet: its sheet's key and cells.
struct SheetRange {
    std::string sheet;
    verdamo_types::Rect cells;
};

std::optional<SheetRange> sheet_range(std::string_view a1) {
    auto parsed = formula::parser::parse_with_refs(a1);
    if (!parsed.ok() || parsed->refs.size() != 1) return std::nullopt;
    const formula::parser::RefOccurrence& r = parsed->refs.front();
    if (!r.sheet || r.sheet->is_span() || r.sheet->other_book() || r.shape != formula::ast::RangeShape::Cells)
        return std::nullopt;
    verdamo_types::Rect cells{r.start_row, r.start_col, r.start_row, r.start_col};
    if (r.is_range()) cells = {r.start_row, r.start_col, r.end_row, r.end_col};
    return SheetRange{verdamo_types::sheet_key(r.sheet->name), cells};
}

// A range the loaded file gave (the model's text of it) where the edits
// since loading put it, as the file writes an address; none when the edits
// took it whole (its cells, or its sheet). Refused when it cannot follow
// them: what `what` names would be left pointing at other cells.
verdamo_types::Result<std::optional<std::string>> range_now(const vm::Vm& vm, std::string_view loaded,
                                                            std::string_view what) {
    const auto now = vm::replay_formula(loaded, vm.layout_edits, "");
    if (!now)
        return failf("cannot write {} to an OpenDocument file: its range {} cannot follow the edits made since "
                     "loading",
                     what, loaded);
    if (!sheet_range(*now)) return std::optional<std::string>();
    auto address = formula::a1_to_odf_range_address(*now);
    if (!address) return std::optional<std::string>();
    return address;
}

// A database range as the file gets it back: its range where it is now (a
// named one's is the model's name of it), the columns its filter, sorting
// and subtotals read where they are now in it; none when its cells are
// gone. Refused when a column they read was deleted.
verdamo_types::Result<std::optional<std::string>> database_range_element(const vm::Vm& vm,
                                                                         const reader::OdsDatabaseRange& r,
                                                                         const std::string* named) {
    if (r.range.empty()) return std::optional<std::string>(r.element);  // it did not read: as it came
    const std::string what = fmt::format("the database range '{}'", r.name);
    const std::optional<std::string> now = named ? *named : vm::replay_formula(r.range, vm.layout_edits, "");
    if (!now)
        return failf("cannot write {} to an OpenDocument file: its range {} cannot follow the edits made since "
                     "loading",
                     what, r.range);
    const auto was = sheet_range(r.range), is = sheet_range(*now);
    const auto address = is ? formula::a1_to_odf_range_address(*now) : std::nullopt;
    if (!was || !address) return std::optional<std::string>();
    const vm::LineShift columns(vm.layout_edits.line_edits_of(is->sheet));
    return std::optional(VD_TRY(with_attr_values(
        r.element, [&](std::string_view tag, std::string_view attr,
                       std::string_view value) -> verdamo_types::Result<std::optional<std::string>> {
            if (tag == "database-range" && attr == "target-range-address") return std::optional(*address);
            if (attr == "condition-source-range-address" || (tag == "filter" && attr == "target-range-address")) {
                // Criteria read from cells, and where a filter copies its
                // result, follow the edits as the range does.
                const auto a1 = formula::odf_range_address_to_a1(value);
                if (!a1) return std::optional<std::string>();
                auto moved = VD_TRY(range_now(vm, *a1, what));
                if (!moved) return failf("cannot write {} to an OpenDocument file: the range {} its filter reads "
                                         "was deleted",
                                         what, value);
                return moved;
            }
            if (attr != "field-number" && attr != "group-by-field-number") return std::optional<std::string>();
            const auto n = verdamo_types::parse_uint64(value);
            if (!n || *n > verdamo_types::MAX_COLS) return std::optional<std::string>();
            const auto col = columns.col(uint32_t(was->cells.first_col + *n));
            if (!col || *col < is->cells.first_col || *col > is->cells.last_col)
                return failf("cannot write {} to an OpenDocument file: a column its filter, sorting or subtotals "
                             "read was deleted",
                             what);
            if (*col - is->cells.first_col == *n) return std::optional<std::string>();
            return std::optional(std::to_string(*col - is->cells.first_col));
        })));
}

// A label range as the file gets it back: both its ranges where they are
// now; none when the cells of either are gone.
verdamo_types::Result<std::optional<std::string>> label_range_element(const vm::Vm& vm,
                                                                      const reader::OdsLabelRange& r) {
    if (r.labels.empty() || r.data.empty()) return std::optional<std::string>(r.element);
    const std::string what = fmt::format("the label range {}", r.labels);
    const auto labels = VD_TRY(range_now(vm, r.labels, what));
    const auto data = VD_TRY(range_now(vm, r.data, what));
    if (!labels || !data) return std::optional<std::string>();
    return std::optional(VD_TRY(with_attr_values(
        r.element, [&](std::string_view, std::string_view attr,
                       std::string_view) -> verdamo_types::Result<std::optional<std::string>> {
            if (attr == "label-cell-range-address") return std::optional(*labels);
            if (attr == "data-cell-range-address") return std::optional(*data);
            return std::optional<std::string>();
        })));
}

}  // namespace

verdamo_types::Result<std::string> build_ods_content(const vm::Vm& vm) {
    // The tab order, with the names as the user sees them.
    std::vector<OdsSheet> sheets;
    const formula::workbook::TableShapes tables = vm::table_shapes(vm);
    const formula::workbook::NameMap defined = vm.workbook_names();
    const formula::workbook::NameBook names(defined, &vm.sheet_named_ranges, &tables);
    const TableNames table_names{tables, names};
    std::vector<std::map<OdsCellPos, std::string>> without(vm.sheet_order.size());
    std::vector<vm::MergeList> kept_merges(vm.sheet_order.size());
    for (const std::string& key : vm.sheet_order) {
        OdsSheet& s = sheets.emplace_back(OdsSheet{vm.sheet_display_name(key), vm.cells_by_key(key)});
        auto& rewritten = without[sheets.size() - 1];
        rewritten = formulas_without_tables(vm, table_names, key);
        if (!rewritten.empty()) s.formulas_without_tables = &rewritten;
        if (auto f = vm.number_formats.find(key); f != vm.number_formats.end()) s.number_formats = &f->second;
        if (auto f = vm.odf_formulas.find(key); f != vm.odf_formulas.end()) s.odf_formulas = &f->second;
        if (auto f = vm.odf_absolute_sheets.find(key); f != vm.odf_absolute_sheets.end())
            s.odf_absolute_sheets = &f->second;
        // Ranges that overlap one before them are left out, as a load leaves them.
        if (auto m = vm.merges.find(key); m != vm.merges.end())
            s.merges = VD_TRY(vm::disjoint_merges(m->second, kept_merges[sheets.size() - 1]));
        if (auto a = vm.array_formulas.find(key); a != vm.array_formulas.end()) s.array_formulas = &a->second;
        s.spills = vm.spills(key);
    }
    OdsBook book;
    book.date1904 = vm.date1904;
    // The database ranges formulas name are the workbook's names too: they
    // go back as database ranges, while the model holds them as loaded.
    std::set<std::string> database_names;
    for (const reader::OdsDatabaseRange& r : vm.odf_database_ranges) {
        const std::string* named = r.named && !vm.redefined_since_load(std::nullopt, r.name)
                                       ? vm.model_name_text(std::string_view(), r.name)
                                       : nullptr;
        if (named) database_names.insert(verdamo_types::ascii_lower(r.name));
        if (auto e = VD_TRY(database_range_element(vm, r, named))) book.database_ranges.push_back(std::move(*e));
    }
    for (const reader::OdsLabelRange& r : vm.odf_label_ranges)
        if (auto e = VD_TRY(label_range_element(vm, r))) book.label_ranges.push_back(std::move(*e));
    for (ModelName& n : model_defined_names(vm)) {
        if (!n.sheet_key && database_names.count(verdamo_types::ascii_lower(n.name))) continue;
        OdsName name{std::move(n.name), std::move(n.text)};
        if (may_read_table(name.text, tables))
            name.text = VD_TRY(without_tables(vm, table_names, name, n.sheet_key ? *n.sheet_key : std::string()));
        if (!n.sheet_key) {
            book.names.push_back(std::move(name));
            continue;
        }
        const auto at = std::find(vm.sheet_order.begin(), vm.sheet_order.end(), *n.sheet_key);
        if (at != vm.sheet_order.end()) sheets[size_t(at - vm.sheet_order.begin())].names.push_back(std::move(name));
    }
    for (const vm::KeptOdfName* k : vm.kept_odf_names_in_force()) {
        OdsKeptName name{k->name, k->range, k->base, k->definition};
        if (!k->sheet) {
            book.kept_names.push_back(std::move(name));
            continue;
        }
        const auto at = std::find(vm.sheet_order.begin(), vm.sheet_order.end(), *k->sheet);
        if (at != vm.sheet_order.end()) sheets[size_t(at - vm.sheet_order.begin())].kept_names.push_back(std::move(name));
    }
    // The tables caching other files' sheets, after the workbook's own, as
    // the file had them; their links write the references that read them.
    book.links = vm.external_books.get();
    if (book.links)
        for (const reader::OdsExternalTable& t : vm.odf_external_tables) {
            if (t.book == 0 || t.book > book.links->books.size()) continue;
            const formula::ExternalBook& b = book.links->books[t.book - 1];
            const auto cached = std::find_if(b.sheets.begin(), b.sheets.end(),
                                             [&](const formula::ExternalSheet& s) { return s.name == t.sheet; });
            const vm::CellMap* cells = cached != b.sheets.end() && cached->cells ? &*cached->cells : nullptr;
            OdsSheet& s = sheets.emplace_back(OdsSheet{t.name, cells});
            s.source = t.source;
        }
    return build_ods_content(sheets, book);
}

verdamo_types::Result<std::string> build_ods_content(const std::vector<OdsSheet>& sheets, const OdsBook& book) {
    // What a read counts over the document is refused before anything is written.
    if (sheets.size() > limits::WORKBOOK_SHEETS.value)
        return failf(limits::WORKBOOK_SHEETS.message, sheets.size(), limits::WORKBOOK_SHEETS.value);
    size_t names = book.names.size() + book.kept_names.size();
    for (const auto& sheet : sheets) names += sheet.names.size() + sheet.kept_names.size();
    if (names > limits::DEFINED_NAMES.value)
        return failf(limits::DEFINED_NAMES.message, limits::DEFINED_NAMES.value, limits::DEFINED_NAMES.value);
    for (const auto& sheet : sheets)
        if (auto bad = xml_unwritable(sheet.name))
            return failf("cannot write the sheet '{}' to an OpenDocument file: its name holds {}, which XML cannot hold",
                         sheet.name, *bad);
    // Names first: one the file cannot hold fails the save before the cells are written.
    std::vector<std::string> sheet_names;
    for (const auto& sheet : sheets)
        sheet_names.push_back(VD_TRY(named_expressions(sheet.names, sheet.kept_names, sheet.name)));
    const std::string book_names =
        sheets.empty() ? std::string() : VD_TRY(named_expressions(book.names, book.kept_names, sheets.front().name));
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    uint64_t grid = 0;
    for (const auto& sheet : sheets) {
        // A sheet the reader would refuse is refused before anything is written.
        VD_CHECK(reader::validate_sheet_model(sheet.name, sheet.cells ? sheet.cells->size() : 0,
                                              sheet.merges ? sheet.merges->size() : 0));
        auto [rows, cols] = grid_size(sheet.cells);
        // A merged range's covered cells are written too.
        if (sheet.merges)
            for (const auto& [first, last] : *sheet.merges) {
                rows = std::max({rows, first.first, last.first});
                cols = std::max({cols, first.second, last.second});
            }
        sizes.emplace_back(rows, cols);
        grid += uint64_t(rows) * cols;
        if (grid > MAX_ODS_GRID_CELLS)
            return failf(limits::ODS_GRID_CELLS.message, MAX_ODS_GRID_CELLS);
    }

    std::string out;
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-content";
    for (const auto& [prefix, uri] : reader::ODS_WRITTEN_NAMESPACES) out += fmt::format(" xmlns:{}=\"{}\"", prefix, uri);
    out += " office:version=\"1.2\">\n";
    out += ODS_AUTOMATIC_STYLES;
    out += "<office:body><office:spreadsheet>\n";
    append_calculation_settings(out, book.date1904);
    if (!book.label_ranges.empty()) {
        out += "<table:label-ranges>";
        for (const std::string& r : book.label_ranges) out += r;
        out += "</table:label-ranges>\n";
    }
    OdsTextExtent texts;
    for (size_t i = 0; i < sheets.size(); ++i) {
        const OdsSheet& sheet = sheets[i];
        out += "<table:table table:name=\"";
        append_xml_attr(out, sheet.name);
        // A cache of another file's sheet is no sheet to print.
        out += sheet.source.empty() ? "\">\n" : "\" table:print=\"false\">";
        out += sheet.source;
        const vm::CellMap* cells = sheet.cells;
        const auto* formats = sheet.number_formats;
        auto [rows, cols] = sizes[i];
        MergeLayout merges(sheet.merges, rows, cols);
        MatrixCover matrices(matrix_ranges(sheet), rows, cols);
        for (uint32_t r = 1; r <= rows && r != 0; ++r) {
            VD_CHECK(verdamo_types::work_tick());
            matrices.enter_row(r);
            out += "<table:table-row>";
            for (uint32_t c = 1; c <= cols && c != 0; ++c) {
                const size_t at = out.size();
                const vm::CellContent* cell = cells ? cells->find(r, c) : nullptr;
                std::string spans;
                if (cell) {
                    if (cell->value.kind() == Variant::Kind::Str)
                        if (auto bad = xml_unwritable(cell->value.as_str()))
                            return failf("cannot write cell {} to an OpenDocument file: its text holds {}, which XML "
                                         "cannot hold",
                                         refused_cell_name(sheet.name, r, c), *bad);
                    auto kind = reader::NumberFormatKind::Other;
                    if (formats && (cell->value.is_integer() || cell->value.is_float() || cell->value.is_date()))
                        if (auto f = formats->find({r, c}); f != formats->end())
                            kind = reader::number_format_kind(f->second);
                    append_cell(out, cell->value, kind, book.date1904, texts);
                    VD_CHECK(check_text_extent(texts, sheet.name, r, c));
                    const vm::KeptOdfFormula* kept = kept_formula(*cell, sheet.odf_formulas, {r, c});
                    bool absolute_sheets = false;
                    if (cell->formula && sheet.odf_absolute_sheets)
                        if (auto m = sheet.odf_absolute_sheets->find({r, c}); m != sheet.odf_absolute_sheets->end())
                            absolute_sheets = m->second == vm::odf_formula_hash(*cell->formula);
                    const std::string* rewritten = nullptr;
                    if (sheet.formulas_without_tables)
                        if (auto f = sheet.formulas_without_tables->find({r, c});
                            f != sheet.formulas_without_tables->end())
                            rewritten = &f->second;
                    if (auto formula = VD_TRY(cell_formula(*cell, kept, rewritten, absolute_sheets,
                                                            matrices.covered(c), book.links, sheet.name, r, c))) {
                        insert_formula(out, at, *formula);
                        // A dynamic-array formula whose value could differ read
                        // as a plain one is a matrix of its own cell at least.
                        std::optional<verdamo_types::Rect> m;
                        if (cell->formula || kept) m = matrix_at(sheet, r, c, kept);
                        if (!m && cell->formula.marked()) m = verdamo_types::Rect{r, c, r, c};
                        if (m)
                            spans += fmt::format(" table:number-matrix-columns-spanned=\"{}\" "
                                                 "table:number-matrix-rows-spanned=\"{}\"",
                                                 uint64_t(m->last_col) - m->first_col + 1,
                                                 uint64_t(m->last_row) - m->first_row + 1);
                    }
                } else {
                    out += "<table:table-cell/>";
                }
                if (auto span = merges.span_at(r, c)) {
                    spans += fmt::format(" table:number-columns-spanned=\"{}\" table:number-rows-spanned=\"{}\"",
                                         span->second, span->first);
                } else if (merges.covered(r, c)) {
                    make_covered(out, at);
                    spans.clear();
                }
                if (!spans.empty()) out.insert(at + CELL_TAG.size(), spans);
                // Counted as it grows: the document stops at what a read takes
                // of one entry, long before memory runs short.
                if (out.size() > limits::ZIP_ENTRY_BYTES.value)
                    return failf(limits::ZIP_ENTRY_BYTES.message, ODS_CONTENT_PART, out.size(),
                                 limits::ZIP_ENTRY_BYTES.value);
            }
            out += "</table:table-row>\n";
        }
        out += sheet_names[i];
        out += "</table:table>\n";
    }
    out += book_names;
    if (!book.database_ranges.empty()) {
        out += "<table:database-ranges>";
        for (const std::string& r : book.database_ranges) out += r;
        out += "</table:database-ranges>\n";
    }
    out += "</office:spreadsheet></office:body>\n</office:document-content>\n";
    return out;
}

verdamo_types::Result<std::string> build_ods_package(const vm::Vm& vm) {
    reader::ZipWriter zip = VD_TRY(reader::ZipWriter::to_memory());
    VD_CHECK(zip.add_entry("mimetype", ODS_MIMETYPE, reader::ZIP_METHOD_STORED, 0));
    VD_CHECK(zip.add_entry("META-INF/manifest.xml", ODS_MANIFEST, reader::ZIP_METHOD_DEFLATED, ODS_DEFLATE_LEVEL));
    std::string content = VD_TRY(build_ods_content(vm));
    VD_CHECK(zip.add_entry(ODS_CONTENT_PART, content, reader::ZIP_METHOD_DEFLATED, ODS_DEFLATE_LEVEL));
    content = std::string();
    VD_CHECK(zip.finish());
    return zip.take_buffer();
}

verdamo_types::Status save_ods_impl(const vm::Vm& vm, std::string_view path) {
    std::string bytes = VD_TRY(build_ods_package(vm));
    return write_output_atomically(path, bytes);
}

}  // namespace save
