/*
 * Turns a character offset into a line and column by walking the text from its start, one decoded
 * character per step.
 */
#include "diagnose/locate.h"

#include "types/unicode.h"

namespace diagnostics {

Location locate(std::string_view source, std::string_view file, parser::ast::SourceSpan span) {
    Location at{std::string(file), 1, 1};
    size_t pos = 0;
    for (uint32_t walked = 0; walked < span.start && pos < source.size(); ++walked) {
        if (verdamo_types::utf8_next(source, pos) == U'\n') {
            ++at.line;
            at.column = 1;
        } else {
            ++at.column;
        }
    }
    return at;
}

}  // namespace diagnostics
