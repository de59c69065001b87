#pragma once
// Setters of the edits to existing drawing parts: each checks the model, the
// part path and its value, then records the edit; nothing is read from the
// package until a save applies it. Objects are addressed by their anchor's
// 0-based position in the part (the anchor edit counts two-cell anchors only,
// the shape edits every anchor), which only the save checks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "types/result.h"

namespace vm {

class Vm;

using verdamo_types::Status;

// Cells 1-based, within the sheet, the end not before the start.
Status set_drawing_anchor(Vm& vm, std::string_view drawing_part, size_t anchor_index, uint32_t from_row,
                          uint32_t from_col, uint32_t to_row, uint32_t to_col);

// The object's non-visual properties. The name 1 to 16,384 bytes, the
// description and title at most 16,384, none with control characters.
Status set_drawing_shape_name(Vm& vm, std::string_view drawing_part, size_t anchor_index, std::string_view name);
Status set_drawing_shape_description(Vm& vm, std::string_view drawing_part, size_t anchor_index,
                                     std::string_view description);
Status set_drawing_shape_title(Vm& vm, std::string_view drawing_part, size_t anchor_index, std::string_view title);
Status set_drawing_shape_hidden(Vm& vm, std::string_view drawing_part, size_t anchor_index, bool hidden);

// The text of the first run, or of the run at run_index; at most 16,384
// bytes without control characters.
Status set_drawing_shape_text(Vm& vm, std::string_view drawing_part, size_t anchor_index, std::string_view text);
Status set_drawing_shape_text_run(Vm& vm, std::string_view drawing_part, size_t anchor_index, size_t run_index,
                                  std::string_view text);

// Colours: an optional '#' and 6 (RGB) or 8 (ARGB) hex digits, stored as
// eight (an RGB colour behind "FF", its digits as given; an ARGB one
// upper-cased).
Status set_drawing_shape_fill(Vm& vm, std::string_view drawing_part, size_t anchor_index, std::string_view color);
Status set_drawing_shape_line_color(Vm& vm, std::string_view drawing_part, size_t anchor_index,
                                    std::string_view color);
// Finite, 0 to 1,584 points, stored in EMU (12,700 per point, halves away from zero).
Status set_drawing_shape_line_width(Vm& vm, std::string_view drawing_part, size_t anchor_index, double width_points);
// One of the eleven preset dash names, any ASCII case, blanks around ignored.
Status set_drawing_shape_line_dash(Vm& vm, std::string_view drawing_part, size_t anchor_index, std::string_view dash);

// One of the 152 preset shape names, any ASCII case, blanks around ignored.
Status set_drawing_shape_geometry(Vm& vm, std::string_view drawing_part, size_t anchor_index,
                                  std::string_view preset);
// Whole degrees, 0 to 359.
Status set_drawing_shape_rotation(Vm& vm, std::string_view drawing_part, size_t anchor_index, int32_t degrees);
// At least one flip given; the pair replaces an earlier one whole.
Status set_drawing_shape_flip(Vm& vm, std::string_view drawing_part, size_t anchor_index,
                              std::optional<bool> horizontal, std::optional<bool> vertical);

}  // namespace vm
