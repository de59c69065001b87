#include "save/atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "save/output_path.h"
#include "types/unicode.h"

namespace save {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

constexpr int MAX_TEMP_ATTEMPTS = 100;

std::optional<std::string> canonical_path(const std::string& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// The platform temporary directory: the only input taken from the environment.
std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t) return t;
    return "/tmp";
}

bool is_tmp(std::string_view acc) {
    auto c = path_components(acc);
    return c.size() == 2 && c[0].kind == PathComponent::Kind::Root && c[1].kind == PathComponent::Kind::Normal &&
           c[1].text == "tmp";
}

void close_quietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// ---------------------------------------------------------------- TemporaryOutput

TemporaryOutput::TemporaryOutput(TemporaryOutput&& o) noexcept { *this = std::move(o); }

TemporaryOutput& TemporaryOutput::operator=(TemporaryOutput&& o) noexcept {
    if (this != &o) {
        discard();
        path_ = std::move(o.path_);
        name_ = std::move(o.name_);
        target_name_ = std::move(o.target_name_);
        fd_ = o.fd_;
        dir_fd_ = o.dir_fd_;
        owned_ = o.owned_;
        o.fd_ = -1;
        o.dir_fd_ = -1;
        o.owned_ = false;
    }
    return *this;
}

TemporaryOutput::~TemporaryOutput() { discard(); }

Status TemporaryOutput::sync() {
    if (fd_ < 0) return fail(os_error_text(EBADF));
    if (::fsync(fd_) != 0) return fail(os_error_text(errno));
    return {};
}

Status TemporaryOutput::close() {
    if (fd_ < 0) return {};
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return fail(os_error_text(errno));
    return {};
}

void TemporaryOutput::discard() {
    close_quietly(fd_);
    if (owned_ && dir_fd_ >= 0) ::unlinkat(dir_fd_, name_.c_str(), 0);
    owned_ = false;
    close_quietly(dir_fd_);
}

// ---------------------------------------------------------------- the protocol

Status reject_symlink_output(std::string_view path) {
    std::string tmp = temp_dir();
    std::optional<std::string> tmp_resolved = canonical_path(tmp);
    std::string acc;
    for (const PathComponent& c : path_components(path)) {
        push_component(acc, c);
        struct stat st;
        if (::lstat(acc.c_str(), &st) != 0) {
            if (errno == ENOENT) return {};
            return failf("cannot inspect output path: {}", os_error_text(errno));
        }
        if (!S_ISLNK(st.st_mode)) continue;
        if (is_tmp(acc)) continue;
        if (path_starts_with(tmp, acc) && tmp_resolved) {
            if (auto canon = canonical_path(acc); canon && path_starts_with(*tmp_resolved, *canon)) continue;
        }
        return fail("refusing to overwrite a symbolic-link output path");
    }
    return {};
}

Result<TemporaryOutput> create_atomic_output_temp(std::string_view target) {
    VD_CHECK(reject_symlink_output(target));
    auto file_name = path_file_name(target);
    std::optional<std::string> parent = path_parent(target);
    std::string dir = parent && !parent->empty() ? *parent : std::string(".");

    TemporaryOutput out;
    int open_error = 0;
    struct stat st;
    bool have_target = false;
    if (file_name) {
        out.target_name_ = std::string(*file_name);
        // Inspecting, creating and renaming relative to one directory
        // descriptor keeps all three on the directory that was checked, and
        // reads the target by its name, so "book.xlsx/" is the same file.
        out.dir_fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (out.dir_fd_ < 0)
            open_error = errno;
        else
            have_target = ::fstatat(out.dir_fd_, out.target_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    } else {
        have_target = ::lstat(std::string(target).c_str(), &st) == 0;
    }
    std::optional<mode_t> keep_mode;
    if (have_target && S_ISREG(st.st_mode)) {
        // Refused as the system refuses an unprivileged writer: EACCES.
        if ((st.st_mode & 0222) == 0)
            return failf("refusing to overwrite a read-only output path: {}", os_error_text(EACCES));
        // Permission bits only: a set-id or sticky bit is never handed to a new file.
        keep_mode = st.st_mode & 0777;
    }
    if (!file_name) return fail("output path must name a file");
    if (open_error != 0) return failf("cannot create temporary output: {}", os_error_text(open_error));

    std::string base = fmt::format(".{}.verdamo-tmp-{}", verdamo_types::utf8_sanitize(*file_name), ::getpid());
    for (int attempt = 0; attempt < MAX_TEMP_ATTEMPTS; ++attempt) {
        std::string name = fmt::format("{}-{}", base, attempt);
        int fd = ::openat(out.dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return failf("cannot create temporary output: {}", os_error_text(errno));
        }
        out.fd_ = fd;
        out.name_ = name;
        out.owned_ = true;
        if (!parent || parent->empty()) {
            out.path_ = name;
        } else {
            out.path_ = dir;
            if (out.path_.back() != '/') out.path_.push_back('/');
            out.path_ += name;
        }
        if (keep_mode && ::fchmod(fd, *keep_mode) != 0) {
            int err = errno;
            out.discard();
            return failf("cannot set temporary output permissions: {}", os_error_text(err));
        }
        return out;
    }
    return fail("cannot allocate a unique temporary output path");
}

Status publish_atomic_output(std::string_view target, TemporaryOutput& temp) {
    if (!temp.owned_ || temp.dir_fd_ < 0) return fail("cannot publish output: the temporary output is gone");
    (void)temp.close();
    Status checked = reject_symlink_output(target);
    if (!checked) {
        temp.discard();
        return failf("cannot publish output: {}", checked.error());
    }
    if (::renameat(temp.dir_fd_, temp.name_.c_str(), temp.dir_fd_, temp.target_name_.c_str()) != 0) {
        int err = errno;
        temp.discard();
        return failf("cannot publish output: {}", os_error_text(err));
    }
    temp.owned_ = false;
    temp.discard();
    return {};
}

Status write_output_atomically(std::string_view target, std::string_view bytes) {
    TemporaryOutput temp = VD_TRY(create_atomic_output_temp(target));
    int err = 0;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(temp.fd(), bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<size_t>(w);
    }
    if (err == 0 && ::fsync(temp.fd()) != 0) err = errno;
    Status closed = temp.close();
    if (err != 0) {
        temp.discard();
        return failf("cannot write temporary output: {}", os_error_text(err));
    }
    if (!closed) {
        temp.discard();
        return failf("cannot write temporary output: {}", closed.error());
    }
    return publish_atomic_output(target, temp);
}

}  // namespace save
