// find_text answers what string_view::find answers, at every alignment of
// the needle against its sixteen-byte blocks and at the end of the text.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "reader/text_util.h"

using reader::find_text;

TEST(ReaderTextUtil, FindTextAgreesWithFind) {
    std::mt19937 rng(7);
    const std::string needles[] = {"", "<", "<!", "ab", "aab", "tableParts", "conditionalFormatting", "aaaaaaaaaaaaaaaaaaaa"};
    for (int i = 0; i < 4000; ++i) {
        std::string text(std::uniform_int_distribution<size_t>(0, 70)(rng), 'a');
        for (char& c : text) c = "ab<!"[std::uniform_int_distribution<int>(0, 3)(rng)];
        for (const std::string& n : needles) {
            std::string t = text;
            if (i % 3 == 0 && !n.empty()) t.insert(std::uniform_int_distribution<size_t>(0, t.size())(rng), n);
            for (size_t from : {size_t{0}, size_t{1}, t.size() / 2, t.size(), t.size() + 1})
                ASSERT_EQ(find_text(t, n, from), std::string_view(t).find(n, from)) << t << " / " << n << " from " << from;
        }
    }
}
