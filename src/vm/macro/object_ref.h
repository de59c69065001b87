#pragma once
// The value of a VBA object variable: it names an object, never holds it.
#include <cstdint>
#include <string>
#include <variant>

#include "vm/model/geometry.h"

namespace vm {

struct ObjectRef {
    struct Range {
        RangeRef range;
        // Taken from Rows or Columns ('r', 'c'; 0: cells): its items, Count
        // and For Each go by whole lines. Not part of which range it is.
        char lines = 0;
        friend bool operator==(const Range& a, const Range& b) { return a.range == b.range; }
    };
    struct Collection {
        uint64_t id = 0;
        friend bool operator==(const Collection&, const Collection&) = default;
    };
    struct Dictionary {
        uint64_t id = 0;
        friend bool operator==(const Dictionary&, const Dictionary&) = default;
    };
    struct ClassInstance {
        uint64_t id = 0;
        friend bool operator==(const ClassInstance&, const ClassInstance&) = default;
    };
    struct Worksheet {
        std::string sheet;  // sheet key
        friend bool operator==(const Worksheet&, const Worksheet&) = default;
    };
    struct Workbook {
        friend bool operator==(const Workbook&, const Workbook&) = default;
    };
    struct Nothing {
        friend bool operator==(const Nothing&, const Nothing&) = default;
    };

    enum class Kind : uint8_t { Range, Collection, Dictionary, ClassInstance, Worksheet, Workbook, Nothing };

    std::variant<Range, Collection, Dictionary, ClassInstance, Worksheet, Workbook, Nothing> value{Nothing{}};

    Kind kind() const { return static_cast<Kind>(value.index()); }
    bool is_nothing() const { return kind() == Kind::Nothing; }
    friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

}  // namespace vm
