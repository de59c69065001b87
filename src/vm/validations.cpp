// Data validation rules: kept for the saver and for range queries; nothing
// here checks a value against them.
#include "vm/vm.h"

namespace vm {

using verdamo_types::failf;

size_t Vm::add_data_validation_on_sheet(const std::string& key, std::vector<Rect> targets,
                                        reader::DataValidationRule rule) {
    rule.sqref = std::move(targets);
    // TODO: render the element text from the fields once the rule renderer
    // of the reader is part of the build; until then a new rule has none.
    rule.raw_xml.clear();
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

}  // namespace vm
