// The drawing pipeline: the cells shapes link their text to after renames,
// then anchors, shape names, descriptions, titles, texts,
// text runs, hidden flags, rotations, flips, fills, line colours, line widths,
// line dashes and geometries.
#include "ooxml_patch/drawing_patchers.h"
#include "ooxml_patch/patch_steps.h"
#include "vm/vm.h"

namespace ooxml_patch {

namespace {

using vm::EditStore;
using vm::PartKind;

// Every step below but sheet_refs goes through here, then narrows a store to the part in hand with
// edits_of(store, in.part). What it returns refers into the input, so nothing is copied and it
// must not outlive `in`.
const vm::ChartEditMaps& stores(const PatchInput& in) { return in.edits; }

// Renames belong to the workbook, not to one part, so this step never looks at in.part or at an
// edit store. With no renames the rewriter hands back the text as it was.
Result<std::string> sheet_refs(std::string_view text, const PatchInput& in) {
    // Copied into an ordered map because the rewriter takes that type; the copy is made anew for
    // each part the step runs on.
    const std::map<std::string, std::string> renames(in.vm.sheet_renames.begin(), in.vm.sheet_renames.end());
    return rewrite_drawing_sheet_refs(text, renames);
}

// Anchor edits count two-cell anchors only, while the shape steps below count every kind. In a
// part holding a one-cell anchor and then two two-cell ones, index 1 here is the third anchor, but
// index 1 of a name edit is the second. An index must not be carried from one kind of store to the
// other.
Result<std::string> anchors(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(stores(in).drawing_anchors, in.part), "anchor", true,
                         [&](std::string_view t, const auto& one) { return rewrite_drawing_anchors(t, one); });
}
// Names, descriptions, titles and hidden flags share one rewriter and differ in the attribute they
// pass. That string is the attribute as DrawingML spells it, not the store's name.
Result<std::string> names(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(stores(in).drawing_shape_names, in.part), "anchor", true,
                         [&](std::string_view t, const auto& one) { return rewrite_drawing_shape_attribute(t, one, "name"); });
}
// The attribute is "descr", shorter than the store's name; a longer spelling would not be the one
// DrawingML readers look for.
Result<std::string> descriptions(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(stores(in).drawing_shape_descriptions, in.part), "anchor", true,
                         [&](std::string_view t, const auto& one) { return rewrite_drawing_shape_attribute(t, one, "descr"); });
}
Result<std::string> titles(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(stores(in).drawing_shape_titles, in.part), "anchor", true,
                         [&](std::string_view t, const auto& one) { return rewrite_drawing_shape_attribute(t, one, "title"); });
}
// Whole texts and single runs are kept in separate stores, and the table lists this step before
// text_runs. Keep that order, as both work on the text of shapes.
Result<std::string> texts(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(stores(in).drawing_shape_texts, in.part), "anchor", true,
                         [&](std::string_view t, const auto& one) { return rewrite_drawing_shape_text(t, one); });
}
Result<std::string> text_runs(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(stores(in).drawing_shape_text_runs, in.part), "anchor", true,
                         [&](std::string_view t, const auto& one) { return rewrite_drawing_shape_text_runs(t, one); });
}
// The store holds flags but the shared attribute rewriter works on text, so the flags are turned
// into strings first. Edits {3: true, 5: false} become {3: "1", 5: "0"}.
Result<std::string> hidden(std::string_view text, const PatchInput& in) {
    std::map<size_t, std::string> values;
    // A false flag is passed on as an edit to "0", not dropped: having no entry means no edit at
    // all, which differs from asking for a visible shape.
    for (const auto& [index, flag] : edits_of(stores(in).drawing_shape_hidden, in.part))
        values.emplace(index, flag ? "1" : "0");
    return each_position(text, values, "anchor", true,
                         [&](std::string_view t, const auto& one) { return rewrite_drawing_shape_attribute(t, one, "hidden"); });
}
// The stored value goes to the rewriter as it is; this step neither converts nor checks it. The
// same holds for the flip, fill, line and geometry steps below.
Result<std::string> rotations(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(stores(in).drawing_shape_rotations, in.part), "anchor", true,
                         [&](std::string_view t, const auto& one) { return rewrite_drawing_shape_rotation(t, one); });
}
Result<std::string> flips(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(stores(in).drawing_shape_flips, in.part), "anchor", true,
                         [&](std::string_view t, const auto& one) { return rewrite_drawing_shape_flip(t, one); });
}
Result<std::string> fills(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(stores(in).drawing_shape_fills, in.part), "anchor", true,
                         [&](std::string_view t, const auto& one) { return rewrite_drawing_shape_fill(t, one); });
}
Result<std::string> line_colors(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(stores(in).drawing_shape_line_colors, in.part), "anchor", true,
                         [&](std::string_view t, const auto& one) { return rewrite_drawing_shape_line_color(t, one); });
}
Result<std::string> line_widths(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(stores(in).drawing_shape_line_widths, in.part), "anchor", true,
                         [&](std::string_view t, const auto& one) { return rewrite_drawing_shape_line_width(t, one); });
}
Result<std::string> line_dashes(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(stores(in).drawing_shape_line_dashes, in.part), "anchor", true,
                         [&](std::string_view t, const auto& one) { return rewrite_drawing_shape_line_dash(t, one); });
}
Result<std::string> geometries(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(stores(in).drawing_shape_geometries, in.part), "anchor", true,
                         [&](std::string_view t, const auto& one) { return rewrite_drawing_shape_geometry(t, one); });
}

}  // namespace

// Each row ties a store to the function that reads it, and the two must agree, because the
// function picks its store by itself and does not learn which one the row names. A new kind of
// edit needs both a function and a row. The sheet_refs row names no store, since its work comes
// from the workbook's renames.
PatchTable drawing_patch_steps() {
    return {
        {PartKind::Drawing, std::nullopt, sheet_refs},
        {PartKind::Drawing, EditStore::DrawingAnchors, anchors},
        {PartKind::Drawing, EditStore::DrawingShapeNames, names},
        {PartKind::Drawing, EditStore::DrawingShapeDescriptions, descriptions},
        {PartKind::Drawing, EditStore::DrawingShapeTitles, titles},
        {PartKind::Drawing, EditStore::DrawingShapeTexts, texts},
        {PartKind::Drawing, EditStore::DrawingShapeTextRuns, text_runs},
        {PartKind::Drawing, EditStore::DrawingShapeHidden, hidden},
        {PartKind::Drawing, EditStore::DrawingShapeRotations, rotations},
        {PartKind::Drawing, EditStore::DrawingShapeFlips, flips},
        {PartKind::Drawing, EditStore::DrawingShapeFills, fills},
        {PartKind::Drawing, EditStore::DrawingShapeLineColors, line_colors},
        {PartKind::Drawing, EditStore::DrawingShapeLineWidths, line_widths},
        {PartKind::Drawing, EditStore::DrawingShapeLineDashes, line_dashes},
        {PartKind::Drawing, EditStore::DrawingShapeGeometries, geometries},
    };
}

}  // namespace ooxml_patch
