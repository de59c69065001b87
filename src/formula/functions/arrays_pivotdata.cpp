// GETPIVOTDATA: one value read out of a pivot layout standing in the sheet as
// plain cells, found by its data field header and (field, item) pairs within
// a 256-row by 64-column window from the anchor.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formula/eval/dispatch.h"
#include "formula/eval/reference.h"
#include "formula/eval/evaluate.h"
#include "formula/functions/arrays.h"
#include "types/address.h"
#include "types/unicode.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;

namespace {

constexpr uint64_t WINDOW_ROWS = 256, WINDOW_COLS = 64;
constexpr uint64_t LAST_ROW = verdamo_types::MAX_ROWS - 1, LAST_COL = verdamo_types::MAX_COLS - 1;

struct Window {
    uint32_t r0, c0, r1, c1;  // inclusive bounds, stopping at the largest row or column
};

const Variant* cell_at(const CellMap& cells, uint32_t r, uint32_t c) {
    const auto* content = cells.find(r, c);
    return content ? &content->value : nullptr;
}

// The cell's text, when it holds one.
const std::string* text_at(const CellMap& cells, uint32_t r, uint32_t c) {
    const Variant* v = cell_at(cells, r, c);
    return v && v->is_str() ? &v->as_str() : nullptr;
}

// Texts of equal byte length equal ignoring ASCII case, else variant_eq
// (a missing cell reads as Empty).
bool item_matches(const CellMap& cells, uint32_t r, uint32_t c, const Variant& item) {
    const Variant* v = cell_at(cells, r, c);
    static const Variant empty;
    return variant_eq(v ? *v : empty, item);
}

// A header naming the data field: the field alone or after "sum of " and
// the like, ignoring surrounding white space and ASCII case.
bool names_data_field(std::string_view header, std::string_view field) {
    static constexpr std::array<std::string_view, 6> PREFIXES = {"sum of ",     "count of ",   "min of ",
                                                                 "max of ",     "average of ", "product of "};
    const std::string h = verdamo_types::ascii_lower(verdamo_types::trim_ws(header));
    if (h == field) return true;
    for (auto p : PREFIXES)
        if (h.size() == p.size() + field.size() && h.starts_with(p) && h.ends_with(field)) return true;
    return false;
}

bool is_grand_total(const std::string* s) { return s && verdamo_types::ascii_iequals(*s, "Grand Total"); }

// The trimmed text of a name argument; nothing (#VALUE!) when it is no text
// or blank.
Result<std::optional<std::string>> name_arg(const CallContext& ctx, size_t i) {
    const Variant v = VD_TRY(ctx.eval(i));
    if (!v.is_str()) return std::optional<std::string>();
    const std::string_view t = verdamo_types::trim_ws(v.as_str());
    if (t.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(t));
}

Result<Variant> func_getpivotdata(const CallContext& ctx) {
    const size_t n = ctx.argc();
    if (n % 2 != 0 || n < 2 || n > 254) return fail("GETPIVOTDATA requires 2 to 254 arguments with field/item pairs");
    const auto data_field = VD_TRY(name_arg(ctx, 0));
    if (!data_field) return Variant::error(ExcelError::Value);
    const std::string field_key = verdamo_types::ascii_lower(*data_field);

    // The anchor: a reference's first cell, on its sheet.
    const AreaArg anchor = VD_TRY(area_arg(ctx.arg(1), ctx.cells));
    if (!anchor.is_area()) return Variant::error(ExcelError::Ref);
    const uint32_t r0 = anchor.area->top, c0 = anchor.area->left;
    const Window w{r0, c0, uint32_t(std::min<uint64_t>(uint64_t(r0) + WINDOW_ROWS - 1, LAST_ROW)),
                   uint32_t(std::min<uint64_t>(uint64_t(c0) + WINDOW_COLS - 1, LAST_COL))};
    const CellMap& cells = *anchor.area->cells;

    std::optional<uint32_t> dc;
    for (uint64_t c = w.c0; c <= w.c1 && !dc; ++c)
        if (const auto* t = text_at(cells, w.r0, uint32_t(c)); t && names_data_field(*t, field_key)) dc = uint32_t(c);
    if (!dc) return Variant::error(ExcelError::Ref);

    std::optional<uint32_t> row;
    uint32_t col = *dc;  // unset while it still equals the data column
    for (size_t p = 2; p < n; p += 2) {
        const auto field = VD_TRY(name_arg(ctx, p));
        if (!field) return Variant::error(ExcelError::Value);
        const Variant item = VD_TRY(ctx.eval(p + 1));

        std::optional<std::pair<uint32_t, uint32_t>> header;
        for (uint64_t r = w.r0; r <= w.r1 && !header; ++r)
            for (uint64_t c = w.c0; c <= w.c1 && !header; ++c)
                if (const auto* t = text_at(cells, uint32_t(r), uint32_t(c));
                    t && verdamo_types::ascii_iequals(*t, *field))
                    header = std::make_pair(uint32_t(r), uint32_t(c));
        if (!header) return Variant::error(ExcelError::Ref);
        const auto [fr, fc] = *header;

        std::optional<uint32_t> below, right;
        for (uint64_t r = uint64_t(fr) + 1; r <= w.r1 && !below; ++r)
            if (item_matches(cells, uint32_t(r), fc, item)) below = uint32_t(r);
        for (uint64_t c = uint64_t(fc) + 1; c <= w.c1 && !right; ++c)
            if (item_matches(cells, fr, uint32_t(c), item)) right = uint32_t(c);
        if (!below && !right) return Variant::error(ExcelError::Ref);
        if (below) {
            if (row && *row != *below) return Variant::error(ExcelError::Ref);
            row = below;
        }
        if (right) {
            if (col == *dc) col = *right;
            else if (col != *right) return Variant::error(ExcelError::Ref);
        }
    }

    uint32_t result_row, result_col = col;
    if (row) {
        result_row = *row;
    } else {
        std::optional<uint32_t> gr, gc;
        for (uint64_t r = uint64_t(w.r0) + 1; r <= w.r1 && !gr; ++r)
            if (is_grand_total(text_at(cells, uint32_t(r), w.c0))) gr = uint32_t(r);
        if (!gr) return fail("GETPIVOTDATA: Grand Total is not visible");
        result_row = *gr;
        if (col == *dc) {
            for (uint64_t c = w.c0; c <= w.c1 && !gc; ++c)
                if (is_grand_total(text_at(cells, w.r0, uint32_t(c)))) gc = uint32_t(c);
            if (gc) result_col = *gc;
        }
    }
    const Variant* v = cell_at(cells, result_row, result_col);
    return v ? *v : Variant();
}

}  // namespace

void register_arrays_pivotdata_functions(Registry& r) { r.add(Op::Getpivotdata, func_getpivotdata); }

}  // namespace formula::eval
