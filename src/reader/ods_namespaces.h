#pragma once
// The XML namespaces of an OpenDocument spreadsheet's content.
#include <array>
#include <string_view>
#include <utility>

namespace reader {

// The prefixes an .ods save declares on its document, with their
// namespaces, in the order it writes them. An element kept as the loaded
// file wrote it uses these, or declares its own others.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 10> ODS_WRITTEN_NAMESPACES{{
    {"office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
    {"table", "urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
    {"text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
    {"of", "urn:oasis:names:tc:opendocument:xmlns:of:1.2"},
    // A formula kept in the older syntax ("oooc:=") reads only with its prefix declared.
    {"oooc", "http://openoffice.org/2004/calc"},
    {"style", "urn:oasis:names:tc:opendocument:xmlns:style:1.0"},
    {"number", "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"},
    {"calcext", "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"},
    // What the elements kept as the loaded file wrote them may use: a
    // cache's source, a filter's newer attributes.
    {"xlink", "http://www.w3.org/1999/xlink"},
    {"loext", "urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0"},
}};

}  // namespace reader
