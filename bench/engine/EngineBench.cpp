// The engine against the virtual bus with real line pacing, and the
// transmission list's growth.
//
// bench_engine: REQ_UD2 transactions per second at 2400, 9600 and 38 400 Bd
// with the COM set a user starts with (dead time 11 bit times, PartWait),
// next to the bound the line and the meter set: the request's bytes, the
// meter's response delay (which the dead time lies within), the answer's
// bytes as the simulator hands them over, the silence that ends it and the
// rest of the PartWait window, each rounded as the line's timing rules round
// it. share_of_bound is the
// engine's rate as a part of that bound; and the time and memory of 100 000
// list lines.
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/MBLayer7.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "widgets/qt/ListModels.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <fstream>
#include <unistd.h>

namespace {

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The simulated meter's response delay, written into its file so that the
// bound below counts the same delay the meter keeps.
constexpr int kMeterDelayBits = 11;
constexpr int kMeterDelayMs = 10;

void BM_ReqUd2Transactions(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("c")).toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("d")).toUtf8());
    // The sample heat meter at this baud rate.
    const QString meters = dir.filePath(QStringLiteral("bench.ini"));
    {
        std::ifstream heat(QP_SOURCE_DIR "/tools/mbus-sim/meters/heat.ini");
        std::ofstream out(meters.toStdString());
        std::string line;
        while (std::getline(heat, line)) {
            out << line << '\n';
            if (line.rfind("[heat]", 0) == 0)
                out << "baud = " << baud << "\ndelay_bits = " << kMeterDelayBits
                    << "\ndelay_ms = " << kMeterDelayMs << '\n';
        }
    }
    QProcess sim;
    sim.start(QStringLiteral(QP_SIM_PATH), {meters});
    if (!sim.waitForReadyRead(5000)) {
        state.SkipWithError("mbus-sim did not start");
        return;
    }
    const QByteArray device = sim.readLine().trimmed();
    {
        CQuarnDlg dlg;
        (void)QTest::qWaitFor([&] { return !dlg.Busy(); }, 2000);
        MBSetPortDevice(9, device.constData()); // after the settings filled the port table
        quarn::ComParameterSet& set = dlg.CurrentSettings().Com[0];
        set.COMPort = 9;
        set.Baudrate = baud;
        dlg.SelectComSet(0);
        if (!dlg.ComOpen()) {
            state.SkipWithError("port did not open");
            sim.terminate();
            sim.waitForFinished(3000);
            return;
        }
        dlg.findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(1);
        auto* button = dlg.findChild<QPushButton*>(QStringLiteral("reqUd2Button"));
        int failures = 0;
        const MBLayer1& l1 = dlg.Protocol()->Layer2.Layer1;
        const double msPerBit = 1000.0 / baud;
        const double request = 5 * 11 * msPerBit;
        // The meter answers this long after the request's last bit; the dead
        // time (DT bit times after it, or SendDrainTime after the write on a
        // line that takes the bytes at once) ends before that.
        const double delay = std::max({kMeterDelayBits * msPerBit + kMeterDelayMs, l1.DT * msPerBit,
                                       l1.SendDrainTime - request});
        // The bound of one transaction with an answer of n bytes. mbus-sim
        // hands each byte over as its time on the line begins (a UART would
        // as it ends), so the last byte is there n - 1 byte times after the
        // first. PartWait closes the window PartWaitTime after the silence
        // that ended the answer, less the answer's bytes counted in whole
        // milliseconds.
        auto bound = [&](double n) {
            const double answer = n * 11 * msPerBit;
            double collision = 0;
            if (l1.WaitMode == 2) collision = std::max(0.0, l1.PartWaitTime - std::floor(answer));
            return request + delay + (n - 1) * 11 * msPerBit + l1.InterByteTimeout + collision;
        };
        double boundMs = 0, answerBytes = 0;
        // Wait on the engine's own stop signal: polling from outside would add
        // its own granularity to every transaction.
        QEventLoop loop;
        using Clock = std::chrono::steady_clock;
        // Where a transaction's time goes: from the click to the first send
        // step, from there to the send job's end (request bytes and dead
        // time), from there to the engine's stop (answer, its silence and
        // PartWait, the evaluation), and from the stop to the next click.
        Clock::time_point clicked{}, sent{}, stopped{};
        double armMs = 0, sendMs = 0, answerMs = 0, betweenMs = 0;
        int retries = 0;
        auto ms = [](Clock::duration d) {
            return std::chrono::duration<double, std::milli>(d).count();
        };
        QObject::connect(&dlg, &CQuarnDlg::attemptShown, &loop, [&](int attempt) {
            if (attempt == 1) sent = Clock::now();
            if (attempt > 1) ++retries;
        });
        QObject::connect(&dlg, &CQuarnDlg::engineStopped, &loop, &QEventLoop::quit);
        const auto start = Clock::now();
        for (auto _ : state) {
            clicked = Clock::now();
            if (stopped != Clock::time_point{}) betweenMs += ms(clicked - stopped);
            button->click();
            if (dlg.Busy()) loop.exec();
            stopped = Clock::now();
            armMs += ms(sent - clicked);
            // SendEndTime is a CLOCK_MONOTONIC stamp, as steady_clock is here.
            const Clock::time_point sendEnd{std::chrono::nanoseconds(l1.SendEndTime)};
            sendMs += ms(sendEnd - sent);
            answerMs += ms(stopped - sendEnd);
            if (dlg.Answers().empty() || dlg.Answers().back()->AnswerType != 3) {
                ++failures;
                continue;
            }
            // The meter's two data parts differ in length.
            const double n = dlg.Answers().back()->FrameLength;
            answerBytes += n;
            boundMs += bound(n);
        }
        const double elapsedMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        const double answered = static_cast<double>(state.iterations() - failures);
        state.counters["tx_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
        if (answered > 0) {
            state.counters["bound_tx_per_s"] = 1000.0 * answered / boundMs;
            state.counters["bound_ms"] = boundMs / answered;
            state.counters["answer_bytes"] = answerBytes / answered;
        }
        // Failed transactions count with no bound of their own: they only
        // lower the share.
        state.counters["share_of_bound"] = boundMs / elapsedMs;
        state.counters["failures"] = failures;
        state.counters["retries"] = retries;
        const double n = static_cast<double>(state.iterations());
        state.counters["arm_ms"] = armMs / n;
        state.counters["send_ms"] = sendMs / n;
        state.counters["answer_ms"] = answerMs / n;
        state.counters["between_ms"] = betweenMs / std::max(1.0, n - 1);
    }
    MBSetPortDevice(9, nullptr);
    sim.terminate();
    sim.waitForFinished(3000);
}
BENCHMARK(BM_ReqUd2Transactions)
    ->Arg(2400)
    ->Arg(9600)
    ->Arg(38400)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(40);

// 100 000 lines into the transmission list shown in its view; time and the
// growth of resident memory.
void BM_AppendHundredThousandLines(benchmark::State& state) {
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("c")).toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("d")).toUtf8());
    for (auto _ : state) {
        state.PauseTiming();
        auto dlg = std::make_unique<CQuarnDlg>();
        dlg->show();
        (void)QTest::qWaitFor([&] { return !dlg->Busy(); }, 2000);
        const long before = ResidentKiB();
        state.ResumeTiming();
        const std::string request = "REQ_UD2: C=7B A=01";
        const std::string answer = "Long:  C=08  A=01  CI=72  26000001  QHX  12  Heat_(outlet)  "
                                   "00  00  0000  [+ 12 DR(s)]";
        for (int i = 1; i <= 100000; ++i) {
            dlg->AppendListLineForBench(1, request, answer);
            if (i % 1000 == 0) QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        state.PauseTiming();
        state.counters["rss_growth_MiB"] = (ResidentKiB() - before) / 1024.0;
        state.counters["lines"] = dlg->TransmissionModel()->rowCount();
        dlg.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppendHundredThousandLines)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
