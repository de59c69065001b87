#pragma once
// Every file we write goes out the same way: into a fresh temporary file
// beside the target, synced when durability is asked for, then renamed over
// the target, so a reader sees the old file or the whole new one. Targets that
// must not be replaced (read-only files, paths through a symbolic link) are
// refused.
#include <string>
#include <string_view>

#include "types/os_error.h"
#include "types/result.h"

namespace save {

using verdamo_types::Result;
using verdamo_types::Status;

using verdamo_types::os_error_text;

// An open temporary output and the guard that removes it: discarding it
// before publication closes the file and removes it, ignoring failures.
class TemporaryOutput {
public:
    TemporaryOutput() = default;
    TemporaryOutput(TemporaryOutput&& o) noexcept;
    TemporaryOutput& operator=(TemporaryOutput&& o) noexcept;
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput();

    const std::string& path() const { return path_; }
    // The open, writable file; -1 once closed.
    int fd() const { return fd_; }
    // fsync of data and metadata, the data a step at a time, each step
    // answering the running job (types/deadline.h): its failure once stopped.
    Status sync();
    // Closes the file (the path stays owned until publication).
    Status close();
    // Closes and removes the file now, ignoring failures.
    void discard();

private:
    friend Result<TemporaryOutput> create_atomic_output_temp(std::string_view target);
    friend Status publish_atomic_output(std::string_view target, TemporaryOutput& temp);
// A save's last look at the running job before the rename: stopped by then,
// the temporary file goes and the target stays as it was; a stop that comes
// later finds the new file whole.
Status publish_unless_stopped(std::string_view target, TemporaryOutput& temp);
    std::string path_;      // as the caller sees it
    std::string name_;      // within the directory
    std::string target_name_;
    int fd_ = -1;
    int dir_fd_ = -1;       // the directory it was created in
    bool owned_ = false;    // a file exists that we must remove
};

// Succeeds when no component of the path is a symbolic link, apart from /tmp
// itself and links on the way to the platform's temporary directory.
Status reject_symlink_output(std::string_view path);
Result<TemporaryOutput> create_atomic_output_temp(std::string_view target);
// Renames the temporary file over the target; removes it on failure. The
// rename happens in the directory the file was created in.
Status publish_atomic_output(std::string_view target, TemporaryOutput& temp);
// A save's last look at the running job before the rename: stopped by then,
// the temporary file goes and the target stays as it was; a stop that comes
// later finds the new file whole.
Status publish_unless_stopped(std::string_view target, TemporaryOutput& temp);
// The whole protocol for a buffer, always synced.
Status write_output_atomically(std::string_view target, std::string_view bytes);

}  // namespace save
