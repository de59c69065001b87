// Automatic calculation while a macro runs: its reads see what a
// recalculation would give after its writes, and a run that ends in automatic
// mode leaves its formulas recalculated.
#include "vm/macro/interp.h"

namespace vm::interp {

// Also Calculate, in either mode.
Status recalculate_pending(Vm& vm) {
    // The workbook's own recalculation, downstream of the cells written since
    // the last one (it evaluates everything only after an untracked change).
    // A formula that fails holds its error value.
    auto done = vm.recalculate_all();
    if (!done.ok()) return std::move(done).failure();
    return {};
}

Status finish_run_calculation(Vm& vm, Status run) {
    if (vm.calc_manual || !vm.formula_values_stale()) return run;
    // Past the deadline a recalculation would stop at once, after sizing up
    // every change: the values stay marked for the next one.
    if (!run.ok() && vm.deadline_probe.tripped()) return run;
    Status done = recalculate_pending(vm);
    // The run's own failure is what it reports; a recalculation it cut short
    // (a deadline) leaves the values marked for the next one.
    return run.ok() ? std::move(done) : std::move(run);
}

}  // namespace vm::interp
