/*
 * Tests pin down how ProfileStore parses INI text, reads integers and strings with defaults,
 * writes values while keeping lines it does not manage, and saves to disk. Parse or Load fills a
 * store. ReadInt and ReadString look sections and keys up without regard to case, and the first of
 * duplicate keys wins. WriteInt and WriteString change the first matching entry or add a section,
 * and Text renders everything with LF line ends. Save writes a temporary file beside the target,
 * which an optional callback may inspect or veto before it replaces the target, and an optional
 * string receives the reason a save was refused.
 */
#include "config/ProfileStore.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using quarn::ProfileStore;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, so a
// comparison against it fails instead of throwing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(ProfileStore, ReadsIntegersLikeTheClassicReader) {
    ProfileStore st;
    // Reading follows the classic rules: leading blanks are skipped, an optional sign is taken,
    // and decimal digits are read up to the first non-digit. So "-17xyz" gives -17 and "12 34"
    // gives 12, "0x1F" stops at the x and gives 0, and "abc" gives 0 rather than the default.
    st.Parse("[S]\n"
             "a=  42\n"
             "b=-17xyz\n"
             "c=+8\n"
             "d=abc\n"
             "e=\n"
             "f=0x1F\n"
             "g=4294967297\n"
             "h=12 34\n");
    struct Case {
        const char* key;
        int expected;
    } cases[] = {
        {"a", 42}, {"b", -17},      {"c", 8}, {"d", 0}, {"e", 99}, // empty value: the default
        {"f", 0},  {"g", 1},                                       // wraps modulo 2^32
        {"h", 12}, {"missing", 99},
    };
    // 4294967297 is 2^32 + 1, so wrapping modulo 2^32 leaves 1; only a missing key or an empty
    // value falls back to 99.
    for (const Case& c : cases)
        EXPECT_EQ(st.ReadInt("S", c.key, 99), c.expected) << c.key;
    // A missing section falls back to the default just as a missing key does.
    EXPECT_EQ(st.ReadInt("NoSection", "a", -5), -5);
}

TEST(ProfileStore, StringsEmptyValuesCaseAndUnknownContent) {
    ProfileStore st;
    // CRLF line ends, comments outside any section and a repeated key check that parsing keeps
    // every line for Text().
    st.Parse("; leading comment\r\n"
             "[Other]\r\n"
             "keep = me \r\n"
             "# note\r\n"
             "[Mine]\r\n"
             "Empty=\r\n"
             "Dup=first\r\n"
             "Dup=second\r\n");
    EXPECT_EQ(st.ReadString("mine", "EMPTY", "def"), "");     // present and empty
    EXPECT_EQ(st.ReadString("Mine", "absent", "def"), "def"); // missing
    EXPECT_EQ(st.ReadString("MINE", "dup", ""), "first");     // first one wins
    // The blanks around "me" are trimmed on read.
    EXPECT_EQ(st.ReadString("other", "Keep", ""), "me");

    // Section names match regardless of case, so NEW goes into the existing [Mine] and no [mine]
    // is added.
    st.WriteString("mine", "NEW", "v");
    // Only the first Dup is rewritten; the second keeps its value, as the expected
    // "Dup=-3\nDup=second" shows.
    st.WriteInt("Mine", "dup", -3);
    // A newline inside a value is written as a blank, so the value stays on one line as "x y".
    st.WriteString("Brand New", "k", "x\ny");
    const std::string text = st.Text();
    EXPECT_NE(text.find("; leading comment"), std::string::npos);
    EXPECT_NE(text.find("# note"), std::string::npos);
    // Rendering drops the blanks around "=" and the trailing blank even of an entry that was not
    // written.
    EXPECT_NE(text.find("keep=me"), std::string::npos);
    EXPECT_NE(text.find("Dup=-3\nDup=second"), std::string::npos);
    EXPECT_NE(text.find("[Mine]"), std::string::npos);
    EXPECT_EQ(text.find("[mine]"), std::string::npos); // existing section reused
    EXPECT_NE(text.find("[Brand New]\nk=x y\n"), std::string::npos);
}

TEST(ProfileStore, ValuesSurviveARoundTripExactly) {
    // Each value must come back unchanged through Text and Parse, including leading and trailing
    // blanks that a plain read of "keep = me " would trim.
    const std::string values[] = {"00 ", " lead", "\"quoted\"", "'", "a=b", "ümläut °µ", ""};
    ProfileStore st;
    for (std::size_t i = 0; i < std::size(values); ++i)
        st.WriteString("S", "k" + std::to_string(i), values[i]);
    ProfileStore back;
    back.Parse(st.Text());
    for (std::size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(back.ReadString("S", "k" + std::to_string(i), "?"), values[i]);
}

// What a save writes is what the next save writes again: content the store
// does not manage does not change from one run to the next.
TEST(ProfileStore, SavedTextIsStable) {
    ProfileStore st;
    // Lone CRs, CRLF pairs, a line that is neither section nor key, and a last line without a
    // newline all come out as LF-terminated lines, so a second Parse and Text gives the same
    // bytes.
    st.Parse("; note\r\r\r\n[S]\r\nk=1\r\r\nstray line\r\r\n[T]");
    const std::string once = st.Text();
    EXPECT_EQ(once, "; note\n[S]\nk=1\nstray line\n[T]\n");
    ProfileStore again;
    again.Parse(once);
    EXPECT_EQ(again.Text(), once);
}

TEST(ProfileStore, LongStringsAreCutToTheBuffer) {
    ProfileStore st;
    // Stored values are cut to 4095 bytes, and a UTF-8 sequence that would cross that limit is
    // dropped whole: 4094 x plus the two bytes of é would end at byte 4096, so only the 4094 x
    // remain.
    st.WriteString("S", "long", std::string(5000, 'x'));
    st.WriteString("S", "utf8", std::string(4094, 'x') + "é"); // é would straddle byte 4095
    EXPECT_EQ(st.ReadString("S", "long", "").size(), 4095u);
    EXPECT_EQ(st.ReadString("S", "utf8", ""), std::string(4094, 'x'));
}

TEST(ProfileStore, SaveIsOwnerOnlyAndLoadTellsMissingFromUnreadable) {
    TempDir dir;
    const std::string path = dir.file("quarn.INI");
    ProfileStore st;
    // A path that does not exist reports Missing, which is kept apart from Unreadable below.
    EXPECT_EQ(st.Load(path), ProfileStore::LoadStatus::Missing);
    st.WriteInt("S", "k", 7);
    ASSERT_TRUE(st.Save(path));
    struct stat sb {};
    ASSERT_EQ(::stat(path.c_str(), &sb), 0);
    // Only the permission bits are compared: the saved file must be exactly owner read and write.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    ProfileStore back;
    EXPECT_EQ(back.Load(path), ProfileStore::LoadStatus::Ok);
    EXPECT_EQ(back.ReadInt("S", "k", 0), 7);

    // A folder, a dangling link and, unless running as root (who may read any file), a file with
    // mode 0 all report Unreadable, not Missing.
    EXPECT_EQ(back.Load(dir.path()), ProfileStore::LoadStatus::Unreadable); // a folder
    ::symlink("nowhere", dir.file("dangling").c_str());
    EXPECT_EQ(back.Load(dir.file("dangling")), ProfileStore::LoadStatus::Unreadable);
    if (::geteuid() != 0) {
        ::chmod(path.c_str(), 0);
        EXPECT_EQ(back.Load(path), ProfileStore::LoadStatus::Unreadable);
        ::chmod(path.c_str(), 0600);
    }
}

TEST(ProfileStore, InterruptedSaveLeavesThePreviousFile) {
    TempDir dir;
    const std::string path = dir.file("quarn.INI");
    WriteFile(path, "[S]\nk=old\n");

    ProfileStore st;
    ASSERT_EQ(st.Load(path), ProfileStore::LoadStatus::Ok);
    st.WriteString("S", "k", "new");
    // The process dies after the new content is complete but before it
    // replaces the file.
    EXPECT_EXIT(st.Save(path, [](const std::string&) -> bool { ::_exit(3); }),
                ::testing::ExitedWithCode(3), "");
    // EXPECT_EXIT runs the save in a child process that dies inside the callback, so the file seen
    // here must still hold the old content.
    EXPECT_EQ(ReadFile(path), "[S]\nk=old\n");

    // An abandoned save reports failure and changes nothing either.
    EXPECT_FALSE(st.Save(path, [](const std::string& temp) {
        // The callback receives the path of the finished temporary file before the target is
        // replaced; returning false abandons the save.
        EXPECT_NE(ReadFile(temp).find("k=new"), std::string::npos);
        return false;
    }));
    EXPECT_EQ(ReadFile(path), "[S]\nk=old\n");

    ASSERT_TRUE(st.Save(path));
    EXPECT_EQ(ReadFile(path), "[S]\nk=new\n");
}

TEST(ProfileStore, SaveThroughALinkReplacesTheTarget) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("dotfiles").c_str(), 0700), 0);
    const std::string target = dir.file("dotfiles/real.INI");
    WriteFile(target, "[S]\nk=1\n");
    ASSERT_EQ(::symlink(target.c_str(), dir.file("quarn.INI").c_str()), 0);
    ProfileStore st;
    ASSERT_EQ(st.Load(dir.file("quarn.INI")), ProfileStore::LoadStatus::Ok);
    st.WriteInt("S", "k", 2);
    std::string why = "stale";
    // An empty callback means no check; the reason string is overwritten on success too, which is
    // why it starts as "stale".
    ASSERT_TRUE(st.Save(dir.file("quarn.INI"), {}, &why));
    EXPECT_EQ(why, "");
    struct stat sb {};
    // lstat looks at the link itself, which must still be a link after the save wrote through it.
    ASSERT_EQ(::lstat(dir.file("quarn.INI").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
    EXPECT_EQ(ReadFile(target), "[S]\nk=2\n");
    // The temporary file was made beside the target and is gone.
    std::size_t entries = 0;
    // Counts entries other than real.INI in the target's folder; none may remain once the
    // temporary file is gone.
    for (const auto& e : std::filesystem::directory_iterator(dir.file("dotfiles")))
        entries += e.path().filename() == "real.INI" ? 0 : 1;
    EXPECT_EQ(entries, 0u);
}

// Save() replaces only a regular file that the user owns and may write, be it
// the file itself or a link's target; anything else stays byte for byte.
TEST(ProfileStore, SaveRefusesWhatTheUserHasNotGivenToWrite) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;                              // chown to another user
        std::function<void(const TempDir&)> prepare; // makes quarn.INI
        const char* why;                             // reason; "%" is the folder
    } const cases[] = {
        {"read-only file", false,
         [](const TempDir& d) {
             WriteFile(d.file("quarn.INI"), "[S]\nk=locked\n");
             ::chmod(d.file("quarn.INI").c_str(), 0444);
         },
         "the file is read-only"},
        {"file of another user", true,
         [](const TempDir& d) {
             WriteFile(d.file("quarn.INI"), "[S]\nk=theirs\n");
             ASSERT_EQ(::chown(d.file("quarn.INI").c_str(), 65534, 65534), 0);
         },
         "the file belongs to another user"},
        {"folder", false, [](const TempDir& d) { ::mkdir(d.file("quarn.INI").c_str(), 0700); },
         "Is a directory"},
        {"link to another user's file", true,
         [](const TempDir& d) {
             WriteFile(d.file("passwd"), "root:x:0:0:root:/root:/bin/bash\n");
             ::chmod(d.file("passwd").c_str(), 0644);
             ASSERT_EQ(::chown(d.file("passwd").c_str(), 65534, 65534), 0);
             ::symlink(d.file("passwd").c_str(), d.file("quarn.INI").c_str());
         },
         "it is a symbolic link to %/passwd, which belongs to another user"},
        {"link to a device", false,
         [](const TempDir& d) { ::symlink("/dev/null", d.file("quarn.INI").c_str()); },
         "it is a symbolic link to /dev/null, which is not a regular file"},
        {"link to a folder", false,
         [](const TempDir& d) {
             ::mkdir(d.file("sub").c_str(), 0700);
             ::symlink("sub", d.file("quarn.INI").c_str());
         },
         "it is a symbolic link to sub, which is not a regular file"},
        {"link to an own read-only file", false,
         [](const TempDir& d) {
             WriteFile(d.file("locked.INI"), "[S]\nk=locked\n");
             ::chmod(d.file("locked.INI").c_str(), 0400);
             ::symlink("locked.INI", d.file("quarn.INI").c_str());
         },
         "it is a symbolic link to locked.INI, which is read-only"},
        {"dangling link", false,
         [](const TempDir& d) { ::symlink("gone.INI", d.file("quarn.INI").c_str()); },
         "it is a symbolic link to gone.INI, which does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root may give a file to another user, so those cases are skipped otherwise.
        if (c.needsRoot && !root) continue;
        TempDir dir;
        c.prepare(dir);
        // The inode is part of the snapshot, so a file replaced by a new one with the same content
        // and mode would still show as changed.
        auto snapshot = [&] {
            // Every entry of the folder with its type, mode, owner and content.
            std::string all;
            for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
                struct stat sb {};
                ::lstat(e.path().c_str(), &sb);
                all += e.path().filename().string() + " " + std::to_string(sb.st_mode) + " " +
                       std::to_string(sb.st_uid) + " " + std::to_string(sb.st_ino) + "\n";
                if (S_ISREG(sb.st_mode)) all += ReadFile(e.path()) + "\n";
            }
            return all;
        };
        const std::string before = snapshot();
        ProfileStore st;
        // The store has content to write, so only a refusal can leave the folder as it was.
        st.WriteString("S", "k", "overwritten");
        std::string why;
        EXPECT_FALSE(st.Save(dir.file("quarn.INI"), {}, &why));
        std::string expected = c.why;
        if (const auto at = expected.find('%'); at != std::string::npos)
            expected.replace(at, 1, dir.path());
        EXPECT_EQ(why, expected);
        EXPECT_EQ(snapshot(), before);
    }
}
