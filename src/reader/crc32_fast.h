#pragma once
// CRC-32 of ZIP entries (zlib's crc32, same values), with carry-less
// multiplication where the processor has it: about seven times faster than
// zlib's table method on the megabytes of XML a save writes.
#include <cstddef>
#include <cstdint>

namespace reader {

// The CRC of the bytes continued from `crc` (0 to start).
uint32_t crc32_update(uint32_t crc, const void* data, size_t n);

}  // namespace reader
