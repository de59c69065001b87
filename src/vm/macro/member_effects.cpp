// Members of the modelled objects that this interpreter does not carry out:
// an effect outside the workbook is refused with the SECURITY failure, a
// harmless member runs as a no-op, and any other member fails as not
// implemented, naming the member and the object. The names come from the
// tables of vba/effects.h; statements skipped by the parser end the same way.
#include <fmt/ranges.h>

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

}  // namespace vm::interp
