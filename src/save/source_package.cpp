#include "save/source_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "reader/zip_package.h"
#include "save/atomic_output.h"
#include "vm/vm.h"

namespace save {

verdamo_types::Result<std::shared_ptr<SourcePackage>> open_source_package(const vm::Vm& vm) {
    std::optional<reader::ZipArchive> archive;
    if (vm.source_package) {
        archive.emplace(VD_TRY(reader::ZipArchive::open_memory(*vm.source_package)));
    } else {
        archive.emplace(VD_TRY(reader::ZipArchive::open_file(*vm.source_path)));
    }
    VD_CHECK(reader::validate_zip_archive(*archive));
    reader::RawEntries entries = VD_TRY(reader::read_raw_zip_entries_from_archive(*archive));
    return std::make_shared<SourcePackage>(SourcePackage{vm.source_package, std::move(*archive), std::move(entries)});
}

verdamo_types::Result<std::string> read_source_entry(SourcePackage& src, std::string_view name) {
    std::string out;
    VD_CHECK(reader::copy_raw_zip_entry(src.archive, name, out));
    return out;
}

namespace {

// A checked package holds at most this much uncompressed data; its file,
// with ZIP headers for every entry, is never much larger.
constexpr uint64_t MAX_COPY_BYTES = reader::MAX_ZIP_TOTAL_BYTES + reader::MAX_ZIP_ENTRIES * 1024;

}  // namespace

verdamo_types::Result<std::shared_ptr<const std::string>> read_source_package_copy(const std::string& path) {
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

}  // namespace save
