#include "reader/package_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "reader/zip_package.h"

namespace reader {

namespace {

// A checked package holds at most this much uncompressed data; its file,
// with ZIP headers for every entry, is never much larger.
constexpr uint64_t MAX_COPY_BYTES = MAX_ZIP_TOTAL_BYTES + MAX_ZIP_ENTRIES * 1024;

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace

verdamo_types::Result<std::shared_ptr<const std::string>> read_package_bytes(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return verdamo_types::fail(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return verdamo_types::fail(os_error_text(e));
    }
    if (uint64_t(st.st_size) > MAX_COPY_BYTES) {
        ::close(fd);
        return verdamo_types::failf("package is too large to keep a copy of: {} bytes (maximum {})", st.st_size,
                                    MAX_COPY_BYTES);
    }
    auto bytes = std::make_shared<std::string>();
    bytes->resize(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes->size()) {
        ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return verdamo_types::fail(os_error_text(e));
        }
        if (n == 0) break;  // the file shrank while we read it
        got += size_t(n);
    }
    ::close(fd);
    bytes->resize(got);
    return std::shared_ptr<const std::string>(std::move(bytes));
}

}  // namespace reader
