/*
 * Builds the table that gives each distinct text one position, and looks positions up again. Plain
 * texts are found through an open-addressed hash table, texts with runs through a map keyed by
 * their `rich` number, yet both draw positions from the same `texts` list. The vectors `texts`,
 * `hashes_` and, once in use, `runs` must therefore grow together. The builder sorts each sheet's
 * text cells by key before adding them, which makes positions follow first appearance.
 */
#include "save/shared_string_index.h"

#include <algorithm>
#include <functional>

#include "types/deadline.h"
#include "vm/vm.h"
#include "types/keyed_hash.h"

namespace save {

using verdamo_types::CellContent;

namespace {

uint64_t hash_text(std::string_view s) { return verdamo_types::keyed_hash(s); }

}  // namespace

// Returns the slot that holds the text or, if it is new, the free slot where it belongs. It needs
// a power-of-two table with at least one free slot: the mask relies on the first, the end of the
// probe loop on the second.
size_t SharedStringIndex::slot_of(std::string_view text, uint64_t hash) const {
    size_t mask = slots_.size() - 1;
    size_t i = size_t(hash) & mask;
    for (;;) {
        uint32_t s = slots_[i];
        if (s == 0) return i;
        // The low hash bits chose the slot, so the stored upper 32 bits add a cheap independent
        // test before the text itself is compared.
        if (hashes_[s - 1] == uint32_t(hash >> 32) && texts[s - 1] == text) return i;
        i = (i + 1) & mask;
    }
}

void SharedStringIndex::reserve(size_t n) {
    // Keeps the table at most half full for n texts: n = 20 doubles 16 to 32 and then to 64, as 32
    // is still below 40.
    size_t want = 16;
    while (want < n * 2) want *= 2;
    if (want <= slots_.size()) return;
    // A new size changes the mask and with it each text's home slot, so the plain texts are all
    // inserted afresh. Positions stay as they were.
    slots_.assign(want, 0);
    for (size_t p = 0; p < texts.size(); ++p) {
        if (!runs.empty() && runs[p]) continue;  // found by its runs, not its text
        size_t mask = want - 1;
        size_t i = size_t(hash_text(texts[p])) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = uint32_t(p + 1);
    }
    texts.reserve(n);
    hashes_.reserve(n);
}

void SharedStringIndex::grow() { reserve(std::max<size_t>(16, texts.size() * 2)); }

std::optional<uint32_t> SharedStringIndex::find(std::string_view text) const {
    // slot_of cannot run on an empty table, whose mask would wrap around.
    if (slots_.empty()) return std::nullopt;
    uint32_t s = slots_[slot_of(text, hash_text(text))];
    if (s == 0) return std::nullopt;
    return s - 1;
}

uint32_t SharedStringIndex::add(std::string_view text) {
    // Growing comes before the slot is computed, because a slot number from the old table means
    // nothing in the new one.
    if ((texts.size() + 1) * 2 > slots_.size()) grow();
    uint64_t h = hash_text(text);
    size_t i = slot_of(text, h);
    if (slots_[i] != 0) return slots_[i] - 1;
    uint32_t pos = uint32_t(texts.size());
    texts.push_back(text);
    hashes_.push_back(uint32_t(h >> 32));
    // While no item has runs the vector stays empty; from the first such item on it needs an entry
    // for each position.
    if (!runs.empty()) runs.push_back(nullptr);
    slots_[i] = pos + 1;
    return pos;
}

std::optional<uint32_t> SharedStringIndex::find_rich(uint32_t rich) const {
    auto it = rich_positions_.find(rich);
    if (it == rich_positions_.end()) return std::nullopt;
    return it->second;
}

uint32_t SharedStringIndex::add_rich(uint32_t rich, const reader::RichText& r) {
    if (auto pos = find_rich(rich)) return *pos;
    const uint32_t pos = uint32_t(texts.size());
    // The first item with runs fills in null for the plain texts already added, so that its own
    // entry lands at its position.
    if (runs.empty()) runs.assign(texts.size(), nullptr);
    texts.push_back(r.text);
    // A placeholder that keeps hashes_ aligned with positions. This item gets no slot, so the
    // value is never compared.
    hashes_.push_back(0);
    runs.push_back(&r);
    rich_positions_.emplace(rich, pos);
    return pos;
}

std::optional<uint32_t> SharedStringIndex::find_cell(const CellContent& cell, const RichTexts* rich) const {
    if (written_runs(cell, rich)) return find_rich(cell.rich);
    return find(cell.value.as_str());
}

const reader::RichText* written_runs(const CellContent& cell, const RichTexts* rich) {
    // `rich` is 1-based and 0 means none. A number past the end of the list falls back to plain
    // text, like a missing list.
    if (cell.rich == 0 || !rich || cell.rich > rich->size() || cell.formula || !cell.value.is_str()) return nullptr;
    const reader::RichText& r = (*rich)[cell.rich - 1];
    return r.text == cell.value.as_str() ? &r : nullptr;
}

SharedStringIndex build_shared_string_index(const std::vector<const verdamo_types::CellMap*>& sheets,
                                            std::vector<SheetTextPositions>* per_sheet, const RichTexts* rich) {
    SharedStringIndex index;
    // Sized once up front, so the list pointers taken below stay valid and a null sheet keeps an
    // empty list.
    if (per_sheet) per_sheet->assign(sheets.size(), {});
    std::vector<std::pair<vm::CellKey, const CellContent*>> texts;
    // A million cells take a while: the work answers the running job, and a
    // stopped job's index is cut short (its caller finds work_state()).
    uint64_t looked = 0;
    auto stopped = [&looked] { return !verdamo_types::work_tick_at(looked++).ok(); };
    for (size_t n = 0; n < sheets.size(); ++n) {
        const vm::CellMap* cells = sheets[n];
        if (!cells) continue;
        texts.clear();
        for (const vm::CellEntry& e : *cells) {
            if (stopped()) return index;
            // A formula's text result is written in its cell, not shared.
            if (e.cell.value.is_str() && !e.cell.formula) texts.emplace_back(e.key, &e.cell);
        }
        // Cells stored row by row come out of the map in order already.
        auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
        if (!std::is_sorted(texts.begin(), texts.end(), by_key)) {
            bool cut = false;
            std::sort(texts.begin(), texts.end(), [&](const auto& a, const auto& b) {
                // Once the job has stopped, the remaining comparisons return at once and the
                // partly sorted list is abandoned after the sort.
                if (cut || (cut = stopped())) return false;
                return by_key(a, b);
            });
            if (cut) return index;
        }
        // An upper bound, since repeated texts take no new position; it spares rehashing while
        // this sheet is added.
        index.reserve(index.size() + texts.size());
        SheetTextPositions* out = per_sheet ? &(*per_sheet)[n] : nullptr;
        if (out) out->reserve(texts.size());
        for (const auto& t : texts) {
            if (stopped()) return index;
            const reader::RichText* r = written_runs(*t.second, rich);
            const uint32_t pos = r ? index.add_rich(t.second->rich, *r) : index.add(t.second->value.as_str());
            if (out) out->emplace_back(t.first, pos);
        }
    }
    return index;
}

SharedStringIndex build_shared_string_index(const vm::Vm& vm, const std::vector<std::string>& sheet_order,
                                            std::vector<SheetTextPositions>* per_sheet) {
    std::vector<const verdamo_types::CellMap*> sheets;
    // One entry per key, so that the lists in `per_sheet` line up with sheet_order.
    for (const std::string& key : sheet_order) sheets.push_back(vm.cells_by_key(key));
    return build_shared_string_index(sheets, per_sheet, vm.rich_texts.get());
}

}  // namespace save
