/*
 * Checks a requested change to a pivot cache part and records it in chart_edits.pivot_sources.
 * Each setter first asks check_edit_target, then tests the values it was given, and writes only
 * when the checks pass, so a failed call leaves the records as they were. A source edit starts a
 * fresh record, while a caption or the refresh flag is added to the present one, so the source has
 * to be set first.
 */
#include "vm/objects/pivot_setters.h"

#include "types/address.h"
#include "types/unicode.h"
#include "vm/objects/edit_rules.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Status;

namespace {

// Counted in characters, as sheet names are everywhere.
constexpr size_t PIVOT_SHEET_MAX_CHARS = 31;

// One cell or two joined by ':', each inside the grid (A1..XFD1048576): a
// cache refreshes from no other source.
bool grid_range(std::string_view text) {
    // A text that does not parse gives false before either corner is read.
    auto r = verdamo_types::parse_range_addr(text);
    return r && verdamo_types::on_grid(r->first) && verdamo_types::on_grid(r->second);
}

}  // namespace

Status set_pivot_worksheet_source(Vm& vm, std::string_view cache_part, const std::optional<std::string>& sheet,
                                  const std::optional<std::string>& reference) {
    VD_CHECK(check_edit_target(vm, EditKind::PivotSource, cache_part));
    if (sheet) {
        // Trimming serves only the test for emptiness: a name of blanks is refused, but otherwise
        // surrounding blanks count towards the length.
        if (verdamo_types::trim_ws(*sheet).empty() || verdamo_types::cp_count(*sheet) > PIVOT_SHEET_MAX_CHARS)
            return fail("Pivot worksheet source sheet must be 1..=31 bytes");
        if (has_control_char(*sheet)) return fail("Pivot worksheet source sheet contains a control character");
        if (!vm.sheet_exists(verdamo_types::sheet_key(*sheet)))
            return failf("Sheet '{}' not found", *sheet);
    }
    if (!sheet && !reference) return fail("at least one Pivot worksheet source field is required");
    if (reference && !(is_plain_text(*reference, 1, EDIT_TEXT_MAX_BYTES) && grid_range(*reference)))
        return fail("Pivot worksheet source ref must be a valid A1 range");
    put_edit(vm.chart_edits.pivot_sources, cache_part, PivotWorksheetSourceEdit{sheet, reference, {}, std::nullopt});
    return {};
}

Status set_pivot_cache_field_caption(Vm& vm, std::string_view cache_part, size_t field_index,
                                     std::string_view caption) {
    VD_CHECK(check_edit_target(vm, EditKind::PivotCache, cache_part));
    if (!is_plain_text(caption, 1, EDIT_TEXT_MAX_BYTES))
        return fail("Pivot cache field caption must be 1..=16KiB and contain no control characters");
    // Captions are keyed by field index: a second one for the same field replaces the first, and
    // other fields keep theirs.
    edit_record(vm.chart_edits.pivot_sources, cache_part).field_captions[field_index] = std::string(caption);
    return {};
}

Status set_pivot_cache_refresh_on_load(Vm& vm, std::string_view cache_part, bool enabled) {
    VD_CHECK(check_edit_target(vm, EditKind::PivotCache, cache_part));
    edit_record(vm.chart_edits.pivot_sources, cache_part).refresh_on_load = enabled;
    return {};
}

}  // namespace vm
