/*
 * Builds two XML texts that describe a package as a whole: the content types of its parts and the
 * relationships of its root. Each function starts a string with fixed lines, sorts pointers to the
 * caller's entries and appends one element per entry. Sorting keeps the output independent of the
 * order the entries were collected in, except between equal keys, which stay in the caller's
 * order.
 */
#include "save/content_types.h"

#include <algorithm>

#include <fmt/format.h>

#include "save/ooxml_names.h"
#include "save/xml_text.h"

namespace save {

std::string build_content_types(bool macro_enabled, const std::vector<WorksheetOutputPlan>& plans,
                                const std::vector<std::pair<std::string, std::string>>& part_content_types) {
    std::string out;
    out += ooxml::XML_DECL;
    out += fmt::format("\n<Types xmlns=\"{}\">\n", ooxml::CONTENT_TYPES_NS);
    // The two defaults cover parts by extension, so a part ending in neither .rels nor .xml needs
    // its own entry in part_content_types.
    out += fmt::format("<Default Extension=\"rels\" ContentType=\"{}\"/>\n", ooxml::CT_RELATIONSHIPS);
    out += fmt::format("<Default Extension=\"xml\" ContentType=\"{}\"/>\n", ooxml::CT_XML);
    out += fmt::format("<Override PartName=\"/xl/workbook.xml\" ContentType=\"{}\"/>\n",
                       macro_enabled ? ooxml::CT_WORKBOOK_MACRO : ooxml::CT_WORKBOOK);
    for (const WorksheetOutputPlan& p : plans) {
        // The slash is added here because part_path comes without one, while the names in
        // part_content_types already start with theirs and are written as given.
        out += "<Override PartName=\"/";
        append_xml_attr(out, p.part_path);
        out += fmt::format("\" ContentType=\"{}\"/>\n", ooxml::CT_WORKSHEET);
    }
    out += fmt::format("<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"{}\"/>\n",
                       ooxml::CT_SHARED_STRINGS);
    out += fmt::format("<Override PartName=\"/xl/styles.xml\" ContentType=\"{}\"/>\n", ooxml::CT_STYLES);
    std::vector<const std::pair<std::string, std::string>*> sorted;
    for (const auto& pc : part_content_types) sorted.push_back(&pc);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* pc : sorted) {
        out += "<Override PartName=\"";
        append_xml_attr(out, pc->first);
        out += "\" ContentType=\"";
        append_xml_attr(out, pc->second);
        out += "\"/>\n";
    }
    out += "</Types>\n";
    return out;
}

std::string build_package_rels(const std::vector<reader::RelDecl>& carried) {
    std::string out;
    out += ooxml::XML_DECL;
    out += fmt::format("\n<Relationships xmlns=\"{}\">\n", ooxml::PACKAGE_REL_NS);
    out += fmt::format("<Relationship Id=\"rId1\" Type=\"{}\" Target=\"xl/workbook.xml\"/>\n",
                       ooxml::REL_OFFICE_DOCUMENT);
    std::vector<const reader::RelDecl*> sorted;
    for (const auto& r : carried) sorted.push_back(&r);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->target < b->target; });
    // The workbook holds rId1, so carried targets b and a become a as rId2 and b as rId3, whatever
    // order they came in.
    size_t id = 2;
    for (const reader::RelDecl* r : sorted) {
        out += fmt::format("<Relationship Id=\"rId{}\" Type=\"", id++);
        append_xml_attr(out, r->type);
        out += "\" Target=\"";
        append_xml_attr(out, r->target);
        out += "\"/>\n";
    }
    out += "</Relationships>\n";
    return out;
}

}  // namespace save
