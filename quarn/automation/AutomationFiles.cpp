/*
 * Low-level file steps shared by the script and command-list code: reading a whole file within
 * kMaxFileBytes with a readable reason on failure, replacing a file through ReplaceFileWith,
 * choosing between a name's upper- and lower-case extension, listing the names in a folder, and
 * reading a decimal the way atoi does. The functions keep no state between calls; FindFile and
 * ListNames both use the extension as given and its ASCII lower case.
 */
#include "automation/AutomationFiles.h"

#include "base/FileReplacement.h"
#include "base/TextBasics.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::automation_files {

namespace {

// Folds ASCII A–Z only and keeps every other byte, including those of multi-byte characters, so
// the result always has the input's length.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Strictly longer than the ending, so a file named only ".MBL" is not listed with an empty name.
bool EndsWith(std::string_view s, std::string_view end) {
    return s.size() > end.size() && s.substr(s.size() - end.size()) == end;
}

} // namespace

// text is cleared first and again on each read failure, so it is empty whenever false is returned;
// every path out closes fd.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& why) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // A directory opens read-only but cannot be read as text, so it is refused with the EISDIR
    // text before any read.
    if (S_ISDIR(st.st_mode)) {
        why = std::strerror(EISDIR);
        ::close(fd);
        return false;
    }
    const std::string tooLarge =
        "the file is larger than " + std::to_string(kMaxFileBytes / (1024 * 1024)) + " MB";
    // A file that says its size is refused before anything is read; a
    // device or a pipe is read up to the limit.
    if (S_ISREG(st.st_mode) && st.st_size > kMaxFileBytes) {
        why = tooLarge;
        ::close(fd);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            why = std::strerror(errno);
            ::close(fd);
            text.clear();
            return false;
        }
        if (got == 0) break;
        // Checked before appending, so text never grows past kMaxFileBytes: a stream of exactly
        // the limit is read whole, and one byte more fails.
        if (static_cast<long long>(text.size()) + got > kMaxFileBytes) {
            why = tooLarge;
            ::close(fd);
            text.clear();
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

bool ReplaceFile(const std::string& path, std::string_view text, std::string& why) {
    why = ReplaceFileWith(path, text);
    return why.empty();
}

// Example: dir "data", name "A" and ".MBL" try data/A.MBL, then data/A.mbl; when neither exists
// the upper-case path comes back, so the caller's read fails naming it.
std::string FindFile(const std::string& dir, const std::string& name, std::string_view upperExt) {
    const std::string base = dir.empty() ? name : dir + "/" + name;
    const std::string upper = base + std::string(upperExt);
    if (Exists(upper)) return upper;
    const std::string lower = base + Lower(upperExt);
    if (Exists(lower)) return lower;
    return upper;
}

std::vector<std::string> ListNames(const std::string& dir, std::string_view upperExt) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return names;
    const std::string lowerExt = Lower(upperExt);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view file = e->d_name;
        std::string_view name;
        // Mixed-case endings such as ".Mbl" match neither and are left out; both endings have the
        // same length, so one cut serves both.
        if (EndsWith(file, upperExt) || EndsWith(file, lowerExt))
            name = file.substr(0, file.size() - upperExt.size());
        else
            continue;
        struct stat st {};
        const std::string full = (dir.empty() ? std::string(".") : dir) + "/" + std::string(file);
        // stat follows symbolic links, so a link to a regular file is listed and a subfolder with
        // the ending is not.
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.emplace_back(name);
    }
    ::closedir(d);
    // Case-insensitive order with a byte-wise tie-break keeps equal names next to each other:
    // X.MBL and X.mbl both give "X" and unique keeps one, while "Abc" and "abc" stay two, "Abc"
    // first.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int c = ::strcasecmp(a.c_str(), b.c_str());
        return c != 0 ? c < 0 : a < b;
    });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Digits stop being added once the value passes INT32_MAX + 1, so a long digit run cannot overflow
// the 64-bit sum before the clamp. Example: "-2147483648" gives INT32_MIN, "99999999999" gives
// INT32_MAX, "-x" gives 0.
int32_t ReadDecimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) break;
    }
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

} // namespace quarn::automation_files
