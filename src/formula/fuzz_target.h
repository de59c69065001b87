#pragma once
// Entry point for the formula-parser fuzzer and for the tests that replay its
// seeds: any bytes go through the parser and, when they parse, through the
// reference rewrites of row, column, rename and move edits. Never crashes;
// returns 0.
#include <cstddef>
#include <cstdint>

namespace formula {

int fuzz_formula_parser(const uint8_t* data, size_t size);

}  // namespace formula
