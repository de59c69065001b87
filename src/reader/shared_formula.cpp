#include "reader/shared_formula.h"

#include <vector>

#include "formula/rewrite.h"
#include "types/address.h"

namespace reader {

namespace {

using formula::rewrite::format_cell_ref;
using formula::rewrite::TextPatch;

// A moved coordinate, or nothing when it leaves the grid.
std::optional<uint32_t> moved(uint32_t v, int64_t by, bool absolute, uint32_t max) {
    if (absolute) return v;
    int64_t n = int64_t(v) + by;
    if (n < 1 || n > int64_t(max)) return std::nullopt;
    return static_cast<uint32_t>(n);
}

}  // namespace

std::optional<std::string> SharedFormulaMaster::formula_at(uint32_t row, uint32_t col) {
    if (!parsed_) {
        parsed_ = true;
        auto r = formula::parser::parse_with_refs(text_);
        if (r) refs_ = std::move(r).value();
    }
    if (!refs_) return std::nullopt;
    const int64_t dr = int64_t(row) - row_, dc = int64_t(col) - col_;
    if ((dr == 0 && dc == 0) || refs_->refs.empty()) return text_;
    using verdamo_types::MAX_COLS;
    using verdamo_types::MAX_ROWS;
    std::vector<TextPatch> patches;
    for (const auto& occ : refs_->refs) {
        auto sc = moved(occ.start_col, dc, occ.start_col_abs, MAX_COLS);
        auto sr = moved(occ.start_row, dr, occ.start_row_abs, MAX_ROWS);
        if (!occ.is_range()) {
            if (!sc || !sr) {
                patches.push_back({occ.span.start, occ.span.end, "#REF!"});
            } else if (*sc != occ.start_col || *sr != occ.start_row) {
                patches.push_back({occ.span.start, occ.span.end,
                                   format_cell_ref(*sc, *sr, occ.start_col_abs, occ.start_row_abs)});
            }
            continue;
        }
        auto ec = moved(occ.end_col, dc, occ.end_col_abs, MAX_COLS);
        auto er = moved(occ.end_row, dr, occ.end_row_abs, MAX_ROWS);
        if (!sc || !sr || !ec || !er) {
            patches.push_back({occ.span.start, occ.span.end, "#REF!"});
            continue;
        }
        if (*sc != occ.start_col || *sr != occ.start_row)
            patches.push_back({occ.start_span.start, occ.start_span.end,
                               format_cell_ref(*sc, *sr, occ.start_col_abs, occ.start_row_abs)});
        if (*ec != occ.end_col || *er != occ.end_row)
            patches.push_back({occ.end_span.start, occ.end_span.end,
                               format_cell_ref(*ec, *er, occ.end_col_abs, occ.end_row_abs)});
    }
    if (patches.empty()) return text_;
    return formula::rewrite::apply_patches(formula::parser::formula_body(text_), std::move(patches));
}

}  // namespace reader
