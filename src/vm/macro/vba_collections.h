#pragma once
// The Collection and Dictionary objects that live on the interpreter's heaps.
// Each keeps a hash index beside its ordered entries, so a lookup by key does
// not scan the elements.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "types/variant.h"
#include "vm/macro/object_ref.h"
#include "types/keyed_hash.h"

namespace vm {

// A scalar value or an object (shared, never copied).
using CollectionValue = std::variant<verdamo_types::Variant, ObjectRef>;

struct CollectionEntry {
    std::optional<std::string> key;  // as given
    CollectionValue value;
};

// Ordered elements, 1-based to macros. Keys compare ignoring letter case
// (Unicode simple case folding: a key "д" finds "Д").
class VbaCollection {
public:
    VbaCollection() = default;
    VbaCollection(const VbaCollection& o);
    VbaCollection& operator=(const VbaCollection& o);
    // The index's nodes move along, and with them what positions_ points at.
    VbaCollection(VbaCollection&&) noexcept = default;
    VbaCollection& operator=(VbaCollection&&) noexcept = default;

    size_t size() const { return entries_.size(); }
    const std::vector<CollectionEntry>& entries() const { return entries_; }
    CollectionValue& value_at(size_t pos) { return entries_[pos].value; }
    // The 0-based position of the element with this key.
    std::optional<size_t> find_key(std::string_view key) const;
    // Inserts at `pos` (at most size()); the later elements move up. The key,
    // if any, must not be present yet.
    void insert(size_t pos, CollectionEntry entry);
    void erase(size_t pos);
    // Bytes of the entry storage and the index (keys and items apart), and
    // those the next insertion allocates beside them when the storage grows.
    uint64_t storage_bytes() const;
    uint64_t growth_bytes() const;

private:
    static std::string fold(std::string_view key);
    void shift_index_from(size_t pos);
    std::vector<CollectionEntry> entries_;
    verdamo_types::TextMap<size_t> index_;  // folded key -> position
    // Each entry's position in the index (null without a key): an insertion
    // or removal before the end renumbers the later entries through these,
    // without folding and finding their keys again.
    std::vector<size_t*> positions_;
};

struct DictionaryEntry {
    std::string key;                 // normalised: its kind, then its text (lower-cased in text mode)
    verdamo_types::Variant given;    // the key as For Each gives it back
    CollectionValue item;
};

// Entries in insertion order; keys are compared byte for byte after
// normalisation. Removal leaves a hole that a later compaction closes.
class VbaDictionary {
public:
    int64_t compare_mode = 0;  // 0 binary, 1 text

    size_t size() const { return live_; }
    CollectionValue* find(const std::string& key);
    const CollectionValue* find(const std::string& key) const;
    // False when the key is present already.
    bool add(std::string key, verdamo_types::Variant given, CollectionValue item);
    bool remove(const std::string& key);
    void clear();
    // Frees at most `n` entries from its end; true when none is left. For
    // a Dictionary emptied at once whose entries are freed bit by bit.
    bool release_some(size_t n);
    // As for VbaCollection: the storage, and what the next add allocates.
    uint64_t storage_bytes() const;
    uint64_t growth_bytes() const;
    std::vector<verdamo_types::Variant> keys() const;
    template <typename F>
    void for_each(F&& f) {
        for (auto& slot : slots_) {
            if (slot) f(*slot);
        }
    }
    template <typename F>
    void for_each(F&& f) const {
        for (const auto& slot : slots_) {
            if (slot) f(*slot);
        }
    }

private:
    void compact();
    std::vector<std::optional<DictionaryEntry>> slots_;
    verdamo_types::TextMap<size_t> index_;  // key -> slot
    size_t live_ = 0;
};

}  // namespace vm
