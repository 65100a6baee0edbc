// What the user is told about a settings file the program cannot read or may
// not write, and that such a file stays exactly as it was.
#include "config/ProfileStore.h"
#include "config/Settings.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quarn;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every entry below the folder with its type, mode, owner, size and content.
std::string Snapshot(const std::string& dir) {
    std::string all;
    // Walks recursively, so a folder standing in for the settings file is compared together with
    // its contents.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat sb {};
        ::lstat(e.path().c_str(), &sb);
        all += e.path().string() + " " + std::to_string(sb.st_mode) + " " +
               std::to_string(sb.st_uid) + " " + std::to_string(sb.st_size) + "\n";
        // Only small regular files are read, so the oversized file from the size case is compared
        // by its size alone.
        if (S_ISREG(sb.st_mode) && sb.st_size < 4096) all += ReadFile(e.path()) + "\n";
        // A link's target text is recorded, so a replaced or redirected link shows as a change.
        if (S_ISLNK(sb.st_mode)) all += std::filesystem::read_symlink(e.path()).string() + "\n";
    }
    return all;
}

// Runs a program session (start-up load, a changed setting, exit save) and
// returns its two messages. For root, who may read every file, the session
// runs as the user nobody in a child process when asked to.
std::pair<std::string, std::string> Session(const TempDir& dir, bool asNobody = false) {
    // Language and CommandLists are changed so the exit save has new content to write.
    auto run = [&] {
        Settings s;
        std::pair<std::string, std::string> m;
        m.first = LoadSettingsAtStart(dir.file("quarn.INI"), s);
        s.Language = 2;
        s.CommandLists = {"changed"};
        m.second = SaveSettingsAtExit(dir.file("quarn.INI"), s);
        return m;
    };
    // Without root there is nothing to drop, so the session runs in this process.
    if (!asNobody || ::geteuid() != 0) return run();
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The group is dropped before the user, because after setuid the process could no longer
        // change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        const auto m = run();
        // Both messages go through the pipe joined by a NUL that the parent splits at; the exit
        // status tells whether the whole write succeeded.
        const std::string out = m.first + '\0' + m.second;
        ::_exit(::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0
                                                                                            : 1);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // Reads until end of file, which comes once the child exits and its write end is closed.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto nul = out.find('\0');
    // A child that failed before writing yields two empty messages, which the callers'
    // expectations then reject.
    if (nul == std::string::npos) return {};
    return {out.substr(0, nul), out.substr(nul + 1)};
}

// Expected start-up message: the path and the reason each on their own line, the reason followed
// by a full stop.
std::string StartMessage(const std::string& path, const std::string& reason) {
    return "The settings file could not be read:\n" + path + "\n" + reason +
           ".\n\nThe program runs on its default settings and will not write over that file: "
           "the settings of this session will not be saved.";
}

// Expected exit message after a failed start-up load; it gives only the path, not the reason.
std::string NotReadAtStart(const std::string& path) {
    return "The settings of this session were not saved: the settings file could not be read "
           "at start, and it is left as it was:\n" +
           path;
}

std::string NotWritten(const std::string& path, const std::string& reason) {
    return "The settings of this session were not saved:\n" + path + "\n" + reason + ".";
}

// Holds a known section and a foreign one; the link case checks that the foreign section survives
// the save.
const char* kContent = "[PelkaOptions]\nLanguage=1\n[Foreign]\nx=1\n";

} // namespace

TEST(SettingsFile, FirstStartWithoutAFileTellsNothingAndSaves) {
    TempDir dir;
    // With no file, both load and save stay silent and the save creates the file.
    const auto [start, exit] = Session(dir);
    EXPECT_EQ(start, "");
    EXPECT_EQ(exit, "");
    ProfileStore st;
    ASSERT_EQ(st.Load(dir.file("quarn.INI")), ProfileStore::LoadStatus::Ok);
    EXPECT_EQ(st.ReadInt("PelkaOptions", "Language", -1), 2);
}

TEST(SettingsFile, UnreadableFileIsToldAtStartAndLeftAloneAtExit) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> prepare;
        const char* reason;
        bool asNobody;
    } const cases[] = {
        {"folder in its place",
         [](const TempDir& d) {
             ::mkdir(d.file("quarn.INI").c_str(), 0700);
             // The entry inside keeps the folder non-empty, so the snapshot would show it being
             // removed or replaced.
             WriteFile(d.file("quarn.INI/inside"), kContent);
         },
         "Is a directory", false},
        {"no read permission",
         [](const TempDir& d) {
             WriteFile(d.file("quarn.INI"), kContent);
             ::chmod(d.file("quarn.INI").c_str(), 0200);
             // Root may read any file, so the folder and file go to uid 65534 and the session runs
             // as that user, for whom mode 0200 is write-only.
             if (::geteuid() == 0) {
                 ::chown(d.path().c_str(), 65534, 65534);
                 ::chown(d.file("quarn.INI").c_str(), 65534, 65534);
             }
         },
         "Permission denied", true},
        {"larger than a settings file can be",
         [](const TempDir& d) {
             WriteFile(d.file("quarn.INI"), kContent);
             // truncate extends the file to one byte over the limit without writing those bytes.
             ASSERT_EQ(::truncate(d.file("quarn.INI").c_str(), ProfileStore::kMaxFileBytes + 1), 0);
         },
         "File too large (more than 16 MiB)", false},
        {"link to a device",
         [](const TempDir& d) { ::symlink("/dev/null", d.file("quarn.INI").c_str()); },
         "Not a regular file", false},
        {"dangling link",
         [](const TempDir& d) { ::symlink("moved.INI", d.file("quarn.INI").c_str()); },
         "It is a symbolic link to moved.INI, which does not exist", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        const std::string before = Snapshot(dir.path());
        const auto [start, exit] = Session(dir, c.asNobody);
        EXPECT_EQ(start, StartMessage(dir.file("quarn.INI"), c.reason));
        // Each unreadable case ends in the same exit message, and the whole folder tree stays
        // unchanged.
        EXPECT_EQ(exit, NotReadAtStart(dir.file("quarn.INI")));
        EXPECT_EQ(Snapshot(dir.path()), before);
    }
}

TEST(SettingsFile, FileThatMayNotBeWrittenIsToldAtExitAndLeftAlone) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const TempDir&)> prepare;
        const char* reason; // "%" is the folder
    } const cases[] = {
        {"read-only file (a locked configuration)", false,
         [](const TempDir& d) {
             WriteFile(d.file("quarn.INI"), kContent);
             ::chmod(d.file("quarn.INI").c_str(), 0444);
         },
         "The file is read-only"},
        {"link to a file of another user", true,
         [](const TempDir& d) {
             WriteFile(d.file("passwd"), "root:x:0:0:root:/root:/bin/bash\n");
             ::chmod(d.file("passwd").c_str(), 0644);
             ::chown(d.file("passwd").c_str(), 65534, 65534);
             ::symlink(d.file("passwd").c_str(), d.file("quarn.INI").c_str());
         },
         "It is a symbolic link to %/passwd, which belongs to another user"},
        {"link to an own read-only file", false,
         [](const TempDir& d) {
             WriteFile(d.file("locked.INI"), kContent);
             ::chmod(d.file("locked.INI").c_str(), 0444);
             ::symlink("locked.INI", d.file("quarn.INI").c_str());
         },
         "It is a symbolic link to locked.INI, which is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        TempDir dir;
        c.prepare(dir);
        const std::string before = Snapshot(dir.path());
        const auto [start, exit] = Session(dir);
        // These files load at start without a message; only the exit save reports the refusal.
        EXPECT_EQ(start, "");
        std::string reason = c.reason;
        if (const auto at = reason.find('%'); at != std::string::npos)
            reason.replace(at, 1, dir.path());
        EXPECT_EQ(exit, NotWritten(dir.file("quarn.INI"), reason));
        EXPECT_EQ(Snapshot(dir.path()), before);
    }
}

TEST(SettingsFile, LinkToAnOwnFileIsSavedThroughAndKept) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("dotfiles").c_str(), 0700), 0);
    WriteFile(dir.file("dotfiles/quarn.INI"), kContent);
    // A relative link target, which must still be the link's text after the save.
    ASSERT_EQ(::symlink("dotfiles/quarn.INI", dir.file("quarn.INI").c_str()), 0);
    const auto [start, exit] = Session(dir);
    EXPECT_EQ(start, "");
    EXPECT_EQ(exit, "");
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("quarn.INI")), "dotfiles/quarn.INI");
    ProfileStore st;
    ASSERT_EQ(st.Load(dir.file("dotfiles/quarn.INI")), ProfileStore::LoadStatus::Ok);
    EXPECT_EQ(st.ReadInt("PelkaOptions", "Language", -1), 2);
    // The changed command list is stored under CommandLists as MBL0000.
    EXPECT_EQ(st.ReadString("CommandLists", "MBL0000", ""), "changed");
    // The foreign section from kContent survives the save unchanged.
    EXPECT_EQ(st.ReadInt("Foreign", "x", 0), 1);
}
