#pragma once
// The patchers of pivot cache definition parts. Each takes the part's text and
// answers the new text or the message that ends the save. Elements are found
// by their names under the prefix the part's root element uses (none in most
// files); start tags end at the first '>' outside quoted values, and only the
// characters of one attribute value change.
#include <map>
#include <string>
#include <string_view>

#include "types/result.h"
#include "vm/objects/chart_edits.h"

namespace vm {
struct LayoutEdits;
}

namespace ooxml_patch {

// The sheet attribute of every worksheetSource element, and of every
// rangeSet of a consolidating cache, renamed through `renames` (old sheet key
// -> current name); the ref attribute is left alone.
verdamo_types::Result<std::string> rewrite_pivot_cache_sheet_refs(std::string_view text,
                                                                  const std::map<std::string, std::string>& renames);
// The sheet and ref attributes of every worksheetSource and rangeSet element
// after the journal's edits in order (renames, moved and shifted cells), as a
// reference to those cells follows them.
verdamo_types::Result<std::string> follow_pivot_cache_references(std::string_view text, const vm::LayoutEdits& journal);

// The sheet and/or ref attributes of the worksheetSource inside the first
// cacheSource; an attribute is never added.
verdamo_types::Result<std::string> rewrite_pivot_worksheet_source(std::string_view text,
                                                                  const vm::PivotWorksheetSourceEdit& edit);

// refreshOnLoad on the definition's start tag, set or added.
verdamo_types::Result<std::string> rewrite_pivot_cache_refresh_on_load(std::string_view text, bool enabled);

// The name attribute of each listed cache field (0-based, in document order).
verdamo_types::Result<std::string> rewrite_pivot_cache_field_captions(std::string_view text,
                                                                      const std::map<size_t, std::string>& captions);

}  // namespace ooxml_patch
