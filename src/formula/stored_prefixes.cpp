#include "formula/stored_prefixes.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "formula/eval/dispatch.h"
#include "formula/text_scan.h"
#include "types/unicode.h"

namespace formula {

namespace {

constexpr std::string_view PARAMETER_PREFIX = "_xlpm.";
// An optional LAMBDA parameter where it is declared: "[b]" is stored "_xlop.b".
constexpr std::string_view OPTIONAL_PREFIX = "_xlop.";
constexpr std::string_view STORED_PREFIXES[] = {"_xlfn.", "_xlws.", "_xlpm."};

enum class Tok : uint8_t { Name, Open, Close, Comma, Blank, Other };

struct Token {
    Tok kind;
    uint32_t start, end;
};

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Characters of a name, a number or a reference; bytes of UTF-8 sequences
// count as letters.
bool is_name_char(unsigned char c) {
    return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '\\' || c == '$' || c >= 0x80;
}
bool starts_name(unsigned char c) { return is_letter(c) || c == '_' || c == '\\' || c >= 0x80; }
bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }


// Past a bracketed table reference opened at `i`; brackets nest and "'"
// escapes the character after it.
size_t skip_bracketed(std::string_view t, size_t i) {
    int depth = 0;
    for (size_t j = i; j < t.size(); ++j) {
        if (t[j] == '\'') {
            ++j;
        } else if (t[j] == '[') {
            ++depth;
        } else if (t[j] == ']' && --depth == 0) {
            return j + 1;
        }
    }
    return t.size();
}

std::vector<Token> tokenize(std::string_view t) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < t.size()) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        size_t j = i + 1;
        Tok kind = Tok::Other;
        if (c == '"' || c == '\'') {
            j = std::min(skip_quoted(t, i), t.size());  // an open run takes the rest
        } else if (c == '[') {
            j = skip_bracketed(t, i);
        } else if (is_blank(c)) {
            while (j < t.size() && is_blank(static_cast<unsigned char>(t[j]))) ++j;
            kind = Tok::Blank;
        } else if (c == '(') {
            kind = Tok::Open;
        } else if (c == ')') {
            kind = Tok::Close;
        } else if (c == ',') {
            kind = Tok::Comma;
        } else if (is_name_char(c)) {
            while (j < t.size() && is_name_char(static_cast<unsigned char>(t[j]))) ++j;
            if (starts_name(c)) kind = Tok::Name;
        }
        out.push_back({kind, uint32_t(i), uint32_t(j)});
        i = j;
    }
    return out;
}

// The name of an optional LAMBDA parameter, "[y]" written as one token: the
// name between the brackets, or nothing for any other bracketed text.
std::optional<std::string_view> bracketed_name(std::string_view tok) {
    if (tok.size() < 3 || tok.front() != '[' || tok.back() != ']') return std::nullopt;
    const std::string_view name = tok.substr(1, tok.size() - 2);
    if (!starts_name(static_cast<unsigned char>(name.front()))) return std::nullopt;
    for (const char c : name)
        if (!is_name_char(static_cast<unsigned char>(c))) return std::nullopt;
    return name;
}

// Length of the stored prefix at the start of `name`, 0 when none.
size_t prefix_length(std::string_view name) {
    for (std::string_view p : STORED_PREFIXES)
        if (name.size() > p.size() && verdamo_types::ascii_iequals(name.substr(0, p.size()), p)) return p.size();
    return 0;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return out;
}

class Prefixer {
public:
    explicit Prefixer(std::string_view text) : text_(text), toks_(tokenize(text)), match_(toks_.size(), NONE) {
        std::vector<size_t> open;
        for (size_t i = 0; i < toks_.size(); ++i) {
            if (toks_[i].kind == Tok::Open) {
                open.push_back(i);
            } else if (toks_[i].kind == Tok::Close && !open.empty()) {
                match_[open.back()] = i;
                open.pop_back();
            }
        }
        out_.reserve(text.size() + 16);
    }

    std::optional<std::string> run() {
        std::vector<std::string> bound;
        emit(0, toks_.size(), bound);
        if (!changed_) return std::nullopt;
        return std::move(out_);
    }

private:
    static constexpr size_t NONE = SIZE_MAX;

    std::string_view text_;
    std::vector<Token> toks_;
    std::vector<size_t> match_;  // an Open token's Close, NONE when unclosed
    std::string out_;
    bool changed_ = false;

    std::string_view text_of(size_t i) const { return text_.substr(toks_[i].start, toks_[i].end - toks_[i].start); }
    void copy(size_t i) { out_ += text_of(i); }
    void prefixed(std::string_view prefix, size_t i) {
        if (!prefix.empty()) changed_ = true;
        out_ += prefix;
        copy(i);
    }
    bool is_bang(size_t i) const { return i < toks_.size() && text_of(i) == "!"; }
    // A name next to "!" is a sheet name or what a sheet qualifies.
    bool beside_sheet(size_t i) const { return (i > 0 && is_bang(i - 1)) || is_bang(i + 1); }
    static bool bound_here(const std::vector<std::string>& bound, const std::string& upper) {
        return std::find(bound.begin(), bound.end(), upper) != bound.end();
    }
    // The name a declared LET name or LAMBDA parameter token stands for: a
    // name, or for `optional` one in brackets ("[y]").
    std::string_view declared_name(size_t i) const {
        const auto inner = bracketed_name(text_of(i));
        return inner ? *inner : text_of(i);
    }

    // The only non-blank token of [lo, hi) when it is a name without prefix,
    // or when `optional` a bracketed one.
    std::optional<size_t> single_name(size_t lo, size_t hi, bool optional) const {
        std::optional<size_t> found;
        for (size_t i = lo; i < hi; ++i) {
            if (toks_[i].kind == Tok::Blank) continue;
            const bool name = toks_[i].kind == Tok::Name || (optional && bracketed_name(text_of(i)));
            if (!name || found || prefix_length(declared_name(i))) return std::nullopt;
            found = i;
        }
        return found;
    }

    // "A1#" (a "#" right after a cell reference, sheet and all): the text of
    // the reference that ends just before token i, already copied to out_.
    std::optional<std::string_view> spilled_reference(size_t i) const {
        if (text_of(i) != "#" || i == 0) return std::nullopt;
        const size_t ref = i - 1;
        const std::string_view r = text_of(ref);
        if (toks_[ref].end != toks_[i].start || r.empty() || !is_digit(static_cast<unsigned char>(r.back())) ||
            !is_name_char(static_cast<unsigned char>(r.front())))
            return std::nullopt;
        size_t first = ref;
        if (ref >= 2 && is_bang(ref - 1)) first = ref - 2;
        return text_.substr(toks_[first].start, toks_[ref].end - toks_[first].start);
    }

    bool is_text(size_t i, std::string_view t) const { return i < toks_.size() && text_of(i) == t; }

    // Past the operand of "@" starting at token `i` (blanks first): a call, a
    // parenthesised group, an array constant, a literal, or a reference
    // with its sheet, ":" to further corners, a table's brackets or "#".
    size_t operand_end(size_t i, size_t hi) const {
        // "@@A1:A3": the operand is itself one.
        while (i < hi && (toks_[i].kind == Tok::Blank || is_text(i, "@"))) ++i;
        for (;;) {
            if (i >= hi) return hi;
            const Token& t = toks_[i];
            if (t.kind == Tok::Open) {
                i = match_[i] == NONE ? hi : std::min(match_[i] + 1, hi);
            } else if (is_text(i, "{")) {
                while (i < hi && !is_text(i, "}")) ++i;
                return std::min(i + 1, hi);
            } else if (t.kind == Tok::Name || (t.kind == Tok::Other && is_name_char(text_[t.start])) ||
                       text_[t.start] == '\'' || text_[t.start] == '"') {
                ++i;
                if (t.kind == Tok::Name && i < hi && toks_[i].kind == Tok::Open)
                    i = match_[i] == NONE ? hi : std::min(match_[i] + 1, hi);
            } else {
                return i;
            }
            while (i < hi && text_[toks_[i].start] == '[') ++i;
            if (is_text(i, "#")) return i + 1;
            if (!is_text(i, ":") && !is_text(i, "!")) return i;
            ++i;
        }
    }

    void emit(size_t lo, size_t hi, const std::vector<std::string>& bound) {
        for (size_t i = lo; i < hi; ++i) {
            if (auto spilled = spilled_reference(i); spilled && out_.ends_with(*spilled)) {
                out_.resize(out_.size() - spilled->size());
                out_ += "_xlfn.ANCHORARRAY(";
                out_ += *spilled;
                out_ += ')';
                changed_ = true;
                continue;
            }
            if (is_text(i, "@")) {
                // Files store the "@" operator as a call.
                const size_t end = operand_end(i + 1, hi);
                out_ += "_xlfn.SINGLE(";
                emit(i + 1, end, bound);
                out_ += ')';
                changed_ = true;
                i = end - 1;
                continue;
            }
            if (toks_[i].kind != Tok::Name || prefix_length(text_of(i)) || beside_sheet(i)) {
                copy(i);
                continue;
            }
            const std::string upper = ascii_upper(text_of(i));
            size_t j = i + 1;
            while (j < hi && toks_[j].kind == Tok::Blank) ++j;
            const bool called = j < hi && toks_[j].kind == Tok::Open;
            if (bound_here(bound, upper)) {
                prefixed(PARAMETER_PREFIX, i);
                continue;
            }
            if (!called) {
                copy(i);
                continue;
            }
            const eval::FunctionEntry* entry = eval::find_function(upper);
            prefixed(entry ? eval::stored_prefix_text(entry->stored) : std::string_view(), i);
            const size_t close = match_[j];
            if ((upper == "LET" || upper == "LAMBDA") && close != NONE && close <= hi) {
                for (size_t k = i + 1; k <= j; ++k) copy(k);
                binding_call(upper == "LET", j + 1, close, bound);
                copy(close);
                i = close;
            }
        }
    }

    // The arguments of LET (name, value, ..., result) or LAMBDA (parameters,
    // body) between the parentheses: the names get "_xlpm." where they are
    // declared and wherever they are in scope.
    void binding_call(bool is_let, size_t lo, size_t hi, const std::vector<std::string>& outer) {
        std::vector<std::pair<size_t, size_t>> args;
        size_t start = lo;
        for (size_t k = lo; k < hi; ++k) {
            if (toks_[k].kind == Tok::Open && match_[k] != NONE && match_[k] < hi) {
                k = match_[k];
            } else if (toks_[k].kind == Tok::Comma) {
                args.emplace_back(start, k);
                start = k + 1;
            }
        }
        args.emplace_back(start, hi);
        std::vector<std::string> bound = outer;
        std::vector<std::optional<size_t>> names(args.size());
        for (size_t a = 0; a + 1 < args.size(); ++a) {
            if (is_let && a % 2 == 1) continue;
            names[a] = single_name(args[a].first, args[a].second, !is_let);
            // LAMBDA's parameters are in scope in its body only, which is last.
            if (names[a] && !is_let) bound.push_back(ascii_upper(declared_name(*names[a])));
        }
        for (size_t a = 0; a < args.size(); ++a) {
            const auto [from, to] = args[a];
            if (names[a]) {
                for (size_t k = from; k < to; ++k) {
                    if (k != *names[a]) {
                        copy(k);
                    } else if (const auto inner = bracketed_name(text_of(k))) {
                        // An optional parameter: "_xlop.y".
                        out_ += OPTIONAL_PREFIX;
                        out_ += *inner;
                        changed_ = true;
                    } else {
                        prefixed(PARAMETER_PREFIX, k);
                    }
                }
                if (is_let) bound.push_back(ascii_upper(text_of(*names[a])));
            } else {
                emit(from, to, bound);
            }
            if (to < hi) copy(to);  // the comma
        }
    }
};

}  // namespace

std::optional<std::string> strip_stored_prefixes(std::string_view text) {
    bool any = false;
    for (size_t i = 0; i + 3 <= text.size() && !any; ++i)
        any = text[i] == '_' && (text[i + 1] | 0x20) == 'x' && (text[i + 2] | 0x20) == 'l';
    if (!any) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    bool changed = false;
    const std::vector<Token> toks = tokenize(text);
    auto piece_of = [&](size_t k) { return text.substr(toks[k].start, toks[k].end - toks[k].start); };
    for (size_t k = 0; k < toks.size(); ++k) {
        const Token& t = toks[k];
        std::string_view piece = piece_of(k);
        // _xlfn.ANCHORARRAY(A1), Sheet!A1 likewise, reads back as "A1#".
        if (t.kind == Tok::Name && verdamo_types::ascii_iequals(piece, "_xlfn.ANCHORARRAY") && k + 3 < toks.size() &&
            toks[k + 1].kind == Tok::Open) {
            size_t close = k + 3;
            if (close + 2 < toks.size() && piece_of(k + 3) == "!") close = k + 5;
            const std::string_view last = piece_of(close - 1);
            if (close < toks.size() && toks[close].kind == Tok::Close && !last.empty() &&
                is_digit(static_cast<unsigned char>(last.back()))) {
                for (size_t j = k + 2; j < close; ++j) out += piece_of(j);
                out += '#';
                changed = true;
                k = close;
                continue;
            }
        }
        // An optional LAMBDA parameter, "_xlop.y" (or "[_xlpm.y]"), reads
        // back as "[y]".
        if (t.kind == Tok::Name && piece.size() > OPTIONAL_PREFIX.size() &&
            verdamo_types::ascii_iequals(piece.substr(0, OPTIONAL_PREFIX.size()), OPTIONAL_PREFIX)) {
            out += '[';
            out += piece.substr(OPTIONAL_PREFIX.size());
            out += ']';
            changed = true;
            continue;
        }
        const auto inner = bracketed_name(piece);
        if (inner && inner->size() > PARAMETER_PREFIX.size() &&
            verdamo_types::ascii_iequals(inner->substr(0, PARAMETER_PREFIX.size()), PARAMETER_PREFIX)) {
            out += '[';
            out += inner->substr(PARAMETER_PREFIX.size());
            out += ']';
            changed = true;
            continue;
        }
        if (t.kind == Tok::Name) {
            std::string_view name = piece;
            bool function_prefix = false;
            while (size_t n = prefix_length(name)) {
                function_prefix = function_prefix || !verdamo_types::ascii_iequals(name.substr(0, n), PARAMETER_PREFIX);
                name.remove_prefix(n);
            }
            // A function we do not know keeps its prefix: the writer could
            // not put it back.
            if (name.size() != piece.size() && (!function_prefix || eval::find_function(ascii_upper(name)))) {
                piece = name;
                changed = true;
            }
        }
        out += piece;
    }
    if (!changed) return std::nullopt;
    return out;
}

std::optional<std::string> add_stored_prefixes(std::string_view text) {
    if (text.find_first_of("(#@") == std::string_view::npos) return std::nullopt;
    return Prefixer(text).run();
}

}  // namespace formula
