/*
 * Holds, for each thread, the host's hook and the running job, through which code deep in a call
 * reaches its probe. The scopes save the previous value and put it back when they end, so they
 * must end in reverse order on the thread that made them. The first cause to trip a probe stays
 * until rearm(), and later checks report it again.
 */
#include "types/deadline.h"

#include <string>

#include "types/limits.h"
#include "types/work_memory.h"

namespace verdamo_types {

namespace {

// Per thread: the host's hook and the job of the call running on the thread.
thread_local const InterruptHook* INTERRUPT_HOOK = nullptr;
thread_local JobScope::Job WORK_JOB;

}  // namespace

Status DeadlineProbe::check(const Instant& deadline, const std::atomic<bool>* cancel) {
    // A flag already set wins over a deadline that has also passed.
    if (trip_ == Trip::None) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            trip_ = Trip::Canceled;
        } else if (deadline && Clock::now() >= *deadline) {
            trip_ = Trip::Timeout;
        } else if (INTERRUPT_HOOK && INTERRUPT_HOOK->poll(INTERRUPT_HOOK->context)) {
            trip_ = Trip::Interrupted;
        } else {
            return {};
        }
    }
    return failure();
}

Failure DeadlineProbe::failure() const {
    switch (trip_) {
    case Trip::Canceled: return fail(std::string(cancel_message_));
    case Trip::Interrupted: return fail(std::string(limits::INTERRUPTED.message));
    case Trip::Refused: return fail(refused_message_);
    default: return fail(std::string(timeout_message_));
    }
}

DeadlineProbe::Clock::time_point deadline_after_ms(uint64_t ms) {
    using Clock = DeadlineProbe::Clock;
    const Clock::time_point now = Clock::now();
    // Whole milliseconds left before the clock's last instant.
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
    // Compared before adding, since the sum could overflow; a room of zero or less is ruled out
    // before the unsigned cast.
    if (room <= 0 || ms >= static_cast<uint64_t>(room)) return Clock::time_point::max();
    return now + std::chrono::milliseconds(static_cast<int64_t>(ms));
}

InterruptScope::InterruptScope(const InterruptHook& hook) : saved_(INTERRUPT_HOOK) { INTERRUPT_HOOK = &hook; }

InterruptScope::~InterruptScope() { INTERRUPT_HOOK = saved_; }

bool interrupt_hook_installed() { return INTERRUPT_HOOK != nullptr; }

JobScope::JobScope(DeadlineProbe& probe, const DeadlineProbe::Instant& deadline, const std::atomic<bool>* cancel,
                   MemoryHook* memory)
    : saved_(WORK_JOB) {
    if (WORK_JOB.probe == &probe) return;
    probe.rearm();
    // The new job starts unpaused, even inside a CommitScope; the outer job's pause returns with
    // saved_.
    WORK_JOB = Job{&probe, &deadline, cancel, memory};
}

JobScope::~JobScope() { WORK_JOB = saved_; }

CommitScope::CommitScope() : was_paused_(WORK_JOB.paused) { WORK_JOB.paused = true; }

CommitScope::~CommitScope() {
    WORK_JOB.paused = was_paused_;
    // In nested scopes only the outermost found the job unpaused, so only it resumes the ticks.
    if (!was_paused_ && WORK_JOB.probe) WORK_JOB.probe->due();
}

namespace detail {
JobScope::Job& current_job() { return WORK_JOB; }
}  // namespace detail

Status work_state() {
    if (!WORK_JOB.probe || WORK_JOB.paused || !WORK_JOB.probe->tripped()) return {};
    // A tripped probe goes straight to its failure, so no deadline is needed here.
    return WORK_JOB.probe->tick(std::nullopt);
}

bool work_refused() { return WORK_JOB.probe && !WORK_JOB.paused && WORK_JOB.probe->refused(); }

void work_forgive_refusal() {
    // A timeout, cancellation or interrupt is not forgiven.
    if (work_refused()) WORK_JOB.probe->rearm();
}

Status work_alloc(uint64_t bytes) {
    if (!WORK_JOB.memory || WORK_JOB.paused) return {};
    // Once refused, the host is not asked again. A job with a memory hook has a probe too, as
    // JobScope sets both.
    if (WORK_JOB.probe->refused()) return WORK_JOB.probe->tick(std::nullopt);
    Status st = WORK_JOB.memory->admit(WORK_JOB.memory->context, bytes);
    if (!st.ok()) WORK_JOB.probe->refuse(st.error());
    return st;
}

Status work_admit(uint64_t bytes) {
    uint64_t* made = WORK_JOB.memory ? WORK_JOB.memory->made : nullptr;
    const uint64_t saved = made ? *made : 0;
    Status st = work_alloc(bytes);
    // The admission added the bytes to the count; putting the old count back makes this a question
    // only, with nothing left counted.
    if (made) *made = saved;
    return st;
}

uint64_t* work_memory_count() {
    return WORK_JOB.memory && !WORK_JOB.paused ? WORK_JOB.memory->made : nullptr;
}

MemoryMark::MemoryMark() {
    const JobScope::Job& j = WORK_JOB;
    if (!j.memory || !j.memory->made) return;
    made_ = j.memory->made;
    saved_ = *made_;
}

}  // namespace verdamo_types
