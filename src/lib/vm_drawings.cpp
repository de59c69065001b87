// Vm methods that queue edits to the drawing parts of a loaded package: rows
// on the shared path of vm_object_edits.h.
#include "lib/vm_object_edits.h"
#include "vm/objects/drawing_setters.h"

namespace verdamo_binding {

namespace {

// Each constant here pairs a Python signature and docstring with a captureless lambda that hands
// the converted arguments to one drawing setter. The table at the end turns the constants into
// Python methods through object_edit_def, whose shared entry point binds the arguments, runs the
// lambda, tries the queued edit and restores the part's earlier edits if the trial fails. The
// lambdas read arguments by position, so a parameter list and its lambda must change together. No
// row names its own part function, so the entry point takes argument 0 as the part to snapshot and
// try, and drawing_part has to stay first.
constexpr Param DRAWING = Param::str("drawing_part");
// Shared by every row, but the count behind it differs, as the docstrings tell: set_drawing_anchor
// counts two-cell anchors only, the shape rows count every anchor. In a part holding a one-cell
// anchor and then a two-cell one, the second is index 0 for the former and index 1 for the latter.
constexpr Param ANCHOR = Param::u64("anchor_index");

// Keeps three states apart: None gives an empty optional, while True and False give a value. The
// None test comes first, so flag() is asked only for arguments that hold a bool.
std::optional<bool> opt_flag(const BoundArgs& a, size_t i) {
    if (a.is_none(i)) return std::nullopt;
    return a.flag(i);
}

const ObjectEditMethod SET_DRAWING_ANCHOR{
    {"set_drawing_anchor",
     {DRAWING, ANCHOR, Param::clamped_u32("from_row"), Param::clamped_u32("from_col"), Param::clamped_u32("to_row"), Param::clamped_u32("to_col")}},
    VD_DOC("set_drawing_anchor($self, drawing_part, anchor_index, from_row, from_col, to_row, to_col)",
           "Queue new first and last cells for the two-cell anchor at anchor_index, the part's two-cell anchors "
           "counted from 0 in document order: from_row and from_col, to_row and to_col, all from 1; the offsets "
           "inside the cells stay." DRAWING_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // Positions 2 to 5 are from_row, from_col, to_row and to_col, row before column in both
        // pairs. All four share one type, so a swapped pair would still compile and move the
        // anchor to the wrong cells.
        return no_value(vm::set_drawing_anchor(m, a.str(0), a.u64(1), a.u32(2), a.u32(3), a.u32(4), a.u32(5)));
    }};

// The shape edits address the object of an anchor, every anchor counted.

const ObjectEditMethod SET_SHAPE_NAME{
    {"set_drawing_shape_name", {DRAWING, ANCHOR, Param::str("name")}},
    VD_DOC("set_drawing_shape_name($self, drawing_part, anchor_index, name)",
           "Queue name as the name of the object of an anchor." SHAPE_ANCHOR_DOC DRAWING_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // no_value turns a successful status into an empty optional, which the shared entry point
        // returns as None; a failure keeps its text and becomes the exception.
        return no_value(vm::set_drawing_shape_name(m, a.str(0), a.u64(1), a.str(2)));
    }};

const ObjectEditMethod SET_SHAPE_DESCRIPTION{
    {"set_drawing_shape_description", {DRAWING, ANCHOR, Param::str("description")}},
    VD_DOC("set_drawing_shape_description($self, drawing_part, anchor_index, description)",
           "Queue description as the alternative text of the object of an anchor." SHAPE_ANCHOR_DOC DRAWING_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        return no_value(vm::set_drawing_shape_description(m, a.str(0), a.u64(1), a.str(2)));
    }};

const ObjectEditMethod SET_SHAPE_TITLE{
    {"set_drawing_shape_title", {DRAWING, ANCHOR, Param::str("title")}},
    VD_DOC("set_drawing_shape_title($self, drawing_part, anchor_index, title)",
           "Queue title as the title of the object of an anchor." SHAPE_ANCHOR_DOC DRAWING_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        return no_value(vm::set_drawing_shape_title(m, a.str(0), a.u64(1), a.str(2)));
    }};

// The flag is declared without none_allowed, so it is read directly and not through opt_flag: this
// edit has no state for leaving the value as it is.
const ObjectEditMethod SET_SHAPE_HIDDEN{
    {"set_drawing_shape_hidden", {DRAWING, ANCHOR, Param::flag("hidden")}},
    VD_DOC("set_drawing_shape_hidden($self, drawing_part, anchor_index, hidden)",
           "Queue whether the object of an anchor is hidden (hidden, a bool)." SHAPE_ANCHOR_DOC DRAWING_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        return no_value(vm::set_drawing_shape_hidden(m, a.str(0), a.u64(1), a.flag(2)));
    }};

const ObjectEditMethod SET_SHAPE_TEXT{
    {"set_drawing_shape_text", {DRAWING, ANCHOR, Param::str("text")}},
    VD_DOC("set_drawing_shape_text($self, drawing_part, anchor_index, text)",
           "Queue text as the text of the first text run of the object of an anchor." SHAPE_ANCHOR_DOC
           DRAWING_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        return no_value(vm::set_drawing_shape_text(m, a.str(0), a.u64(1), a.str(2)));
    }};

const ObjectEditMethod SET_SHAPE_TEXT_RUN{
    {"set_drawing_shape_text_run", {DRAWING, ANCHOR, Param::u64("run_index"), Param::str("text")}},
    VD_DOC("set_drawing_shape_text_run($self, drawing_part, anchor_index, run_index, text)",
           "Queue text as the text of the text run at run_index of the object of an anchor, the runs counted from 0 "
           "over the whole object." SHAPE_ANCHOR_DOC DRAWING_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // run_index sits between the anchor and the text, which moves the text to position 3; in
        // the first-run row above it is at position 2.
        return no_value(vm::set_drawing_shape_text_run(m, a.str(0), a.u64(1), a.u64(2), a.str(3)));
    }};

const ObjectEditMethod SET_SHAPE_ROTATION{
    {"set_drawing_shape_rotation", {DRAWING, ANCHOR, Param::i32("degrees")}},
    VD_DOC("set_drawing_shape_rotation($self, drawing_part, anchor_index, degrees)",
           "Queue the rotation of the object of an anchor: degrees, 0 to 359 whole degrees." SHAPE_ANCHOR_DOC
           DRAWING_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // The bound value is read as 64 bits and narrowed. The cast relies on the parameter being
        // declared i32; with a wider declaration it could silently change the number. This row
        // does not itself check the range 0 to 359.
        return no_value(vm::set_drawing_shape_rotation(m, a.str(0), a.u64(1), static_cast<int32_t>(a.i64(2))));
    }};

const ObjectEditMethod SET_SHAPE_FLIP{
    {"set_drawing_shape_flip",
     {DRAWING, ANCHOR, Param::flag("flip_horizontal").none_allowed(), Param::flag("flip_vertical").none_allowed()}},
    VD_DOC("set_drawing_shape_flip($self, drawing_part, anchor_index, flip_horizontal, flip_vertical)",
           "Queue the flips of the object of an anchor: flip_horizontal and flip_vertical are bools, None leaving "
           "that flip as it is; at least one is given, and the pair replaces an earlier one." SHAPE_ANCHOR_DOC
           DRAWING_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // A call with True and None passes (true, empty), and one with False and None passes
        // (false, empty), so turning a flip off stays distinct from not naming it. Because a
        // queued pair replaces the earlier one, two flips meant to apply together belong in one
        // call.
        return no_value(vm::set_drawing_shape_flip(m, a.str(0), a.u64(1), opt_flag(a, 2), opt_flag(a, 3)));
    }};

const ObjectEditMethod SET_SHAPE_FILL{
    {"set_drawing_shape_fill", {DRAWING, ANCHOR, Param::str("color")}},
    VD_DOC("set_drawing_shape_fill($self, drawing_part, anchor_index, color)",
           "Queue a solid fill for the object of an anchor: color is 6 (RGB) or 8 (ARGB) hex digits, with or without "
           "a leading '#'; the alpha is not written." SHAPE_ANCHOR_DOC DRAWING_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // The colour goes on as the text the caller gave; this row neither strips a leading '#'
        // nor checks the digits.
        return no_value(vm::set_drawing_shape_fill(m, a.str(0), a.u64(1), a.str(2)));
    }};

const ObjectEditMethod SET_SHAPE_LINE_COLOR{
    {"set_drawing_shape_line_color", {DRAWING, ANCHOR, Param::str("color")}},
    VD_DOC("set_drawing_shape_line_color($self, drawing_part, anchor_index, color)",
           "Queue the colour of the solid line of the object of an anchor: color is 6 or 8 hex digits, with or "
           "without a leading '#'." SHAPE_ANCHOR_DOC DRAWING_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        return no_value(vm::set_drawing_shape_line_color(m, a.str(0), a.u64(1), a.str(2)));
    }};

const ObjectEditMethod SET_SHAPE_LINE_WIDTH{
    {"set_drawing_shape_line_width", {DRAWING, ANCHOR, Param::f64("width_points")}},
    VD_DOC("set_drawing_shape_line_width($self, drawing_part, anchor_index, width_points)",
           "Queue width_points, the line width (0 to 1584 points) of the object of an anchor." SHAPE_ANCHOR_DOC
           DRAWING_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // The width is a double, so fractions of a point such as 0.75 reach the setter unrounded.
        return no_value(vm::set_drawing_shape_line_width(m, a.str(0), a.u64(1), a.f64(2)));
    }};

const ObjectEditMethod SET_SHAPE_LINE_DASH{
    {"set_drawing_shape_line_dash", {DRAWING, ANCHOR, Param::str("dash")}},
    VD_DOC("set_drawing_shape_line_dash($self, drawing_part, anchor_index, dash)",
           "Queue the preset line dash of the object of an anchor: dash is solid, dot, dash, lgDash, dashDot, "
           "lgDashDot, lgDashDotDot, sysDash, sysDot, sysDashDot or sysDashDotDot, in any case." SHAPE_ANCHOR_DOC
           DRAWING_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        // The dash name is passed in the caller's own letter case, so matching it to a preset is
        // left to what lies behind the setter.
        return no_value(vm::set_drawing_shape_line_dash(m, a.str(0), a.u64(1), a.str(2)));
    }};

const ObjectEditMethod SET_SHAPE_GEOMETRY{
    {"set_drawing_shape_geometry", {DRAWING, ANCHOR, Param::str("preset")}},
    VD_DOC("set_drawing_shape_geometry($self, drawing_part, anchor_index, preset)",
           "Queue the preset geometry of the object of an anchor: preset is such as rect, roundRect or ellipse, in "
           "any case." SHAPE_ANCHOR_DOC DRAWING_PART_DOC),
    [](vm::Vm& m, const BoundArgs& a) {
        return no_value(vm::set_drawing_shape_geometry(m, a.str(0), a.u64(1), a.str(2)));
    }};

}  // namespace

// A row constant becomes callable from Python only once it is listed here. Each constant is a
// template argument, so each gets an entry function of its own that knows its row without a
// lookup. The all-null last entry must stay last, since CPython reads a method table up to it.
PyMethodDef VM_DRAWING_METHODS[] = {
    object_edit_def<SET_DRAWING_ANCHOR>(),
    object_edit_def<SET_SHAPE_NAME>(),
    object_edit_def<SET_SHAPE_DESCRIPTION>(),
    object_edit_def<SET_SHAPE_TITLE>(),
    object_edit_def<SET_SHAPE_HIDDEN>(),
    object_edit_def<SET_SHAPE_TEXT>(),
    object_edit_def<SET_SHAPE_TEXT_RUN>(),
    object_edit_def<SET_SHAPE_ROTATION>(),
    object_edit_def<SET_SHAPE_FLIP>(),
    object_edit_def<SET_SHAPE_FILL>(),
    object_edit_def<SET_SHAPE_LINE_COLOR>(),
    object_edit_def<SET_SHAPE_LINE_WIDTH>(),
    object_edit_def<SET_SHAPE_LINE_DASH>(),
    object_edit_def<SET_SHAPE_GEOMETRY>(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace verdamo_binding
