#pragma once
// The chart, drawing and pivot edit stores by name, so the saver can walk
// them as a table: which pipeline each one feeds, whether it holds anything,
// and whether it holds an edit for a given part.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vm/objects/chart_edits.h"

namespace vm {

class Vm;

// The kinds of package part the edits address, each patched by its own pipeline.
enum class PartKind : uint8_t { Chart, PivotCache, Drawing };

// Every store, in the order the saver checks their parts exist.
enum class EditStore : uint8_t {
    ChartSeries,
    ChartCreations,  // the list of created charts, by drawing part
    ChartSeriesLineColors,
    ChartSeriesFillColors,
    ChartTitles,
    ChartLegendPositions,
    ChartStyles,
    ChartAxisTitles,
    ChartLegendOverlays,
    ChartDataLabels,
    PivotSources,
    DrawingAnchors,
    DrawingShapeNames,
    DrawingShapeDescriptions,
    DrawingShapeTitles,
    DrawingShapeTexts,
    DrawingShapeTextRuns,
    DrawingShapeHidden,
    DrawingShapeRotations,
    DrawingShapeFlips,
    DrawingShapeFills,
    DrawingShapeLineColors,
    DrawingShapeLineWidths,
    DrawingShapeLineDashes,
    DrawingShapeGeometries,
};

struct EditStoreInfo {
    EditStore store;
    PartKind kind;  // the pipeline whose parts the edits change
};

// All stores in EditStore order. Created charts feed the drawing pipeline.
const std::vector<EditStoreInfo>& edit_stores();

// The queued edits a pipeline reads: the model's own, or the few of one part
// a setter's call tries.
struct QueuedEdits {
    const ChartEditMaps& edits;
    const std::vector<ChartCreation>& creations;
};
QueuedEdits queued_edits(const Vm& vm);

bool store_empty(const QueuedEdits& queued, EditStore store);
bool store_empty(const Vm& vm, EditStore store);
// The store holds an edit for the part (for created charts: one anchored in it).
bool store_has_part(const QueuedEdits& queued, EditStore store, std::string_view part);
bool store_has_part(const Vm& vm, EditStore store, std::string_view part);
// The parts the store names, in its order (created charts: their drawings in
// creation order, repeats included).
std::vector<std::string_view> store_parts(const Vm& vm, EditStore store);

// Every edit queued for one part and the created-chart list, as they stood
// before a setter: a refused edit is undone by putting them back.
struct PartEditsSnapshot {
    ChartEditMaps edits;  // the part's entries only
    std::vector<ChartCreation> creations;
};
PartEditsSnapshot snapshot_part_edits(const Vm& vm, std::string_view part);
void restore_part_edits(Vm& vm, std::string_view part, PartEditsSnapshot snapshot);
inline QueuedEdits queued_edits(const PartEditsSnapshot& s) { return {s.edits, s.creations}; }

// What a setter's call must be tried with, against `before` (its snapshot):
// the part's edits at every position (series, axis, anchor) the call added
// or changed, in every store, and the part's whole-part edits (title, legend,
// labels, pivot source), some of which make elements others need; and the
// charts created in it that the call added or changed. Edits at other
// positions touch other elements and were tried when made, so a call patches
// its part with a few edits however many the part holds.
PartEditsSnapshot part_edits_to_try(const Vm& vm, std::string_view part, const PartEditsSnapshot& before);

// Drops every edit queued for the part, in every store, and the charts
// created in it (a drawing) or under its path (a created chart); answers how
// many stores and created charts held one (0: nothing was queued).
size_t discard_part_edits(Vm& vm, std::string_view part);

}  // namespace vm
