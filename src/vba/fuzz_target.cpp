#include "vba/fuzz_target.h"

#include <string_view>

#include "vba/parser.h"

namespace parser {

int fuzz_vba_parser(const uint8_t* data, size_t size) {
    (void)parse(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

}  // namespace parser
