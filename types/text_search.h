#pragma once
// Linear-time search for every occurrence of a fixed pattern, by a failure
// table (Knuth-Morris-Pratt): text plus pattern steps whatever the input, so
// hostile texts such as "aaaa...ab" cost no more than others.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace verdamo_types {

// Finds a non-empty pattern of bytes. UTF-8 is self-synchronising, so in
// valid UTF-8 every match starts and ends on character boundaries.
class ByteFinder {
public:
    explicit ByteFinder(std::string_view pattern);
    // The first occurrence at or after byte `from`, or npos.
    size_t find(std::string_view text, size_t from = 0) const;
    // Non-overlapping occurrences from the left, counted without storing them.
    size_t count(std::string_view text) const;
    static constexpr size_t npos = std::string_view::npos;

private:
    std::string_view pattern_;
    std::vector<size_t> fail_;
};

// The same search over code points mapped by the caller (for searches that
// ignore letter case): `pattern` is already mapped; `feed` takes each mapped
// text character in order and answers whether a match ends at it.
class CodePointMatcher {
public:
    explicit CodePointMatcher(std::u32string_view pattern);
    bool feed(char32_t c) {
        if (pattern_.empty()) return true;
        while (matched_ > 0 && c != pattern_[matched_]) matched_ = fail_[matched_ - 1];
        if (c == pattern_[matched_]) ++matched_;
        if (matched_ < pattern_.size()) return false;
        matched_ = fail_[matched_ - 1];
        return true;
    }
    size_t size() const { return pattern_.size(); }

private:
    std::u32string pattern_;
    std::vector<size_t> fail_;
    size_t matched_ = 0;
};

}  // namespace verdamo_types
