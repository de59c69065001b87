#pragma once
// VBA tokens and the module tokenizer. The tokenizer knows no keywords: every
// word is an identifier in lower case.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vba/ast.h"
#include "types/result.h"

namespace parser {

enum class TokKind : uint8_t {
    Int, Float, Str, Date, Ident, Eq, Ne, Lt, Le, Gt, Ge, Plus, Minus, Star, Slash, Amp, Backslash,
    Caret, LParen, RParen, Comma, Dot, ColonEq, Colon, Newline, Eof
};

struct Tok {
    TokKind kind = TokKind::Eof;
    int64_t i = 0;      // Int
    double f = 0;       // Float; Date: days since 1899-12-30 and the time as a fraction
    std::string text;   // Str, Ident

    static Tok simple(TokKind k) { return Tok{k, 0, 0, {}}; }
    bool operator==(const Tok& o) const;
};

// A name as the program compares it: VBA matches names without regard to
// letter case, in the letters of any script, so every word is kept lower
// case through the one Unicode layer. Names from outside the source (the
// Sub to run, a module's name) fold the same way.
std::string fold_name(std::string_view written);

// The kind's name, with the payload in parentheses for Int, Float, Str, Date, Ident.
std::string render(const Tok& t);
const char* kind_name(TokKind k);

inline constexpr size_t MAX_SOURCE_BYTES = limits::VBA_SOURCE_BYTES.value;
inline constexpr size_t MAX_IDENT_CHARS = limits::VBA_IDENTIFIER_CHARS.value;
inline constexpr size_t MAX_TOKENS = limits::VBA_TOKENS.value;

struct TokenList {
    std::vector<Tok> tokens;               // always ends with Eof
    std::vector<ast::SourceSpan> spans;    // one per token
};

// A failure leaves in `error_at` the span where the scan stopped.
verdamo_types::Result<TokenList> tokenize(std::string_view source, ast::SourceSpan* error_at = nullptr);

}  // namespace parser
