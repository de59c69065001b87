// The atomic output protocol: temporary names, permissions, refusals, and
// that every failure leaves the target as it was and no temporary file behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "save/atomic_output.h"
#include "save/output_path.h"
#include "types/deadline.h"
#include "types/limits.h"
#include "types/unicode.h"
#include "save_test_util.h"

using namespace save;
using save_test::read_file;
using save_test::TempDir;
using save_test::write_file;
namespace fs = std::filesystem;

namespace {

mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

std::string temp_name(const std::string& file, int attempt) {
    return fmt::format(".{}.verdamo-tmp-{}-{}", file, ::getpid(), attempt);
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The process umask for one scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// Files larger than `bytes` fail to grow (EFBIG) for one scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    sighandler_t old_handler_;
};

}  // namespace

TEST(SaveOutputPath, ComponentsFileNameParentAndExtension) {
    struct Case {
        std::string path;
        std::optional<std::string> name, parent, ext;
    };
    const Case cases[] = {
        {"out.xlsx", "out.xlsx", "", "xlsx"},
        {"/data/book.XLSM", "book.XLSM", "/data", "XLSM"},
        {"a//b/./c.ods/", "c.ods", "a/b", "ods"},
        {"./x.ods", "x.ods", ".", "ods"},
        {"dir/.ods", ".ods", "dir", std::nullopt},
        {"dir/name", "name", "dir", std::nullopt},
        {"a.ods.bak", "a.ods.bak", "", "bak"},
        {"/", std::nullopt, std::nullopt, std::nullopt},
        {"a/..", std::nullopt, "a", std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto name = path_file_name(c.path);
        EXPECT_EQ(name ? std::optional<std::string>(*name) : std::nullopt, c.name);
        EXPECT_EQ(path_parent(c.path), c.parent);
        auto ext = path_extension(c.path);
        EXPECT_EQ(ext ? std::optional<std::string>(*ext) : std::nullopt, c.ext);
    }
}

TEST(SaveAtomic, BareFileNameUsesTheCurrentDirectoryAndPublishes) {
    TempDir dir;
    ScopedUmask umask(022);
    auto cwd = fs::current_path();
    fs::current_path(dir.path());
    auto temp = create_atomic_output_temp("out.xlsx");
    ASSERT_TRUE(temp.ok()) << temp.error();
    EXPECT_EQ(temp->path(), temp_name("out.xlsx", 0));
    EXPECT_TRUE(fs::exists(dir.file(temp_name("out.xlsx", 0))));
    ASSERT_EQ(::write(temp->fd(), "new", 3), 3);
    Status published = publish_atomic_output("out.xlsx", *temp);
    fs::current_path(cwd);
    ASSERT_TRUE(published.ok()) << published.error();
    EXPECT_EQ(read_file(dir.file("out.xlsx")), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.xlsx"});
    EXPECT_EQ(mode_of(dir.file("out.xlsx")), 0644u);
}

TEST(SaveAtomic, PermissionsOfTheTargetAreKeptWithoutSpecialBits) {
    struct Case {
        std::optional<mode_t> existing;
        mode_t umask;
        mode_t expected;
    };
    // A new file: 0666 less the umask; a replaced one: its own bits.
    const Case cases[] = {{std::nullopt, 022, 0644}, {std::nullopt, 077, 0600}, {std::nullopt, 0, 0666},
                          {0640, 022, 0640},         {0200, 022, 0200},         {0666, 077, 0666},
                          {04755, 022, 0755},        {01666, 022, 0666}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{:o} {:o}", c.existing.value_or(0), c.umask));
        ScopedUmask umask(c.umask);
        TempDir dir;
        std::string target = dir.file("t.ods");
        if (c.existing) {
            write_file(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
        }
        // A trailing slash after the name still names the file.
        Status s = write_output_atomically(target + "/", "payload");
        ASSERT_TRUE(s.ok()) << s.error();
        EXPECT_EQ(read_file(target), "payload");
        EXPECT_EQ(mode_of(target), c.expected);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"t.ods"});
    }
}

TEST(SaveAtomic, RefusalsLeaveEverythingAsItWas) {
    TempDir dir;
    fs::create_directory(dir.file("real"));
    write_file(dir.file("real/file.xlsx"), "old");
    fs::create_symlink(dir.file("real"), dir.file("link"));
    fs::create_symlink(dir.file("real/file.xlsx"), dir.file("real/alias.xlsx"));
    write_file(dir.file("ro.xlsx"), "old");
    ::chmod(dir.file("ro.xlsx").c_str(), 0444);

    struct Case {
        std::string target;
        std::string message;
    };
    // A link refused is named, with the way to a path a save takes.
    const std::string link_refused = "refusing to overwrite a symbolic-link output path: ";
    const std::string via_folder = dir.file("link") +
                                   " is a symbolic link; os.path.realpath of the target's folder gives a path without "
                                   "links, which a save takes (" +
                                   fs::canonical(dir.file("real")).string() + "/";
    const Case cases[] = {
        {dir.file("ro.xlsx"), "refusing to overwrite a read-only output path: Permission denied (os error 13)"},
        {dir.file("ro.xlsx") + "/", "refusing to overwrite a read-only output path: Permission denied (os error 13)"},
        {dir.file("real/alias.xlsx"),
         link_refused + dir.file("real/alias.xlsx") +
             " is a symbolic link; a save does not replace a link: save to os.path.realpath(path), the file it "
             "leads to, or remove the link first"},
        {dir.file("link/new.xlsx"), link_refused + via_folder + "new.xlsx)"},
        {dir.file("link/file.xlsx"), link_refused + via_folder + "file.xlsx)"},
        {dir.file("missing/out.xlsx"), "cannot create temporary output: No such file or directory (os error 2)"},
        {"/", "output path must name a file"},
        {dir.file("real/.."), "output path must name a file"},
    };
    auto listing = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    auto before = listing();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Status s = write_output_atomically(c.target, "new");
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), c.message);
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(read_file(dir.file("real/file.xlsx")), "old");
        EXPECT_EQ(read_file(dir.file("ro.xlsx")), "old");
    }
}

TEST(SaveAtomic, LinksOnTheWayToTheTemporaryDirectoryAndTmpItselfAreAllowed) {
    TempDir dir;
    fs::create_directory(dir.file("real"));
    fs::create_symlink(dir.file("real"), dir.file("link"));
    {
        ScopedEnv env("TMPDIR", dir.file("link"));
        Status s = write_output_atomically(dir.file("link/out.ods"), "x");
        ASSERT_TRUE(s.ok()) << s.error();
        EXPECT_EQ(read_file(dir.file("real/out.ods")), "x");
    }
    // Without the allowance the same link is refused.
    {
        ScopedEnv env("TMPDIR", "/tmp");
        EXPECT_FALSE(reject_symlink_output(dir.file("link/out.ods")).ok());
    }
    EXPECT_TRUE(reject_symlink_output("/tmp/verdamo-no-such-dir/x/out.xlsx").ok());
}

TEST(SaveAtomic, TakenTemporaryNamesMoveToTheNextAttempt) {
    TempDir dir;
    std::string target = dir.file("book.xlsx");
    write_file(dir.file(temp_name("book.xlsx", 0)), "taken");
    {
        auto temp = create_atomic_output_temp(target);
        ASSERT_TRUE(temp.ok()) << temp.error();
        EXPECT_EQ(temp->path(), dir.file(temp_name("book.xlsx", 1)));
    }
    // The discarded guard removed its own file and nothing else.
    EXPECT_EQ(dir.names(), std::vector<std::string>{temp_name("book.xlsx", 0)});
    for (int i = 1; i < 100; ++i) write_file(dir.file(temp_name("book.xlsx", i)), "taken");
    auto temp = create_atomic_output_temp(target);
    ASSERT_FALSE(temp.ok());
    EXPECT_EQ(temp.error(), "cannot allocate a unique temporary output path");
    EXPECT_FALSE(fs::exists(target));
}

// What a save killed part-way left beside its target goes at the next save to
// that target; nothing another writer may still hold, or that is not ours.
TEST(SaveAtomic, LeftoversOfEndedProcessesAreRemoved) {
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const pid_t running = ::getppid();
    auto leftover = [](const std::string& file, pid_t pid, std::string_view attempt) {
        return fmt::format(".{}.verdamo-tmp-{}-{}", file, pid, attempt);
    };
    struct Case {
        std::string name;
        bool stays;
    };
    const Case cases[] = {
        {leftover("book.xlsx", gone, "0"), false},
        {leftover("book.xlsx", gone, "17"), false},
        {leftover("book.xlsx", gone, "2"), true},  // locked below
        {leftover("book.xlsx", running, "0"), true},
        {leftover("other.xlsx", gone, "0"), true},
        {leftover("book.xlsx", gone, "x"), true},
        {leftover("book.xlsx", gone, "0") + ".bak", true},
        {".book.xlsx.verdamo-tmp--0", true},
    };
    TempDir dir;
    std::vector<std::string> expected = {"book.xlsx"};
    for (const auto& c : cases) {
        write_file(dir.file(c.name), "partial");
        if (c.stays) expected.push_back(c.name);
    }
    std::sort(expected.begin(), expected.end());
    int held = ::open(dir.file(leftover("book.xlsx", gone, "2")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Status s = write_output_atomically(dir.file("book.xlsx"), "new");
    ::close(held);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(dir.names(), expected);
}

// A target whose name leaves no room for the temporary name's additions
// within the folder's limit (255 bytes here) gets a short temporary name of
// its own, still found by the next save's clean-up; shorter names keep the
// usual form.
TEST(SaveAtomic, LongTargetNamesGetTemporaryNamesWithinTheFolderLimit) {
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    std::string japanese;
    for (int i = 0; i < 85; ++i) japanese += "\xE6\x97\xA5";  // 日: 3 bytes, 255 in all
    struct Case {
        std::string file;
        bool usual_form;
    };
    const Case cases[] = {
        {std::string(200, 'a') + ".xlsx", true},
        {std::string(235, 'b') + ".xlsx", false},
        {std::string(250, 'c') + ".xlsx", false},
        {japanese, false},
        {std::string(210, 'd') + "\xE6\x97\xA5" + std::string(20, 'e'), false},  // a letter across the cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.size());
        TempDir dir;
        const std::string target = dir.file(c.file);
        std::string name;
        {
            auto temp = create_atomic_output_temp(target);
            ASSERT_TRUE(temp.ok()) << temp.error();
            name = fs::path(temp->path()).filename().string();
        }
        EXPECT_LE(name.size(), 255u);
        if (c.usual_form) {
            EXPECT_EQ(name, temp_name(c.file, 0));
        } else {
            EXPECT_TRUE(name.starts_with("." + c.file.substr(0, 40))) << name;
            EXPECT_TRUE(verdamo_types::utf8_sanitize(name) == name) << "cut inside a letter: " << name;
        }
        // What an ended process left under the same short stem goes at the next save.
        const std::string own = fmt::format("-{}-0", ::getpid());
        ASSERT_TRUE(name.ends_with(own));
        const std::string leftover = name.substr(0, name.size() - own.size()) + fmt::format("-{}-0", gone);
        write_file(dir.file(leftover), "partial");
        Status s = write_output_atomically(target, "new");
        ASSERT_TRUE(s.ok()) << s.error();
        EXPECT_EQ(dir.names(), std::vector<std::string>{c.file});
        EXPECT_EQ(read_file(target), "new");
    }
}

TEST(SaveAtomic, PublishFailuresRemoveTheTemporaryFile) {
    TempDir dir;
    // A directory as the target is not refused up front; the rename fails.
    fs::create_directory(dir.file("out.xlsx"));
    Status s = write_output_atomically(dir.file("out.xlsx"), "x");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "cannot publish output: Is a directory (os error 21)");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.xlsx"});

    // A link planted while the file was being written is caught before the rename.
    write_file(dir.file("victim"), "keep");
    auto temp = create_atomic_output_temp(dir.file("late.xlsx"));
    ASSERT_TRUE(temp.ok());
    fs::create_symlink(dir.file("victim"), dir.file("late.xlsx"));
    s = publish_atomic_output(dir.file("late.xlsx"), *temp);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "cannot publish output: refusing to overwrite a symbolic-link output path: " +
                             dir.file("late.xlsx") +
                             " is a symbolic link; a save does not replace a link: save to os.path.realpath(path), "
                             "the file it leads to, or remove the link first");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"late.xlsx", "out.xlsx", "victim"}));
    EXPECT_EQ(read_file(dir.file("victim")), "keep");
}

TEST(SaveAtomic, WriteFailureKeepsTheTargetAndRemovesTheTemporaryFile) {
    TempDir dir;
    std::string target = dir.file("out.ods");
    write_file(target, "old");
    Status s;
    {
        FileSizeLimit limit(1000);
        s = write_output_atomically(target, std::string(100000, 'x'));
    }
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "cannot write temporary output: File too large (os error 27)");
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.ods"});
}

namespace {

// An interrupt hook that stops the running job at its `stop_at`-th look.
struct StopAt {
    int stop_at = 0;
    int looks = 0;
    static bool poll(void* self) {
        auto* s = static_cast<StopAt*>(self);
        return ++s->looks >= s->stop_at;
    }
};

}  // namespace

// A save's output answers the running job while it writes and syncs, and
// looks once more before the rename: stopped at any of those points, the
// target is as it was and no temporary file is left; past the last, the
// new file is whole.
TEST(SaveAtomic, AStopAtAnyStepOfWritingOrSyncingLeavesTheTarget) {
    TempDir dir;
    const std::string target = dir.file("out.ods");
    const std::string bytes(20u << 20, 'x');
    for (int stop_at = 1;; ++stop_at) {
        ASSERT_LT(stop_at, 100) << "the write never finished";
        write_file(target, "old");
        StopAt hook{stop_at};
        const verdamo_types::InterruptHook h{&StopAt::poll, &hook};
        const verdamo_types::InterruptScope scope(h);
        verdamo_types::DeadlineProbe probe(limits::INTERRUPTED.message);
        probe.set_cadence(1);
        const verdamo_types::DeadlineProbe::Instant none;
        const verdamo_types::JobScope job(probe, none);
        Status s = write_output_atomically(target, bytes);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out.ods"}) << stop_at;
        if (s.ok()) {
            EXPECT_EQ(read_file(target).size(), bytes.size());
            // Five writing steps and the last look at least (and the
            // syncing steps where the file system takes them).
            EXPECT_GT(stop_at, 6);
            break;
        }
        EXPECT_EQ(s.error(), limits::INTERRUPTED.message) << stop_at;
        EXPECT_EQ(read_file(target), "old") << stop_at;
    }
}
