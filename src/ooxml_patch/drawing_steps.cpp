// The drawing pipeline: anchors, shape names, descriptions, titles, texts,
// text runs, hidden flags, rotations, flips, fills, line colours, line widths,
// line dashes and geometries.
#include "ooxml_patch/drawing_patchers.h"
#include "ooxml_patch/patch_steps.h"
#include "vm/vm.h"

namespace ooxml_patch {

namespace {

using vm::EditStore;
using vm::PartKind;

const vm::ChartEditMaps& stores(const PatchInput& in) { return in.vm.chart_edits; }

Result<std::string> anchors(std::string_view text, const PatchInput& in) {
    return rewrite_drawing_anchors(text, edits_of(stores(in).drawing_anchors, in.part));
}
}  // namespace

PatchTable drawing_patch_steps() {
    return {
        {PartKind::Drawing, EditStore::DrawingAnchors, anchors},
    };
}

}  // namespace ooxml_patch
