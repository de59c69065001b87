// The Like operator: a text against a pattern of "?" (one character), "*"
// (any run), "#" (one digit) and bracket lists ("[a-z]", "[!0-9]"), by bytes
// or, under Option Compare Text, ignoring letter case.
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "types/star_match.h"
#include "types/unicode.h"
#include "vm/macro/vba_values.h"

namespace vm {

namespace {

namespace vt = verdamo_types;

struct LikeToken {
    enum Kind : uint8_t { Char, Any, Digit, Star, List };
    Kind kind = Char;
    char32_t ch = 0;
    bool negated = false;                               // [!...]
    std::vector<std::pair<char32_t, char32_t>> ranges;  // List: inclusive ranges
};

char32_t fold_if(char32_t c, bool text) { return text ? vt::simple_case_fold(c) : c; }

// The pattern as tokens; none for an open bracket list or a range written
// backwards ([z-a]), which VBA refuses.
std::optional<std::vector<LikeToken>> compile(const std::u32string& p, bool text) {
    std::vector<LikeToken> out;
    for (size_t i = 0; i < p.size(); ++i) {
        LikeToken t;
        const char32_t c = p[i];
        if (c == U'?') {
            t.kind = LikeToken::Any;
        } else if (c == U'*') {
            if (!out.empty() && out.back().kind == LikeToken::Star) continue;
            t.kind = LikeToken::Star;
        } else if (c == U'#') {
            t.kind = LikeToken::Digit;
        } else if (c == U'[') {
            size_t j = i + 1;
            t.kind = LikeToken::List;
            if (j < p.size() && p[j] == U'!') {
                t.negated = true;
                ++j;
            }
            while (j < p.size() && p[j] != U']') {
                // A hyphen between two characters is a range; first or last it is itself.
                if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
                    const char32_t lo = fold_if(p[j], text), hi = fold_if(p[j + 2], text);
                    if (lo > hi) return std::nullopt;
                    t.ranges.emplace_back(lo, hi);
                    j += 3;
                } else {
                    const char32_t one = fold_if(p[j], text);
                    t.ranges.emplace_back(one, one);
                    ++j;
                }
            }
            if (j >= p.size()) return std::nullopt;
            i = j;
            // "[]" stands for nothing at all.
            if (t.ranges.empty() && !t.negated) continue;
        } else {
            t.ch = fold_if(c, text);
        }
        out.push_back(std::move(t));
    }
    return out;
}

bool token_matches(const LikeToken& t, char32_t c) {
    switch (t.kind) {
        case LikeToken::Char: return t.ch == c;
        case LikeToken::Any: return true;
        case LikeToken::Digit: return c >= U'0' && c <= U'9';
        case LikeToken::List: {
            bool in = false;
            for (const auto& [lo, hi] : t.ranges) in = in || (c >= lo && c <= hi);
            return in != t.negated;
        }
        case LikeToken::Star: return false;
    }
    return false;
}

std::u32string chars_of(const Variant& v, bool text) {
    std::u32string out = vt::utf8_to_u32(v.is_str() ? v.as_str() : vba_text(v));
    if (text)
        for (char32_t& c : out) c = vt::simple_case_fold(c);
    return out;
}

}  // namespace

Result<Variant> eval_like(const Variant& value, const Variant& pattern, bool text, const LikeCheck& check) {
    if (value.is_null() || pattern.is_null()) return Variant::null();
    for (const Variant* v : {&value, &pattern}) {
        if (v->is_array() || v->is_vba_array() || v->is_record()) {
            return verdamo_types::fail("Type mismatch");
        }
    }
    const auto tokens = compile(vt::utf8_to_u32(pattern.is_str() ? pattern.as_str() : vba_text(pattern)), text);
    if (!tokens) return verdamo_types::fail("Invalid pattern string");
    const std::u32string s = chars_of(value, text);
    const std::vector<LikeToken>& tok = *tokens;
    // A long text against many stars answers to the caller's deadline.
    vt::StopOnFailure<LikeCheck> steps{check};
    const bool hit = vt::star_match(
        s.size(), tok.size(), [&](size_t p) { return tok[p].kind == LikeToken::Star; },
        [&](size_t p, size_t t) { return token_matches(tok[p], s[t]); }, LIKE_CHECK_STEPS, steps);
    if (steps.stopped) return std::move(*steps.stopped);
    return Variant(hit);
}

}  // namespace vm
