#pragma once
// External link parts (xl/externalLinks/externalLinkN.xml), which the
// workbook part lists in <externalReferences>: what each caches of another
// workbook (sheet names, cells, defined names) for the formulas that read it
// ([1]Sheet1!A1 is the first link's). The parts themselves are carried over
// unchanged by a save.
#include <string>
#include <string_view>
#include <vector>

#include "formula/external_books.h"

namespace reader {

// The relationship ids of the workbook part's <externalReference> elements,
// in order: the link of [N] is the N-th.
std::vector<std::string> external_reference_ids(std::string_view workbook_xml);

// The workbook an external link part caches. A link to anything but a
// workbook (a DDE or OLE link), and whatever the part does not hold, reads
// as nothing cached. `shared` is the package's shared-string table, which a
// cell of type "s" indexes.
formula::ExternalBook parse_external_link_xml(std::string_view xml, const std::vector<std::string>& shared);

}  // namespace reader
