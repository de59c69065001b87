/*
 * Brings the hidden filter names in a definedNames element into line with the model's autofilters.
 * It first maps each written tab position to its filter's reference, then walks the existing
 * names, correcting or dropping filter names and copying the rest. Filters not met on the way are
 * appended as new names. The positions serve as localSheetId, so plans and carried must be those
 * the workbook is written from.
 */
#include "save/filter_names.h"

#include <map>

#include <fmt/format.h>

#include "formula/rewrite.h"
#include "reader/workbook_part.h"
#include "reader/xml_iter.h"
#include "reader/xml_span.h"
#include "save/xml_text.h"
#include "types/address.h"
#include "types/number.h"
#include "vm/vm.h"

namespace save {

namespace {

constexpr std::string_view FILTER_NAME = "_xlnm._FilterDatabase";

std::string absolute_ref(const verdamo_types::Rect& r) {
    return formula::rewrite::format_cell_ref(r.first_col, r.first_row, true, true) + ":" +
           formula::rewrite::format_cell_ref(r.last_col, r.last_row, true, true);
}

}  // namespace

std::optional<std::string> with_filter_database_names(const vm::Vm& vm, const std::vector<WorksheetOutputPlan>& plans,
                                                      const std::vector<CarriedSheetPlan>& carried,
                                                      const std::optional<std::string>& defined_names) {
    // Tab position -> the filter's reference text.
    std::map<size_t, std::string> filters;
    const std::vector<std::optional<std::string>> tabs = written_tab_keys(plans, carried);
    // Tabs without a key have no worksheet plan, so p advances only on keyed ones. With tabs A,
    // none, B, sheet B is plans[1] but its filter is stored under position 2.
    for (size_t pos = 0, p = 0; pos < tabs.size(); ++pos) {
        if (!tabs[pos]) continue;
        const WorksheetOutputPlan& plan = plans[p++];
        if (auto f = vm.autofilters.find(plan.key); f != vm.autofilters.end())
            filters[pos] = formula::rewrite::format_sheet_qualifier(plan.name) + "!" + absolute_ref(f->second.ref);
    }
    if (filters.empty() && !defined_names) return defined_names;

    std::string body;
    // Entries are erased as their names are found, so what remains has no name yet and a second
    // name for the same tab finds nothing.
    std::map<size_t, std::string> missing = filters;
    bool changed = false;
    if (defined_names) {
        for (const reader::RawDefinedName& dn : reader::extract_defined_name_elements(*defined_names)) {
            auto name = reader::span_attr_str(dn.xml, "name");
            auto local = reader::span_attr_str(dn.xml, "localSheetId");
            std::optional<uint64_t> at = local ? verdamo_types::parse_uint64(*local) : std::nullopt;
            // A filter name without a readable localSheetId cannot be matched to a tab and is kept
            // as it is.
            if (name != FILTER_NAME || !at) {
                body += dn.xml;
                continue;
            }
            auto f = missing.find(size_t(*at));
            if (f == missing.end()) {
                changed = true;  // the model has no filter there now, or names it twice
                continue;
            }
            // Escaped before comparing, because the element holds escaped text: a sheet called R&D
            // stands there as R&amp;D.
            std::string text;
            append_xml_text(text, f->second);
            if (dn.xml.compare(dn.inner_start, dn.inner_end - dn.inner_start, text) != 0) changed = true;
            // Only the inner text is replaced; the name's own attributes survive.
            body += dn.xml.substr(0, dn.inner_start) + text + dn.xml.substr(dn.inner_end);
            missing.erase(f);
        }
    }
    for (const auto& [pos, ref] : missing) {
        body += fmt::format("<definedName name=\"{}\" localSheetId=\"{}\" hidden=\"1\">", FILTER_NAME, pos);
        append_xml_text(body, ref);
        body += "</definedName>";
        changed = true;
    }
    // Returning the input rather than the rebuilt body keeps whatever stood between the names,
    // byte for byte.
    if (!changed) return defined_names;
    if (body.empty()) return std::nullopt;
    auto root = defined_names ? reader::extract_root_attrs(*defined_names, "definedNames") : std::nullopt;
    return root ? fmt::format("<definedNames {}>{}</definedNames>", *root, body)
                : fmt::format("<definedNames>{}</definedNames>", body);
}

}  // namespace save
