#include "reader/sheet_name.h"

#include "types/unicode.h"

namespace reader {

verdamo_types::Status check_sheet_name_rules(std::string_view name) {
    if (verdamo_types::cp_count(name) > MAX_SHEET_NAME_CHARS) {
        return verdamo_types::failf("worksheet name exceeds the 31-character limit: {}", name);
    }
    if (name.find_first_of("*/:?[\\]") != std::string_view::npos) {
        return verdamo_types::failf("worksheet name contains a forbidden character: {}", name);
    }
    return {};
}

}  // namespace reader
