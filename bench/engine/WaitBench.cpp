// What waiting costs and how late it ends, for the engine hosted as the
// command-line master hosts it.
//
// bench_wait:
//   BM_AnswerWindowLateness: REQ_UD2s into a line where nobody answers, at
//     2400 Bd with the set a user starts with (3 attempts); per attempt, how
//     long after the end of its answer window (SendEndTime + AnswerTimeout)
//     the engine evaluated it: median, p99 and max in ms.
//   BM_CpuOverIdleWindow: processor time of the whole process (the engine's
//     thread and the line's workers) while one attempt waits through an
//     answer window of about 1 s.
//   BM_PrimaryScanCpu: processor time of `mbus-master scan --primary` on the
//     sample bus default.ini at 2400 Bd with the tool's defaults. The tool is
//     the one built beside this bench, or the one QP_MASTER names, so that
//     another build can be measured by the same bench.
#include "../../tests/quarn/support/QuietHost.h"
#include "../../tests/support/SimProcess.h"
#include "config/ComParameterSet.h"
#include "engine/BusLine.h"
#include "engine/TransactionEngine.h"
#include "pelka/MBLayer7.h"
#include "pelka/Pelka.h"
#include "presentation/TransactionStore.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace quarn;

constexpr int kPort = 96;

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// A line that nobody answers: the far end of a pseudo-terminal, emptied
// after every request.
class SilentLine {
  public:
    SilentLine() {
        int slave = -1;
        char name[256] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
        close(slave);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        MBSetPortDevice(kPort, name);
    }
    ~SilentLine() {
        MBSetPortDevice(kPort, nullptr);
        if (master_ >= 0) close(master_);
    }
    bool Ok() const { return master_ >= 0; }
    void Drain() const {
        char buf[256];
        while (read(master_, buf, sizeof buf) > 0) {
        }
    }

  private:
    int master_ = -1;
};

// Notes, per attempt, how late after its answer window the engine looked.
class LatenessHost : public qptest::QuietHost {
  public:
    LatenessHost(const BusLine& line, const SilentLine& far) : line_(line), far_(far) {}
    void RequestSent(const std::vector<uint8_t>&) override { far_.Drain(); }
    void AnswerEvaluated(const MBTelegram&, int) override {
        const MBLayer1& l1 = line_.Protocol()->Layer2.Layer1;
        const double sinceEnd = static_cast<double>(MBCounterNow() - l1.SendEndTime) * 1000.0 /
                                static_cast<double>(l1.CounterFrequency);
        lateMs.push_back(sinceEnd - l1.AnswerTimeout);
    }
    std::vector<double> lateMs;

  private:
    const BusLine& line_;
    const SilentLine& far_;
};

// Ticks the engine until it stops, as mbus-master does.
bool Drive(TransactionEngine& engine, BusLine& line) {
    TransactionEngine::Tick t{false, kArmPeriod};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        SleepUntilDue(line, t);
        t = engine.OnTick();
        if (t.stopped) return true;
    }
    return false;
}

ComParameterSet SilentSet(int timeoutAnswer) {
    ComParameterSet set = DefaultComSet(0);
    set.COMPort = kPort;
    set.Baudrate = 2400;
    set.TimeoutAnswer = timeoutAnswer;
    RebuildShortForms(set);
    return set;
}

void BM_AnswerWindowLateness(benchmark::State& state) {
    PelkaResetGlobals();
    SilentLine far;
    BusLine line;
    if (!far.Ok() || !line.Activate(SilentSet(330), false).comOn) {
        state.SkipWithError("the line did not open");
        return;
    }
    TransactionStore store;
    LatenessHost host(line, far);
    TransactionEngine engine(line, store, host);
    RequestFields fields;
    fields.address = 1;
    for (auto _ : state) {
        if (!engine.Arm(RequestKind::ReqUd2, fields) || !Drive(engine, line)) {
            state.SkipWithError("the request did not run");
            break;
        }
        store.Clear();
    }
    line.Close();
    std::vector<double> late = host.lateMs;
    if (late.empty()) return;
    std::sort(late.begin(), late.end());
    const auto at = [&](double q) {
        return late[std::min(late.size() - 1, static_cast<size_t>(q * double(late.size())))];
    };
    state.counters["windows"] = static_cast<double>(late.size());
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = late.back();
}
BENCHMARK(BM_AnswerWindowLateness)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpuOverIdleWindow(benchmark::State& state) {
    PelkaResetGlobals();
    SilentLine far;
    BusLine line;
    // 2280 bit times at 2400 Bd and TO 50: an answer window of 1001 ms.
    ComParameterSet set = SilentSet(2280);
    set.Retries = 1;
    if (!far.Ok() || !line.Activate(set, false).comOn) {
        state.SkipWithError("the line did not open");
        return;
    }
    TransactionStore store;
    LatenessHost host(line, far);
    TransactionEngine engine(line, store, host);
    RequestFields fields;
    fields.address = 1;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double before = CpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        if (!engine.Arm(RequestKind::ReqUd2, fields) || !Drive(engine, line)) {
            state.SkipWithError("the request did not run");
            break;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuSeconds(RUSAGE_SELF) - before;
        store.Clear();
    }
    line.Close();
    const double n = static_cast<double>(state.iterations());
    state.counters["window_ms"] = wall / n * 1000;
    state.counters["cpu_ms"] = cpu / n * 1000;
}
BENCHMARK(BM_CpuOverIdleWindow)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrimaryScanCpu(benchmark::State& state) {
    const char* chosen = std::getenv("QP_MASTER");
    const std::string master = chosen != nullptr ? chosen : QP_MASTER_PATH;
    for (auto _ : state) {
        qptest::SimProcess sim;
        if (!sim.Start({qptest::SampleBus("default.ini")}, true)) {
            state.SkipWithError("mbus-sim did not start");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(master.c_str(), master.c_str(), "--port", sim.Device().c_str(), "scan",
                  "--primary", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage used{};
        wait4(pid, &status, 0, &used);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        state.counters["exit"] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        state.counters["user_s"] = Seconds(used.ru_utime);
        state.counters["sys_s"] = Seconds(used.ru_stime);
        state.counters["cpu_s"] = Seconds(used.ru_utime) + Seconds(used.ru_stime);
        state.counters["wall_s"] = wall;
    }
}
BENCHMARK(BM_PrimaryScanCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
