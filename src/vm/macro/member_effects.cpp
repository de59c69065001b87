// Members of the modelled objects that this interpreter does not carry out:
// an effect outside the workbook is refused with the SECURITY failure, a
// harmless member runs as a no-op, and any other member fails as not
// implemented, naming the member and the object. The names come from the
// tables of vba/effects.h; statements skipped by the parser end the same way,
// and so does CallByName of such a member.
#include <fmt/ranges.h>

#include "types/unicode.h"
#include "vba/effects.h"
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

Failure refused(std::string_view object, std::span<const std::string> path, std::string_view written) {
    if (!written.empty()) return refuse(check::refusal_message(written));
    return refuse(check::refusal_message(fmt::format("{}.{}", object, fmt::join(path, "."))));
}

}  // namespace

std::string_view object_kind_name(const ObjectRef& obj) {
    switch (obj.kind()) {
        case ObjectRef::Kind::Range: return "Range";
        case ObjectRef::Kind::Collection: return "Collection";
        case ObjectRef::Kind::Dictionary: return "Dictionary";
        case ObjectRef::Kind::ClassInstance: return "Object";
        case ObjectRef::Kind::Worksheet: return "Worksheet";
        case ObjectRef::Kind::Workbook: return "Workbook";
        case ObjectRef::Kind::Nothing: break;
    }
    return "Object";
}

Status unmodelled_member(std::string_view object, MemberUse use, std::span<const std::string> path,
                         std::string_view written, bool alone) {
    const check::Verdict v = check::judge_members(path);
    if (v == check::Verdict::Refused) return refused(object, path, written);
    if (v == check::Verdict::Harmless || (v == check::Verdict::Read && alone)) return {};
    const char* what = use == MemberUse::Method ? "method" : use == MemberUse::Property ? "property" : "member";

    return refuse(check::not_implemented_message(object, what, fmt::format("{}", fmt::join(path, "."))));
}

Result<Variant> unmodelled_read(const Vm& vm, std::string_view object, std::span<const std::string> path) {
    const check::Verdict v = check::judge_members(path);
    if (v == check::Verdict::Refused) return refused(object, path, {});
    if (v == check::Verdict::Harmless) {
        return not_supported(vm, fmt::format("Reading {} property '{}'", object, fmt::join(path, ".")));
    }
    return refuse(check::not_implemented_message(object, "property", fmt::format("{}", fmt::join(path, "."))));
}

Failure refuse_call(std::string_view written) { return refuse(check::refusal_message(written)); }

Failure call_by_name(Vm& vm, const ast::ExprList& args, std::string_view written) {
    if (args.size() < 3) return fail("Argument not optional: CallByName");
    // The object first, then the member's name, as VBA evaluates them.
    const auto target = VD_TRY(object_argument(vm, args[0], true));
    const std::string written_member = vba_text(VD_TRY(vm.eval_expr(args[1])));
    const std::string member = verdamo_types::ascii_lower(written_member);
    // A class's procedure of that name runs its own code, never an effect.
    const ObjectRef* obj = target ? std::get_if<ObjectRef>(&target->value) : nullptr;
    const bool instance = obj && obj->kind() == ObjectRef::Kind::ClassInstance;
    const bool effect = check::is_refused_member(member) || check::is_refused_statement(member);
    if (effect && !instance && vm.block_external_effects) {
        return refuse_call(written.empty() ? std::string_view("CallByName") : written);
    }
    return refusef("CallByName is not supported: call the member '{}' directly on its object", written_member);
}

}  // namespace vm::interp
