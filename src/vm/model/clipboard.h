#pragma once
// What a macro's Copy left for a later Paste: the values of each copied area,
// and the formulas among its cells, which a paste moves as a fill moves them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "types/variant.h"
#include "vm/model/geometry.h"
#include "vm/model/source_location.h"

namespace vm {

using ValueGrid = std::vector<std::vector<verdamo_types::Variant>>;

// A formula cell of a copied area: its place inside the area, 0-based, and
// its meaning (a dynamic-array formula stays one where it is pasted).
struct CopiedFormula {
    size_t area = 0;
    uint32_t row = 0, col = 0;
    std::string text;
    bool dynamic = false;
};

// What a paste takes from the clipboard: everything (values and formulas),
// or the values alone; with number formats or without (the destination's
// stay); with skip_blanks a source blank leaves its destination cell as it
// was.
struct PasteOptions {
    bool transpose = false;
    bool values_only = false;
    bool skip_blanks = false;
    bool number_formats = true;
};

struct ClipboardState {
    // The source as the copying statement named it; paste resolves it again
    // for the merge-layout check.
    std::string source_address;
    std::string source_sheet;
    ValueGrid values;  // the single area's grid; empty when several areas were copied
    std::vector<Rect> areas;
    std::vector<ValueGrid> area_values;
    std::vector<CopiedFormula> formulas;  // by area, then row by row
    // Each area's cells a formula of the same area spilled into, row by row
    // (empty when it has none): a paste of the formula spills there again,
    // so they take no value of their own; a paste of values gives them theirs.
    std::vector<std::vector<bool>> area_spilled;
    // Each area's number formats by their cell inside it, 0-based; a cell
    // without one shows General.
    std::vector<std::map<std::pair<uint32_t, uint32_t>, std::string>> area_formats;
    std::optional<SourceOffsets> copy_span;            // the copying statement's, when a macro ran it
    std::pair<uint32_t, uint32_t> first_area_size;    // rows, columns
};

}  // namespace vm
