#pragma once
// A package file read whole into memory, once per load, so every pass of the
// load and every later save sees the same bytes whatever happens to the file.
#include <memory>
#include <string>

#include "reader/read_options.h"

namespace reader {

// The budget's deadline and flag are tested between chunks. Failures: the
// system's text for the open or the read, and the size limit's message.
Result<std::shared_ptr<const std::string>> read_package_bytes(const std::string& path, const ReadBudget& budget);

}  // namespace reader
