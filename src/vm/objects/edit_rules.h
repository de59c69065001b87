#pragma once
// What every chart, drawing and pivot setter checks, in this order: the model
// was loaded from a file, the part path is of the setter's kind, then the
// setter's own value checks (text limits count UTF-8 bytes; free text refuses
// control characters). And how an edit joins its store: a later value
// replaces an earlier one, while record stores (series, data labels, pivot
// caches) keep the fields the later setter does not write.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"
#include "vm/objects/chart_edits.h"
#include "vm/objects/edit_stores.h"

namespace vm {

class Vm;

// The edits a setter makes, for the refusal on a model not loaded from a file.
enum class EditKind : uint8_t {
    ChartSeries,  // formulas, name formula, flags and colours
    ChartSeriesMarker,
    ChartSeriesCache,
    ChartTitle,
    ChartAxisTitle,
    ChartStyle,
    ChartLegendPosition,
    ChartLegendOverlay,
    ChartDataLabels,
    ChartCreation,
    PivotSource,
    PivotCache,
    DrawingAnchor,
    DrawingShape,
};

// Free text of at most this many bytes, unless a setter says otherwise.
inline constexpr size_t EDIT_TEXT_MAX_BYTES = 16384;

PartKind part_kind_of(EditKind kind);
// Paths are compared byte for byte, never normalised.
bool is_part_path(PartKind kind, std::string_view path);

// The first two checks every setter makes: a source path is recorded (a model
// loaded from .ods passes), then the path is of the kind's part.
verdamo_types::Status check_edit_target(const Vm& vm, EditKind kind, std::string_view part);

// A code point below 32 or in 127..=159 (tab, line feed and carriage return included).
bool has_control_char(std::string_view text);
// min_bytes..=max_bytes of UTF-8 and no control character.
bool is_plain_text(std::string_view text, size_t min_bytes, size_t max_bytes);

// A chart's reference formula, as given to a setter ("Data!$B$2:$B$9",
// "(Data!$A$1,Data!$A$3)", "Data!Sales", "[1]Data!$B$2:$B$5"): 1..=16,384
// bytes without control characters, cells of the grid (A1:XFD1048576) or a
// defined name, under the qualifier of a sheet the workbook has or of a
// sheet of a workbook it links, alone or in a union in parentheses. `what`
// names it in the messages: "chart {what} formula ..."; a formula that is no
// such reference is refused after `context`, the part and the series it was
// given for, and ends with the formula.
verdamo_types::Status check_chart_reference(const Vm& vm, std::string_view what, std::string_view formula,
                                            std::string_view context);

// The digits of a colour written as one optional '#' and then exactly
// `size` or `other_size` hex digits, as given; nothing otherwise.
std::optional<std::string_view> hex_color_digits(std::string_view color, size_t size, size_t other_size);

// The record to merge into, created with every field absent; a setter writes
// only its own fields.
template <typename T>
T& edit_record(PartMap<T>& store, std::string_view part) {
    auto it = store.find(part);
    if (it == store.end()) it = store.emplace(std::string(part), T{}).first;
    return it->second;
}
template <typename T>
T& edit_record(PartEdits<T>& store, std::string_view part, size_t index) {
    return edit_record(store, part)[index];
}

// The later value replaces the earlier one.
template <typename T>
void put_edit(PartMap<T>& store, std::string_view part, T value) {
    edit_record(store, part) = std::move(value);
}
template <typename T>
void put_edit(PartEdits<T>& store, std::string_view part, size_t index, T value) {
    edit_record(store, part, index) = std::move(value);
}

}  // namespace vm
