// Data validation rules: kept for the saver and for range queries; nothing
// here checks a value against them.
#include "reader/validation_xml.h"
#include "vm/model/recalc.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::failf;

size_t Vm::add_data_validation_on_sheet(const std::string& key, std::vector<Rect> targets,
                                        reader::DataValidationRule rule) {
    // The saver writes a rule from its element text.
    rule.raw_xml = reader::build_data_validation_span(rule, targets);
    rule.sqref = std::move(targets);
    rule.sqref_changed = false;
    auto& list = data_validations[key];
    list.push_back(std::move(rule));
    edited_validation_sheets.insert(key);
    return list.size() - 1;
}

Status Vm::remove_data_validation_on_sheet(const std::string& key, size_t index) {
    auto it = data_validations.find(key);
    if (it == data_validations.end()) return failf("sheet '{}' has no data validation rules", key);
    if (index >= it->second.size()) {
        return failf("data validation index {} out of range (sheet '{}' has {} rule(s))", index, key,
                     it->second.size());
    }
    it->second.erase(it->second.begin() + ptrdiff_t(index));
    edited_validation_sheets.insert(key);
    return {};
}

void rewrite_validation_formulas(Vm& vm, const std::function<std::optional<std::string>(std::string_view)>& rewrite) {
    for (auto& [key, rules] : vm.data_validations)
        for (reader::DataValidationRule& r : rules) {
            bool changed = false;
            for (std::optional<std::string>* f : {&r.formula1, &r.formula2})
                if (*f)
                    if (auto text = rewrite(**f)) {
                        **f = std::move(*text);
                        changed = true;
                    }
            if (!changed || r.ext_index) continue;
            r.raw_xml = reader::with_rule_formulas(r);
            vm.edited_validation_sheets.insert(key);
        }
}

}  // namespace vm
