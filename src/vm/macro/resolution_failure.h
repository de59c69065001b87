/*
 * Plain value records, one struct per kind of failure, joined in a variant so that a holder keeps
 * one cause at a time with just the details that belong to it. The Vm holds the latest in an
 * optional, which reset_run empties for nested runs too. NestedState copies the interrupted
 * macro's record before an event handler runs and puts it back afterwards, so a handler's own
 * failure does not replace it.
 */
#pragma once
// Why the last name resolution or paste of a macro failed, kept for the
// macro diagnosis.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vm/model/geometry.h"
#include "vm/model/source_location.h"

namespace vm {

// Both not-found structs wrap this same evidence, so only the variant's alternative tells a
// missing worksheet from a missing workbook.
struct ResolutionEvidence {
    std::string expression;
    std::string requested;
    std::vector<std::string> available;
    std::optional<std::string> suggested;
};

namespace resolution {
struct WorksheetNotFound { ResolutionEvidence evidence; };
struct WorkbookNotFound { ResolutionEvidence evidence; };
// The bounds are signed because VBA allows negative ones: for Dim a(-2 To 3), lower is -2, upper
// is 3, and index 4 is outside.
struct ArrayIndexOutOfBounds { std::string name; int64_t index = 0, lower = 0, upper = 0; };
struct PasteShapeMismatch {
    std::string source_address, destination_address;
    std::optional<SourceOffsets> copy_span;  // the Copy statement the paste used
    uint32_t source_rows = 0, source_cols = 0, destination_rows = 0, destination_cols = 0;
    uint32_t destination_first_row = 0, destination_first_col = 0;
    bool transpose = false;
};
struct PasteWithoutCopy { std::string destination_address; };
struct SheetProtected { std::string sheet; };
struct PasteIntoNonAnchorMergedCell {
    std::string destination_address, destination_sheet;
    // Both ends of a Rect are inclusive, as cells_of counts them: rows 2 to 4 are three rows.
    Rect merged;
    std::optional<SourceOffsets> copy_span;  // the Copy statement the paste used
};
struct PastePartialMergedRange {
    std::string destination_address, destination_sheet;
    std::vector<std::pair<CellPos, CellPos>> conflicts;
    std::optional<SourceOffsets> copy_span;  // the Copy statement the paste used
};
struct PasteMergeLayoutMismatch {
    std::string source_address, source_sheet, destination_address, destination_sheet;
    std::vector<std::pair<CellPos, CellPos>> conflicts;
    std::optional<SourceOffsets> copy_span;  // the Copy statement the paste used
};
struct MultiAreaToSingleAreaPaste { std::vector<Rect> source_areas, destination_areas; };
struct MultiAreaCountMismatch { std::vector<Rect> source_areas, destination_areas; };
struct MultiAreaShapeMismatch { Rect source_area, destination_area; size_t area_index = 0; };
struct MultiAreaPasteUnsupported { std::vector<Rect> source_areas, destination_areas; };
}  // namespace resolution

using ResolutionFailureKind =
    std::variant<resolution::WorksheetNotFound, resolution::WorkbookNotFound, resolution::ArrayIndexOutOfBounds,
                 resolution::PasteShapeMismatch, resolution::PasteWithoutCopy, resolution::SheetProtected,
                 resolution::PasteIntoNonAnchorMergedCell, resolution::PastePartialMergedRange,
                 resolution::PasteMergeLayoutMismatch, resolution::MultiAreaToSingleAreaPaste,
                 resolution::MultiAreaCountMismatch, resolution::MultiAreaShapeMismatch,
                 resolution::MultiAreaPasteUnsupported>;

}  // namespace vm
