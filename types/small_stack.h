#pragma once
// A stack that keeps its first N entries in place and allocates only past
// them: for walks over a formula's tree that run once per formula, whose
// trees are nearly always small.
#include <cstddef>
#include <vector>

namespace verdamo_types {

template <typename T, size_t N>
class SmallStack {
public:
    bool empty() const { return size_ == 0; }
    void push(const T& v) {
        if (size_ < N) [[likely]] {
            inline_[size_++] = v;
            return;
        }
        push_spilled(v);
    }
    // The entry pushed last; the stack must not be empty.
    T pop() {
        if (size_ <= N) [[likely]]
            return inline_[--size_];
        return pop_spilled();
    }

private:
    // Past the inline entries, kept out of line so the usual path inlines.
    [[gnu::noinline]] void push_spilled(const T& v) {
        spill_.push_back(v);
        ++size_;
    }
    [[gnu::noinline]] T pop_spilled() {
        T v = spill_.back();
        spill_.pop_back();
        --size_;
        return v;
    }

    T inline_[N];
    std::vector<T> spill_;
    size_t size_ = 0;
};

}  // namespace verdamo_types
