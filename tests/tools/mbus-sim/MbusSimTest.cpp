// The real mbus-sim process on a pseudo-terminal, driven by Pelka's link layer
// as master.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pelka/MBLayer2.h"
#include "pelka/MBSlaveValues.h"
#include "pelka/Pelka.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kPort = 41;

fs::path TempDir() {
    char tmpl[] = "/tmp/mbus-sim-test-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? fs::path(d) : fs::path("/tmp");
}

// One mbus-sim process; its first output line is the master's device.
class Sim {
  public:
    explicit Sim(const std::vector<std::string>& args) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, err[0]);
        std::vector<std::string> all = {MBUS_SIM_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, MBUS_SIM_EXE, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        device_ = ReadLine(out_, 5000);
    }
    ~Sim() {
        Stop();
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    // Exit status after SIGTERM (or after the process ended by itself).
    int Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return exitCode_;
    }
    // For a process that is expected to end on its own (bad arguments); one
    // that still runs after ten seconds is stopped, so that a wrong outcome
    // fails the test instead of hanging it.
    int Wait() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return Stop();
    }
    std::string ErrorText() {
        std::string all;
        for (std::string l; !(l = ReadLine(err_, 2000)).empty();)
            all += l + "\n";
        return all;
    }
    std::string OutputLine(int ms) { return ReadLine(out_, ms); }
    const std::string& Device() const { return device_; }
    pid_t Pid() const { return pid_; }

  private:
    static std::string ReadLine(int fd, int ms) {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            if (read(fd, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    int exitCode_ = -1;
    std::string device_;
};

struct Result {
    int kind = -1;
    uint8_t c = 0, a = 0, ci = 0;
    std::vector<uint8_t> frame;
    uint16_t errors = 0;
};

// One exchange as the program's engine runs it: send, then poll the evaluation.
template <class Send> Result Exchange(MBLayer2& m, Send send) {
    Result r;
    EXPECT_EQ(send(), 1);
    uint8_t* data = nullptr;
    int32_t length = 0, answered = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        r.kind = m.ReceiveTelegram(&r.c, &r.a, &r.ci, &data, &length, &answered);
    } while (r.kind == 255 && std::chrono::steady_clock::now() < until);
    if (answered && data != nullptr && length > 0) r.frame.assign(data, data + length);
    r.errors = m.Layer1.LineErrors;
    return r;
}

// A master on the simulator's device at the given rate.
std::unique_ptr<MBLayer2> OpenMaster(const std::string& device, int baud) {
    MBSetPortDevice(kPort, device.c_str());
    auto m = std::make_unique<MBLayer2>();
    if (m->Layer1.CInit(kPort, baud, 8, 1, 1, 0, 0, 0) != 1) return nullptr;
    // A generous answer window: the machine running the tests may be busy.
    m->Layer1.MInit(330, 600, 1, 11, 2, 1);
    return m;
}

std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

uint8_t SelectCI = 0x52;

// Selection data: identification pattern (8 hex digits as written), manufacturer, version, medium.
std::vector<uint8_t> SelectionData(uint32_t id, uint16_t man, uint8_t version, uint8_t medium) {
    return {static_cast<uint8_t>(id),
            static_cast<uint8_t>(id >> 8),
            static_cast<uint8_t>(id >> 16),
            static_cast<uint8_t>(id >> 24),
            static_cast<uint8_t>(man),
            static_cast<uint8_t>(man >> 8),
            version,
            medium};
}

class MbusSim : public ::testing::Test {
  protected:
    void SetUp() override {
        PelkaResetGlobals();
        PelkaOption.FCBREQ_UDOption = 1;
        PelkaOption.FCBSND_UDOption = 1;
        dir_ = TempDir();
    }
    void TearDown() override {
        MBSetPortDevice(kPort, nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string WriteMeters(const std::string& text) {
        const fs::path p = dir_ / "meters.ini";
        std::ofstream(p) << text;
        return p.string();
    }
    fs::path dir_;
};

const char* kTwoParts = R"(
[alpha]
address = 5
id = 11110001
manufacturer = QAX
version = 01
medium = 07
baud = 9600
delay_ms = 20
data  = 0C 13 45 23 01 00 1F
data2 = 4C 13 00 90 00 00
)";

TEST_F(MbusSim, AnswersSndNkeAndReqUd2WithItsDataParts) {
    Sim sim({WriteMeters(kTwoParts)});
    ASSERT_FALSE(sim.Device().empty());
    auto m = OpenMaster(sim.Device(), 9600);
    ASSERT_TRUE(m);

    Result r = Exchange(*m, [&] { return m->SendShortFrame(0x40, 5); });
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.frame, std::vector<uint8_t>{0xE5});

    // The answer is exactly what the library's slave values build for this meter.
    MBSlaveValues expect;
    expect.PrimaryAddress = 5;
    expect.RSPUDDeviceID = 0x11110001;
    expect.RSPUDManufacturerID = ((('Q' - 64) << 10) | (('A' - 64) << 5) | ('X' - 64));
    expect.RSPUDGeneration = 1;
    expect.RSPUDMedium = 7;
    const auto data = Hex("0C 13 45 23 01 00 1F 4C 13 00 90 00 00");
    expect.SetData(data.data(), static_cast<int>(data.size()));
    expect.SetPackedDataLength(0x07060107);
    uint8_t buf[MBSlaveValues::MinAnswerBuffer];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        int n = 0;
        expect.PrepareRSPUD(0, 0, buf, &n);
        r = Exchange(*m, [&] { return m->SendShortFrame(0x5B, 5); });
        EXPECT_EQ(r.kind, 3);
        EXPECT_EQ(r.c, 0x08);
        EXPECT_EQ(r.a, 5);
        EXPECT_EQ(r.ci, 0x72);
        EXPECT_EQ(r.frame, std::vector<uint8_t>(buf, buf + n));
    }
    // Another address stays silent.
    r = Exchange(*m, [&] { return m->SendShortFrame(0x5B, 6); });
    EXPECT_EQ(r.kind, 4);
    EXPECT_EQ(r.errors, MBL1_ERR_TIMEOUT);
}

// A REQ_UD2 as an outside master sends it: the C field exactly as given,
// without the library's own frame-count bit handling.
int SendReqUd2As(MBLayer2& m, uint8_t c, uint8_t a) {
    const uint8_t frame[] = {0x10, c, a, static_cast<uint8_t>(c + a), 0x16};
    return m.SendHex(frame, sizeof frame);
}

TEST_F(MbusSim, RepeatedFrameCountBitGetsTheSameAnswerAgain) {
    // What comes back for each request: a new answer (with the data part and
    // access number it carries) or the previous answer once more.
    struct Step {
        uint8_t c;         // C field of the REQ_UD2, or 40h for SND_NKE
        bool again;        // the very frame of the previous REQ_UD2
        uint8_t firstData; // first data byte: 0Ch part one, 4Ch part two
        uint8_t access;
    };
    struct Row {
        const char* name;
        const char* keys;
        std::vector<Step> steps;
    } const rows[] = {
        {"the bit kept",
         "",
         {{0x40, false, 0, 0},
          {0x7B, false, 0x0C, 0},
          {0x7B, true, 0x0C, 0},
          {0x5B, false, 0x4C, 1},
          {0x5B, true, 0x4C, 1},
          {0x7B, false, 0x0C, 2},
          // Without FCV the bit means nothing: always the next answer.
          {0x4B, false, 0x4C, 3},
          {0x6B, false, 0x0C, 4},
          {0x7B, false, 0x4C, 5},
          // SND_NKE starts afresh, even for the bit just used.
          {0x40, false, 0, 0},
          {0x7B, false, 0x0C, 0}}},
        {"the bit not looked at",
         "fcb = no\n",
         {{0x40, false, 0, 0}, {0x7B, false, 0x0C, 0}, {0x7B, false, 0x4C, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sim sim({WriteMeters(std::string(kTwoParts) + row.keys)});
        auto m = OpenMaster(sim.Device(), 9600);
        ASSERT_TRUE(m);
        std::vector<uint8_t> previous;
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const Step& step = row.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i);
            if (step.c == 0x40) {
                EXPECT_EQ(Exchange(*m, [&] { return m->SendShortFrame(0x40, 5); }).kind, 0);
                continue;
            }
            const Result r = Exchange(*m, [&] { return SendReqUd2As(*m, step.c, 5); });
            ASSERT_EQ(r.kind, 3);
            ASSERT_GT(r.frame.size(), 19u);
            EXPECT_EQ(r.frame[19], step.firstData);
            EXPECT_EQ(r.frame[15], step.access);
            if (step.again) {
                EXPECT_EQ(r.frame, previous);
            }
            previous = r.frame;
        }
    }
}

const char* kThreeMeters = R"(
[one]
address = 1
id = 11110001
manufacturer = QAX
version = 01
medium = 07
baud = 9600
delay_ms = 20
data = 0C 13 11 11 00 00

[two]
address = 2
id = 11110002
manufacturer = QAX
version = 01
medium = 07
baud = 9600
delay_ms = 20
data = 0C 13 22 22 00 00 02 FD 17 00 00

[three]
address = 3
id = 22220003
manufacturer = QAX
version = 01
medium = 04
baud = 9600
delay_ms = 20
data = 0C 06 33 33 00 00
)";

TEST_F(MbusSim, SelectionByWildcardsAndCollidingAnswers) {
    Sim sim({WriteMeters(kThreeMeters)});
    auto m = OpenMaster(sim.Device(), 9600);
    ASSERT_TRUE(m);
    const uint16_t man = ((('Q' - 64) << 10) | (('A' - 64) << 5) | ('X' - 64));

    // 2222FFFF matches only the third meter.
    auto sel = SelectionData(0x2222FFFF, 0xFFFF, 0xFF, 0xFF);
    Result r = Exchange(*m, [&] {
        return m->SendLongFrame(0x53, 0xFD, SelectCI, sel.data(), static_cast<int>(sel.size()), 1);
    });
    EXPECT_EQ(r.kind, 0);
    r = Exchange(*m, [&] { return m->SendShortFrame(0x7B, 0xFD); });
    ASSERT_EQ(r.kind, 3);
    EXPECT_EQ(r.a, 3);
    ASSERT_GE(r.frame.size(), 19u);
    EXPECT_EQ(std::vector<uint8_t>(r.frame.begin() + 7, r.frame.begin() + 11),
              (std::vector<uint8_t>{0x03, 0x00, 0x22, 0x22}));

    // Deselect it; a pattern without match then leaves the bus silent.
    r = Exchange(*m, [&] { return m->SendShortFrame(0x40, 0xFD); });
    EXPECT_EQ(r.kind, 0);
    sel = SelectionData(0x3333FFFF, man, 0x01, 0xFF);
    r = Exchange(*m, [&] {
        return m->SendLongFrame(0x53, 0xFD, SelectCI, sel.data(), static_cast<int>(sel.size()), 1);
    });
    EXPECT_EQ(r.kind, 4);
    EXPECT_EQ(r.errors, MBL1_ERR_TIMEOUT);

    // 1111FFFF selects two meters: their acknowledgements coincide, their
    // answers overlay each other on the wire and arrive garbled.
    sel = SelectionData(0x1111FFFF, man, 0x01, 0x07);
    r = Exchange(*m, [&] {
        return m->SendLongFrame(0x53, 0xFD, SelectCI, sel.data(), static_cast<int>(sel.size()), 1);
    });
    EXPECT_EQ(r.kind, 0);
    r = Exchange(*m, [&] { return m->SendShortFrame(0x7B, 0xFD); });
    EXPECT_EQ(r.kind, 4);
    EXPECT_NE(r.errors & ~MBL1_ERR_TIMEOUT, 0) << r.errors;
    EXPECT_FALSE(r.frame.empty());
}

TEST_F(MbusSim, SelectionStartsAfreshForTheFrameCountBit) {
    Sim sim({WriteMeters(kThreeMeters)});
    auto m = OpenMaster(sim.Device(), 9600);
    ASSERT_TRUE(m);
    const auto sel = SelectionData(0x2222FFFF, 0xFFFF, 0xFF, 0xFF);
    auto select = [&] {
        return Exchange(*m,
                        [&] {
                            return m->SendLongFrame(0x53, 0xFD, SelectCI, sel.data(),
                                                    static_cast<int>(sel.size()), 1);
                        })
            .kind;
    };
    ASSERT_EQ(select(), 0);
    const Result first = Exchange(*m, [&] { return SendReqUd2As(*m, 0x7B, 0xFD); });
    ASSERT_EQ(first.kind, 3);
    ASSERT_GT(first.frame.size(), 15u);
    // Selected anew, the meter takes the same bit for a new request.
    ASSERT_EQ(select(), 0);
    const Result second = Exchange(*m, [&] { return SendReqUd2As(*m, 0x7B, 0xFD); });
    ASSERT_EQ(second.kind, 3);
    ASSERT_GT(second.frame.size(), 15u);
    EXPECT_EQ(second.frame[15], first.frame[15] + 1);
}

TEST_F(MbusSim, BaudRateSwitchAfterAcknowledgement) {
    Sim sim({WriteMeters(kTwoParts)});
    auto m = OpenMaster(sim.Device(), 9600);
    ASSERT_TRUE(m);
    // CI B8h asks for 300 Bd ... BFh 38400 Bd; BAh is 1200, BEh 19200.
    Result r = Exchange(*m, [&] { return m->SendControlFrame(0x53, 5, 0xBE, 0); });
    EXPECT_EQ(r.kind, 0);
    // The meter now listens at 19200 only.
    r = Exchange(*m, [&] { return m->SendShortFrame(0x7B, 5); });
    EXPECT_EQ(r.kind, 4);
    EXPECT_EQ(r.errors, MBL1_ERR_TIMEOUT);
    m.reset();
    m = OpenMaster(sim.Device(), 19200);
    ASSERT_TRUE(m);
    r = Exchange(*m, [&] { return m->SendShortFrame(0x7B, 5); });
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(r.a, 5);
}

TEST_F(MbusSim, FaultyMeters) {
    struct Row {
        const char* name;
        const char* keys;
        std::vector<int> kinds;       // results of consecutive REQ_UD2
        std::vector<uint16_t> errors; // LineErrors of each
    } const rows[] = {
        {"every second answer dropped", "drop_every = 2", {3, 4, 3, 4}, {0, 1, 0, 1}},
        {"corrupt checksum", "bad_checksum = yes", {4}, {MBL1_ERR_CHECKSUM}},
        {"answer after the master's window", "late_ms = 1500", {4}, {MBL1_ERR_TIMEOUT}},
        {"late but in time", "late_ms = 100", {3}, {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sim sim({WriteMeters(std::string(kTwoParts) + row.keys + "\n")});
        auto m = OpenMaster(sim.Device(), 9600);
        ASSERT_TRUE(m);
        for (size_t i = 0; i < row.kinds.size(); ++i) {
            const Result r = Exchange(*m, [&] { return m->SendShortFrame(0x7B, 5); });
            EXPECT_EQ(r.kind, row.kinds[i]) << i;
            EXPECT_EQ(r.errors, row.errors[i]) << i;
        }
    }
}

TEST_F(MbusSim, ReqUd1IsAnsweredOnlyWhenConfigured) {
    Sim sim({WriteMeters(std::string(kThreeMeters) + "req_ud1 = e5\n")}); // applies to "three"
    auto m = OpenMaster(sim.Device(), 9600);
    ASSERT_TRUE(m);
    Result r = Exchange(*m, [&] { return m->SendShortFrame(0x5A, 3); });
    EXPECT_EQ(r.kind, 0);
    r = Exchange(*m, [&] { return m->SendShortFrame(0x5A, 1); });
    EXPECT_EQ(r.kind, 4);
}

TEST_F(MbusSim, FastModeSendsUnpaced) {
    // At 300 Bd the paced answer of this meter takes about 1.3 s on the line.
    std::string meters = kTwoParts;
    meters.replace(meters.find("baud = 9600"), 11, "baud = 300");
    Sim sim({"--fast", WriteMeters(meters)});
    MBSetPortDevice(kPort, sim.Device().c_str());
    MBLayer2 m;
    ASSERT_EQ(m.Layer1.CInit(kPort, 300, 8, 1, 1, 0, 0, 0), 1);
    m.Layer1.MInit(330, 600, 1, 0, 2, 1); // no dead time: the answer comes at once
    const auto start = std::chrono::steady_clock::now();
    const Result r = Exchange(m, [&] { return m.SendShortFrame(0x7B, 5); });
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(r.frame.size(), 28u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
}

// A simulator that the scheduler holds up in the middle of an answer leaves
// a gap on the line, which a master at 38 400 Bd takes for the answer's end
// (4 ms of silence): the paced bus runs at real-time priority wherever it
// may, below the master's line workers; --fast has no pacing to keep.
TEST_F(MbusSim, PacedBusRunsAtRealTimePriorityBelowTheLineWorkers) {
    bool allowed = false;
    std::thread probe([&] {
        sched_param p{};
        p.sched_priority = sched_get_priority_min(SCHED_FIFO);
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    });
    probe.join();
    if (!allowed) GTEST_SKIP() << "real-time scheduling is not allowed here";
    Sim paced({WriteMeters(kTwoParts)});
    Sim fast({"--fast", WriteMeters(kTwoParts)});
    ASSERT_FALSE(paced.Device().empty());
    ASSERT_FALSE(fast.Device().empty());
    EXPECT_EQ(sched_getscheduler(paced.Pid()), SCHED_FIFO);
    sched_param p{};
    ASSERT_EQ(sched_getparam(paced.Pid(), &p), 0);
    EXPECT_LT(p.sched_priority, sched_get_priority_max(SCHED_FIFO));
    EXPECT_EQ(sched_getscheduler(fast.Pid()), SCHED_OTHER);
}

TEST_F(MbusSim, TraceNamesSenderAndCollisions) {
    Sim sim({"--trace", "--lang", "de", WriteMeters(kThreeMeters)});
    auto m = OpenMaster(sim.Device(), 9600);
    ASSERT_TRUE(m);
    Exchange(*m, [&] { return m->SendShortFrame(0x40, 0xFE); }); // test address: everybody
    const std::string req = sim.OutputLine(3000);
    const std::string ans = sim.OutputLine(3000);
    EXPECT_NE(req.find("Master  10 40 FE 3E 16"), std::string::npos) << req;
    EXPECT_NE(ans.find("one (1) + two (2) + three (3)  E5  [Kollision]"), std::string::npos) << ans;
    // hh:mm:ss.mmm time stamp
    ASSERT_GE(req.size(), 12u);
    EXPECT_EQ(req[2], ':');
    EXPECT_EQ(req[8], '.');
}

TEST_F(MbusSim, SymbolicLinkIsMadeAndRemoved) {
    const fs::path link = dir_ / "ttyMBUS";
    {
        Sim sim({"--link", link.string(), WriteMeters(kTwoParts)});
        ASSERT_FALSE(sim.Device().empty());
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link).string(), sim.Device());
        // The port table maps a port number to the link.
        auto m = OpenMaster(link.string(), 9600);
        ASSERT_TRUE(m);
        EXPECT_EQ(Exchange(*m, [&] { return m->SendShortFrame(0x40, 5); }).kind, 0);
        m.reset();
        EXPECT_EQ(sim.Stop(), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    }
    // A link to a pseudo-terminal left behind by an earlier run is taken over.
    fs::create_symlink("/dev/pts/999", link);
    {
        Sim again({"--link", link.string(), WriteMeters(kTwoParts)});
        ASSERT_FALSE(again.Device().empty());
        EXPECT_EQ(fs::read_symlink(link).string(), again.Device());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    // A file that is not a link of ours is never replaced.
    std::ofstream(link) << "keep";
    Sim refused({"--link", link.string(), WriteMeters(kTwoParts)});
    EXPECT_EQ(refused.Wait(), 3);
    EXPECT_NE(refused.ErrorText().find(link.string()), std::string::npos);
    std::ifstream in(link);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
    // Nor is a link to anything but a pseudo-terminal.
    fs::remove(link);
    fs::create_symlink(dir_ / "meters.ini", link);
    Sim refusedLink({"--link", link.string(), WriteMeters(kTwoParts)});
    EXPECT_EQ(refusedLink.Wait(), 3);
    EXPECT_EQ(fs::read_symlink(link), dir_ / "meters.ini");
    // A link whose folder does not exist cannot be made.
    Sim noDir({"--link", (dir_ / "missing" / "tty").string(), WriteMeters(kTwoParts)});
    EXPECT_EQ(noDir.Wait(), 3);
}

// Two simulators, one link: the second may not take the link of a running one,
// only one left behind.
TEST_F(MbusSim, LinkOfARunningSimulatorIsNotTakenOver) {
    const fs::path link = dir_ / "ttyMBUS";
    Sim first({"--link", link.string(), WriteMeters(kTwoParts)});
    ASSERT_FALSE(first.Device().empty());
    Sim second({"--link", link.string(), WriteMeters(kTwoParts)});
    EXPECT_EQ(second.Wait(), 3);
    const std::string err = second.ErrorText();
    EXPECT_NE(err.find("link " + link.string() + ": in use by the running mbus-sim on " +
                       first.Device() + " (process "),
              std::string::npos)
        << err;
    EXPECT_EQ(fs::read_symlink(link).string(), first.Device());
    // The first one still answers through its link.
    auto m = OpenMaster(link.string(), 9600);
    ASSERT_TRUE(m);
    EXPECT_EQ(Exchange(*m, [&] { return m->SendShortFrame(0x40, 5); }).kind, 0);
    m.reset();
    EXPECT_EQ(first.Stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

    // A link to a live pseudo-terminal that no simulator holds (its number
    // reused by another program) is stale and taken over.
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    fs::create_symlink(name, link);
    {
        Sim again({"--link", link.string(), WriteMeters(kTwoParts)});
        ASSERT_FALSE(again.Device().empty());
        EXPECT_EQ(fs::read_symlink(link).string(), again.Device());
    }
    close(slave);
    close(master);
}

TEST_F(MbusSim, MeterFileErrorsNameFileAndLine) {
    struct Row {
        const char* text;
        const char* message;
    } const rows[] = {
        {"[m]\naddress = 1\nid = 1234567\nmanufacturer = ABC\n", ":3: bad value for \"id\""},
        {"[m]\naddress = 300\n", ":2: bad value for \"address\""},
        {"[m]\naddress = 1\nid = 12345678\nmanufacturer = A1C\n",
         ":4: bad value for \"manufacturer\""},
        {"[m]\naddress = 1\nid = 12345678\nmanufacturer = ABC\ncolour = red\n",
         ":5: unknown key \"colour\""},
        {"address = 1\n", ":1: key \"address\" outside a meter section"},
        {"[m]\nthis is not a line\n", ":2: expected"},
        {"[m]\naddress = 1\nid = 12345678\nmanufacturer = ABC\ndata = 0C 1\n",
         ":5: bad value for \"data\""},
        {"[m]\naddress = 1\nframe = 68 03 03 68 08 01 72 7C 16\n",
         ":3: \"frame\" is not a valid RSP_UD"},
        {"[m]\naddress = 1\nmanufacturer = ABC\n", ":1: meter \"m\" lacks \"id\""},
        {"# nothing\n", "no meters defined"},
        {"[m]\naddress = 1\naddress = 2\n", ":3: key \"address\" given twice"},
        {"[m]\naddress = 1\nid = 12345678\nmanufacturer = ABC\nbaud = 1000\n",
         ":5: bad value for \"baud\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::string file = WriteMeters(row.text);
        Sim sim({file});
        EXPECT_EQ(sim.Wait(), 2);
        const std::string err = sim.ErrorText();
        EXPECT_NE(err.find(file), std::string::npos) << err;
        EXPECT_NE(err.find(row.message), std::string::npos) << err;
    }
    // In German, detail included.
    Sim german({"--lang", "de", WriteMeters("[m]\naddress = 300\n")});
    EXPECT_EQ(german.Wait(), 2);
    EXPECT_NE(
        german.ErrorText().find(":2: ungültiger Wert für \"address\": Zahl von 0 bis 255 erwartet"),
        std::string::npos);
    Sim missing({(dir_ / "absent.ini").string()});
    EXPECT_EQ(missing.Wait(), 2);
    EXPECT_NE(missing.ErrorText().find("absent.ini"), std::string::npos);

    // An include that cannot be opened: the including file and line, and
    // the file that is missing.
    fs::create_directory(dir_ / "folder.ini");
    std::ofstream(dir_ / "inner.ini") << "# meters\ninclude = absent.ini\n";
    const struct {
        const char* text;
        std::string message;
    } includes[] = {
        {"# bus\ninclude = absent.ini\n", ":2: cannot open the included meter file " +
                                              (dir_ / "absent.ini").string() +
                                              " (No such file or directory)"},
        {"include = folder.ini\n", ":1: cannot open the included meter file " +
                                       (dir_ / "folder.ini").string() +
                                       " (not a plain file of at most 1 MiB)"},
        {"\n\n\ninclude = inner.ini\n", (dir_ / "inner.ini").string() +
                                            ":2: cannot open the included meter file " +
                                            (dir_ / "absent.ini").string()},
    };
    for (const auto& row : includes) {
        SCOPED_TRACE(row.text);
        const std::string file = WriteMeters(row.text);
        Sim sim({file});
        EXPECT_EQ(sim.Wait(), 2);
        const std::string err = sim.ErrorText();
        EXPECT_NE(err.find(row.message), std::string::npos) << err;
        if (row.message[0] == ':') {
            EXPECT_EQ(err.rfind(file + row.message, 0), 0u) << err;
        }
    }
}

TEST_F(MbusSim, SampleBusAnswersAtAddressOne) {
    Sim sim({std::string(QP_SOURCE_DIR) + "/tools/mbus-sim/meters/default.ini"});
    ASSERT_FALSE(sim.Device().empty());
    auto m = OpenMaster(sim.Device(), 2400);
    ASSERT_TRUE(m);
    EXPECT_EQ(Exchange(*m, [&] { return m->SendShortFrame(0x40, 1); }).kind, 0);
    const Result r = Exchange(*m, [&] { return m->SendShortFrame(0x7B, 1); });
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(r.ci, 0x72);
    ASSERT_GT(r.frame.size(), 15u);
    EXPECT_EQ(r.frame[14], 0x04); // heat
}

} // namespace
