#include "reader/budgeted_read.h"

#include <algorithm>

#include "reader/zip_archive.h"
#include "types/deadline.h"
#include "types/unicode.h"

namespace reader {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {
constexpr size_t CHUNK = 64 * 1024;
}

Status BudgetedRead::check() const {
    if (budget_) return budget_->check();
    // Without a read budget of its own (a save reading its source package)
    // the read answers the job running on the thread, chunk by chunk.
    return verdamo_types::work_tick();
}

Result<size_t> BudgetedRead::read(char* buf, size_t size) {
    VD_CHECK(check());
    if (remaining_ == 0) {
        VD_CHECK(check());
        return size_t{0};
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
    size_t got = VD_TRY(entry_.read(buf, want));
    remaining_ -= got;
    VD_CHECK(check());
    return got;
}

Result<uint64_t> read_all_into(BudgetedRead& rd, std::string& out) {
    uint64_t total = 0;
    for (;;) {
        size_t at = out.size();
        // Fill what the caller reserved before growing: a reserve of the
        // declared size plus one reads the data without a reallocation and
        // then finds the end with a one-byte read.
        const size_t room = out.capacity() - at;
        const size_t want = room > 0 ? std::min(room, CHUNK) : CHUNK;
        out.resize(at + want);
        auto got = rd.read(out.data() + at, want);
        if (!got) {
            out.resize(at);
            return std::move(got).failure();
        }
        out.resize(at + *got);
        if (*got == 0) return total;
        total += *got;
    }
}

Status check_read_complete(const ZipEntryInfo& info, uint64_t bytes_read) {
    if (bytes_read == info.uncompressed_size) return {};
    return failf("ZIP entry was truncated: {} ({} of {} bytes)", info.name, bytes_read, info.uncompressed_size);
}

Result<std::string> read_entry_text(ZipEntryReader& entry, const ReadBudget* budget) {
    BudgetedRead rd(entry, MAX_ENTRY_READ_BYTES, budget);
    std::string text;
    text.reserve(static_cast<size_t>(std::min(entry.info().uncompressed_size, MAX_ENTRY_READ_BYTES)) + 1);
    uint64_t n = VD_TRY(read_all_into(rd, text));
    VD_CHECK(check_read_complete(entry.info(), n));
    if (!verdamo_types::utf8_valid(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

}  // namespace reader
