// RAND, RANDBETWEEN and RANDARRAY, and their generators on an injected clock.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "formula/functions/random.h"
#include "formula_test_cells.h"

using namespace formula_test;
using formula::eval::ClockReading;

namespace {

constexpr uint64_t MUL = 0x5851f42d4c957f2dULL;
constexpr uint64_t INC = 0x14057b7ef767814fULL;
constexpr uint64_t MIX = 0x9e3779b97f4a7c15ULL;

Variant value_of(const std::string& formula) {
    auto e = formula::parser::parse(formula);
    EXPECT_TRUE(e) << formula;
    auto v = formula::eval::evaluate(*e, {});
    EXPECT_TRUE(v) << formula << ": " << (v ? "" : v.error());
    return v ? *v : Variant();
}

uint64_t xorshift(uint64_t x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

double unit(uint64_t x) { return std::ldexp(double(x >> 11), -53); }

// The injected clocks: a fixed reading, or a failed one.
ClockReading FIXED;
std::optional<ClockReading> fixed_clock() { return FIXED; }
std::optional<ClockReading> broken_clock() { return std::nullopt; }

// Runs `body` on a fresh thread (whose RAND_STATE is still 0) with `clock`.
void on_fresh_thread(formula::eval::RandomClock clock, const std::function<void()>& body) {
    std::thread t([&] {
        formula::eval::set_random_clock(clock);
        EXPECT_EQ(formula::eval::RAND_STATE, 0u);
        body();
    });
    t.join();
}

}  // namespace

TEST(FormulaRandom, Messages) {
    const FormulaCase cases[] = {
        {"=RAND(1)", "Error(Value)"},
        {"=RANDBETWEEN(5,5)", "Integer(5)"},
        {"=RANDBETWEEN(-3.9,-3.1)", "Integer(-3)"},
        {"=RANDBETWEEN(6,1)", "Error(Num)"},
        {"=RANDBETWEEN(1,\"a\")", "Error(Value)"},
        {"=RANDBETWEEN(1)", "Error(Value)"},
        {"=RANDARRAY(0)", "Error(Value)"},
        {"=RANDARRAY(1.5)", "Error(Value)"},
        {"=RANDARRAY(\"2\")", "Error(Value)"},
        {"=RANDARRAY(TRUE)", "Error(Value)"},
        {"=RANDARRAY(2,-1)", "Error(Value)"},
        {"=RANDARRAY(1/0)", "Error(DivZero)"},  // the error given is the answer
        {"=RANDARRAY(100000000000000000000)", "Error(Num)"},
        {"=RANDARRAY(5000000000,5000000000)", "Error(Num)"},
        {"=RANDARRAY(2,2,5,1)", "Error(Value)"},
        {"=RANDARRAY(1,1,\"x\")", "Error(Value)"},
        {"=RANDARRAY(1,1,3,3)", "Float(3.0)"},
        {"=RANDARRAY(1,1,3,3,TRUE)", "Integer(3)"},
        {"=RANDARRAY(1,1,-2.5,-2.5,1)", "Error(Value)"},  // no whole number between
        {"=RANDARRAY(1,1,-2.5,-2,1)", "Integer(-2)"},
        // The maximum is drawn too (missing it 2000 times has a chance of 2^-2000).
        {"=MAX(RANDARRAY(2000,1,1,2,TRUE))", "Integer(2)"},
        // Bounded before any draw; the product check comes first.
        {"=RANDARRAY(10000,1001)", "Error(Num)"},
        {"=RANDARRAY(4294967296,4294967296,2,1)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(FormulaRandom, ValuesAndShapes) {
    const Variant r = value_of("=RAND()");
    ASSERT_TRUE(r.is_float());
    EXPECT_TRUE(r.as_float() >= 0 && r.as_float() < 1);
    for (int i = 0; i < 50; ++i) {
        const Variant b = value_of("=RANDBETWEEN(1.9,3.9)");
        ASSERT_TRUE(b.is_integer());
        EXPECT_TRUE(b.as_int() >= 1 && b.as_int() <= 3);
    }
    struct Case {
        const char* formula;
        uint64_t rows, cols;
        bool whole;
        double lo, hi;  // values lie in [lo, hi), whole numbers in [lo, hi]
    };
    const Case cases[] = {
        {"=RANDARRAY(2,3)", 2, 3, false, 0, 1},
        {"=RANDARRAY(3,1,10,20,1)", 3, 1, true, 10, 20},
        {"=RANDARRAY(2,2,,)", 2, 2, false, 0, 1},          // written empty: max 1
        {"=RANDARRAY(,,1,6,TRUE)", 1, 1, true, 1, 6},      // one whole number, 1 to 6
        {"=RANDARRAY(2,2,1.5,3.5,TRUE)", 2, 2, true, 2, 3},  // the whole numbers between
        {"=RANDARRAY(,3)", 1, 3, false, 0, 1},
        {"=RANDARRAY(2.0,2,-1,1,0)", 2, 2, false, -1, 1},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 20; ++round) {
            const Variant v = value_of(c.formula);
            std::vector<Variant> values{v};
            if (v.is_array()) {
                EXPECT_EQ(v.as_array().rows, c.rows) << c.formula;
                EXPECT_EQ(v.as_array().cols, c.cols) << c.formula;
                values = v.as_array().values;
            }
            ASSERT_EQ(values.size(), c.rows * c.cols) << c.formula;
            for (const Variant& x : values) {
                ASSERT_TRUE(c.whole ? x.is_integer() : x.is_float()) << c.formula;
                const double d = c.whole ? double(x.as_int()) : x.as_float();
                EXPECT_TRUE(d >= c.lo && (c.whole ? d <= c.hi : d < c.hi)) << c.formula << " gave " << d;
            }
        }
    }
    // Every whole number from min to max comes out, max included (missing
    // one of six in 600 draws has a chance of about 1e-47).
    const Variant dice = value_of("=RANDARRAY(600,1,1,6,TRUE)");
    ASSERT_TRUE(dice.is_array());
    std::set<int64_t> seen;
    for (const Variant& x : dice.as_array().values) seen.insert(x.as_int());
    EXPECT_EQ(seen, (std::set<int64_t>{1, 2, 3, 4, 5, 6}));
    // Exactly at the element limit the array is built.
    const Variant big = value_of("=RANDARRAY(10000,1000)");
    ASSERT_TRUE(big.is_array());
    EXPECT_EQ(big.as_array().values.size(), 10'000'000u);
}

TEST(FormulaRandom, GeneratorsOnAnInjectedClock) {
    FIXED = ClockReading{1'700'000'000, 123'456'789};
    on_fresh_thread(fixed_clock, [] {
        // One LCG step from the nanoseconds; the seconds play no part.
        EXPECT_EQ(formula::eval::pseudo_rand(), unit(uint64_t(123'456'789) * MUL + INC));
        EXPECT_EQ(formula::eval::pseudo_rand(), formula::eval::pseudo_rand());
        // Seeded once from seconds and nanoseconds, then one xorshift step
        // per value.
        uint64_t x = xorshift((uint64_t(1'700'000'000) * MUL ^ 123'456'789) ^ MIX);
        EXPECT_EQ(formula::eval::next_rand_f64(), unit(x));
        EXPECT_EQ(formula::eval::RAND_STATE, x);
        const Variant v = value_of("=RANDARRAY(1,2)");
        ASSERT_TRUE(v.is_array());
        x = xorshift(x);
        EXPECT_EQ(v.as_array().values[0], Variant(unit(x)));
        x = xorshift(x);
        EXPECT_EQ(v.as_array().values[1], Variant(unit(x)));
        EXPECT_EQ(formula::eval::RAND_STATE, x);
    });
    on_fresh_thread(broken_clock, [] {
        EXPECT_EQ(formula::eval::pseudo_rand(), 0.07820865487829387);
        EXPECT_EQ(value_of("=RAND()"), Variant(0.07820865487829387));
        formula::eval::next_rand_f64();
        EXPECT_EQ(formula::eval::RAND_STATE, xorshift(0xdeadbeefcafe1234ULL));
    });
    // A clock whose mix would give the seed 0 seeds 1 instead.
    uint64_t inverse = MUL;  // Newton's iteration for MUL^-1 mod 2^64
    for (int i = 0; i < 6; ++i) inverse *= 2 - MUL * inverse;
    FIXED = ClockReading{(MIX ^ 5) * inverse, 5};
    on_fresh_thread(fixed_clock, [] {
        formula::eval::next_rand_f64();
        EXPECT_EQ(formula::eval::RAND_STATE, xorshift(1));
    });
}

TEST(FormulaRandom, ThreadsHaveTheirOwnState) {
    FIXED = ClockReading{42, 7};
    std::vector<double> first, second;
    on_fresh_thread(fixed_clock, [&] {
        for (int i = 0; i < 3; ++i) first.push_back(formula::eval::next_rand_f64());
    });
    on_fresh_thread(fixed_clock, [&] {
        for (int i = 0; i < 3; ++i) second.push_back(formula::eval::next_rand_f64());
    });
    EXPECT_EQ(first, second);
    EXPECT_NE(first[0], first[1]);
    // Concurrent draws never share a state.
    std::vector<std::vector<double>> seqs(4);
    std::vector<std::thread> threads;
    for (auto& s : seqs)
        threads.emplace_back([&s] {
            formula::eval::set_random_clock(fixed_clock);
            for (int i = 0; i < 1000; ++i) s.push_back(formula::eval::next_rand_f64());
        });
    for (auto& t : threads) t.join();
    for (const auto& s : seqs) EXPECT_EQ(s, seqs[0]);
}
