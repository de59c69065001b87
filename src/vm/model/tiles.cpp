// The tile read cache: building, stamping, evicting and patching tiles.
#include <algorithm>
#include <system_error>

#include "types/unicode.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;

// Finds a slot's value by index when dense, or by binary search of the sparse pairs, which must
// stay sorted by slot. Null means the sparse form has no entry, while a dense tile gives a pointer
// even for an empty slot. The pointer leads into the tile's own storage, so a later put or
// put_empty can invalidate it.
const Variant* CellTileValues::get(uint16_t slot) const {
    if (dense) return &slots[slot];
    auto it = std::lower_bound(sparse.begin(), sparse.end(), slot,
                               [](const auto& p, uint16_t s) { return p.first < s; });
    return (it != sparse.end() && it->first == slot) ? &it->second : nullptr;
}

// Stores a value, replacing what the slot held, and keeps the sparse pairs sorted with one entry
// per slot. patch_tiles sends empty values to put_empty instead.
void CellTileValues::put(uint16_t slot, Variant v) {
    if (dense) {
        slots[slot] = std::move(v);
        return;
    }
    auto it = std::lower_bound(sparse.begin(), sparse.end(), slot,
                               [](const auto& p, uint16_t s) { return p.first < s; });
    if (it != sparse.end() && it->first == slot) {
        it->second = std::move(v);
        return;
    }
    sparse.emplace(it, slot, std::move(v));
    // The insert that takes the list past TILE_SPARSE_MAX moves every pair into a full slot array.
    // Nothing here turns a dense tile back to sparse.
    if (sparse.size() > TILE_SPARSE_MAX) {
        slots.assign(TILE_SLOTS, Variant());
        for (auto& [s, val] : sparse) slots[s] = std::move(val);
        sparse.clear();
        sparse.shrink_to_fit();
        dense = true;
    }
}

// Returns true when a sparse tile has no entries left, which tells patch_tiles to discard its
// values. A dense tile gives false even if its last value went, since its slots are not counted.
bool CellTileValues::put_empty(uint16_t slot) {
    if (dense) {
        slots[slot] = Variant();
        return false;
    }
    auto it = std::lower_bound(sparse.begin(), sparse.end(), slot,
                               [](const auto& p, uint16_t s) { return p.first < s; });
    if (it != sparse.end() && it->first == slot) sparse.erase(it);
    return sparse.empty();
}

namespace {

// Runs `f` under the cache lock. A lock that cannot be taken is reported; a
// failure inside `f` (allocation) empties the cache so that no half-updated
// tile survives, then propagates.
template <typename F>
Status locked(TileCache& cache, F&& f) {
    std::unique_lock<std::mutex> lk(cache.mutex, std::defer_lock);
    try {
        lk.lock();
    } catch (const std::system_error&) {
        return fail("cell tile cache mutex poisoned");
    }
    try {
        return f();
    } catch (...) {
        // Only an exception clears the cache. A failed Status returned by `f` passes through with
        // the tiles kept.
        cache.sheets.clear();
        throw;
    }
}

// Copies one tile's cells out of the map. The result is nullopt when there is no map or the tile's
// area holds no cell, and read_rect_cached stores that too.
std::optional<CellTileValues> build_tile(const CellMap* map, uint32_t tile_row, uint32_t tile_col) {
    if (!map || map->empty()) return std::nullopt;
    std::vector<std::pair<uint16_t, Variant>> found;
    // Tile indexes start at 0 and cells at 1, so tile row 0 begins at row 1 and tile row 1 at row
    // TILE_EDGE + 1.
    const uint64_t r0 = uint64_t(tile_row) * TILE_EDGE + 1;
    const uint64_t c0 = uint64_t(tile_col) * TILE_EDGE + 1;
    for (uint32_t i = 0; i < TILE_EDGE; ++i) {
        for (uint32_t j = 0; j < TILE_EDGE; ++j) {
            if (const CellContent* c = map->find(uint32_t(r0 + i), uint32_t(c0 + j))) {
                // Slots run row by row, so they are found in ascending order and the list can
                // become `sparse` without sorting.
                found.emplace_back(uint16_t(i * TILE_EDGE + j), c->value);
            }
        }
    }
    if (found.empty()) return std::nullopt;
    CellTileValues t;
    if (found.size() <= TILE_SPARSE_MAX) {
        t.sparse = std::move(found);
    } else {
        t.dense = true;
        t.slots.assign(TILE_SLOTS, Variant());
        for (auto& [s, v] : found) t.slots[s] = std::move(v);
    }
    return t;
}

}  // namespace

// Forgets one sheet's tiles, so the next large read builds them again from the cells. A key with
// no tiles is no error.
Status Vm::drop_sheet_tiles(const std::string& key) {
    return locked(*tile_cache_, [&]() -> Status {
        tile_cache_->sheets.erase(key);
        return {};
    });
}

Status Vm::drop_all_tiles() {
    return locked(*tile_cache_, [&]() -> Status {
        tile_cache_->sheets.clear();
        return {};
    });
}

// Brings cached tiles up to date with a block of values written at (start_row, start_col). Tiles
// that are not cached are left out, as read_rect_cached builds them from the cells when needed.
Status Vm::patch_tiles(const std::string& key, uint32_t start_row, uint32_t start_col, const Rows& rows,
                       size_t total) {
    return locked(*tile_cache_, [&]() -> Status {
        auto sit = tile_cache_->sheets.find(key);
        if (sit == tile_cache_->sheets.end()) return {};
        SheetTiles& tiles = sit->second;
        // Past this many values, the tiles under the block are dropped rather than patched. Rows
        // may differ in length, so the widest one sets the columns covered.
        if (total > TILE_PATCH_MAX_VALUES) {
            size_t widest = 0;
            for (const auto& r : rows) widest = std::max(widest, r.size());
            // With no columns the last-column sum below would fall before the first column, or
            // wrap below zero at column 1.
            if (widest == 0) return {};
            const uint64_t tr0 = (uint64_t(start_row) - 1) / TILE_EDGE;
            // The last row's zero-based index is start + count - 2: three rows from row 5 end at
            // row 7, index 6.
            const uint64_t tr1 = (uint64_t(start_row) + rows.size() - 2) / TILE_EDGE;
            const uint64_t tc0 = (uint64_t(start_col) - 1) / TILE_EDGE;
            const uint64_t tc1 = (uint64_t(start_col) + widest - 2) / TILE_EDGE;
            for (auto it = tiles.begin(); it != tiles.end();) {
                const uint64_t tr = it->first >> 32, tc = it->first & 0xffffffffu;
                if (tr >= tr0 && tr <= tr1 && tc >= tc0 && tc <= tc1) {
                    it = tiles.erase(it);
                } else {
                    ++it;
                }
            }
            return {};
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            const uint32_t row = uint32_t(start_row + i);
            for (size_t j = 0; j < rows[i].size(); ++j) {
                const uint32_t col = uint32_t(start_col + j);
                auto tit = tiles.find(tile_key_of(row, col));
                if (tit == tiles.end()) continue;
                TileEntry& t = tit->second;
                const Variant& v = rows[i][j];
                const uint16_t slot = tile_slot(row, col);
                if (v.is_empty()) {
                    // Only the values go. The entry stays, so the tile still counts as cached and
                    // known to be empty.
                    if (t.values && t.values->put_empty(slot)) t.values.reset();
                } else if (!t.values) {
                    t.values.emplace();
                    t.values->sparse.emplace_back(slot, v);
                } else {
                    t.values->put(slot, v);
                }
                // A fresh stamp makes a patched tile look recently used to the eviction in
                // read_rect_cached.
                t.stamp = next_stamp();
            }
        }
        return {};
    });
}

// Chooses between the plain read and the tile cache: a rectangle goes through tiles only if it has
// at least CACHED_READ_MIN_CELLS cells and touches at most CACHED_READ_MAX_TILES tiles.
Result<Rows> Vm::read_rect(std::string_view sheet, uint32_t first_row, uint32_t first_col, uint32_t last_row,
                           uint32_t last_col) {
    // Reversed corners and row or column 0 (which no tile holds) read the plain way.
    if (first_row == 0 || first_col == 0 || first_row > last_row || first_col > last_col) {
        return read_rect_uncached(sheet, first_row, first_col, last_row, last_col);
    }
    // Widened to 64 bits so that neither the size nor the product below overflows for the largest
    // 32-bit corners.
    const uint64_t height = uint64_t(last_row) - first_row + 1;
    const uint64_t width = uint64_t(last_col) - first_col + 1;
    if (height * width < CACHED_READ_MIN_CELLS) {
        return read_rect_uncached(sheet, first_row, first_col, last_row, last_col);
    }
    // Counts tiles touched, not cells: rows TILE_EDGE and TILE_EDGE + 1 are two rows but lie in
    // tile rows 0 and 1, so they count as two.
    const uint64_t span = (uint64_t(last_row - 1) / TILE_EDGE - (first_row - 1) / TILE_EDGE + 1) *
                          (uint64_t(last_col - 1) / TILE_EDGE - (first_col - 1) / TILE_EDGE + 1);
    if (span > CACHED_READ_MAX_TILES) {
        return read_rect_uncached(sheet, first_row, first_col, last_row, last_col);
    }
    return read_rect_cached(verdamo_types::sheet_key(sheet), first_row, first_col, last_row, last_col);
}

// Works in three steps, each taking the lock anew: list the missing tiles, build them, then copy
// the values out. The corners must be ordered and at least 1, as read_rect checks, or the tile
// indexes below would wrap.
Result<Rows> Vm::read_rect_cached(const std::string& key, uint32_t first_row, uint32_t first_col,
                                  uint32_t last_row, uint32_t last_col) {
    const uint32_t tr0 = (first_row - 1) / TILE_EDGE, tr1 = (last_row - 1) / TILE_EDGE;
    const uint32_t tc0 = (first_col - 1) / TILE_EDGE, tc1 = (last_col - 1) / TILE_EDGE;
    auto covered = [&](uint64_t tk) {
        const uint64_t tr = tk >> 32, tc = tk & 0xffffffffu;
        return tr >= tr0 && tr <= tr1 && tc >= tc0 && tc <= tc1;
    };
    TileCache& cache = *tile_cache_;

    std::vector<uint64_t> missing;
    VD_CHECK(locked(cache, [&]() -> Status {
        auto sit = cache.sheets.find(key);
        // 64-bit counters can pass tr1 or tc1 without wrapping. The key holds the tile row in its
        // high 32 bits and the tile column in its low 32.
        for (uint64_t tr = tr0; tr <= tr1; ++tr) {
            for (uint64_t tc = tc0; tc <= tc1; ++tc) {
                const uint64_t tk = (tr << 32) | tc;
                if (sit == cache.sheets.end() || !sit->second.count(tk)) missing.push_back(tk);
            }
        }
        return {};
    }));

    if (!missing.empty()) {
        const CellMap* map = cells_by_key(key);
        VD_CHECK(locked(cache, [&]() -> Status {
            SheetTiles& tiles = cache.sheets[key];
            for (uint64_t tk : missing) {
                TileEntry e;
                e.values = build_tile(map, uint32_t(tk >> 32), uint32_t(tk));
                e.stamp = next_stamp();
                // Stored even when build_tile found nothing, so an empty area is not searched
                // again on the next read.
                tiles[tk] = std::move(e);
                if (tiles.size() > TILES_PER_SHEET) {
                    auto victim = tiles.end();
                    for (auto it = tiles.begin(); it != tiles.end(); ++it) {
                        // Tiles of this read are never evicted, since the copy below needs them
                        // all. If no other tile is left to remove, the sheet stays over
                        // TILES_PER_SHEET for now.
                        if (covered(it->first)) continue;
                        // The smallest stamp marks the tile that was read, built or patched
                        // longest ago.
                        if (victim == tiles.end() || it->second.stamp < victim->second.stamp) victim = it;
                    }
                    if (victim != tiles.end()) tiles.erase(victim);
                }
            }
            return {};
        }));
    }

    Rows out;
    VD_CHECK(locked(cache, [&]() -> Status {
        auto sit = cache.sheets.find(key);
        // The lock was released after the build, so the tiles are looked up again, and a read that
        // finds one gone fails rather than returning gaps.
        if (sit == cache.sheets.end()) return fail("large read populated its cell tiles");
        SheetTiles& tiles = sit->second;
        const uint64_t stamp = next_stamp();
        // Row-by-row pointers to the tiles, which spare a map lookup per cell. They are good only
        // while this lock is held and no tile is added or removed.
        std::vector<const TileEntry*> grid;
        grid.reserve(size_t(tr1 - tr0 + 1) * (tc1 - tc0 + 1));
        for (uint64_t tr = tr0; tr <= tr1; ++tr) {
            for (uint64_t tc = tc0; tc <= tc1; ++tc) {
                auto it = tiles.find((tr << 32) | tc);
                if (it == tiles.end()) return fail("large read populated its cell tiles");
                it->second.stamp = stamp;
                grid.push_back(&it->second);
            }
        }
        const size_t tiles_across = tc1 - tc0 + 1;
        out.reserve(last_row - first_row + 1);
        for (uint64_t r = first_row; r <= last_row; ++r) {
            std::vector<Variant>& row = out.emplace_back();
            row.reserve(last_col - first_col + 1);
            // Start of this row's tiles in the grid: with tr0 = 2 and 4 tiles across, a row in
            // tile row 3 starts at 4.
            const size_t gr = ((r - 1) / TILE_EDGE - tr0) * tiles_across;
            for (uint64_t c = first_col; c <= last_col; ++c) {
                const TileEntry* t = grid[gr + ((c - 1) / TILE_EDGE - tc0)];
                const Variant* v = t->values ? t->values->get(tile_slot(uint32_t(r), uint32_t(c))) : nullptr;
                // Copied while the lock is held, so the result does not depend on the tiles
                // afterwards.
                row.push_back(v ? *v : Variant());
            }
        }
        return {};
    }));
    return out;
}

// Describes a cached tile without building it or renewing its stamp, so looking does not change
// the eviction order. Nullopt means the tile is not cached; has_values stays unset for one cached
// as empty.
std::optional<Vm::TileInfo> Vm::tile_info(const std::string& key, uint32_t row, uint32_t col) const {
    std::lock_guard<std::mutex> lk(tile_cache_->mutex);
    auto sit = tile_cache_->sheets.find(key);
    if (sit == tile_cache_->sheets.end()) return std::nullopt;
    auto it = sit->second.find(tile_key_of(row, col));
    if (it == sit->second.end()) return std::nullopt;
    TileInfo info;
    info.stamp = it->second.stamp;
    if (const auto& v = it->second.values) {
        info.has_values = true;
        info.dense = v->dense;
        if (v->dense) {
            // A dense tile has a slot for every cell, so only the non-empty ones are counted; a
            // sparse tile reports its number of entries.
            info.count = size_t(std::count_if(v->slots.begin(), v->slots.end(),
                                              [](const Variant& x) { return !x.is_empty(); }));
        } else {
            info.count = v->sparse.size();
        }
    }
    return info;
}

// Counts cached entries, those without values included.
size_t Vm::tile_count(const std::string& key) const {
    std::lock_guard<std::mutex> lk(tile_cache_->mutex);
    auto sit = tile_cache_->sheets.find(key);
    return sit == tile_cache_->sheets.end() ? 0 : sit->second.size();
}

}  // namespace vm
