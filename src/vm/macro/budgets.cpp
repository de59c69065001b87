// Instruction, cell and array budgets and the deadline.
#include <algorithm>
#include <span>

#include "vm/macro/interp.h"

namespace vm::interp {

Failure instruction_limit_failure(const Vm& vm) {
    return failf(limits::VBA_INSTRUCTIONS.message, vm.instruction_count, *vm.max_instructions);
}

Status probe_deadline_now(Vm& vm) { return vm.deadline_probe.check(vm.deadline); }

// ---- Memory the run holds ----

namespace {

using verdamo_types::Variant;

uint64_t sat_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

uint64_t sat_mul(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

// Nodes visited between two weighings of a walk against the deadline.
constexpr uint64_t WALK_BLOCK = 1 << 16;

// What the allocator takes for a block of `n` bytes: a size word, rounded
// up to 16, 32 at least.
constexpr uint64_t heap_block(uint64_t n) { return std::max<uint64_t>(32, (n + 8 + 15) & ~uint64_t(15)); }

// A text's own block, when it does not fit in its string.
uint64_t text_block(const std::string& s) { return s.capacity() > 15 ? heap_block(s.capacity() + 1) : 0; }

// A hash table keyed by text as allocated: its buckets, its nodes (the
// entry, a link and the cached hash) and its keys' own blocks; not what the
// values point to.
template <typename Map>
uint64_t table_bytes(const Map& m) {
    uint64_t n = m.bucket_count() > 1 ? heap_block(m.bucket_count() * sizeof(void*)) : 0;
    n += m.size() * heap_block(sizeof(typename Map::value_type) + 2 * sizeof(void*));
    for (const auto& entry : m) n += text_block(entry.first);
    return n;
}

// An instance's node on the instance heap and its slot there, and its mark
// while a reclaim pass walks the objects (one may come at any measure).
constexpr uint64_t INSTANCE_SLOT_BYTES =
    heap_block(sizeof(std::pair<const uint64_t, ClassInstance>) + sizeof(void*)) + 2 * sizeof(void*) +
    heap_block(2 * sizeof(uint64_t)) + sizeof(void*);

// Sums value_bytes over values, weighing the walk against the deadline.
class HeldCount {
public:
    Status add(uint64_t bytes, uint64_t nodes = 1) {
        total_ = sat_add(total_, bytes);
        nodes_ += nodes;
        if (nodes_ < WALK_BLOCK) return {};
        const uint64_t n = nodes_;
        nodes_ = 0;
        return verdamo_types::work_charge_elements(n);
    }
    Status value(const Variant& v) {
        uint64_t nodes = 0;
        const uint64_t bytes = value_bytes_counted(v, nodes);
        return add(bytes, nodes);
    }
    Status object(const ObjectRef& r) {
        uint64_t bytes = sizeof(ObjectRef);
        if (const auto* range = std::get_if<ObjectRef::Range>(&r.value)) {
            bytes += range->range.sheet.size() + range->range.areas.size() * sizeof(Rect);
        }
        return add(bytes);
    }
    // An instance as the heap holds it (class_instances): beside its slot,
    // its class name, its tables of fields as allocated, and what their
    // values point to.
    Status instance(const ClassInstance& inst) {
        uint64_t nodes = 0;
        VD_CHECK(add(instance_bytes_counted(inst, nodes), nodes));
        for (const auto& [name, k] : inst.statics) VD_CHECK(kept(k));
        return {};
    }
    static uint64_t instance_bytes_counted(const ClassInstance& inst, uint64_t& nodes) {
        uint64_t bytes = INSTANCE_SLOT_BYTES + text_block(inst.class_name) + table_bytes(inst.fields) +
                         table_bytes(inst.object_fields) + table_bytes(inst.statics);
        nodes += 1 + inst.object_fields.size();
        for (const auto& [name, v] : inst.fields) {
            if (v.is_str()) {
                bytes = sat_add(bytes, heap_block(v.as_str().size() + 1));
            } else if (v.is_array() || v.is_vba_array() || v.is_record()) {
                bytes = sat_add(bytes, value_bytes_counted(v, nodes));
            }
            ++nodes;
        }
        for (const auto& [name, o] : inst.object_fields) {
            if (const auto* range = std::get_if<ObjectRef::Range>(&o.value)) {
                bytes = sat_add(bytes, range->range.sheet.size() + range->range.areas.size() * sizeof(Rect));
            }
        }
        return bytes;
    }
    Status item(const CollectionValue& v) {
        if (const auto* o = std::get_if<ObjectRef>(&v)) return object(*o);
        return value(std::get<Variant>(v));
    }
    Status kept(const KeptVariable& k) {
        if (k.value) VD_CHECK(value(*k.value));
        if (k.object) VD_CHECK(object(*k.object));
        if (k.array) VD_CHECK(add(k.array->elements.size() * sizeof(ObjectRef), k.array->elements.size()));
        return {};
    }
    uint64_t total() const { return total_; }

    static uint64_t value_bytes_counted(const Variant& v, uint64_t& nodes) {
        uint64_t bytes = 0;
        // Texts and scalars are counted where they stand; only containers
        // wait on the stack.
        std::vector<const Variant*> todo;
        auto visit = [&](const Variant& x) {
            ++nodes;
            bytes = sat_add(bytes, sizeof(Variant));
            if (x.is_str()) {
                bytes = sat_add(bytes, x.as_str().size());
            } else if (x.is_array() || x.is_vba_array() || x.is_record()) {
                todo.push_back(&x);
            }
        };
        visit(v);
        while (!todo.empty()) {
            const Variant* x = todo.back();
            todo.pop_back();
            switch (x->kind()) {
                case Variant::Kind::Array:
                    bytes = sat_add(bytes, sizeof(verdamo_types::Array));
                    for (const Variant& e : x->as_array().values) visit(e);
                    break;
                case Variant::Kind::VbaArray:
                    bytes = sat_add(bytes, sizeof(verdamo_types::VbaArray) +
                                               x->as_vba_array().bounds.size() * sizeof(verdamo_types::ArrayBound));
                    for (const Variant& e : x->as_vba_array().elements) visit(e);
                    break;
                case Variant::Kind::Record:
                    for (const auto& f : x->as_record().fields) {
                        bytes = sat_add(bytes, ENTRY_BYTES + f.name.size());
                        visit(f.value);
                    }
                    break;
                default: break;
            }
        }
        return bytes;
    }

private:
    uint64_t total_ = 0;
    uint64_t nodes_ = 0;
};

// Everything the run holds: variables (and those a running call set aside),
// the containers and instances on the heaps, object variables and arrays,
// and the MsgBox texts kept for the caller.
Result<uint64_t> held_bytes(const Vm& vm) {
    HeldCount n;
    for (const auto& [name, value] : vm.globals) {
        VD_CHECK(n.add(name.size()));
        VD_CHECK(n.value(value));
    }
    const auto& scratch = vm.call_scratch;
    for (size_t i = 0; i < scratch.top && i < scratch.saved.size(); ++i) VD_CHECK(n.value(scratch.saved[i].old));
    for (const auto& h : scratch.hidden) VD_CHECK(n.kept(h.kept));
    for (const auto* list : scratch.class_saved) {
        for (const auto& b : *list) {
            if (b.value) VD_CHECK(n.value(*b.value));
        }
    }
    for (const auto& [name, obj] : vm.object_vars) {
        VD_CHECK(n.add(name.size()));
        VD_CHECK(n.object(obj));
    }
    for (const auto& [name, a] : vm.object_arrays) {
        VD_CHECK(n.add(name.size() + a.elements.size() * sizeof(ObjectRef), a.elements.size()));
    }
    // A container's storage as allocated (a vector that grew holds up to
    // twice its entries), then the keys (kept as given and in the index) and
    // the items.
    for (const auto& [id, c] : vm.collections) {
        VD_CHECK(n.add(sizeof(VbaCollection) + c.storage_bytes()));
        for (const auto& e : c.entries()) {
            VD_CHECK(n.add(e.key ? 2 * e.key->size() : 0));
            VD_CHECK(n.item(e.value));
        }
    }
    // ... and the entries RemoveAll took out of them, until they are freed.
    auto dictionary = [&](const VbaDictionary& d) -> Status {
        VD_CHECK(n.add(sizeof(VbaDictionary) + d.storage_bytes()));
        Status st;
        d.for_each([&](const DictionaryEntry& e) {
            if (!st.ok()) return;
            st = n.add(2 * e.key.size());
            if (st.ok()) st = n.value(e.given);
            if (st.ok()) st = n.item(e.item);
        });
        return st;
    };
    for (const auto& [id, d] : vm.dictionaries) VD_CHECK(dictionary(d));
    for (const VbaDictionary& d : vm.retired_dictionaries) VD_CHECK(dictionary(d));
    for (const auto& [id, inst] : vm.class_instances) VD_CHECK(n.instance(inst));
    VD_CHECK(n.add(vm.msgbox_log.capacity() * sizeof(std::string)));
    for (const auto& m : vm.msgbox_log) VD_CHECK(n.add(m.size() * vm.msgbox_text_copies));
    // The undo steps of its writes (and of earlier edits: one budget).
    VD_CHECK(n.add(vm.history_bytes()));
    // The cells and formulas it added to the workbook.
    const uint64_t book = vm.workbook_bytes();
    VD_CHECK(n.add(book > vm.memory_workbook_base ? book - vm.memory_workbook_base : 0));
    return n.total();
}

// After a measure of `held` bytes: what may be stored before the next. Near
// the budget, at least a sixteenth of it, so that a run holding almost all
// of it does not walk everything after every small store.
void allow_after(Vm& vm, uint64_t held) {
    const uint64_t max = *vm.max_memory_bytes;
    vm.memory_stored = 0;
    vm.memory_history_seen = vm.history_bytes();
    vm.memory_workbook_seen = vm.workbook_bytes();
    vm.memory_allowance = std::max(held < max ? max - held : 0, max / 16);
}

Failure memory_limit_failure(uint64_t held, uint64_t max) {
    return failf(limits::VBA_MEMORY_BYTES.message, held, max);
}

// What the run holds, measured again after a reclaim pass when `adding`
// more would pass the budget: objects the macro let go of wait for a pass
// (spaced by what changed), and are no part of what it holds. The pass runs
// no macro code (a measure comes in the middle of a statement, with values
// read in place): an instance with a Class_Terminate to run waits for the
// next ordinary pass.
Result<uint64_t> held_bytes_reclaimed(Vm& vm, uint64_t adding) {
    const uint64_t held = VD_TRY(held_bytes(vm));
    if (sat_add(held, adding) <= *vm.max_memory_bytes || vm.reclaim_running) return held;
    vm.reclaim_pending = true;
    reclaim_without_running_code(vm, QuietReclaim::KeepTerminating);
    return held_bytes(vm);
}

}  // namespace

uint64_t value_bytes(const Variant& v) {
    uint64_t nodes = 0;
    return HeldCount::value_bytes_counted(v, nodes);
}

uint64_t instance_bytes(const ClassInstance& inst) {
    uint64_t nodes = 0;
    return HeldCount::instance_bytes_counted(inst, nodes);
}

Status measure_memory(Vm& vm, bool refuse) {
    if (!vm.max_memory_bytes) {
        vm.memory_stored = 0;
        vm.memory_allowance = UINT64_MAX;
        return {};
    }
    const uint64_t held = VD_TRY(held_bytes_reclaimed(vm, 0));
    allow_after(vm, held);
    if (held > *vm.max_memory_bytes) {
        // Every later statement that stores measures again until the run
        // has let go.
        vm.memory_allowance = 0;
        if (refuse) return memory_limit_failure(held, *vm.max_memory_bytes);
    }
    return {};
}

namespace {

// Whether `bytes` more may be made beside what the run holds and the
// temporaries of the statements now running.
Status admit(Vm& vm, uint64_t bytes) {
    const uint64_t pending = memory_pending(vm);
    // Within what the last measure allowed, and no more than a sixteenth of
    // the budget: no walk. Some stores (container items) count only at the
    // next walk, so a large request always walks.
    if (pending <= vm.memory_allowance && bytes <= vm.memory_allowance - pending &&
        bytes <= *vm.max_memory_bytes / 16) {
        return {};
    }
    const uint64_t made = sat_add(vm.memory_temp, bytes);
    const uint64_t held = VD_TRY(held_bytes_reclaimed(vm, made));
    const uint64_t total = sat_add(held, made);
    if (total > *vm.max_memory_bytes) return memory_limit_failure(total, *vm.max_memory_bytes);
    allow_after(vm, held);
    return {};
}

}  // namespace

Status check_new_elements(Vm& vm, uint64_t count, uint64_t size) {
    if (!vm.max_memory_bytes) return {};
    const uint64_t bytes = sat_mul(count, size);
    VD_CHECK(admit(vm, bytes));
    note_held(vm, bytes);
    return {};
}

Status check_new_bytes(Vm& vm, uint64_t bytes) {
    if (!vm.max_memory_bytes) return {};
    VD_CHECK(admit(vm, bytes));
    vm.memory_temp = sat_add(vm.memory_temp, bytes);
    return {};
}

Status admit_work_memory(void* context, uint64_t bytes) {
    return check_new_bytes(*static_cast<Vm*>(context), bytes);
}

Status check_new_elements(Vm& vm, const std::vector<verdamo_types::ArrayBound>& bounds) {
    uint64_t count = 1;
    for (const auto& b : bounds) count = sat_mul(count, b.len());
    return check_new_elements(vm, count, sizeof(Variant));
}

Status check_value_deep(Vm& vm, const Variant& v) {
    // As Vm::check_variant_budget walks (the same first failure when one
    // value fails), with the nesting limit (reported only when no budget
    // fails) and the bytes. Texts and scalars are taken where their array
    // lists them: only containers wait on the stack, so an array of a
    // million texts needs no stack of a million entries.
    std::vector<std::pair<const Variant*, uint32_t>> todo;
    std::optional<Failure> too_deep;
    uint64_t bytes = 0, nodes = 0;
    auto is_container = [](const Variant& x) { return x.is_array() || x.is_vba_array() || x.is_record(); };
    // One value at `depth` (its container's depth + 1): a container waits,
    // a text meets the budget now.
    auto visit = [&](const Variant& x, uint32_t depth) -> Status {
        bytes = sat_add(bytes, sizeof(Variant));
        if (++nodes == WALK_BLOCK) {
            nodes = 0;
            VD_CHECK(verdamo_types::work_charge_elements(WALK_BLOCK));
        }
        if (is_container(x)) {
            if (depth > MAX_VALUE_NESTING && !too_deep) {
                too_deep = failf(limits::VBA_VALUE_NESTING.message, depth, MAX_VALUE_NESTING);
            }
            todo.emplace_back(&x, depth);
        } else if (x.is_str()) {
            const uint64_t n = x.as_str().size();
            if (vm.max_string_bytes && n > *vm.max_string_bytes) {
                return failf(limits::VBA_STRING_BYTES.message, n, *vm.max_string_bytes);
            }
            bytes = sat_add(bytes, n);
        }
        return {};
    };
    // The elements of one container, last first as that walk pops them;
    // their containers then wait with the last on top.
    auto visit_all = [&](std::span<const Variant> items, uint32_t depth) -> Status {
        const size_t waiting = todo.size();
        for (size_t i = items.size(); i-- > 0;) VD_CHECK(visit(items[i], depth));
        std::reverse(todo.begin() + std::ptrdiff_t(waiting), todo.end());
        return {};
    };
    VD_CHECK(visit(v, 1));
    while (!todo.empty()) {
        const auto [x, depth] = todo.back();
        todo.pop_back();
        switch (x->kind()) {
            case Variant::Kind::Array: {
                const auto& vals = x->as_array().values;
                if (vm.max_array_elements && vals.size() > *vm.max_array_elements) {
                    return failf(limits::VBA_ARRAY_ELEMENTS.message, vals.size(), *vm.max_array_elements);
                }
                bytes = sat_add(bytes, sizeof(verdamo_types::Array));
                if (const auto& tail = x->as_array().tail) VD_CHECK(visit_all(tail->line, depth + 1));
                VD_CHECK(visit_all(vals, depth + 1));
                break;
            }
            case Variant::Kind::VbaArray: {
                const auto& vals = x->as_vba_array().elements;
                if (vm.max_array_elements && vals.size() > *vm.max_array_elements) {
                    return failf(limits::VBA_ARRAY_ELEMENTS.message, vals.size(), *vm.max_array_elements);
                }
                bytes = sat_add(bytes, sizeof(verdamo_types::VbaArray) +
                                           x->as_vba_array().bounds.size() * sizeof(verdamo_types::ArrayBound));
                VD_CHECK(visit_all(vals, depth + 1));
                break;
            }
            case Variant::Kind::Record: {
                const auto& fields = x->as_record().fields;
                const size_t waiting = todo.size();
                for (size_t i = fields.size(); i-- > 0;) {
                    bytes = sat_add(bytes, ENTRY_BYTES + fields[i].name.size());
                    VD_CHECK(visit(fields[i].value, depth + 1));
                }
                std::reverse(todo.begin() + std::ptrdiff_t(waiting), todo.end());
                break;
            }
            default: break;
        }
    }
    if (too_deep) return std::move(*too_deep);
    note_held(vm, bytes);
    return {};
}

Failure cell_limit_failure(uint64_t total, uint64_t limit) { return failf(limits::VBA_CELLS.message, total, limit); }

Status check_written_cells(const Vm& vm, std::span<const Rect> areas) {
    if (!vm.max_cells) return {};
    uint64_t total = 0;
    for (const Rect& a : areas) {
        if (a.first_row > a.last_row || a.first_col > a.last_col) continue;
        total += (uint64_t(a.last_row) - a.first_row + 1) * (uint64_t(a.last_col) - a.first_col + 1);
    }
    if (total > *vm.max_cells) return cell_limit_failure(total, *vm.max_cells);
    return {};
}

Status check_collection_capacity(std::optional<uint64_t> limit, uint64_t count) {
    if (limit && count >= *limit) {
        return failf(limits::VBA_COLLECTION_ELEMENTS.message, count + 1, *limit);
    }
    return {};
}

uint64_t array_element_cap(const Vm& vm, uint64_t element_bytes) {
    if (vm.max_array_elements) return *vm.max_array_elements;
    element_bytes = std::max<uint64_t>(element_bytes, 1);
    // Without an element budget an array is as large as the memory budget
    // lets it be; without either, as large as the process can hold at all.
    if (vm.max_memory_bytes) return std::max<uint64_t>(*vm.max_memory_bytes / element_bytes, 1);
    return uint64_t(PTRDIFF_MAX) / element_bytes;
}

Failure budget_failure_for_elements(const Vm& vm, uint64_t count, uint64_t element_bytes) {
    // The refusal names the budget that refused, which set_budgets or the
    // Vm's max_memory_bytes raises.
    if (vm.max_array_elements) return failf(limits::VBA_ARRAY_ELEMENTS.message, count, *vm.max_array_elements);
    if (vm.max_memory_bytes) return memory_limit_failure(sat_mul(count, element_bytes), *vm.max_memory_bytes);
    return failf(limits::VBA_PROCESS_MEMORY.message, "None");
}

Status check_array_size(const Vm& vm, const std::vector<verdamo_types::ArrayBound>& bounds) {
    const uint64_t limit = array_element_cap(vm);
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
