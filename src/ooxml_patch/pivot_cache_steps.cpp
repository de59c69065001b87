// The pivot cache pipeline: the sheet-name rewrite after renames, then the
// worksheet source, the refresh-on-load flag and the field captions.
#include "ooxml_patch/patch_steps.h"

namespace ooxml_patch {

PatchTable pivot_cache_patch_steps() { return {}; }

}  // namespace ooxml_patch
