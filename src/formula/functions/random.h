#pragma once
// The two generators of the random worksheet functions. Neither is meant to
// be cryptographically strong, and neither can be seeded by a formula.
#include <cstdint>
#include <optional>

namespace formula::eval {

// A wall-clock reading since 1970-01-01 00:00:00 UTC.
struct ClockReading {
    uint64_t seconds = 0;
    uint32_t nanos = 0;  // 0 .. 999,999,999
};

// The clock the generators read; nullopt is a failed reading (a clock set
// before 1970).
using RandomClock = std::optional<ClockReading> (*)();

// Installs `clock` for the calling thread only (nullptr: the system clock
// again), so tests can drive the generators deterministically.
void set_random_clock(RandomClock clock);

// The per-thread xorshift state of RANDARRAY: 0 until the thread's first draw
// seeds it from the clock, never 0 afterwards, never reseeded.
extern thread_local uint64_t RAND_STATE;

// RAND and RANDBETWEEN: one 64-bit LCG step from the clock's nanoseconds, as
// a double in [0, 1). Two draws within one nanosecond agree.
double pseudo_rand();

// RANDARRAY: advances the calling thread's RAND_STATE by one xorshift step
// (seeding it first when 0) and gives a double in [0, 1).
double next_rand_f64();

}  // namespace formula::eval
