#pragma once
// The cells a formula reaches through references built while it runs
// (INDIRECT, OFFSET, a spilled range "A1#"): no reference written in its
// text names them, so nothing orders the formula after the formulas that
// compute them. A recalculation that wants to know them keeps a scope alive
// while one formula evaluates; the functions that build such references note
// each area they give. Without a scope noting costs one test.
#include <vector>

#include "formula/eval/reference.h"

namespace formula::eval {

class DynamicReadsScope {
public:
    // Appends every area noted on this thread to `out` while it lives.
    explicit DynamicReadsScope(std::vector<Area>& out);
    ~DynamicReadsScope();
    DynamicReadsScope(const DynamicReadsScope&) = delete;
    DynamicReadsScope& operator=(const DynamicReadsScope&) = delete;

private:
    std::vector<Area>* saved_;
};

// Called by each function that gives a reference it built.
void note_dynamic_reference(const Reference& ref);
// One area, as note_dynamic_reference notes each of a reference's.
void note_dynamic_area(const Area& a);

}  // namespace formula::eval
