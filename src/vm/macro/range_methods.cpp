// The methods of ranges and sheets that macros call: Copy, PasteSpecial,
// Clear, Delete and Insert, Sort and AutoFilter, and a sheet's Paste and
// ShowAllData. One function per method serves every way the object is named
// (Range("A1"), Worksheets("S").Range(...), a Range variable, .Range inside
// With), with its arguments by position or by name as VBA takes them.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "formula/rewrite.h"
#include "types/address.h"
#include "types/unicode.h"
#include "vba/effects.h"
#include "vm/macro/interp.h"
#include "vm/model/address_helpers.h"
#include "vm/model/range_ops_meta.h"

namespace vm::interp {

using Step = ast::MemberStep;

// Arguments by position up to the method's count, or by the names it has.
Status check_args(const Step& s, std::initializer_list<std::string_view> names, std::string_view method) {
    for (size_t i = 0; i < s.args.size(); ++i) {
        const std::string_view n = i < s.arg_names.size() ? std::string_view(s.arg_names[i]) : std::string_view();
        if (n.empty() || n == ast::OMITTED_ARG) {
            if (i >= names.size()) return failf("{}: too many arguments ({}; at most {})", method, s.args.size(), names.size());
            continue;
        }
        if (std::find(names.begin(), names.end(), n) == names.end()) return refusef("{}: unknown argument '{}'", method, n);
    }
    return {};
}

Result<std::optional<Variant>> arg_value(Vm& vm, const Step& s, size_t pos, std::string_view name) {
    const ast::Expr* e = step_arg(s, pos, name);
    if (!e) return std::optional<Variant>();
    return std::optional<Variant>(VD_TRY(vm.eval_expr(*e)));
}

Result<std::optional<double>> number_arg(Vm& vm, const Step& s, size_t pos, std::string_view name) {
    const auto v = VD_TRY(arg_value(vm, s, pos, name));
    if (!v) return std::optional<double>();
    return std::optional<double>(VD_TRY(vba_to_f64(*v)));
}

namespace {

using verdamo_types::MAX_COLS;
using verdamo_types::MAX_ROWS;
using Names = std::initializer_list<std::string_view>;

Failure not_implemented(std::string_view object, std::string_view member) {
    return refuse(check::not_implemented_message(object, "property/method", member));
}

bool whole_rows(const Rect& a) { return a.first_col == 1 && a.last_col == MAX_COLS; }
bool whole_cols(const Rect& a) { return a.first_row == 1 && a.last_row == MAX_ROWS; }
uint32_t height(const Rect& a) { return a.last_row - a.first_row + 1; }
uint32_t width(const Rect& a) { return a.last_col - a.first_col + 1; }

// "A1", "B2:D3", areas joined by commas: how the clipboard names a source
// and a paste its destination.
std::string areas_text(const std::vector<Rect>& areas) {
    std::string out;
    for (const Rect& a : areas) {
        if (!out.empty()) out += ",";
        out += verdamo_types::cell_a1(a.first_row, a.first_col);
        if (a.first_row != a.last_row || a.first_col != a.last_col) out += ":" + verdamo_types::cell_a1(a.last_row, a.last_col);
    }
    return out;
}

// A one-cell range stands for the block of filled cells around it, as Sort
// and AutoFilter take it.
Result<Rect> block_of(Vm& vm, const RangeRef& range, std::string_view method) {
    if (range.areas.size() != 1) return refusef("{}: a range of several areas is not supported", method);
    const Rect a = range.areas.front();
    if (a.first_row != a.last_row || a.first_col != a.last_col) return a;
    return region_around(vm, range.sheet, a.first_row, a.first_col);
}

// ---- Copy and paste ----

// The paste writes into its destination's sheet, the active one for its while.
Status paste_into(Vm& vm, const RangeRef& dest, const PasteOptions& options) {
    const std::string where = areas_text(dest.areas);
    const std::string previous = vm.active_sheet();
    if (dest.sheet != previous) vm.set_active_sheet_key(dest.sheet);
    Status st = vm.do_paste(where, options);
    if (dest.sheet != previous && vm.sheet_exists(previous)) vm.set_active_sheet_key(previous);
    vm.cell_index_dirty = true;
    return st;
}

// Copy [Destination]: the clipboard takes the values and formulas; a
// destination receives them at once.
Status copy(Vm& vm, const RangeRef& range, const Step& s) {
    VD_CHECK(check_args(s, {"destination"}, "Range.Copy"));
    const ast::Expr* dest = step_arg(s, 0, "destination");
    if (!dest) return vm.copy_areas_to_clipboard(areas_text(range.areas), range.sheet, range.areas);
    const RangeRef to = VD_TRY(range_argument(vm, *dest, vm.active_sheet(), nullptr));
    if (to.areas.size() != 1) return fail("Range.Copy: the destination must be one area (Error 1004)");
    // Stopped by the run's deadline, the copy leaves the clipboard as it was.
    std::optional<ClipboardState> was = std::move(vm.clipboard);
    vm.clipboard.reset();
    Status st = vm.copy_areas_to_clipboard(areas_text(range.areas), range.sheet, range.areas);
    if (st.ok()) st = paste_into(vm, to, {});
    if (!st.ok() && (!vm.clipboard || vm.deadline_probe.tripped())) vm.clipboard = std::move(was);
    return st;
}

// The xlPaste... kinds of PasteSpecial.
constexpr int64_t PASTE_ALL = -4104, PASTE_VALUES = -4163, PASTE_FORMULAS = -4123, PASTE_FORMATS = -4122,
                  PASTE_COMMENTS = -4144, PASTE_VALIDATION = 6, PASTE_ALL_EXCEPT_BORDERS = 7,
                  PASTE_COLUMN_WIDTHS = 8, PASTE_FORMULAS_AND_FORMATS = 11, PASTE_VALUES_AND_FORMATS = 12,
                  PASTE_ALL_USING_THEME = 13, PASTE_ALL_MERGING_FORMATS = 14, OPERATION_NONE = -4142;

// PasteSpecial [Paste], [Operation], [SkipBlanks], [Transpose]: number
// formats come along with the values and formulas that carry them; other
// formats stay on the formatting table, so pasting only formats (or column
// widths) changes nothing.
Status paste_special(Vm& vm, const RangeRef& range, const Step& s) {
    VD_CHECK(check_args(s, {"paste", "operation", "skipblanks", "transpose"}, "Range.PasteSpecial"));
    PasteOptions options;
    if (const auto kind = VD_TRY(number_arg(vm, s, 0, "paste"))) {
        switch (int64_t(*kind)) {
            case PASTE_ALL:
            case PASTE_ALL_EXCEPT_BORDERS:
            case PASTE_ALL_USING_THEME:
            case PASTE_ALL_MERGING_FORMATS:
            case PASTE_FORMULAS_AND_FORMATS: break;
            case PASTE_FORMULAS: options.number_formats = false; break;
            case PASTE_VALUES:
                options.values_only = true;
                options.number_formats = false;
                break;
            case PASTE_VALUES_AND_FORMATS: options.values_only = true; break;
            case PASTE_FORMATS:
            case PASTE_COLUMN_WIDTHS: return {};
            case PASTE_COMMENTS: return refuse("Range.PasteSpecial Paste:=xlPasteComments is not supported");
            case PASTE_VALIDATION: return refuse("Range.PasteSpecial Paste:=xlPasteValidation is not supported");
            default: return failf("Range.PasteSpecial: unknown Paste kind {} (Error 1004)", *kind);
        }
    }
    if (const auto op = VD_TRY(number_arg(vm, s, 1, "operation")); op && *op != OPERATION_NONE) {
        return refuse("Range.PasteSpecial with an Operation is not supported");
    }
    if (const auto v = VD_TRY(arg_value(vm, s, 2, "skipblanks"))) options.skip_blanks = is_truthy(*v);
    if (const auto v = VD_TRY(arg_value(vm, s, 3, "transpose"))) options.transpose = is_truthy(*v);
    return paste_into(vm, range, options);
}

// ---- Clear, Delete and Insert ----

Status clear(Vm& vm, const RangeRef& range, const Step& s) {
    if (!s.args.empty()) return failf("Range.{} expects no arguments", s.name == "clear" ? "Clear" : "ClearContents");
    return vm.clear_areas_on_sheet(range.sheet, range.areas, s.name == "clearcontents");
}

// Delete pulls the cells beyond `r` within its own columns (vertical) or
// rows over it, Insert pushes them away; references follow the cells.
Status shift_cells(Vm& vm, const std::string& key, const Rect& r, bool vertical, bool insert, std::string_view label) {
    VD_CHECK(vm.check_sheet_not_protected(key, key));
    if (auto st = vm.shift_cells_on_sheet(key, r, vertical ? formula::rewrite::Axis::Rows : formula::rewrite::Axis::Columns, insert); !st) {
        // The run's deadline (or an interrupt) stopped it: that failure as it is.
        if (vm.deadline_probe.tripped()) return st;
        return failf("{}: {}", label, st.error());
    }
    vm.cell_index_dirty = true;
    // The deleted cells changed, as the application tells its handlers.
    if (!insert) return vm.dispatch_worksheet_change_after_range_write(key, r);
    return {};
}

constexpr int64_t XL_UP = -4162, XL_DOWN = -4121, XL_TO_LEFT = -4159, XL_TO_RIGHT = -4161;

// Delete [Shift] and Insert [Shift], [CopyOrigin]: whole rows and columns
// go, or come, as a row or column edit; any other block shifts the cells
// beside it. Without Shift the block's shape decides, as the application's
// does: one with more rows than columns shifts left (right), any other up
// (down).
Status delete_or_insert(Vm& vm, const RangeRef& range, const Step& s) {
    const bool insert = s.name == "insert";
    const std::string_view label = insert ? "Range.Insert" : "Range.Delete";
    VD_CHECK(check_args(s, insert ? Names{"shift", "copyorigin"} : Names{"shift"}, label));
    if (range.areas.size() != 1) return refusef("{}: a range of several areas is not supported", label);
    const Rect a = range.areas.front();
    VD_CHECK(vm.check_sheet_not_protected(range.sheet, range.sheet));
    const auto shift = VD_TRY(number_arg(vm, s, 0, "shift"));
    if (whole_rows(a)) {
        return insert ? vm.insert_rows_on_sheet(range.sheet, a.first_row, height(a))
                      : vm.delete_rows_on_sheet(range.sheet, a.first_row, height(a));
    }
    if (whole_cols(a)) {
        return insert ? vm.insert_cols_on_sheet(range.sheet, a.first_col, width(a))
                      : vm.delete_cols_on_sheet(range.sheet, a.first_col, width(a));
    }
    bool vertical = height(a) <= width(a);
    if (shift) {
        const int64_t along = insert ? XL_DOWN : XL_UP, across = insert ? XL_TO_RIGHT : XL_TO_LEFT;
        if (*shift != double(along) && *shift != double(across)) {
            return failf("{}: Shift must be {} or {}, got {} (Error 1004)", label, insert ? "xlDown" : "xlUp",
                         insert ? "xlToRight" : "xlToLeft", *shift);
        }
        vertical = *shift == double(along);
    }
    return shift_cells(vm, range.sheet, a, vertical, insert, label);
}

// ---- Sort ----

constexpr int64_t XL_ASCENDING = 1, XL_DESCENDING = 2, XL_GUESS = 0, XL_YES = 1, XL_NO = 2, XL_TOP_TO_BOTTOM = 1,
                  XL_SORT_NORMAL = 0;

// Sort([Key1], [Order1], [Key2], [Type], [Order2], [Key3], [Order3],
// [Header], [OrderCustom], [MatchCase], [Orientation], [SortMethod],
// [DataOption1], [DataOption2], [DataOption3]): the rows of the block by up
// to three keys, each a cell or column of the block (or its address).
Status sort(Vm& vm, const RangeRef& range, const Step& s) {
    constexpr std::string_view M = "Range.Sort";
    VD_CHECK(check_args(s,
                        {"key1", "order1", "key2", "type", "order2", "key3", "order3", "header", "ordercustom",
                         "matchcase", "orientation", "sortmethod", "dataoption1", "dataoption2", "dataoption3"},
                        M));
    const Rect block = VD_TRY(block_of(vm, range, M));
    struct KeyArg {
        size_t key_pos, order_pos;
        std::string_view key_name, order_name, order_shown;
    };
    constexpr KeyArg KEYS[] = {{0, 1, "key1", "order1", "Order1"},
                               {2, 4, "key2", "order2", "Order2"},
                               {5, 6, "key3", "order3", "Order3"}};
    std::vector<Vm::SortKey> keys;
    for (const KeyArg& k : KEYS) {
        const ast::Expr* key = step_arg(s, k.key_pos, k.key_name);
        const auto order = VD_TRY(number_arg(vm, s, k.order_pos, k.order_name));
        if (order && *order != XL_ASCENDING && *order != XL_DESCENDING) {
            return failf("{}: {} must be xlAscending or xlDescending, got {} (Error 1004)", M, k.order_shown, *order);
        }
        if (!key) continue;
        const RangeRef at = VD_TRY(range_argument(vm, *key, range.sheet, nullptr));
        const Rect& cell = at.areas.front();
        if (at.sheet != range.sheet) {
            return failf("{}: the sort key {} lies on another sheet than the range to sort (Error 1004)", M,
                         areas_text({cell}));
        }
        if (cell.first_col < block.first_col || cell.first_col > block.last_col) {
            return failf("{}: the sort key {} lies outside the range to sort (Error 1004)", M, areas_text({cell}));
        }
        keys.push_back({cell.first_col, order && *order == XL_DESCENDING});
    }
    // Without keys the first column orders the rows.
    if (keys.empty()) keys.push_back({block.first_col, false});
    bool header = false;
    if (const auto h = VD_TRY(number_arg(vm, s, 7, "header"))) {
        if (*h == XL_GUESS) return refuse("Range.Sort Header:=xlGuess is not supported; give xlYes or xlNo");
        if (*h != XL_YES && *h != XL_NO) return failf("{}: Header must be xlYes or xlNo, got {} (Error 1004)", M, *h);
        header = *h == XL_YES;
    }
    if (const auto c = VD_TRY(number_arg(vm, s, 8, "ordercustom")); c && *c != 1) {
        return refuse("Range.Sort with a custom sort order is not supported");
    }
    if (const auto c = VD_TRY(arg_value(vm, s, 9, "matchcase")); c && is_truthy(*c)) {
        return refuse("Range.Sort MatchCase:=True is not supported");
    }
    if (const auto o = VD_TRY(number_arg(vm, s, 10, "orientation")); o && *o != XL_TOP_TO_BOTTOM) {
        return refuse("Range.Sort Orientation:=xlLeftToRight is not supported");
    }
    for (size_t i = 0; i < 3; ++i) {
        const std::string name = fmt::format("dataoption{}", i + 1);
        if (const auto d = VD_TRY(number_arg(vm, s, 12 + i, name)); d && *d != XL_SORT_NORMAL) {
            return refuse("Range.Sort DataOption:=xlSortTextAsNumbers is not supported");
        }
    }
    VD_CHECK(vm.check_sheet_not_protected(range.sheet, range.sheet));
    // Rows and columns past the sheet's used area are empty and stay where
    // they are, so a whole column sorts only the rows in use.
    Rect used_block = block;
    if (const auto used = vm.sheet_used_range(range.sheet)) {
        used_block.last_row = std::clamp(used->last_row, block.first_row, block.last_row);
        used_block.last_col = std::clamp(used->last_col, block.first_col, block.last_col);
        // A merged block sorts whole, its empty lower rows too.
        if (auto m = vm.merges.find(range.sheet); m != vm.merges.end()) {
            for (bool grown = true; grown;) {
                grown = false;
                for (const auto& merge : m->second) {
                    const Rect r = merge_rect(merge);
                    if (!rects_intersect(r, used_block) || !rects_intersect(r, block)) continue;
                    const uint32_t row = std::min(r.last_row, block.last_row), col = std::min(r.last_col, block.last_col);
                    if (row <= used_block.last_row && col <= used_block.last_col) continue;
                    used_block.last_row = std::max(used_block.last_row, row);
                    used_block.last_col = std::max(used_block.last_col, col);
                    grown = true;
                }
            }
        }
    }
    return vm.sort_range_on_sheet(range.sheet, used_block, keys, header);
}

// ---- AutoFilter ----

constexpr int64_t XL_AND = 1, XL_OR = 2, XL_TOP10_ITEMS = 3, XL_BOTTOM10_ITEMS = 4, XL_TOP10_PERCENT = 5,
                  XL_BOTTOM10_PERCENT = 6, XL_FILTER_VALUES = 7;

// One condition as the criteria texts are written: "=x", "<>x", ">4",
// "<=4", "P*" or a plain value (equal); "=" alone is a blank and "<>" alone
// a non-blank cell.
std::pair<std::string, std::string> condition_of(const Variant& v) {
    const std::string text = vba_text(v);
    constexpr std::pair<std::string_view, std::string_view> OPS[] = {
        {">=", "greaterThanOrEqual"}, {"<=", "lessThanOrEqual"}, {"<>", "notEqual"},
        {">", "greaterThan"},         {"<", "lessThan"},         {"=", "equal"}};
    for (const auto& [prefix, op] : OPS) {
        if (text.starts_with(prefix)) return {std::string(op), text.substr(prefix.size())};
    }
    return {"equal", text};
}

// The texts of Criteria1 given as an array (xlFilterValues).
std::vector<std::string> listed_values(const Variant& v) {
    std::vector<std::string> out;
    if (v.is_array()) {
        for (const Variant& e : v.as_array().values) out.push_back(vba_text(e));
    } else if (v.is_vba_array()) {
        for (const Variant& e : v.as_vba_array().elements) out.push_back(vba_text(e));
    } else {
        out.push_back(condition_of(v).second);
    }
    return out;
}

// AutoFilter([Field], [Criteria1], [Operator], [Criteria2], [SubField],
// [VisibleDropDown]) on the sheet's one autofilter: without arguments it is
// switched on, or off (every row shown again); a Field without criteria
// shows that column's rows again; with criteria the rows of the block that
// fail them are hidden.
Status autofilter(Vm& vm, const RangeRef& range, const Step& s) {
    constexpr std::string_view M = "Range.AutoFilter";
    VD_CHECK(check_args(s, {"field", "criteria1", "operator", "criteria2", "subfield", "visibledropdown"}, M));
    if (step_arg(s, 4, "subfield")) return refuse("Range.AutoFilter with a SubField is not supported");
    VD_CHECK(vm.check_sheet_not_protected(range.sheet, range.sheet));
    const Rect block = VD_TRY(block_of(vm, range, M));
    const std::string& key = range.sheet;
    const ast::Expr* field_expr = step_arg(s, 0, "field");
    auto existing = vm.autofilters.find(key);
    if (!field_expr) {
        if (existing != vm.autofilters.end()) {
            vm.remove_autofilter_on_sheet(key);
        } else {
            vm.add_autofilter_on_sheet(key, block);
        }
        return {};
    }
    // A filter on the sheet that the range meets is the one filtered; any
    // other gives way to a new one on this block.
    const bool reuse = existing != vm.autofilters.end() && rects_intersect(existing->second.ref, block);
    const Rect ref = reuse ? existing->second.ref : block;
    const double field = VD_TRY(vba_to_f64(VD_TRY(vm.eval_expr(*field_expr))));
    if (!(field >= 1 && field <= double(width(ref)))) {
        return failf("{}: Field {} lies outside the filtered columns (Error 1004)", M, field);
    }
    const uint32_t col = uint32_t(field) - 1;
    const auto criteria1 = VD_TRY(arg_value(vm, s, 1, "criteria1"));
    const auto op = VD_TRY(number_arg(vm, s, 2, "operator"));
    const auto criteria2 = VD_TRY(arg_value(vm, s, 3, "criteria2"));
    if (!criteria1 && !op) return vm.filter_block_on_sheet(key, block, col, std::nullopt);
    reader::FilterCriteria criteria;
    const int64_t kind = op ? int64_t(*op) : XL_AND;
    switch (kind) {
        case XL_AND:
        case XL_OR: {
            if (!criteria1) return failf("{}: Criteria1 is missing", M);
            auto [op1, value1] = condition_of(*criteria1);
            reader::FilterCriteria::Custom c{std::move(op1), std::move(value1), std::nullopt, std::nullopt, kind == XL_AND};
            if (criteria2) {
                auto [op2, value2] = condition_of(*criteria2);
                c.operator2 = std::move(op2);
                c.value2 = std::move(value2);
            }
            criteria.criteria = std::move(c);
            break;
        }
        case XL_TOP10_ITEMS:
        case XL_BOTTOM10_ITEMS:
        case XL_TOP10_PERCENT:
        case XL_BOTTOM10_PERCENT: {
            const double n = criteria1 ? VD_TRY(vba_to_f64(*criteria1)) : 10.0;
            criteria.criteria = reader::FilterCriteria::Top10{kind == XL_TOP10_ITEMS || kind == XL_TOP10_PERCENT,
                                                              kind == XL_TOP10_PERCENT || kind == XL_BOTTOM10_PERCENT, n};
            break;
        }
        case XL_FILTER_VALUES: {
            if (!criteria1) return failf("{}: Criteria1 is missing", M);
            criteria.criteria = reader::FilterCriteria::Values{listed_values(*criteria1)};
            break;
        }
        default: return refusef("Range.AutoFilter Operator:={} is not supported", *op);
    }
    return vm.filter_block_on_sheet(key, block, col, std::move(criteria));
}

}  // namespace

bool is_range_method(std::string_view name) {
    for (std::string_view m : {"copy", "paste", "pastespecial", "clear", "clearcontents", "delete", "insert", "sort",
                               "autofilter"})
        if (name == m) return true;
    return false;
}

Status call_range_method(Vm& vm, const RangeRef& range, const Step& call) {
    const std::string& m = call.name;
    // Copy takes the values as they are, Sort and AutoFilter compare them.
    if (m == "copy" || m == "sort" || m == "autofilter") VD_CHECK(fresh_values(vm));
    if (m == "copy") return copy(vm, range, call);
    // Range.Paste is no method of VBA's; it is kept as PasteSpecial of everything.
    if (m == "paste") return paste_into(vm, range, {});
    if (m == "pastespecial") return paste_special(vm, range, call);
    if (m == "clear" || m == "clearcontents") return clear(vm, range, call);
    if (m == "delete" || m == "insert") return delete_or_insert(vm, range, call);
    if (m == "sort") return sort(vm, range, call);
    if (m == "autofilter") return autofilter(vm, range, call);
    return not_implemented("Range", m);
}

Status call_sheet_method(Vm& vm, const std::string& key, const Step& call) {
    const std::string& m = call.name;
    if (m == "paste") {
        // Worksheet.Paste [Destination], [Link]: no selection is kept, so the
        // destination must be given.
        VD_CHECK(check_args(call, {"destination", "link"}, "Worksheet.Paste"));
        const ast::Expr* dest = step_arg(call, 0, "destination");
        if (!dest) return refuse("Worksheet.Paste without a Destination is not supported");
        if (const ast::Expr* link = step_arg(call, 1, "link"); link && is_truthy(VD_TRY(vm.eval_expr(*link)))) {
            return refuse("Worksheet.Paste Link:=True is not supported");
        }
        const RangeRef to = VD_TRY(range_argument(vm, *dest, key, nullptr));
        if (to.sheet != key) return fail("Worksheet.Paste: the destination lies on another sheet (Error 1004)");
        return paste_into(vm, to, {});
    }
    if (m == "showalldata") {
        if (!call.args.empty()) return fail("Worksheet.ShowAllData expects no arguments");
        const auto it = vm.autofilters.find(key);
        if (it == vm.autofilters.end()) return fail("Worksheet.ShowAllData: the sheet has no AutoFilter (Error 1004)");
        std::vector<uint32_t> columns;
        for (const auto& c : it->second.columns) columns.push_back(c.col_id);
        for (uint32_t c : columns) VD_CHECK(vm.clear_filter_column_on_sheet(key, c));
        return {};
    }
    if (m == "delete") {
        if (!call.args.empty()) return fail("Worksheet.Delete expects no arguments");
        return vm.remove_sheet(key, vm.sheet_display_name(key));
    }
    return not_implemented("Worksheet", m);
}

}  // namespace vm::interp
