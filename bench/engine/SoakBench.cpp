// Memory over long runs: many REQ_UD2 transactions against the virtual bus,
// resident memory sampled as they go.
//
// bench_soak is a plain program, not a Google Benchmark: each figure comes
// from one long run whose memory is sampled inside the run, which the
// benchmark library's repeated-iteration model does not fit.
//
// Four runs, each against its own mbus-sim with the heat meter at 38 400 Bd:
//   engine-log    the headless engine, store logging to a file (records
//                 dropped after each transaction): memory must stay flat
//   engine-list   the headless engine, store keeping its records: bytes per
//                 transaction the store keeps
//   window-log    the main window (offscreen) logging to a file: flat
//   window-list   the main window with its transmission list: bytes per
//                 transaction of list rows plus records
// Resident memory (/proc/self/statm) and the heap in use (mallinfo2) are
// sampled every SOAK_SAMPLE transactions; "warm" is the sample after
// SOAK_WARMUP transactions. Per-transaction figures divide the growth from
// warm to end by the transactions between those two samples.
//
// Run (from the build folder):
//   nice -n 5 ./bench/engine/bench_soak                 # all four, 100 000 each
//   SOAK_TRANSACTIONS=5000 ./bench/engine/bench_soak    # a quick run
//   ./bench/engine/bench_soak engine-log window-log     # chosen runs only
// The runs mostly wait on the line; started as separate processes they can
// go side by side, each with its own mbus-sim.
// Environment:
//   SOAK_TRANSACTIONS  transactions per run (100000)
//   SOAK_SAMPLE        sampling interval (5000, at most a tenth of the run)
//   SOAK_WARMUP        transactions before the warm sample (10000, at most a
//                      fifth of the run; rounded down to the sampling interval)
//   SOAK_FAST          1: mbus-sim --fast (no line timing), 0: real pacing
//                      (default 1, see below)
//   SOAK_VERBOSE       1: print every sample as it is taken
// Line pacing: with real timing at 38 400 Bd a REQ_UD2 of the heat meter
// took about 50 ms here (engine) and 54 ms (window), so the four runs of
// 100 000 would take well over five hours; with --fast it is about 22 ms and
// 30 ms, the rest being the engine's own waits, which --fast leaves as they
// are. What is measured here, the memory per transaction, does not depend on
// the line's timing, so --fast is the default.
#include "config/ComParameterSet.h"
#include "engine/BusLine.h"
#include "engine/TransactionEngine.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "presentation/TransactionStore.h"
#include "widgets/qt/ListModels.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace quarn;

constexpr int kPort = 9;
constexpr int kBaud = 38400;

long EnvLong(const char* name, long fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return (end && *end == '\0' && n >= 0) ? n : fallback;
}

struct Memory {
    long rssKiB = 0;
    long heapKiB = 0; // malloc'ed and not yet freed
};

long ResidentKiB(const std::string& statm) {
    std::ifstream in(statm);
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

Memory Sample() {
    Memory m;
    m.rssKiB = ResidentKiB("/proc/self/statm");
    const struct mallinfo2 mi = mallinfo2();
    m.heapKiB = static_cast<long>((mi.uordblks + mi.hblkhd) / 1024);
    return m;
}

struct Plan {
    long transactions = 100000;
    long sample = 5000;
    long warmup = 10000;
    bool fast = true;
    bool verbose = false;
};

struct Result {
    std::string name;
    long done = 0;
    long failed = 0; // transactions that needed a retry or got no answer
    double seconds = 0;
    Memory start, warm, end;
    long warmAt = 0;
    long simRssKiB = 0;
    long logBytes = -1;
    long listRows = -1;
    bool ok = false;
    std::string error;
};

// Called after every transaction; samples on the interval.
class Sampler {
  public:
    Sampler(const Plan& plan, Result& result, qint64 simPid) : plan_(plan), r_(result) {
        simStatm_ = "/proc/" + std::to_string(simPid) + "/statm";
        r_.start = Sample();
        t0_ = std::chrono::steady_clock::now();
    }
    void After(long done) {
        r_.done = done;
        if (done % plan_.sample != 0 && done != plan_.transactions) return;
        const Memory m = Sample();
        if (done == plan_.warmup) {
            r_.warm = m;
            r_.warmAt = done;
        }
        r_.end = m;
        r_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
        r_.simRssKiB = ResidentKiB(simStatm_);
        if (plan_.verbose)
            std::fprintf(stderr, "  %-12s %7ld tx  %7.1f s  RSS %8ld KiB  heap %8ld KiB\n",
                         r_.name.c_str(), done, r_.seconds, m.rssKiB, m.heapKiB);
    }

  private:
    const Plan& plan_;
    Result& r_;
    std::string simStatm_;
    std::chrono::steady_clock::time_point t0_;
};

// The sample heat meter at 38 400 Bd.
bool WriteMeterFile(const std::string& path) {
    std::ifstream heat(QP_SOURCE_DIR "/tools/mbus-sim/meters/heat.ini");
    std::ofstream out(path);
    std::string line;
    bool found = false;
    while (std::getline(heat, line)) {
        out << line << '\n';
        if (line.rfind("[heat]", 0) == 0) {
            out << "baud = " << kBaud << '\n';
            found = true;
        }
    }
    return found && static_cast<bool>(out);
}

// mbus-sim on its own pseudo-terminal; its messages pass to our stderr so
// that a full pipe can never stall it during a long run.
class Sim {
  public:
    Sim(const std::string& meters, bool fast) {
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args;
        if (fast) args << QStringLiteral("--fast");
        args << QString::fromStdString(meters);
        proc_.start(QStringLiteral(QP_SIM_PATH), args);
        if (proc_.waitForReadyRead(5000)) device_ = proc_.readLine().trimmed().toStdString();
    }
    ~Sim() {
        proc_.terminate();
        proc_.waitForFinished(3000);
    }
    const std::string& Device() const { return device_; }
    qint64 Pid() const { return proc_.processId(); }

  private:
    QProcess proc_;
    std::string device_;
};

long FileSize(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<long>(n);
}

// --- the headless engine ---

// A host that keeps nothing: what grows is the engine's and the store's.
struct CountingHost : EngineHost {
    bool retried = false;
    bool answered = false;
    void EngineBusy(bool) override {}
    void ShowAttempt(int attempt) override {
        if (attempt > 1) retried = true;
    }
    void ShowStatus(const std::string&) override {}
    void PlayClip(Clip) override {}
    void ShowRecords(const std::vector<RecordRow>&) override {}
    void AddListLine(const ListLine&) override {}
    void AnswerEvaluated(const MBTelegram& answer, int) override {
        answered = answer.AnswerType == 3;
    }
};

void RunEngine(const Plan& plan, const std::string& dir, bool logging, Result& r) {
    const std::string meters = dir + "/heat38400.ini";
    if (!WriteMeterFile(meters)) {
        r.error = "meter file not written";
        return;
    }
    Sim sim(meters, plan.fast);
    if (sim.Device().empty()) {
        r.error = "mbus-sim did not start";
        return;
    }
    PelkaResetGlobals();
    MBSetPortDevice(kPort, sim.Device().c_str());
    {
        BusLine line;
        TransactionStore store;
        CountingHost host;
        TransactionEngine engine(line, store, host);
        ComParameterSet set = DefaultComSet(0);
        set.COMPort = kPort;
        set.Baudrate = kBaud;
        set.Databits = 8;
        set.Stopbits = 1;
        set.Parity = 1;
        set.RTS = 0;
        set.DTR = 0;
        set.DeadTime = 0; // no converter echo on a pseudo-terminal
        if (!line.Activate(set, false).comOn) {
            r.error = "port did not open";
            MBSetPortDevice(kPort, nullptr);
            return;
        }
        const std::string log = dir + "/engine.log";
        if (logging && !store.StartLog(log, ExportOptionsOf(ExportSettings{}))) {
            r.error = "log file not started";
            line.Close();
            MBSetPortDevice(kPort, nullptr);
            return;
        }
        RequestFields fields;
        fields.address = 1;
        Sampler sampler(plan, r, sim.Pid());
        for (long i = 1; i <= plan.transactions; ++i) {
            host.retried = host.answered = false;
            if (!engine.Arm(RequestKind::ReqUd2, fields)) {
                r.error = "engine did not arm at transaction " + std::to_string(i);
                break;
            }
            // Ticked as the command-line master ticks it.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            TransactionEngine::Tick t{false, kArmPeriod};
            bool stopped = false;
            while (!stopped && std::chrono::steady_clock::now() < end) {
                SleepUntilDue(line, t);
                t = engine.OnTick();
                stopped = t.stopped;
            }
            if (!stopped) {
                r.error = "transaction " + std::to_string(i) + " did not end";
                break;
            }
            if (host.retried || !host.answered) ++r.failed;
            sampler.After(i);
        }
        r.listRows = logging ? 0 : static_cast<long>(store.Requests().size());
        line.Close();
        if (logging) r.logBytes = FileSize(log);
    }
    MBSetPortDevice(kPort, nullptr);
    r.ok = r.error.empty();
}

// --- the window ---

void RunWindow(const Plan& plan, const std::string& dir, bool logging, Result& r) {
    const std::string meters = dir + "/heat38400.ini";
    if (!WriteMeterFile(meters)) {
        r.error = "meter file not written";
        return;
    }
    Sim sim(meters, plan.fast);
    if (sim.Device().empty()) {
        r.error = "mbus-sim did not start";
        return;
    }
    const std::string log = dir + "/window.log";
    {
        CQuarnDlg dlg;
        dlg.show();
        (void)QTest::qWaitFor([&] { return !dlg.Busy(); }, 2000);
        MBSetPortDevice(kPort, sim.Device().c_str()); // after the settings filled the port table
        ComParameterSet& set = dlg.CurrentSettings().Com[0];
        set.COMPort = kPort;
        set.Baudrate = kBaud;
        set.DeadTime = 0;
        dlg.SelectComSet(0);
        if (!dlg.ComOpen()) {
            r.error = "port did not open";
            MBSetPortDevice(kPort, nullptr);
            return;
        }
        if (logging) {
            dlg.StartLogFile(log);
            if (dlg.LogPath() != log) {
                r.error = "log file not started";
                MBSetPortDevice(kPort, nullptr);
                return;
            }
        }
        dlg.findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(1);
        auto* button = dlg.findChild<QPushButton*>(QStringLiteral("reqUd2Button"));
        bool retried = false;
        QObject::connect(&dlg, &CQuarnDlg::attemptShown, [&](int attempt) {
            if (attempt > 1) retried = true;
        });
        QEventLoop loop;
        QObject::connect(&dlg, &CQuarnDlg::engineStopped, &loop, &QEventLoop::quit);
        QTimer guard;
        guard.setSingleShot(true);
        bool timedOut = false;
        QObject::connect(&guard, &QTimer::timeout, [&] {
            timedOut = true;
            loop.quit();
        });
        Sampler sampler(plan, r, sim.Pid());
        for (long i = 1; i <= plan.transactions; ++i) {
            retried = false;
            const int lineBefore = dlg.LineNumber();
            button->click();
            if (dlg.Busy()) {
                guard.start(10000);
                loop.exec();
                guard.stop();
            }
            if (timedOut) {
                r.error = "transaction " + std::to_string(i) + " did not end";
                break;
            }
            if (dlg.LineNumber() == lineBefore) {
                r.error = "press " + std::to_string(i) + " started no transaction";
                break;
            }
            // While logging the records are gone after the transaction; the
            // attempt count tells a retry.
            const bool answered =
                logging || (!dlg.Answers().empty() && dlg.Answers().back()->AnswerType == 3);
            if (retried || !answered) ++r.failed;
            sampler.After(i);
        }
        QCoreApplication::processEvents();
        r.listRows = dlg.TransmissionModel()->rowCount();
        if (logging) {
            dlg.StopLogFile();
            r.logBytes = FileSize(log);
        }
    }
    MBSetPortDevice(kPort, nullptr);
    r.ok = r.error.empty();
}

void PrintTable(const Plan& plan, const std::vector<Result>& results) {
    std::printf("\nbench_soak: %ld REQ_UD2 per run, heat meter at %d Bd, mbus-sim %s, "
                "samples every %ld, warm after %ld\n",
                plan.transactions, kBaud, plan.fast ? "--fast" : "real pacing", plan.sample,
                plan.warmup);
    std::printf("%-12s %8s %6s %8s %9s %9s %9s %9s %9s %9s %8s %8s %8s\n", "run", "tx", "fail",
                "ms/tx", "RSS0 KiB", "RSSw KiB", "RSSe KiB", "dRSS KiB", "dHeap KiB", "B/tx RSS",
                "B/tx hp", "rows", "log B/tx");
    for (const Result& r : results) {
        if (!r.error.empty()) std::printf("%-12s ERROR: %s\n", r.name.c_str(), r.error.c_str());
        if (r.done == 0 || r.warmAt == 0) continue;
        const long span = r.done - r.warmAt;
        const long dRss = r.end.rssKiB - r.warm.rssKiB;
        const long dHeap = r.end.heapKiB - r.warm.heapKiB;
        const double perRss = span > 0 ? dRss * 1024.0 / static_cast<double>(span) : 0;
        const double perHeap = span > 0 ? dHeap * 1024.0 / static_cast<double>(span) : 0;
        const double logPer = r.logBytes > 0 ? static_cast<double>(r.logBytes) / r.done : 0;
        std::printf("%-12s %8ld %6ld %8.2f %9ld %9ld %9ld %9ld %9ld %9.1f %8.1f %8ld %8.0f\n",
                    r.name.c_str(), r.done, r.failed, r.seconds * 1000.0 / r.done, r.start.rssKiB,
                    r.warm.rssKiB, r.end.rssKiB, dRss, dHeap, perRss, perHeap, r.listRows, logPer);
    }
    std::printf("RSS0 before the first transaction, RSSw at the warm sample, RSSe at the end; "
                "dRSS/dHeap from warm to end;\nB/tx = that growth over the %ld transactions "
                "after warm-up; fail = retried or unanswered; mbus-sim's own RSS at the end:",
                results.empty() ? 0 : results.front().done - results.front().warmAt);
    for (const Result& r : results)
        std::printf(" %s %ld KiB", r.name.c_str(), r.simRssKiB);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    Plan plan;
    plan.transactions = EnvLong("SOAK_TRANSACTIONS", 100000);
    if (plan.transactions < 10) plan.transactions = 10;
    plan.sample = EnvLong("SOAK_SAMPLE", 5000);
    plan.sample = std::max(1L, std::min(plan.sample, plan.transactions / 10));
    plan.warmup = EnvLong("SOAK_WARMUP", 10000);
    plan.warmup = std::min(plan.warmup, plan.transactions / 5);
    plan.warmup = std::max(plan.sample, plan.warmup / plan.sample * plan.sample);
    plan.fast = EnvLong("SOAK_FAST", 1) != 0;
    plan.verbose = EnvLong("SOAK_VERBOSE", 0) != 0;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_soak: no temporary directory\n");
        return 1;
    }
    // The window's settings and data stay out of the user's.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("c")).toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("d")).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const char* all[] = {"engine-log", "engine-list", "window-log", "window-list"};
    std::vector<std::string> runs;
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        for (const char* name : all)
            known = known || std::strcmp(argv[i], name) == 0;
        if (!known) {
            std::fprintf(stderr, "usage: bench_soak [engine-log|engine-list|window-log|"
                                 "window-list]...\n");
            return 2;
        }
        runs.emplace_back(argv[i]);
    }
    if (runs.empty()) runs.assign(std::begin(all), std::end(all));

    std::vector<Result> results;
    bool ok = true;
    for (const std::string& name : runs) {
        Result r;
        r.name = name;
        const std::string runDir = dir.filePath(QString::fromStdString(name)).toStdString();
        std::filesystem::create_directories(runDir);
        std::fprintf(stderr, "bench_soak: %s, %ld transactions\n", name.c_str(), plan.transactions);
        const bool logging = name.ends_with("-log");
        if (name.starts_with("engine"))
            RunEngine(plan, runDir, logging, r);
        else
            RunWindow(plan, runDir, logging, r);
        // The next run's growth starts from its own baseline; a finished run's
        // log file is not needed any more.
        std::filesystem::remove_all(runDir);
        ok = ok && r.ok;
        results.push_back(std::move(r));
    }
    PrintTable(plan, results);
    return ok ? 0 : 1;
}
