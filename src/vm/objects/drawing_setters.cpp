/*
 * Records changes to the anchors and shapes of existing drawings in vm.chart_edits, keyed by
 * drawing part and anchor position, for a later save to apply. A setter checks the part, then the
 * value, brings it to the form the store holds (ARGB digits, EMU, the table's spelling of a
 * preset) and stores it last, so a refusal changes nothing. The properties have separate stores,
 * so edits to different properties of one shape can come in any order, and a repeated edit
 * replaces only its own property. Text runs go one level deeper, with an entry per run.
 */
#include "vm/objects/drawing_setters.h"

#include <array>
#include <cmath>

#include "types/address.h"
#include "types/unicode.h"
#include "vm/objects/edit_rules.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;

namespace {

// EMU in one point. Kept as a double so that a fractional width is multiplied before it is
// rounded.
constexpr double POINT_EMU = 12700;
// At this limit the width is 1584 * 12700 = 20,116,800 EMU, which fits the uint32_t it is cast to.
// A much higher limit would have to be checked against that type.
constexpr double MAX_LINE_POINTS = 1584;

// The count must match the number of words. With fewer words than the count the array would end in
// empty views, and a blank input, trimmed to nothing, would match one of them.
constexpr std::array<std::string_view, 11> PRESET_DASHES = {
    "solid", "dot", "dash", "lgDash", "dashDot", "lgDashDot", "lgDashDotDot", "sysDash", "sysDot", "sysDashDot",
    "sysDashDotDot"};

// The preset shapes of DrawingML.
constexpr std::array<std::string_view, 152> PRESET_SHAPES = {
    "accentBorderCallout1", "accentBorderCallout2", "accentBorderCallout3", "accentCallout1", "accentCallout2",
    "accentCallout3", "actionButtonBackPrevious", "actionButtonBeginning", "actionButtonBlank",
    "actionButtonDocument", "actionButtonEnd", "actionButtonForwardNext", "actionButtonHelp", "actionButtonHome",
    "actionButtonInformation", "actionButtonMovie", "actionButtonReturn", "actionButtonSound", "arc", "bevel",
    "blockArc", "bracePair", "bracketPair", "can", "chartPlus", "chartStar", "chartX", "chevron", "chord", "cloud",
    "cloudCallout", "corner", "cornerTabs", "cube", "curvedDownArrow", "curvedLeftArrow", "curvedRightArrow",
    "curvedUpArrow", "decagon", "diagStripe", "diamond", "donut", "doubleWave", "downArrow", "downArrowCallout",
    "ellipse", "ellipseRibbon", "ellipseRibbon2", "flowChartAlternateProcess", "flowChartDecision",
    "flowChartDocument", "flowChartInputOutput", "flowChartMagneticDisk", "flowChartMultidocument",
    "flowChartOffpageConnector", "flowChartOnlineStorage", "flowChartPredefinedProcess", "flowChartPreparation",
    "flowChartProcess", "flowChartPunchedCard", "flowChartPunchedTape", "flowChartSort", "flowChartSummingJunction",
    "flowChartTerminator", "foldedCorner", "frame", "funnel", "gear6", "gear9", "halfFrame", "heart", "heptagon",
    "hexagon", "homePlate", "horizontalScroll", "irregularSeal1", "irregularSeal2", "leftArrow", "leftArrowCallout",
    "leftBrace", "leftBracket", "leftRightArrow", "leftRightArrowCallout", "leftRightUpArrow", "leftUpArrow",
    "lightningBolt", "line", "lineInv", "mathDivide", "mathEqual", "mathMinus", "mathMultiply", "mathNotEqual",
    "mathPlus", "moon", "nonIsoscelesTrapezoid", "notchedRightArrow", "noSmoking", "octagon", "parallelogram",
    "pentagon", "pie", "pieWedge", "plaque", "plus", "quadArrow", "quadArrowCallout", "rect", "ribbon", "ribbon2",
    "rightArrow", "rightArrowCallout", "rightBrace", "rightBracket", "rightTriangle", "round1Rect",
    "round2DiagRect", "round2SameRect", "roundRect", "rtTriangle", "snip1Rect", "snip2DiagRect", "snip2SameRect",
    "snipRoundRect", "squareTabs", "star10", "star12", "star16", "star24", "star32", "star4", "star5", "star6",
    "star7", "star8", "stripedRightArrow", "sun", "swooshArrow", "teardrop", "trapezoid", "triangle", "upArrow",
    "upArrowCallout", "upDownArrow", "upDownArrowCallout", "uturnArrow", "verticalScroll", "wave",
    "wedgeEllipseCallout", "wedgeRectCallout", "wedgeRoundRectCallout", "whisker"};

// The table's spelling of a word given in any ASCII case with blanks around it.
template <size_t N>
std::optional<std::string_view> preset_word(const std::array<std::string_view, N>& words, std::string_view given) {
    // Trimmed before the comparison, so " LGDASH " finds "lgDash". The view returned is the
    // table's own and stays valid after the caller's text is gone.
    const std::string_view word = verdamo_types::trim_ws(given);
    for (std::string_view w : words)
        if (verdamo_types::ascii_iequals(w, word)) return w;
    return std::nullopt;
}

// Eight characters: an RGB colour behind an opaque alpha with its digits as
// given, an ARGB colour upper-cased. Only the last six are ever written.
std::optional<std::string> argb_hex(std::string_view color) {
    // Six digits such as "#1a2b3c" become "FF1a2b3c", while "801a2b3c" becomes "801A2B3C".
    auto digits = hex_color_digits(color, 6, 8);
    if (!digits) return std::nullopt;
    if (digits->size() == 6) return "FF" + std::string(*digits);
    return verdamo_types::ascii_upper(*digits);
}

// Shared by the setters of shape properties; moving the anchor itself is checked under a different
// edit kind.
Status check_shape(const Vm& vm, std::string_view part) { return check_edit_target(vm, EditKind::DrawingShape, part); }

// Common path of the name, description, title and whole-text setters. min_bytes decides whether an
// empty text is allowed: 1 for the name, 0 for the others. The part is checked first, so a bad
// part is reported even when the text is bad too.
Status set_text(Vm& vm, PartEdits<std::string>& store, std::string_view part, size_t index, std::string_view text,
                size_t min_bytes, std::string_view message) {
    VD_CHECK(check_shape(vm, part));
    if (!is_plain_text(text, min_bytes, EDIT_TEXT_MAX_BYTES)) return fail(std::string(message));
    put_edit(store, part, index, std::string(text));
    return {};
}

// Colour counterpart of set_text, for fill and line colour. The digits are normalised before the
// store is touched, and the string is moved in because it is not needed afterwards.
Status set_color(Vm& vm, PartEdits<std::string>& store, std::string_view part, size_t index, std::string_view color,
                 std::string_view message) {
    VD_CHECK(check_shape(vm, part));
    std::optional<std::string> argb = argb_hex(color);
    if (!argb) return fail(std::string(message));
    put_edit(store, part, index, std::move(*argb));
    return {};
}

}  // namespace

// Takes all four cells at once and does not merge with an earlier edit: to move one corner, the
// caller passes the other one again.
Status set_drawing_anchor(Vm& vm, std::string_view drawing_part, size_t anchor_index, uint32_t from_row,
                          uint32_t from_col, uint32_t to_row, uint32_t to_col) {
    VD_CHECK(check_edit_target(vm, EditKind::DrawingAnchor, drawing_part));
    // The cells are unsigned, so 0 is the only value below the range. The file counts from 0 where
    // these count from 1, so cell 0 has no counterpart there.
    if (from_row == 0 || from_col == 0 || to_row == 0 || to_col == 0)
        return fail("drawing anchor cells must be 1-based and non-zero");
    // Equal corners are allowed, so row 5, column 2 to row 5, column 2 is a valid anchor. With the
    // order settled here, the sheet limits need testing on the far corner only.
    if (to_row < from_row || to_col < from_col) return fail("drawing anchor end cell must not precede start cell");
    // A cell past the grid would be written as a number no reader accepts.
    if (to_row > verdamo_types::MAX_ROWS || to_col > verdamo_types::MAX_COLS)
        return fail("drawing anchor cells must lie within the sheet (rows 1..=1048576, columns 1..=16384)");
    put_edit(vm.chart_edits.drawing_anchors, drawing_part, anchor_index,
             DrawingAnchorEdit{from_row, from_col, to_row, to_col});
    return {};
}

// The name is the one shape text that can't be empty, hence the minimum of 1 byte.
Status set_drawing_shape_name(Vm& vm, std::string_view drawing_part, size_t anchor_index, std::string_view name) {
    return set_text(vm, vm.chart_edits.drawing_shape_names, drawing_part, anchor_index, name, 1,
                    "drawing shape name must be 1..=16KiB and contain no control characters");
}

// An empty description is accepted and stored as an edit to an empty text; it does not cancel an
// earlier pending one.
Status set_drawing_shape_description(Vm& vm, std::string_view drawing_part, size_t anchor_index,
                                     std::string_view description) {
    return set_text(vm, vm.chart_edits.drawing_shape_descriptions, drawing_part, anchor_index, description, 0,
                    "drawing shape description must be at most 16KiB and contain no control characters");
}

Status set_drawing_shape_title(Vm& vm, std::string_view drawing_part, size_t anchor_index, std::string_view title) {
    return set_text(vm, vm.chart_edits.drawing_shape_titles, drawing_part, anchor_index, title, 0,
                    "drawing shape title must be at most 16KiB and contain no control characters");
}

// False is stored as well, as a request to show the shape, which differs from having no entry for
// it.
Status set_drawing_shape_hidden(Vm& vm, std::string_view drawing_part, size_t anchor_index, bool hidden) {
    VD_CHECK(check_shape(vm, drawing_part));
    put_edit(vm.chart_edits.drawing_shape_hidden, drawing_part, anchor_index, hidden);
    return {};
}

// Shared by the whole-text and the single-run setter, so that both refuse a bad text in the same
// words.
constexpr std::string_view TEXT_MESSAGE = "drawing shape text must be at most 16KiB and contain no control characters";

// Whole texts and single runs are held in separate stores; setting one does not clear what is
// pending in the other for the same shape.
Status set_drawing_shape_text(Vm& vm, std::string_view drawing_part, size_t anchor_index, std::string_view text) {
    return set_text(vm, vm.chart_edits.drawing_shape_texts, drawing_part, anchor_index, text, 0, TEXT_MESSAGE);
}

Status set_drawing_shape_text_run(Vm& vm, std::string_view drawing_part, size_t anchor_index, size_t run_index,
                                  std::string_view text) {
    VD_CHECK(check_shape(vm, drawing_part));
    if (!is_plain_text(text, 0, EDIT_TEXT_MAX_BYTES)) return fail(std::string(TEXT_MESSAGE));
    // The record is the shape's map from run to text, and only this run's entry is written.
    // Setting run 0 and then run 2 keeps both; setting run 0 again replaces its text. The run
    // position is not checked against the shape.
    edit_record(vm.chart_edits.drawing_shape_text_runs, drawing_part, anchor_index)[run_index] = std::string(text);
    return {};
}

// Six-digit and eight-digit colours are both accepted, but the alpha of an eight-digit one stays
// in the store, as only the last six digits are written.
Status set_drawing_shape_fill(Vm& vm, std::string_view drawing_part, size_t anchor_index, std::string_view color) {
    return set_color(vm, vm.chart_edits.drawing_shape_fills, drawing_part, anchor_index, color,
                     "drawing shape fill must be a 6-digit RGB or 8-digit ARGB hex string");
}

Status set_drawing_shape_line_color(Vm& vm, std::string_view drawing_part, size_t anchor_index,
                                    std::string_view color) {
    return set_color(vm, vm.chart_edits.drawing_shape_line_colors, drawing_part, anchor_index, color,
                     "drawing shape line color must be a 6-digit RGB or 8-digit ARGB hex string");
}

// Takes points and stores whole EMU: 0.75 points become 9,525 and 1.5 points 19,050. A width of 0
// is accepted and stored as 0.
Status set_drawing_shape_line_width(Vm& vm, std::string_view drawing_part, size_t anchor_index, double width_points) {
    VD_CHECK(check_shape(vm, drawing_part));
    // NaN fails both comparisons.
    if (!(width_points >= 0 && width_points <= MAX_LINE_POINTS))
        return fail("drawing shape line width must be finite and in 0..=1584 points");
    // std::round takes halves away from zero; -0.0 becomes 0.
    const auto emu = static_cast<uint32_t>(std::round(width_points * POINT_EMU));
    put_edit(vm.chart_edits.drawing_shape_line_widths, drawing_part, anchor_index, emu);
    return {};
}

Status set_drawing_shape_line_dash(Vm& vm, std::string_view drawing_part, size_t anchor_index, std::string_view dash) {
    VD_CHECK(check_shape(vm, drawing_part));
    // The table's spelling is stored, not the caller's, because the preset names in the file are
    // case-sensitive.
    auto word = preset_word(PRESET_DASHES, dash);
    if (!word) return fail("drawing shape line dash is not a valid DrawingML preset dash");
    put_edit(vm.chart_edits.drawing_shape_line_dashes, drawing_part, anchor_index, std::string(*word));
    return {};
}

// Follows the same steps as the line dash but looks in the shape table, so "ROUNDRECT" is stored
// as "roundRect".
Status set_drawing_shape_geometry(Vm& vm, std::string_view drawing_part, size_t anchor_index,
                                  std::string_view preset) {
    VD_CHECK(check_shape(vm, drawing_part));
    auto word = preset_word(PRESET_SHAPES, preset);
    if (!word) return fail("drawing shape geometry is not a supported preset");
    put_edit(vm.chart_edits.drawing_shape_geometries, drawing_part, anchor_index, std::string(*word));
    return {};
}

Status set_drawing_shape_rotation(Vm& vm, std::string_view drawing_part, size_t anchor_index, int32_t degrees) {
    VD_CHECK(check_shape(vm, drawing_part));
    // Angles are not wrapped: 360 is refused, not turned into 0, and a quarter turn to the left
    // has to be given as 270, not -90.
    if (degrees < 0 || degrees > 359) return fail("drawing shape rotation must be an integer in 0..=359 degrees");
    // Kept in whole degrees; no unit conversion happens on the way into the store.
    put_edit(vm.chart_edits.drawing_shape_rotations, drawing_part, anchor_index, degrees);
    return {};
}

// An absent direction means no request for that direction, while false asks for no flip.
Status set_drawing_shape_flip(Vm& vm, std::string_view drawing_part, size_t anchor_index,
                              std::optional<bool> horizontal, std::optional<bool> vertical) {
    VD_CHECK(check_shape(vm, drawing_part));
    if (!horizontal && !vertical) return fail("at least one drawing shape flip value is required");
    // The pair is stored as one value, so a call with only horizontal followed by one with only
    // vertical leaves the horizontal request absent. Pass both to keep both.
    put_edit(vm.chart_edits.drawing_shape_flips, drawing_part, anchor_index, std::pair{horizontal, vertical});
    return {};
}

}  // namespace vm
