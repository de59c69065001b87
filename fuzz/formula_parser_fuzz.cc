// libFuzzer target for the formula parser and the reference rewrites. The .cc extension keeps it out of the
// core library's source glob; run_fuzz.sh builds it.
#include <cstddef>
#include <cstdint>

#include "formula/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return formula::fuzz_formula_parser(data, size);
}
