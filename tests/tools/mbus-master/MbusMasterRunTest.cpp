// "mbus-master run": the real tool runs script files against the real
// virtual bus (mbus-sim). What is checked: the bytes on the wire (its
// trace), the list lines it prints, the export file and the exit status.
#include "../../support/SimProcess.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const std::string kSamples = QP_SOURCE_DIR "/tools/mbus-master/samples/";
const std::string kPair = QP_SOURCE_DIR "/tools/mbus-sim/meters/pair.ini";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every line's cells between TABs.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');)
        cells.push_back(cell);
    return cells;
}

// A scratch folder for the outputs of one test.
class Scratch {
  public:
    Scratch() {
        char pattern[] = "/tmp/mbus-master-run-XXXXXX";
        if (mkdtemp(pattern)) dir_ = pattern;
    }
    ~Scratch() {
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

// A process with its standard output and error in files.
class Process {
  public:
    Process(std::vector<std::string> args, const std::string& out, const std::string& err) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }
    // The exit status (1000 + signal when killed), -1 when it did not end
    // within seconds; maxRssKb gets the process's peak resident memory.
    int Wait(int seconds = 60, long* maxRssKb = nullptr) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            int status = 0;
            rusage usage{};
            if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
                if (maxRssKb) *maxRssKb = usage.ru_maxrss;
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
};

class MasterRun : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(sim_.Start({"--fast", kPair}, true)); }
    std::vector<std::string> Args(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {MBUS_MASTER_EXE, "--port", sim_.Device(), "--dead-time",
                                        "0"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    // Runs the tool to its end.
    int Master(const std::vector<std::string>& args, long* maxRssKb = nullptr) {
        Process p(Args(args), dir_.Path("out"), dir_.Path("err"));
        return p.Wait(60, maxRssKb);
    }
    std::string Out() const { return ReadFile(dir_.Path("out")); }
    std::string Err() const { return ReadFile(dir_.Path("err")); }
    std::string Script(const std::string& name, const std::string& text) const {
        const std::string path = dir_.Path(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    Scratch dir_;
    qptest::SimProcess sim_;
};

// The sample script: every step's frame on the wire, one list line per
// transaction, and the lines of its export range in the export file.
TEST_F(MasterRun, SampleScriptPrintsEveryListLineAndExportsItsRange) {
    const std::string exported = dir_.Path("export.txt");
    ASSERT_EQ(Master({"--trace", "--export", exported, "run", kSamples + "readall.MBS"}), 0)
        << Err();
    const std::vector<std::string> lines = Lines(Out());
    ASSERT_EQ(lines.size(), 9u) << Out();
    EXPECT_EQ(lines[0], "Count\tTime\tRC\tRequest\tAnswer");
    const char* requests[] = {
        "SND_NKE:  C=40  A=01",
        "REQ_UD2: C=7B A=01",
        "REQ_UD2: C=7B A=02",
        "Select  : C=53 A=FD  CI=52  ID=12345678  Man=FFFF  Gen=FF  Med=FF",
        "REQ_UD2: C=7B A=FD",
        "SND_NKE:  C=40  A=FD",
        "Send Hex: 10 5B 02 5D 16",
        "SND_UD  : C=73 A=01  CI=50  Data=Application reset",
    };
    for (size_t i = 0; i < std::size(requests); ++i) {
        const std::vector<std::string> cells = Cells(lines[i + 1]);
        ASSERT_EQ(cells.size(), 5u) << lines[i + 1];
        EXPECT_EQ(cells[0], std::to_string(i + 1));
        EXPECT_EQ(cells[2], "1");
        EXPECT_EQ(cells[3], requests[i]);
    }
    EXPECT_NE(lines[2].find("12345678  QBX"), std::string::npos) << lines[2];
    EXPECT_NE(lines[7].find("12999999  QHX"), std::string::npos) << lines[7];
    // The wire: the frames in order, the SND_UD with CI 50h.
    std::vector<std::string> sent;
    for (const std::string& l : Lines(Err()))
        if (l.rfind("> ", 0) == 0) sent.push_back(l.substr(2));
    ASSERT_EQ(sent.size(), 8u) << Err();
    EXPECT_EQ(sent[0], "10 40 01 41 16");
    EXPECT_EQ(sent[6], "10 5B 02 5D 16");
    EXPECT_EQ(sent[7], "68 03 03 68 73 01 50 C4 16");
    // Every transaction lies in the range, each with its request line.
    const std::string text = ReadFile(exported);
    size_t requestLines = 0;
    for (const std::string& l : Lines(text))
        if (l.rfind("Request\t", 0) == 0) ++requestLines;
    EXPECT_EQ(requestLines, 8u) << text;
    EXPECT_NE(text.find("Application reset"), std::string::npos);
}

// A line the tool cannot use is named with its file and line number; the
// other steps run. A request without an answer makes the exit status 1.
TEST_F(MasterRun, BadLineIsReportedAndTheRestRuns) {
    const std::string path = Script("mixed.MBS", "5|1||\r\n99|1||\r\n5|9||\r\n");
    EXPECT_EQ(Master({"run", path}), 1);
    const std::string err = Err();
    EXPECT_NE(err.find(path + ", line 2: "), std::string::npos) << err;
    const std::vector<std::string> lines = Lines(Out());
    ASSERT_EQ(lines.size(), 3u) << Out();
    EXPECT_EQ(Cells(lines[1])[3], "REQ_UD2: C=7B A=01");
    EXPECT_EQ(Cells(lines[2])[3], "REQ_UD2: C=7B A=09");
    EXPECT_EQ(Cells(lines[2])[4], "Timeout ERROR");
}

// A script that cannot be read, and an export file that cannot be written.
TEST_F(MasterRun, UnreadableScriptAndUnwritableExportFail) {
    EXPECT_EQ(Master({"run", dir_.Path("none.MBS")}), 2);
    EXPECT_NE(Err().find(dir_.Path("none.MBS") + ": No such file or directory"), std::string::npos)
        << Err();
    EXPECT_EQ(Master({"--export", dir_.Path("no/dir/x.txt"), "run", kSamples + "allslaves.MBS"}),
              2);
    EXPECT_NE(Err().find("cannot write " + dir_.Path("no/dir/x.txt")), std::string::npos) << Err();
}

// Ctrl+C in a delay ends the run as Break does: at once, status 130, with
// the lines written so far.
TEST_F(MasterRun, InterruptInADelayEndsTheRun) {
    const std::string path = Script("wait.MBS", "5|1||\r\n14||600|\r\n5|2||\r\n");
    Process p(Args({"--repeat", "0", "run", path}), dir_.Path("out"), dir_.Path("err"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Lines(Out()).size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Lines(Out()).size(), 2u);
    kill(p.Pid(), SIGINT);
    EXPECT_EQ(p.Wait(10), 130);
    EXPECT_EQ(Lines(Out()).size(), 2u);
}

// Names in a folder, hidden ones included.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What is no script ends with the reason, before the memory goes: a file of
// 100 MB, a folder, and a device that never ends.
TEST_F(MasterRun, OversizedOrEndlessInputEndsWithItsReason) {
    const std::string big = dir_.Path("big.MBS");
    {
        std::ofstream out(big, std::ios::binary);
        out << "5|1||\r\n";
    }
    ASSERT_EQ(truncate(big.c_str(), 100L * 1024 * 1024), 0);
    const struct {
        std::string path, reason;
    } cases[] = {
        {big, "the file is larger than 64 MB"},
        {dir_.Path(""), "Is a directory"},
        {"/dev/zero", "the file is larger than 64 MB"},
    };
    for (const auto& c : cases) {
        long maxRssKb = 0;
        EXPECT_EQ(Master({"run", c.path}, &maxRssKb), 2) << c.path;
        EXPECT_EQ(Err(), "mbus-master: cannot read " + c.path + ": " + c.reason + "\n");
        EXPECT_LT(maxRssKb, 200 * 1024) << c.path;
        EXPECT_EQ(Lines(Out()).size(), 0u) << c.path;
    }
}

// The export file on a disk that fills up (a file size limit of the shell
// stands for it): the old export stays byte for byte, no temporary file is
// left, and the message names the file and the reason.
TEST_F(MasterRun, ExportOnAFullDiskKeepsTheOldFile) {
    const std::string exported = dir_.Path("export.txt");
    const std::string old = "the export of yesterday\r\n";
    std::ofstream(exported, std::ios::binary) << old;
    const std::string script = Script("reads.MBS", "1|||\r\n5|1||\r\n5|2||\r\n");
    // 8 blocks of 512 bytes: room for the printed lines, not for the export.
    std::string command = "trap '' XFSZ; ulimit -f 8; exec";
    for (const std::string& a : Args({"--repeat", "15", "--export", exported, "run", script}))
        command += " '" + a + "'";
    Process p({"/bin/sh", "-c", command}, dir_.Path("out"), dir_.Path("err"));
    EXPECT_EQ(p.Wait(), 2) << Err();
    EXPECT_EQ(Err(), "mbus-master: cannot write " + exported + ": File too large\n");
    EXPECT_EQ(Lines(Out()).size(), 31u); // the header and every transaction's line
    EXPECT_EQ(ReadFile(exported), old);
    EXPECT_EQ(Names(dir_.Path("")),
              (std::vector<std::string>{"err", "export.txt", "out", "reads.MBS"}));
}

// The gateway drops the connection in the middle of the run: the loss is
// told, the run goes on (the gateway is dialled again), and every
// transaction is printed and exported, the answered ones with their answers.
TEST_F(MasterRun, ConnectionDropInTheMiddlePrintsAndExportsEveryTransaction) {
    qptest::SimProcess tcp;
    ASSERT_TRUE(tcp.Start({"--tcp", "127.0.0.1:0", "--tcp-close-after", "90", kPair}, true));
    const std::string exported = dir_.Path("export.txt");
    const std::string script = Script("reads.MBS", "1|||\r\n5|1||\r\n");
    Process p({MBUS_MASTER_EXE, "--port", tcp.Device(), "--dead-time", "0", "--retries", "1",
               "--repeat", "8", "--export", exported, "run", script},
              dir_.Path("out"), dir_.Path("err"));
    EXPECT_EQ(p.Wait(), 2) << Err();
    EXPECT_NE(Err().find("mbus-master: " + tcp.Device() + ": connection closed by the gateway"),
              std::string::npos)
        << Err();
    const std::vector<std::string> lines = Lines(Out());
    ASSERT_EQ(lines.size(), 9u) << Out();
    std::vector<std::string> answered;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> cells = Cells(lines[i]);
        ASSERT_EQ(cells.size(), 5u) << lines[i];
        EXPECT_EQ(cells[0], std::to_string(i));
        if (cells[4].rfind("Long:", 0) == 0) answered.push_back(cells[0]);
    }
    // Some answered before the drop, some after it.
    EXPECT_GE(answered.size(), 2u) << Out();
    EXPECT_LT(answered.size(), 8u) << Out();
    EXPECT_EQ(answered.back(), "8") << Out();
    // The export has every transaction, and an answer with its records for
    // each answered one.
    const std::string text = ReadFile(exported);
    size_t requests = 0;
    std::vector<std::string> exportedAnswers;
    for (const std::string& l : Lines(text)) {
        const std::vector<std::string> cells = Cells(l);
        if (cells.empty()) continue;
        if (cells[0] == "Request") ++requests;
        if (cells[0] == "Answer" && cells.size() > 5 && cells[5] == "Long")
            exportedAnswers.push_back(cells[4]);
    }
    EXPECT_EQ(requests, 8u) << text;
    EXPECT_EQ(exportedAnswers, answered) << text;
}

} // namespace
