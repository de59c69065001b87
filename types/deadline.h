#pragma once
// One way to bound work by a deadline and a cancellation flag, shared by
// reading, recalculation, saving, row streaming and macro runs: a countdown of
// ticks that reads the flag and the monotonic clock only when it reaches zero,
// so a tick costs a decrement and a branch. Once tripped the probe stays
// tripped: a caller that swallows the failure and carries on fails again at
// its next tick, without reading the clock.
//
// On the same cadence the probe asks the host whether to stop (the binding:
// a pending Ctrl-C), so every long loop that watches a deadline also answers
// to an interrupt, deadline or not.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
        countdown_ = cadence_;
        return check(deadline, cancel);
    }

    // `units` units of work at once (bulk work measured by its size: a block
    // of elements or bytes copied), as that many ticks would count them.
    Status tick_n(uint64_t units, const Instant& deadline, const std::atomic<bool>* cancel = nullptr) {
        if (trip_ == Trip::None && units < countdown_) {
            countdown_ -= static_cast<uint32_t>(units);
            return {};
        }
        countdown_ = cadence_;
        return check(deadline, cancel);
    }

    // Reads the flag, then the clock, then asks the host, now: for the few
    // coarse points of a job.
    Status check(const Instant& deadline, const std::atomic<bool>* cancel = nullptr);

    bool tripped() const { return trip_ != Trip::None; }
    // The job's host refused its work memory (work_memory.h): the probe
    // trips with the host's message, so the work stops at its next tick as
    // at a deadline, and what it changed part way is put back.
    void refuse(std::string message) {
        if (trip_ != Trip::None) return;
        trip_ = Trip::Refused;
        refused_message_ = std::move(message);
    }
    bool refused() const { return trip_ == Trip::Refused; }
    // A new job on the same probe; the countdown carries on where it was.
    void rearm() { trip_ = Trip::None; }
    // The next tick reads the clock: after work that ticked nothing for a
    // while (a change that had to finish), so it is noticed at once.
    void due() { countdown_ = 1; }
    // Ticks between two reads of the clock from now on: tests read it at
    // every tick to stop work at each of its points in turn.
    void set_cadence(uint32_t ticks) { cadence_ = countdown_ = ticks == 0 ? 1 : ticks; }

private:
    enum class Trip : uint8_t { None, Timeout, Canceled, Interrupted, Refused };

    Failure failure() const;

    std::string_view timeout_message_;
    std::string_view cancel_message_;
    uint32_t countdown_ = DEADLINE_CADENCE;
    uint32_t cadence_ = DEADLINE_CADENCE;
    Trip trip_ = Trip::None;
    std::string refused_message_;
};

// The instant `ms` milliseconds from now, for every timeout given in
// milliseconds: one too far for the clock is the clock's last instant (a
// deadline never met), never a sum that wraps into the past.
DeadlineProbe::Clock::time_point deadline_after_ms(uint64_t ms);

// ---- The host's say ----

// Asked by every probe of this thread at each check, after its flag and
// deadline. True stops the work: the probe fails with limits::INTERRUPTED
// and stays tripped, and the host keeps the reason (the binding: a Python
// exception raised by a signal handler). The binding installs one around each
// call on the calling thread; threads the system starts itself have none.
struct InterruptHook {
    bool (*poll)(void* context) = nullptr;
    void* context = nullptr;
};

// Installs `hook` on this thread while it lives; the previous one comes back.
class InterruptScope {
public:
    explicit InterruptScope(const InterruptHook& hook);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    const InterruptHook* saved_;
};

// True when this thread has a hook: loops that watch nothing else tick anyway.
bool interrupt_hook_installed();

// ---- The job running on this thread ----

// What the job's host lets its work make (a macro run's memory budget), for
// work that makes much at once: an array a formula builds, the rows a sort
// gathers, the cells a fill adds. Such work asks before it makes anything
// (work_memory.h); what was admitted counts in `*made` until the work that
// made it ends. Without a hook, the fixed limits of limits.h bound the work.
struct MemoryHook {
    // Admits `bytes` more beside what the host holds and `*made`, adding
    // them to `*made`; or refuses with the host's message. A refusal trips
    // the job's probe for the rest of the job: work_state() reports it, so
    // a caller that turned the failure into a value (a formula's error) or
    // that could not return it stops all the same, and an edit it stopped
    // part way is put back.
    Status (*admit)(void* context, uint64_t bytes) = nullptr;
    void* context = nullptr;
    uint64_t* made = nullptr;
};

// A long call (a recalculation, a macro run, setting a formula, a save)
// makes its probe the thread's job while it runs, so code deep inside it (a
// LAMBDA application, an array operator, a sort, a sheet writer's rows) ticks
// the job without the probe being handed down. The deadline and the flag are
// read where they live at each check, so the caller may set them later.
// A scope for the probe already running is nested and changes nothing; any
// other starts a new job on its probe (rearmed).
class JobScope {
public:
    JobScope(DeadlineProbe& probe, const DeadlineProbe::Instant& deadline,
             const std::atomic<bool>* cancel = nullptr, MemoryHook* memory = nullptr);
    // The deadline is read where it lives: a temporary would be gone by the
    // first tick.
    JobScope(DeadlineProbe&, DeadlineProbe::Instant&&, const std::atomic<bool>* = nullptr,
             MemoryHook* = nullptr) = delete;
    ~JobScope();
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;

    struct Job {
        DeadlineProbe* probe = nullptr;
        const DeadlineProbe::Instant* deadline = nullptr;
        const std::atomic<bool>* cancel = nullptr;
        MemoryHook* memory = nullptr;
        // Inside a CommitScope: the job's work ticks nothing and asks for
        // no memory.
        bool paused = false;
    };

private:
    Job saved_;
};

// A change that has begun to alter the workbook and must finish so as not to
// leave it half done: the running job's ticks count nothing while it lives
// (work that can stop comes before it, and changes nothing). When it ends the
// job's next tick reads the clock, so a deadline passed meanwhile is noticed
// at once.
class CommitScope {
public:
    CommitScope();
    ~CommitScope();
    CommitScope(const CommitScope&) = delete;
    CommitScope& operator=(const CommitScope&) = delete;

private:
    bool was_paused_;
};

namespace detail {
JobScope::Job& current_job();
}

// One unit of the running job's work; nothing to do when no job runs.
inline Status work_tick() {
    const JobScope::Job& j = detail::current_job();
    if (!j.probe || j.paused) return {};
    return j.probe->tick(*j.deadline, j.cancel);
}

// A coarse unit of the running job's work (one regular-expression search,
// which may take milliseconds): the deadline and the flag are read now.
inline Status work_check() {
    const JobScope::Job& j = detail::current_job();
    if (!j.probe || j.paused) return {};
    return j.probe->check(*j.deadline, j.cancel);
}

// For loops over elements: one unit every 1,024 of them (at i = 0, 1024, ...),
// so ticking stays a small share of even the cheapest element's work.
inline Status work_tick_at(uint64_t i) {
    if ((i & 1023) != 0) return {};
    return work_tick();
}

// For loops whose steps cost about a microsecond each (a cell edit with its
// map slot, what history keeps of it and its changed mark; a set insertion):
// one unit every 64, so the clock is read every 16,384 steps, some
// milliseconds, where work_tick_at's stride would leave it unread for a
// quarter of a second.
inline Status work_tick_slow_at(uint64_t i) {
    if ((i & 63) != 0) return {};
    return work_tick();
}

// Bulk work of the running job weighed by its size: one unit for every 1,024
// elements (as work_tick_at counts them) or every 64 KiB of text written.
inline constexpr uint64_t WORK_UNIT_ELEMENTS = 1024;
inline constexpr uint64_t WORK_UNIT_BYTES = 64 * 1024;
inline Status work_charge(uint64_t units) {
    const JobScope::Job& j = detail::current_job();
    if (!j.probe || j.paused || units == 0) return {};
    return j.probe->tick_n(units, *j.deadline, j.cancel);
}
inline Status work_charge_elements(uint64_t n) { return work_charge(n / WORK_UNIT_ELEMENTS); }
inline Status work_charge_bytes(uint64_t n) { return work_charge(n / WORK_UNIT_BYTES); }
// The same where no failure can be returned (a copy): a probe that trips
// stays tripped, so the job's next tick reports it.
inline void work_charge_later(uint64_t units) { static_cast<void>(work_charge(units)); }

// Grows `v` to `total` default elements a block at a time, each weighed
// against the running job's deadline: ten million elements take a while.
template <typename T>
Status grow_weighed(std::vector<T>& v, uint64_t total) {
    constexpr uint64_t BLOCK = 1 << 16;
    v.reserve(total);
    while (v.size() < total) {
        const uint64_t n = std::min<uint64_t>(total - v.size(), BLOCK);
        v.resize(v.size() + n);
        VD_CHECK(work_charge_elements(n));
    }
    return {};
}

// The running job's failure once its probe has tripped or its host refused
// it memory (and nothing else): what a loop that cannot return a failure
// leaves for its caller to find.
Status work_state();
// The running job stopped because its host refused it memory, not for its
// deadline, a cancellation or an interrupt.
bool work_refused();
// Puts such a job back to work: its caller gives up the piece of work the
// refusal stopped (its memory was never made), and the rest goes on.
void work_forgive_refusal();

}  // namespace verdamo_types
