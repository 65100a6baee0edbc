// Line timing over a pseudo-terminal: how late the no-answer result and the
// end of an answer are detected, and what the workers cost while they wait
// (for an answer, and through the dead time after a request). The end of an
// answer is measured at 2400, 9600 and 38 400 Bd; BM_PtyDelivery is the
// pseudo-terminal's own share of it: how long after a write on the far end
// the bytes can be read here, for a reader at the workers' priority.
#include "pelka/MBLayer1.h"
#include "pelka/Pelka.h"
#include "serial/SerialPort.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <string>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPort = 42;
const uint8_t kRequest[] = {0x10, 0x5B, 0x01, 0x5C, 0x16};

struct Line {
    int master = -1;
    std::unique_ptr<MBLayer1> layer;

    bool Open(int baud) {
        int slave = -1;
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
        ::close(slave);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        MBSetPortDevice(kPort, name);
        layer = std::make_unique<MBLayer1>();
        return layer->CInit(kPort, baud, 8, 1, 0, 0, 0, 0) == 1;
    }
    ~Line() {
        layer.reset();
        MBSetPortDevice(kPort, nullptr);
        if (master >= 0) ::close(master);
    }

    void Drain() const {
        uint8_t buf[256];
        while (::read(master, buf, sizeof buf) > 0) {
        }
    }
    void Send() {
        std::memcpy(layer->SendBuffer, kRequest, sizeof kRequest);
        layer->SendCount = sizeof kRequest;
        layer->SendBufferContent();
        while (layer->SendBusy.load(std::memory_order_acquire) != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        Drain();
    }
    // Starts the collection and watches the busy flag closely (20 us steps)
    // so that the moment it drops is seen at once; returns that moment.
    int64_t CollectWatching() {
        layer->ReceiveBufferContent();
        while (layer->ReceiveBusy.load(std::memory_order_acquire) != 0) {
            struct timespec ts {
                0, 20000
            };
            nanosleep(&ts, nullptr);
        }
        return pelka::CounterNow();
    }
};

// The observer runs just below the workers' real-time priority where that is
// allowed, so that what is measured is the line's lateness, not the
// observer's; it stays at normal priority otherwise.
void ObserveAtRealTime() {
    struct sched_param p {};
    p.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
}

double Ms(int64_t ticks) {
    return double(ticks) / 1e6;
}

void Report(benchmark::State& state, std::vector<double> lateMs) {
    if (lateMs.empty()) return;
    std::sort(lateMs.begin(), lateMs.end());
    auto at = [&](double q) {
        return lateMs[std::min(lateMs.size() - 1, static_cast<size_t>(q * double(lateMs.size())))];
    };
    state.counters["median_ms"] = at(0.5);
    state.counters["p90_ms"] = at(0.9);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = lateMs.back();
}

// (a) No answer: how long after SendEndTime + AnswerTimeout the result is there.
void BM_NoAnswerLateness(benchmark::State& state) {
    ObserveAtRealTime();
    Line line;
    if (!line.Open(9600)) {
        state.SkipWithError("pseudo-terminal set-up failed");
        return;
    }
    std::vector<double> late;
    for (auto _ : state) {
        line.Send();
        const int64_t done = line.CollectWatching();
        const int64_t due = line.layer->SendEndTime + int64_t{line.layer->AnswerTimeout} * 1000000;
        late.push_back(Ms(done - due));
        if (line.layer->LineErrors != MBL1_ERR_TIMEOUT) state.SkipWithError("no timeout");
    }
    Report(state, late);
}
BENCHMARK(BM_NoAnswerLateness)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// (b) End of answer: how long after the last byte plus InterByteTimeout of
// silence the collection ends (no collision window).
void BM_EndOfAnswerLateness(benchmark::State& state) {
    ObserveAtRealTime();
    Line line;
    if (!line.Open(static_cast<int>(state.range(0)))) {
        state.SkipWithError("pseudo-terminal set-up failed");
        return;
    }
    line.layer->MInit(330, 50, 1, 11, 0, 1);
    uint8_t answer[40];
    for (size_t i = 0; i < sizeof answer; ++i)
        answer[i] = static_cast<uint8_t>(i);
    std::vector<double> late;
    for (auto _ : state) {
        line.Send();
        if (::write(line.master, answer, sizeof answer) != sizeof answer) {
            state.SkipWithError("write failed");
            break;
        }
        const int64_t lastByte = pelka::CounterNow();
        const int64_t done = line.CollectWatching();
        late.push_back(Ms(done - lastByte) - line.layer->InterByteTimeout);
        if (line.layer->ReceiveCount.load() != int(sizeof answer))
            state.SkipWithError("answer incomplete");
    }
    Report(state, late);
}
BENCHMARK(BM_EndOfAnswerLateness)
    ->Arg(2400)
    ->Arg(9600)
    ->Arg(38400)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The pseudo-terminal alone: 40 bytes written on the far end, the time until
// this end is readable.
void BM_PtyDelivery(benchmark::State& state) {
    ObserveAtRealTime();
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("pseudo-terminal set-up failed");
        return;
    }
    struct termios raw {};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);
    uint8_t bytes[40] = {};
    std::vector<double> late;
    for (auto _ : state) {
        const int64_t written = pelka::CounterNow();
        if (::write(master, bytes, sizeof bytes) != sizeof bytes) {
            state.SkipWithError("write failed");
            break;
        }
        struct pollfd p {
            slave, POLLIN, 0
        };
        ::poll(&p, 1, 1000);
        late.push_back(Ms(pelka::CounterNow() - written));
        uint8_t sink[256];
        while (::read(slave, sink, sizeof sink) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    ::close(slave);
    ::close(master);
    Report(state, late);
}
BENCHMARK(BM_PtyDelivery)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// (c) Processor time of the workers during a 1 s answer window without an
// answer; the caller polls every 10 ms as the program's engine does.
void BM_WorkerCpuDuringAnswerWindow(benchmark::State& state) {
    ObserveAtRealTime();
    Line line;
    if (!line.Open(9600)) {
        state.SkipWithError("pseudo-terminal set-up failed");
        return;
    }
    line.layer->MInit(9600, 0, 1, 11, 2, 1); // AnswerTimeout 1001 ms
    double cpuShare = 0;
    int runs = 0;
    for (auto _ : state) {
        line.Send();
        struct timespec c0, c1;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
        const int64_t w0 = pelka::CounterNow();
        line.layer->ReceiveBufferContent();
        while (line.layer->ReceiveBusy.load(std::memory_order_acquire) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int64_t w1 = pelka::CounterNow();
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
        const double cpuNs = double(c1.tv_sec - c0.tv_sec) * 1e9 + double(c1.tv_nsec - c0.tv_nsec);
        cpuShare += cpuNs / double(w1 - w0);
        ++runs;
    }
    if (runs > 0) state.counters["cpu_percent_of_core"] = 100.0 * cpuShare / runs;
}
BENCHMARK(BM_WorkerCpuDuringAnswerWindow)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// (d) Processor time of the send job through a dead time of about 1 s, in
// which the converter's echo and anything else that arrives is thrown away.
void BM_WorkerCpuDuringDeadTime(benchmark::State& state) {
    ObserveAtRealTime();
    Line line;
    if (!line.Open(9600)) {
        state.SkipWithError("pseudo-terminal set-up failed");
        return;
    }
    line.layer->MInit(330, 50, 1, 9550, 2, 1); // SendDrainTime 1000 ms
    double cpuShare = 0;
    int runs = 0;
    for (auto _ : state) {
        struct timespec c0, c1;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
        const int64_t w0 = pelka::CounterNow();
        std::memcpy(line.layer->SendBuffer, kRequest, sizeof kRequest);
        line.layer->SendCount = sizeof kRequest;
        line.layer->SendBufferContent();
        while (line.layer->SendBusy.load(std::memory_order_acquire) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int64_t w1 = pelka::CounterNow();
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
        line.Drain();
        const double cpuNs = double(c1.tv_sec - c0.tv_sec) * 1e9 + double(c1.tv_nsec - c0.tv_nsec);
        cpuShare += cpuNs / double(w1 - w0);
        ++runs;
    }
    if (runs > 0) state.counters["cpu_percent_of_core"] = 100.0 * cpuShare / runs;
}
BENCHMARK(BM_WorkerCpuDuringDeadTime)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
