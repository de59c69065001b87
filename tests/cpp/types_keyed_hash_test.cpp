// The keyed hash of tables keyed by what files hold: SipHash-1-3 as
// published (CPython's string hash is the same function; its values under
// the zero key are the reference here), its case-folding form, and a key
// that changes where texts land.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/keyed_hash.h"

using verdamo_types::HashKey;
using verdamo_types::keyed_hash;
using verdamo_types::keyed_hash_ascii_lower;

namespace {

TEST(KeyedHash, IsSipHash13) {
    // hash(b"...") of CPython 3.11+ with PYTHONHASHSEED=0 (key zero), as
    // unsigned: lengths below, at and past one word, and past two.
    struct Case {
        std::string text;
        uint64_t want;
    };
    const std::vector<Case> cases = {
        {"a", 4644417185603328019ull},
        {"abcdefg", 7904145750247929094ull},
        {"abcdefgh", 4574395652268504554ull},
        {"abcdefghijklmnopq", 7044894726457044172ull},
    };
    for (const Case& c : cases) EXPECT_EQ(keyed_hash(HashKey{}, c.text), c.want) << c.text;
    // A word of a number hashes as its eight bytes do.
    const uint64_t v = 0x0807060504030201ull;
    EXPECT_EQ(keyed_hash(HashKey{1, 2}, v), keyed_hash(HashKey{1, 2}, std::string("\1\2\3\4\5\6\7\x8", 8)));
}

TEST(KeyedHash, FoldsAsciiCapitalsOnly) {
    const HashKey k{0x1234, 0x5678};
    struct Case {
        std::string text, folded;
    };
    const std::vector<Case> cases = {
        {"ABC", "abc"},
        {"Hello World, AZ@[`{", "hello world, az@[`{"},
        {"ÉCOLE Straße ÀZ", "École straße Àz"},  // bytes past ASCII untouched
        {std::string("A\0Z\x80\xC1", 5), std::string("a\0z\x80\xC1", 5)},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(keyed_hash_ascii_lower(k, c.text), keyed_hash(k, c.folded)) << c.text;
}

TEST(KeyedHash, AnotherKeyPlacesTextsElsewhere) {
    // Texts whose slots agree in a table of 2^16 under one key (found by
    // search, as a file could if the key were known) spread under another.
    const HashKey chosen{0x0123456789abcdefull, 0xfedcba9876543210ull};
    const HashKey other{0x1111111111111111ull, 0x2222222222222222ull};
    const uint64_t mask = (1u << 16) - 1;
    std::vector<std::string> crowded;
    for (uint64_t k = 0; crowded.size() < 64; ++k) {
        std::string t = "=$A$1+" + std::to_string(k);
        if ((keyed_hash(chosen, t) & mask) == 7) crowded.push_back(std::move(t));
    }
    std::set<uint64_t> slots;
    for (const std::string& t : crowded) slots.insert(keyed_hash(other, t) & mask);
    EXPECT_GE(slots.size(), 60u);
}

}  // namespace
