#pragma once
// One way to bound work by a deadline and a cancellation flag, shared by
// reading, recalculation, saving, row streaming and macro runs: a countdown of
// ticks that reads the flag and the monotonic clock only when it reaches zero,
// so a tick costs a decrement and a branch. Once tripped the probe stays
// tripped: a caller that swallows the failure and carries on fails again at
// its next tick, without reading the clock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "types/result.h"

namespace verdamo_types {

// Ticks between two reads of the clock, the same for every caller. A read costs
// about 25 ns, more than the tokenizer spends on one XML event (the finest
// work that ticks): read at every event it more than doubles the tokenizing
// time; every 256 events it adds a few percent to the bare tokenizer (far less
// to a parse) and a deadline is noticed some microseconds late
// (bench/deadline_bench.cpp). Coarse steps (an entry, a 64 KiB chunk) call
// check() instead.
inline constexpr uint32_t DEADLINE_CADENCE = 256;

class DeadlineProbe {
public:
    using Clock = std::chrono::steady_clock;
    using Instant = std::optional<Clock::time_point>;

    // The failure texts are the caller's (limits.h): they must outlive the probe.
    explicit DeadlineProbe(std::string_view timeout_message, std::string_view cancel_message = {})
        : timeout_message_(timeout_message), cancel_message_(cancel_message) {}

    // One unit of work against the deadline and the flag (either may be absent).
    Status tick(const Instant& deadline, const std::atomic<bool>* cancel = nullptr) {
        if (trip_ == Trip::None && --countdown_ != 0) return {};
        countdown_ = DEADLINE_CADENCE;
        return check(deadline, cancel);
    }

    // Reads the flag, then the clock, now: for the few coarse points of a job.
    Status check(const Instant& deadline, const std::atomic<bool>* cancel = nullptr);

    bool tripped() const { return trip_ != Trip::None; }
    // A new job on the same probe; the countdown carries on where it was.
    void rearm() { trip_ = Trip::None; }

private:
    enum class Trip : uint8_t { None, Timeout, Canceled };

    Failure failure() const;

    std::string_view timeout_message_;
    std::string_view cancel_message_;
    uint32_t countdown_ = DEADLINE_CADENCE;
    Trip trip_ = Trip::None;
};

}  // namespace verdamo_types
