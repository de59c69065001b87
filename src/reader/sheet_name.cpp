/*
 * Tests a worksheet name rule by rule and reports the first one broken. The check for new names
 * runs the general check before adding its own rules, and an empty name passes both.
 */
#include "reader/sheet_name.h"

#include "types/unicode.h"
#include "types/variant.h"

namespace reader {

verdamo_types::Status check_sheet_name_rules(std::string_view name) {
    // Below U+0020, or U+007F through U+009F; quoted, so the message shows it.
    for (size_t i = 0; i < name.size();) {
        // Advances i past the character read, so the loop has no step of its own.
        const char32_t cp = verdamo_types::utf8_next(name, i);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            return verdamo_types::failf("worksheet name contains a control character: {}",
                                        verdamo_types::debug_quoted(name));
    }
    // Counts characters, not bytes: 31 two-byte letters fit.
    if (verdamo_types::cp_count(name) > MAX_SHEET_NAME_CHARS) {
        return verdamo_types::failf("worksheet name exceeds the 31-character limit: {}", name);
    }
    if (name.find_first_of("*/:?[\\]") != std::string_view::npos) {
        return verdamo_types::failf("worksheet name contains a forbidden character: {}", name);
    }
    return {};
}

verdamo_types::Status check_new_sheet_name_rules(std::string_view name) {
    VD_CHECK(check_sheet_name_rules(name));
    if (name.starts_with('\'') || name.ends_with('\''))
        return verdamo_types::failf("worksheet name must not begin or end with an apostrophe: {}", name);
    // Compares the whole name, so "HISTORY" is refused and "History 2" passes.
    if (verdamo_types::unicode_iequals(name, "History"))
        return verdamo_types::failf("worksheet name History is reserved in any letter case: {}", name);
    return {};
}

}  // namespace reader
