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

// contains_texts gives, per needle, what find gives, wherever in the text
// (and in which block) each needle falls, and however many are found early.
TEST(ReaderTextUtil, ContainsTextsAgreesWithFind) {
    std::mt19937 rng(11);
    const std::string pool[] = {"ab", "aab", "tableParts", "conditionalFormatting", "b<!a", "aaaaaaaaaaaaaaaaaaaa"};
    for (int i = 0; i < 4000; ++i) {
        std::string text(std::uniform_int_distribution<size_t>(0, 90)(rng), 'a');
        for (char& c : text) c = "ab<!"[std::uniform_int_distribution<int>(0, 3)(rng)];
        std::string_view needles[4];
        for (auto& n : needles) n = pool[std::uniform_int_distribution<size_t>(0, std::size(pool) - 1)(rng)];
        if (i % 7 == 0) needles[1] = "";
        for (int j = 0; j < 2; ++j)
            if (i % 2 == 0)
                text.insert(std::uniform_int_distribution<size_t>(0, text.size())(rng), needles[(i / 2 + j) % 4]);
        unsigned expected = 0;
        for (size_t j = 0; j < 4; ++j)
            if (std::string_view(text).find(needles[j]) != std::string_view::npos) expected |= 1u << j;
        ASSERT_EQ(reader::contains_texts(text, needles), expected) << text;
    }
}
