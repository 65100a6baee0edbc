/*
 * Loads a profile file into memory as an ordered list of sections, each holding its lines, lets
 * callers read, add, change and delete keys, and writes the whole text back. Load checks what the
 * path is and how large it is, reads it and hands the text to Parse, which fills sections_ in file
 * order and index_ with the lower-case name of each section's first occurrence. Every read and
 * write finds its section through index_, then scans that section's lines case-insensitively, so
 * lines the program does not touch come back unchanged from Text. Save writes Text to a temporary
 * file beside the target and renames it over the target only if the target is still the file it
 * checked.
 */
#include "config/ProfileStore.h"

#include "base/TextBasics.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

namespace {

// Typed as off_t so that it compares directly with st_size and with the size of the text read.
constexpr off_t kMaxFileSize = ProfileStore::kMaxFileBytes;

// ASCII only and independent of the locale: bytes of UTF-8 sequences pass through unchanged, so
// "Ü" and "ü" count as different names.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerName(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = Lower(c);
    return out;
}

// "Port" and "PORT" match; names of different byte lengths never do.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Names and values end at a NUL or a line break so that one entry stays one line.
std::string OneLine(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // Whatever follows a NUL is dropped, and a line break becomes one blank: "a\nb" is stored
        // as "a b".
        if (c == '\0') break;
        out += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return out;
}

// A value in matching quotes is read without them, as the classic reader
// does; values whose blanks at either end matter are written that way.
std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

std::string QuoteIfNeeded(std::string v) {
    // Parse trims values and Unquote strips one pair of quotes, so a value needs quotes if it has
    // blanks at either end or already looks quoted: '"a"' is written as '""a""' and reads back as
    // '"a"'.
    if (!v.empty() && (IsBlank(v.front()) || IsBlank(v.back()) || Unquote(v).size() != v.size()))
        return '"' + v + '"';
    return v;
}

std::string TooLarge() {
    return std::string(std::strerror(EFBIG)) + " (more than " +
           std::to_string(kMaxFileSize / (1024 * 1024)) + " MiB)";
}

// "it is a symbolic link to <target>, <what>"
std::string LinkReason(const std::string& link, const char* what) {
    // readlink does not terminate the text, hence the one byte kept free; if it fails the target
    // shows as empty.
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
    target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return "it is a symbolic link to " + target + ", " + what;
}

// Loops over short writes and retries after EINTR; on any other error errno is left for the
// caller, which reads it straight after.
bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// The store is emptied first, so a Missing or Unreadable result leaves it empty rather than
// holding the previous file.
ProfileStore::LoadStatus ProfileStore::Load(const std::string& path, std::string* why) {
    sections_.clear();
    index_.clear();
    std::string reason;
    auto unreadable = [&](std::string text) {
        if (why) *why = std::move(text);
        return LoadStatus::Unreadable;
    };
    if (why) why->clear();
    // Non-blocking, so that a fifo put in the file's place cannot hang the start.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error != ENOENT) return unreadable(std::strerror(error));
        // A dangling link is not "no file": refuse rather than replace it.
        struct stat lst {};
        // If lstat still finds the path, the path is a symbolic link whose target is missing; a
        // later Save would fail on that link too.
        if (::lstat(path.c_str(), &lst) != 0) return LoadStatus::Missing;
        return unreadable(LinkReason(path, "which does not exist"));
    }
    // The checks run on the opened descriptor, so they apply to the very file that is then read.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        reason = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        reason = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode))
        reason = "not a regular file";
    else if (st.st_size > kMaxFileSize)
        reason = TooLarge();
    std::string text;
    char buffer[65536];
    while (reason.empty()) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            reason = std::strerror(errno);
            break;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // The file may have grown since fstat, so the limit is checked again while reading.
        if (text.size() > static_cast<std::size_t>(kMaxFileSize)) reason = TooLarge();
    }
    ::close(fd);
    if (!reason.empty()) return unreadable(std::move(reason));
    Parse(text);
    return LoadStatus::Ok;
}

// A final '\n' makes no extra empty line ("a\n" yields one line), which matches Text writing '\n'
// after every line.
void ProfileStore::Parse(std::string_view text) {
    sections_.clear();
    index_.clear();
    Section* current = nullptr;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        // All carriage returns at the end, not only the one of a CRLF line
        // end: the line is written back with a bare LF and must read the same
        // then, or each save would take one more away.
        while (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        std::string_view line = Trim(raw);

        if (!line.empty() && line.front() == '[') {
            std::size_t close = line.find(']');
            // "[ Port ] x" gives "Port" and "[]" gives an empty name; a header without ']' takes
            // the rest of the line. Text writes back only "[name]".
            std::string_view name =
                Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            sections_.push_back(Section{std::string(name), true, {}});
            // emplace keeps an existing entry, so a repeated section name still maps to its first
            // section; the later one's lines are kept for Text but are never reached by lookups.
            index_.emplace(LowerName(name), sections_.size() - 1);
            // current is reset after every push_back, so a reallocation of sections_ never leaves
            // it dangling.
            current = &sections_.back();
            continue;
        }
        // Lines before the first header go to a headerless section, created only when such lines
        // exist.
        if (current == nullptr) {
            sections_.push_back(Section{std::string(), false, {}});
            current = &sections_.back();
        }
        std::size_t eq = line.find('=');
        // eq is tested before front(), which is safe because a found '=' means the line is not
        // empty. Lines before any header, ';' comments and lines with an empty key stay raw.
        if (current->header && eq != std::string_view::npos && line.front() != ';' &&
            !Trim(line.substr(0, eq)).empty()) {
            current->lines.push_back(Line{
                std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1))), {}});
        } else {
            // raw keeps its leading and trailing blanks; only the carriage returns were removed.
            current->lines.push_back(Line{{}, {}, std::string(raw)});
        }
    }
}

// Key lines are rebuilt without blanks around '=': "a = b" comes back as "a=b".
std::string ProfileStore::Text() const {
    std::string out;
    for (const Section& s : sections_) {
        if (s.header) out += "[" + s.name + "]\n";
        for (const Line& l : s.lines) {
            if (l.key.empty())
                out += l.raw + "\n";
            else
                out += l.key + "=" + l.value + "\n";
        }
    }
    return out;
}

// The pointer stays valid only until SectionFor appends a section.
const ProfileStore::Section* ProfileStore::FindSection(std::string_view name) const {
    const auto it = index_.find(LowerName(name));
    return it == index_.end() ? nullptr : &sections_[it->second];
}

ProfileStore::Section* ProfileStore::FindSection(std::string_view name) {
    const auto it = index_.find(LowerName(name));
    return it == index_.end() ? nullptr : &sections_[it->second];
}

ProfileStore::Section& ProfileStore::SectionFor(std::string_view name) {
    if (Section* s = FindSection(name)) return *s;
    // The name goes through OneLine so that a line break cannot split the header written by Text.
    sections_.push_back(Section{OneLine(name), true, {}});
    index_.emplace(LowerName(sections_.back().name), sections_.size() - 1);
    return sections_.back();
}

bool ProfileStore::HasKey(std::string_view section, std::string_view key) const {
    if (const Section* s = FindSection(section))
        for (const Line& l : s->lines)
            if (!l.key.empty() && SameName(l.key, key)) return true;
    return false;
}

std::vector<std::string> ProfileStore::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    if (const Section* s = FindSection(section))
        for (const Line& l : s->lines)
            if (!l.key.empty()) keys.push_back(l.key);
    return keys;
}

// A repeated name is listed only at the section index_ points to; the headerless leading section
// is never listed.
std::vector<std::string> ProfileStore::Sections() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const Section& s = sections_[i];
        const auto first = index_.find(LowerName(s.name));
        if (s.header && first != index_.end() && first->second == i) names.push_back(s.name);
    }
    return names;
}

// Only the first matching key of the first matching section counts; the default is cut to the same
// length.
std::string ProfileStore::ReadString(std::string_view section, std::string_view key,
                                     std::string_view def) const {
    if (const Section* s = FindSection(section))
        for (const Line& l : s->lines)
            if (!l.key.empty() && SameName(l.key, key))
                return CutUtf8(Unquote(l.value), kMaxStringBytes);
    return CutUtf8(def, kMaxStringBytes);
}

// HasKey comes first because an empty value and a missing key both give def. Blanks can survive
// the trimming in Parse when they sat inside quotes, hence the skip. Trace: "  -12abc" gives v =
// 12, then 0 - 12 wraps to 2^32 - 12, read as -12; "abc" gives 0; "4294967297" wraps to 1.
int ProfileStore::ReadInt(std::string_view section, std::string_view key, int def) const {
    if (!HasKey(section, key)) return def;
    const std::string value = ReadString(section, key, "");
    if (value.empty()) return def;
    std::size_t i = 0;
    while (i < value.size() && IsBlank(value[i]))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    uint32_t v = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        v = v * 10u + static_cast<uint32_t>(value[i] - '0');
    if (negative) v = 0u - v;
    return static_cast<int>(v);
}

bool ProfileStore::WriteString(std::string_view section, std::string_view key,
                               std::string_view value) {
    const std::string k = OneLine(key);
    // A blank key is refused before SectionFor runs, so a refused write never creates an empty
    // section.
    if (Trim(k).empty()) return false;
    Section& s = SectionFor(section);
    std::string v = QuoteIfNeeded(OneLine(value));
    for (Line& l : s.lines) {
        // The first matching key is updated in place and keeps its spelling.
        if (!l.key.empty() && SameName(l.key, k)) {
            l.value = std::move(v);
            return true;
        }
    }
    // New keys go after the section's last key, before trailing blank lines.
    std::size_t at = s.lines.size();
    // Only blank raw lines are skipped, not comments: with lines "a=1", ";c", "", "" the new key
    // goes in at position 2, after ";c".
    while (at > 0 && s.lines[at - 1].key.empty() && Trim(s.lines[at - 1].raw).empty())
        --at;
    s.lines.insert(s.lines.begin() + static_cast<std::ptrdiff_t>(at),
                   Line{std::string(Trim(k)), std::move(v), {}});
    return true;
}

bool ProfileStore::WriteInt(std::string_view section, std::string_view key, int value) {
    return WriteString(section, key, std::to_string(value));
}

// Only the first matching key is removed; a later duplicate then becomes the one that reads find.
bool ProfileStore::DeleteKey(std::string_view section, std::string_view key) {
    Section* s = FindSection(section);
    if (s == nullptr) return false;
    for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
        if (!it->key.empty() && SameName(it->key, key)) {
            s->lines.erase(it);
            return true;
        }
    }
    return false;
}

bool ProfileStore::Save(const std::string& linkOrPath, const ReplaceHook& beforeReplace,
                        std::string* why) const {
    auto fail = [&](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    if (why) why->clear();
    // What will be replaced: the file itself, or a link's target (the link is
    // kept, as editors do). Only a regular file the user owns and may write.
    std::string path = linkOrPath;
    struct stat st {};
    bool exists = false;
    // ENOENT means there is no file yet: exists stays false and the rename creates it.
    if (::lstat(linkOrPath.c_str(), &st) != 0) {
        if (errno != ENOENT) return fail(std::strerror(errno));
    } else if (S_ISLNK(st.st_mode)) {
        char* real = ::realpath(linkOrPath.c_str(), nullptr);
        if (real == nullptr)
            return fail(errno == ENOENT ? LinkReason(linkOrPath, "which does not exist")
                                        : std::string(std::strerror(errno)));
        path = real;
        std::free(real);
        if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
        if (!S_ISREG(st.st_mode))
            return fail(LinkReason(linkOrPath, "which is not a regular file"));
        // Ownership is compared with the effective user, and the owner's write bit is read from
        // the mode.
        if (st.st_uid != ::geteuid())
            return fail(LinkReason(linkOrPath, "which belongs to another user"));
        if ((st.st_mode & S_IWUSR) == 0) return fail(LinkReason(linkOrPath, "which is read-only"));
        exists = true;
    } else {
        if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
        if (!S_ISREG(st.st_mode)) return fail("not a regular file");
        if (st.st_uid != ::geteuid()) return fail("the file belongs to another user");
        if ((st.st_mode & S_IWUSR) == 0) return fail("the file is read-only");
        exists = true;
    }
    const std::size_t slash = path.rfind('/');
    // "/x" gives "/", "a/b" gives "a", "b" gives "."; dir is used only to sync the directory after
    // the rename.
    const std::string dir =
        slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    // The temporary file sits next to the target, so the rename stays within one file system.
    std::string temp = path + ".XXXXXX";
    // mkstemp creates the file with mode 0600.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    // fchmod sets 0600 whatever the umask, and fsync puts the content on disk before it can
    // replace the old file.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, Text()) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    // A failing close counts as a failure too, but only when the steps before it succeeded.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && beforeReplace && !beforeReplace(temp)) return fail("the save was abandoned");
    // The file checked above must still be the one replaced.
    struct stat now {};
    const bool swapped =
        ok && exists &&
        (::lstat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino);
    if (ok && !swapped && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok || swapped) {
        ::unlink(temp.c_str());
        return fail(swapped ? std::string("the file was replaced while saving")
                            : std::string(std::strerror(error)));
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace quarn
