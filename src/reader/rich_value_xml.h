#pragma once
// The error kinds behind cells whose value is a rich value. The common
// application writes an error that older readers do not know (#CALC!,
// #SPILL!) as t="e" with the text #VALUE! and vm="N": the N-th block of
// xl/metadata.xml's valueMetadata, whose record of type XLRICHVALUE names a
// block of the XLRICHVALUE future metadata, which names a rich value of
// xl/richData/rdrichvalue.xml. A rich value of the "_error" structure
// (xl/richData/rdrichvaluestructure.xml) holds the kind in its errorType
// key, numbered as ERROR.TYPE numbers it less one (#SPILL! 8, #CALC! 13).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"
#include "types/variant.h"

namespace reader {

class ZipArchive;
struct XlsxSheetData;

// For each value-metadata block in order (vm="1" first), the error its rich
// value names; none where the block leads to no error rich value, or to a
// kind this engine does not hold.
using RichValueErrors = std::vector<std::optional<verdamo_types::ExcelError>>;

// Parts that are missing (empty texts) or malformed give what they can.
RichValueErrors rich_value_errors(std::string_view metadata_xml, std::string_view values_xml,
                                  std::string_view structures_xml);

// The text of a package part: empty where it cannot be read, which costs
// only the cells that point into it; a failure only for a limit of the
// whole read (its budget, its deadline).
using PartText = std::function<verdamo_types::Result<std::string>(const std::string& path)>;

// The rich value errors of a workbook: its metadata and rich value parts
// found through the workbook part's relationships (else at their usual
// paths), each read with `read` where the archive holds it. The full load
// and the row stream read them so.
verdamo_types::Result<RichValueErrors> read_rich_value_errors(ZipArchive& archive, std::string_view workbook_rels,
                                                              const PartText& read);

// The error cells of a parsed sheet (or row) stored as rich values take
// the kind their rich value names, not the #VALUE! older readers see.
void apply_rich_value_errors(const RichValueErrors& kinds, XlsxSheetData& data);

}  // namespace reader
