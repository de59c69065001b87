#pragma once
// One <definedName> of a workbook part, as the reader hands it to the model,
// and a name of an OpenDocument file kept as that file wrote it.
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

// A named range or named expression of an OpenDocument file whose definition
// the model's syntax cannot hold, kept as the file wrote it so that a save to
// such a file writes it back.
struct OdfKeptName {
    std::string name;
    std::optional<uint64_t> local_sheet_id;  // the table's position for a table's own name
    bool range = false;                      // a named range (an address), else a named expression
    std::string base;                        // the base cell as written; empty when none
    std::string definition;                  // the address or expression as written
    friend bool operator==(const OdfKeptName&, const OdfKeptName&) = default;
};

}  // namespace reader
