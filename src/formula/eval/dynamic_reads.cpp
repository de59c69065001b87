#include "formula/eval/dynamic_reads.h"

namespace formula::eval {

namespace {
thread_local std::vector<Area>* ACTIVE_READS = nullptr;
}  // namespace

DynamicReadsScope::DynamicReadsScope(std::vector<Area>& out) : saved_(ACTIVE_READS) { ACTIVE_READS = &out; }
DynamicReadsScope::~DynamicReadsScope() { ACTIVE_READS = saved_; }

void note_dynamic_reference(const Reference& ref) {
    if (!ACTIVE_READS || ref.error) return;
    for (const Area& a : ref.areas) note_dynamic_area(a);
}

void note_dynamic_area(const Area& a) {
    // A call repeated over an array's elements often builds one area again.
    if (ACTIVE_READS && (ACTIVE_READS->empty() || !(ACTIVE_READS->back() == a))) ACTIVE_READS->push_back(a);
}

}  // namespace formula::eval
