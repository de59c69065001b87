#pragma once
// The OpenDocument writer: values only, the whole package built in memory.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/result.h"

namespace verdamo_types {
class CellMap;
}
namespace vm {
class Vm;
}

namespace save {

// The grid is written densely; beyond this many positions over all sheets
// the save is refused instead of building a document too large for memory.
inline constexpr uint64_t MAX_ODS_GRID_CELLS = limits::ODS_GRID_CELLS.value;

extern const std::string_view ODS_MIMETYPE;
extern const std::string_view ODS_MANIFEST;

// One table per (name, cells) in the order given; null cells give no rows.
verdamo_types::Result<std::string> build_ods_content(
    const std::vector<std::pair<std::string, const verdamo_types::CellMap*>>& sheets);
// The model's sheets by key in ascending byte order (not the tab order).
verdamo_types::Result<std::string> build_ods_content(const vm::Vm& vm);
// The package bytes: mimetype, manifest, content.
verdamo_types::Result<std::string> build_ods_package(const vm::Vm& vm);
verdamo_types::Status save_ods_impl(const vm::Vm& vm, std::string_view path);

}  // namespace save
