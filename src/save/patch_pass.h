#pragma once
// The pending chart, drawing and pivot edits at an XLSX save: the checks made
// before anything is written, and the pass that runs each carried part with
// pending work through the patchers of its kind.
#include <optional>
#include <string>
#include <string_view>

#include "ooxml_patch/patch_steps.h"
#include "reader/package_parts.h"
#include "types/result.h"
#include "vm/objects/edit_stores.h"

namespace vm {
class Vm;
}

namespace save {

struct SourcePackage;

// Every part a store names must be an entry of the package, stores checked
// in order and each store's parts in its own order; the first missing one is
// the save's failure. A model without a package checks against no entries.
verdamo_types::Status check_pending_edit_parts(const vm::Vm& vm, const reader::RawEntries& entries);
// The same check for the stores' edits of one part.
verdamo_types::Status check_pending_edit_part(const vm::Vm& vm, const reader::RawEntries& entries,
                                              std::string_view part);

// Sheets were renamed, or cells moved or shifted within their sheets, and
// nothing else changed the layout: chart formulas and pivot cache sources
// follow at save.
bool charts_follow_edits(const vm::Vm& vm);

// Refuses, rather than drop an edit, while a store holding edits has no
// registered step, or sheets were renamed in a package with charts or pivot
// caches whose sheet-name step is not registered.
verdamo_types::Status check_patchers_registered(const vm::Vm& vm, const reader::RawEntries& entries, bool renamed,
                                                const ooxml_patch::PatchTable& steps);

class PatchPass {
public:
    // `only`: the edits to apply in place of the model's queued ones (a
    // setter's call tried); it outlives the pass.
    PatchPass(const vm::Vm& vm, bool renamed, const ooxml_patch::PatchTable& steps,
              const std::map<std::string, std::string>* rel_texts = nullptr,
              const vm::PartEditsSnapshot* only = nullptr);

    // The pipeline a carried entry goes through, if any.
    std::optional<vm::PartKind> kind_of(std::string_view name) const;
    // The entry read once from the package, checked to be UTF-8 and passed
    // through the steps of its kind; nothing when they leave it unchanged. A
    // step's failure names the part: "xl/charts/chart1.xml: series 3: ...".
    verdamo_types::Result<std::optional<std::string>> patch(SourcePackage& src, vm::PartKind kind,
                                                            const std::string& name) const;

private:
    // An edit or a created chart of the queue names the drawing.
    bool drawing_queued(std::string_view name) const;

    const vm::Vm& vm_;
    vm::QueuedEdits queued_;
    bool renamed_;
    const ooxml_patch::PatchTable& steps_;
    const std::map<std::string, std::string>* rel_texts_;
    bool chart_pending_ = false;
    bool pivot_pending_ = false;
    bool drawing_pending_ = false;
};

}  // namespace save
