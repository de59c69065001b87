// Vm methods that queue edits to the chart parts of a loaded package. Each is
// one row on the shared path of vm_object_edits.h.
#include <fmt/format.h>

#include "lib/vm_object_edits.h"
#include "vm/objects/chart_create.h"
#include "vm/objects/chart_setters.h"

namespace verdamo_binding {

namespace {

// Shared by the rows below so that the part path has one name and one type. It stands first in
// those rows, which is why their lambdas read it as a.str(0).
constexpr Param CHART = Param::str("chart_part");
// Stands second, right after CHART, wherever it is used, so the series index is read as a.u64(1)
// and a row's own params start at 2.
constexpr Param SERIES = Param::u64("series_index");

// Keeps None apart from an empty list: None becomes nullopt, while [] arrives as a present vector
// with no items. is_none has to be asked before the list is read.
std::optional<std::vector<std::string>> opt_list(const BoundArgs& a, size_t i) {
    if (a.is_none(i)) return std::nullopt;
    return a.str_list(i);
}

// Created charts.

std::optional<uint32_t> opt_u32(const BoundArgs& a, size_t i) {
    // As in opt_list, None is tested before the number is read, so a corner left out reaches
    // vm::add_chart as nullopt and not as some number that could be mistaken for a real row or
    // column.
    if (a.is_none(i)) return std::nullopt;
    return a.u32(i);
}

// A row holds the signature, the doc text and the function that runs the edit, and may add a
// fourth item that names the part the edit belongs to. The lambda reads arguments by position, so
// the order of the params, the order in the doc's first line and the indexes must be changed
// together. As an example of the default corners, from_row=5 and from_col=3 give to_row 19 and
// to_col 10, which is 15 rows by 8 columns.
const ObjectEditMethod ADD_CHART{
    {"add_chart",
     {Param::str("drawing_part"), Param::str("chart_type"), Param::str("categories"), Param::str("values"),
      Param::str("title").or_none(), Param::clamped_u32("from_row").default_uint(1), Param::clamped_u32("from_col").default_uint(1),
      Param::clamped_u32("to_row").or_none(), Param::clamped_u32("to_col").or_none()}},
    VD_DOC("add_chart($self, drawing_part, chart_type, categories, values, title=None, from_row=1, from_col=1, "
           "to_row=None, to_col=None)",
           "Queue a new chart in drawing_part, an existing drawing of the loaded package (\"xl/drawings/"
           "drawingN.xml\"), written when the workbook is saved as .xlsx or .xlsm. Returns the new chart's part "
           "path, \"xl/charts/chart-new-N.xml\", which add_chart_series takes.\n\n"
           "chart_type is \"line\", \"bar\", \"area\" or \"pie\" (any case). categories and values are the "
           "first series' references as a chart writes them, without \"=\" (\"Data!$A$2:$A$13\"); title is "
           "the chart's title, None for none.\n\n"
           "The chart covers the cells from (from_row, from_col) to (to_row, to_col), 1-based and both "
           "included. A corner left out follows from_row and from_col: to_row is from_row + 14 and to_col "
           "from_col + 7, a chart 15 rows high and 8 columns wide wherever it starts. ValueError when the "
           "corners are out of order, more than 1000 rows or columns apart, or past the sheet."),
    [](vm::Vm& m, const BoundArgs& a) -> ObjectEditResult {
        // Indexes 5 and 6 have defaults and can be read directly. The end corner at 7 and 8 goes
        // in as optionals, since its default depends on the start corner and so cannot be a
        // constant in the signature.
        auto part = vm::add_chart(m, a.str(0), a.str(1), a.str(2), a.str(3), a.opt_str(4), a.u32(5), a.u32(6),
                                  opt_u32(a, 7), opt_u32(a, 8));
        // The result of add_chart has another type than this lambda returns, so the failure is
        // taken out and passed on by itself.
        if (!part) return std::move(part).failure();
        // This row gives Python a value, the new part path, where the rows that use no_value give
        // None. Two returns of different types are also why the lambda spells out its return type.
        return std::optional<std::string>(std::move(*part));
    }};

// none_allowed lets title be None but keeps it a required argument, unlike or_none in add_chart,
// which also supplies the default. The last function names the part under which the edit is filed:
// the drawing of the created chart, or the given path itself when no created chart is found there.
const ObjectEditMethod ADD_CHART_SERIES{
    {"add_chart_series",
     {Param::str("chart_part"), Param::str("categories"), Param::str("values"), Param::str("title").none_allowed()}},
    VD_DOC("add_chart_series($self, chart_part, categories, values, title)",
           "Queue another series for a chart created by add_chart: chart_part is the path add_chart returned, "
           "categories and values the series' references as a chart writes them, without \"=\" "
           "(\"Data!$A$2:$A$13\"), and title its name, None for none. A created chart takes at most 65 series. "
           "Returns None."),
    [](vm::Vm& m, const BoundArgs& a) {
        // opt_str turns a title of None into an empty optional, so a series without a name differs
        // from one named with an empty string.
        return no_value(vm::add_chart_series(m, a.str(0), a.str(1), a.str(2), a.opt_str(3)));
    },
    // The created chart is written with its drawing.
    [](const vm::Vm& m, const BoundArgs& a) { return vm::created_chart_drawing(m, a.str(0)).value_or(a.str(0)); }};

// Chart-level edits.

const ObjectEditMethod SET_CHART_TITLE{
    {"set_chart_title", {CHART, Param::str("text")}},
    VD_DOC("set_chart_title($self, chart_part, text)",
           "Queue text as the title of the chart." CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) { return no_value(vm::set_chart_title(m, a.str(0), a.str(1))); }};

// The axis index takes the second position, where series rows have their series index, so the text
// moves to position 2.
const ObjectEditMethod SET_CHART_AXIS_TITLE{
    {"set_chart_axis_title", {CHART, Param::u64("axis_index"), Param::str("text")}},
    VD_DOC("set_chart_axis_title($self, chart_part, axis_index, text)",
           "Queue text as the title of the axis at axis_index, the chart's axes counted from 0 in document order."
           CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) { return no_value(vm::set_chart_axis_title(m, a.str(0), a.u64(1), a.str(2))); }};

// The signature only demands a str. The row itself does not compare it with the listed positions;
// it passes the text on, and the status of the vm setter decides the outcome.
const ObjectEditMethod SET_CHART_LEGEND_POSITION{
    {"set_chart_legend_position", {CHART, Param::str("position")}},
    VD_DOC("set_chart_legend_position($self, chart_part, position)",
           "Queue the legend position of the chart: position is b, tr, r, l or t. A chart without a legend gains one."
           CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) { return no_value(vm::set_chart_legend_position(m, a.str(0), a.str(1))); }};

// Param::flag and a.flag go together: the accessor used in a lambda has to fit the kind of param
// declared at that position.
const ObjectEditMethod SET_CHART_LEGEND_OVERLAY{
    {"set_chart_legend_overlay", {CHART, Param::flag("overlay")}},
    VD_DOC("set_chart_legend_overlay($self, chart_part, overlay)",
           "Queue whether the chart's legend overlaps the plot area (overlay, a bool); the chart must have a legend."
           CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) { return no_value(vm::set_chart_legend_overlay(m, a.str(0), a.flag(1))); }};

// Param::u32 bounds the number only to 32 bits. The narrower range in the doc is not tested in
// this row, so a value such as 49 is still handed to vm::set_chart_style.
const ObjectEditMethod SET_CHART_STYLE{
    {"set_chart_style", {CHART, Param::u32("style")}},
    VD_DOC("set_chart_style($self, chart_part, style)",
           "Queue style, the chart's style number (1 to 48)." CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) { return no_value(vm::set_chart_style(m, a.str(0), a.u32(1))); }};

// Series edits.

const ObjectEditMethod SET_CHART_SERIES_FORMULAS{
    {"set_chart_series_formulas",
     {CHART, SERIES, Param::str("categories").none_allowed(), Param::str("values").none_allowed()}},
    VD_DOC("set_chart_series_formulas($self, chart_part, series_index, categories, values)",
           "Queue the category and value reference formulas of a series: categories and values as a chart writes "
           "them, without \"=\" (\"Data!$A$2:$A$13\"); None leaves that formula as it is, and at least one is given."
           SERIES_INDEX_DOC CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // Both formulas are optionals and are passed on as they are. An empty one means "leave
        // this formula alone", so one can be changed without the caller having to know the other.
        return no_value(vm::set_chart_series_formulas(m, a.str(0), a.u64(1), a.opt_str(2), a.opt_str(3)));
    }};

// Both params are lists of str, the value points included, so Python code passes "12.5" and not
// 12.5.
const ObjectEditMethod SET_CHART_SERIES_CACHE{
    {"set_chart_series_cache",
     {CHART, SERIES, Param::str_list("categories").none_allowed(), Param::str_list("values").none_allowed()}},
    VD_DOC("set_chart_series_cache($self, chart_part, series_index, categories, values)",
           "Queue the cached points of a series: categories and values are lists of str (value points finite "
           "numbers), None leaving that cache as it is; at least one is given." SERIES_INDEX_DOC CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // Goes through opt_list because None and [] say different things here: None leaves the
        // cache as it is, while an empty list is a cache given with no points.
        return no_value(vm::set_chart_series_cache(m, a.str(0), a.u64(1), opt_list(a, 2), opt_list(a, 3)));
    }};

const ObjectEditMethod SET_CHART_SERIES_NAME_FORMULA{
    {"set_chart_series_name_formula", {CHART, SERIES, Param::str("name_formula")}},
    VD_DOC("set_chart_series_name_formula($self, chart_part, series_index, name_formula)",
           "Queue name_formula, the reference formula of a series' name (\"Data!$B$1\")." SERIES_INDEX_DOC
           CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // The name formula is required, so it is read with a.str and not opt_str; this row has no
        // way to say "leave it as it is".
        return no_value(vm::set_chart_series_name_formula(m, a.str(0), a.u64(1), a.str(2)));
    }};

// The text is passed to the setter as typed. normalize_color, which the style dicts use, is not
// called here, so the six digits of the doc gain no alpha prefix on this path.
const ObjectEditMethod SET_CHART_SERIES_FILL_COLOR{
    {"set_chart_series_fill_color", {CHART, SERIES, Param::str("color")}},
    VD_DOC("set_chart_series_fill_color($self, chart_part, series_index, color)",
           "Queue the solid fill colour of a series: color is six hex digits, with or without a leading '#'."
           SERIES_INDEX_DOC CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        return no_value(vm::set_chart_series_fill_color(m, a.str(0), a.u64(1), a.str(2)));
    }};

// Same shape as the fill colour row but with its own vm setter, so line and fill are queued by
// separate calls and setting one does not mention the other.
const ObjectEditMethod SET_CHART_SERIES_LINE_COLOR{
    {"set_chart_series_line_color", {CHART, SERIES, Param::str("color")}},
    VD_DOC("set_chart_series_line_color($self, chart_part, series_index, color)",
           "Queue the solid line colour of a series: color is six hex digits, with or without a leading '#'."
           SERIES_INDEX_DOC CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        return no_value(vm::set_chart_series_line_color(m, a.str(0), a.u64(1), a.str(2)));
    }};

// The size is at position 2, after the chart and the series. As with the chart style, the 32-bit
// param is wider than the range in the doc, and this row adds no test of its own.
const ObjectEditMethod SET_CHART_SERIES_MARKER_SIZE{
    {"set_chart_series_marker_size", {CHART, SERIES, Param::u32("size")}},
    VD_DOC("set_chart_series_marker_size($self, chart_part, series_index, size)",
           "Queue size, the marker size (2 to 72) of a series." SERIES_INDEX_DOC CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        return no_value(vm::set_chart_series_marker_size(m, a.str(0), a.u64(1), a.u32(2)));
    }};

const ObjectEditMethod SET_CHART_SERIES_MARKER_SYMBOL{
    {"set_chart_series_marker_symbol", {CHART, SERIES, Param::str("symbol")}},
    VD_DOC("set_chart_series_marker_symbol($self, chart_part, series_index, symbol)",
           "Queue the marker symbol of a series: symbol is circle, dash, diamond, dot, none, picture, plus, square, "
           "star, triangle or x." SERIES_INDEX_DOC CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // The symbol travels as plain text; a word outside the documented list is not caught in
        // this row but left to the setter's status.
        return no_value(vm::set_chart_series_marker_symbol(m, a.str(0), a.u64(1), a.str(2)));
    }};

const ObjectEditMethod SET_CHART_SERIES_SMOOTH{
    {"set_chart_series_smooth", {CHART, SERIES, Param::flag("smooth")}},
    VD_DOC("set_chart_series_smooth($self, chart_part, series_index, smooth)",
           "Queue whether a series' line is smoothed (smooth, a bool)." SERIES_INDEX_DOC CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // The flag is passed as a bool in both directions, so False is an edit of its own that
        // queues smoothing off, not a request to leave the line alone.
        return no_value(vm::set_chart_series_smooth(m, a.str(0), a.u64(1), a.flag(2)));
    }};

// Queues a flag and does not remove the series here. False is as valid as True, so the same method
// can take the mark back.
const ObjectEditMethod SET_CHART_SERIES_DELETED{
    {"set_chart_series_deleted", {CHART, SERIES, Param::flag("deleted")}},
    VD_DOC("set_chart_series_deleted($self, chart_part, series_index, deleted)",
           "Queue the delete flag of a series (deleted, a bool); the series must have its own delete element."
           SERIES_INDEX_DOC CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        return no_value(vm::set_chart_series_deleted(m, a.str(0), a.u64(1), a.flag(2)));
    }};

const ObjectEditMethod SET_CHART_SERIES_INVERT_IF_NEGATIVE{
    {"set_chart_series_invert_if_negative", {CHART, SERIES, Param::flag("enabled")}},
    VD_DOC("set_chart_series_invert_if_negative($self, chart_part, series_index, enabled)",
           "Queue whether a series inverts the fill of negative values (enabled, a bool)." SERIES_INDEX_DOC
           CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // The Python argument is called enabled and sits at position 2; its name matters only to
        // keyword callers, since the lambda reads by index.
        return no_value(vm::set_chart_series_invert_if_negative(m, a.str(0), a.u64(1), a.flag(2)));
    }};

// Data-label edits: the flags share one shape.

template <vm::Status (*SET)(vm::Vm&, std::string_view, bool)>
ObjectEditResult set_labels_flag(vm::Vm& m, const BoundArgs& a) {
    // SET is a template argument, so the setter is fixed at compile time and every instance is a
    // plain function without captures, ready to be placed in an ObjectEditMethod row.
    return no_value(SET(m, a.str(0), a.flag(1)));
}

// NAME is used twice: as text it becomes the Python method name, and as vm::NAME it selects the
// setter, so the two names must stay identical. PARAM likewise feeds both the signature and the
// doc. WHAT has to be a string literal, because the doc is built by joining adjacent literals.
#define VD_LABELS_FLAG(ROW, NAME, PARAM, WHAT)                                                              \
    const ObjectEditMethod ROW{{#NAME, {CHART, Param::flag(#PARAM)}},                                        \
                               VD_DOC(#NAME "($self, chart_part, " #PARAM ")",                               \
                                      "Queue whether the chart's data labels show " WHAT " (" #PARAM        \
                                      ", a bool)." CHART_PART_DOC),                                          \
                               set_labels_flag<vm::NAME>};

// This one expands to a row named SET_LABELS_SHOW_VALUE whose Python method
// set_chart_data_labels_show_value takes chart_part and the flag show_value, and which runs
// set_labels_flag with vm::set_chart_data_labels_show_value.
VD_LABELS_FLAG(SET_LABELS_SHOW_VALUE, set_chart_data_labels_show_value, show_value, "the value")
VD_LABELS_FLAG(SET_LABELS_SHOW_CATEGORY, set_chart_data_labels_show_category, show_category, "the category name")
VD_LABELS_FLAG(SET_LABELS_SHOW_SERIES_NAME, set_chart_data_labels_show_series_name, show_series_name,
               "the series name")
VD_LABELS_FLAG(SET_LABELS_SHOW_PERCENT, set_chart_data_labels_show_percent, show_percent, "the percentage")
VD_LABELS_FLAG(SET_LABELS_SHOW_LEADER_LINES, set_chart_data_labels_show_leader_lines, show_leader_lines,
               "leader lines")
VD_LABELS_FLAG(SET_LABELS_SHOW_BUBBLE_SIZE, set_chart_data_labels_show_bubble_size, show_bubble_size,
               "the bubble size")
VD_LABELS_FLAG(SET_LABELS_SHOW_LEGEND_KEY, set_chart_data_labels_show_legend_key, show_legend_key, "the legend key")
#undef VD_LABELS_FLAG

const ObjectEditMethod SET_LABELS_POSITION{
    {"set_chart_data_labels_position", {CHART, Param::str("position")}},
    VD_DOC("set_chart_data_labels_position($self, chart_part, position)",
           "Queue the position of the chart's data labels: position is bestFit, b, ctr, inBase, inEnd, l, outEnd, r "
           "or t." CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) { return no_value(vm::set_chart_data_labels_position(m, a.str(0), a.str(1))); }};

// The format code concerns the data labels of the whole chart, so there is no series index and the
// code is at position 1.
const ObjectEditMethod SET_LABELS_NUMBER_FORMAT{
    {"set_chart_data_labels_number_format", {CHART, Param::str("number_format")}},
    VD_DOC("set_chart_data_labels_number_format($self, chart_part, number_format)",
           "Queue number_format, the number format code of the chart's data labels (\"0.0%\"); one that is no "
           "format, or longer than 255 characters, raises ValueError naming it." CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        return no_value(vm::set_chart_data_labels_number_format(m, a.str(0), a.str(1)));
    }};

const ObjectEditMethod SET_LABELS_SEPARATOR{
    {"set_chart_data_labels_separator", {CHART, Param::str("separator")}},
    VD_DOC("set_chart_data_labels_separator($self, chart_part, separator)",
           "Queue separator, the text between the parts of the chart's data labels." CHART_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // The separator is handed over exactly as given, so spaces in a text such as ", " are kept
        // on the way to the setter.
        return no_value(vm::set_chart_data_labels_separator(m, a.str(0), a.str(1)));
    }};

const Signature DISCARD_PENDING_EDITS_SIG{"discard_pending_edits", {Param::str("part")}};

// Written out by hand and not as an ObjectEditMethod row, because it removes queued edits where
// the rows add them. The borrow is exclusive since the queue of the model changes.
PyObject* vm_discard_pending_edits(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(DISCARD_PENDING_EDITS_SIG, args, nargs, kwnames, a)) return nullptr;
        // The call returns how many edits were dropped. Zero raises instead of passing quietly, so
        // a misspelt part path is noticed; it also means that a second discard of the same part
        // raises unless something was queued in between.
        if (vm::discard_part_edits(*v.model, a.str(0)) == 0)
            return raise_failure(FailureKind::Model, fmt::format("no edits are queued for {}", a.str(0)));
        Py_RETURN_NONE;
    });
}

}  // namespace

// A row defined above becomes callable from Python only through its entry here, so a new
// ObjectEditMethod needs one as well. The row is given as a template argument, which ties every
// table entry to its row at compile time. The order of the entries has no effect on the methods,
// but the all-null entry must stay last, as Python stops reading there.
PyMethodDef VM_CHART_METHODS[] = {
    {"discard_pending_edits", as_cfunction(vm_discard_pending_edits), FASTCALL_FLAGS,
     VD_DOC("discard_pending_edits($self, part)",
            "Drop every chart, drawing or pivot cache edit queued for a part of the loaded package (or for a "
            "chart created by add_chart, given its path), and the charts created in a drawing part. Edits are "
            "checked when queued; one the package can no longer take (the file changed since) fails the save "
            "naming its part, and dropping that part's edits lets later saves go on.")},
    object_edit_def<ADD_CHART>(),
    object_edit_def<ADD_CHART_SERIES>(),
    object_edit_def<SET_CHART_STYLE>(),
    object_edit_def<SET_CHART_TITLE>(),
    object_edit_def<SET_CHART_AXIS_TITLE>(),
    object_edit_def<SET_CHART_LEGEND_POSITION>(),
    object_edit_def<SET_CHART_LEGEND_OVERLAY>(),
    object_edit_def<SET_CHART_SERIES_FORMULAS>(),
    object_edit_def<SET_CHART_SERIES_CACHE>(),
    object_edit_def<SET_CHART_SERIES_NAME_FORMULA>(),
    object_edit_def<SET_CHART_SERIES_FILL_COLOR>(),
    object_edit_def<SET_CHART_SERIES_LINE_COLOR>(),
    object_edit_def<SET_CHART_SERIES_MARKER_SIZE>(),
    object_edit_def<SET_CHART_SERIES_MARKER_SYMBOL>(),
    object_edit_def<SET_CHART_SERIES_SMOOTH>(),
    object_edit_def<SET_CHART_SERIES_DELETED>(),
    object_edit_def<SET_CHART_SERIES_INVERT_IF_NEGATIVE>(),
    object_edit_def<SET_LABELS_SHOW_VALUE>(),
    object_edit_def<SET_LABELS_SHOW_CATEGORY>(),
    object_edit_def<SET_LABELS_SHOW_SERIES_NAME>(),
    object_edit_def<SET_LABELS_SHOW_PERCENT>(),
    object_edit_def<SET_LABELS_SHOW_LEADER_LINES>(),
    object_edit_def<SET_LABELS_SHOW_BUBBLE_SIZE>(),
    object_edit_def<SET_LABELS_SHOW_LEGEND_KEY>(),
    object_edit_def<SET_LABELS_POSITION>(),
    object_edit_def<SET_LABELS_NUMBER_FORMAT>(),
    object_edit_def<SET_LABELS_SEPARATOR>(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace verdamo_binding
