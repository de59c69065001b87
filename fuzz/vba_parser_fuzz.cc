// libFuzzer target for the VBA tokenizer and parser. The .cc extension keeps it out of the
// core library's source glob; run_fuzz.sh builds it.
#include <cstddef>
#include <cstdint>

#include "vba/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return parser::fuzz_vba_parser(data, size);
}
