#include "save/defined_names.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "formula/parser.h"
#include "formula/stored_prefixes.h"
#include "save/xml_text.h"
#include "types/unicode.h"
#include "vm/vm.h"

namespace save {

namespace {

constexpr size_t MAX_NAME_CHARS = 255;

bool reserved_name(std::string_view name) { return verdamo_types::ascii_lower(name).starts_with("_xlnm."); }

}  // namespace

bool valid_defined_name(std::string_view name) {
    if (name.empty() || verdamo_types::cp_count(name) > MAX_NAME_CHARS) return false;
    bool first = true;
    for (size_t i = 0; i < name.size();) {
        const char32_t cp = verdamo_types::utf8_next(name, i);
        const bool letter = cp == U'_' || cp == U'\\' || verdamo_types::is_alphabetic(cp);
        if (!letter && (first || !(cp == U'.' || verdamo_types::is_numeric(cp)))) return false;
        first = false;
    }
    const std::string upper = verdamo_types::ascii_upper(name);
    if (upper == "TRUE" || upper == "FALSE" || upper == "R" || upper == "C") return false;
    // A1, XFD1048576, R1C1, R2, C3: what a formula would read as a reference.
    auto parsed = formula::parser::parse_with_refs(name);
    if (parsed.ok() && (!parsed->refs.empty() || !parsed->tables.empty())) return false;
    const bool r1c1 = (upper[0] == 'R' || upper[0] == 'C') && upper.size() > 1 &&
                      std::all_of(upper.begin() + 1, upper.end(), [](char c) {
                          return (c >= '0' && c <= '9') || c == 'R' || c == 'C';
                      });
    return !r1c1;
}

std::vector<ModelName> model_defined_names(const vm::Vm& vm) {
    // Spellings of the loaded file's names, by the model's key.
    std::map<std::string, std::string> spelled;
    for (const auto& [name, _] : vm.source_defined_names) spelled.emplace(verdamo_types::ascii_lower(name), name);
    auto spelling = [&](const std::string& key) {
        if (auto it = spelled.find(key); it != spelled.end()) return it->second;
        auto own = vm.name_spellings.find(key);
        return own == vm.name_spellings.end() ? key : own->second;
    };
    std::vector<ModelName> out;
    auto add = [&](const std::unordered_map<std::string, std::string>& names, const std::optional<std::string>& sheet) {
        const size_t from = out.size();
        for (const auto& [key, text] : names) {
            std::string name = spelling(key);
            if (reserved_name(name) || !valid_defined_name(name)) continue;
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

std::optional<std::string> model_defined_names_xml(const vm::Vm& vm) {
    const std::vector<ModelName> names = model_defined_names(vm);
    if (names.empty()) return std::nullopt;
    std::string out = "<definedNames>";
    for (const ModelName& n : names) {
        out += "<definedName name=\"";
        append_xml_attr(out, n.name);
        out += '"';
        if (n.sheet_key) {
            const auto at = std::find(vm.sheet_order.begin(), vm.sheet_order.end(), *n.sheet_key);
            out += fmt::format(" localSheetId=\"{}\"", at - vm.sheet_order.begin());
        }
        out += '>';
        // Stored with the prefixes of newer functions, as formulas are.
        if (auto stored = formula::add_stored_prefixes(n.text)) {
            append_xml_text(out, *stored);
        } else {
            append_xml_text(out, n.text);
        }
        out += "</definedName>";
    }
    out += "</definedNames>";
    return out;
}

}  // namespace save
