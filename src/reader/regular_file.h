#pragma once
// The one way a workbook file is opened by path. Only a regular file is read:
// a FIFO or a device named like a workbook would block a read for ever (or
// never end), and nothing inside a read can interrupt that.
#include <string>

#include "types/result.h"

namespace reader {

// A read-only descriptor the caller owns, or "not a regular file: {}" (the
// path) before a byte is read; the open itself never waits on the other end.
// An open that fails gives the system's text.
verdamo_types::Result<int> open_regular_file(const std::string& path);

}  // namespace reader
