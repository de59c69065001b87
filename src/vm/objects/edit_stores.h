#pragma once
// The chart, drawing and pivot edit stores by name, so the saver can walk
// them as a table: which pipeline each one feeds, whether it holds anything,
// and whether it holds an edit for a given part.
#include <cstdint>
#include <string_view>
#include <vector>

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

}  // namespace vm
