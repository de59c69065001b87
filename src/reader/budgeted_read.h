#pragma once
// Reading one ZIP entry's bytes under a byte limit, with the read budget's
// cancellation flag and deadline consulted around every chunk.
#include <cstdint>
#include <string>

#include "reader/read_options.h"

namespace reader {

class ZipEntryReader;

inline constexpr uint64_t MAX_ENTRY_READ_BYTES = limits::ENTRY_READ_BYTES.value;

class BudgetedRead {
public:
    // budget may be null for the reads that run without one.
    BudgetedRead(ZipEntryReader& entry, uint64_t limit, const ReadBudget* budget)
        : entry_(entry), remaining_(limit), budget_(budget) {}

    // Bytes placed in buf; 0 at the end of the data or of the limit.
    Result<size_t> read(char* buf, size_t size);

private:
    Status check() const;

    ZipEntryReader& entry_;
    uint64_t remaining_;
    const ReadBudget* budget_;
};

// Appends everything up to the end of the data or the limit to out.
Result<uint64_t> read_all_into(BudgetedRead& rd, std::string& out);

// The whole entry as UTF-8 text; data shorter than the declared size fails.
Result<std::string> read_entry_text(ZipEntryReader& entry, const ReadBudget* budget);

}  // namespace reader
