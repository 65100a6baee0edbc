// The real mbus-master process against the real virtual bus (mbus-sim) on a
// pseudo-terminal.
#include "FrameText.h"

#include "../../support/SimProcess.h"
#include "pelka/MBTelegram.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The meter file every Sim opens unless a test passes its own; the pseudo-terminal fixture and
// most single-meter tests read from it.
const std::string kMeters = QP_SOURCE_DIR "/tests/quarn/engine/meters/engine.ini";

// status keeps -1 when the pipes cannot be made or the spawn fails; otherwise it is the exit code,
// or 1000 plus the signal number.
struct Result {
    int status = -1;
    std::string out, err;
};

// Splits on '\n' only, so a '\r' stays in the line; a final newline adds no empty line and text
// after the last newline still counts: "a\nb" gives {"a","b"}, "a\n" gives {"a"}, "" gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Counts matches that do not overlap, because the search resumes after each whole match: "aaa"
// holds "aa" once, and "> 10\n> 20" holds "> " twice.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

// Runs a program to its end. watch sees the standard error read so far and the
// process id after each piece (to break it or pull its device away).
Result Exec(const std::vector<std::string>& args,
            const std::function<void(const std::string& err, pid_t pid)>& watch = {},
            int seconds = 60) {
    Result r;
    int out[2], err[2];
    // With no pipes nothing is spawned and the Result comes back with status -1 and empty texts.
    if (pipe(out) != 0 || pipe(err) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child writes into the pipes' write ends; it drops its copies of the read ends so that
    // only this process holds them.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    // A copy, because posix_spawn takes non-const char* and std::string::data gives one only on a
    // non-const string.
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] must be a path to the program, such as
    // MBUS_MASTER_EXE.
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops its write ends so that read returns 0 once the child has closed its own;
    // without this the loop below would never see end of file and would run until the deadline.
    close(out[1]);
    close(err[1]);
    if (spawned == 0) {
        // Both pipes are read in one poll loop, so a child that fills one pipe is never blocked
        // while this side waits on the other.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // Reading stops when both pipes reach end of file or when the time runs out, whichever
        // comes first.
        while ((fds[0].fd >= 0 || fds[1].fd >= 0) && std::chrono::steady_clock::now() < until) {
            // The 100 ms timeout makes the loop check the deadline again even while the child is
            // silent.
            if (poll(fds, 2, 100) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                // End of file or a read error retires the descriptor; poll skips entries whose fd
                // is negative, and the loop ends once both are -1.
                if (n <= 0) {
                    fds[i].fd = -1;
                    continue;
                }
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
                // watch runs only after a piece of standard error, with everything read so far, so
                // a test can count trace lines such as "> " and then signal the child or stop its
                // simulator.
                if (i == 1 && watch) watch(r.err, pid);
            }
        }
        int status = 0;
        // Reaps the child whether or not its output was read to the end.
        waitpid(pid, &status, 0);
        // Killed by a signal: not to be taken for the tool's own 130 after Break.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    close(out[0]);
    close(err[0]);
    return r;
}

// One mbus-sim (line timing off unless asked for, its messages dropped) with
// a meter file.
class Sim : public qptest::SimProcess {
  public:
    // fast = false leaves out --fast, for the timing test that needs the simulator's line timing.
    explicit Sim(const std::string& meters = kMeters, bool fast = true) {
        if (fast)
            Start({"--fast", meters}, true);
        else
            Start({meters}, true);
    }
};

// mbus-master on a simulator's device, no echo on a pseudo-terminal.
Result MasterOn(const Sim& sim, const std::vector<std::string>& args,
                const std::function<void(const std::string&, pid_t)>& watch = {},
                int seconds = 60) {
    // Every run gets the simulator's device and a dead time of 0 ahead of the test's own
    // arguments, so those arguments come after the port options on the command line.
    std::vector<std::string> all = {MBUS_MASTER_EXE, "--port", sim.Device(), "--dead-time", "0"};
    all.insert(all.end(), args.begin(), args.end());
    return Exec(all, watch, seconds);
}

class MbusMaster : public ::testing::Test {
  protected:
    // The fixture's Sim has already started in the constructor; an empty device means it did not
    // come up, and the test stops here.
    void SetUp() override { ASSERT_FALSE(sim_.Device().empty()); }

    Result Master(const std::vector<std::string>& args,
                  const std::function<void(const std::string&, pid_t)>& watch = {}) {
        return MasterOn(sim_, args, watch);
    }

    // Built anew for each test, with kMeters and --fast.
    Sim sim_;
};

// The frames the trace shows as received ("< " lines).
std::vector<std::vector<uint8_t>> TracedAnswers(const std::string& err) {
    // "< -" is the trace line for a request that got no answer, so it is skipped; a line that
    // fails to parse is reported, but its bytes are kept so the count still matches the trace.
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& line : Lines(err)) {
        if (line.rfind("< ", 0) != 0 || line == "< -") continue;
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(mbusdecode::ParseHexLine(line.substr(2), bytes, error)) << line;
        frames.push_back(bytes);
    }
    return frames;
}

// The requests the trace shows ("> " lines), without the marker.
std::vector<std::string> TracedRequests(const std::string& err) {
    // Each entry is the hex text of one frame as it was sent, for instance "10 7B 09 84 16".
    std::vector<std::string> requests;
    for (const auto& line : Lines(err))
        if (line.rfind("> ", 0) == 0) requests.push_back(line.substr(2));
    return requests;
}

TEST_F(MbusMaster, ReadPrintsEveryAnswerAsMbusDecodeDoes) {
    // The heat meter, then the water meter, whose first answer announces more
    // records (DIF 1Fh): the follow-up REQ_UD2 fetches them.
    const Result r = Master({"--trace", "read", "1", "read", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Short frames start with 10h: one REQ_UD2 for address 1, one for address 2, and the follow-up
    // that fetches the water meter's further records.
    EXPECT_EQ(Count(r.err, "> 10 "), 3u) << r.err;
    const auto frames = TracedAnswers(r.err);
    ASSERT_EQ(frames.size(), 3u) << r.err;
    std::string expected;
    for (const auto& frame : frames) {
        MBTelegram t;
        std::string error;
        // Decoding each traced answer with the library and joining the texts gives exactly what
        // the tool must print, so standard output may hold nothing else.
        ASSERT_TRUE(mbusdecode::DecodeFrame(frame, t, error)) << error;
        expected += mbusdecode::AnswerText(t);
    }
    EXPECT_EQ(r.out, expected);

    const auto lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    // The heat meter at address 1 answers first; its header line starts the output.
    EXPECT_EQ(lines[0].rfind("Long:  C=08  A=01  CI=72  26000001  QHX", 0), 0u) << lines[0];
    for (const char* row :
         {"0\t0\t0\tINT4\t1000\tInst.\tEnergy [kWh]",
          "0\t0\t0\tBCD4\t064500\tInst.\tFlow Temperature [m°C]",
          "0\t0\t0\tINT4\t14.12.2026 10:30\tInst.\tTime Point [Date+Time]",
          "0\t0\t1\tINT4\t784\tInst.\tEnergy [kWh]", "0\t2\t0\tINT4\t100\tInst.\tEnergy [kWh]",
          "0\t0\t2\tBCD8\t00008500\tInst.\tVolume [l]"})
        EXPECT_NE(r.out.find(std::string("\n") + row + "\n"), std::string::npos) << row << "\n"
                                                                                 << r.out;
    // Exactly one answer is printed under the LongF header, and it is not the first output line.
    EXPECT_EQ(Count(r.out, "\nLongF:"), 1u) << r.out;
}

TEST_F(MbusMaster, JsonIsOneObjectPerAnswerAndLine) {
    const Result r = Master({"--json", "--trace", "read", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto frames = TracedAnswers(r.err);
    const auto lines = Lines(r.out);
    // One JSON line per answer: the first REQ_UD2 to address 2 and its follow-up.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    ASSERT_EQ(frames.size(), 2u) << r.err;
    const std::string sourceKey = "{\"source\":\"";
    for (size_t i = 0; i < lines.size(); ++i) {
        // The source is the request as the transmission list shows it.
        ASSERT_EQ(lines[i].rfind(sourceKey + "REQ_UD2: C=", 0), 0u) << lines[i];
        // The source ends at the first quote after the key; the text in between is passed back to
        // AnswerJson, so every field except the source itself is checked against the library's
        // JSON.
        const size_t end = lines[i].find('"', sourceKey.size());
        const std::string source = lines[i].substr(sourceKey.size(), end - sourceKey.size());
        // Both requests, the first and the follow-up, name address 2.
        EXPECT_EQ(source.substr(source.size() - 5), " A=02");
        MBTelegram t;
        std::string error;
        ASSERT_TRUE(mbusdecode::DecodeFrame(frames[i], t, error)) << error;
        EXPECT_EQ(lines[i], mbusdecode::AnswerJson(t, source));
        EXPECT_NE(lines[i].find("\"id\":\"27000002\""), std::string::npos) << lines[i];
    }
    // The first answer announces more records, which is the reason for the second request.
    EXPECT_NE(lines[0].find("\"moreRecordsFollow\":1"), std::string::npos) << lines[0];
}

TEST_F(MbusMaster, CommandsPrintWhatCameBack) {
    struct Case {
        std::vector<std::string> args;
        int status;
        // For standard output this is a prefix only, because the decoded records that follow are
        // checked by other tests.
        std::string outStart; // standard output begins with it
        std::string errPart;  // standard error holds it
    };
    // The status is 0 for answered or broadcast requests and 1 when a request finds nobody.
    const Case cases[] = {
        {{"nke", "1"}, 0, "E5\n\n", ""},
        {{"ud1", "7"}, 0, "E5\n\n", ""},
        {{"send", "10 40 01 41 16"}, 0, "E5\n\n", ""},
        {{"send", "105B015C16"}, 0, "Long:  C=08  A=01  CI=72  26000001  QHX", ""},
        {{"select", "26000001", "read", "253"}, 0, "E5\n\nLong:  C=08  A=01  CI=72  26000001", ""},
        {{"select", "26000001.QHX.12.04", "read", "253"}, 0, "E5\n\nLong:  C=08  A=01", ""},
        // Nobody is selected: the run ends before the read.
        {{"--retries", "1", "select", "26000009", "read", "253"},
         1,
         "",
         "Select  : C=53 A=FD  CI=52  ID=26000009  Man=FFFF  Gen=FF  Med=FF: Timeout ERROR "
         "(1 attempt)"},
        // Nobody answers a broadcast, and that is no error.
        {{"nke", "255"}, 0, "", "SND_NKE:  C=40  A=FF: Broadcast: no answer expected"},
    };
    for (const auto& c : cases) {
        const Result r = Master(c.args);
        // The joined arguments name the case in any failure message.
        std::string name;
        for (const auto& a : c.args)
            name += a + " ";
        EXPECT_EQ(r.status, c.status) << name << "\n" << r.err;
        // An empty outStart must mean empty output: a prefix check on "" would pass for any
        // output.
        if (c.outStart.empty()) {
            EXPECT_EQ(r.out, "") << name;
        } else {
            EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart) << name << "\n" << r.out;
        }
        // An empty errPart matches any standard error, because find("") returns 0.
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << name << "\n" << r.err;
    }
}

// A meter file of its own in a temporary folder.
class MeterFile {
  public:
    explicit MeterFile(const std::string& text) {
        char dir[] = "/tmp/mbus-master-test-XXXXXX";
        // When mkdtemp fails both paths stay empty, Path() gives "", and the destructor removes
        // nothing.
        if (mkdtemp(dir) == nullptr) return;
        dir_ = dir;
        path_ = dir_ + "/meters.ini";
        std::ofstream(path_) << text;
    }
    // The file goes first, because rmdir removes only an empty folder.
    ~MeterFile() {
        if (!path_.empty()) std::remove(path_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    const std::string& Path() const { return path_; }

  private:
    std::string dir_, path_;
};

// A meter that answers 150 ms after a request, well inside 330 bit times +
// 50 ms, on a bus with line timing and the default set (2400 Bd, DT 11, three
// attempts): heard at the first attempt after the 17 bytes of a selection as
// after the 5 of a REQ_UD2.
TEST(MbusMasterTiming, LateMeterIsHeardAfterALongRequest) {
    // The meter answers 150 ms late; the test asks whether the master still waits long enough
    // after a long and a short request.
    const MeterFile meters("[late]\naddress = 7\nid = 26000007\nmanufacturer = QHX\n"
                           "delay_ms = 150\ndata = 04 06 E8 03 00 00\n");
    // Line timing stays on here, so the transfer time of the 17-byte selection really passes
    // before the meter answers.
    Sim sim(meters.Path(), false);
    ASSERT_FALSE(sim.Device().empty());
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> requests; // the beginnings of what was sent
    };
    // A selection needs two requests, a single read needs one; the selection's ID 26000007 appears
    // least significant byte first.
    const Case cases[] = {
        {{"select", "26000007", "read", "253"}, {"68 0B 0B 68 53 FD 52 07 00 00 26", "10 7B FD"}},
        {{"read", "7"}, {"10 7B 07"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        // Without --dead-time 0 and without --retries, so the tool's defaults are the ones under
        // test.
        std::vector<std::string> args = {MBUS_MASTER_EXE, "--port", sim.Device(), "--trace"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Exec(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto requests = TracedRequests(r.err);
        ASSERT_EQ(requests.size(), c.requests.size()) << r.err;
        // rfind with position 0 is a prefix check: each sent frame must start with the expected
        // bytes.
        for (size_t i = 0; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].rfind(c.requests[i], 0), 0u) << requests[i];
        EXPECT_NE(r.out.find("Long:  C=08  A=07  CI=72  26000007  QHX"), std::string::npos)
            << r.out;
    }
}

// The meter keeps the frame-count bit. Every run of the master starts with the
// same bit, so a second run gets the first run's answer again; here its first
// request even goes unanswered, and the repetition with the same bit still
// gets that answer. The next request toggles the bit and gets the next answer.
TEST(MbusMasterFrameCountBit, SameBitGetsTheSameAnswerAndAToggledOneTheNext) {
    // The meter leaves some requests unanswered, so the first request of the second run goes
    // unanswered and is repeated.
    const MeterFile meters("[lossy]\naddress = 9\nid = 26000009\nmanufacturer = QHX\n"
                           "drop_every = 2\ndata = 04 06 E8 03 00 00\n");
    Sim sim(meters.Path());
    ASSERT_FALSE(sim.Device().empty());
    // A first run sets the meter's state: one answer to a REQ_UD2 with C=7B.
    const Result first = MasterOn(sim, {"--trace", "read", "9"});
    ASSERT_EQ(first.status, 0) << first.err;
    const auto before = TracedAnswers(first.err);
    ASSERT_EQ(before.size(), 1u) << first.err;

    const Result second = MasterOn(sim, {"--trace", "read", "9", "read", "9"});
    ASSERT_EQ(second.status, 0) << second.err;
    // The first read sends C=7B twice, the first try unanswered and then the repetition; the
    // second read toggles the bit to C=5B and also sends it twice.
    const std::vector<std::string> sent = {"10 7B 09 84 16", "10 7B 09 84 16", "10 5B 09 64 16",
                                           "10 5B 09 64 16"};
    EXPECT_EQ(TracedRequests(second.err), sent) << second.err;
    const auto after = TracedAnswers(second.err);
    ASSERT_EQ(after.size(), 2u) << second.err;
    // The answer to the unchanged bit matches the first run's answer byte for byte, even though
    // this run is a new process.
    EXPECT_EQ(after[0], before[0]);
    ASSERT_GT(after[1].size(), 15u);
    // Byte 15 of the new answer must be one more than in the old answer, which shows the meter
    // built a new answer.
    EXPECT_EQ(after[1][15], before[0][15] + 1); // the access number of a new answer
}

TEST_F(MbusMaster, SilentAddressFailsAfterItsAttempts) {
    // Two attempts give exactly two "> "/"< -" pairs and one error line, five lines of standard
    // error in all.
    const Result r = Master({"--retries", "2", "--trace", "read", "50"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 5u) << r.err;
    EXPECT_EQ(lines[0].rfind("> 10 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "< -");
    EXPECT_EQ(lines[2].rfind("> 10 ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "< -");
    EXPECT_EQ(lines[4].rfind("mbus-master: REQ_UD2: C=", 0), 0u) << lines[4];
    // Address 50 shows as A=32 in the hex request text, and the error line counts the attempts.
    EXPECT_NE(lines[4].find(" A=32: Timeout ERROR (2 attempts)"), std::string::npos) << lines[4];
}

TEST_F(MbusMaster, CtrlCBreaksTheRunningRequest) {
    bool sent = false;
    // With 50 attempts the read would last a long time, so the run ends only because of the
    // interrupt sent after the second attempt.
    const Result r = Master({"--retries", "50", "--trace", "read", "50", "nke", "1"},
                            [&](const std::string& err, pid_t pid) {
                                if (!sent && Count(err, "> ") >= 2) {
                                    kill(pid, SIGINT);
                                    sent = true;
                                }
                            });
    // The test fails if the interrupt was never sent, because the watch then never saw a second
    // request.
    ASSERT_TRUE(sent) << r.err;
    // 130 is the tool's own status after Break; a death by the signal would give 1000 + SIGINT in
    // Exec.
    EXPECT_EQ(r.status, 130) << r.err;
    // At most one more attempt goes out after the interrupt.
    EXPECT_LE(Count(r.err, "> "), 3u) << r.err;
    EXPECT_NE(r.err.find("Timeout ERROR"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, ""); // the nke after the break never ran
}

TEST_F(MbusMaster, VanishedDeviceEndsTheRunWithItsReason) {
    bool pulled = false;
    // Stopping the simulator after the first request removes the device while the tool is waiting
    // for an answer.
    const Result r =
        Master({"--retries", "50", "--trace", "read", "50"}, [&](const std::string& err, pid_t) {
            if (!pulled && Count(err, "> ") >= 1) {
                sim_.Stop();
                pulled = true;
            }
        });
    ASSERT_TRUE(pulled);
    EXPECT_EQ(r.status, 2) << r.err;
    // The message names the device and starts the reason with "port lost: ".
    EXPECT_NE(r.err.find("mbus-master: " + sim_.Device() + ": port lost: "), std::string::npos)
        << r.err;
    // The run ended on the lost port, well before all 50 attempts were used.
    EXPECT_LT(Count(r.err, "> "), 50u);
}

// --- scan ---

const char kScanHeader[] =
    "Addr.\tID\tMan\tGen\tMedium\tDate\tTime\tCustomer-Addr.\tCustomer-Num.\tFab.-Num.";

// A sample bus of mbus-sim with every meter listening at 38400 Bd, so that
// the answer windows a search waits out (330 bit times + TO) are short. The
// meters keep their delay of some milliseconds: an answer that came at once
// would meet the master still clearing its input after sending.
class FastBus {
  public:
    // copy_ is the sample bus rewritten for 38400 Bd; the original sample is scanned line by line
    // to learn which primary address belongs to each ID.
    explicit FastBus(const std::string& sample) : copy_(qptest::SampleBus(sample), 38400) {
        std::ifstream in(qptest::SampleBus(sample));
        std::string line, address;
        while (std::getline(in, line)) {
            std::smatch m;
            // The address of the last address line seen before an id line is used; both patterns
            // are anchored to the line start, so indented keys are not matched.
            if (std::regex_search(line, m, std::regex("^address\\s*=\\s*(\\d+)"))) address = m[1];
            // Addresses are zero-padded to three digits, "7" giving "007" and "10" giving "010";
            // std::min keeps the pad count from going negative for longer numbers, and an id line
            // before any address line maps to "000".
            if (std::regex_search(line, m, std::regex("^id\\s*=\\s*(\\d{8})")))
                addressOf_[m[1]] =
                    std::string(3 - std::min<size_t>(3, address.size()), '0') + address;
        }
    }
    const std::string& Path() const { return copy_.Path(); }
    // Identification number -> primary address as the slave list writes it.
    const std::map<std::string, std::string>& AddressOf() const { return addressOf_; }

  private:
    qptest::MeterFileAtRate copy_;
    std::map<std::string, std::string> addressOf_;
};

// Always at least one cell: "" gives {""}, and "a\tb\t" gives {"a","b",""}, so a trailing tab
// still counts a column.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        cells.push_back(line.substr(start, tab - start));
    cells.push_back(line.substr(start));
    return cells;
}

// Two attempts: a meter that answers is still heard when the machine is busy,
// and a pattern nobody answers costs two answer windows, not three.
const std::vector<std::string> kFastLine = {"--baud", "38400", "--timeout", "30", "--retries", "2"};

// Takes args by value so the shared kFastLine stays unchanged.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Takes the name of a sample bus file; the same secondary-scan check runs on each bus.
class MbusMasterSearch : public ::testing::TestWithParam<const char*> {};

// Every meter of the bus once, at its own primary address, and nothing else.
TEST_P(MbusMasterSearch, SecondaryScanFindsEveryMeterOnce) {
    FastBus bus(GetParam());
    Sim sim(bus.Path());
    ASSERT_FALSE(sim.Device().empty());
    ASSERT_FALSE(bus.AddressOf().empty());
    // 110 seconds instead of the usual 60, because the largest sample bus makes the search long.
    const Result r = MasterOn(sim, With(kFastLine, {"scan", "--secondary"}), {}, 110);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], kScanHeader);
    std::set<std::string> found;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto cells = Cells(lines[i]);
        // A slave line must have exactly the ten header columns.
        ASSERT_EQ(cells.size(), 10u) << lines[i];
        const auto meter = bus.AddressOf().find(cells[1]);
        ASSERT_NE(meter, bus.AddressOf().end()) << "not on the bus: " << lines[i];
        EXPECT_EQ(cells[0], meter->second) << lines[i];
        // insert returns false as its second value when the ID was already found, which catches a
        // meter listed twice.
        EXPECT_TRUE(found.insert(cells[1]).second) << "found twice: " << lines[i];
    }
    // Every line is a known meter, no meter appears twice, and the counts are equal, so each meter
    // appears exactly once.
    EXPECT_EQ(found.size(), bus.AddressOf().size()) << r.out;
}

INSTANTIATE_TEST_SUITE_P(SampleBuses, MbusMasterSearch,
                         ::testing::Values("pair.ini", "unconfigured.ini", "bus20.ini",
                                           "bus250.ini"),
                         [](const auto& info) {
                             // Test names may not contain a dot, so "bus250.ini" becomes "bus250".
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

TEST(MbusMasterScan, PrimaryScanOfASilentRangePrintsOnlyTheHeader) {
    FastBus bus("bus20.ini"); // meters at 10 ... 29
    Sim sim(bus.Path());
    ASSERT_FALSE(sim.Device().empty());
    // The later --retries 1 overrides the 2 in kFastLine, which gives exactly one SND_NKE for each
    // of the addresses 0 to 5.
    const Result r =
        MasterOn(sim, With(kFastLine, {"--retries", "1", "--trace", "scan", "--primary", "0-5"}));
    // Status 1 because no address answered, even though the scan itself ran to its end.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, std::string(kScanHeader) + "\n");
    const std::vector<std::string> expected = {"10 40 00 40 16", "10 40 01 41 16",
                                               "10 40 02 42 16", "10 40 03 43 16",
                                               "10 40 04 44 16", "10 40 05 45 16"};
    EXPECT_EQ(TracedRequests(r.err), expected) << r.err;
}

TEST(MbusMasterScan, JsonIsOneObjectPerSlaveWithTheColumnHeadersAsKeys) {
    FastBus bus("bus20.ini");
    Sim sim(bus.Path());
    ASSERT_FALSE(sim.Device().empty());
    const Result r =
        MasterOn(sim, With(kFastLine, {"--json", "--trace", "scan", "--primary", "9-12"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Address 9 is silent; 10, 11 and 12 acknowledge and are read.
    size_t reads = 0;
    for (const auto& request : TracedRequests(r.err))
        reads += request.rfind("10 5B", 0) == 0 || request.rfind("10 7B", 0) == 0;
    EXPECT_EQ(reads, 3u) << r.err;
    // Date and time come from the meter's answer and can change from run to run, so both are
    // replaced by STAMP before the lines are compared.
    const std::regex stamp(R"("Date":"\d\d\.\d\d\.\d{4}","Time":"\d\d:\d\d:\d\d")");
    std::vector<std::string> lines;
    for (const auto& line : Lines(r.out))
        lines.push_back(std::regex_replace(line, stamp, "STAMP"));
    // Builds the expected object with its keys in header order; only the address, the ID and the
    // medium differ between the slaves.
    const auto object = [](const char* address, const char* id, const char* medium) {
        return std::string("{\"Addr.\":\"") + address + "\",\"ID\":\"" + id +
               "\",\"Man\":\"QBX\",\"Gen\":\"01\",\"Medium\":\"" + medium +
               "\",STAMP,\"Customer-Addr.\":\"FFFFFFFFFFFF\",\"Customer-Num.\":\"FFFFFFFFFFFF\","
               "\"Fab.-Num.\":\"FFFFFFFF\"}";
    };
    const std::vector<std::string> expected = {object("010", "12340001", "Water"),
                                               object("011", "12340002", "Water"),
                                               object("012", "12340003", "Heat_(outlet)")};
    EXPECT_EQ(lines, expected) << r.out;
}

// The primary part finds the pair at 1 and 2; the secondary part starts from
// the given pattern and meets 12999999 again, which stays one slave.
TEST(MbusMasterScan, SecondaryPartStartsFromThePattern) {
    FastBus bus("pair.ini");
    Sim sim(bus.Path());
    ASSERT_FALSE(sim.Device().empty());
    const Result r = MasterOn(
        sim, With(kFastLine, {"--trace", "scan", "--primary", "0-2", "--secondary", "129"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    // The header plus the two meters: 12999999 met again by the secondary part adds no line.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[1].rfind("001\t12345678\tQBX\t01\tWater\t", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("002\t12999999\tQHX\t02\tHeat_(outlet)\t", 0), 0u) << lines[2];
    std::vector<std::string> selections;
    for (const auto& request : TracedRequests(r.err))
        if (request.rfind("68 ", 0) == 0) selections.push_back(request.substr(21, 11));
    ASSERT_FALSE(selections.empty()) << r.err;
    // The ID goes out least significant byte first: 129FFFFF.
    EXPECT_EQ(selections.front(), "FF FF 9F 12");
    EXPECT_EQ(selections.back(), "FF FF FF 9F"); // the last pattern, 9FFFFFFF
}

TEST(MbusMasterScan, CtrlCInThePrimaryPartGoesOnToTheSecondaryAndAgainEnds) {
    FastBus bus("bus20.ini");
    Sim sim(bus.Path());
    ASSERT_FALSE(sim.Device().empty());
    int presses = 0;
    const Result r =
        MasterOn(sim, With(kFastLine, {"--trace", "scan"}), [&](const std::string& err, pid_t pid) {
            // The first interrupt goes out after two primary requests, the second once the last
            // request is a selection (68h), that is, in the secondary part.
            const auto requests = TracedRequests(err);
            const bool selecting = !requests.empty() && requests.back().rfind("68 ", 0) == 0;
            if ((presses == 0 && requests.size() >= 2) || (presses == 1 && selecting)) {
                kill(pid, SIGINT);
                ++presses;
            }
        });
    // Both interrupts were sent, so the first one did not end the run.
    ASSERT_EQ(presses, 2) << r.err;
    EXPECT_EQ(r.status, 130) << r.err;
    // No slave was found before the interrupts, so only the header is printed.
    EXPECT_EQ(r.out, std::string(kScanHeader) + "\n");
    const auto requests = TracedRequests(r.err);
    size_t first = 0;
    // first becomes the index of the first selection, where the secondary part begins.
    while (first < requests.size() && requests[first].rfind("68 ", 0) != 0)
        ++first;
    ASSERT_LT(first, requests.size()) << r.err;
    // Fewer than twelve primary requests were sent, so the primary part stopped soon after the
    // first interrupt.
    EXPECT_LT(first, 12u) << "the primary part ran on after Ctrl+C\n" << r.err;
    // The secondary part begins with ID 0FFFFFFF and nothing follows but its
    // own selections.
    EXPECT_EQ(requests[first], "68 0B 0B 68 53 FD 52 FF FF FF 0F FF FF FF FF AA 16");
    // After the first selection no other kind of request goes out.
    for (size_t i = first; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].rfind("68 ", 0), 0u) << requests[i];

    // A primary search alone ends at the first Ctrl+C.
    bool pressed = false;
    const Result primary = MasterOn(sim, With(kFastLine, {"--trace", "scan", "--primary"}),
                                    [&](const std::string& err, pid_t pid) {
                                        // Without a secondary part the first interrupt ends the
                                        // scan.
                                        if (!pressed && TracedRequests(err).size() >= 2) {
                                            kill(pid, SIGINT);
                                            pressed = true;
                                        }
                                    });
    ASSERT_TRUE(pressed);
    EXPECT_EQ(primary.status, 130) << primary.err;
    const auto sent = TracedRequests(primary.err);
    EXPECT_LT(sent.size(), 12u) << primary.err;
    // Every request sent was an SND_NKE of the primary search.
    for (const auto& request : sent)
        EXPECT_EQ(request.rfind("10 40 ", 0), 0u) << request;
}

TEST(MbusMasterPort, PortThatCannotBeOpenedIsNamedWithTheReason) {
    struct Case {
        std::string port, message;
    };
    const Case cases[] = {
        {"/nonexistent/mbus-master-test",
         "mbus-master: cannot open /nonexistent/mbus-master-test: No such file or directory\n"},
        {"COM99", "mbus-master: cannot open COM99 (/dev/ttyS98): No such file or directory\n"},
    };
    for (const auto& c : cases) {
        // Exec is called directly, since no simulator is needed for a port that cannot be opened.
        const Result r = Exec({MBUS_MASTER_EXE, "--port", c.port, "read", "1"});
        EXPECT_EQ(r.status, 2) << c.port;
        // The whole of standard error must match: one line, with no usage hint.
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

TEST(MbusMasterPort, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each case fails on the command line alone; COM1 is never opened, because the usage error
    // must come first on standard error.
    const Case cases[] = {
        {{"read", "1"}, "no port given (--port DEVICE|COMn)"},
        {{"--port", "COM1"}, "no command given"},
        {{"--port", "COM1", "read", "256"}, "invalid address '256' (0 ... 255)"},
        {{"--port", "COM1", "read"}, "command 'read' needs a value"},
        {{"--port", "COM1", "fetch", "1"}, "unknown command 'fetch'"},
        {{"--port", "COM1", "--parity", "mark", "read", "1"},
         "invalid value 'mark' for '--parity'"},
        {{"--port", "COM1", "--baud=2401", "read", "1"}, "invalid value '2401' for '--baud'"},
        {{"--port", "COM1", "--retries", "0", "read", "1"}, "invalid value '0' for '--retries'"},
        {{"--port", "COM1", "select", "123456789"}, "invalid secondary address '123456789'"},
        {{"--port", "COM1", "select", "1234.QH"}, "invalid secondary address '1234.QH'"},
        {{"--port", "COM1", "send", "10 5G"}, "invalid bytes '10 5G'"},
        {{"--port", "COM1", "--speed", "2400", "read", "1"}, "unknown option '--speed'"},
        {{"--port", "COM1", "scan", "--primary", "7"}, "invalid address range '7' for '--primary'"},
        {{"--port", "COM1", "scan", "--primary", "9-3"},
         "invalid address range '9-3' for '--primary'"},
        {{"--port", "COM1", "scan", "--primary=0-251"},
         "invalid address range '0-251' for '--primary'"},
        {{"--port", "COM1", "scan", "--secondary", "123456789"},
         "invalid pattern '123456789' for '--secondary'"},
        {{"--port", "COM1", "scan", "--secondary", "12x4"},
         "invalid pattern '12x4' for '--secondary'"},
        {{"--port", "COM1", "scan", "--secondary", "--secondary"}, "'--secondary' given twice"},
        {{"--port", "COM1", "--primary", "scan"}, "unknown option '--primary'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {MBUS_MASTER_EXE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Exec(args);
        EXPECT_EQ(r.status, 2) << c.message;
        // The message starts standard error; the hint to --help follows somewhere after it.
        EXPECT_EQ(r.err.rfind("mbus-master: " + c.message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Try 'mbus-master --help'."), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // --help is no error: status 0, and the usage text goes to standard output.
    const Result help = Exec({MBUS_MASTER_EXE, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: mbus-master --port DEVICE|COMn", 0), 0u) << help.out;
}

} // namespace
