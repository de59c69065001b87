#pragma once
// Which source parts only deleted sheets reach, whether an element's
// relationships all lead to parts that survive, and whether a structural edit
// would break chart, drawing or pivot references we cannot rewrite yet.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "reader/package_parts.h"
#include "vm/model/sheet_meta.h"

namespace save {

using RelTexts = std::map<std::string, std::string>;

std::set<std::string> deleted_sheet_prunable_parts(const reader::RawEntries& entries,
                                                   const verdamo_types::TextMap<vm::WorksheetOrigin>& origins,
                                                   const std::vector<std::string>& sheet_order);

bool relationship_owner_graph_is_connected(std::string_view owner_xml, std::string_view owner_rels,
                                           std::string_view owner_rels_name, const RelTexts& rel_texts,
                                           const std::set<std::string>& kept);

// Drawings count on worksheets (those of xl/worksheets/ and the
// worksheet_parts read from elsewhere, whose bytes the entries hold) and on
// the other sheets of the tab list (chart sheets: other_sheet_parts, whose
// relationship parts say so).
bool has_unrewritable_structural_ooxml_refs(const reader::RawEntries& entries, bool rename_edit,
                                            const std::vector<std::string>& other_sheet_parts = {},
                                            const std::vector<std::string>& worksheet_parts = {});

}  // namespace save
