// The secondary search against the virtual bus with the line's real timing
// and the COM set a user starts with (2400 Bd, DT 11, three attempts): the
// 20-meter segment and the 250-meter clustered bus. found, missing, fake (an
// ID no meter has) and wrong_address (a meter listed with another meter's
// address) say whether the search did its job; confirmations and
// unconfirmed count the reads at 253 it checked and the ones that were no
// single meter's answer.
//
// bench_search: selections and REQ_UD2s on the wire, the wall time, and where
// the time goes: answer windows that passed without a byte (window_s), the
// pauses after collisions (pause_s), the bytes on the line (bytes_s: request
// and answer bytes at 11 bit times each), and the waits of answered attempts
// beyond their bytes (answered_wait_s: the meter's response delay, the
// partial wait for a second answer up to 330 bit times, the silence that ends
// a reception). other_share is the rest: the engine's tick between steps.
//
// Where the attempts' own time goes, beyond the rules' waits: dead_s is the
// time from a request's last bit to the end of its send job (the dead time
// of DT bit times, and whatever the job adds), late_s how long after its
// answer window (SendEndTime + AnswerTimeout) an unanswered attempt was
// evaluated, gap_s the time from one attempt's evaluation to the next
// request, pauses after collisions included (pause_s of it).
//
// rules_s is what the line's timing rules and the search's decisions demand
// for the attempts that were made: each request's bytes; for an unanswered
// attempt the dead time and the answer window (AnswerTimeout); for an
// answered one the meter's response delay (the sample meters' default of 11
// bit times + 10 ms), the answer's bytes (as mbus-sim hands them over: each
// as its time on the line begins), the silence that ends it
// (InterByteTimeout) and the rest of the PartWait window; and 100 ms after
// every collision. beyond_rules_s = wall_s - rules_s is the time no rule
// asks for.
//
// On a pseudo-terminal the master's write returns at once, but the send job
// ends only when the request's line time and the dead time have passed, as
// behind a converter: an unanswered attempt costs its request's bytes, the
// dead time and the answer window.
#include "../../tests/quarn/support/QuietHost.h"
#include "config/ComParameterSet.h"
#include "engine/BusLine.h"
#include "engine/TransactionEngine.h"
#include "pelka/MBLayer7.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "presentation/TransactionStore.h"
#include "slaves/SlaveList.h"
#include "slaves/SlaveSearch.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace quarn;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 97;
constexpr int kBaud = 2400;
constexpr double kBitSeconds = 1.0 / kBaud;
// The sample meters' response delay (mbus-sim's default).
constexpr double kMeterDelaySeconds = 11 * kBitSeconds + 0.010;

// mbus-sim with real line timing; its first output line is the device.
class Sim {
  public:
    explicit Sim(const std::string& meters) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::string exe = QP_SIM_PATH, file = meters;
        char* argv[] = {exe.data(), file.data(), nullptr};
        if (posix_spawn(&pid_, QP_SIM_PATH, &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        out_ = out[0];
        const auto until = Clock::now() + std::chrono::seconds(10);
        for (char c; pid_ > 0 && Clock::now() < until;) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            if (read(out_, &c, 1) != 1 || c == '\n') break;
            device_ += c;
        }
    }
    ~Sim() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    const std::string& Device() const { return device_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string device_;
};

// The line's time base (SendEndTime): CLOCK_MONOTONIC in nanoseconds.
int64_t LineNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Times every attempt from its request to its evaluation, and counts the
// bytes both ways.
class TimingHost : public qptest::QuietHost {
  public:
    explicit TimingHost(const BusLine& line) : line_(line) {}

    void RequestSent(const std::vector<uint8_t>& bytes) override {
        sentAt_ = Clock::now();
        sentLine_ = LineNow();
        if (evaluatedLine_ != 0) gapSeconds += double(sentLine_ - evaluatedLine_) / 1e9;
        requestBytes_ = bytes.size();
        sentBytes += bytes.size();
        if (!bytes.empty() && bytes[0] == 0x68)
            ++selections;
        else if (bytes.size() == 5 && bytes[0] == 0x10 && (bytes[1] & 0x4F) == 0x4B)
            ++reqUd2s;
    }

    void AnswerEvaluated(const MBTelegram&, int) override {
        evaluatedLine_ = LineNow();
        const std::vector<uint8_t> received = line_.LastReceivedBytes();
        receivedBytes += received.size();
        const double attempt = std::chrono::duration<double>(Clock::now() - sentAt_).count();
        const double request = static_cast<double>(requestBytes_) * 11 * kBitSeconds;
        const MBLayer1& l1 = line_.Protocol()->Layer2.Layer1;
        deadSeconds += double(l1.SendEndTime - sentLine_) / 1e9 - request;
        rulesSeconds += request;
        if (!received.empty()) {
            const double answer = static_cast<double>(received.size()) * 11 * kBitSeconds;
            double rest = 0;
            if (l1.WaitMode == 2)
                rest = std::max(0.0, l1.PartWaitTime - std::floor(answer * 1000)) / 1000;
            // mbus-sim hands a byte over as its time on the line begins.
            rulesSeconds += kMeterDelaySeconds + answer - 11 * kBitSeconds +
                            l1.InterByteTimeout / 1000.0 + rest;
            answeredWaitSeconds +=
                attempt - request - static_cast<double>(received.size()) * 11 * kBitSeconds;
            return;
        }
        // Nothing came: the time past the request's own bytes was the answer
        // window running out.
        ++silentAttempts;
        // The dead time ends DT bit times after the request's last bit, or
        // SendDrainTime after the write on a line that takes it at once.
        rulesSeconds += std::max(l1.DT * kBitSeconds, l1.SendDrainTime / 1000.0 - request) +
                        l1.AnswerTimeout / 1000.0;
        lateSeconds +=
            double(evaluatedLine_ - l1.SendEndTime - int64_t{l1.AnswerTimeout} * 1000000) / 1e9;
        silentAttemptSeconds += attempt;
        silentRequestSeconds += request;
    }

    int64_t selections = 0, reqUd2s = 0, silentAttempts = 0;
    uint64_t sentBytes = 0, receivedBytes = 0;
    // Unanswered attempts: their whole time, and their requests' bytes.
    double silentAttemptSeconds = 0, silentRequestSeconds = 0;
    // Answered attempts: their time beyond the bytes both ways.
    double answeredWaitSeconds = 0;
    // Request's last bit to the send job's end; window end to evaluation
    // (unanswered attempts); evaluation to the next request.
    double deadSeconds = 0, lateSeconds = 0, gapSeconds = 0;
    // What the timing rules demand of the attempts (pauses not included).
    double rulesSeconds = 0;

  private:
    const BusLine& line_;
    Clock::time_point sentAt_{};
    int64_t sentLine_ = 0, evaluatedLine_ = 0;
    size_t requestBytes_ = 0;
};

// The identification numbers of a meter file with their primary addresses,
// to check that the search found each meter, and nothing else.
std::map<std::string, std::string> MeterIds(const std::string& path) {
    std::map<std::string, std::string> ids;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return ids;
    char line[512];
    std::string address;
    while (std::fgets(line, sizeof line, f)) {
        char id[16];
        int a = 0;
        if (line[0] == '[') address.clear();
        if (std::sscanf(line, " address = %d", &a) == 1) {
            char text[8];
            std::snprintf(text, sizeof text, "%03d", a);
            address = text;
        }
        if (std::sscanf(line, " id = %8[0-9]", id) == 1) ids[id] = address;
    }
    std::fclose(f);
    return ids;
}

void BM_SecondarySearch(benchmark::State& state) {
    const std::string meters = std::string(QP_SOURCE_DIR "/tools/mbus-sim/meters/bus") +
                               std::to_string(state.range(0)) + ".ini";
    const std::map<std::string, std::string> expected = MeterIds(meters);
    for (auto _ : state) {
        Sim sim(meters);
        if (sim.Device().empty()) {
            state.SkipWithError("mbus-sim did not start");
            return;
        }
        PelkaResetGlobals();
        MBSetPortDevice(kPort, sim.Device().c_str());
        BusLine line;
        TransactionStore store;
        TimingHost host(line);
        TransactionEngine engine(line, store, host);
        // The set a user starts with: 2400 Bd, a dead time of 11 bit times,
        // three attempts.
        ComParameterSet set = DefaultComSet(0);
        set.COMPort = kPort;
        set.Baudrate = kBaud;
        RebuildShortForms(set);
        if (!line.Activate(set, false).comOn) {
            MBSetPortDevice(kPort, nullptr);
            state.SkipWithError("port did not open");
            return;
        }
        SlaveList list;
        SlaveListFeed feed(list, engine, [] { return SlaveLayout::Standard; });
        std::multiset<std::string> found;
        int64_t fake = 0, wrongAddress = 0;
        feed.added = [&](const std::string& entry) {
            const SlaveListRow row = SlaveListRowOf(entry, SlaveLayout::Standard, 1);
            found.insert(row[2]);
            const auto meter = expected.find(row[2]);
            if (meter == expected.end())
                ++fake;
            else if (meter->second != row[1])
                ++wrongAddress;
        };
        engine.SetSlaveList(&feed);
        SlaveSearchRunner runner;
        RequestFields fields;
        fields.address = 253;
        fields.searchByte = PelkaOption.SearchByte;

        const auto start = Clock::now();
        double pauseSeconds = 0;
        if (!runner.Start(engine, fields, SearchOptions{false, true, false})) {
            MBSetPortDevice(kPort, nullptr);
            state.SkipWithError("the search did not start");
            return;
        }
        for (;;) {
            const TransactionEngine::Tick tick = engine.OnTick();
            if (tick.stopped) break;
            const auto before = Clock::now();
            SleepUntilDue(line, tick);
            // The runner's pause after a collision is its only wait this long
            // that is not a wait for the line.
            if (!tick.onLine && tick.periodMs >= 100)
                pauseSeconds += std::chrono::duration<double>(Clock::now() - before).count();
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const MBLayer1& l1 = line.Protocol()->Layer2.Layer1;
        const double partWaitMs = l1.WaitMode == 2 ? l1.PartWaitTime : 0;
        const double endSilenceMs = l1.InterByteTimeout;
        engine.SetSlaveList(nullptr);
        line.Close();
        MBSetPortDevice(kPort, nullptr);

        const double byteSeconds =
            static_cast<double>(host.sentBytes + host.receivedBytes) * 11 * kBitSeconds;
        // An unanswered attempt cannot end before 330 bit times plus TO.
        const double windowBound =
            static_cast<double>(host.silentAttempts) *
            (set.TimeoutAnswer * kBitSeconds + set.TimeoutAnswerOffset / 1000.0);
        const double answered =
            static_cast<double>(host.selections + host.reqUd2s - host.silentAttempts);
        // The part of the unanswered attempts' windows with nothing on the line.
        const double silence = host.silentAttemptSeconds - host.silentRequestSeconds;
        const std::set<std::string> distinct(found.begin(), found.end());
        state.SetIterationTime(wall);
        state.counters["meters"] = static_cast<double>(expected.size());
        state.counters["found"] = static_cast<double>(distinct.size());
        state.counters["found_twice"] = static_cast<double>(found.size() - distinct.size());
        state.counters["missing"] = static_cast<double>(
            std::count_if(expected.begin(), expected.end(),
                          [&](const auto& meter) { return distinct.count(meter.first) == 0; }));
        state.counters["fake"] = static_cast<double>(fake);
        state.counters["wrong_address"] = static_cast<double>(wrongAddress);
        state.counters["confirmations"] = static_cast<double>(runner.Tally().confirmations);
        state.counters["unconfirmed"] = static_cast<double>(runner.Tally().unconfirmed);
        state.counters["selection_tx"] = static_cast<double>(runner.Tally().selections);
        state.counters["requd2_tx"] = static_cast<double>(runner.Tally().reads);
        state.counters["collisions"] = static_cast<double>(runner.Tally().collisions);
        state.counters["selections_sent"] = static_cast<double>(host.selections);
        state.counters["requd2_sent"] = static_cast<double>(host.reqUd2s);
        state.counters["silent_attempts"] = static_cast<double>(host.silentAttempts);
        state.counters["wall_s"] = wall;
        state.counters["answered_attempts"] = answered;
        state.counters["silent_attempt_s"] = host.silentAttemptSeconds;
        state.counters["window_bound_s"] = windowBound;
        state.counters["window_s"] = silence;
        state.counters["pause_s"] = pauseSeconds;
        state.counters["bytes_s"] = byteSeconds;
        state.counters["window_share"] = silence / wall;
        state.counters["pause_share"] = pauseSeconds / wall;
        state.counters["bytes_share"] = byteSeconds / wall;
        state.counters["answered_wait_s"] = host.answeredWaitSeconds;
        state.counters["answered_wait_share"] = host.answeredWaitSeconds / wall;
        state.counters["other_share"] =
            1.0 - (silence + pauseSeconds + byteSeconds + host.answeredWaitSeconds) / wall;
        const double rules =
            host.rulesSeconds + 0.1 * static_cast<double>(runner.Tally().collisions);
        state.counters["rules_s"] = rules;
        state.counters["beyond_rules_s"] = wall - rules;
        state.counters["dead_s"] = host.deadSeconds;
        state.counters["late_s"] = host.lateSeconds;
        state.counters["gap_s"] = host.gapSeconds;
        state.counters["part_wait_ms"] = partWaitMs;
        state.counters["end_silence_ms"] = endSilenceMs;
    }
}
BENCHMARK(BM_SecondarySearch)
    ->Arg(20)
    ->Arg(250)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
