// RAND, RANDBETWEEN and RANDARRAY with their two generators. Registered from
// register_math_functions.
#include "formula/functions/random.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/functions/element_shape.h"
#include "formula/functions/math_family.h"
#include "types/deadline.h"
#include "types/number.h"
#include "types/work_memory.h"

namespace formula::eval {

using verdamo_types::fail;

// Draws random numbers for the worksheet from two generators that share one replaceable clock.
// pseudo_rand keeps no state and scrambles the clock's nanoseconds at each call; it serves RAND
// and RANDBETWEEN. next_rand_f64 steps a 64-bit state held here, seeded from the clock on a
// thread's first draw, and fills RANDARRAY. State and clock are both thread-local, so threads need
// no lock and each runs its own sequence. A state of 0 means not yet seeded.
thread_local uint64_t RAND_STATE = 0;

namespace {

constexpr uint64_t LCG_MULTIPLIER = 0x5851f42d4c957f2dULL;
constexpr uint64_t LCG_INCREMENT = 0x14057b7ef767814fULL;
constexpr uint64_t SEED_MIX = 0x9e3779b97f4a7c15ULL;
// Has to be nonzero: the shifts and xors of next_rand_f64 would turn a zero state into zero for
// good.
constexpr uint64_t SEED_WITHOUT_CLOCK = 0xdeadbeefcafe1234ULL;

// Null selects the system clock. Being thread-local, a replacement affects only the thread that
// set it.
thread_local RandomClock RANDOM_CLOCK = nullptr;

std::optional<ClockReading> system_clock_reading() {
    const int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A time before the epoch does not fit the unsigned reading. Both generators have a fallback
    // for a missing one.
    if (ns < 0) return std::nullopt;
    return ClockReading{uint64_t(ns) / 1'000'000'000, uint32_t(uint64_t(ns) % 1'000'000'000)};
}

std::optional<ClockReading> read_clock() { return RANDOM_CLOCK ? RANDOM_CLOCK() : system_clock_reading(); }

// 53 random bits as a double in [0, 1).
double unit_double(uint64_t x) { return double(x >> 11) * 0x1p-53; }

Variant num_error() { return Variant::error(ExcelError::Num); }

// A RANDARRAY rows or columns argument: a positive whole number, 1 when
// written empty. Up to 2^64 is taken, so the product check below can report it.
Result<unsigned __int128> randarray_dimension(const CallContext& ctx, size_t i) {
    if (ctx.arg(i).kind() == ast::FormulaExpr::Kind::Empty) return (unsigned __int128)1;
    const Variant v = VD_TRY(ctx.value(i));
    // Zero and negative integers fall through to the failure at the end.
    if (v.is_integer() && v.as_int() > 0) return (unsigned __int128)v.as_int();
    if (v.is_float()) {
        const double d = v.as_float();
        if (std::isfinite(d) && d > 0 && d == std::trunc(d)) {
            if (d > 0x1p64) return fail("RANDARRAY dimension is too large");
            // 2^64 is one more than uint64_t can hold, so the cast below would be undefined for
            // it; the value is built by a shift instead.
            if (d == 0x1p64) return (unsigned __int128)1 << 64;
            return (unsigned __int128)uint64_t(d);
        }
    }
    return fail("RANDARRAY dimensions must be positive integers");
}

Result<Variant> func_rand(const CallContext& ctx) {
    if (ctx.argc() != 0) return fail("RAND takes no arguments");
    return Variant(pseudo_rand());
}

Result<Variant> func_randbetween(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("RANDBETWEEN requires 2 arguments");
    // Truncation is toward zero, so -1.5 becomes -1.
    const int64_t bottom = verdamo_types::sat_f64_to_i64(std::trunc(VD_TRY(ctx.number(0))));
    const int64_t top = verdamo_types::sat_f64_to_i64(std::trunc(VD_TRY(ctx.number(1))));
    if (top < bottom) return fail("RANDBETWEEN: bottom > top");
    // Subtracting as doubles avoids the int64_t overflow that far-apart bounds would cause. The
    // added 1 makes the top reachable: for 1 to 6 the span is 6, and a draw of 0.99 gives 1 +
    // trunc(5.94) = 6.
    const double span = double(top) - double(bottom) + 1;
    const __int128 r = __int128(bottom) + verdamo_types::sat_f64_to_i64(std::trunc(pseudo_rand() * span));
    // A span beyond 2^53 rounds, and the draw could land one past the top.
    return Variant(int64_t(r > top ? top : r));
}

Result<Variant> func_randarray(const CallContext& ctx) {
    const size_t argc = ctx.argc();
    unsigned __int128 rows = 1, cols = 1;
    double lo = 0, hi = 1;
    bool whole = false;
    if (argc >= 1) rows = VD_TRY(randarray_dimension(ctx, 0));
    if (argc >= 2) cols = VD_TRY(randarray_dimension(ctx, 1));
    if (argc >= 3) lo = VD_TRY(ctx.number(2));
    if (argc >= 4 && ctx.arg(3).kind() != ast::FormulaExpr::Kind::Empty) hi = VD_TRY(ctx.number(3));
    if (argc >= 5) whole = is_truthy(VD_TRY(ctx.value(4)));
    // The negated form refuses a NaN bound as well.
    if (!(lo <= hi)) return fail("RANDARRAY: max must be >= min");
    constexpr auto U64_MAX = std::numeric_limits<uint64_t>::max();
    // The order matters: each dimension is tested before the product is formed. Two dimensions of
    // 2^64 would multiply to 2^128, which wraps to 0 in 128 bits and would pass.
    if (rows > U64_MAX || cols > U64_MAX || rows * cols > U64_MAX) return fail("RANDARRAY dimensions are too large");
    // Bounded like MAKEARRAY, before anything is drawn.
    if (rows * cols > MAX_COLLECTED_VALUES) return num_error();
    const auto count = size_t(rows * cols);
    // Whole numbers: each integer from min to max, both included, equally
    // likely; bounds with a fraction admit the integers between them.
    const double first = whole ? std::ceil(lo) : lo, last = whole ? std::floor(hi) : hi;
    // Bounds of 1.2 and 1.8 round inward to 2 and 1, leaving no integer to draw.
    if (whole && !(first <= last)) return Variant::error(ExcelError::Value);
    std::vector<Variant> values;
    VD_CHECK(verdamo_types::reserve_admitted(values, count));
    // Whole numbers need one unit of width per integer: 1 to 3 has width 3, and a draw of 0.5
    // gives 2.5, floored to 2.
    const double width = whole ? last - first + 1 : hi - lo;
    for (size_t i = 0; i < count; ++i) {
        VD_CHECK(verdamo_types::work_tick_at(i));
        const double v = first + next_rand_f64() * width;
        // A width beyond 2^53 rounds, so a draw could land one past the end.
        values.push_back(whole ? as_integer_if_whole(std::min(std::floor(v), last)) : Variant(v));
    }
    return wrap_shaped(std::move(values), Shape{uint64_t(rows), uint64_t(cols)});
}

}  // namespace

// Passing null brings the system clock back. A sequence already seeded on this thread carries on
// unchanged.
void set_random_clock(RandomClock clock) { RANDOM_CLOCK = clock; }

double pseudo_rand() {
    const std::optional<ClockReading> now = read_clock();
    // A missing reading counts as 0, so the result is then a constant, about 0.078.
    const uint64_t nanos = now ? now->nanos : 0;
    return unit_double(nanos * LCG_MULTIPLIER + LCG_INCREMENT);
}

double next_rand_f64() {
    uint64_t x = RAND_STATE;
    if (x == 0) {
        const std::optional<ClockReading> now = read_clock();
        if (!now) {
            x = SEED_WITHOUT_CLOCK;
        } else {
            const uint64_t s = (now->seconds * LCG_MULTIPLIER) ^ now->nanos;
            // The xor is 0 exactly when s equals SEED_MIX, and 0 is reserved for the unseeded
            // state, so 1 takes its place.
            x = s == SEED_MIX ? 1 : s ^ SEED_MIX;
        }
    }
    // Each of the three shift-and-xor steps is reversible, so a nonzero x stays nonzero and the
    // thread is not seeded again.
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // All 64 bits are kept for the next step, although the caller sees only the top 53.
    RAND_STATE = x;
    return unit_double(x);
}

void register_random_functions(Registry& r) {
    r.add(Op::Rand, func_rand);
    r.add(Op::Randbetween, func_randbetween);
    r.add(Op::Randarray, func_randarray);
}

}  // namespace formula::eval
