#pragma once
// The last look at a part before the package it goes into is published:
// whatever the save wrote or patched must read back as XML under the default
// limits (the counts aside for parts the loader carries), and every namespace
// prefix it uses must be declared, so a file we write never breaks the
// application or another consumer that opens it.
#include <string_view>

#include "reader/xml_limits.h"
#include "types/result.h"

namespace save {

// Fails naming the part and what is wrong: "saved part would not be
// well-formed XML: {message naming the part}".
verdamo_types::Status check_written_part(std::string_view part, std::string_view text,
                                         reader::XmlCountLimits counts = {});

// The element and attribute counts a written part is held to: a read's,
// except for the parts the loader reads only when they fit its budgets and
// carries over otherwise (charts, drawings, pivot caches). A large one that
// loaded is patched and saved, so it must be XML with declared prefixes, not
// within a read's counts.
reader::XmlCountLimits written_part_counts(std::string_view part);

}  // namespace save
