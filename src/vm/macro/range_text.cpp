// What Range.Text and Range.Formula read: the text a cell shows, its value
// rendered with its number format as TEXT renders it, and the formula of a
// cell, or its constant as it would be typed.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "reader/style_tables.h"
#include "types/date.h"
#include "types/deadline.h"
#include "types/number.h"
#include "types/number_format.h"
#include "types/unicode.h"
#include "vm/macro/interp.h"
#include "vm/model/address_helpers.h"

namespace vm::interp {

namespace {

namespace vt = verdamo_types;

// The cell's own number format; General when it has none.
std::string_view format_code(const Vm& vm, const std::string& key, uint32_t row, uint32_t col) {
    const auto sheet = vm.number_formats.find(key);
    if (sheet == vm.number_formats.end()) return "General";
    const auto code = sheet->second.find(CellPos{row, col});
    return code == sheet->second.end() ? std::string_view("General") : std::string_view(code->second);
}

// The number a cell shows by its format. A Date counts days as VBA does: a
// 1904 workbook's cells count 1462 fewer.
std::optional<double> number_in(const Vm& vm, const Variant& v) {
    if (v.is_integer()) return double(v.as_int());
    if (v.is_float()) return v.as_float();
    if (v.is_date()) return double(v.as_date().serial - (vm.date1904 ? vt::DAYS_1900_TO_1904 : 0));
    return std::nullopt;
}

// A value no format can show (a date before the first day, a number that
// is not finite) fills the cell with hashes.
constexpr std::string_view NO_ROOM = "########";

}  // namespace

std::string cell_shown_text(const Vm& vm, const std::string& key, uint32_t row, uint32_t col) {
    const CellMap* map = vm.cells_by_key(key);
    const CellContent* cell = map ? map->find(row, col) : nullptr;
    if (!cell) return {};
    const Variant& v = cell->value;
    if (v.is_empty()) return {};
    if (v.is_bool()) return v.as_bool() ? "TRUE" : "FALSE";
    if (v.is_error()) return std::string(vt::error_literal(v.as_error()));
    const std::string_view code = format_code(vm, key, row, col);
    const auto format = vt::NumberFormat::parse(code);
    if (v.is_str()) return format ? format->format_text(v.as_str()) : v.as_str();
    // A Date shows by the cell's format, as its number would: under General,
    // its serial.
    const std::optional<double> number = number_in(vm, v);
    if (!number) return vba_text(v);
    if (!format) return vt::format_general_width(*number);
    vt::NumberFormatOptions options;
    if (vm.date1904) options.dates = vt::DateSystem::From1904;
    auto text = format->format(*number, options);
    return text ? std::move(*text) : std::string(NO_ROOM);
}

namespace {

// A date or time constant reads back as it is typed in the en-US form.
std::optional<std::string_view> typed_date_code(std::string_view code) {
    switch (reader::number_format_kind(code)) {
        case reader::NumberFormatKind::Date: return "m/d/yyyy";
        case reader::NumberFormatKind::DateTime: return "m/d/yyyy h:mm:ss AM/PM";
        case reader::NumberFormatKind::Time: return "h:mm:ss AM/PM";
        default: return std::nullopt;
    }
}

}  // namespace

std::string cell_formula_text(const Vm& vm, const std::string& key, uint32_t row, uint32_t col) {
    const CellMap* map = vm.cells_by_key(key);
    const CellContent* cell = map ? map->find(row, col) : nullptr;
    if (!cell) return {};
    if (cell->formula) {
        std::string text = *cell->formula;
        return text.starts_with('=') ? text : "=" + text;
    }
    const Variant& v = cell->value;
    if (v.is_empty()) return {};
    if (v.is_bool()) return v.as_bool() ? "TRUE" : "FALSE";
    if (v.is_error()) return std::string(vt::error_literal(v.as_error()));
    if (v.is_str()) return v.as_str();
    const std::optional<double> number = number_in(vm, v);
    if (!number) return vba_text(v);
    if (const auto code = typed_date_code(format_code(vm, key, row, col))) {
        vt::NumberFormatOptions options;
        if (vm.date1904) options.dates = vt::DateSystem::From1904;
        if (auto text = vt::NumberFormat::parse(*code)->format(*number, options)) return std::move(*text);
    }
    return vt::format_general(*number);
}

namespace {

// Whether a format shows its number as a percent ("%" outside quotes).
bool percent_code(std::string_view code) {
    for (size_t i = 0; i < code.size(); ++i) {
        if (code[i] == '\\') ++i;
        else if (code[i] == '"') i = std::min(code.find('"', i + 1), code.size());
        else if (code[i] == '%') return true;
    }
    return false;
}

Status check_read_cells(const Vm& vm, uint64_t n) {
    if (vm.max_cells && n > *vm.max_cells) return failf(limits::VBA_CELLS.message, n, *vm.max_cells);
    if (n > array_element_cap(vm)) return budget_failure_for_elements(vm, n);
    return {};
}

uint64_t cells_of(const Rect& a) { return uint64_t(a.last_row - a.first_row + 1) * (a.last_col - a.first_col + 1); }

}  // namespace

std::string cell_entry_text(const Vm& vm, const std::string& key, uint32_t row, uint32_t col) {
    const CellMap* map = vm.cells_by_key(key);
    const CellContent* cell = map ? map->find(row, col) : nullptr;
    // A percent constant shows as the percent it was typed as: 25%.
    if (cell && !cell->formula && percent_code(format_code(vm, key, row, col))) {
        if (const auto number = number_in(vm, cell->value)) return vt::format_general(*number * 100) + "%";
    }
    return cell_formula_text(vm, key, row, col);
}

Result<Variant> range_text(const Vm& vm, const RangeRef& range) {
    if (range.areas.empty()) return Variant(std::string());
    // Every cell must show the same text, else the range's Text is Null. The
    // stored cells decide it: any other cell shows nothing.
    const Rect& a = range.areas.front();
    const std::string first = cell_shown_text(vm, range.sheet, a.first_row, a.first_col);
    const uint64_t n = cells_of(a);
    if (n == 1) return Variant(first);
    const CellMap* map = vm.cells_by_key(range.sheet);
    uint64_t stored = 0;
    if (map) {
        uint64_t n = 0;
        for (const CellEntry& e : *map) {
            VD_CHECK(vt::work_tick_at(n++));
            if (e.row() < a.first_row || e.row() > a.last_row || e.col() < a.first_col || e.col() > a.last_col) continue;
            ++stored;
            if (cell_shown_text(vm, range.sheet, e.row(), e.col()) != first) return Variant::null();
        }
    }
    if (stored < n && !first.empty()) return Variant::null();
    return Variant(first);
}

Result<Variant> range_number_format(const Vm& vm, const RangeRef& range) {
    std::optional<std::string_view> shared;
    uint64_t cells = 0, coded = 0;
    const auto sheet = vm.number_formats.find(range.sheet);
    for (const Rect& a : range.areas) {
        cells += cells_of(a);
        if (sheet == vm.number_formats.end()) continue;
        for (auto it = sheet->second.lower_bound(CellPos{a.first_row, 0});
             it != sheet->second.end() && it->first.first <= a.last_row; ++it) {
            if (it->first.second < a.first_col || it->first.second > a.last_col) continue;
            ++coded;
            if (shared && *shared != it->second) return Variant::null();
            shared = it->second;
        }
    }
    // Cells without a code of their own show General.
    if (coded < cells && shared && *shared != "General") return Variant::null();
    return Variant(std::string(shared.value_or("General")));
}

namespace {

Status apply_number_format(Vm& vm, const RangeRef& range, const std::string& code, std::string_view member) {
    VD_CHECK(vm.check_sheet_not_protected(range.sheet, range.sheet));
    for (const Rect& a : range.areas) {
        // The model keeps a code per cell, not per column or row.
        if ((a.first_row == 1 && a.last_row == verdamo_types::MAX_ROWS) ||
            (a.first_col == 1 && a.last_col == verdamo_types::MAX_COLS)) {
            return refusef("Range.{} of whole columns or rows is not supported; set it on the cells in use", member);
        }
    }
    return vm.set_number_format_on_areas(range.sheet, range.areas, code);
}

}  // namespace

Status set_range_number_format(Vm& vm, const RangeRef& range, const Variant& value) {
    return apply_number_format(vm, range, vba_text(value), "NumberFormat");
}

Status set_range_style(Vm& vm, const RangeRef& range, const Variant& value) {
    struct BuiltinStyle {
        std::string_view name;
        uint32_t format_id;  // the built-in number format the style carries
    };
    static constexpr BuiltinStyle STYLES[] = {
        {"Normal", 0}, {"Percent", 9}, {"Comma", 43}, {"Comma [0]", 41}, {"Currency", 44}, {"Currency [0]", 42},
    };
    const std::string name = vba_text(value);
    for (const BuiltinStyle& s : STYLES) {
        if (!vt::ascii_iequals(name, s.name)) continue;
        const std::optional<std::string> code = reader::resolve_number_format(s.format_id, {});
        return apply_number_format(vm, range, code.value_or("General"), "Style");
    }
    return {};
}

Result<Variant> range_formula(const Vm& vm, const RangeRef& range) {
    if (range.areas.size() != 1) {
        return verdamo_types::refuse("Range.Formula: multi-area range has no single .Formula — read through .Areas(n) instead");
    }
    const Rect& a = range.areas.front();
    if (a.first_row == a.last_row && a.first_col == a.last_col) {
        return Variant(cell_formula_text(vm, range.sheet, a.first_row, a.first_col));
    }
    // A block gives a two-dimensional array (1 To rows, 1 To columns).
    const uint64_t rows = uint64_t(a.last_row) - a.first_row + 1, cols = uint64_t(a.last_col) - a.first_col + 1;
    VD_CHECK(check_read_cells(vm, rows * cols));
    std::vector<Variant> values;
    values.reserve(rows * cols);
    for (uint64_t r = a.first_row; r <= a.last_row; ++r)
        for (uint64_t c = a.first_col; c <= a.last_col; ++c) {
            // Each cell's text is made: a unit of the running macro's work every 64.
            VD_CHECK(vt::work_tick_slow_at(values.size()));
            values.emplace_back(cell_formula_text(vm, range.sheet, uint32_t(r), uint32_t(c)));
        }
    return Variant(vt::VbaArray{{{1, int64_t(rows)}, {1, int64_t(cols)}}, std::move(values)});
}

}  // namespace vm::interp
