#include "types/keyed_hash.h"

#include <bit>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>

#include "types/unicode.h"

namespace verdamo_types {

namespace detail {
std::atomic<bool> process_hash_key_ready{false};
HashKey process_hash_key_value;
}  // namespace detail

namespace {

std::mutex& key_lock() {
    static std::mutex m;
    return m;
}

constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct Sip {
    uint64_t v0, v1, v2, v3;
    explicit Sip(const HashKey& k)
        : v0(k.k0 ^ 0x736f6d6570736575ull),
          v1(k.k1 ^ 0x646f72616e646f6dull),
          v2(k.k0 ^ 0x6c7967656e657261ull),
          v3(k.k1 ^ 0x7465646279746573ull) {}
    void round() {
        v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
        v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    }
    // One compression round per block, three at the end: SipHash-1-3.
    void block(uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
    uint64_t finish() {
        v2 ^= 0xff;
        round(), round(), round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

uint64_t load_le(const char* p, size_t n) {
    uint64_t m = 0;
    // Little-endian host: the bytes in order are the word's low bytes first.
    if (n != 0) std::memcpy(&m, p, n);
    return m;
}

HashKey random_key() {
    HashKey k;
    try {
        std::random_device rd;
        k.k0 = (uint64_t(rd()) << 32) ^ rd();
        k.k1 = (uint64_t(rd()) << 32) ^ rd();
    } catch (...) {
        // No random source: the clock and where this process placed its
        // code and stack still differ from one run to the next.
        uint64_t t = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        const uint64_t at = uint64_t(reinterpret_cast<uintptr_t>(&k)) ^ uint64_t(reinterpret_cast<uintptr_t>(&random_key));
        k.k0 = t * 0x9E3779B97F4A7C15ull ^ at;
        k.k1 = rotl(at, 29) * 0xC2B2AE3D27D4EB4Full ^ t;
    }
    return k;
}

// SipHash-1-3 of the bytes as `fold` gives them, a word at a time.
template <typename Fold>
uint64_t sip_bytes(const HashKey& key, std::string_view bytes, Fold fold) {
    static_assert(std::endian::native == std::endian::little);
    Sip s(key);
    const char* p = bytes.data();
    const size_t n = bytes.size();
    const size_t whole = n & ~size_t(7);
    for (size_t i = 0; i < whole; i += 8) s.block(fold(load_le(p + i, 8)));
    s.block(fold(load_le(p + whole, n - whole)) | (uint64_t(n & 0xff) << 56));
    return s.finish();
}

// A..Z of each byte of the word to a..z, the other bytes unchanged.
uint64_t ascii_lower_word(uint64_t w) {
    constexpr uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
    const uint64_t ascii = ~w & HIGH;  // bytes below 0x80
    const uint64_t low7 = w & ~HIGH;
    // High bit set where the byte's low 7 bits are >= 'A', and where > 'Z'.
    const uint64_t ge_a = (low7 + (0x80 - 'A') * ONES) & HIGH;
    const uint64_t gt_z = (low7 + (0x80 - 'Z' - 1) * ONES) & HIGH;
    const uint64_t upper = ge_a & ~gt_z & ascii;
    return w | (upper >> 2);  // 0x20 into each capital
}

}  // namespace

uint64_t keyed_hash(const HashKey& key, std::string_view bytes) {
    return sip_bytes(key, bytes, [](uint64_t w) { return w; });
}

uint64_t keyed_hash_ascii_lower(const HashKey& key, std::string_view bytes) {
    return sip_bytes(key, bytes, ascii_lower_word);
}

uint64_t keyed_hash_folded(std::string_view bytes) {
    for (unsigned char c : bytes)
        if (c >= 0x80) return keyed_hash(fold_key(bytes));
    return keyed_hash_ascii_lower(bytes);
}

uint64_t keyed_hash(const HashKey& key, uint64_t v) {
    Sip s(key);
    s.block(v);
    s.block(uint64_t(8) << 56);
    return s.finish();
}

namespace {

// Tests only: VERDAMO_TEST_HASH_KEY, 32 hex digits (k0 then k1), fixes the
// key of a process a test starts, so that it can craft keys colliding under
// it. Anything else there is ignored.
std::optional<HashKey> key_for_tests() {
    const char* text = std::getenv("VERDAMO_TEST_HASH_KEY");
    if (!text) return std::nullopt;
    const std::string_view hex(text);
    if (hex.size() != 32) return std::nullopt;
    HashKey k;
    for (auto [part, into] : {std::pair{hex.substr(0, 16), &k.k0}, std::pair{hex.substr(16), &k.k1}}) {
        const auto r = std::from_chars(part.data(), part.data() + part.size(), *into, 16);
        if (r.ec != std::errc() || r.ptr != part.data() + part.size()) return std::nullopt;
    }
    return k;
}

}  // namespace

const HashKey& detail::draw_process_hash_key() {
    std::lock_guard<std::mutex> hold(key_lock());
    if (!process_hash_key_ready.load(std::memory_order_relaxed)) {
        process_hash_key_value = key_for_tests().value_or(random_key());
        process_hash_key_ready.store(true, std::memory_order_release);
    }
    return process_hash_key_value;
}

}  // namespace verdamo_types
