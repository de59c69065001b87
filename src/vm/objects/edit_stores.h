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

bool store_empty(const Vm& vm, EditStore store);
// The store holds an edit for the part (for created charts: one anchored in it).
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

// Drops every edit queued for the part, in every store, and the charts
// created in it (a drawing) or under its path (a created chart); answers how
// many stores and created charts held one (0: nothing was queued).
size_t discard_part_edits(Vm& vm, std::string_view part);

}  // namespace vm
