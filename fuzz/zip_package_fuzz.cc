// libFuzzer target for the ZIP package checks and entry reading. The .cc
// extension keeps it out of the core library's source glob; run_fuzz.sh builds it.
#include <cstddef>
#include <cstdint>

#include "reader/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return reader::fuzz_zip_package(data, size);
}
