#include "formula/eval/dynamic_reads.h"

namespace formula::eval {

namespace {
thread_local std::vector<Area>* ACTIVE_READS = nullptr;
}  // namespace

DynamicReadsScope::DynamicReadsScope(std::vector<Area>& out) : saved_(ACTIVE_READS) { ACTIVE_READS = &out; }
DynamicReadsScope::~DynamicReadsScope() { ACTIVE_READS = saved_; }

void note_dynamic_reference(const Reference& ref) {
    if (!ACTIVE_READS || ref.error) return;
    ACTIVE_READS->insert(ACTIVE_READS->end(), ref.areas.begin(), ref.areas.end());
}

}  // namespace formula::eval
