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
        if (size_ < N) {
            inline_[size_] = v;
        } else {
            spill_.push_back(v);
        }
        ++size_;
    }
    // The entry pushed last; the stack must not be empty.
    T pop() {
        --size_;
        if (size_ < N) return inline_[size_];
        T v = spill_.back();
        spill_.pop_back();
        return v;
    }

private:
    T inline_[N];
    std::vector<T> spill_;
    size_t size_ = 0;
};

}  // namespace verdamo_types
