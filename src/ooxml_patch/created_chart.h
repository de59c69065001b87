#pragma once
// The parts of a created chart: its chart part, its anchor in the drawing, its
// relationship from the drawing and its own fixed relationship part.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "types/result.h"
#include "vm/objects/chart_edits.h"

namespace ooxml_patch {

// The complete chart part: no cached values, legend, style or colours.
std::string render_created_chart_xml(const vm::ChartCreation& chart);

// A twoCellAnchor holding the chart, before the last "</xdr:wsDr>"; the
// cNvPr id is 10000 + `index`, the chart's 0-based number.
verdamo_types::Result<std::string> append_created_chart_to_drawing(std::string_view drawing, std::string_view rel_id,
                                                                   std::string_view chart_part,
                                                                   const vm::ChartCreation& chart, uint64_t index);

// A chart relationship before the last "</Relationships>".
verdamo_types::Result<std::string> append_created_chart_relationship(std::string_view rels, std::string_view rel_id,
                                                                     std::string_view chart_part);

// The chart's own relationships to the package's style1.xml and colors1.xml.
std::string render_created_chart_relationships();

// The greatest n of the ids "rId{n}" (an optional '+' after "rId", n fitting
// 32 bits) of a relationship part; 0 when none counts.
uint64_t created_chart_rid_base(std::string_view rels);

}  // namespace ooxml_patch
