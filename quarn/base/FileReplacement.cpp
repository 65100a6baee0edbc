/*
 * Replaces a file through a temporary one beside it. Begin follows a link, refuses a folder, opens
 * a file that is not regular (a device or a pipe) directly, and otherwise creates a hidden
 * temporary file with the old file's permissions or the umask default. Write and Seek work on that
 * descriptor; Commit syncs, closes, renames it over the target and syncs the folder, while Discard
 * and the destructor unlink it. error_ keeps only the first failure, and every step does nothing
 * once it is set. All writes go through gWrite, which tests can swap.
 */
#include "base/FileReplacement.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

namespace {

ssize_t SystemWrite(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}

// Shared by every FileReplacement; SetFileWriteFunction swaps it, and nullptr puts SystemWrite
// back.
FileWriteFunction gWrite = SystemWrite;

// "a/b" gives "a", "/b" gives "/" and "b" gives ".", so the temporary path always has a folder
// before "/.".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permissions a new file of the user gets.
mode_t NewFileMode() {
    // The umask can only be read by setting it, so it is put back at once; a mask of 022 gives
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

void SetFileWriteFunction(FileWriteFunction write) {
    gWrite = write ? write : SystemWrite;
}

FileReplacement::~FileReplacement() {
    Discard();
}

void FileReplacement::Fail(int error) {
    // Error 0 becomes EIO, so error_ is never empty after a Fail; the other methods test exactly
    // that.
    if (error_.empty()) error_ = std::strerror(error != 0 ? error : EIO);
}

void FileReplacement::Fail(const std::string& reason) {
    if (error_.empty()) error_ = reason.empty() ? std::string(std::strerror(EIO)) : reason;
}

void FileReplacement::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool FileReplacement::Begin(const std::string& path) {
    // A reused object first drops an earlier temporary file and its error.
    Discard();
    error_.clear();
    target_ = path;
    if (path.empty()) {
        Fail(ENOENT);
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replacing the link itself would cut it off from the file it names.
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) target_ = resolved;
    }
    mode_t mode = NewFileMode();
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            Fail(EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // With temp_ left empty, Commit skips the rename and only closes.
            fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd_ < 0) Fail(errno);
            return fd_ >= 0;
        }
        // The new file keeps the old one's permissions.
        mode = st.st_mode & 07777;
    }
    // Hidden, so that a folder view does not show it while it grows.
    temp_ = FolderOf(target_) + "/." + NameOf(target_) + ".XXXXXX";
    // mkostemp replaces the six X in place, so "/d/x.csv" becomes "/d/.x.csv." plus six random
    // characters.
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        Fail(errno);
        temp_.clear();
        return false;
    }
    if (::fchmod(fd_, mode) != 0) {
        Fail(errno);
        Discard();
        return false;
    }
    return true;
}

bool FileReplacement::Write(std::string_view text) {
    if (fd_ < 0 && error_.empty()) Fail(EBADF);
    if (!error_.empty()) return false;
    size_t done = 0;
    while (done < text.size()) {
        errno = 0;
        const ssize_t n = gWrite(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing without an error is a full disk.
            Fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FileReplacement::Seek(uint64_t offset) {
    if (fd_ < 0 && error_.empty()) Fail(EBADF);
    if (!error_.empty()) return false;
    // off_t is signed; a larger offset would turn negative in the cast.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        Fail(EINVAL);
        return false;
    }
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        Fail(errno);
        return false;
    }
    return true;
}

bool FileReplacement::Commit() {
    if (fd_ < 0 && error_.empty()) Fail(EBADF);
    // A failed sync is only an error for a temporary file; a directly written device may not
    // support fsync.
    if (error_.empty() && ::fsync(fd_) != 0 && !temp_.empty()) Fail(errno);
    if (fd_ >= 0) {
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0 && error_.empty()) Fail(errno);
    }
    if (temp_.empty()) return error_.empty();
    if (error_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
    if (!error_.empty()) {
        Discard();
        return false;
    }
    temp_.clear();
    // The rename itself must survive a crash too.
    const int dir = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void FileReplacement::Discard() {
    Close();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

std::string ReplaceFileWith(const std::string& path, std::string_view text) {
    FileReplacement out;
    // Commit runs only when Begin and Write succeeded; on failure the destructor removes the
    // temporary file.
    if (out.Begin(path) && out.Write(text) && out.Commit()) return {};
    return out.Error();
}

} // namespace quarn
