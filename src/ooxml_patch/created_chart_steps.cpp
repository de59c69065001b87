// After the drawing steps: the anchors of the charts created on the drawing,
// in creation order.
#include "ooxml_patch/patch_steps.h"

namespace ooxml_patch {

PatchTable created_chart_patch_steps() { return {}; }

}  // namespace ooxml_patch
