/*
 * Turns macro source text into a flat list of tokens with a parallel list of spans, and gives
 * tokens equality and a readable form. tokenize checks the byte size, decodes the text to UTF-32
 * and hands it to a Scanner, whose run makes one pass by index and moves that index forward in
 * each round. Tokens go through emit, which counts them and remembers whether the last one was a
 * Newline; the closing Eof is added after the loop. Spans are half-open offsets in decoded code
 * points, not in bytes of the source.
 */
#include "parser/token.h"

#include <cfloat>
#include <fmt/format.h>

#include "types/number.h"
#include "types/unicode.h"
#include "types/variant.h"

namespace parser {

using verdamo_types::failf;
using verdamo_types::Result;

// Two tokens are equal when their kinds match and, for the kinds that carry one, their payload
// matches. Where a token stood in the source plays no part, since its span is held outside the
// token.
bool Tok::operator==(const Tok& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
        case TokKind::Int: return i == o.i;
        case TokKind::Float: return f == o.f;
        case TokKind::Str:
        case TokKind::Ident: return text == o.text;
        default: return true;
    }
}

const char* kind_name(TokKind k) {
    // The enumerator's value is the index, so the names must stay in the order in which TokKind
    // declares its kinds. A kind added in one place and not the other shifts the names or reads
    // past the end.
    static const char* const names[] = {
        "Int", "Float", "Str", "Ident", "Eq", "Ne", "Lt", "Le", "Gt", "Ge", "Plus", "Minus", "Star",
        "Slash", "Amp", "Backslash", "Caret", "LParen", "RParen", "Comma", "Dot", "ColonEq",
        "Colon", "Newline", "Eof"};
    return names[static_cast<size_t>(k)];
}

std::string render(const Tok& t) {
    // Kinds with a payload add it in parentheses, so an integer token of 5 renders as Int(5),
    // while a comma is just Comma.
    std::string out = kind_name(t.kind);
    switch (t.kind) {
        case TokKind::Int: out += fmt::format("({})", t.i); break;
        case TokKind::Float: out += "(" + verdamo_types::format_number_debug(t.f) + ")"; break;
        case TokKind::Str:
        case TokKind::Ident:
            out.push_back('(');
            verdamo_types::append_debug_quoted(out, t.text);
            out.push_back(')');
            break;
        default: break;
    }
    return out;
}

namespace {

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Digits (and at most one point) as a double; a run too large for a double is
// the largest finite one, since no literal may become an infinity.
double digits_to_double(std::string_view text) {
    if (auto v = verdamo_types::parse_number(text)) return *v;
    return DBL_MAX;
}

// One Scanner serves one source: run moves the result out at its end, so a second call would not
// start from a fresh state.
class Scanner {
public:
    explicit Scanner(std::u32string src) : s_(std::move(src)) {}

    Result<TokenList> run() {
        size_t n = s_.size();
        size_t i = 0;
        while (i < n) {
            char32_t c = s_[i];
            size_t start = i;
            if (c == ' ' || c == '\t') {
                ++i;
            } else if (c == '\n' || c == '\r') {
                // A carriage return followed by a line feed is one line break, and its span covers
                // both characters.
                i += (c == '\r' && i + 1 < n && s_[i + 1] == '\n') ? 2 : 1;
                // Blank lines collapse into one Newline. White space and comments emit nothing, so
                // they leave last_was_newline_ alone: a name, two line breaks, a comment line and
                // another name give Ident, Newline, Ident, Eof. The comment branch below stops
                // before its line break so that the break is still seen here.
                if (!last_was_newline_) emit(Tok::simple(TokKind::Newline), start, i);
            } else if (c == '\'') {
                while (i < n && s_[i] != '\n' && s_[i] != '\r') ++i;
            } else if (c == '_') {
                // An underscore outside a name joins lines: it is skipped with the blanks and the
                // one line break after it, and no Newline is emitted. If something else follows
                // the blanks, scanning resumes there. An underscore inside a name does not get
                // here, as the name branch consumes it.
                ++i;
                while (i < n && (s_[i] == ' ' || s_[i] == '\t')) ++i;
                if (i < n && s_[i] == '\r') {
                    i += (i + 1 < n && s_[i + 1] == '\n') ? 2 : 1;
                } else if (i < n && s_[i] == '\n') {
                    ++i;
                }
            } else if (c == '"') {
                ++i;
                std::string text;
                while (i < n) {
                    if (s_[i] == '"') {
                        // A doubled quote stands for one quote character and does not end the
                        // literal, so "a""b" holds a"b. A lone quote or the end of the source ends
                        // it.
                        if (i + 1 < n && s_[i + 1] == '"') {
                            text.push_back('"');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    verdamo_types::utf8_append(text, s_[i]);
                    ++i;
                }
                Tok t = Tok::simple(TokKind::Str);
                t.text = std::move(text);
                emit(std::move(t), start, i);
            } else if (is_digit(c)) {
                std::string text;
                while (i < n && is_digit(s_[i])) text.push_back(static_cast<char>(s_[i++]));
                Tok t;
                // The point belongs to the number when a digit follows it: 1.5 is one Float, but
                // 1. is Int then Dot. Exponents are not read here, so 1e5 becomes Int 1 and the
                // name e5.
                if (i + 1 < n && s_[i] == '.' && is_digit(s_[i + 1])) {
                    text.push_back('.');
                    ++i;
                    while (i < n && is_digit(s_[i])) text.push_back(static_cast<char>(s_[i++]));
                    t = Tok::simple(TokKind::Float);
                    t.f = digits_to_double(text);
                } else if (auto v = verdamo_types::parse_int64(text)) {
                    t = Tok::simple(TokKind::Int);
                    t.i = *v;
                } else {
                    // A digit run that does not fit 64 signed bits, such as 9223372036854775808,
                    // becomes a Float instead of failing.
                    t = Tok::simple(TokKind::Float);
                    t.f = digits_to_double(text);
                }
                emit(std::move(t), start, i);
            } else if (is_ascii_letter(c)) {
                std::string text;
                while (i < n && (is_ascii_letter(s_[i]) || is_digit(s_[i]) || s_[i] == '_')) {
                    char ch = static_cast<char>(s_[i++]);
                    // Names are stored in lower case, so operator== and later lookups see Total
                    // and TOTAL as the same text. The span still points at the original spelling.
                    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
                    text.push_back(ch);
                }
                // The check waits until the whole name is consumed so that the message can give
                // its full length. The text is pure ASCII, so its byte size is also its character
                // count.
                if (text.size() > MAX_IDENT_CHARS) {
                    return failf(limits::VBA_IDENTIFIER_CHARS.message,
                                 text.size(), MAX_IDENT_CHARS);
                }
                Tok t = Tok::simple(TokKind::Ident);
                t.text = std::move(text);
                emit(std::move(t), start, i);
            } else {
                // Eof serves here as the mark for "no token"; the real Eof is pushed after the
                // loop, so the two cannot be confused.
                TokKind k = TokKind::Eof;
                ++i;
                // At the end of the source next is 0, which matches none of the second characters
                // tested below.
                char32_t next = i < n ? s_[i] : 0;
                switch (c) {
                    case '=': k = TokKind::Eq; break;
                    case '<':
                        // The two-character operators are tried first, so <> is one Ne and not Lt
                        // followed by Gt. The extra step also puts the second character in the
                        // span.
                        if (next == '>') { k = TokKind::Ne; ++i; }
                        else if (next == '=') { k = TokKind::Le; ++i; }
                        else k = TokKind::Lt;
                        break;
                    case '>':
                        if (next == '=') { k = TokKind::Ge; ++i; }
                        else k = TokKind::Gt;
                        break;
                    case '+': k = TokKind::Plus; break;
                    case '-': k = TokKind::Minus; break;
                    case '*': k = TokKind::Star; break;
                    case '/': k = TokKind::Slash; break;
                    case '&': k = TokKind::Amp; break;
                    case '\\': k = TokKind::Backslash; break;
                    case '^': k = TokKind::Caret; break;
                    case '(': k = TokKind::LParen; break;
                    case ')': k = TokKind::RParen; break;
                    case ',': k = TokKind::Comma; break;
                    case '.': k = TokKind::Dot; break;
                    case ':':
                        if (next == '=') { k = TokKind::ColonEq; ++i; }
                        else k = TokKind::Colon;
                        break;
                    default: break;  // any other character is dropped
                }
                if (k != TokKind::Eof) emit(Tok::simple(k), start, i);
            }
        }
        // Exactly MAX_TOKENS tokens are accepted. The Eof is not counted, so a full list holds one
        // entry more than the limit.
        if (count_ > MAX_TOKENS) {
            return failf(limits::VBA_TOKENS.message, count_, MAX_TOKENS);
        }
        uint32_t end = static_cast<uint32_t>(n);
        // Eof bypasses emit, which would count it and could drop it at the limit. An empty source
        // therefore still gives a list with one token, and a parser can rely on finding an end.
        out_.tokens.push_back(Tok::simple(TokKind::Eof));
        out_.spans.push_back({end, end});
        return std::move(out_);
    }

private:
    void emit(Tok t, size_t start, size_t end) {
        // This is updated before the limit check, so newline collapsing, and with it the reported
        // count, works the same past the limit. The 32-bit spans below rely on MAX_SOURCE_BYTES
        // staying under 4 GiB.
        last_was_newline_ = t.kind == TokKind::Newline;
        ++count_;
        // Past the limit only the count matters; the scan still runs to the end
        // so that the message reports the full number.
        if (count_ > MAX_TOKENS) return;
        out_.tokens.push_back(std::move(t));
        out_.spans.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(end)});
    }

    std::u32string s_;
    TokenList out_;
    // Tokens seen, which runs ahead of out_.tokens once the limit is passed.
    size_t count_ = 0;
    bool last_was_newline_ = false;
};

}  // namespace

Result<TokenList> tokenize(std::string_view source) {
    // The size is checked before decoding, which widens each ASCII byte to four.
    if (source.size() > MAX_SOURCE_BYTES) {
        return failf(limits::VBA_SOURCE_BYTES.message, source.size(),
                     MAX_SOURCE_BYTES);
    }
    Scanner sc(verdamo_types::utf8_to_u32(source));
    return sc.run();
}

}  // namespace parser
