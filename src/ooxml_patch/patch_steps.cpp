/*
 * Joins the steps of each kind into one table, built on first use and shared by later callers, and
 * answers whether a table holds a step.
 */
#include "ooxml_patch/patch_steps.h"

#include <algorithm>

namespace ooxml_patch {

const PatchTable& patch_steps() {
    static const PatchTable table = [] {
        PatchTable out;
        for (PatchTable part : {chart_patch_steps(), pivot_cache_patch_steps(), drawing_patch_steps(),
                                created_chart_patch_steps()})
            out.insert(out.end(), part.begin(), part.end());
        return out;
    }();
    return table;
}

bool has_step(const PatchTable& table, vm::PartKind kind, std::optional<vm::EditStore> store) {
    // An empty store matches just the steps registered without one.
    return std::any_of(table.begin(), table.end(),
                       [&](const PatchStep& s) { return s.kind == kind && s.store == store; });
}

}  // namespace ooxml_patch
