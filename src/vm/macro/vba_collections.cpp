// The ordered containers with their hash indexes.
#include "vm/macro/vba_collections.h"

#include "types/unicode.h"

namespace vm {

std::string VbaCollection::fold(std::string_view key) { return verdamo_types::fold_key(key); }

std::optional<size_t> VbaCollection::find_key(std::string_view key) const {
    auto it = index_.find(fold(key));
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

// positions_ is rebuilt rather than copied, since the pointers of `o` aim at the nodes of its own
// index and would renumber the wrong collection.
VbaCollection::VbaCollection(const VbaCollection& o) : entries_(o.entries_), index_(o.index_) {
    // The copy's own nodes.
    positions_.reserve(entries_.size());
    for (const CollectionEntry& e : entries_) positions_.push_back(e.key ? &index_.find(fold(*e.key))->second : nullptr);
}

VbaCollection& VbaCollection::operator=(const VbaCollection& o) {
    // Copies into a temporary and moves that in: the move carries the index nodes along, so the
    // pointers the copy has just built stay good.
    if (this != &o) *this = VbaCollection(o);
    return *this;
}

void VbaCollection::shift_index_from(size_t pos) {
    for (size_t i = pos; i < entries_.size(); ++i)
        if (positions_[i]) *positions_[i] = i;
}

void VbaCollection::insert(size_t pos, CollectionEntry entry) {
    if (pos > entries_.size()) pos = entries_.size();
    // The pointer is taken while the key is still in `entry`, which is moved from on the next
    // line. It outlives later rehashes, because the map keeps its nodes where they are.
    size_t* slot = entry.key ? &index_.insert_or_assign(fold(*entry.key), pos).first->second : nullptr;
    entries_.insert(entries_.begin() + std::ptrdiff_t(pos), std::move(entry));
    positions_.insert(positions_.begin() + std::ptrdiff_t(pos), slot);
    // The new entry is registered at `pos` already, so only those behind it change: inserting at 1
    // among three entries renumbers positions 2 and 3.
    shift_index_from(pos + 1);
}

namespace {

// An index node: the key and the position, with the node's links.
constexpr uint64_t INDEX_NODE_BYTES = sizeof(std::pair<const std::string, size_t>) + 2 * sizeof(void*);

// A vector of `size` elements of `bytes` at `capacity`: what appending one
// more allocates (it is made before the old storage is let go).
uint64_t vector_growth(size_t size, size_t capacity, uint64_t bytes) {
    // Doubling is assumed: a full vector of 4 elements of 16 bytes asks for 8 * 16 = 128 bytes, an
    // unallocated one for a single element.
    return size < capacity ? 0 : uint64_t(capacity ? 2 * capacity : 1) * bytes;
}

template <typename Index>
uint64_t index_growth(const Index& index) {
    // Mirrors the rehash test of a hash map. With 8 buckets and a load factor of 1, an eighth key
    // costs nothing, and a ninth is charged 2 * 9 bucket pointers.
    return float(index.size() + 1) > float(index.bucket_count()) * index.max_load_factor()
               ? 2 * uint64_t(index.bucket_count() + 1) * sizeof(void*)
               : 0;
}

}  // namespace

uint64_t VbaCollection::storage_bytes() const {
    return entries_.capacity() * sizeof(CollectionEntry) + positions_.capacity() * sizeof(size_t*) +
           index_.bucket_count() * sizeof(void*) + index_.size() * INDEX_NODE_BYTES;
}

uint64_t VbaCollection::growth_bytes() const {
    return vector_growth(entries_.size(), entries_.capacity(), sizeof(CollectionEntry)) +
           vector_growth(positions_.size(), positions_.capacity(), sizeof(size_t*)) + index_growth(index_);
}

uint64_t VbaDictionary::storage_bytes() const {
    return slots_.capacity() * sizeof(slots_[0]) + index_.bucket_count() * sizeof(void*) +
           index_.size() * INDEX_NODE_BYTES;
}

uint64_t VbaDictionary::growth_bytes() const {
    return vector_growth(slots_.size(), slots_.capacity(), sizeof(slots_[0])) + index_growth(index_);
}

void VbaCollection::erase(size_t pos) {
    if (pos >= entries_.size()) return;
    // The index goes first, as the key to look up is read from the entry about to be destroyed.
    if (entries_[pos].key) index_.erase(fold(*entries_[pos].key));
    entries_.erase(entries_.begin() + std::ptrdiff_t(pos));
    positions_.erase(positions_.begin() + std::ptrdiff_t(pos));
    shift_index_from(pos);
}

// The result points into slots_, so an add that reallocates or a remove that compacts leaves it
// dangling.
CollectionValue* VbaDictionary::find(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &slots_[it->second]->item;
}

const CollectionValue* VbaDictionary::find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &slots_[it->second]->item;
}

bool VbaDictionary::add(std::string key, verdamo_types::Variant given, CollectionValue item) {
    // The stored position is the slot number with holes counted, not the number of live entries.
    auto [it, inserted] = index_.try_emplace(key, slots_.size());
    if (!inserted) return false;
    slots_.emplace_back(DictionaryEntry{std::move(key), std::move(given), std::move(item)});
    ++live_;
    return true;
}

bool VbaDictionary::remove(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    // Only the slot is emptied, so the positions held for all other keys stay right.
    slots_[it->second].reset();
    index_.erase(it);
    --live_;
    // Holes are closed once they outnumber the entries: amortised O(1).
    if (slots_.size() > 16 && slots_.size() - live_ > live_) compact();
    return true;
}

void VbaDictionary::clear() {
    slots_.clear();
    index_.clear();
    live_ = 0;
}

// `n` counts slots, holes included, which bounds the work of one call even when few entries are
// live. Working from the end leaves the positions of the remaining keys untouched.
bool VbaDictionary::release_some(size_t n) {
    for (; n > 0 && !slots_.empty(); --n) {
        if (slots_.back()) {
            index_.erase(slots_.back()->key);
            --live_;
        }
        slots_.pop_back();
    }
    if (!slots_.empty()) return false;
    clear();
    return true;
}

std::vector<verdamo_types::Variant> VbaDictionary::keys() const {
    std::vector<verdamo_types::Variant> out;
    out.reserve(live_);
    for (const auto& slot : slots_) {
        if (slot) out.push_back(slot->given);
    }
    return out;
}

// Slides live entries down over the holes in order: [A, hole, C] becomes [A, C], with C re-indexed
// from 2 to 1. The write position never passes the read position, so no unread entry is
// overwritten, and the moved-from tail is cut off by the resize.
void VbaDictionary::compact() {
    size_t w = 0;
    for (size_t r = 0; r < slots_.size(); ++r) {
        if (!slots_[r]) continue;
        if (w != r) slots_[w] = std::move(slots_[r]);
        index_[slots_[w]->key] = w;
        ++w;
    }
    slots_.resize(w);
}

}  // namespace vm
