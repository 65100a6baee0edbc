// The transaction engine without any window: a recording host, the real
// protocol object, and the real virtual bus (mbus-sim) or a scripted peer on
// a pseudo-terminal.
#include "engine/TransactionEngine.h"
#include "../support/EngineOnBus.h"
#include "config/ComParameterSet.h"
#include "engine/BusLine.h"
#include "pelka/MBLayer7.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "presentation/TransactionStore.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace quarn;

constexpr int kPort = 11;

// What the window would show, in order.
struct RecordingHost : EngineHost {
    std::vector<int> attempts;
    std::vector<ListLine> lines;
    std::vector<std::string> lost;
    size_t recordRows = 0;
    bool busy = false;
    std::function<void(int)> onAttempt;

    void EngineBusy(bool b) override { busy = b; }
    void ShowAttempt(int a) override {
        attempts.push_back(a);
        if (onAttempt) onAttempt(a);
    }
    void ShowStatus(const std::string&) override {}
    void PlayClip(Clip) override {}
    void ShowRecords(const std::vector<RecordRow>& rows) override { recordRows = rows.size(); }
    void AddListLine(const ListLine& line) override { lines.push_back(line); }
    void LineLost(const std::string& reason) override { lost.push_back(reason); }
};

const std::string kEngineBus = QP_SOURCE_DIR "/tests/quarn/engine/meters/engine.ini";

class EngineOnBus : public qptest::EngineOnBus<RecordingHost> {
  protected:
    // mbus-sim on the engine tests' meters, with line timing unless fast.
    void StartSim(bool fast, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = more;
        if (fast) args.insert(args.begin(), "--fast");
        args.push_back(kEngineBus);
        ASSERT_TRUE(sim_.Start(args));
    }
    void Open(const std::string& device, int retries = 3, bool repeater = false) {
        ASSERT_TRUE(qptest::EngineOnBus<RecordingHost>::Open(qptest::PtyComSet(kPort, retries),
                                                             repeater, device))
            << device;
    }
    bool Run(RequestKind kind, int address, EngineRunner* runner = nullptr) {
        return qptest::EngineOnBus<RecordingHost>::Run(kind, address, runner);
    }
};

TEST_F(EngineOnBus, AttemptsAddressesAndAnswers) {
    StartSim(true);
    Open(sim_.Device());
    struct Case {
        int address;
        std::vector<int> attempts;
        std::string requestEnd; // of the request text
        std::string answerStart;
        int icon;
    } cases[] = {
        {1, {1}, " A=01", "Long:  C=08  A=01  CI=72  26000001", 0},
        {50, {1, 2, 3}, " A=32", "Timeout ERROR", kErrorIcon}, // nobody there
        // A broadcast is sent once; its silence is no error and says so.
        {255, {1}, " A=FF", kBroadcastNoAnswerText, 0},
    };
    for (const Case& c : cases) {
        host_ = RecordingHost{};
        ASSERT_TRUE(Run(RequestKind::ReqUd2, c.address));
        EXPECT_EQ(host_.attempts, c.attempts) << c.address;
        ASSERT_EQ(host_.lines.size(), 1u) << c.address;
        const ListLine& l = host_.lines[0];
        EXPECT_TRUE(l.request.ends_with(c.requestEnd)) << l.request;
        EXPECT_TRUE(l.answer.starts_with(c.answerStart)) << l.answer;
        EXPECT_EQ(l.attempt, static_cast<int>(c.attempts.size()));
        EXPECT_EQ(l.icon, c.icon) << c.address;
        EXPECT_FALSE(host_.busy);
    }
    EXPECT_EQ(engine_.LineNumber(), 3);
    // The broadcast's record was not decoded.
    EXPECT_EQ(host_.recordRows, 0u);
}

TEST_F(EngineOnBus, SpinOutsideTheAddressRangeSendsTo254) {
    StartSim(true);
    Open(sim_.Device(), 1);
    ASSERT_TRUE(Run(RequestKind::SndNke, 300));
    ASSERT_FALSE(store_.Requests().empty());
    EXPECT_EQ(store_.Requests().back().Bytes, (std::vector<uint8_t>{0x10, 0x40, 0xFE, 0x3E, 0x16}));
}

TEST_F(EngineOnBus, MoreRecordsAndAccessDemandBringFollowUps) {
    StartSim(true);
    Open(sim_.Device());
    // Both follow-ups are on in the request fields by default.
    ASSERT_TRUE(Run(RequestKind::ReqUd2, 2)); // the water meter's first answer ends with DIF 1Fh
    ASSERT_TRUE(Run(RequestKind::ReqUd2, 7)); // answers with the ACD bit
    ASSERT_EQ(host_.lines.size(), 4u);
    EXPECT_TRUE(host_.lines[0].answer.starts_with("LongF:")) << host_.lines[0].answer;
    EXPECT_TRUE(host_.lines[1].request.starts_with("REQ_UD2:"));
    EXPECT_TRUE(host_.lines[1].answer.starts_with("Long:")) << host_.lines[1].answer;
    EXPECT_TRUE(host_.lines[3].request.starts_with("REQ_UD1: C=")) << host_.lines[3].request;
    EXPECT_EQ(host_.lines[3].answer, "E5");
    EXPECT_EQ(host_.lines[3].lineNumber, 4);
}

TEST_F(EngineOnBus, BreakEndsTheTransactionAfterTheCurrentAttempt) {
    StartSim(false);
    Open(sim_.Device());
    host_.onAttempt = [&](int a) {
        if (a == 1) {
            EXPECT_FALSE(engine_.RequestBreak());
        }
    };
    ASSERT_TRUE(Run(RequestKind::ReqUd2, 50));
    EXPECT_EQ(host_.attempts, (std::vector<int>{1}));
    ASSERT_EQ(host_.lines.size(), 1u);
    EXPECT_EQ(host_.lines[0].answer, "Timeout ERROR");
    EXPECT_FALSE(engine_.BreakRequested());
}

// While the log goes to a file the records are dropped after each
// transaction; a transaction that needed a second attempt still brings its
// request and its answer into the file.
TEST_F(EngineOnBus, LogFileKeepsARetriedTransaction) {
    StartSim(true);
    Open(sim_.Device());
    char dir[] = "/tmp/engine-logXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/MBLogFile_test.txt";
    ASSERT_TRUE(store_.StartLog(log, ExportOptions{}));
    ASSERT_TRUE(Run(RequestKind::ReqUd2, 8)); // answers every second request
    ASSERT_TRUE(Run(RequestKind::ReqUd2, 8));
    EXPECT_TRUE(host_.lines.empty());
    EXPECT_TRUE(store_.Requests().empty());
    EXPECT_TRUE(store_.Answers().empty());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    EXPECT_NE(s.find("\t2\tREQ_UD2: C="), std::string::npos) << s; // transaction 2's request
    EXPECT_NE(s.find("Answer\t2\t"), std::string::npos) << s;      // answered at attempt 2
    std::remove(log.c_str());
    rmdir(dir);
}

// A runner plugged in at the repeat decision: the engine asks it before the
// send step and after every transaction of its kind.
TEST_F(EngineOnBus, RunnerDecidesTheRepeats) {
    StartSim(true);
    Open(sim_.Device());
    struct ThreeTimes : EngineRunner {
        int before = 0, after = 0;
        bool stopped = false;
        RunnerStep NextStep(TransactionEngine&) override {
            ++before;
            return {RunnerStep::Send};
        }
        RunnerStep AfterTransaction(TransactionEngine& e, const TransactionResult& r) override {
            EXPECT_TRUE(r.success);
            EXPECT_EQ(r.kind, RequestKind::RepeatReqUd2);
            if (++after == 3) return {RunnerStep::Stop};
            e.BeginTransaction(false);
            return {RunnerStep::Wait, 5};
        }
        void Stopped(TransactionEngine&) override { stopped = true; }
    } runner;
    ASSERT_TRUE(Run(RequestKind::RepeatReqUd2, 1, &runner));
    EXPECT_EQ(host_.lines.size(), 3u);
    EXPECT_EQ(runner.after, 3);
    EXPECT_EQ(runner.before, 2); // the first transaction went out at arming
    EXPECT_TRUE(runner.stopped);
    EXPECT_EQ(host_.lines[2].lineNumber, 3);
}

// The device vanishes (the virtual bus is killed): the transaction ends at
// once with the system's reason instead of three time-outs, and the next
// request finds the device again once a bus is back behind the same link.
TEST_F(EngineOnBus, VanishedDeviceIsReportedAndReopenedWhenBack) {
    char dir[] = "/tmp/engine-linkXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ttyMBUS";
    StartSim(true, {"--link", link});
    Open(link);
    ASSERT_TRUE(Run(RequestKind::ReqUd2, 1));
    EXPECT_TRUE(host_.lines.back().answer.starts_with("Long:"));
    sim_.Stop();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(Run(RequestKind::ReqUd2, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(host_.lines.back().answer, "port lost: Input/output error ERROR");
    EXPECT_EQ(host_.lines.back().icon, kErrorIcon);
    EXPECT_EQ(host_.lines.back().attempt, 1);
    ASSERT_EQ(host_.lost.size(), 1u);
    EXPECT_TRUE(line_.Lost());
    // Still gone: the request fails the same way without trying to open it.
    ASSERT_TRUE(Run(RequestKind::ReqUd2, 1));
    EXPECT_FALSE(host_.lines.back().answer.starts_with("Long:"));
    StartSim(true, {"--link", link});
    ASSERT_TRUE(Run(RequestKind::ReqUd2, 1));
    EXPECT_TRUE(host_.lines.back().answer.starts_with("Long:")) << host_.lines.back().answer;
    EXPECT_FALSE(line_.Lost());
    sim_.Stop();
    line_.Close();
    unlink(link.c_str());
    rmdir(dir);
}

// A CPU repeater reports progress with messages that start with ESC; framed
// answers arrive unwrapped. Each progress message restarts the answer
// time-out (2 s in repeater mode) and does not count as an answer.
TEST_F(EngineOnBus, RepeaterProgressKeepsTheAttemptAndFramedAnswersAreRead) {
    struct Case {
        RequestKind kind;
        std::string progress;
        std::string answer;
        std::string expected;
    } cases[] = {
        {RequestKind::SndNke, "\x1B\x1B\x1B", std::string("\x1B\x1B\x1B\x16\x01\xE5", 6), "E5"},
        {RequestKind::ReqUd2, std::string("\x1B\x1B\x1B\x01", 4),
         // RSP_UD of meter 01, one record, in the repeater's length envelope
         std::string("\x1B\x1B\x1B\x16\x1B"
                     "\x68\x15\x15\x68\x08\x01\x72\x78\x56\x34\x12\x24\x40\x01\x07\x55\x00\x00\x00"
                     "\x04\x13\xE8\x03\x00\x00\x52\x16",
                     32),
         "Long:  C=08  A=01  CI=72  12345678"},
    };
    for (const Case& c : cases) {
        int master = -1, slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        Open(name, 3, true);
        std::thread repeater([&] {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return;
            char buf[64];
            (void)!read(master, buf, sizeof buf);
            usleep(100000);
            (void)!write(master, c.progress.data(), c.progress.size());
            usleep(1500000);
            (void)!write(master, c.answer.data(), c.answer.size());
        });
        host_ = RecordingHost{};
        ASSERT_TRUE(Run(c.kind, 1));
        repeater.join();
        EXPECT_EQ(host_.attempts, (std::vector<int>{1})) << c.expected;
        ASSERT_EQ(host_.lines.size(), 1u);
        EXPECT_TRUE(host_.lines[0].answer.starts_with(c.expected)) << host_.lines[0].answer;
        line_.Close();
        close(master);
        close(slave);
    }
}

// While a job of the line runs the engine sleeps until the job ends instead
// of looking every few milliseconds: three silent attempts on a bus with line
// timing (each answer window 188 ms at 2400 Bd) take a handful of ticks.
TEST_F(EngineOnBus, TheLinesJobsTickTheEngineInsteadOfATimer) {
    StartSim(false);
    Open(sim_.Device());
    RequestFields f;
    f.address = 50; // nobody there
    ASSERT_TRUE(engine_.Arm(RequestKind::ReqUd2, f));
    int ticks = 0;
    TransactionEngine::Tick t{false, kArmPeriod};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!t.stopped && std::chrono::steady_clock::now() < end) {
        SleepUntilDue(line_, t);
        t = engine_.OnTick();
        ++ticks;
    }
    ASSERT_TRUE(t.stopped);
    EXPECT_EQ(host_.attempts, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(host_.lines.size(), 1u);
    EXPECT_TRUE(host_.lines[0].answer.starts_with("Timeout ERROR")) << host_.lines[0].answer;
    // Polled every 10 ms the three windows alone would take over 50 ticks.
    EXPECT_LE(ticks, 20);
}

// A host may tick early (woken for a job of the line while a runner waits):
// the runner is asked again only when its wait is over, unless Break was
// pressed.
TEST_F(EngineOnBus, EarlyTicksKeepTheRunnersWaitButNotPastABreak) {
    using Clock = std::chrono::steady_clock;
    struct Waiting : EngineRunner {
        std::vector<Clock::time_point> asked;
        bool HoldsEngine() const override { return true; }
        RunnerStep NextStep(TransactionEngine& e) override {
            asked.push_back(Clock::now());
            if (e.BreakRequested()) return {RunnerStep::Stop};
            return {RunnerStep::Wait, 300};
        }
        RunnerStep AfterTransaction(TransactionEngine&, const TransactionResult&) override {
            return {RunnerStep::Stop};
        }
    } runner;
    ASSERT_TRUE(engine_.ArmRunner(runner, RequestFields{}));
    TransactionEngine::Tick t = engine_.OnTick();
    EXPECT_EQ(t.periodMs, 300);
    EXPECT_FALSE(t.onLine);
    while (runner.asked.size() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        t = engine_.OnTick();
        ASSERT_FALSE(t.stopped);
        EXPECT_LE(t.periodMs, 300);
    }
    EXPECT_GE(runner.asked[1] - runner.asked[0], std::chrono::milliseconds(300));

    engine_.RequestBreak();
    EXPECT_TRUE(engine_.OnTick().stopped);
    EXPECT_EQ(runner.asked.size(), 3u);
}

} // namespace
