// "mbus-master run": the real tool runs script files against the real
// virtual bus (mbus-sim). What is checked: the bytes on the wire (its
// trace), the list lines it prints, the export file and the exit status.
#include "../../support/SimProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // within seconds.
    int Wait(int seconds = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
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
    int Master(const std::vector<std::string>& args) {
        Process p(Args(args), dir_.Path("out"), dir_.Path("err"));
        return p.Wait();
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

} // namespace
