#pragma once
// The registered patchers. A save passes every carried chart, pivot cache or
// drawing part with pending work through the steps of its kind, in table
// order, each on the text the previous one produced; a step runs only when its
// store holds an edit for the part (a sheet-name step: when sheets were
// renamed). The first failure ends the save with the step's message.
//
// Each kind keeps its steps in its own file (chart_steps.cpp,
// pivot_cache_steps.cpp, drawing_steps.cpp, and created_chart_steps.cpp for
// the anchors of new charts, which follow the drawing steps); a new patcher
// is one row there.
// While a non-empty store has no step, a save refuses rather than drop it.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"
#include "vm/objects/edit_stores.h"

namespace vm {
class Vm;
}

namespace ooxml_patch {

// What a step sees besides the part's text.
struct PatchInput {
    const vm::Vm& vm;
    // The edits to apply: the model's queued ones at save, a few of them when
    // a setter's call is tried.
    const vm::ChartEditMaps& edits;
    const std::vector<vm::ChartCreation>& creations;
    std::string_view part;  // the entry name, the key of the stores
    bool sheets_renamed;    // sheet names inside the part need rewriting
    // The kept texts of the carried relationship parts, by name, as the
    // source holds them (created charts number their ids from these).
    const std::map<std::string, std::string>* rel_texts = nullptr;
};

// The new text, or the message that ends the save.
using PatchFn = verdamo_types::Result<std::string> (*)(std::string_view text, const PatchInput& in);

struct PatchStep {
    vm::PartKind kind;
    // The store whose entry for the part makes the step run; none for the
    // step that rewrites sheet names after renames.
    std::optional<vm::EditStore> store;
    PatchFn apply;
};

using PatchTable = std::vector<PatchStep>;

// The part's entry in a store; a step runs only when there is one.
template <typename Map>
const auto& edits_of(const Map& store, std::string_view part) {
    return store.find(part)->second;
}

// The patcher run over the part's edits one position at a time, in the order
// it applies them itself, so a failure names the position it failed at:
// "series 3: chart series marker is missing".
template <typename T, typename Patch>
verdamo_types::Result<std::string> each_position(std::string_view text, const std::map<size_t, T>& edits,
                                                 std::string_view what, bool highest_first, Patch&& patch) {
    std::string out(text);
    auto one = [&](const std::pair<const size_t, T>& entry) -> verdamo_types::Status {
        verdamo_types::Result<std::string> r = patch(std::string_view(out), std::map<size_t, T>{entry});
        if (!r) return verdamo_types::failf("{} {}: {}", what, entry.first, r.error());
        out = std::move(*r);
        return {};
    };
    if (highest_first) {
        for (auto it = edits.rbegin(); it != edits.rend(); ++it) VD_CHECK(one(*it));
    } else {
        for (const auto& entry : edits) VD_CHECK(one(entry));
    }
    return out;
}

// Each kind's steps, in pipeline order.
PatchTable chart_patch_steps();
PatchTable pivot_cache_patch_steps();
PatchTable drawing_patch_steps();
PatchTable created_chart_patch_steps();

// All registered steps, the kinds one after another.
const PatchTable& patch_steps();

// A step of the kind is registered for the store (none: the sheet-name step).
bool has_step(const PatchTable& table, vm::PartKind kind, std::optional<vm::EditStore> store);

}  // namespace ooxml_patch
