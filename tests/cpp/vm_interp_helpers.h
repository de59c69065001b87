#pragma once
// Running macro source in tests: "ok" or the failure message.
#include <string>

#include "parser/parser.h"
#include "types/variant.h"
#include "vm/vm.h"

namespace vm_test {

inline std::string run(vm::Vm& vm, const std::string& src, const std::string& name = "Main") {
    auto p = parser::parse(src);
    if (!p.ok()) return "PARSE: " + p.error();
    auto st = vm.run_sub(*p, name);
    return st.ok() ? "ok" : st.error();
}

// The variable's value, or the text "<unset>" when it does not exist.
inline verdamo_types::Variant var(const vm::Vm& vm, const std::string& name) {
    auto it = vm.globals.find(name);
    if (it == vm.globals.end()) return verdamo_types::Variant(std::string("<unset>"));
    return it->second;
}

inline std::string dbg(const vm::Vm& vm, const std::string& name) { return verdamo_types::debug_text(var(vm, name)); }

}  // namespace vm_test
