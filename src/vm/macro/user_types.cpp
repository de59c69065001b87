// User-defined Types: the registry, default records, and the refusal of a
// Type that contains itself (its default record would never end).
#include <unordered_set>

#include "types/unicode.h"
#include "vm/macro/interp.h"
#include "types/keyed_hash.h"

namespace vm::interp {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The registry key a member's type name resolves to under a module context.
const std::string* member_type_key(const Vm& vm, const std::optional<std::string>& module, const std::string& type,
                                   std::string& scratch) {
    if (module) {
        scratch = *module + "." + type;
        if (vm.type_defs.count(scratch)) return &scratch;
    }
    if (vm.type_defs.count(type)) return &type;
    return nullptr;
}

// Types never contain themselves (registration refuses it), but nesting can
// still multiply: a record is refused before it grows past this many members.
constexpr uint64_t MAX_RECORD_MEMBERS = limits::VBA_RECORD_MEMBERS.value;

Result<Variant> make_default(const Vm& vm, const Fields& fields, const std::optional<std::string>& module,
                             uint32_t depth, uint64_t& built) {
    if (depth > 256) return refuse("Type contains itself");
    verdamo_types::Record r;
    for (const auto& [member, type] : fields) {
        if (++built > MAX_RECORD_MEMBERS) {
            return refusef(limits::VBA_RECORD_MEMBERS.message, MAX_RECORD_MEMBERS);
        }
        Variant v;
        if (auto d = typed_default(type)) {
            v = std::move(*d);
        } else {
            std::string scratch;
            if (const std::string* key = member_type_key(vm, module, type, scratch)) {
                v = VD_TRY(make_default(vm, vm.type_defs.at(*key), module, depth + 1, built));
            }
        }
        r.set(member, std::move(v));
        // A member of a built-in type converts what is assigned to it.
        for (auto& f : r.fields)
            if (f.name == member) f.tag = declared_type_tag(type);
    }
    return Variant(std::move(r));
}

// Depth-first walk over member types; true when `start` is reached again.
bool contains_itself(const Vm& vm, const std::string& start, const std::optional<std::string>& module) {
    std::vector<std::string> todo{start};
    verdamo_types::TextSet seen;
    bool first = true;
    while (!todo.empty()) {
        std::string key = std::move(todo.back());
        todo.pop_back();
        if (!first && key == start) return true;
        first = false;
        if (!seen.insert(key).second) continue;
        auto it = vm.type_defs.find(key);
        if (it == vm.type_defs.end()) continue;
        for (const auto& [member, type] : it->second) {
            std::string scratch;
            if (const std::string* k = member_type_key(vm, module, type, scratch)) todo.push_back(*k);
        }
    }
    return false;
}

}  // namespace

Result<Variant> make_record_default(const Vm& vm, const Fields& fields) {
    uint64_t built = 0;
    return make_default(vm, fields, vm.current_module, 0, built);
}

Status register_types(Vm& vm, const ast::Program& program, const std::optional<std::string>& module) {
    // A refused Type leaves the registry as it was, so no later run can build it.
    std::vector<std::pair<std::string, std::optional<Fields>>> previous;
    auto put = [&](const std::string& key, const Fields& fields) {
        auto it = vm.type_defs.find(key);
        previous.emplace_back(key, it == vm.type_defs.end() ? std::nullopt : std::optional<Fields>(it->second));
        vm.type_defs[key] = fields;
    };
    for (const auto& t : program.types) {
        put(t.name, t.fields);
        if (module) put(*module + "." + t.name, t.fields);
    }
    for (const auto& t : program.types) {
        const std::string key = module ? *module + "." + t.name : t.name;
        if (contains_itself(vm, key, module)) {
            for (auto it = previous.rbegin(); it != previous.rend(); ++it) {
                if (it->second) {
                    vm.type_defs[it->first] = std::move(*it->second);
                } else {
                    vm.type_defs.erase(it->first);
                }
            }
            return refusef("Type '{}' contains itself", t.name);
        }
    }
    return {};
}

}  // namespace vm::interp

namespace vm {

std::optional<std::vector<std::pair<std::string, std::string>>> Vm::resolve_type_fields(
    std::string_view type_name) const {
    const std::string name(type_name);
    if (name.find('.') != std::string::npos) {
        auto it = type_defs.find(name);
        if (it == type_defs.end()) return std::nullopt;
        return it->second;
    }
    if (current_module) {
        auto it = type_defs.find(verdamo_types::ascii_lower(*current_module) + "." + name);
        if (it != type_defs.end()) return it->second;
    }
    auto it = type_defs.find(name);
    if (it == type_defs.end()) return std::nullopt;
    return it->second;
}

}  // namespace vm
