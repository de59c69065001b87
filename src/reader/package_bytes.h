#pragma once
// A package file read whole into memory, so every later pass over it sees the
// same bytes whatever happens to the file afterwards.
#include <memory>
#include <string>

#include "types/result.h"

namespace reader {

verdamo_types::Result<std::shared_ptr<const std::string>> read_package_bytes(const std::string& path);

}  // namespace reader
