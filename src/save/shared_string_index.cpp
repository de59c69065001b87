#include "save/shared_string_index.h"

#include <algorithm>
#include <utility>

#include "vm/vm.h"

namespace save {

uint32_t SharedStringIndex::add(std::string_view text) {
    auto [it, inserted] = positions.try_emplace(text, static_cast<uint32_t>(texts.size()));
    if (inserted) texts.push_back(text);
    return it->second;
}

SharedStringIndex build_shared_string_index(const std::vector<const verdamo_types::CellMap*>& sheets) {
    SharedStringIndex index;
    std::vector<std::pair<vm::CellKey, const std::string*>> texts;
    for (const vm::CellMap* cells : sheets) {
        if (!cells) continue;
        texts.clear();
        for (const vm::CellEntry& e : *cells)
            if (e.cell.value.is_str()) texts.emplace_back(e.key, &e.cell.value.as_str());
        std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& t : texts) index.add(*t.second);
    }
    return index;
}

SharedStringIndex build_shared_string_index(const vm::Vm& vm, const std::vector<std::string>& sheet_order) {
    std::vector<const verdamo_types::CellMap*> sheets;
    for (const std::string& key : sheet_order) sheets.push_back(vm.cells_by_key(key));
    return build_shared_string_index(sheets);
}

}  // namespace save
