#pragma once
// Running macro source in tests: "ok" or the failure message.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vba/parser.h"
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

// One statement list run as Sub Main, then one variable's debug text checked
// (or the failure, written "ERR: message").
struct VarCase {
    const char* body;
    const char* var;
    const char* want;
};

// `prelude` stands before Sub Main (Types, module variables); a given
// instruction budget replaces the default one.
inline void run_var_cases(const std::vector<VarCase>& cases, const std::string& prelude = "",
                          std::optional<uint64_t> max_instructions = std::nullopt) {
    for (const auto& c : cases) {
        vm::Vm vm;
        if (max_instructions) vm.max_instructions = max_instructions;
        std::string r = run(vm, prelude + "Sub Main()\n" + c.body + "\nEnd Sub\n");
        if (std::string(c.want).rfind("ERR: ", 0) == 0) {
            EXPECT_EQ("ERR: " + r, c.want) << c.body;
        } else {
            EXPECT_EQ(r, "ok") << c.body;
            EXPECT_EQ(dbg(vm, c.var), c.want) << c.body;
        }
    }
}

// Modules (name, source) run as one project from its Sub Main: "ok", the
// run's failure, or "PARSE: " and the parser's.
inline std::string run_project(vm::Vm& vm, const std::vector<std::pair<std::string, std::string>>& modules) {
    parser::ast::Project project;
    for (const auto& [name, src] : modules) {
        auto p = parser::parse(src);
        if (!p.ok()) return "PARSE: " + p.error();
        project.emplace_back(name, std::move(*p));
    }
    auto st = vm.run_sub_multi(project, "Main");
    return st.ok() ? std::string("ok") : st.error();
}

// A whole module (its procedures and Sub Main) run, then one variable of
// Main checked (or the failure, "ERR: message"). With `classes`, a project:
// those class modules (name, source) beside the module.
struct ModuleCase {
    const char* src;
    const char* var;
    const char* want;
};

inline void run_module_cases(const std::vector<ModuleCase>& cases,
                             const std::vector<std::pair<std::string, std::string>>& classes = {}) {
    for (const auto& c : cases) {
        vm::Vm vm;
        std::string r;
        if (classes.empty()) {
            r = run(vm, c.src);
        } else {
            auto modules = classes;
            modules.emplace_back("Module1", c.src);
            r = run_project(vm, modules);
        }
        if (std::string(c.want).rfind("ERR: ", 0) == 0) {
            EXPECT_EQ("ERR: " + r, c.want) << c.src;
        } else {
            EXPECT_EQ(r, "ok") << c.src;
            EXPECT_EQ(dbg(vm, c.var), c.want) << c.src;
        }
    }
}

}  // namespace vm_test
