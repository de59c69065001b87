#pragma once
// The error kinds behind cells whose value is a rich value. The common
// application writes an error that older readers do not know (#CALC!,
// #SPILL!) as t="e" with the text #VALUE! and vm="N": the N-th block of
// xl/metadata.xml's valueMetadata, whose record of type XLRICHVALUE names a
// block of the XLRICHVALUE future metadata, which names a rich value of
// xl/richData/rdrichvalue.xml. A rich value of the "_error" structure
// (xl/richData/rdrichvaluestructure.xml) holds the kind in its errorType
// key, numbered as ERROR.TYPE numbers it less one (#SPILL! 8, #CALC! 13).
#include <optional>
#include <string_view>
#include <vector>

#include "types/variant.h"

namespace reader {

// For each value-metadata block in order (vm="1" first), the error its rich
// value names; none where the block leads to no error rich value, or to a
// kind this engine does not hold. Parts that are missing (empty texts) or
// malformed give what they can.
std::vector<std::optional<verdamo_types::ExcelError>> rich_value_errors(std::string_view metadata_xml,
                                                                         std::string_view values_xml,
                                                                         std::string_view structures_xml);

}  // namespace reader
