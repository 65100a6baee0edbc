#include "config/ProfileStore.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using quarn::ProfileStore;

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

} // namespace

TEST(ProfileStore, ReadsIntegersLikeTheClassicReader) {
    ProfileStore st;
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
    for (const Case& c : cases)
        EXPECT_EQ(st.ReadInt("S", c.key, 99), c.expected) << c.key;
    EXPECT_EQ(st.ReadInt("NoSection", "a", -5), -5);
}

TEST(ProfileStore, StringsEmptyValuesCaseAndUnknownContent) {
    ProfileStore st;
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
    EXPECT_EQ(st.ReadString("other", "Keep", ""), "me");

    st.WriteString("mine", "NEW", "v");
    st.WriteInt("Mine", "dup", -3);
    st.WriteString("Brand New", "k", "x\ny");
    const std::string text = st.Text();
    EXPECT_NE(text.find("; leading comment"), std::string::npos);
    EXPECT_NE(text.find("# note"), std::string::npos);
    EXPECT_NE(text.find("keep=me"), std::string::npos);
    EXPECT_NE(text.find("Dup=-3\nDup=second"), std::string::npos);
    EXPECT_NE(text.find("[Mine]"), std::string::npos);
    EXPECT_EQ(text.find("[mine]"), std::string::npos); // existing section reused
    EXPECT_NE(text.find("[Brand New]\nk=x y\n"), std::string::npos);
}

TEST(ProfileStore, ValuesSurviveARoundTripExactly) {
    const std::string values[] = {"00 ", " lead", "\"quoted\"", "'", "a=b", "ümläut °µ", ""};
    ProfileStore st;
    for (std::size_t i = 0; i < std::size(values); ++i)
        st.WriteString("S", "k" + std::to_string(i), values[i]);
    ProfileStore back;
    back.Parse(st.Text());
    for (std::size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(back.ReadString("S", "k" + std::to_string(i), "?"), values[i]);
}

TEST(ProfileStore, LongStringsAreCutToTheBuffer) {
    ProfileStore st;
    st.WriteString("S", "long", std::string(5000, 'x'));
    st.WriteString("S", "utf8", std::string(4094, 'x') + "é"); // é would straddle byte 4095
    EXPECT_EQ(st.ReadString("S", "long", "").size(), 4095u);
    EXPECT_EQ(st.ReadString("S", "utf8", ""), std::string(4094, 'x'));
}

TEST(ProfileStore, SaveIsOwnerOnlyAndLoadTellsMissingFromUnreadable) {
    TempDir dir;
    const std::string path = dir.file("quarn.INI");
    ProfileStore st;
    EXPECT_EQ(st.Load(path), ProfileStore::LoadStatus::Missing);
    st.WriteInt("S", "k", 7);
    ASSERT_TRUE(st.Save(path));
    struct stat sb {};
    ASSERT_EQ(::stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    ProfileStore back;
    EXPECT_EQ(back.Load(path), ProfileStore::LoadStatus::Ok);
    EXPECT_EQ(back.ReadInt("S", "k", 0), 7);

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
    EXPECT_EQ(ReadFile(path), "[S]\nk=old\n");

    // An abandoned save reports failure and changes nothing either.
    EXPECT_FALSE(st.Save(path, [](const std::string& temp) {
        EXPECT_NE(ReadFile(temp).find("k=new"), std::string::npos);
        return false;
    }));
    EXPECT_EQ(ReadFile(path), "[S]\nk=old\n");

    ASSERT_TRUE(st.Save(path));
    EXPECT_EQ(ReadFile(path), "[S]\nk=new\n");
}

TEST(ProfileStore, SaveThroughALinkReplacesTheTarget) {
    TempDir dir;
    WriteFile(dir.file("real.INI"), "[S]\nk=1\n");
    ASSERT_EQ(::symlink(dir.file("real.INI").c_str(), dir.file("quarn.INI").c_str()), 0);
    ProfileStore st;
    ASSERT_EQ(st.Load(dir.file("quarn.INI")), ProfileStore::LoadStatus::Ok);
    st.WriteInt("S", "k", 2);
    ASSERT_TRUE(st.Save(dir.file("quarn.INI")));
    struct stat sb {};
    ASSERT_EQ(::lstat(dir.file("quarn.INI").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
    EXPECT_EQ(ReadFile(dir.file("real.INI")), "[S]\nk=2\n");
}
