#pragma once
// The read cache of a model's cell maps: per sheet, 32 x 32 blocks of cell
// values ("tiles") stamped for recency, behind one mutex.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "types/variant.h"
#include "types/keyed_hash.h"

namespace vm {

using verdamo_types::Variant;

inline constexpr uint32_t TILE_EDGE = 32;
inline constexpr size_t TILE_SLOTS = 1024;
inline constexpr size_t TILE_SPARSE_MAX = 128;
inline constexpr uint64_t CACHED_READ_MIN_CELLS = 1024;
inline constexpr uint64_t CACHED_READ_MAX_TILES = 256;
inline constexpr size_t TILES_PER_SHEET = 256;
inline constexpr size_t TILE_PATCH_MAX_VALUES = 512;

// ((row - 1) mod 32) * 32 + ((column - 1) mod 32)
inline uint16_t tile_slot(uint32_t row, uint32_t col) {
    return uint16_t(((row - 1) % TILE_EDGE) * TILE_EDGE + (col - 1) % TILE_EDGE);
}
// (tile row << 32) | tile column, tile row = (row - 1) / 32.
inline uint64_t tile_key_of(uint32_t row, uint32_t col) {
    return (uint64_t((row - 1) / TILE_EDGE) << 32) | ((col - 1) / TILE_EDGE);
}

// The values of one tile: sparse (slot-sorted pairs, at most 128) or dense
// (exactly 1,024 values, Empty where nothing is stored).
struct CellTileValues {
    bool dense = false;
    std::vector<std::pair<uint16_t, Variant>> sparse;
    std::vector<Variant> slots;

    size_t sparse_count() const { return sparse.size(); }
    const Variant* get(uint16_t slot) const;
    // Stores a non-Empty value, turning a sparse tile dense past 128 values.
    void put(uint16_t slot, Variant v);
    // Stores Empty: a sparse tile drops the slot, a dense one keeps Empty there.
    // Returns true when a sparse tile is left without values.
    bool put_empty(uint16_t slot);
};

struct TileEntry {
    std::optional<CellTileValues> values;
    uint64_t stamp = 0;
};

using SheetTiles = std::unordered_map<uint64_t, TileEntry>;

struct TileCache {
    std::mutex mutex;
    verdamo_types::TextMap<SheetTiles> sheets;
};

}  // namespace vm
