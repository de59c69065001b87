#pragma once
// Entry point for the VBA-parser fuzzer and for the tests that replay its
// seeds: any bytes go through the tokenizer and the parser. Never crashes;
// returns 0.
#include <cstddef>
#include <cstdint>

namespace parser {

int fuzz_vba_parser(const uint8_t* data, size_t size);

}  // namespace parser
