#pragma once
// The hash of every table keyed by what a file or formula holds (formula
// forms, names, strings, criteria and lookup keys): SipHash-1-3 under a key
// drawn at random once per process. A hash anyone can compute lets a file
// choose keys that all land in a few slots, and each lookup among them then
// walks all the others: a load or a recalculation turns quadratic. Without
// the key no input can choose where it lands.
#include <atomic>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace verdamo_types {

struct HashKey {
    uint64_t k0 = 0, k1 = 0;
    friend bool operator==(const HashKey&, const HashKey&) = default;
};

// SipHash-1-3 of `bytes` under `key`.
uint64_t keyed_hash(const HashKey& key, std::string_view bytes);
// The same of the eight bytes of `v` (little-endian), without a buffer.
uint64_t keyed_hash(const HashKey& key, uint64_t v);
// The same of `bytes` with A to Z taken as a to z: for keys equal ignoring
// ASCII case, with no folded copy made.
uint64_t keyed_hash_ascii_lower(const HashKey& key, std::string_view bytes);

namespace detail {
// Set once, before the flag (a release store), so that a reader that sees
// the flag reads the key with no lock.
extern std::atomic<bool> process_hash_key_ready;
extern HashKey process_hash_key_value;
const HashKey& draw_process_hash_key();
}  // namespace detail

// This process's key: drawn from the system's random source at its first use
// and never changed after, so every table hashes alike for the process's life.
// A test fixes it for a process it starts with VERDAMO_TEST_HASH_KEY (32 hex
// digits, k0 then k1), read at that first use.
inline const HashKey& process_hash_key() {
    if (detail::process_hash_key_ready.load(std::memory_order_acquire)) return detail::process_hash_key_value;
    return detail::draw_process_hash_key();
}

inline uint64_t keyed_hash(std::string_view bytes) { return keyed_hash(process_hash_key(), bytes); }
inline uint64_t keyed_hash(uint64_t v) { return keyed_hash(process_hash_key(), v); }
inline uint64_t keyed_hash_ascii_lower(std::string_view bytes) {
    return keyed_hash_ascii_lower(process_hash_key(), bytes);
}
// The same of fold_key(bytes) (types/unicode.h): texts that are the same
// text ignoring case hash alike; an ASCII text with no folded copy made.
uint64_t keyed_hash_folded(std::string_view bytes);
// A number by its value: -0 and 0 are one key.
inline uint64_t keyed_hash_number(double d) {
    if (d == 0) d = 0;
    return keyed_hash(std::bit_cast<uint64_t>(d));
}

// The hasher of such tables. Transparent over texts, so a lookup by a
// string_view makes no string.
struct KeyedHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return size_t(keyed_hash(s)); }
    size_t operator()(const std::string& s) const { return size_t(keyed_hash(std::string_view(s))); }
    size_t operator()(const char* s) const { return size_t(keyed_hash(std::string_view(s))); }
    template <std::integral T>
    size_t operator()(T v) const {
        return size_t(keyed_hash(uint64_t(v)));
    }
    size_t operator()(double d) const { return size_t(keyed_hash_number(d)); }
};

template <typename V>
using TextMap = std::unordered_map<std::string, V, KeyedHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, KeyedHash, std::equal_to<>>;
template <typename K, typename V>
using KeyedMap = std::unordered_map<K, V, KeyedHash>;
template <typename K>
using KeyedSet = std::unordered_set<K, KeyedHash>;

}  // namespace verdamo_types
