// Workbook events of a macro program: Workbook_Open before a macro run with
// events, explicit dispatch by name, and Worksheet_Change after writes to the
// active sheet, with its queue and chain limits.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vba/ast.h"
#include "vba/locals.h"
#include "vba/token.h"
#include "types/address.h"
#include "types/unicode.h"
#include "vm/macro/interp.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::refusef;
namespace ast = parser::ast;

namespace {

// At most this many queued targets, and this many dispatches in one chain.
constexpr uint64_t CHANGE_LIMIT = limits::CHANGE_EVENT_DISPATCHES.value;

// Expects a name already in lower case. All matches are returned so that callers can tell a
// missing handler from a duplicate one. The pointers lead into program.subs and are valid only
// while that program lives unchanged.
std::vector<const ast::SubDef*> subs_named(const ast::Program& program, std::string_view lower) {
    std::vector<const ast::SubDef*> out;
    for (const ast::SubDef& s : program.subs) {
        if (verdamo_types::ascii_lower(s.name) == lower) out.push_back(&s);
    }
    return out;
}

// The result is a view into the caller's text, and text made only of blanks comes back empty.
std::string_view trim_blank(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Rows 2 to 5 of columns 1 to 2 give A2:B5, and a single cell gives both corners, as in B3:B3. No
// sheet is written, so the reader resolves the text against the active sheet.
std::string target_text(const Rect& r) {
    return fmt::format("{}{}:{}{}", verdamo_types::xlsx_col_letters(r.first_col), r.first_row,
                       verdamo_types::xlsx_col_letters(r.last_col), r.last_row);
}

// Clears a flag on every path out of a handler run.
struct FlagGuard {
    // Held by reference, so the flag must outlive the guard. The destructor writes false and not
    // the earlier value, which is why both users first return if event_running is already set.
    bool& flag;
    explicit FlagGuard(bool& f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
};

}  // namespace

// False means nothing was run, because events are off or a handler is already running; true means
// the handler finished. Bad names and handler errors come back as failures.
Result<bool> Vm::run_event(const ast::Program& program, std::string_view name) {
    if (!events_enabled || event_running) return false;
    const std::string_view trimmed = trim_blank(name);
    if (trimmed.empty()) return fail("event name cannot be empty");
    const std::string lower = verdamo_types::ascii_lower(trimmed);
    static constexpr std::array<std::string_view, 5> KNOWN = {"workbook_open", "worksheet_change",
                                                              "worksheet_calculate", "workbook_beforeclose",
                                                              "worksheet_selectionchange"};
    if (std::find(KNOWN.begin(), KNOWN.end(), std::string_view(lower)) == KNOWN.end()) {
        return failf("unsupported event '{}': explicit event dispatch supports Workbook_Open, Workbook_BeforeClose, "
                     "Worksheet_Change, Worksheet_Calculate, and Worksheet_SelectionChange",
                     name);
    }
    const auto found = subs_named(program, lower);
    // With two handlers of one name there is no rule for which runs first, so neither does.
    if (found.size() > 1) return failf("duplicate event '{}' in one module — dispatch order is ambiguous", name);
    if (found.empty()) return failf("event '{}' not found", name);
    // No Target is built on this route, so a Worksheet_Change that declares its parameter is
    // refused here and has to be run through run_worksheet_change.
    if (!found.front()->params.empty()) {
        return refusef("event '{}' requires arguments; Target binding is not implemented", name);
    }
    Status st;
    {
        // The inner scope ends the guard before the status is looked at, so a failed handler does
        // not leave later events blocked.
        FlagGuard running(event_running);
        st = run_sub(program, found.front()->name);
    }
    if (!st.ok()) return std::move(st).failure();
    return true;
}

// Binds the target to the handler's parameter, runs the handler, puts the variables back, then
// works through the changes queued by the handler's own writes.
Result<bool> Vm::run_worksheet_change(const ast::Program& program, std::string_view target) {
    if (!events_enabled || event_running) return false;
    const auto found = subs_named(program, "worksheet_change");
    if (found.size() > 1) {
        return fail("duplicate event 'Worksheet_Change' in one module — dispatch order is ambiguous");
    }
    if (found.empty()) return fail("event 'Worksheet_Change' not found");
    const ast::SubDef& sub = *found.front();
    if (sub.params.size() != 1 || sub.param_types.size() != 1 || !sub.param_types[0] ||
        verdamo_types::ascii_lower(*sub.param_types[0]) != "range") {
        return fail("event 'Worksheet_Change' requires exactly one parameter declared As Range");
    }
    const std::optional<RangeRef> range = VD_TRY(resolve_range_text(target, active_sheet()));
    // Only a single area on the active sheet is accepted; A1,B2 has two areas and ends in the
    // invalid target failure below.
    const std::optional<Rect> rect =
        range && range->areas.size() == 1 && range->sheet == active_sheet() ? std::optional(range->areas[0]) : std::nullopt;
    if (!rect || rect->first_row < 1 || rect->first_col < 1 || rect->first_row > rect->last_row ||
        rect->first_col > rect->last_col) {
        return failf("Worksheet_Change: invalid target range '{}'", target);
    }

    // A Target named like a module-level variable is held under the name of
    // its own the run gives it.
    std::string param = sub.params[0];
    if (!program.is_class && std::any_of(program.fields.begin(), program.fields.end(),
                                         [&](const auto& f) { return f.name == param; })) {
        param = parser::shadow_name(parser::fold_name(program.module_name.value_or(std::string())),
                                    sub.name, param);
    }
    // The parameter is bound in the shared variable tables, so an object or type already stored
    // under that name is set aside for the length of the run.
    std::optional<ObjectRef> old_ref;
    std::optional<std::string> old_type;
    if (auto it = object_vars.find(param); it != object_vars.end()) {
        old_ref = it->second;
        interp::hold_ref(*this, *old_ref);  // the handler's Target hides it
    }
    if (auto it = object_var_types.find(param); it != object_var_types.end()) old_type = it->second;
    object_vars[param] = ObjectRef{ObjectRef::Range{RangeRef::single(active_sheet(), *rect)}};
    object_var_types[param] = "range";
    Status st;
    {
        FlagGuard running(event_running);
        st = run_sub(program, sub.name);
    }
    // Restoring comes before the status check, so a failing handler also leaves the tables as they
    // were. The release must precede the move, which empties old_ref.
    if (old_ref) {
        interp::release_ref(*this, *old_ref);
        object_vars[param] = std::move(*old_ref);
    } else {
        object_vars.erase(param);
    }
    // The type is restored apart from the object, since a name can have a declared type while
    // holding no object.
    if (old_type) object_var_types[param] = std::move(*old_type);
    else object_var_types.erase(param);
    if (!st.ok()) {
        change_queue.clear();
        return std::move(st).failure();
    }

    // Changes run in the order they were written. The recursive call drains the queue as well, so
    // changes queued by a later handler are usually handled inside it and this loop then finds the
    // queue empty.
    while (!change_queue.empty()) {
        const Rect next = change_queue.front();
        change_queue.pop_front();
        // The count starts at 1 for the handler that opened the chain. With a limit of 3, that
        // handler and two queued ones run, and the next is refused.
        if (change_chain_count >= CHANGE_LIMIT) {
            change_queue.clear();
            return refusef(limits::CHANGE_EVENT_DISPATCHES.message, CHANGE_LIMIT);
        }
        ++change_chain_count;
        auto r = run_worksheet_change(program, target_text(next));
        if (!r.ok()) {
            change_queue.clear();
            return std::move(r).failure();
        }
    }
    return true;
}

// Called after a write. An ok status can mean that the handler ran, that the change was held or
// queued, or that no event was due.
Status Vm::dispatch_worksheet_change_after_range_write(const std::string& key, Rect rect) {
    if (change_event_suppression != 0 || !events_enabled || !event_program || key != active_sheet()) return {};
    if (subs_named(*event_program, "worksheet_change").empty()) return {};
    // An area of an edit of several: sent once every area is written.
    if (held_changes_ && held_changes_->key == key) {
        held_changes_->areas.push_back(rect);
        return {};
    }
    // A write made by a running handler is queued instead of starting a handler inside it. The
    // loop in run_worksheet_change picks it up once the flag is clear.
    if (event_running) {
        if (change_queue.size() >= CHANGE_LIMIT) {
            return refusef(limits::CHANGE_EVENT_QUEUE.message, CHANGE_LIMIT);
        }
        change_queue.push_back(rect);
        return {};
    }
    // Only the dispatch that opens the chain resets the count and closes it again; one made while
    // a chain is active adds to the same limit.
    const bool starts = !change_chain_active;
    if (starts) {
        change_chain_active = true;
        change_chain_count = 1;
    }
    // The handler may replace the installed program; this dispatch keeps its own.
    const std::shared_ptr<const ast::Program> program = event_program;
    auto r = run_worksheet_change(*program, target_text(rect));
    // The chain is closed before the result is examined, so an error does not leave it marked
    // active for the next write.
    if (starts) {
        change_chain_active = false;
        change_queue.clear();
    }
    if (!r.ok()) return std::move(r).failure();
    return {};
}

Status Vm::run_sub_with_events(const ast::Program& program, std::string_view name) {
    // Code names are taken again from the package as it was loaded, never from
    // the file, which may have changed or gone since.
    if (source_path) {
        // Sheets added since the load keep the code names they were given.
        std::vector<std::pair<std::string, std::string>> added;
        // A sheet with no origin, or an origin without a part path, did not come from the loaded
        // package. Its code name is saved before the reload and written back after it.
        for (const auto& [key, code] : sheet_code_names) {
            auto o = sheet_origins.find(key);
            if (o == sheet_origins.end() || !o->second.part_path) added.emplace_back(key, code);
        }
        load_sheet_code_names_from_parts(source_code_names);
        for (auto& [key, code] : added) sheet_code_names[key] = std::move(code);
    }
    // The shared pointer keeps the earlier program alive, so a nested run can install its own and
    // hand the old one back.
    const std::shared_ptr<const ast::Program> previous = event_program;
    event_program = std::make_shared<const ast::Program>(program);
    Status st;
    // The handler is optional, but run_event fails on a name it cannot find, hence the test first.
    // With events off it returns false, and the macro still runs.
    if (!subs_named(program, "workbook_open").empty()) {
        auto opened = run_event(program, "Workbook_Open");
        if (!opened.ok()) st = std::move(opened).failure();
    }
    if (st.ok()) st = run_sub(program, name);
    // Reached whether the open handler or the macro failed or not, because errors are collected in
    // st instead of returned early.
    event_program = previous;
    return st;
}

}  // namespace vm
