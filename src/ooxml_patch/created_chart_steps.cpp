// After the drawing steps: the anchors of the charts created on the drawing,
// in creation order, so the drawing steps' anchor indices count only the
// source's anchors.
#include <fmt/format.h>

#include "ooxml_patch/created_chart.h"
#include "ooxml_patch/patch_steps.h"
#include "reader/package_parts.h"
#include "vm/objects/chart_create.h"
#include "vm/vm.h"

namespace ooxml_patch {

namespace {

using verdamo_types::failf;
using verdamo_types::Result;

Result<std::string> created_anchors(std::string_view text, const PatchInput& in) {
    const std::string rels_name = reader::part_rels_name(in.part);
    const std::string* rels = nullptr;
    if (in.rel_texts)
        if (auto it = in.rel_texts->find(rels_name); it != in.rel_texts->end()) rels = &it->second;
    if (!rels) return failf("drawing relationships are missing: {}", rels_name);
    const uint64_t base = created_chart_rid_base(*rels);
    std::string out(text);
    uint64_t earlier = 0;
    for (const vm::ChartCreation& chart : in.creations) {
        if (chart.drawing_part != in.part) continue;
        const std::string rel_id = fmt::format("rId{}", base + earlier + 1);
        out = VD_TRY(append_created_chart_to_drawing(out, rel_id, vm::created_chart_part(chart), chart,
                                                     chart.number - 1));
        ++earlier;
    }
    return out;
}

}  // namespace

PatchTable created_chart_patch_steps() {
    return {{vm::PartKind::Drawing, vm::EditStore::ChartCreations, created_anchors}};
}

}  // namespace ooxml_patch
