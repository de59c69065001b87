#pragma once
// A chart, drawing or pivot edit tried when it is queued: what a setter's
// call added or changed for a part, with the part's edits it may rely on, goes
// through the part's pipeline as the next save would put it, on the part as
// the loaded package holds it. What the save would refuse is refused at the
// call, and nothing is written.
#include <string_view>

#include "ooxml_patch/patch_steps.h"
#include "types/result.h"
#include "vm/objects/edit_stores.h"

namespace vm {
class Vm;
}

namespace save {

// The part must be in the package; the edits to try (vm::part_edits_to_try)
// must apply, and the result be a part a save may write. The failure names
// the part, and the series, axis, anchor or field where the patchers know it.
// A model whose source is no .xlsx or .xlsm package has no part an edit could
// change.
verdamo_types::Status try_part_edits(const vm::Vm& vm, std::string_view part, const vm::PartEditsSnapshot& edits,
                                     const ooxml_patch::PatchTable& steps = ooxml_patch::patch_steps());

}  // namespace save
