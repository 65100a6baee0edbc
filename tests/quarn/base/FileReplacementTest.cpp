// Every writer of a user's file on a disk that fills up half way: the old
// file stays byte for byte, no temporary file is left behind, and the reason
// is the system's. The disk is a write(2) that takes a few bytes and then
// fails with ENOSPC (the writers' own file layer), and for the workbook,
// which its library writes itself, a child process under a file size limit.
#include "base/FileReplacement.h"
#include "automation/PelkaScript.h"
#include "export/SpreadsheetFile.h"
#include "export/TransmissionExport.h"
#include "pelka/MBTelegram.h"
#include "presentation/TransactionStore.h"
#include "repeater/RepeaterList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

size_t gBudget = 0;

// Takes gBudget bytes, then fails as a full disk does.
ssize_t FullDiskWrite(int fd, const void* data, size_t size) {
    if (gBudget == 0) {
        errno = ENOSPC;
        return -1;
    }
    size = std::min(size, gBudget);
    gBudget -= size;
    return ::write(fd, data, size);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Folder {
  public:
    Folder() {
        char pattern[] = "/tmp/file-replacement-XXXXXX";
        if (::mkdtemp(pattern)) dir_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path Path(const std::string& name) const { return dir_ / name; }
    const fs::path& Dir() const { return dir_; }

  private:
    fs::path dir_;
};

// Two answered transactions, enough text for any budget below.
void FillStore(quarn::TransactionStore& store) {
    for (int i = 0; i < 20; ++i) {
        quarn::RequestRecord r;
        r.Bytes = {0x10, 0x5B, 0x01, 0x5C, 0x16};
        r.Text = "REQ_UD2: C=5B A=01";
        store.AddRequest(r);
        store.AnswerForAttempt(1).AnswerNumber = 1;
    }
}

struct Writer {
    const char* name;
    // Writes a new version of the file at path; "" or the reason.
    std::function<std::string(const std::string& path)> write;
};

std::vector<Writer> Writers() {
    return {
        {"text export",
         [](const std::string& path) {
             quarn::TransactionStore store;
             FillStore(store);
             return quarn::WriteTransmissionExportFile(path, store, quarn::AllTransactions(20),
                                                       quarn::ExportOptions{});
         }},
        {"text file (clipboard overflow, unwritten log)",
         [](const std::string& path) {
             return quarn::WriteTextFile(path, std::string(5000, 'x'));
         }},
        {"repeater list",
         [](const std::string& path) {
             const std::vector<quarn::RepeaterRow> rows(
                 50, quarn::RepeaterRow{"   12", "12345678", "ABC", "01", "07", "3"});
             return quarn::SaveRepeaterList(path, rows).error;
         }},
        {"script",
         [](const std::string& path) {
             quarn::PelkaScript script;
             for (int i = 0; i < 50; ++i)
                 script.AddStep(quarn::StepKind::ReqUd2, 0, i);
             return script.Save(path).error;
         }},
        {"log file start",
         [](const std::string& path) {
             quarn::TransactionStore store;
             return store.StartLog(path, quarn::ExportOptions{}) ? std::string() : store.LogError();
         }},
        {"export of a running script",
         [](const std::string& path) {
             quarn::TransactionStore store;
             FillStore(store);
             quarn::TransmissionExportWriter out;
             if (!out.Begin(path, quarn::ExportOptions{})) return out.Error();
             for (size_t i = 0; i < 20; ++i)
                 out.Add(static_cast<int64_t>(i) + 1, &store.Requests()[i],
                         store.Answers()[i].get());
             return out.Finish() ? std::string() : out.Error();
         }},
    };
}

class WritersOnAFullDisk : public ::testing::Test {
  protected:
    void TearDown() override { quarn::SetFileWriteFunction(nullptr); }
    Folder folder_;
};

TEST_F(WritersOnAFullDisk, OldFileStaysAndNoTemporaryFileIsLeft) {
    const std::string old = "the old file\r\nline 2\r\n";
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        const fs::path path = folder_.Path("target.txt");
        std::ofstream(path, std::ios::binary) << old;
        gBudget = 40; // the disk fills up inside the first lines
        quarn::SetFileWriteFunction(FullDiskWrite);
        EXPECT_EQ(w.write(path.string()), "No space left on device");
        EXPECT_EQ(ReadFile(path), old);
        EXPECT_EQ(Names(folder_.Dir()), std::vector<std::string>{"target.txt"});

        // A new file that cannot be written completely is not there at all.
        fs::remove(path);
        gBudget = 40;
        EXPECT_EQ(w.write(path.string()), "No space left on device");
        EXPECT_TRUE(Names(folder_.Dir()).empty());

        // With room the old file is replaced and nothing else stays.
        quarn::SetFileWriteFunction(nullptr);
        std::ofstream(path, std::ios::binary) << old;
        EXPECT_EQ(w.write(path.string()), "");
        EXPECT_NE(ReadFile(path), old);
        EXPECT_FALSE(ReadFile(path).empty());
        EXPECT_EQ(Names(folder_.Dir()), std::vector<std::string>{"target.txt"});
        fs::remove(path);
    }
}

// The workbook is written by its library: a child process whose files may
// not grow beyond 4 KiB stands for the full disk. The message is the
// system's reason, not the zip writer's code.
TEST_F(WritersOnAFullDisk, WorkbookKeepsTheOldOneAndSaysWhy) {
    const fs::path path = folder_.Path("MBExport.xlsx");
    const std::string old = "an old workbook";
    std::ofstream(path, std::ios::binary) << old;
    std::string text = "Address\tValue\tText";
    for (int i = 0; i < 3000; ++i)
        text += "\r\n" + std::to_string(i * 7919 % 10007) + "\t" + std::to_string(i * 31.7) +
                "\tmeter " + std::to_string(i * 104729);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string reason = quarn::WriteSpreadsheetFile(path.string(), text);
        (void)!::write(pipeFds[1], reason.data(), reason.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string reason;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        reason.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(reason, std::strerror(EFBIG));
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(Names(folder_.Dir()), std::vector<std::string>{"MBExport.xlsx"});

    // Without the limit the workbook replaces the old file.
    EXPECT_EQ(quarn::WriteSpreadsheetFile(path.string(), text), "");
    EXPECT_EQ(ReadFile(path).substr(0, 2), "PK");
    EXPECT_EQ(Names(folder_.Dir()), std::vector<std::string>{"MBExport.xlsx"});
}

// A link to the file: the file it names is replaced (with its permissions),
// the link stays. A folder is no file to replace.
TEST(FileReplacement, FollowsALinkKeepsPermissionsAndRefusesAFolder) {
    Folder folder;
    const fs::path real = folder.Path("real.txt"), link = folder.Path("link.txt");
    std::ofstream(real, std::ios::binary) << "old";
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, link);
    EXPECT_EQ(quarn::ReplaceFileWith(link.string(), "new"), "");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(real), "new");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(quarn::ReplaceFileWith(folder.Dir().string(), "x"), "Is a directory");
    EXPECT_EQ(Names(folder.Dir()), (std::vector<std::string>{"link.txt", "real.txt"}));
}

} // namespace
