// libFuzzer target for the XML tokenizer, limits and span routines. The .cc
// extension keeps it out of the core library's source glob; run_fuzz.sh builds it.
#include <cstddef>
#include <cstdint>

#include "reader/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return reader::fuzz_xml_tokenizer(data, size);
}
