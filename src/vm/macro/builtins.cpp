// The entry point of the built-in VBA functions. It checks names and minimum
// argument counts against the table the compile checker uses, so the two
// never disagree.
#include "check/builtins.h"
#include "vm/macro/interp.h"

namespace vm {

Result<Variant> Vm::eval_vba_func(const std::string& name, const std::vector<parser::ast::Expr>& args) {
    const BuiltinSpec* entry = nullptr;
    if (name.rfind("wsf_", 0) == 0) {
        entry = find_wsf_builtin(std::string_view(name).substr(4));
        if (!entry) return verdamo_types::failf("WorksheetFunction.{} is not implemented", name.substr(4));
    } else {
        entry = find_vba_builtin(name);
        if (!entry) return verdamo_types::failf("Unknown VBA function: '{}'", name);
    }
    if (args.size() < entry->min_args) return verdamo_types::fail(entry->message);
    return interp::unsupported_form(fmt::format("The built-in function '{}'", name));
}

}  // namespace vm
