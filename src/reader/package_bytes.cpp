#include "reader/package_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "reader/regular_file.h"
#include "reader/zip_archive.h"
#include "reader/zip_package.h"
#include "types/os_error.h"

namespace reader {

namespace {

// A checked package holds at most this much uncompressed data; its file,
// with ZIP headers for every entry, is never much larger.
constexpr uint64_t MAX_COPY_BYTES = limits::PACKAGE_COPY_BYTES.value;
// The deadline and the flag are tested before each chunk.
constexpr size_t CHUNK_BYTES = size_t{4} << 20;

// Closes the descriptor on every path out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

verdamo_types::Failure os_failure(int err) { return verdamo_types::fail(verdamo_types::os_error_text(err)); }

}  // namespace

Result<std::shared_ptr<const std::string>> read_package_bytes(const std::string& path, const ReadBudget& budget) {
    Fd file{VD_TRY(open_regular_file(path))};
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return os_failure(errno);
    if (uint64_t(st.st_size) > MAX_COPY_BYTES)
        return verdamo_types::failf(limits::PACKAGE_COPY_BYTES.message, st.st_size,
                                    MAX_COPY_BYTES);
    // The archive's directory is checked on the file before the file is read
    // whole: an entry past the limits costs none of its bytes. The checks
    // fail here as they would on the bytes read, whose own check then
    // charges the budget. (The same open file: the load still opens it once.)
    if (int again = ::dup(file.fd); again >= 0) {
        if (auto archive = ZipArchive::open_fd(again)) {
            ReadBudget trial = budget;
            VD_CHECK(validate_zip_archive_with_budget(*archive, trial));
        }
    }
    auto bytes = std::make_shared<std::string>();
    bytes->resize(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes->size()) {
        VD_CHECK(budget.check());
        ssize_t n = ::read(file.fd, bytes->data() + got, std::min(CHUNK_BYTES, bytes->size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_failure(errno);
        if (n == 0) break;  // the file shrank while we read it
        got += size_t(n);
    }
    VD_CHECK(budget.check());
    bytes->resize(got);
    return std::shared_ptr<const std::string>(std::move(bytes));
}

}  // namespace reader
