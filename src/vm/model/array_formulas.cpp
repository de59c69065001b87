#include "vm/vm.h"

namespace vm {

void Vm::drop_array_formulas_in(const std::string& key, Rect area) {
    const uint32_t r0 = std::min(area.first_row, area.last_row), r1 = std::max(area.first_row, area.last_row);
    const uint32_t c0 = std::min(area.first_col, area.last_col), c1 = std::max(area.first_col, area.last_col);
    // A data table is an array formula to the application ({=TABLE(r1,r2)}).
    if (auto dt = data_tables.find(key); dt != data_tables.end()) {
        auto& tables = dt->second;
        for (auto a = tables.lower_bound({r0, 0}); a != tables.end() && a->first.first <= r1;) {
            if (a->first.second >= c0 && a->first.second <= c1) {
                journal_data_table(live_journals(), key, cell_key(a->first.first, a->first.second));
                a = tables.erase(a);
            } else {
                ++a;
            }
        }
        if (tables.empty()) data_tables.erase(dt);
    }
    auto it = array_formulas.find(key);
    if (it == array_formulas.end()) return;
    auto& anchors = it->second;
    for (auto a = anchors.lower_bound({r0, 0}); a != anchors.end() && a->first.first <= r1;) {
        if (a->first.second >= c0 && a->first.second <= c1) {
            // Undone with the write that ends it.
            journal_array(live_journals(), key, cell_key(a->first.first, a->first.second));
            a = anchors.erase(a);
        } else {
            ++a;
        }
    }
    if (anchors.empty()) array_formulas.erase(it);
}

}  // namespace vm
