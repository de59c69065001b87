// Range objects of macros: addresses and names to rectangles, cells relative
// to a range, and reading and writing values and formulas through a range.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "formula/eval/date_system.h"
#include "formula/rewrite.h"
#include "reader/style_tables.h"
#include "types/address.h"
#include "types/date.h"
#include "types/unicode.h"
#include "vm/macro/interp.h"
#include "vm/model/address_helpers.h"
#include "vm/model/entry_formats.h"
#include "vm/model/laid_array.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

std::optional<Rect> rect_of(std::string_view text) { return parse_area_addr(text); }

bool holds_cells(const Rect& r) { return r.first_row <= r.last_row && r.first_col <= r.last_col; }

uint64_t cell_count(const Rect& r) {
    if (!holds_cells(r)) return 0;
    return (uint64_t(r.last_row) - r.first_row + 1) * (uint64_t(r.last_col) - r.first_col + 1);
}

// The day a cell's number names, when it is a whole day a Date can hold.
std::optional<int64_t> whole_day(const Variant& v, int64_t date_offset) {
    if (!(v.is_integer() || v.is_float())) return std::nullopt;
    const double x = v.is_integer() ? double(v.as_int()) : v.as_float();
    const bool day = x >= 0 && x <= double(verdamo_types::MAX_DATE_SERIAL - date_offset) && x == std::trunc(x);
    if (!day) return std::nullopt;
    return int64_t(x);
}

// What a macro reads from a cell, as Range.Value gives it: a whole day under
// a date (or date-time) format is the Date the cell shows (a 1904 workbook's
// cells count 1462 days lower than VBA's Dates). Any other cell reads as it
// is stored, a day with a time of day included (a Date holds whole days
// only): in the workbook's own count, so that writing it back leaves the
// cell as it was.
Variant macro_cell_value(const Variant& v, reader::NumberFormatKind format, int64_t date_offset) {
    if (format != reader::NumberFormatKind::Date && format != reader::NumberFormatKind::DateTime) return v;
    const auto day = whole_day(v, date_offset);
    return day ? Variant::date(*day + date_offset) : v;
}

// The cells of one sheet read by Range.Value (`dates`), or by Value2, which
// (as the worksheet functions that read it) gives every cell's number, a Date
// a macro wrote included, in the workbook's own count.
class CellReader {
public:
    CellReader(const Vm& vm, const std::string& key, bool dates)
        : offset_(vm.date1904 ? verdamo_types::DAYS_1900_TO_1904 : 0), dates_(dates) {
        if (!dates) return;
        const auto sheet = vm.number_formats.find(key);
        if (sheet != vm.number_formats.end() && !sheet->second.empty()) formats_ = &sheet->second;
    }

    Variant operator()(uint32_t row, uint32_t col, const Variant& v) {
        // A Date the cell holds (a date function's result) is a Date only
        // where the cell's format shows one: under General (a loaded formula
        // cell, a spilled cell) it shows, and reads as, its number.
        if (v.is_date()) {
            if (dates_ && formats_ && shows_date(format_kind(row, col))) return v;
            return Variant(v.as_date().serial - offset_);
        }
        // Only a whole day can read otherwise: any other cell skips the lookup.
        if (!formats_ || !whole_day(v, offset_)) return v;
        return macro_cell_value(v, format_kind(row, col), offset_);
    }

private:
    using Formats = std::map<CellPos, std::string>;

    static bool shows_date(reader::NumberFormatKind kind) {
        return kind == reader::NumberFormatKind::Date || kind == reader::NumberFormatKind::DateTime;
    }

    // The kind of the cell's own format (Other without one).
    reader::NumberFormatKind format_kind(uint32_t row, uint32_t col) {
        const auto code = lower_bound(CellPos{row, col});
        if (code == formats_->end() || code->first != CellPos{row, col}) return reader::NumberFormatKind::Other;
        // A block's cells mostly share their format: its kind is read once.
        if (&code->second != last_code_ && code->second != last_text_) {
            last_text_ = code->second;
            last_kind_ = reader::number_format_kind(code->second);
        }
        last_code_ = &code->second;
        return last_kind_;
    }

    // The first format at or after `want`. A block is read row by row, in the
    // formats' own order: the one wanted is mostly a step or two past the
    // last one found, so a few steps are tried before a search.
    Formats::const_iterator lower_bound(const CellPos& want) {
        if (cursor_ && !(want < last_want_)) {
            auto it = *cursor_;
            for (int step = 0; step < 8; ++step, ++it) {
                if (it == formats_->end() || !(it->first < want)) return remember(want, it);
            }
        }
        return remember(want, formats_->lower_bound(want));
    }

    Formats::const_iterator remember(const CellPos& want, Formats::const_iterator it) {
        last_want_ = want;
        cursor_ = it;
        return it;
    }

    const int64_t offset_;
    const bool dates_;
    const Formats* formats_ = nullptr;
    std::optional<Formats::const_iterator> cursor_;
    CellPos last_want_;
    const std::string* last_code_ = nullptr;
    std::string last_text_;
    reader::NumberFormatKind last_kind_ = reader::NumberFormatKind::Other;
};

}  // namespace

Result<std::optional<RangeRef>> Vm::resolve_range_text(std::string_view text, const std::string& sheet) const {
    std::optional<RangeRef> out;
    if (auto areas = parse_multi_area_addr(text))
        out = RangeRef{sheet, std::move(*areas)};
    else
        out = named_range_ref(text, sheet);
    // A stopped read of a name finds nothing: the stop is the answer.
    VD_CHECK(verdamo_types::work_state());
    return out;
}

namespace {

// The cell `row`, `col` lines from the first cell of `a` (0: that cell):
// anywhere on the sheet, before the range or past it; off the sheet fails.
Result<RangeRef> cell_from(const std::string& sheet, const Rect& a, int64_t row, int64_t col) {
    const int64_t r = int64_t{a.first_row} + row, c = int64_t{a.first_col} + col;
    if (r < 1 || r > int64_t{verdamo_types::MAX_ROWS} || c < 1 || c > int64_t{verdamo_types::MAX_COLS}) {
        return fail("Range.Item is outside the sheet");
    }
    return RangeRef::single(sheet, Rect{uint32_t(r), uint32_t(c), uint32_t(r), uint32_t(c)});
}

}  // namespace

Result<RangeRef> Vm::relative_cell_ref(const RangeRef& range, const parser::ast::Expr& row,
                                       const parser::ast::Expr& col) {
    VD_CHECK(interp::check_live(range));
    const Variant rv = VD_TRY(eval_expr(row));
    const int64_t r = VD_TRY(to_relative_index(rv, "row"));
    const Variant cv = VD_TRY(eval_expr(col));
    const int64_t c = VD_TRY(to_relative_index(cv, "col"));
    if (range.areas.empty()) return fail("Range has no areas");
    return cell_from(range.sheet, range.areas.front(), r - 1, c - 1);
}

Result<RangeRef> Vm::relative_address_ref(const RangeRef& range, std::string_view address) const {
    VD_CHECK(interp::check_live(range));
    const std::optional<Rect> rel = rect_of(address);
    if (!rel) return failf("Range.Range: invalid relative address '{}'", address);
    if (range.areas.empty()) return fail("Range has no areas");
    const Rect& a = range.areas.front();
    Rect out;
    auto shift = [](uint32_t coord, uint32_t base, uint32_t& dst) {
        return !__builtin_add_overflow(coord - 1, base, &dst) && coord != 0;
    };
    if (!shift(rel->first_row, a.first_row, out.first_row)) return fail("Range.Range row is out of bounds");
    if (!shift(rel->first_col, a.first_col, out.first_col)) return fail("Range.Range column is out of bounds");
    if (!shift(rel->last_row, a.first_row, out.last_row)) return fail("Range.Range row is out of bounds");
    if (!shift(rel->last_col, a.first_col, out.last_col)) return fail("Range.Range column is out of bounds");
    return RangeRef::single(range.sheet, out);
}

Result<RangeRef> Vm::range_default_item(const RangeRef& range, const std::vector<parser::ast::Expr>& args) {
    VD_CHECK(interp::check_live(range));
    if (args.size() == 2) return relative_cell_ref(range, args[0], args[1]);
    if (args.size() != 1) return failf("Range default member expects one or two arguments, got {}", args.size());
    const Variant iv = VD_TRY(eval_expr(args[0]));
    const int64_t index = VD_TRY(to_relative_index(iv, "Range.Item index"));
    if (range.areas.empty()) return fail("Range has no areas");
    const Rect& a = range.areas.front();
    const int64_t cols = int64_t{a.last_col} - a.first_col + 1;
    // Items run row by row across the first area and, past its end, on down
    // the rows below it in the same columns, as VBA numbers them; 0 and
    // below count back the same way into the rows above.
    if (cols <= 0) return fail("Range.Item index is out of bounds");
    const int64_t k = index - 1;
    const int64_t r = k >= 0 ? k / cols : -((-k + cols - 1) / cols);
    return cell_from(range.sheet, a, r, k - r * cols);
}

namespace {

// Texts read from cells are measured in pieces of about this many bytes.
constexpr uint64_t READ_TEXT_MEASURE_BYTES = uint64_t{1} << 20;

Result<Variant> read_range(Vm& vm, const RangeRef& range, bool dates) {
    VD_CHECK(interp::check_live(range));
    if (range.areas.size() != 1) {
        return verdamo_types::refuse("Range.Value: multi-area range has no single .Value — read through .Areas(n) instead");
    }
    const Rect& a = range.areas.front();
    const CellMap* map = vm.cells_by_key(range.sheet);
    CellReader read(vm, range.sheet, dates);
    if (a.first_row == a.last_row && a.first_col == a.last_col) {
        const CellContent* c = map ? map->find(a.first_row, a.first_col) : nullptr;
        return c ? read(a.first_row, a.first_col, c->value) : Variant();
    }
    // A block of cells is a two-dimensional array (1 To rows, 1 To columns).
    if (!holds_cells(a)) return Variant(verdamo_types::VbaArray{{{1, 0}, {1, 0}}, {}});
    // Nothing is materialised before the whole read fits the budgets.
    const uint64_t rows = uint64_t(a.last_row) - a.first_row + 1, cols = uint64_t(a.last_col) - a.first_col + 1;
    const uint64_t n = rows * cols;
    if (vm.max_cells && n > *vm.max_cells) {
        return failf(limits::VBA_CELLS.message, n, *vm.max_cells);
    }
    if (n > interp::array_element_cap(vm)) return interp::budget_failure_for_elements(vm, n);
    // The array is a new value beside what the run holds; its texts are
    // measured as they are copied out of the cells.
    VD_CHECK(interp::check_new_bytes(vm, n * sizeof(Variant)));
    std::vector<Variant> values;
    values.reserve(n);
    uint64_t texts = 0;
    for (uint64_t r = a.first_row; r <= a.last_row; ++r) {
        for (uint64_t c = a.first_col; c <= a.last_col; ++c) {
            VD_CHECK(verdamo_types::work_tick_at(values.size()));
            const CellContent* cell = map ? map->find(uint32_t(r), uint32_t(c)) : nullptr;
            if (cell && cell->value.is_str()) {
                texts += cell->value.as_str().size();
                if (texts >= READ_TEXT_MEASURE_BYTES) {
                    VD_CHECK(interp::check_new_bytes(vm, texts));
                    texts = 0;
                }
            }
            values.push_back(cell ? read(uint32_t(r), uint32_t(c), cell->value) : Variant());
        }
    }
    if (texts) VD_CHECK(interp::check_new_bytes(vm, texts));
    return Variant(verdamo_types::VbaArray{{{1, int64_t(rows)}, {1, int64_t(cols)}}, std::move(values)});
}

}  // namespace

Result<Variant> Vm::read_range_ref_value(const RangeRef& range) { return read_range(*this, range, true); }

namespace interp {

Result<Variant> read_range_value2(Vm& vm, const RangeRef& range) { return read_range(vm, range, false); }

Variant read_cell_value(const Vm& vm, const std::string& key, uint32_t row, uint32_t col) {
    const CellMap* map = vm.cells_by_key(key);
    const CellContent* c = map ? map->find(row, col) : nullptr;
    return c ? CellReader(vm, key, true)(row, col, c->value) : Variant();
}

}  // namespace interp

Status Vm::write_range_ref_value(const RangeRef& range, const Variant& value) {
    VD_CHECK(interp::check_live(range));
    if (range.areas.size() != 1) {
        return verdamo_types::refuse("Range.Value: multi-area range has no single .Value — write through .Areas(n) instead");
    }
    VD_CHECK(check_sheet_not_protected(range.sheet, range.sheet));
    return interp::write_range_cells(*this, range.sheet, range.areas.front(), value, interp::FormulaForm::Formula);
}

namespace interp {

namespace {

// A text as typed into a cell, with the format it takes there; none when it
// stays the same text. An empty text empties the cell, as it does in VBA
// (IsEmpty is True, COUNTA skips it).
struct Typed {
    Variant value;
    std::string_view format = {};
};

std::optional<Typed> typed_text(const Vm& vm, const std::string& s) {
    if (s.empty()) return Typed{Variant()};
    if (s[0] == '\'') return Typed{Variant(s.substr(1))};
    const std::string_view word = verdamo_types::trim_ws(s);
    if (word.size() == 4 || word.size() == 5) {
        const std::string lower = verdamo_types::ascii_lower(word);
        if (lower == "true" || lower == "false") return Typed{Variant(lower == "true")};
    }
    // "#N/A" typed in, in any case, is the error value: a common way to
    // leave gaps in charts.
    if (word.size() >= 4 && word.size() <= 13 && word[0] == '#') {
        if (const auto error = verdamo_types::error_from_str(verdamo_types::ascii_upper(word)))
            return Typed{Variant::error(*error), {}};
    }
    const formula::eval::DateSystemScope dates(vm.date1904);
    const auto t = formula::eval::text_value(s);
    if (!t) return std::nullopt;
    const std::string_view format = typed_entry_format(*t);
    // A Date holds the 1900 system's serial of the day the text names.
    if (t->date && !t->time) return Typed{Variant::date(t->serial + formula::eval::date_offset()), format};
    return Typed{number_result(t->value), format};
}

// A cell formatted as text ("@") keeps what is written to it as written: a
// number, a date or a formula typed there stays text.
bool text_formatted(const Vm& vm, const std::string& key, uint32_t row, uint32_t col) {
    const auto sheet = vm.number_formats.find(key);
    if (sheet == vm.number_formats.end()) return false;
    const auto code = sheet->second.find(CellPos{row, col});
    return code != sheet->second.end() && code->second == "@";
}

bool any_text_formatted(const Vm& vm, const std::string& key, const Rect& rect) {
    const auto sheet = vm.number_formats.find(key);
    if (sheet == vm.number_formats.end()) return false;
    for (auto it = sheet->second.lower_bound(CellPos{rect.first_row, 0});
         it != sheet->second.end() && it->first.first <= rect.last_row; ++it) {
        if (it->first.second >= rect.first_col && it->first.second <= rect.last_col && it->second == "@") return true;
    }
    return false;
}

// Runs `entry` on the cells of `rect` an array's elements land on: each
// element of a two-dimensional array once, each of a row repeated on every
// line at the first and the last line.
Status check_laid_formulas(const LaidArray& lay, const Rect& rect,
                           const std::function<Result<Variant>(uint32_t, uint32_t)>& entry) {
    if (!lay.source || !holds_cells(rect)) return {};
    const uint64_t height = uint64_t(rect.last_row) - rect.first_row + 1;
    const uint64_t cols = std::min<uint64_t>(lay.cols, uint64_t(rect.last_col) - rect.first_col + 1);
    std::vector<uint64_t> rows;
    if (lay.one_row) {
        rows = {0, height - 1};
    } else {
        for (uint64_t r = 0; r < std::min<uint64_t>(lay.rows, height); ++r) rows.push_back(r);
    }
    for (const uint64_t r : rows)
        for (uint64_t c = 0; c < cols; ++c) VD_CHECK(entry(uint32_t(rect.first_row + r), uint32_t(rect.first_col + c)));
    return {};
}

bool holds_text(const Variant& v) {
    if (v.is_str()) return true;
    if (!v.is_array() && !v.is_vba_array()) return false;
    const auto& items = v.is_array() ? v.as_array().values : v.as_vba_array().elements;
    return std::any_of(items.begin(), items.end(), [](const Variant& e) { return e.is_str(); });
}

}  // namespace

std::optional<TypedValue> typed_cell_value(const Vm& vm, const Variant& v) {
    if (v.is_str()) {
        auto t = typed_text(vm, v.as_str());
        if (!t) return std::nullopt;
        TypedValue out{std::move(t->value), {}};
        if (!t->format.empty()) out.formats.push_back(t->format);
        return out;
    }
    if (!v.is_array() && !v.is_vba_array()) return std::nullopt;
    // An array is copied only when one of its texts reads otherwise.
    const auto& items = v.is_array() ? v.as_array().values : v.as_vba_array().elements;
    std::optional<TypedValue> out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].is_str()) continue;
        auto t = typed_text(vm, items[i].as_str());
        if (!t) continue;
        if (!out) out = TypedValue{v, {}};
        (out->value.is_array() ? out->value.as_array().values : out->value.as_vba_array().elements)[i] =
            std::move(t->value);
        if (!t->format.empty()) {
            out->formats.resize(items.size());
            out->formats[i] = t->format;
        }
    }
    return out;
}

Variant formula_member_value(Variant v) {
    // An array's texts are formulas one by one, as the one text is.
    if (v.is_array() || v.is_vba_array()) {
        auto& items = v.is_array() ? v.as_array().values : v.as_vba_array().elements;
        for (Variant& item : items)
            if (item.is_str()) item = formula_member_value(std::move(item));
        return v;
    }
    if (!v.is_str()) return v;
    const std::string_view text = verdamo_types::trim_ws(v.as_str());
    if (text.size() == v.as_str().size() || !text.starts_with('=')) return v;
    return Variant(std::string(text));
}

bool has_formula_element(const Variant& v) {
    if (!v.is_array() && !v.is_vba_array()) return false;
    const auto& items = v.is_array() ? v.as_array().values : v.as_vba_array().elements;
    return std::any_of(items.begin(), items.end(), [](const Variant& e) { return is_formula_text(e); });
}

Status fill_cells(Vm& vm, const std::string& key, const Rect& rect,
                  const std::function<Result<Variant>(uint32_t, uint32_t)>& entry, bool dynamic, bool formulas) {
    if (holds_cells(rect) && vm.max_cells && cell_count(rect) > *vm.max_cells) {
        return failf(limits::VBA_CELLS.message, cell_count(rect), *vm.max_cells);
    }
    if (holds_cells(rect)) VD_CHECK(vm.admit_block(key, {rect}, formulas));
    // Formulas are entered on the active sheet: the written one, for the while.
    const std::string previous = vm.active_sheet();
    const bool switched = previous != key;
    if (switched) vm.set_active_sheet_key(key);
    ++vm.change_event_suppression;
    // Stopped by the deadline between two cells: what was written goes back.
    Status st = vm.attempt_edit([&]() -> Status {
        Status out;
        uint64_t n = 0;
        for (uint64_t r = rect.first_row; out.ok() && r <= rect.last_row; ++r) {
            for (uint64_t c = rect.first_col; out.ok() && c <= rect.last_col; ++c) {
                out = verdamo_types::work_tick_at(n++);
                if (!out.ok()) break;
                Result<Variant> v = entry(uint32_t(r), uint32_t(c));
                if (!v) {
                    out = std::move(v).failure();
                } else if (v->is_str() && text_formatted(vm, key, uint32_t(r), uint32_t(c))) {
                    out = vm.set_cell_value_on_sheet(key, uint32_t(r), uint32_t(c), std::move(*v));
                } else if (is_formula_text(*v)) {
                    out = vm.set_cell_formula(uint32_t(r), uint32_t(c), v->as_str(), dynamic);
                } else if (auto typed = typed_cell_value(vm, *v)) {
                    const bool one = v->is_str() && !typed->formats.empty();
                    out = vm.set_cell_value_on_sheet(key, uint32_t(r), uint32_t(c), std::move(typed->value),
                                                     one ? typed->formats[0] : std::string_view());
                } else {
                    out = vm.set_cell_value_on_sheet(key, uint32_t(r), uint32_t(c), std::move(*v));
                }
            }
        }
        return out;
    });
    --vm.change_event_suppression;
    // The dispatch runs while the written sheet is still the active one.
    if (st.ok()) st = vm.dispatch_worksheet_change_after_range_write(key, rect);
    if (switched && vm.sheet_exists(previous)) vm.set_active_sheet_key(previous);
    vm.cell_index_dirty = true;
    return st;
}

Status fill_formula(Vm& vm, const std::string& key, const Rect& rect, const std::string& text, FormulaForm form) {
    // Read where it lands first, and where it lands last when R1C1 moves it
    // with each cell: a text that is no formula, or that would reach off the
    // sheet, writes nothing.
    const std::string first = VD_TRY(entered_formula(vm, key, text, rect.first_row, rect.first_col, form));
    const bool r1c1 = form == FormulaForm::R1C1 || first != text;
    const bool one_cell = cell_count(rect) == 1;
    if (r1c1 && !one_cell) VD_CHECK(r1c1_to_a1(text, rect.last_row, rect.last_col));
    // An A1 text whose references stay put when copied is the same in every
    // cell (a single cell keeps it as it is, with no parse).
    const bool moves = !r1c1 && !one_cell && formula::rewrite::copied_formula(text, 1, 1) != text;
    return fill_cells(vm, key, rect, [&](uint32_t r, uint32_t c) -> Result<Variant> {
        if (r == rect.first_row && c == rect.first_col) return Variant(first);
        if (r1c1) return Variant(VD_TRY(r1c1_to_a1(text, r, c)));
        if (!moves) return Variant(text);
        return Variant(formula::rewrite::copied_formula(text, int64_t(r) - rect.first_row, int64_t(c) - rect.first_col));
    }, form == FormulaForm::Formula2, true);
}

Status write_range_cells(Vm& vm, const std::string& key, const Rect& rect, const Variant& value, FormulaForm form) {
    // Texts go cell by cell where a cell formatted as text keeps them (a
    // formula filled over a block moves with each cell, so it goes as a fill).
    const bool one_cell = rect.first_row == rect.last_row && rect.first_col == rect.last_col;
    const bool text_cells = holds_text(value) && (one_cell || !is_formula_text(value)) &&
                            any_text_formatted(vm, key, rect);
    if (is_formula_text(value) && !text_cells) return fill_formula(vm, key, rect, value.as_str(), form);
    if (has_formula_element(value) || text_cells) {
        // Each element is entered on its own cell: a formula as written (R1C1
        // read from that cell), anything else typed in.
        VD_CHECK(vm.check_variant_budget(value));
        const LaidArray lay = VD_TRY(lay_array(value));
        auto entry = [&](uint32_t r, uint32_t c) -> Result<Variant> {
            Variant v = laid_value(lay, value, r - rect.first_row, c - rect.first_col);
            // A cell formatted as text keeps the text (fill_cells).
            if (!is_formula_text(v) || text_formatted(vm, key, r, c)) return v;
            return Variant(VD_TRY(entered_formula(vm, key, v.as_str(), r, c, form)));
        };
        // Every formula element is read before anything is written: where
        // its element lands first and last, which bound its R1C1 references.
        VD_CHECK(check_laid_formulas(lay, rect, entry));
        return fill_cells(vm, key, rect, entry, form == FormulaForm::Formula2);
    }
    if (const auto typed = typed_cell_value(vm, value)) {
        return vm.set_scalar_range_on_sheet(key, rect, typed->value, typed->formats);
    }
    return vm.set_scalar_range_on_sheet(key, rect, value);
}

Status write_typed_cell(Vm& vm, const std::string& key, uint32_t row, uint32_t col, Variant v) {
    // An array given to one cell writes its first element, as a range of one cell takes it.
    if (v.is_array() || v.is_vba_array()) return write_range_cells(vm, key, Rect{row, col, row, col}, v, FormulaForm::Formula);
    if (v.is_str() && text_formatted(vm, key, row, col)) return vm.set_cell_value_on_sheet(key, row, col, std::move(v));
    if (is_formula_text(v)) return fill_formula(vm, key, Rect{row, col, row, col}, v.as_str(), FormulaForm::Formula);
    if (v.is_str()) {
        if (auto typed = typed_cell_value(vm, v)) {
            const bool one = !typed->formats.empty();
            return vm.set_cell_value_on_sheet(key, row, col, std::move(typed->value),
                                              one ? typed->formats[0] : std::string_view());
        }
    }
    return vm.set_cell_value_on_sheet(key, row, col, std::move(v));
}

}  // namespace interp

}  // namespace vm
