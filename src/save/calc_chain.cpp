/*
 * Resolves each chain entry to a cell of the model, giving up at the first that holds no formula
 * there, then compares the number of distinct cells listed with the model's own formula count.
 */
#include "save/calc_chain.h"

#include <map>
#include <set>
#include <string>

#include "reader/package_parts.h"
#include "reader/text_util.h"
#include "reader/xml_iter.h"
#include "reader/xml_limits.h"
#include "types/address.h"
#include "vm/vm.h"

namespace save {

bool calc_chain_matches_model(const vm::Vm& vm, std::string_view xml) {
    if (!reader::validate_xml_budget("xl/calcChain.xml", xml).ok()) return false;
    // sheetId -> the sheet now holding it; sheets the model added have none.
    std::map<std::string, std::string> by_id;
    for (const std::string& key : vm.sheet_order)
        if (auto o = vm.sheet_origins.find(key); o != vm.sheet_origins.end() && o->second.sheet_id)
            by_id[*o->second.sheet_id] = key;
    // A set, so a cell listed twice counts once and cannot make up for one left out.
    std::set<std::pair<std::string, uint64_t>> listed;
    std::string sheet_id;
    reader::XmlIter it(xml);
    reader::Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind != reader::EvKind::Start && ev.kind != reader::EvKind::Empty) continue;
        if (reader::local_name(ev.name) != "c") continue;
        // An entry without its own i stays on the sheet of the one before: after r=A1 i=1, a bare
        // r=B1 is also on sheet 1.
        if (const reader::Attr* i = reader::find_attr(ev.attrs, "i")) sheet_id = i->value.str();
        const reader::Attr* r = reader::find_attr(ev.attrs, "r");
        if (!r || sheet_id.empty()) return false;
        auto at = verdamo_types::parse_cell_addr(r->value.view());
        auto key = by_id.find(sheet_id);
        if (!at || key == by_id.end()) return false;
        const vm::CellMap* cells = vm.cells_by_key(key->second);
        const verdamo_types::CellContent* c = cells ? cells->find(at->row, at->col) : nullptr;
        if (!c || !c->formula) return false;
        listed.emplace(key->second, verdamo_types::cell_key(at->row, at->col));
    }
    // Malformed text also ends the loop, so the entries read until then may be only part of the
    // chain.
    if (it.malformed()) return false;
    // Every formula of every sheet, those of sheets added since loading too.
    size_t formulas = 0;
    for (const std::string& key : vm.sheet_order)
        if (const vm::CellMap* cells = vm.cells_by_key(key))
            for (const vm::CellEntry& e : *cells)
                if (e.cell.formula) ++formulas;
    // Each listed cell was found to hold a formula, so equal counts mean equal sets: A1 listed
    // twice with formulas in A1 and B1 gives 1 against 2.
    return formulas == listed.size();
}

}  // namespace save
