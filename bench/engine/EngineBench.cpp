// The engine against the virtual bus with real line pacing, and the
// transmission list's growth.
//
// bench_engine: REQ_UD2 transactions per second at 2400 and 9600 Bd next to
// the bound the line sets (request, drain, answer delay, answer, the silence
// that ends it and the collision window of PartWait), and the time and memory
// of 100 000 list lines.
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
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <unistd.h>

namespace {

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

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
            if (line.rfind("[heat]", 0) == 0) out << "baud = " << baud << '\n';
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
        set.DeadTime = 0; // no converter echo on a pseudo-terminal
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
        // Wait on the engine's own stop signal: polling from outside would add
        // its own granularity to every transaction.
        QEventLoop loop;
        QObject::connect(&dlg, &CQuarnDlg::engineStopped, &loop, &QEventLoop::quit);
        for (auto _ : state) {
            button->click();
            if (dlg.Busy()) loop.exec();
            if (dlg.Answers().empty() || dlg.Answers().back()->AnswerType != 3) ++failures;
        }
        const MBLayer1& l1 = dlg.Protocol()->Layer2.Layer1;
        const double msPerBit = 1000.0 / baud;
        const double answerBytes = dlg.Answers().empty() ? 0 : dlg.Answers().back()->FrameLength;
        const double request = 5 * 11 * msPerBit;
        const double delay = 11 * msPerBit + 5; // the simulated meter's response delay
        const double answer = answerBytes * 11 * msPerBit;
        double collision = 0;
        if (l1.WaitMode == 2) collision = std::max(0.0, l1.PartWaitTime - answer);
        const double boundMs =
            request + l1.SendDrainTime + delay + answer + l1.InterByteTimeout + collision;
        state.counters["tx_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
        state.counters["bound_tx_per_s"] = 1000.0 / boundMs;
        state.counters["answer_bytes"] = answerBytes;
        state.counters["failures"] = failures;
    }
    MBSetPortDevice(9, nullptr);
    sim.terminate();
    sim.waitForFinished(3000);
}
BENCHMARK(BM_ReqUd2Transactions)
    ->Arg(2400)
    ->Arg(9600)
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
