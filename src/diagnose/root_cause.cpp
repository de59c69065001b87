// The code of each recorded failure kind and the suggestions it leads to.
#include <array>
#include <type_traits>

#include <fmt/format.h>

#include "diagnose/diagnosis.h"
#include "diagnose/render.h"

namespace diagnose {

namespace {

namespace res = vm::resolution;

// In the order of the failure-kind variants.
constexpr std::array<std::string_view, 13> CODES = {
    "WORKSHEET_NOT_FOUND",
    "WORKBOOK_NOT_FOUND",
    "ARRAY_INDEX_OUT_OF_BOUNDS",
    "PASTE_SHAPE_MISMATCH",
    "PASTE_WITHOUT_COPY",
    "SHEET_PROTECTED",
    "PASTE_INTO_NON_ANCHOR_MERGED_CELL",
    "PASTE_PARTIAL_MERGED_RANGE",
    "PASTE_MERGE_LAYOUT_MISMATCH",
    "MULTI_AREA_TO_SINGLE_AREA_PASTE",
    "MULTI_AREA_COUNT_MISMATCH",
    "MULTI_AREA_SHAPE_MISMATCH",
    "MULTI_AREA_PASTE_UNSUPPORTED",
};
// Ties the table's length to the variant, so a failure kind added without a code stops the build.
// The order is not checked: a kind inserted in the middle needs its code at the same position, or
// the later kinds report each other's codes.
static_assert(CODES.size() == std::variant_size_v<vm::ResolutionFailureKind>);

// The separator goes before each part but the first, so one part stands alone and an empty list
// gives an empty string.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ", ";
        out += parts[i];
    }
    return out;
}

std::string conflict_list(const std::vector<std::pair<vm::CellPos, vm::CellPos>>& conflicts) {
    return join(conflict_addrs(conflicts));
}

// A close match wins over the list of names; the list appears only where there is no match, and
// with neither the result is empty.
std::vector<std::string> name_suggestions(const vm::ResolutionEvidence& ev) {
    if (ev.suggested) return {fmt::format("did you mean '{}'?", *ev.suggested)};
    if (!ev.available.empty()) return {fmt::format("check the available names: {}", join(ev.available))};
    return {};
}

// Computes the rectangle the paste needs from the source size, swapping rows and columns when
// transposing. A source of 2 rows by 3 columns, transposed onto C5, has height 3 and width 2,
// which gives C5:D7.
std::vector<std::string> shape_suggestions(const res::PasteShapeMismatch& p) {
    const uint64_t height = p.transpose ? p.source_cols : p.source_rows;
    const uint64_t width = p.transpose ? p.source_rows : p.source_cols;
    // Kept in 64 bits so that adding the size to a start near the 32-bit limit does not wrap.
    const uint64_t row = p.destination_first_row, col = p.destination_first_col;
    const std::string top_left = col_to_letters(uint32_t(col)) + std::to_string(row);
    // An empty source gives no bottom-right beyond the top-left cell.
    const uint64_t last_col = col + (width ? width - 1 : 0), last_row = row + (height ? height - 1 : 0);
    // A column beyond 32 bits gets no letters, since the narrowing cast would wrap round and name
    // an unrelated column.
    const std::string bottom_right =
        (last_col <= UINT32_MAX ? col_to_letters(uint32_t(last_col)) : std::string()) + std::to_string(last_row);
    // Both corners are written even when they coincide: a single source cell pasted at C5 gives
    // C5:C5, where rect_addr would give C5.
    return {fmt::format("resize the destination to {}:{}", top_left, bottom_right),
            fmt::format("or specify only the top-left cell {}", top_left)};
}

}  // namespace

// The variant's index selects the code, so the kind must hold a value. The view refers to a string
// literal and outlives the kind.
std::string_view failure_code(const vm::ResolutionFailureKind& kind) { return CODES[kind.index()]; }

// Builds the texts afresh from the recorded kind at each call. Entries that begin with "or"
// continue the one before them, so their order matters.
std::vector<std::string> RootCause::suggestions() const {
    return std::visit(
        [](const auto& k) -> std::vector<std::string> {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, res::WorksheetNotFound> || std::is_same_v<K, res::WorkbookNotFound>) {
                return name_suggestions(k.evidence);
            } else if constexpr (std::is_same_v<K, res::ArrayIndexOutOfBounds>) {
                return {fmt::format("check that '{}' is large enough for index {} (valid range is {} To {})", k.name,
                                    k.index, k.lower, k.upper)};
            } else if constexpr (std::is_same_v<K, res::PasteShapeMismatch>) {
                return shape_suggestions(k);
            } else if constexpr (std::is_same_v<K, res::PasteWithoutCopy>) {
                return {"add a Range(...).Copy before this Paste, or check whether Application.CutCopyMode was "
                        "cleared first"};
            } else if constexpr (std::is_same_v<K, res::SheetProtected>) {
                // The name is already the one the workbook shows, because run_diagnosis replaces
                // the folded name before it builds the RootCause.
                return {fmt::format("unprotect the sheet first: Worksheets(\"{}\").Unprotect", k.sheet)};
            } else if constexpr (std::is_same_v<K, res::PasteIntoNonAnchorMergedCell>) {
                const vm::Rect& m = k.merged;
                // Repeating the first corner as the last makes a one-cell rectangle, which
                // rect_addr writes as a single address: for B2:D4 the second text names B2.
                return {fmt::format("unmerge {} before pasting", rect_addr(m)),
                        fmt::format("or paste into its top-left cell {} instead",
                                    rect_addr(vm::Rect{m.first_row, m.first_col, m.first_row, m.first_col}))};
            } else if constexpr (std::is_same_v<K, res::PastePartialMergedRange>) {
                // All conflicting ranges share one suggestion, joined with commas, rather than
                // getting an entry each.
                return {fmt::format("unmerge {} before pasting, or resize the destination to fully contain it",
                                    conflict_list(k.conflicts))};
            } else if constexpr (std::is_same_v<K, res::PasteMergeLayoutMismatch>) {
                return {fmt::format("unmerge {} before pasting", conflict_list(k.conflicts)),
                        "or make the source and destination merge layouts identical"};
            } else if constexpr (std::is_same_v<K, res::MultiAreaToSingleAreaPaste>) {
                return {"paste each source area separately", "copy a contiguous rectangular range",
                        "use destination areas with matching count and shapes"};
            } else if constexpr (std::is_same_v<K, res::MultiAreaCountMismatch>) {
                return {"match the destination area count to the source area count",
                        "paste each source area separately"};
            } else if constexpr (std::is_same_v<K, res::MultiAreaShapeMismatch>) {
                return {fmt::format("resize destination area {} to match the source area's shape", k.area_index),
                        "paste each source area separately"};
            } else {
                // Makes the last branch name its kind, so a new kind fails to compile here instead
                // of silently receiving this advice.
                static_assert(std::is_same_v<K, res::MultiAreaPasteUnsupported>);
                return {"paste each source area separately"};
            }
        },
        kind);
}

}  // namespace diagnose
