// The drawing pipeline: anchors, shape names, descriptions, titles, texts,
// text runs, hidden flags, rotations, flips, fills, line colours, line widths,
// line dashes and geometries.
#include "ooxml_patch/patch_steps.h"

namespace ooxml_patch {

PatchTable drawing_patch_steps() { return {}; }

}  // namespace ooxml_patch
