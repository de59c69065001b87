#pragma once
// Entry points for the fuzzers and for the tests that replay their corpus:
// each takes arbitrary bytes, runs them through the real routines and must
// never crash. Both return 0.
#include <cstddef>
#include <cstdint>

namespace reader {

int fuzz_xml_tokenizer(const uint8_t* data, size_t size);
int fuzz_zip_package(const uint8_t* data, size_t size);
// Workbook, worksheet, style, table, filter, validation and OpenDocument text.
int fuzz_workbook_parts(const uint8_t* data, size_t size);

}  // namespace reader
