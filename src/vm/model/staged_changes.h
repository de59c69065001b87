#pragma once
// Changes worked out before any is made, then made together: an edit whose
// finding takes long (rewriting every formula, shifting a million keyed
// records) can stop at a deadline while it is still finding them and leave
// the workbook as it was. Making them only moves values into place.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vm {

class StagedChanges {
public:
    // `target` takes `value` when the changes are made. The target must live
    // until then (an element of a map that nothing erases meanwhile).
    template <typename T>
    void replace(T& target, T value) {
        auto held = std::make_shared<T>(std::move(value));
        steps_.push_back([&target, held] { target = std::move(*held); });
    }
    // A step of its own, in turn with the others.
    void then(std::function<void()> step) { steps_.push_back(std::move(step)); }

    bool empty() const { return steps_.empty(); }
    // Makes every change, in the order staged; once only.
    void make() {
        for (auto& step : steps_) step();
        steps_.clear();
    }

private:
    std::vector<std::function<void()>> steps_;
};

}  // namespace vm
