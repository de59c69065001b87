// Instruction, cell and array budgets and the deadline.
#include "vm/macro/interp.h"

namespace vm::interp {

Failure instruction_limit_failure(const Vm& vm) {
    return failf(limits::VBA_INSTRUCTIONS.message, vm.instruction_count, *vm.max_instructions);
}

Status probe_deadline_now(Vm& vm) {
    Status s = vm.deadline_probe.check(vm.deadline);
    if (!s.ok()) ++vm.timeout_strikes;
    return s;
}

Status check_value_nesting(const Variant& v) {
    auto nested = [](const Variant& x) { return x.is_array() || x.is_vba_array() || x.is_record(); };
    std::vector<std::pair<const Variant*, uint32_t>> todo{{&v, 1}};
    while (!todo.empty()) {
        auto [x, depth] = todo.back();
        todo.pop_back();
        if (depth > MAX_VALUE_NESTING) {
            return failf(limits::VBA_VALUE_NESTING.message, depth, MAX_VALUE_NESTING);
        }
        if (x->is_record()) {
            for (const auto& f : x->as_record().fields) {
                if (nested(f.value)) todo.emplace_back(&f.value, depth + 1);
            }
            continue;
        }
        const auto& items = x->is_array() ? x->as_array().values : x->as_vba_array().elements;
        for (const auto& e : items) {
            if (nested(e)) todo.emplace_back(&e, depth + 1);
        }
    }
    return {};
}

Failure cell_limit_failure(uint64_t total, uint64_t limit) { return failf(limits::VBA_CELLS.message, total, limit); }

Status check_collection_capacity(std::optional<uint64_t> limit, uint64_t count) {
    if (limit && count >= *limit) {
        return failf(limits::VBA_COLLECTION_ELEMENTS.message, count + 1, *limit);
    }
    return {};
}

Failure budget_failure_for_elements(const Vm& vm, uint64_t count) {
    if (vm.max_array_elements) {
        return failf(limits::VBA_ARRAY_ELEMENTS.message, count, *vm.max_array_elements);
    }
    return fail("Out of memory");
}

Status check_array_size(const Vm& vm, const std::vector<verdamo_types::ArrayBound>& bounds) {
    const uint64_t limit = vm.max_array_elements ? *vm.max_array_elements : verdamo_types::VBA_ARRAY_MAX_ELEMENTS;
    uint64_t total = 1;
    for (const auto& b : bounds) {
        uint64_t next = 0;
        if (__builtin_mul_overflow(total, b.len(), &next)) return budget_failure_for_elements(vm, UINT64_MAX);
        total = next;
        if (total > limit) return budget_failure_for_elements(vm, total);
    }
    return {};
}

}  // namespace vm::interp

namespace vm {

Status Vm::check_deadline() {
    VD_CHECK(interp::count_instruction(*this));
    return interp::probe_deadline(*this);
}

}  // namespace vm
