#pragma once
// What cells cost the process, as a macro run's memory budget counts the
// cells and formulas it adds to the workbook: the one place these estimates
// live, so they follow when the way cells are kept changes.
#include <algorithm>
#include <cstdint>

namespace vm {

// A stored cell beside its texts: its entry and index slots, its marks
// (changed, the ordered indexes) and its tile. Measured on sheets of a
// million cells.
inline constexpr uint64_t CELL_BYTES = 128;

// A formula beside its cell and its text. Until a recalculation, the entry
// and the marks that tell it what to evaluate; from it on, the formula's node
// in the recalculation's graph (its place in the order, the cells it reads)
// and its parsed and compiled form; both at once while that recalculation
// runs, which is when a run that entered many formulas peaks. Measured at
// that peak (bench/bench_vba_memory.py) for formulas of a form each, as a
// fixed part and a part growing with the text, as the form does: copies of
// one formula share their form and cost less than this (a third or so), but
// which are copies is known only once they are recalculated.
inline constexpr uint64_t FORMULA_BYTES = 1024;
inline constexpr uint64_t FORMULA_BYTES_PER_TEXT_BYTE = 48;

// `formulas` formula cells whose texts hold `text_bytes` in all.
inline uint64_t formula_bytes(uint64_t formulas, uint64_t text_bytes) {
    constexpr uint64_t most = UINT64_MAX / 2;
    const uint64_t fixed = formulas > most / FORMULA_BYTES ? most : formulas * FORMULA_BYTES;
    const uint64_t text = text_bytes > most / FORMULA_BYTES_PER_TEXT_BYTE ? most : text_bytes * FORMULA_BYTES_PER_TEXT_BYTE;
    return fixed + text;
}

}  // namespace vm
