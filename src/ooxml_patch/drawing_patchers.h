#pragma once
// The patchers of existing drawing parts. Each takes the part's text and the
// pending edits of one store for that part, keyed by anchor index, and
// answers the new text or the message that ends the save. Edits run highest
// index first, each inside its own anchor; every other byte stays.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ooxml_patch/text_patch.h"
#include "types/result.h"
#include "vm/objects/chart_edits.h"

namespace ooxml_patch {

using verdamo_types::Result;

// The anchor text (from its start tag through its end tag) of the object at
// `index` among all anchors of the part, in document order. Fails with
// "drawing anchor index {} is out of range" or "drawing anchor is unterminated".
Result<Span> find_drawing_anchor(std::string_view text, size_t index);

// Sheet renames (old sheet key -> new name) in the cell references that
// shapes link their text to (textlink) and that form controls link to, in
// their properties parts (fmlaLink, fmlaRange, fmlaTxbx) and legacy drawings
// (<x:FmlaLink>, <x:FmlaRange>, <x:FmlaTxbx>), each applied once; an
// untouched part keeps its bytes.
Result<std::string> rewrite_drawing_sheet_refs(std::string_view text, const std::map<std::string, std::string>& renames);

// Two-cell anchors by index among the two-cell anchors only: their start and
// end cells, 1-based in the edits, written 0-based.
Result<std::string> rewrite_drawing_anchors(std::string_view text,
                                            const std::map<size_t, vm::DrawingAnchorEdit>& edits);

// An attribute of the object's own <xdr:cNvPr>: "name", "descr", "title" or
// "hidden" (values "1" and "0"). A missing name fails; the others are added.
Result<std::string> rewrite_drawing_shape_attribute(std::string_view text, const std::map<size_t, std::string>& values,
                                                    std::string_view attr);

// The first text run of the object, or runs by anchor and then run index,
// counted over the whole anchor text.
Result<std::string> rewrite_drawing_shape_text(std::string_view text, const std::map<size_t, std::string>& texts);
Result<std::string> rewrite_drawing_shape_text_runs(std::string_view text,
                                                    const std::map<size_t, std::map<size_t, std::string>>& runs);

// The first <a:xfrm> of the object: rot in 60,000ths of a degree, flipH and flipV.
Result<std::string> rewrite_drawing_shape_rotation(std::string_view text, const std::map<size_t, int32_t>& degrees);
Result<std::string> rewrite_drawing_shape_flip(
    std::string_view text, const std::map<size_t, std::pair<std::optional<bool>, std::optional<bool>>>& flips);

// The shape's own properties: its solid fill (replacing or adding the one
// fill), and its own line's colour, width (EMU) and preset dash. Colours are
// the stored eight characters, of which the last six are written.
Result<std::string> rewrite_drawing_shape_fill(std::string_view text, const std::map<size_t, std::string>& colors);
Result<std::string> rewrite_drawing_shape_line_color(std::string_view text, const std::map<size_t, std::string>& colors);
Result<std::string> rewrite_drawing_shape_line_width(std::string_view text, const std::map<size_t, uint32_t>& widths);
Result<std::string> rewrite_drawing_shape_line_dash(std::string_view text, const std::map<size_t, std::string>& dashes);

// The prst of the object's first <a:prstGeom>.
Result<std::string> rewrite_drawing_shape_geometry(std::string_view text, const std::map<size_t, std::string>& presets);

}  // namespace ooxml_patch
