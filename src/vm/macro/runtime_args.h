#pragma once
// Arguments of procedure calls. Class procedures take a value or an object,
// bound over all three variable tables so a parameter hides a variable of
// either kind. A ByRef argument that names a variable of the caller also
// keeps where it came from (ArgRef).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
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

// The object arguments of a call of a module procedure: (parameter
// position, object).
using ObjectArgs = std::vector<std::pair<uint32_t, ObjectRef>>;

// What a parameter name held in each table before the call.
struct SavedRuntimeBinding {
    std::string name;
    std::optional<verdamo_types::Variant> value;
    std::optional<ObjectRef> object;
    std::optional<std::string> object_type;
    uint8_t tag = 0;  // the name's declared type in the variable table
};

// ByRef by copy-in, copy-out: the parameter starts as a copy of the caller's
// variable, and its last value goes back there when the call ends, also when
// it ends by a failure (VBA has changed the variable by then). Variables live
// in one table keyed by name, where the call binds its parameters under
// their own names; the copy keeps the parameter apart from the caller's.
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
    bool taken = false;                       // the parameter's last value has been taken
    uint32_t param = 0;                       // the parameter's position
    const parser::ast::Expr* arg = nullptr;   // the argument as written: its names
    uint64_t where = 0;                       // Me's id (Me fields); the 0-based position (records)
    uint32_t first = 0;                       // ArrayElement: its subscripts in ArgRefs::indices;
                                              // objects: the last value in ArgRefs::objects
};

// The ArgRefs of one call, held inline for the usual few; a call without
// any costs nothing but the empty lists.
class ArgRefs {
public:
    ArgRefs() {}
    ArgRef& push() {
        if (more_.empty() && n_ < SMALL) return *new (&small_[n_++]) ArgRef();
        if (more_.empty()) more_.assign(small_, small_ + n_);
        ++n_;
        return more_.emplace_back();
    }
    // Drops the last one pushed.
    void pop() {
        if (!more_.empty()) more_.pop_back();
        --n_;
    }
    std::span<ArgRef> view() { return more_.empty() ? std::span<ArgRef>(small_, n_) : std::span<ArgRef>(more_); }
    bool empty() const { return n_ == 0; }

    std::vector<int64_t> indices;
    std::vector<ObjectRef> objects;
    // Arrays of objects passed by name: (parameter position, the caller's
    // name of the array, as the argument writes it).
    std::vector<std::pair<uint32_t, const std::string*>> arrays;

private:
    static constexpr size_t SMALL = 4;
    union {
        ArgRef small_[SMALL];
    };
    size_t n_ = 0;
    std::vector<ArgRef> more_;
};

}  // namespace vm
