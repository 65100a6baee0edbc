// Writing a user's file so that it is always either the old file or the
// complete new one: the text goes to a temporary file in the same folder,
// which is flushed to the disk and renamed over the target only when all of
// it is there. A full disk, a quota or a crash in between leaves the old
// file byte for byte as it was and no temporary file behind.
//
//   quarn::FileReplacement out;
//   if (!out.Begin(path) || !out.Write(head) || !out.Write(rows) || !out.Commit())
//       ShowError(path, out.Error()); // "No space left on device"
//
// A library that writes by file name (the workbook writer) writes to
// TempPath() between Begin and Commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quarn {

class FileReplacement {
  public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Creates the temporary file beside path. A symbolic link is followed, so
    // the file it names is the one replaced; a target that is not a regular
    // file (a terminal, a pipe, /dev/null) cannot be replaced and is written
    // directly. False with Error() when nothing can be written.
    bool Begin(const std::string& path);
    // Appends text; false with Error() once a write has failed, and every
    // later write then does nothing.
    bool Write(std::string_view text);
    // Moves where the next Write goes, for a writer that goes back to fill
    // in what it learns later (the zip writer's entry headers). False with
    // Error() when the file cannot seek (a pipe or a terminal).
    bool Seek(uint64_t offset);
    // Syncs the temporary file, renames it over the target and syncs the
    // folder. False with Error() after any failure so far; the temporary
    // file is then removed and the target left alone.
    bool Commit();
    // Removes the temporary file; the target stays as it was.
    void Discard();

    bool Open() const { return fd_ >= 0; }
    bool Failed() const { return !error_.empty(); }
    // The system's reason of the first failure ("No space left on device").
    const std::string& Error() const { return error_; }
    // Records a failure found by a library that wrote TempPath() itself.
    void Fail(int error);
    void Fail(const std::string& reason);
    const std::string& TempPath() const { return temp_; }
    // The file that is replaced (after following a link).
    const std::string& Target() const { return target_; }

  private:
    void Close();

    std::string target_;
    std::string temp_; // empty when the target is written directly
    int fd_ = -1;
    std::string error_;
};

// The whole text as a new file at path; "" on success, else the reason.
std::string ReplaceFileWith(const std::string& path, std::string_view text);

// The write(2) every replacement uses. Tests put a writer in its place that
// fails part of the way through, as a full disk does; nullptr restores the
// system's.
using FileWriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
void SetFileWriteFunction(FileWriteFunction write);

} // namespace quarn
