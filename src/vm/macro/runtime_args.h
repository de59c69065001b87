#pragma once
// Arguments of procedure calls. Class procedures take a value or an object,
// bound over all three variable tables so a parameter hides a variable of
// either kind. A ByRef argument that names a variable of the caller also
// keeps where it came from (ArgRef).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "types/variant.h"
#include "vm/macro/object_ref.h"

namespace parser::ast {
struct Expr;
}

namespace vm {

struct RuntimeArg {
    std::variant<verdamo_types::Variant, ObjectRef> value;
};

// What a parameter name held in each table before the call.
struct SavedRuntimeBinding {
    std::string name;
    std::optional<verdamo_types::Variant> value;
    std::optional<ObjectRef> object;
    std::optional<std::string> object_type;
};

// ByRef by copy-in, copy-out: the parameter starts as a copy of the caller's
// variable, and its last value goes back there when the call ends, also when
// it ends by a failure (VBA has changed the variable by then). Variables live
// in one run-wide table here, so a true alias would also see a callee's
// unrelated variable of the same name; the copy keeps the parameter apart.
struct ArgRef {
    enum class Kind : uint8_t {
        Variable,        // a  (the variable table)
        MeField,         // a  (a scalar field of Me, inside a class procedure)
        ArrayElement,    // a(i, j)  (an array variable)
        RecordField,     // p.x, p.x.y  (a user-defined type variable)
        RecordElement,   // r(i)  (an array of user-defined type records)
        RecordItemField, // r(i).x
        Object,          // an object variable, for an object parameter (Set p = ... reaches it)
        MeObjectField,   // an object field of Me, the same
    };
    Kind kind = Kind::Variable;
    uint32_t param = 0;                       // the parameter's position
    const parser::ast::Expr* arg = nullptr;   // the argument as written: its names
    uint64_t where = 0;                       // Me's id (Me fields); the 0-based position (records)
    std::vector<int64_t> indices;             // ArrayElement: the subscripts, evaluated once
    // The parameter's last value, taken when the call ends.
    std::optional<verdamo_types::Variant> value;
    std::optional<ObjectRef> object;
};

// The ArgRefs of one call, held inline for the usual few.
class ArgRefs {
public:
    ArgRef& push() {
        if (n_ < small_.size()) {
            small_[n_] = ArgRef{};
            return small_[n_++];
        }
        if (more_.empty()) {
            for (ArgRef& r : small_) more_.push_back(std::move(r));
        }
        ++n_;
        return more_.emplace_back();
    }
    std::span<ArgRef> view() { return more_.empty() ? std::span<ArgRef>(small_.data(), n_) : std::span<ArgRef>(more_); }
    bool empty() const { return n_ == 0; }

private:
    std::array<ArgRef, 2> small_{};
    std::vector<ArgRef> more_;
    size_t n_ = 0;
};

}  // namespace vm
