#pragma once
// Memory the running job's work asks for before it makes it (the job's
// MemoryHook, deadline.h): a macro run admits it against its memory budget;
// any other job, or none, admits everything (limits.h bounds the work).
// Only work that makes much at once asks: a whole array, a block of cells,
// a long text; one value at a time costs a thread-local read for nothing.
#include <cstdint>
#include <vector>

#include "types/deadline.h"

namespace verdamo_types {

// `bytes` about to be made by the running job's work: refused (nothing to
// be made) past its host's budget; admitted, they count until the work that
// made them ends (a MemoryMark, or the host's own step).
Status work_alloc(uint64_t bytes);

inline uint64_t saturating_mul(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

// `bytes` about to be made that, once made, the host measures where they
// are (cells added to the workbook): asked for, not counted.
Status work_admit(uint64_t bytes);

// `n` elements of T about to be made.
template <typename T>
Status work_alloc_elements(uint64_t n) {
    return work_alloc(saturating_mul(n, sizeof(T)));
}

// Below this a piece of work asks for nothing: a call costs more than the
// memory, and the pieces it leaves out are few.
inline constexpr uint64_t WORK_ALLOC_MIN_BYTES = 4096;

// Room for `n` elements in `v`, asked of the job first: how an array (or a
// text) that knows its size is made.
template <typename V>
Status reserve_admitted(V& v, uint64_t n) {
    if (n > v.capacity()) {
        const uint64_t bytes = saturating_mul(n, sizeof(typename V::value_type));
        if (bytes >= WORK_ALLOC_MIN_BYTES) VD_CHECK(work_alloc(bytes));
        v.reserve(n);
    }
    return {};
}

// What work makes piece by piece (the texts of an array's elements), asked
// for in blocks of 64 KiB: most pieces cost no call.
class AllocTally {
public:
    Status add(uint64_t bytes) {
        pending_ += bytes;
        if (pending_ < BLOCK) return {};
        const uint64_t n = pending_;
        pending_ = 0;
        return work_alloc(n);
    }

private:
    static constexpr uint64_t BLOCK = 64 * 1024;
    uint64_t pending_ = 0;
};

// Where the running job counts what its work made (for code that keeps the
// place at hand while it runs), or null when no hook counts.
uint64_t* work_memory_count();

// The same where no failure can be returned: the room is made, and a
// refusal trips the job, which stops at its next tick.
template <typename V>
void reserve_asked(V& v, uint64_t n) {
    static_cast<void>(reserve_admitted(v, n));
    v.reserve(n);
}

// A piece of work whose temporaries end with it (a formula node and the
// arguments it evaluated): when it ends, what it made stops counting except
// what it hands back (`keep`). Nothing to do without a hook.
class MemoryMark {
public:
    MemoryMark();
    ~MemoryMark() {
        if (made_ && *made_ > saved_) *made_ = saved_ + (*made_ - saved_ < kept_ ? *made_ - saved_ : kept_);
    }
    MemoryMark(const MemoryMark&) = delete;
    MemoryMark& operator=(const MemoryMark&) = delete;

    // Whether the work has made anything that counts since the mark.
    bool made_any() const { return made_ && *made_ > saved_; }
    uint64_t made_since() const { return made_ && *made_ > saved_ ? *made_ - saved_ : 0; }
    // What the work hands back holds `bytes` of what it made.
    void keep(uint64_t bytes) { kept_ = bytes; }

private:
    uint64_t* made_ = nullptr;
    uint64_t saved_ = 0;
    uint64_t kept_ = 0;
};

}  // namespace verdamo_types
