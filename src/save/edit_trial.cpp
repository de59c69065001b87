#include "save/edit_trial.h"

#include <map>

#include <fmt/format.h>

#include "ooxml_patch/created_chart.h"
#include "reader/package_parts.h"
#include "save/part_check.h"
#include "save/patch_pass.h"
#include "save/source_package.h"
#include "save/xlsx_plan.h"
#include "types/unicode.h"
#include "vm/objects/chart_create.h"
#include "vm/vm.h"

namespace save {

using verdamo_types::Status;

Status try_part_edits(const vm::Vm& vm, std::string_view part, const vm::PartEditsSnapshot& edits,
                      const ooxml_patch::PatchTable& steps) {
    if (!vm.source_path) return {};
    // Without a package a save checks the edits against no parts: all refused.
    if (!has_source_package(vm)) return check_pending_edit_part(vm, {}, part);
    std::shared_ptr<SourcePackage> src = VD_TRY(open_source_listing(vm));
    VD_CHECK(check_pending_edit_part(vm, src->entries, part));
    // The relationships a created chart numbers its id from, as the save keeps them.
    std::map<std::string, std::string> rel_texts;
    const std::string rels_name = reader::part_rels_name(part);
    if (src->entries.count(rels_name))
        if (std::string text = VD_TRY(read_source_entry(*src, rels_name)); verdamo_types::utf8_valid(text))
            rel_texts.emplace(rels_name, std::move(text));
    const PatchPass pass(vm, charts_follow_edits(vm), steps, &rel_texts, &edits);
    const std::optional<vm::PartKind> kind = pass.kind_of(part);
    if (!kind) return {};
    std::optional<std::string> patched = VD_TRY(pass.patch(*src, *kind, std::string(part)));
    if (patched) VD_CHECK(check_written_part(part, *patched, written_part_counts(part)));
    // The charts created in a drawing: their own parts, and the drawing's
    // relationships numbered as the save numbers them.
    auto rels = rel_texts.find(rels_name);
    std::string with = rels == rel_texts.end() ? std::string() : rels->second;
    const uint64_t base = ooxml_patch::created_chart_rid_base(with);
    uint64_t earlier = 0;
    for (const vm::ChartCreation& created : edits.creations) {
        if (created.drawing_part != part) continue;
        const std::string chart = vm::created_chart_part(created);
        VD_CHECK(check_written_part(chart, ooxml_patch::render_created_chart_xml(created), written_part_counts(chart)));
        if (rels == rel_texts.end()) continue;
        auto added = ooxml_patch::append_created_chart_relationship(with, fmt::format("rId{}", base + ++earlier), chart);
        if (!added) return verdamo_types::failf("{}: {}", part, added.error());
        with = std::move(*added);
    }
    if (earlier) VD_CHECK(check_written_part(rels_name, with));
    return {};
}

}  // namespace save
