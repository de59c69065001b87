#include "save/atomic_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "save/output_path.h"
#include "types/deadline.h"
#include "types/unicode.h"

namespace save {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

constexpr int MAX_TEMP_ATTEMPTS = 100;
// Bytes written, and synced, between two looks at the running job.
constexpr size_t WRITE_STEP_BYTES = size_t{4} << 20;
constexpr uint64_t SYNC_STEP_BYTES = uint64_t{8} << 20;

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

// What a temporary name adds to its stem: "-{process id}-{attempt}", the
// process id at its widest, so every process picks the same stem.
constexpr size_t TEMP_SUFFIX_BYTES = 1 + 10 + 1 + 2;
constexpr std::string_view TEMP_MARK = ".verdamo-tmp";

// The longest file name the folder takes; the usual 255 where it does not say.
size_t folder_name_max(int dir_fd) {
    const long n = ::fpathconf(dir_fd, _PC_NAME_MAX);
    return n > 0 ? size_t(n) : size_t(NAME_MAX);
}

// FNV-1a: the same for every process, so the stem it goes into is too.
uint64_t name_hash(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
    return h;
}

// The stem of the temporary names of the target `file_name`: ".{name}.verdamo-tmp".
// A name too long for a temporary name built on it to fit the folder gets a
// short stem of its own: the name's first bytes and a hash of the whole
// name, so a later save to the target still finds what an ended one left.
std::string temp_stem(std::string_view file_name, size_t name_max) {
    const std::string sanitized = verdamo_types::utf8_sanitize(file_name);
    if (1 + sanitized.size() + TEMP_MARK.size() + TEMP_SUFFIX_BYTES <= name_max)
        return fmt::format(".{}{}", sanitized, TEMP_MARK);
    constexpr size_t HASH_BYTES = 1 + 16;  // "~" and 16 hex digits
    const size_t fixed = 1 + HASH_BYTES + TEMP_MARK.size() + TEMP_SUFFIX_BYTES;
    size_t keep = name_max > fixed ? std::min(name_max - fixed, sanitized.size()) : 0;
    while (keep > 0 && keep < sanitized.size() && (static_cast<unsigned char>(sanitized[keep]) & 0xC0) == 0x80) --keep;
    return fmt::format(".{}~{:016x}{}", std::string_view(sanitized).substr(0, keep), name_hash(file_name), TEMP_MARK);
}

// "{digits}-{digits}" and nothing else: the process id and attempt number of
// a temporary name past its base; 0 when the text is not of that form.
pid_t leftover_pid(std::string_view rest) {
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size() || dash > 9) return 0;
    auto digits = [](std::string_view d) { return d.find_first_not_of("0123456789") == std::string_view::npos; };
    if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return 0;
    pid_t pid = 0;
    for (char c : rest.substr(0, dash)) pid = pid * 10 + (c - '0');
    return pid;
}

// A save killed part-way leaves its temporary file behind. Those beside the
// target, named by our pattern for it, whose process no longer runs and
// which no writer holds locked (a process of another pid namespace still
// writing keeps its lock), are removed. Only the caller's own files are
// touched, and any failure just leaves the file where it is.
void remove_leftover_temporaries(int dir_fd, std::string_view base) {
    int scan_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan_fd < 0) return;
    DIR* dir = ::fdopendir(scan_fd);
    if (!dir) {
        ::close(scan_fd);
        return;
    }
    const std::string prefix = std::string(base) + "-";
    std::vector<std::string> dead;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (!name.starts_with(prefix)) continue;
        const pid_t pid = leftover_pid(name.substr(prefix.size()));
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // running, or not ours to ask
        dead.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : dead) {
        int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, now;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino)
            ::unlinkat(dir_fd, name.c_str(), 0);
        ::close(fd);
    }
}

// The permission bits open() gives a new file asked for with 0666: the
// process umask applied. Read from the process status, which leaves the
// umask alone; only where that is unreadable is it set and put back.
mode_t new_file_mode() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        std::optional<mode_t> mask;
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "Umask:", 6) != 0) continue;
            const char* p = line + 6;
            while (*p == ' ' || *p == '\t') ++p;
            mode_t v = 0;
            const char* digits = p;
            for (; *p >= '0' && *p <= '7'; ++p) v = static_cast<mode_t>(v * 8 + mode_t(*p - '0'));
            if (p != digits) mask = v & 0777;
            break;
        }
        std::fclose(f);
        if (mask) return 0666 & ~*mask;
    }
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return 0666 & ~mask;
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
    // The data goes to storage a step at a time, each answering the running
    // job: a large file on a slow disk takes a while, and a stop between
    // steps leaves the target as it was. The last fsync then has little
    // more than the file's metadata to write.
    struct stat st;
    if (::fstat(fd_, &st) == 0 && st.st_size > off_t(SYNC_STEP_BYTES)) {
        for (off_t at = 0; at < st.st_size; at += off_t(SYNC_STEP_BYTES)) {
            if (::sync_file_range(fd_, at, off_t(SYNC_STEP_BYTES),
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
                break;  // not offered here: the fsync below does it all
            VD_CHECK(verdamo_types::work_check());
        }
    }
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

namespace {

// The refusal of the link `link` met on the way to `path`: it names the link
// and the way to a path a save takes. A folder reached through a link is
// left by resolving the target's folder; a target that is a link itself is
// not replaced, so the file it leads to is named instead.
std::string symlink_refusal(std::string_view path, const std::string& link, bool is_target) {
    std::string out = fmt::format("refusing to overwrite a symbolic-link output path: {} is a symbolic link", link);
    if (is_target)
        return out + "; a save does not replace a link: save to os.path.realpath(path), the file it leads to, or "
                     "remove the link first";
    out += "; os.path.realpath of the target's folder gives a path without links, which a save takes";
    const std::optional<std::string> parent = path_parent(path);
    const std::optional<std::string_view> name = path_file_name(path);
    if (name) {
        if (auto real = canonical_path(parent && !parent->empty() ? *parent : std::string(".")))
            out += fmt::format(" ({}{}{})", *real, real->ends_with('/') ? "" : "/", *name);
    }
    return out;
}

}  // namespace

Status reject_symlink_output(std::string_view path) {
    std::string tmp = temp_dir();
    std::optional<std::string> tmp_resolved = canonical_path(tmp);
    std::string acc;
    const std::vector<PathComponent> components = path_components(path);
    for (size_t i = 0; i < components.size(); ++i) {
        const PathComponent& c = components[i];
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
        return fail(symlink_refusal(path, acc, i + 1 == components.size()));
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
    std::optional<struct stat> replaced;
    if (have_target && S_ISREG(st.st_mode)) {
        // Refused as the system refuses an unprivileged writer: EACCES.
        if ((st.st_mode & 0222) == 0)
            return failf("refusing to overwrite a read-only output path: {}", os_error_text(EACCES));
        replaced = st;
    }
    if (!file_name) return fail("output path must name a file");
    if (open_error != 0) return failf("cannot create temporary output: {}", os_error_text(open_error));

    const std::string stem = temp_stem(*file_name, folder_name_max(out.dir_fd_));
    remove_leftover_temporaries(out.dir_fd_, stem);
    std::string base = fmt::format("{}-{}", stem, ::getpid());
    for (int attempt = 0; attempt < MAX_TEMP_ATTEMPTS; ++attempt) {
        std::string name = fmt::format("{}-{}", base, attempt);
        int fd = ::openat(out.dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return failf("cannot create temporary output: {}", os_error_text(errno));
        }
        // Held until the file is closed: a later save's clean-up leaves a
        // locked file alone whatever its process id says.
        (void)::flock(fd, LOCK_EX | LOCK_NB);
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
        // Created private, then given the mode the published file is to
        // have: a replaced file's permission bits (never a set-id or sticky
        // bit) and, where the process may, its owner; else what a new file
        // gets from the umask, as an editor's save gives it.
        if (replaced) {
            struct stat mine;
            if (::fstat(fd, &mine) == 0 && (mine.st_uid != replaced->st_uid || mine.st_gid != replaced->st_gid) &&
                ::fchown(fd, replaced->st_uid, replaced->st_gid) != 0 && mine.st_gid != replaced->st_gid)
                (void)::fchown(fd, static_cast<uid_t>(-1), replaced->st_gid);
        }
        const mode_t mode = replaced ? (replaced->st_mode & 0777) : new_file_mode();
        if (::fchmod(fd, mode) != 0) {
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

Status publish_unless_stopped(std::string_view target, TemporaryOutput& temp) {
    if (Status st = verdamo_types::work_check(); !st.ok()) {
        temp.discard();
        return st;
    }
    return publish_atomic_output(target, temp);
}

Status write_output_atomically(std::string_view target, std::string_view bytes) {
    TemporaryOutput temp = VD_TRY(create_atomic_output_temp(target));
    int err = 0;
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t step = std::min(bytes.size() - done, WRITE_STEP_BYTES);
        ssize_t w = ::write(temp.fd(), bytes.data() + done, step);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<size_t>(w);
        // A stop between steps removes the file (the guard) and leaves the target.
        VD_CHECK(verdamo_types::work_check());
    }
    if (err == 0) {
        Status synced = temp.sync();
        if (!synced) {
            // Stopped part way (the running job) or failed: the target stays.
            if (verdamo_types::work_state().ok()) return failf("cannot write temporary output: {}", synced.error());
            return synced;
        }
    }
    Status closed = temp.close();
    if (err != 0) {
        temp.discard();
        return failf("cannot write temporary output: {}", os_error_text(err));
    }
    if (!closed) {
        temp.discard();
        return failf("cannot write temporary output: {}", closed.error());
    }
    return publish_unless_stopped(target, temp);
}

}  // namespace save
