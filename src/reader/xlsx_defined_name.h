#pragma once
// One <definedName> of a workbook part, as the reader hands it to the model.
#include <cstdint>
#include <optional>
#include <string>

namespace reader {

struct XlsxDefinedName {
    std::string name;
    std::optional<uint64_t> local_sheet_id;  // 0-based sheet position of a sheet-scoped name
    std::string formula;                     // element text, entities decoded, untrimmed
    friend bool operator==(const XlsxDefinedName&, const XlsxDefinedName&) = default;
};

}  // namespace reader
