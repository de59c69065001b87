// Member chains on ranges, sheets and the workbook. One walker turns every
// chain (Range("A1").Offset(1, 0).Resize(3, 2), ws.UsedRange.Rows(2),
// .EntireRow) into the object it names, and one function per use assigns to,
// calls or reads the last member: the range's value, formula, R1C1 formula or
// name; Clear, ClearContents and the Delete and Insert of whole lines; the
// value, address, position and counts read. A member in the formatting table
// (vba/effects.h) is accepted without effect; any other member fails naming it.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "formula/rewrite.h"
#include "types/address.h"
#include "types/deadline.h"
#include "types/number.h"
#include "types/unicode.h"
#include "vba/builtins.h"
#include "vba/effects.h"
#include "vba/named_args.h"
#include "vba/refusals.h"
#include "vm/macro/builtins.h"
#include "vm/macro/interp.h"
#include "vm/model/address_helpers.h"
#include "vm/model/names.h"

namespace vm::interp {

const ast::Expr* step_arg(const ast::MemberStep& s, size_t pos, std::string_view name) {
    for (size_t i = 0; i < s.args.size() && i < s.arg_names.size(); ++i)
        if (s.arg_names[i] == name) return &s.args[i];
    if (pos < s.args.size() && (pos >= s.arg_names.size() || s.arg_names[pos].empty())) return &s.args[pos];
    return nullptr;
}

bool names_arguments(const ast::MemberStep& s) {
    return std::ranges::any_of(s.arg_names, [](const std::string& n) { return !n.empty() && n != ast::OMITTED_ARG; });
}

Result<ast::MemberStep> bind_step_names(const ast::MemberStep& s, const std::vector<std::string>& params) {
    ast::MemberStep out{s.name, s.args, std::vector<std::string>(s.args.size()), s.parens, s.implicit};
    for (size_t i = 0; i < s.args.size() && i < s.arg_names.size(); ++i) {
        if (s.arg_names[i] == ast::OMITTED_ARG) {
            out.args[i] = ast::Expr(ast::Expr::Omitted{});
        } else {
            out.arg_names[i] = s.arg_names[i];
        }
    }
    out.args = VD_TRY(parser::bind_arguments(std::move(out.args), out.arg_names, params));
    // What no argument fills reads as a position left empty, as the step's readers know it.
    while (!out.args.empty() && out.args.back().as<ast::Expr::Omitted>()) out.args.pop_back();
    out.arg_names.assign(out.args.size(), std::string());
    for (size_t i = 0; i < out.args.size(); ++i) {
        if (out.args[i].as<ast::Expr::Omitted>()) {
            out.args[i] = ast::Expr(ast::Expr::Var{"empty"});
            out.arg_names[i] = std::string(ast::OMITTED_ARG);
        }
    }
    return out;
}

namespace {

using Step = ast::MemberStep;
using verdamo_types::MAX_COLS;
using verdamo_types::MAX_ROWS;

// What a walk has reached: the object, the collection a Rows, Columns, Cells
// or Areas without arguments was read as (for .Count), and whether a
// formatting member was passed, after which nothing has an effect.
struct Cursor {
    ObjectRef obj;
    std::string_view view;
    bool formatting = false;
    std::optional<CharacterSpan> chars;  // Characters(...) of the range: a part of its text
    // The declared type the object was reached through (Dim x As IShape),
    // for the first member of a class instance: its interface view.
    std::optional<std::string> static_type;
    // A range of whole lines reached by Rows(n), Columns(n), EntireRow or
    // EntireColumn ('r' or 'c'): its items and Count go by lines, not cells.
    char lines = 0;

    Cursor(ObjectRef o, std::string_view v = {}) : obj(std::move(o)), view(v) {
        if (const auto* r = std::get_if<ObjectRef::Range>(&obj.value)) lines = r->lines;
    }

    char line_kind() const { return lines ? lines : view == "rows" ? 'r' : view == "columns" ? 'c' : 0; }
};

Failure not_implemented(const ObjectRef& obj, std::string_view member) {
    return refuse(check::not_implemented_message(object_kind_name(obj), "property/method", member));
}

// A member of the workbook's sheets is named with them: 'worksheets.add'.
Failure not_implemented(const Cursor& c, std::string_view member) {
    if (c.obj.kind() == ObjectRef::Kind::Workbook && !c.view.empty()) {
        return not_implemented(c.obj, fmt::format("{}.{}", c.view, member));
    }
    return not_implemented(c.obj, member);
}

// Arguments written after a property that takes none: VBA hands them to
// what the property gives (r.Value2(2, 1) is an element of its array), and
// r.Value(i, j) reads so too; any other list is refused, naming the property.
Failure property_arguments(const ObjectRef& obj, const Step& last) {
    return refusef("{} property '{}' with arguments ({}) is not supported", object_kind_name(obj), last.name,
                   last.args.size());
}

// A member of Nothing (a Find that found nothing): VBA's error 91.
Failure not_set() { return fail("Object variable or With block variable not set"); }

// A member of a range whose cells all went: VBA's error 424.
Status live(const ObjectRef& obj) {
    if (const auto* r = std::get_if<ObjectRef::Range>(&obj.value)) return check_live(r->range);
    return {};
}

Failure outside(std::string_view member) {
    return failf("Range.{}: the result lies outside the worksheet (Error 1004)", member);
}

// A whole number as VBA converts it to a Long (halves to even).
Result<int64_t> whole(Vm& vm, const ast::Expr& e) { return long_arg(VD_TRY(vm.eval_expr(e))); }

ObjectRef as_object(RangeRef r) { return ObjectRef{ObjectRef::Range{std::move(r)}}; }

bool in_sheet(int64_t row, int64_t col) { return row >= 1 && row <= MAX_ROWS && col >= 1 && col <= MAX_COLS; }

Rect first_area(const RangeRef& r) { return r.areas.empty() ? Rect{1, 1, 1, 1} : r.areas.front(); }
uint32_t height(const Rect& a) { return a.last_row - a.first_row + 1; }
uint32_t width(const Rect& a) { return a.last_col - a.first_col + 1; }

Cursor range_cursor(std::string sheet, Rect r, std::string_view view = {}) {
    return Cursor{as_object(RangeRef::single(std::move(sheet), r)), view};
}

bool filled(const CellMap* map, uint32_t row, uint32_t col) {
    const CellContent* c = map ? map->find(row, col) : nullptr;
    return c && (c->formula || !c->value.is_empty());
}

// Rows or columns given as a number relative to `base` (1: the first), or as
// a text of whole lines on the sheet ("2:3", "B", "A:C").
Result<std::pair<uint32_t, uint32_t>> lines_arg(Vm& vm, const ast::Expr& e, bool columns, uint32_t base,
                                                std::string_view member) {
    const Variant v = VD_TRY(vm.eval_expr(e));
    if (v.is_str()) {
        const std::string text = verdamo_types::ascii_upper(verdamo_types::trim_ws(v.as_str()));
        const size_t colon = text.find(':');
        const std::string a = text.substr(0, colon), b = colon == std::string::npos ? a : text.substr(colon + 1);
        auto one = [&](const std::string& t) -> std::optional<uint32_t> {
            const auto cell = columns ? verdamo_types::parse_cell_addr(t + "1") : verdamo_types::parse_cell_addr("A" + t);
            if (!cell) return std::nullopt;
            return columns ? cell->col : cell->row;
        };
        const auto first = one(a), last = one(b);
        if (!first || !last || *first > *last) return failf("Range.{}: invalid lines '{}' (Error 1004)", member, v.as_str());
        return std::make_pair(*first, *last);
    }
    const double d = VD_TRY(vba_to_f64(v));
    const double at = double(base) + std::nearbyint(d) - 1;
    if (!(std::nearbyint(d) >= 1) || at > (columns ? MAX_COLS : MAX_ROWS)) return outside(member);
    return std::make_pair(uint32_t(at), uint32_t(at));
}

// The last cell End reaches from (row, col) going (dr, dc): to the end of a
// run of filled cells, or across empty ones to the next filled cell or the edge.
// Every cell looked at is a unit of the running macro's work.
Result<std::pair<uint32_t, uint32_t>> end_from(const CellMap* map, uint32_t row, uint32_t col, int dr, int dc) {
    auto next = [&](uint32_t r, uint32_t c) -> std::optional<std::pair<uint32_t, uint32_t>> {
        const int64_t nr = int64_t(r) + dr, nc = int64_t(c) + dc;
        if (!in_sheet(nr, nc)) return std::nullopt;
        return std::make_pair(uint32_t(nr), uint32_t(nc));
    };
    uint64_t looked = 0;
    auto n = next(row, col);
    if (!n) return std::make_pair(row, col);
    if (filled(map, row, col) && filled(map, n->first, n->second)) {
        std::pair<uint32_t, uint32_t> at = *n;
        while (auto m = next(at.first, at.second)) {
            VD_CHECK(verdamo_types::work_tick_at(looked++));
            if (!filled(map, m->first, m->second)) break;
            at = *m;
        }
        return at;
    }
    // Across the empty cells: the stored cells bound the search.
    std::optional<std::pair<uint32_t, uint32_t>> best;
    if (map) {
        for (const CellEntry& e : *map) {
            VD_CHECK(verdamo_types::work_tick_at(looked++));
            if (!filled(map, e.row(), e.col())) continue;
            const bool ahead = dr ? (e.col() == col && (dr > 0 ? e.row() > row : e.row() < row))
                                  : (e.row() == row && (dc > 0 ? e.col() > col : e.col() < col));
            if (!ahead) continue;
            const uint32_t d = dr ? (dr > 0 ? e.row() - row : row - e.row()) : (dc > 0 ? e.col() - col : col - e.col());
            const uint32_t bd = !best ? UINT32_MAX
                                      : dr ? (dr > 0 ? best->first - row : row - best->first)
                                           : (dc > 0 ? best->second - col : col - best->second);
            if (d < bd) best = std::make_pair(e.row(), e.col());
        }
    }
    if (best) return *best;
    if (dr) return std::make_pair(dr > 0 ? MAX_ROWS : 1u, col);
    return std::make_pair(row, dc > 0 ? MAX_COLS : 1u);
}

// The block of filled cells around `start` that empty rows and columns bound.
// Each side grows as far as it can before the next is looked at: the block
// is the same whatever the order (the smallest one with no filled cell
// around it), and a block of many rows is not scanned again for every row.
Result<Rect> current_region(const CellMap* map, const Rect& start) {
    Rect r = start;
    // Every cell looked at is a unit of the running macro's work.
    uint64_t n = 0;
    Status stopped;
    auto look = [&](uint32_t row, uint32_t col) {
        if (stopped.ok()) stopped = verdamo_types::work_tick_at(n++);
        return stopped.ok() && filled(map, row, col);
    };
    auto any_row = [&](uint32_t row) {
        const uint32_t left = r.first_col > 1 ? r.first_col - 1 : 1, right = std::min(r.last_col + 1, MAX_COLS);
        for (uint32_t c = left; c <= right; ++c)
            if (look(row, c)) return true;
        return false;
    };
    auto any_col = [&](uint32_t col) {
        const uint32_t top = r.first_row > 1 ? r.first_row - 1 : 1, bottom = std::min(r.last_row + 1, MAX_ROWS);
        for (uint32_t row = top; row <= bottom; ++row)
            if (look(row, col)) return true;
        return false;
    };
    bool grew = true;
    while (grew) {
        grew = false;
        while (r.first_row > 1 && any_row(r.first_row - 1)) --r.first_row, grew = true;
        while (r.last_row < MAX_ROWS && any_row(r.last_row + 1)) ++r.last_row, grew = true;
        while (r.first_col > 1 && any_col(r.first_col - 1)) --r.first_col, grew = true;
        while (r.last_col < MAX_COLS && any_col(r.last_col + 1)) ++r.last_col, grew = true;
        VD_CHECK(stopped);
    }
    return r;
}

// The budget of a walk over cells: CurrentRegion looks at the border of the
// block it grows, which the stored cells bound.
Status check_region_budget(const Vm& vm, const CellMap* map) {
    const uint64_t n = map ? map->size() : 0;
    if (vm.max_cells && n > *vm.max_cells) return failf(limits::VBA_CELLS.message, n, *vm.max_cells);
    return {};
}

// Range(cell1, cell2): the rectangle spanning both, which must lie on
// `sheet`; Range(x): the range x names, or its address.
Result<Cursor> range_of_args(Vm& vm, const Step& s, const std::string& sheet, const RangeRef* within) {
    if (s.args.size() != 1 && s.args.size() != 2) {
        return failf("Range: expects one or two arguments, got {}", s.args.size());
    }
    const RangeRef first = VD_TRY(range_argument(vm, s.args[0], sheet, within));
    if (s.args.size() == 1) return Cursor{as_object(first)};
    const RangeRef second = VD_TRY(range_argument(vm, s.args[1], sheet, within));
    if (first.sheet != sheet || second.sheet != sheet) {
        return fail("Range: the cells given lie on another sheet than the range (Error 1004)");
    }
    Rect span = first_area(first);
    for (const RangeRef* r : {&first, &second}) {
        for (const Rect& a : r->areas) {
            span = Rect{std::min(span.first_row, a.first_row), std::min(span.first_col, a.first_col),
                        std::max(span.last_row, a.last_row), std::max(span.last_col, a.last_col)};
        }
    }
    return range_cursor(sheet, span);
}

}  // namespace

Result<Rect> region_around(Vm& vm, const std::string& sheet, uint32_t row, uint32_t col) {
    const CellMap* map = vm.cells_by_key(sheet);
    VD_CHECK(check_region_budget(vm, map));
    return current_region(map, Rect{row, col, row, col});
}

namespace {

// ---- One step from a range ----

Result<Cursor> range_step(Vm& vm, const RangeRef& range, const Step& s) {
    const std::string& m = s.name;
    const Rect a = first_area(range);
    if (m == "offset") {
        const ast::Expr* re = step_arg(s, 0, "rowoffset");
        const ast::Expr* ce = step_arg(s, 1, "columnoffset");
        const int64_t dr = re ? VD_TRY(whole(vm, *re)) : 0;
        const int64_t dc = ce ? VD_TRY(whole(vm, *ce)) : 0;
        RangeRef out{range.sheet, {}};
        for (const Rect& r : range.areas) {
            if (!in_sheet(int64_t(r.first_row) + dr, int64_t(r.first_col) + dc) ||
                !in_sheet(int64_t(r.last_row) + dr, int64_t(r.last_col) + dc)) {
                return outside("Offset");
            }
            out.areas.push_back(Rect{uint32_t(r.first_row + dr), uint32_t(r.first_col + dc), uint32_t(r.last_row + dr),
                                     uint32_t(r.last_col + dc)});
        }
        return Cursor{as_object(std::move(out))};
    }
    if (m == "resize") {
        const ast::Expr* re = step_arg(s, 0, "rowsize");
        const ast::Expr* ce = step_arg(s, 1, "columnsize");
        const int64_t rows = re ? VD_TRY(whole(vm, *re)) : height(a);
        const int64_t cols = ce ? VD_TRY(whole(vm, *ce)) : width(a);
        if (rows < 1 || cols < 1) return failf("Range.Resize: the size must be at least 1, got {} by {} (Error 1004)", rows, cols);
        if (!in_sheet(a.first_row + rows - 1, a.first_col + cols - 1)) return outside("Resize");
        return range_cursor(range.sheet, Rect{a.first_row, a.first_col, uint32_t(a.first_row + rows - 1),
                                              uint32_t(a.first_col + cols - 1)});
    }
    if (m == "cells" || m == "item") {
        if (s.args.empty()) {
            if (m == "item") return fail("Range default member expects one or two arguments, got 0");
            return Cursor{as_object(range), "cells"};
        }
        return Cursor{as_object(VD_TRY(vm.range_default_item(range, s.args)))};
    }
    if (m == "rows" || m == "columns") {
        const bool cols = m == "columns";
        if (s.args.empty()) return Cursor{as_object(range), m == "rows" ? "rows" : "columns"};
        const auto [first, last] = VD_TRY(lines_arg(vm, s.args[0], cols, cols ? a.first_col : a.first_row, cols ? "Columns" : "Rows"));
        return range_cursor(range.sheet, cols ? Rect{a.first_row, first, a.last_row, last}
                                              : Rect{first, a.first_col, last, a.last_col});
    }
    if (m == "entirerow" || m == "entirecolumn") {
        RangeRef out{range.sheet, {}};
        for (const Rect& r : range.areas) {
            out.areas.push_back(m == "entirerow" ? Rect{r.first_row, 1, r.last_row, MAX_COLS}
                                                 : Rect{1, r.first_col, MAX_ROWS, r.last_col});
        }
        return Cursor{as_object(std::move(out))};
    }
    if (m == "range") return range_of_args(vm, s, range.sheet, &range);
    if (m == "end") {
        if (s.args.size() != 1) return fail("Range.End requires a direction");
        const int64_t dir = VD_TRY(whole(vm, s.args[0]));
        int dr = 0, dc = 0;
        if (dir == -4162) dr = -1;
        else if (dir == -4121) dr = 1;
        else if (dir == -4159) dc = -1;
        else if (dir == -4161) dc = 1;
        else return failf("Range.End: invalid direction {} (Error 1004)", dir);
        const auto [row, col] = VD_TRY(end_from(vm.cells_by_key(range.sheet), a.first_row, a.first_col, dr, dc));
        return range_cursor(range.sheet, Rect{row, col, row, col});
    }
    if (m == "currentregion") return range_cursor(range.sheet, VD_TRY(region_around(vm, range.sheet, a.first_row, a.first_col)));
    if (m == "areas") {
        if (s.args.empty()) return Cursor{as_object(range), "areas"};
        const int64_t i = VD_TRY(whole(vm, s.args[0]));
        const size_t n = range.areas.size();
        if (i < 1 || uint64_t(i) > n) {
            return failf("Areas: index {} out of range (range has {} area{})", i, n, n == 1 ? "" : "s");
        }
        return range_cursor(range.sheet, range.areas[size_t(i - 1)]);
    }
    if (m == "worksheet" || m == "parent") return Cursor{ObjectRef{ObjectRef::Worksheet{range.sheet}}};
    if (m == "specialcells") {
        const ast::Expr* type = step_arg(s, 0, "type");
        if (!type) return fail("Argument not optional: specialcells");
        return Cursor{as_object(VD_TRY(special_cells_of(vm, range, *type, step_arg(s, 1, "value"))))};
    }
    if (m == "find" || m == "findnext" || m == "findprevious") return Cursor{VD_TRY(range_find(vm, range, s))};
    return not_implemented(as_object(range), m);
}

// The item of a range of whole lines at one index (r.Rows.Item(2),
// r.Rows(2)(1), Columns(2)(2), EntireRow(1)): VBA counts it in lines from
// the first, and it is a line again. At a row and a column it is a cell.
Result<Cursor> line_item(Vm& vm, const RangeRef& range, char lines, const Step& s) {
    Step line = s;
    if (s.args.size() != 1) {
        line.name = "item";
        return range_step(vm, range, line);
    }
    line.name = lines == 'c' ? "columns" : "rows";
    line.implicit = false;
    Cursor c = VD_TRY(range_step(vm, range, line));
    c.lines = lines;
    return c;
}

// The object a walk reached, as a variable, With or a parameter keeps it:
// a range remembers whether it came as whole lines (Rows, Columns(2)).
Result<ObjectRef> reached_object(const Cursor& c, std::string_view member) {
    if (c.formatting || (!c.view.empty() && c.view != "cells" && !c.line_kind())) return not_implemented(c.obj, member);
    ObjectRef out = c.obj;
    if (auto* r = std::get_if<ObjectRef::Range>(&out.value)) r->lines = c.view == "cells" ? 0 : c.line_kind();
    return out;
}

// ---- One step from a sheet or the workbook ----

}  // namespace

Result<RangeRef> sheet_cell(Vm& vm, const std::string& key, const ast::ExprList& args, std::string_view member) {
    if (args.size() == 2) return vm.relative_cell_ref(RangeRef::single(key, Rect{1, 1, 1, 1}), args[0], args[1]);
    if (args.size() != 1) return failf("Worksheet.{} expects a row and a column, or one index", member);
    // Cells(n): the n-th cell of the sheet, row by row (Cells(16385) is A2).
    const Variant v = VD_TRY(vm.eval_expr(args[0]));
    const double n = VD_TRY(vba_to_f64(v));
    if (!(n >= 1.0) || std::trunc(n) != n) {
        return failf("Cell index must be a positive integer, got {}", verdamo_types::format_number(n));
    }
    const double last = double(MAX_ROWS) * double(MAX_COLS);
    if (n > last) return failf("Worksheet.Cells: index {} is past the sheet's last cell (Error 1004)", verdamo_types::format_number(n));
    const uint64_t i = uint64_t(n) - 1;
    const uint32_t row = uint32_t(i / MAX_COLS) + 1, col = uint32_t(i % MAX_COLS) + 1;
    return RangeRef::single(key, Rect{row, col, row, col});
}

namespace {

Result<Cursor> sheet_step(Vm& vm, const std::string& key, const Step& s) {
    const std::string& m = s.name;
    if (m == "range") return range_of_args(vm, s, key, nullptr);
    if (m == "cells" || m == "item") {
        if (s.args.empty()) return range_cursor(key, Rect{1, 1, MAX_ROWS, MAX_COLS}, "cells");
        return Cursor{as_object(VD_TRY(sheet_cell(vm, key, s.args, m)))};
    }
    if (m == "rows" || m == "columns") {
        const bool cols = m == "columns";
        const Rect all{1, 1, MAX_ROWS, MAX_COLS};
        if (s.args.empty()) return range_cursor(key, all, cols ? "columns" : "rows");
        const auto [first, last] = VD_TRY(lines_arg(vm, s.args[0], cols, 1, cols ? "Columns" : "Rows"));
        return range_cursor(key, cols ? Rect{1, first, MAX_ROWS, last} : Rect{first, 1, last, MAX_COLS});
    }
    if (m == "usedrange") {
        const std::optional<Rect> used = vm.sheet_used_range(key);
        VD_CHECK(verdamo_types::work_state());
        return range_cursor(key, used.value_or(Rect{1, 1, 1, 1}));
    }
    if (m == "parent") return Cursor{ObjectRef{ObjectRef::Workbook{}}};
    return not_implemented(ObjectRef{ObjectRef::Worksheet{key}}, m);
}

// The view "worksheets" or "sheets" is the workbook's collection of sheets
// (wb.Worksheets.Count, Workbooks(1).Sheets.Item(2)).
Result<Cursor> workbook_step(Vm& vm, const Cursor& c, const Step& s) {
    const ObjectRef workbook{ObjectRef::Workbook{}};
    if (!c.view.empty()) {
        if (s.name == "item" && s.args.size() == 1) {
            return Cursor{ObjectRef{ObjectRef::Worksheet{VD_TRY(vm.resolve_existing_sheet(s.args[0])).first}}};
        }
        // Workbooks(1).Worksheets.Add(...): Sheets.Add, giving the new sheet.
        if (s.name == "add") return Cursor{ObjectRef{ObjectRef::Worksheet{VD_TRY(add_sheets(vm, s))}}};
        return not_implemented(c, s.name);
    }
    if ((s.name == "worksheets" || s.name == "sheets") && s.args.size() == 1) {
        return Cursor{ObjectRef{ObjectRef::Worksheet{VD_TRY(vm.resolve_existing_sheet(s.args[0])).first}}};
    }
    if ((s.name == "worksheets" || s.name == "sheets") && !s.parens) {
        return Cursor{workbook, s.name == "worksheets" ? "worksheets" : "sheets"};
    }
    if (s.name == "activesheet") return Cursor{ObjectRef{ObjectRef::Worksheet{vm.active_sheet()}}};
    return not_implemented(workbook, s.name);
}

// A position left empty, as in Offset(, 3), where the member reads its
// arguments only by position.
Status check_omitted(const Step& s) {
    if (s.name == "offset" || s.name == "resize" || s.name == "find") return {};
    for (const std::string& n : s.arg_names)
        if (n == ast::OMITTED_ARG) return failf("Argument not optional: {}", s.name);
    return {};
}

// ---- One step from a Collection, a Dictionary or a class instance ----

const ast::ExprList NO_ARGS;

bool is_heap_object(const ObjectRef& obj) {
    const auto k = obj.kind();
    return k == ObjectRef::Kind::Collection || k == ObjectRef::Kind::Dictionary || k == ObjectRef::Kind::ClassInstance;
}

// The item of a Collection or Dictionary at the step's one index or key,
// evaluated while the container is held.
Result<CollectionValue> container_item(Vm& vm, const ObjectRef& obj, const Step& s) {
    if (s.args.size() != 1) return fail("Wrong number of arguments or invalid property assignment");
    hold_ref(vm, obj);
    Result<Variant> key = vm.eval_expr(s.args[0]);
    release_ref(vm, obj);
    if (!key.ok()) return std::move(key).failure();
    if (const auto* c = std::get_if<ObjectRef::Collection>(&obj.value)) return collection_value(vm, c->id, *key);
    return dictionary_item(vm, std::get<ObjectRef::Dictionary>(obj.value).id, *key);
}

// The object the default member of `obj` gives at the step's arguments: a
// Range's cell, a Collection's or Dictionary's item, a class's Item.
Result<ObjectRef> default_item(Vm& vm, const ObjectRef& obj, const Step& s) {
    switch (obj.kind()) {
        case ObjectRef::Kind::Range:
            return range_item(vm, std::get<ObjectRef::Range>(obj.value), s.args);
        case ObjectRef::Kind::Collection:
        case ObjectRef::Kind::Dictionary: {
            CollectionValue v = VD_TRY(container_item(vm, obj, s));
            if (auto* o = std::get_if<ObjectRef>(&v)) return std::move(*o);
            return object_required();
        }
        case ObjectRef::Kind::ClassInstance: {
            const uint64_t id = std::get<ObjectRef::ClassInstance>(obj.value).id;
            const ast::ExprList args = VD_TRY(class_call_args(vm, id, "item", s, ClassUse::Read, std::nullopt));
            return call_class_object(vm, id, "item", args, std::nullopt);
        }
        case ObjectRef::Kind::Nothing: return not_set();
        default: break;
    }
    return not_implemented(obj, "item");
}

// obj.Member(args) of a class instance as an object: its Function or
// Property Get takes the arguments, or, taking none, gives an object whose
// default member takes them (h.Items(2)).
Result<ObjectRef> instance_object(Vm& vm, uint64_t id, const Step& s, const std::optional<std::string>& static_type) {
    if (!s.args.empty() && !VD_TRY(class_member_takes_args(vm, id, s.name, static_type))) {
        const ObjectRef inner = VD_TRY(call_class_object(vm, id, s.name, NO_ARGS, static_type));
        const HeldRef held(vm, inner);
        return default_item(vm, inner, s);
    }
    const ast::ExprList args = VD_TRY(class_call_args(vm, id, s.name, s, ClassUse::Read, static_type));
    return call_class_object(vm, id, s.name, args, static_type);
}

// A step from a heap object names another object: a class member, an item.
Result<Cursor> heap_step(Vm& vm, const Cursor& c, const Step& s) {
    const HeldRef held(vm, c.obj);
    if (const auto* inst = std::get_if<ObjectRef::ClassInstance>(&c.obj.value)) {
        return Cursor{VD_TRY(instance_object(vm, inst->id, s, c.static_type))};
    }
    if (s.name == "item" && s.parens) return Cursor{VD_TRY(default_item(vm, c.obj, s))};
    if (c.obj.kind() == ObjectRef::Kind::Dictionary && (s.name == "keys" || s.name == "items")) {
        return not_supported(vm, s.name == "keys" ? "Dictionary.Keys as an array" : "Dictionary.Items as an array");
    }
    return not_implemented(c.obj, s.name);
}

// The last member read on a heap object.
Result<Variant> read_heap(Vm& vm, const Cursor& c, const Step& s) {
    const HeldRef held(vm, c.obj);
    if (const auto* inst = std::get_if<ObjectRef::ClassInstance>(&c.obj.value)) {
        if (!s.args.empty() && !VD_TRY(class_member_takes_args(vm, inst->id, s.name, c.static_type))) {
            const ObjectRef inner = VD_TRY(call_class_object(vm, inst->id, s.name, NO_ARGS, c.static_type));
            const HeldRef held_inner(vm, inner);
            if (const auto* i = std::get_if<ObjectRef::ClassInstance>(&inner.value)) {
                const ast::ExprList args = VD_TRY(class_call_args(vm, i->id, "item", s, ClassUse::Read, std::nullopt));
                return item_of_object(vm, inner, args);
            }
            return item_of_object(vm, inner, s.args);
        }
        if (s.parens) {
            const ast::ExprList args = VD_TRY(class_call_args(vm, inst->id, s.name, s, ClassUse::Read, c.static_type));
            return call_class_value(vm, inst->id, s.name, args, c.static_type);
        }
        return read_class_member(vm, inst->id, s.name, c.static_type);
    }
    if (s.name == "item" && s.parens) return item_of_object(vm, c.obj, s.args);
    if (const auto* d = std::get_if<ObjectRef::Dictionary>(&c.obj.value)) {
        if (s.name == "exists" && s.args.size() == 1) {
            const Variant key = VD_TRY(vm.eval_expr(s.args[0]));
            return Variant(VD_TRY(dictionary_exists(vm, d->id, key)));
        }
        if (s.name == "removeall" && s.args.empty()) {
            VD_CHECK(dictionary_remove_all(vm, d->id));
            return Variant();
        }
    }
    if (!s.args.empty()) return refusef("{} method '{}' is not implemented", object_kind_name(c.obj), s.name);
    return std::move(*container_member(vm, c.obj, s.name));
}

// `value` given to the last member of a heap object. `written`: the object
// as the statement names it, for the refusal of a Collection's item.
Status assign_heap(Vm& vm, const Cursor& c, const Step& s, const Variant& value, std::string_view written,
                   bool defaulted = false);

// `value` given to the default member of `obj` at the step's arguments
// (h.Items(2) = v, c(1)(2) = v): a Range's cell, an item, a class's Item.
Status assign_default(Vm& vm, const ObjectRef& obj, const Step& s, const Variant& value, std::string_view written) {
    const HeldRef held(vm, obj);
    if (const auto* r = std::get_if<ObjectRef::Range>(&obj.value)) {
        const RangeRef cell = VD_TRY(range_item_ref(vm, *r, s.args));
        VD_CHECK(vm.check_sheet_not_protected(cell.sheet, cell.sheet));
        return write_range_cells(vm, cell.sheet, cell.areas.front(), value, FormulaForm::Formula);
    }
    if (obj.is_nothing()) return not_set();
    if (!is_heap_object(obj)) return not_implemented(obj, "item");
    Step item = s;
    item.name = "item";
    item.implicit = true;
    return assign_heap(vm, Cursor{obj}, item, value, written, true);
}

Status assign_heap(Vm& vm, const Cursor& c, const Step& s, const Variant& value, std::string_view written,
                   bool defaulted) {
    const HeldRef held(vm, c.obj);
    if (const auto* inst = std::get_if<ObjectRef::ClassInstance>(&c.obj.value)) {
        if (s.args.empty()) return assign_class_member(vm, inst->id, s.name, value, c.static_type);
        if (!defaulted && !VD_TRY(class_member_takes_args(vm, inst->id, s.name, c.static_type, true))) {
            // A member that gives no object leaves the Property Let's own failure.
            if (auto inner = call_class_object(vm, inst->id, s.name, NO_ARGS, c.static_type); inner.ok()) {
                return assign_default(vm, *inner, s, value, written);
            }
        }
        const ast::ExprList args = VD_TRY(class_call_args(vm, inst->id, s.name, s, ClassUse::Let, c.static_type));
        return call_property_let(vm, inst->id, s.name, args, value, c.static_type);
    }
    const auto* d = std::get_if<ObjectRef::Dictionary>(&c.obj.value);
    if (s.name == "item" && s.parens) {
        if (!d) {
            return not_supported(vm, fmt::format("Assigning an item by key or index of a Collection ({}(key) = value)",
                                                 written.empty() ? "item" : written));
        }
        if (s.args.size() != 1) return fail("Wrong number of arguments or invalid property assignment");
        const Variant key = VD_TRY(vm.eval_expr(s.args[0]));
        return set_dictionary_item(vm, d->id, key, CollectionValue(value));
    }
    if (d && s.name == "comparemode" && s.args.empty()) return set_compare_mode(vm, d->id, value);
    return refusef("{} property '{}' is not implemented", object_kind_name(c.obj), s.name);
}

// Set of the last member: a Dictionary's item, a class's object property or
// field; a Collection's item is refused as its assignment is.
Status set_last(Vm& vm, const Cursor& c, const Step& s, const ObjectRef& obj, std::string_view written) {
    if (c.obj.is_nothing()) return not_set();
    VD_CHECK(live(c.obj));
    const HeldRef held(vm, c.obj);
    if (const auto* inst = std::get_if<ObjectRef::ClassInstance>(&c.obj.value)) {
        const ast::ExprList args = VD_TRY(class_call_args(vm, inst->id, s.name, s, ClassUse::Set, c.static_type));
        return set_class_member(vm, inst->id, s.name, args, obj, c.static_type);
    }
    if (s.name == "item" && s.parens && c.obj.kind() == ObjectRef::Kind::Dictionary) {
        if (s.args.size() != 1) return fail("Wrong number of arguments or invalid property assignment");
        const Variant key = VD_TRY(vm.eval_expr(s.args[0]));
        return set_dictionary_item(vm, std::get<ObjectRef::Dictionary>(c.obj.value).id, key, CollectionValue(obj));
    }
    if (s.name == "item" && s.parens && c.obj.kind() == ObjectRef::Kind::Collection) {
        return not_supported(vm, fmt::format("Assigning an item by key or index of a Collection ({}(key) = value)",
                                             written.empty() ? "item" : written));
    }
    return not_implemented(c.obj, s.name);
}

// The last member called as a method on a heap object.
Status call_heap(Vm& vm, const Cursor& c, const Step& s) {
    const HeldRef held(vm, c.obj);
    if (const auto* inst = std::get_if<ObjectRef::ClassInstance>(&c.obj.value)) {
        if (s.implicit) return not_implemented(c.obj, "item");
        const ast::ExprList args = VD_TRY(class_call_args(vm, inst->id, s.name, s, ClassUse::Call, c.static_type));
        return call_class_method(vm, inst->id, s.name, args, c.static_type);
    }
    return container_method(vm, c.obj, s);
}

// The members of ranges, sheets and the workbook that read their arguments
// by position, with the names VBA gives their parameters. Offset, Resize,
// SpecialCells, Find, Characters and Add (of the sheets) read theirs by name
// as well.
const std::vector<std::string>* positional_params(std::string_view member) {
    static const std::vector<std::string> item{"rowindex", "columnindex"}, range{"cell1", "cell2"},
        end{"direction"}, index{"index"}, none;
    if (member == "item" || member == "cells") return &item;
    if (member == "range") return &range;
    if (member == "end") return &end;
    if (member == "areas" || member == "worksheets" || member == "sheets") return &index;
    if (member == "offset" || member == "resize" || member == "specialcells" || member == "find" ||
        member == "findnext" || member == "findprevious" || member == "characters" || member == "add") {
        return nullptr;
    }
    return &none;
}

// Walks `steps` from `c`; stops at the first formatting member.
Result<Cursor> walk(Vm& vm, Cursor c, std::span<const Step> steps) {
    for (const Step& written : steps) {
        VD_CHECK(live(c.obj));
        // A Collection's item, a class's member: no formatting member here.
        if (is_heap_object(c.obj)) {
            VD_CHECK(check_omitted(written));
            c = VD_TRY(heap_step(vm, c, written));
            continue;
        }
        // A range's Characters: formatting members of it, or its text last.
        if (c.chars && !check::is_harmless_member(written.name)) return not_implemented(c.obj, "characters." + written.name);
        if (written.name == "characters" && c.obj.kind() == ObjectRef::Kind::Range && c.view.empty() && !c.chars) {
            c.chars = VD_TRY(character_span(vm, written));
            c.view = "characters";
            continue;
        }
        if (check::is_harmless_member(written.name)) {
            c.formatting = true;
            return c;
        }
        // c.Item(ColumnIndex:=3, RowIndex:=2): names put in their places.
        std::optional<Step> bound;
        if (const auto* params = positional_params(written.name); params && names_arguments(written)) {
            bound = VD_TRY(bind_step_names(written, *params));
        }
        const Step& s = bound ? *bound : written;
        VD_CHECK(check_omitted(s));
        switch (c.obj.kind()) {
            case ObjectRef::Kind::Range: {
                const RangeRef range = std::get<ObjectRef::Range>(c.obj.value).range;
                if (const char lines = c.line_kind(); lines && s.name == "item" && s.parens) {
                    c = VD_TRY(line_item(vm, range, lines, s));
                    break;
                }
                const bool entire = s.name == "entirerow" || s.name == "entirecolumn";
                c = VD_TRY(range_step(vm, range, s));
                if (entire) {
                    c.lines = s.name == "entirerow" ? 'r' : 'c';
                    // EntireRow(1): its item.
                    if (!s.args.empty()) c = VD_TRY(line_item(vm, std::get<ObjectRef::Range>(c.obj.value).range, c.lines, s));
                } else if ((s.name == "rows" || s.name == "columns") && !s.args.empty()) {
                    c.lines = s.name == "rows" ? 'r' : 'c';
                }
                break;
            }
            case ObjectRef::Kind::Worksheet: {
                const std::string key = std::get<ObjectRef::Worksheet>(c.obj.value).sheet;
                c = VD_TRY(sheet_step(vm, key, s));
                if ((s.name == "rows" || s.name == "columns") && !s.args.empty()) c.lines = s.name == "rows" ? 'r' : 'c';
                break;
            }
            case ObjectRef::Kind::Workbook: c = VD_TRY(workbook_step(vm, c, s)); break;
            case ObjectRef::Kind::Nothing: return not_set();
            default: return not_implemented(c.obj, s.name);
        }
    }
    return c;
}

}  // namespace

// ---- The last member ----

// A workbook name for the range, as Range.Name = "Total" gives it.
Status define_range_name(Vm& vm, const RangeRef& range, const Variant& value) {
    const std::string name = vba_text(value);
    if (!valid_defined_name(name)) return failf("Range.Name: '{}' is not a valid name (Error 1004)", name);
    if (auto taken = vm.check_name_free_of_tables(name); !taken) return failf("Range.Name: {} (Error 1004)", taken.error());
    const std::string sheet = formula::rewrite::format_sheet_qualifier(vm.sheet_display_name(range.sheet)) + "!";
    std::string text;
    for (size_t i = 0; i < range.areas.size(); ++i) text += (i ? "," : "") + sheet + range_address({range.areas[i]});
    const std::string key = verdamo_types::to_lower(name);
    vm.named_ranges[key] = std::move(text);
    vm.name_spellings[key] = name;
    vm.set_formulas_changed(true);
    return {};
}

namespace {

Status assign_range(Vm& vm, const RangeRef& range, const Step& last, const Variant& value) {
    const std::string& m = last.name;
    if (!last.args.empty() && !last.implicit) return property_arguments(as_object(range), last);
    if (m == "value" || m == "value2" || m == "formula" || m == "formula2" || m == "formular1c1") {
        VD_CHECK(vm.check_sheet_not_protected(range.sheet, range.sheet));
        const FormulaForm form = m == "formular1c1" ? FormulaForm::R1C1
                                 : m == "formula2"  ? FormulaForm::Formula2
                                                    : FormulaForm::Formula;
        VD_CHECK(check_written_cells(vm, range.areas));
        const Variant written = m == "value" || m == "value2" ? value : formula_member_value(value);
        return vm.edit_areas(range.sheet, range.areas,
                             [&](const Rect& a) { return write_range_cells(vm, range.sheet, a, written, form); });
    }
    if (m == "name") return define_range_name(vm, range, value);
    if (m == "numberformat" || m == "numberformatlocal") return set_range_number_format(vm, range, value);
    if (m == "text") return fail("Unable to set the Text property of the Range class");
    return not_implemented(as_object(range), m);
}

Status assign_sheet(Vm& vm, const std::string& key, const Step& last, const Variant& value) {
    if (last.name != "name" && last.name != "visible") return not_implemented(ObjectRef{ObjectRef::Worksheet{key}}, last.name);
    auto literal = [&]() -> ast::Expr {
        switch (value.kind()) {
            case Variant::Kind::Integer: return ast::Expr::Int{value.as_int()};
            case Variant::Kind::Float: return ast::Expr::Float{value.as_float()};
            case Variant::Kind::Boolean: return ast::Expr::Bool{value.as_bool()};
            default: break;
        }
        return ast::Expr::Str{vba_text(value)};
    };
    const ast::Expr lit = literal();
    return vm.set_worksheet_property(ast::Expr(ast::Expr::Str{key}), last.name, lit);
}

// A member with arguments that names a range: Range(a, b) = v and
// .Cells(1, 2) = v assign to that range's default member, Value.
bool names_range(const Cursor& c, const Step& last) {
    const std::string& m = last.name;
    return last.parens && (c.obj.kind() == ObjectRef::Kind::Range || c.obj.kind() == ObjectRef::Kind::Worksheet) &&
           (m == "range" || m == "cells" || m == "item" || m == "offset" || m == "resize");
}

Status assign_last(Vm& vm, const Cursor& c, const Step& last, const Variant& value, std::string_view written = {}) {
    if (c.obj.is_nothing()) return not_set();
    VD_CHECK(live(c.obj));
    if (is_heap_object(c.obj)) {
        VD_CHECK(check_value(vm, value));
        return assign_heap(vm, c, last, value, written);
    }
    // A built-in style carries a number format; the rest of styles are formatting.
    if (!c.formatting && !c.chars && last.name == "style" && c.obj.kind() == ObjectRef::Kind::Range) {
        VD_CHECK(check_value(vm, value));
        return set_range_style(vm, std::get<ObjectRef::Range>(c.obj.value).range, value);
    }
    const bool sheet_property = c.obj.kind() == ObjectRef::Kind::Worksheet && (last.name == "name" || last.name == "visible");
    // Characters(...).Caption is its text, whatever the Application's Caption is.
    const bool characters = c.chars && !c.formatting && (last.name == "caption" || !check::is_harmless_member(last.name));
    if (!characters && (c.formatting || (check::is_harmless_member(last.name) && !sheet_property))) return {};
    VD_CHECK(check_value(vm, value));
    if (characters) return assign_characters(vm, std::get<ObjectRef::Range>(c.obj.value).range, *c.chars, last.name, value);
    if (names_range(c, last)) {
        const Cursor end = VD_TRY(walk(vm, c, {&last, 1}));
        const auto* r = std::get_if<ObjectRef::Range>(&end.obj.value);
        if (r && end.view.empty()) return assign_range(vm, r->range, Step{"value", {}, {}, false}, value);
    }
    switch (c.obj.kind()) {
        case ObjectRef::Kind::Range: return assign_range(vm, std::get<ObjectRef::Range>(c.obj.value).range, last, value);
        case ObjectRef::Kind::Worksheet: return assign_sheet(vm, std::get<ObjectRef::Worksheet>(c.obj.value).sheet, last, value);
        default: break;
    }
    return not_implemented(c, last.name);
}

std::optional<Result<Variant>> read_property(Vm& vm, const Cursor& c, const Step& last);

Status call_last(Vm& vm, const Cursor& c, const Step& last) {
    if (c.obj.is_nothing()) return not_set();
    VD_CHECK(live(c.obj));
    if (is_heap_object(c.obj)) return call_heap(vm, c, last);
    if (c.formatting || check::is_harmless_member(last.name)) return {};
    if (c.chars) return call_characters(vm, std::get<ObjectRef::Range>(c.obj.value).range, *c.chars, last.name);
    // A property standing as a statement (ActiveSheet.UsedRange, the idiom
    // that resets the used range) is read and what it gives dropped: an
    // object reached, a value read.
    if (names_object_member(last.name)) {
        VD_CHECK(walk(vm, c, {&last, 1}));
        return {};
    }
    if (check::names_read(last.name)) {
        if (auto v = read_property(vm, c, last)) VD_CHECK(std::move(*v));
        return {};
    }
    if (const auto* r = std::get_if<ObjectRef::Range>(&c.obj.value)) return call_range_method(vm, r->range, last);
    if (const auto* w = std::get_if<ObjectRef::Worksheet>(&c.obj.value)) return call_sheet_method(vm, w->sheet, last);
    if (c.obj.kind() == ObjectRef::Kind::Workbook && !c.view.empty() && last.name == "add") {
        VD_TRY(add_sheets(vm, last));
        return {};
    }
    return not_implemented(c, last.name);
}

// Range.Address([RowAbsolute], [ColumnAbsolute], [ReferenceStyle], [External],
// [RelativeTo]) as VBA writes it: "$B$2", "B2", "$B2"; whole rows $1:$3 and
// whole columns $A:$B; several areas joined by commas; R1C1 forms, relative
// ones counted from RelativeTo.
Result<std::string> address_of(Vm& vm, const RangeRef& range, const Step& last) {
    auto flag = [&](size_t pos, std::string_view name) -> Result<bool> {
        const ast::Expr* e = step_arg(last, pos, name);
        if (!e) return true;
        return is_truthy(VD_TRY(vm.eval_expr(*e)));
    };
    const bool row_abs = VD_TRY(flag(0, "rowabsolute"));
    const bool col_abs = VD_TRY(flag(1, "columnabsolute"));
    bool r1c1 = false;
    if (const ast::Expr* e = step_arg(last, 2, "referencestyle")) {
        const double style = VD_TRY(vba_to_f64(VD_TRY(vm.eval_expr(*e))));
        if (style != 1 && style != -4150) return failf("Range.Address: ReferenceStyle must be xlA1 or xlR1C1, got {}", style);
        r1c1 = style == -4150;
    }
    if (const ast::Expr* e = step_arg(last, 3, "external"); e && is_truthy(VD_TRY(vm.eval_expr(*e)))) {
        return refuse("Range.Address with External:=True is not supported");
    }
    std::optional<Rect> origin;
    if (const ast::Expr* e = step_arg(last, 4, "relativeto")) {
        origin = first_area(VD_TRY(range_argument(vm, *e, range.sheet, nullptr)));
    }
    if (r1c1 && (!row_abs || !col_abs) && !origin) {
        // VBA counts from the active cell, which is not kept.
        return refuse("Range.Address: a relative R1C1 address needs RelativeTo");
    }
    auto row_text = [&](uint32_t r) {
        if (!r1c1) return fmt::format("{}{}", row_abs ? "$" : "", r);
        if (row_abs) return fmt::format("R{}", r);
        const int64_t d = int64_t(r) - origin->first_row;
        return d ? fmt::format("R[{}]", d) : std::string("R");
    };
    auto col_text = [&](uint32_t c) {
        if (!r1c1) return (col_abs ? "$" : "") + verdamo_types::xlsx_col_letters(c);
        if (col_abs) return fmt::format("C{}", c);
        const int64_t d = int64_t(c) - origin->first_col;
        return d ? fmt::format("C[{}]", d) : std::string("C");
    };
    auto cell = [&](uint32_t r, uint32_t c) { return r1c1 ? row_text(r) + col_text(c) : col_text(c) + row_text(r); };
    std::string out;
    for (const Rect& a : range.areas) {
        if (!out.empty()) out += ",";
        if (a.first_col == 1 && a.last_col == MAX_COLS) {
            out += row_text(a.first_row) + ":" + row_text(a.last_row);
        } else if (a.first_row == 1 && a.last_row == MAX_ROWS) {
            out += col_text(a.first_col) + ":" + col_text(a.last_col);
        } else {
            out += cell(a.first_row, a.first_col);
            if (a.first_row != a.last_row || a.first_col != a.last_col) out += ":" + cell(a.last_row, a.last_col);
        }
    }
    return out;
}

// The value of a property read last; none when `last` names an object.
std::optional<Result<Variant>> read_property(Vm& vm, const Cursor& c, const Step& last) {
    const std::string& m = last.name;
    // The properties read here that take no arguments: given some, they are
    // refused, never read without them.
    const bool has_args = !last.args.empty() && !last.implicit;
    if (const auto* rr = std::get_if<ObjectRef::Range>(&c.obj.value)) {
        const RangeRef& range = rr->range;
        if (c.chars) return read_characters(vm, range, *c.chars, m);
        const Rect a = first_area(range);
        if ((m == "value" && last.args.size() == 2) || (m == "value2" && has_args)) {
            const Variant v = VD_TRY(m == "value" ? vm.read_range_ref_value(range) : read_range_value2(vm, range));
            return element_of(vm, v, last.args, m);
        }
        if (has_args && (m == "value" || m == "text" || m == "numberformat" || m == "numberformatlocal" ||
                         m == "formula" || m == "formula2" || m == "row" || m == "column" || m == "count" ||
                         m == "countlarge")) {
            return Result<Variant>(property_arguments(c.obj, last));
        }
        if (m == "value") return vm.read_range_ref_value(range);
        if (m == "value2") return read_range_value2(vm, range);
        if (m == "text") return range_text(vm, range);
        if (m == "numberformat" || m == "numberformatlocal") return range_number_format(vm, range);
        if (m == "formula" || m == "formula2") return range_formula(vm, range);
        if (m == "address") {
            Result<std::string> text = address_of(vm, range, last);
            if (!text) return Result<Variant>(std::move(text).failure());
            return Result<Variant>(Variant(std::move(*text)));
        }
        if (m == "row") return Result<Variant>(Variant(int64_t(a.first_row)));
        if (m == "column") return Result<Variant>(Variant(int64_t(a.first_col)));
        if (m == "count" || m == "countlarge") {
            if (c.view == "areas") return Result<Variant>(Variant(int64_t(range.areas.size())));
            uint64_t n = 0;
            const char lines = c.line_kind();
            for (const Rect& r : range.areas) {
                n += lines == 'r' ? height(r) : lines == 'c' ? width(r) : uint64_t(height(r)) * width(r);
                if (lines) break;
            }
            // Count is a Long: the cells of a whole sheet overflow it (CountLarge holds them).
            if (m == "count" && n > 2147483647u) return Result<Variant>(fail("Overflow"));
            return Result<Variant>(Variant(int64_t(n)));
        }
        return std::nullopt;
    }
    if (const auto* ws = std::get_if<ObjectRef::Worksheet>(&c.obj.value)) {
        if (m == "name" || m == "index" || m == "visible") {
            if (has_args) return Result<Variant>(property_arguments(c.obj, last));
            return vm.worksheet_property_of_key(ws->sheet, ws->sheet, m);
        }
        return std::nullopt;
    }
    if (c.obj.kind() == ObjectRef::Kind::Workbook && c.view.empty() && m == "name") {
        if (has_args) return Result<Variant>(property_arguments(c.obj, last));
        return Result<Variant>(Variant(vm.source_file_name.value_or(std::string())));
    }
    if (c.obj.kind() == ObjectRef::Kind::Workbook && !c.view.empty() && m == "count" && !has_args) {
        return Result<Variant>(Variant(int64_t(vm.sheet_order.size())));
    }
    return std::nullopt;
}

// `steps` is the whole chain; the cursor stands before its last member.
Result<Variant> read_last(Vm& vm, const Cursor& c, std::span<const Step> all) {
    const std::span<const Step> steps = all.last(1);
    if (c.obj.is_nothing()) return not_set();
    VD_CHECK(live(c.obj));
    if (is_heap_object(c.obj)) return read_heap(vm, c, steps.back());
    if (!c.formatting) {
        if (auto v = read_property(vm, c, steps.back())) return std::move(*v);
    }
    if (c.formatting || check::is_harmless_member(steps.back().name)) {
        std::vector<std::string> path;
        for (const Step& s : all) path.push_back(s.name);
        return unmodelled_read(vm, object_kind_name(c.obj), path);
    }
    // An object read as a value: a range gives its Value.
    const Cursor end = VD_TRY(walk(vm, c, steps.last(1)));
    if (const auto* r = std::get_if<ObjectRef::Range>(&end.obj.value)) {
        if (!end.view.empty()) return not_implemented(end.obj, steps.back().name);
        return vm.read_range_ref_value(r->range);
    }
    if (end.obj.is_nothing()) return not_set();
    return not_implemented(end.obj, steps.back().name);
}

// The chain as written, for the failure of a chain on an object it does not
// serve: 'r.resize(...).value'.
std::string written_chain(std::string_view base, std::span<const Step> steps) {
    std::string out(base);
    for (const Step& s : steps) out += s.implicit ? "(...)" : fmt::format(".{}{}", s.name, s.parens ? "(...)" : "");
    return out;
}

// The object a chain starts from as written: 'c(...)', 'd(...)(...)', 'r'.
std::string base_text(const ast::Expr* base) {
    if (!base) return {};
    if (const auto* v = base->as<ast::Expr::SheetVar>()) return v->name;
    if (const auto* c = base->as<ast::Expr::Call>()) {
        if (c->name == "__sheet") return "worksheets(...)";
        if (c->name == "__workbook") return "workbooks(...)";
        return c->name + "(...)";
    }
    if (const auto* i = base->as<ast::Expr::Index>()) return base_text(i->base.get()) + "(...)";
    return {};
}

// The object the chain starts from. A sheet qualifier names a sheet, which
// must exist (VBA's error 9 otherwise).
Result<Cursor> chain_start(Vm& vm, const ast::Expr* base, std::span<const Step> steps) {
    // Names.Add(...).Name, ThisWorkbook.Names.Add(...), .Add(...) in With Names.
    const auto* var = base ? base->as<ast::Expr::SheetVar>() : nullptr;
    if (!base || var) {
        const std::optional<std::string> name = var ? std::optional(var->name) : std::nullopt;
        VD_CHECK(refuse_names_add(vm, name, steps.front().name));
        if (var && names_workbook(var->name) && !lookup_object_name(vm, var->name) && steps.size() > 1 &&
            steps[0].name == "names") {
            VD_CHECK(refuse_names_add(vm, "names", steps[1].name));
        }
    }
    if (!base) {
        const auto target = VD_TRY(object_target_ref(vm, std::nullopt));
        if (target) {
            Cursor c{*target};
            c.static_type = object_target_static_type(vm, std::nullopt);
            return c;
        }
        const WithValue w = VD_TRY(current_with(vm));
        if (std::holds_alternative<WithValue::Workbook>(w.v)) return Cursor{ObjectRef{ObjectRef::Workbook{}}};
        return not_supported(vm, fmt::format("'{}' inside With", written_chain("", steps)));
    }
    if (const auto* v = base->as<ast::Expr::SheetVar>()) {
        // Application.X that no form of its own reads (what Application
        // gives alone is read without it): refused, naming the member.
        if (v->name == "application" && !lookup_object_name(vm, v->name)) {
            std::string path;
            for (const Step& s : steps) path += (path.empty() ? "" : ".") + s.name;
            return refuse(check::application_member_refusal(path));
        }
        const auto target = VD_TRY(object_target_ref(vm, v->name));
        if (!target) return not_supported(vm, fmt::format("'{}'", written_chain(v->name, steps)));
        Cursor c{*target};
        c.static_type = object_target_static_type(vm, v->name);
        return c;
    }
    // Union(a, b).Value, Intersect(a, b).Address: the range it gives.
    if (const auto* c = base->as<ast::Expr::Call>(); c && is_range_set_call(vm, c->name)) {
        ObjectRef obj = VD_TRY(range_set_call(vm, c->name, c->args));
        if (obj.is_nothing()) return fail("Object variable or With block variable not set");
        return Cursor{std::move(obj)};
    }
    // c(1).Value, items(i).Qty, d("k")("j"), F().Offset(1, 0): the object the
    // element, item or call gives.
    if (base->as<ast::Expr::Call>() || base->as<ast::Expr::Index>()) {
        const auto a = VD_TRY(object_argument(vm, *base, true));
        if (const ObjectRef* obj = a ? std::get_if<ObjectRef>(&a->value) : nullptr) {
            Cursor c{*obj};
            // Rows(2)(1), Columns(2).Count: the sheet's whole lines.
            const auto* call = base->as<ast::Expr::Call>();
            if (call && (call->name == "rows" || call->name == "columns") && !call->args.empty() &&
                obj->kind() == ObjectRef::Kind::Range && !variable(vm, call->name) && !vm.functions.count(call->name)) {
                c.lines = call->name == "rows" ? 'r' : 'c';
            }
            return c;
        }
        // A record element's members go one level deep (a(i).x = v).
        const auto* call = base->as<ast::Expr::Call>();
        const Variant* held = call ? variable(vm, call->name) : nullptr;
        if (held && held->is_array()) {
            return not_supported(vm, fmt::format("'{}' on an element of an array of records",
                                                 written_chain(base_text(base), steps)),
                                 "set a variable of the Type to the element, change it and assign it back");
        }
        return object_required();
    }
    const auto [key, label] = VD_TRY(vm.resolve_existing_sheet(*base));
    return Cursor{ObjectRef{ObjectRef::Worksheet{key}}};
}

std::vector<Step> plain_steps(std::span<const std::string> path) {
    std::vector<Step> out;
    for (const auto& name : path) out.push_back(Step{verdamo_types::ascii_lower(name), {}, {}, false});
    return out;
}

// A member called with positional arguments: .Cells(1, 2), Range("A1").
Step call_step(const std::string& name, const ast::ExprList& args) {
    return Step{verdamo_types::ascii_lower(name), args, std::vector<std::string>(args.size()), true};
}

Result<RangeRef> walked_range(Vm& vm, Cursor c, std::span<const Step> steps) {
    const Cursor end = VD_TRY(walk(vm, std::move(c), steps));
    const auto* r = std::get_if<ObjectRef::Range>(&end.obj.value);
    if (!r || end.formatting) return failf("Range: a range is expected, got a {} (Error 1004)", object_kind_name(end.obj));
    VD_CHECK(check_live(r->range));
    return r->range;
}

Result<ObjectRef> target_of(Vm& vm, const std::optional<std::string>& name) {
    const auto target = VD_TRY(object_target_ref(vm, name));
    if (!target) return fail("Object required");
    return *target;
}

}  // namespace

// Range("A1"), Cells(1, 2), ws.Cells(1, 2), .Cells(1, 2), a Range variable or
// a chain name a range; any other value is an address, on `sheet` or within
// the range the member is read from.
Result<RangeRef> range_argument(Vm& vm, const ast::Expr& e, const std::string& sheet, const RangeRef* within) {
    const RangeRef active_a1 = RangeRef::single(vm.active_sheet(), Rect{1, 1, 1, 1});
    if (const auto* c = e.as<Ex::Call>(); c && c->name == "range") {
        const Step st = call_step("range", c->args);
        return walked_range(vm, Cursor{ObjectRef{ObjectRef::Worksheet{vm.active_sheet()}}}, {&st, 1});
    }
    if (const auto* c = e.as<Ex::CellsValue>()) return vm.relative_cell_ref(active_a1, *c->row, *c->col);
    if (const auto* c = e.as<Ex::SheetCellValue>()) {
        if (const RangeRef* held = range_variable(vm, *c->sheet)) return vm.relative_cell_ref(RangeRef(*held), *c->row, *c->col);
        const auto [key, label] = VD_TRY(vm.resolve_existing_sheet(*c->sheet));
        return vm.relative_cell_ref(RangeRef::single(key, Rect{1, 1, 1, 1}), *c->row, *c->col);
    }
    if (const auto* c = e.as<Ex::SheetRangeValue>()) {
        if (const RangeRef* held = range_variable(vm, *c->sheet)) return vm.relative_address_ref(RangeRef(*held), c->address);
        const auto [key, label] = VD_TRY(vm.resolve_existing_sheet(*c->sheet));
        auto range = VD_TRY(vm.resolve_range_text(c->address, key));
        if (!range) return failf("Range: invalid address '{}'", c->address);
        return std::move(*range);
    }
    // A chain read as a value (Columns(2).Address) is an address, below.
    if (const auto* c = e.as<Ex::MemberChain>(); c && !c->steps.empty() && names_object_member(c->steps.back().name)) {
        const std::span<const Step> steps(c->steps);
        return walked_range(vm, VD_TRY(chain_start(vm, c->base.get(), steps)), steps);
    }
    if (const auto* c = e.as<Ex::MemberCall>()) {
        const Step st = call_step(c->method, c->args);
        return walked_range(vm, Cursor{VD_TRY(target_of(vm, c->object))}, {&st, 1});
    }
    if (const auto* c = e.as<Ex::Field>()) {
        const std::vector<Step> steps = plain_steps({&c->member, 1});
        return walked_range(vm, Cursor{VD_TRY(target_of(vm, c->object))}, steps);
    }
    if (const auto* c = e.as<Ex::FieldChain>()) {
        return walked_range(vm, Cursor{VD_TRY(target_of(vm, c->object))}, plain_steps(c->members));
    }
    if (const auto* c = e.as<Ex::WithField>()) {
        return walked_range(vm, Cursor{VD_TRY(target_of(vm, std::nullopt))}, plain_steps(c->path));
    }
    if (const auto* v = e.as<Ex::Var>()) {
        if (const ObjectRef* obj = lookup_object_name(vm, v->name)) {
            if (const auto* r = std::get_if<ObjectRef::Range>(&obj->value)) {
                VD_CHECK(check_live(r->range));
                return r->range;
            }
            return failf("Range: '{}' is a {}, not a range (Error 1004)", v->name, object_kind_name(*obj));
        }
    }
    const Variant v = VD_TRY(vm.eval_expr(e));
    if (!v.is_str()) return failf("Range: a range or an address is expected, got {}", vba_text(v));
    if (within) return vm.relative_address_ref(*within, v.as_str());
    auto range = VD_TRY(vm.resolve_range_text(v.as_str(), sheet));
    if (!range) return failf("Range: invalid address '{}'", v.as_str());
    return std::move(*range);
}

Status exec_arm(Vm& vm, const St::MemberChain& s) {
    const std::span<const Step> steps(s.steps);
    const ast::Expr* base = s.base ? &*s.base : nullptr;
    Cursor c = VD_TRY(chain_start(vm, base, steps));
    c = VD_TRY(walk(vm, std::move(c), steps.first(steps.size() - 1)));
    if (!s.value && !s.object) return call_last(vm, c, steps.back());
    // What a Property Get made lives until the assignment is done.
    const HeldRef held(vm, c.obj);
    if (s.object) {
        const ObjectRef obj = VD_TRY(vm.eval_object_expr(*s.object));
        const HeldRef held_obj(vm, obj);
        std::string written;
        if (c.obj.kind() == ObjectRef::Kind::Collection) written = written_chain(base_text(base), steps.first(steps.size() - 1));
        VD_CHECK(set_last(vm, c, steps.back(), obj, written));
        note_stored(vm, obj);
        return {};
    }
    const Variant v = VD_TRY(eval_holding_range(vm, c.obj, *s.value));
    std::string written;
    if (c.obj.kind() == ObjectRef::Kind::Collection) written = written_chain(base_text(base), steps.first(steps.size() - 1));
    return assign_last(vm, c, steps.back(), v, written);
}

Result<ForEachTarget> for_each_target(Vm& vm, const Ex::MemberChain& e) {
    const std::span<const Step> steps(e.steps);
    const Step& last = steps.back();
    // wb.Worksheets, .Sheets of With ThisWorkbook: the workbook's sheets.
    const bool sheets = (last.name == "worksheets" || last.name == "sheets") && !last.parens;
    Cursor c = VD_TRY(chain_start(vm, e.base.get(), steps));
    c = VD_TRY(walk(vm, std::move(c), sheets ? steps.first(steps.size() - 1) : steps));
    if (sheets) {
        if (c.formatting || c.obj.kind() != ObjectRef::Kind::Workbook) return not_implemented(c.obj, last.name);
        return ForEachTarget{ObjectRef{ObjectRef::Workbook{}}, true};
    }
    if (c.formatting) return not_implemented(c.obj, last.name);
    return ForEachTarget{VD_TRY(reached_object(c, last.name)), false};
}

Result<ObjectRef> chain_object(Vm& vm, const Ex::MemberChain& e, bool* formatting) {
    const std::span<const Step> steps(e.steps);
    const Cursor c = VD_TRY(walk(vm, VD_TRY(chain_start(vm, e.base.get(), steps)), steps));
    if (c.formatting && formatting) {
        *formatting = true;
        return ObjectRef{};
    }
    // A collection view (.Rows, .Columns) keeps its lines; its Cells are the
    // range itself.
    return reached_object(c, steps.back().name);
}

Status assign_object_member(Vm& vm, const ObjectRef& obj, const ast::MemberStep& member, const Variant& value,
                            const std::optional<std::string>& static_type, std::string_view written) {
    Cursor c{obj};
    c.static_type = static_type;
    return assign_last(vm, c, member, value, written);
}

Result<Variant> read_object_member(Vm& vm, const ObjectRef& obj, const ast::MemberStep& member,
                                   const std::optional<std::string>& static_type) {
    Cursor c{obj};
    c.static_type = static_type;
    return read_last(vm, c, {&member, 1});
}

Status call_object_member(Vm& vm, const ObjectRef& obj, const ast::MemberStep& member,
                          const std::optional<std::string>& static_type) {
    Cursor c{obj};
    c.static_type = static_type;
    return call_last(vm, c, member);
}

Result<Variant> read_member_call(Vm& vm, const ObjectRef& target, const std::string& member, const ast::ExprList& args) {
    const Step step = call_step(member, args);
    return read_last(vm, Cursor{target}, {&step, 1});
}

Result<ObjectRef> member_object(Vm& vm, const ObjectRef& obj, const std::string& member, const ast::ExprList& args,
                                const std::optional<std::string>& static_type) {
    const Step step = call_step(member, args);
    Cursor start{obj};
    start.static_type = static_type;
    const Cursor c = VD_TRY(walk(vm, std::move(start), {&step, 1}));
    return reached_object(c, step.name);
}

Result<ObjectRef> range_item(Vm& vm, const ObjectRef::Range& r, const ast::ExprList& args) {
    // The item of whole lines is a line; at a row and a column, a cell.
    if (r.lines && args.size() == 1) {
        const Cursor c = VD_TRY(line_item(vm, r.range, r.lines, call_step("item", args)));
        return reached_object(c, "item");
    }
    return ObjectRef{ObjectRef::Range{VD_TRY(vm.range_default_item(r.range, args))}};
}

namespace reads {

Result<Variant> eval_arm(Vm& vm, const Ex::MemberChain& e) {
    const std::span<const Step> steps(e.steps);
    // .WorksheetFunction.Max(...) inside With Application is
    // WorksheetFunction.Max(...).
    if (!e.base && steps.size() == 2 && steps[0].name == "worksheetfunction" && !steps[0].parens && steps[1].parens &&
        !steps[1].implicit && std::ranges::all_of(steps[1].arg_names, &std::string::empty) && !vm.with_stack.empty() &&
        std::holds_alternative<WithValue::Application>(vm.with_stack.back().v)) {
        return vm.eval_expr(Ex(Ex::Call{std::string(WSF_PREFIX) + steps[1].name, steps[1].args}));
    }
    Cursor c = VD_TRY(chain_start(vm, e.base.get(), steps));
    c = VD_TRY(walk(vm, std::move(c), steps.first(steps.size() - 1)));
    const HeldRef held(vm, c.obj);
    return read_last(vm, c, steps);
}

}  // namespace reads

Status assign_member_path(Vm& vm, const ObjectRef& target, std::span<const std::string> path, const Variant& value,
                          const std::optional<std::string>& static_type) {
    if (path.empty()) return not_implemented(target, "");
    const std::vector<Step> steps = plain_steps(path);
    const std::span<const Step> all(steps);
    Cursor start{target};
    start.static_type = static_type;
    const Cursor c = VD_TRY(walk(vm, std::move(start), all.first(all.size() - 1)));
    return assign_last(vm, c, all.back(), value);
}

Status call_member_path(Vm& vm, const ObjectRef& target, std::span<const std::string> path, const Step* call) {
    if (path.empty()) return not_implemented(target, "");
    std::vector<Step> steps = plain_steps(path);
    if (call) {
        steps.back().args = call->args;
        steps.back().arg_names = call->arg_names;
    }
    const std::span<const Step> all(steps);
    const Cursor c = VD_TRY(walk(vm, Cursor{target}, all.first(all.size() - 1)));
    return call_last(vm, c, all.back());
}

bool walks_from_workbook(std::span<const std::string> path) {
    return path.size() >= 2 && (path[0] == "worksheets" || path[0] == "sheets" || path[0] == "activesheet");
}

Result<Variant> read_member_path(Vm& vm, const ObjectRef& target, std::span<const std::string> path,
                                 const std::optional<std::string>& static_type) {
    if (path.empty()) return not_implemented(target, "");
    const std::vector<Step> steps = plain_steps(path);
    const std::span<const Step> all(steps);
    Cursor start{target};
    start.static_type = static_type;
    const Cursor c = VD_TRY(walk(vm, std::move(start), all.first(all.size() - 1)));
    return read_last(vm, c, all);
}

}  // namespace vm::interp
