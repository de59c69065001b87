#pragma once
// xl/sharedStrings.xml from the save's shared-string index, and the test of
// whether a source table can be kept as it is.
#include <string>
#include <vector>

#include "save/xml_sink.h"
#include "save/zip_xml_sink.h"

namespace reader {
struct SharedStringTable;
}

namespace save {

class SharedStringIndex;

template <XmlSink Sink>
Status write_xlsx_shared_strings_from_index(Sink& sink, const SharedStringIndex& index);
extern template Status write_xlsx_shared_strings_from_index<StringXmlSink>(StringXmlSink&, const SharedStringIndex&);
extern template Status write_xlsx_shared_strings_from_index<ZipXmlSink>(ZipXmlSink&, const SharedStringIndex&);

// The source table lists exactly the indexed items, each at its position:
// the same texts, with the same runs where the index has runs and none where
// it has none.
bool shared_string_table_matches_index(const reader::SharedStringTable& source, const SharedStringIndex& index);

}  // namespace save
