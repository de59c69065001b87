#include "reader/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "types/os_error.h"

namespace reader {

verdamo_types::Result<int> open_regular_file(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return verdamo_types::fail(verdamo_types::os_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return verdamo_types::fail(verdamo_types::os_error_text(err));
    }
    if (S_ISDIR(st.st_mode)) {
        // What opening a directory as a file reports everywhere else.
        ::close(fd);
        return verdamo_types::fail(verdamo_types::os_error_text(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return verdamo_types::failf("not a regular file: {}", path);
    }
    // Reads of a regular file never block; the flag goes for good measure.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace reader
