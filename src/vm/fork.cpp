#include "vm/vm.h"

namespace vm {

std::unique_ptr<Vm> Vm::fork() const {
    // The constructor gives the copy its own empty tile cache and a clock at 0.
    auto copy = std::make_unique<Vm>();
    static_cast<VmFields&>(*copy) = static_cast<const VmFields&>(*this);
    // What RemoveAll emptied is no part of the copy.
    copy->retired_dictionaries.clear();
    copy->st_ = st_;
    copy->undo_stack_ = undo_stack_;
    copy->redo_stack_ = redo_stack_;
    copy->transaction_ = transaction_;
    copy->history_bytes_ = history_bytes_;
    copy->history_cut_ = history_cut_;
    copy->context_seen_ = context_seen_;
    copy->context_generation_ = context_generation_;
    copy->held_formulas_ = held_formulas_;
    copy->values_as_loaded_ = values_as_loaded_;
    // What entries derived stays with the maps it watches; the copy starts
    // its own.
    copy->keep_entry_indexes_ = keep_entry_indexes_;
    return copy;
}

}  // namespace vm
