#pragma once
// The cells of one sheet as the formula engine reads them: (row, column), both
// 1-based, packed into one key, to the stored cell. A cell that is not in the
// map reads as Empty. The engine only ever reads a CellMap.
#include <cstdint>
#include <unordered_map>

#include "types/variant.h"

namespace formula {

using CellMap = std::unordered_map<uint64_t, verdamo_types::CellContent>;

inline constexpr uint64_t cell_key(uint32_t row, uint32_t col) { return (uint64_t(row) << 32) | col; }
inline constexpr uint32_t key_row(uint64_t key) { return uint32_t(key >> 32); }
inline constexpr uint32_t key_col(uint64_t key) { return uint32_t(key); }

}  // namespace formula
