/*
 * Holds the fixed strings that tie the parts of a saved XLSX package together, as compile-time
 * constants shared by whichever file includes it. The groups work at different levels: namespaces
 * go on XML root elements, relationship types say what a link from one part to another means, and
 * content types say what a part's bytes are. Readers match these strings exactly, so a changed
 * character makes a part unrecognized rather than merely misspelled.
 */
#pragma once
// Namespace URIs, relationship types and content types of the packages we write.
#include <string_view>

namespace save::ooxml {

inline constexpr std::string_view MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Namespace of the relationship files themselves; REL_NS instead qualifies attributes such as r:id
// inside a part that point at an entry there.
inline constexpr std::string_view PACKAGE_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view CONTENT_TYPES_NS = "http://schemas.openxmlformats.org/package/2006/content-types";

inline constexpr std::string_view REL_WORKSHEET =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr std::string_view REL_SHARED_STRINGS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
inline constexpr std::string_view REL_STYLES =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view REL_OFFICE_DOCUMENT =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
// Not under REL_NS like the four types above, so it cannot be formed by appending a name to that
// namespace.
inline constexpr std::string_view REL_VBA_PROJECT = "http://schemas.microsoft.com/office/2006/relationships/vbaProject";

inline constexpr std::string_view CT_WORKBOOK =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
// Stands in place of CT_WORKBOOK, not beside it: a package part has exactly one content type.
inline constexpr std::string_view CT_WORKBOOK_MACRO = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
inline constexpr std::string_view CT_WORKSHEET =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
inline constexpr std::string_view CT_SHARED_STRINGS =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
inline constexpr std::string_view CT_STYLES = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
inline constexpr std::string_view CT_COMMENTS = "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml";
inline constexpr std::string_view CT_VML_DRAWING = "application/vnd.openxmlformats-officedocument.vmlDrawing";
inline constexpr std::string_view CT_CHART = "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
inline constexpr std::string_view CT_PIVOT_TABLE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotTable+xml";
inline constexpr std::string_view CT_RELATIONSHIPS = "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr std::string_view CT_XML = "application/xml";

// Must be the very first bytes of a part, and commits the text after it to UTF-8.
inline constexpr std::string_view XML_DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

}  // namespace save::ooxml
