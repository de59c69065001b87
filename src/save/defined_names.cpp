#include "save/defined_names.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "formula/rewrite.h"
#include "formula/stored_tables.h"
#include "reader/workbook_part.h"
#include "reader/xml_iter.h"
#include "reader/xml_span.h"
#include "save/xml_text.h"
#include "types/number.h"
#include "types/unicode.h"
#include "vm/model/names.h"
#include "vm/vm.h"

namespace save {

namespace {

bool reserved_name(std::string_view name) { return verdamo_types::ascii_lower(name).starts_with("_xlnm."); }

// A name's formula text as element text, stored with the prefixes of newer
// functions and its structured references as files hold them, as formulas are.
void append_stored_text(std::string& out, std::string_view text) {
    // A name stands in no table: only the "@" form changes.
    const std::optional<std::string> stored = formula::stored_formula_text(text, {});
    append_xml_text(out, stored ? std::string_view(*stored) : text);
}

// <definedName> of one model name at its written tab (none: the workbook's).
void append_defined_name(std::string& out, const ModelName& n, std::optional<size_t> tab) {
    out += "<definedName name=\"";
    append_xml_attr(out, n.name);
    out += '"';
    if (tab) out += fmt::format(" localSheetId=\"{}\"", *tab);
    out += '>';
    append_stored_text(out, n.text);
    out += "</definedName>";
}

// A name as held in one scope ("" for the workbook's, else a sheet key),
// under both foldings the model keys names by.
using Held = std::set<std::pair<std::string, std::string>>;

void hold(Held& held, const std::string& scope, std::string_view name) {
    held.emplace(scope, verdamo_types::ascii_lower(name));
    held.emplace(scope, verdamo_types::to_lower(name));
}

bool holds(const Held& held, const std::string& scope, std::string_view name) {
    return held.count({scope, verdamo_types::ascii_lower(name)}) || held.count({scope, verdamo_types::to_lower(name)});
}

}  // namespace

std::vector<ModelName> model_defined_names(const vm::Vm& vm) {
    // Spellings of the loaded file's names, by the model's key.
    std::map<std::string, std::string> spelled;
    for (const vm::SourceName& n : vm.source_defined_names)
        spelled.emplace(verdamo_types::ascii_lower(n.name), n.name);
    auto spelling = [&](const std::optional<std::string>& sheet, const std::string& key) {
        if (const std::string* own = vm.name_spelling(sheet, key)) return *own;
        auto it = spelled.find(key);
        return it == spelled.end() ? key : it->second;
    };
    std::vector<ModelName> out;
    auto add = [&](const vm::NameTexts& names, const std::optional<std::string>& sheet) {
        const size_t from = out.size();
        for (const auto& [key, text] : names) {
            std::string name = spelling(sheet, key);
            if (reserved_name(name)) continue;
            out.push_back(ModelName{std::move(name), sheet, text});
        }
        std::sort(out.begin() + ptrdiff_t(from), out.end(),
                  [](const ModelName& a, const ModelName& b) { return a.name < b.name; });
    };
    add(vm.workbook_names(), std::nullopt);
    for (const std::string& key : vm.sheet_order)
        if (auto it = vm.sheet_named_ranges.find(key); it != vm.sheet_named_ranges.end()) add(it->second, key);
    return out;
}

verdamo_types::Result<std::optional<std::string>> workbook_defined_names_xml(
    const vm::Vm& vm, const std::optional<std::string>& carried, const std::vector<WorksheetOutputPlan>& plans,
    const std::vector<CarriedSheetPlan>& carried_sheets) {
    const std::vector<std::optional<std::string>> tabs = written_tab_keys(plans, carried_sheets);
    std::string element = carried ? *carried : std::string();
    size_t kept = 0, dropped = 0, rewritten_names = 0;
    Held held;
    if (carried) {
        // The file's own names, byte for byte, but those defined anew since
        // loading, which are written from the model below.
        std::string edited;
        size_t from = 0;
        for (const reader::RawDefinedName& dn : reader::extract_defined_name_elements(*carried)) {
            const size_t at = carried->find(dn.xml, from);
            if (at == std::string::npos) break;
            const std::string name = reader::xml_unescape_cow(reader::span_attr_str(dn.xml, "name").value_or("")).str();
            const auto local = reader::span_attr_str(dn.xml, "localSheetId");
            std::optional<std::string> scope;  // the worksheet's key; "" for the workbook's
            if (!local) {
                scope = "";
            } else if (auto n = verdamo_types::parse_uint64(*local); n && *n < tabs.size()) {
                scope = tabs[*n];
            }
            const bool redefined = scope && vm.redefined_since_load(
                                                    scope->empty() ? std::nullopt : std::optional<std::string>(*scope), name);
            edited.append(*carried, from, at - from);
            const std::string* rewritten = scope ? vm.loaded_name_rewritten(*scope, name) : nullptr;
            if (!redefined && rewritten) {
                // Its attributes as the file has them, its text as the model
                // has it since a table it names changed.
                edited.append(dn.xml, 0, dn.inner_start);
                append_stored_text(edited, *rewritten);
                edited.append(dn.xml, dn.inner_end);
                ++kept;
                ++rewritten_names;
                hold(held, *scope, name);
            } else if (!redefined) {
                edited += dn.xml;
                ++kept;
                if (scope) hold(held, *scope, name);
            } else {
                ++dropped;
            }
            from = at + dn.xml.size();
        }
        edited.append(*carried, from);
        element = std::move(edited);
    }
    std::string added;
    for (const ModelName& n : model_defined_names(vm)) {
        if (holds(held, n.sheet_key.value_or(""), n.name)) continue;
        std::optional<size_t> tab;
        if (n.sheet_key) {
            auto at = std::find(tabs.begin(), tabs.end(), n.sheet_key);
            if (at == tabs.end()) continue;  // no written sheet holds it
            tab = size_t(at - tabs.begin());
        }
        // One .xlsx cannot hold ("num1" is a cell there) is refused rather than left out.
        if (const auto fault = vm::defined_name_fault(n.name)) {
            const std::string label =
                n.sheet_key ? formula::rewrite::format_sheet_qualifier(vm.sheet_display_name(*n.sheet_key)) + "!" + n.name
                            : n.name;
            return verdamo_types::failf("cannot write the defined name {} to .xlsx: {}", label, *fault);
        }
        append_defined_name(added, n, tab);
    }
    if (carried && dropped == 0 && rewritten_names == 0 && added.empty()) return carried;
    if (kept == 0 && added.empty()) return std::nullopt;
    if (!carried) return "<definedNames>" + added + "</definedNames>";
    if (added.empty()) return element;
    return reader::insert_before_close(element, added);
}

}  // namespace save
