#pragma once
// The evaluated subject of an open With block, taken when the block starts.
// A range is a copy; a Collection, Dictionary, class instance or sheet is
// named by id or key, so it stays the live object.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "vm/model/geometry.h"

namespace vm {

struct WithValue {
    struct Range {
        RangeRef range;
        char lines = 0;  // as ObjectRef::Range's
    };
    struct Collection {
        uint64_t id = 0;
    };
    struct Dictionary {
        uint64_t id = 0;
    };
    struct Instance {
        uint64_t id = 0;
        std::optional<std::string> declared_type;
    };
    struct Sheet {
        std::string key;
    };
    // With name, where the name is no object variable: a record variable.
    struct Record {
        std::string name;
    };
    // Nothing, or a subject the system does not model.
    struct Other {};
    // The workbook (With ThisWorkbook) and the application (With Application):
    // their members are judged by name, refused or harmless.
    struct Workbook {};
    struct Application {};
    // The workbook's names (With Names): not modelled; their Add is refused.
    struct Names {};
    // The open workbooks (With Workbooks): their members are judged by name,
    // an effect outside the workbook (Open, Close) refused.
    struct Workbooks {};

    std::variant<Range, Collection, Dictionary, Instance, Sheet, Record, Other, Workbook, Application, Names,
                 Workbooks>
        v{Other{}};
};

}  // namespace vm
