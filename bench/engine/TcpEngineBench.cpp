// The engine through a TCP gateway on loopback (mbus-sim --tcp) with real line
// pacing on the gateway's serial side.
//
// bench_engine_tcp: REQ_UD2 transactions per second at 2400 and 9600 Bd next
// to the bound the serial line sets (request, drain, answer delay, answer,
// the silence that ends it and the collision window of PartWait): what the
// network and the socket cost on top of the line.
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/MBLayer7.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <fstream>

namespace {

void BM_ReqUd2OverTcpGateway(benchmark::State& state) {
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
    sim.start(QStringLiteral(QP_SIM_PATH),
              {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--baud"),
               QString::number(baud), meters});
    if (!sim.waitForReadyRead(5000)) {
        state.SkipWithError("mbus-sim did not start");
        return;
    }
    const QByteArray device = sim.readLine().trimmed(); // tcp:127.0.0.1:PORT
    {
        CQuarnDlg dlg;
        (void)QTest::qWaitFor([&] { return !dlg.Busy(); }, 2000);
        MBSetPortDevice(9, device.constData()); // after the settings filled the port table
        quarn::ComParameterSet& set = dlg.CurrentSettings().Com[0];
        set.COMPort = 9;
        set.Baudrate = baud;
        set.DeadTime = 0; // the gateway passes no echo
        dlg.SelectComSet(0);
        if (!dlg.ComOpen()) {
            state.SkipWithError("gateway did not connect");
            sim.terminate();
            sim.waitForFinished(3000);
            return;
        }
        dlg.findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(1);
        auto* button = dlg.findChild<QPushButton*>(QStringLiteral("reqUd2Button"));
        int failures = 0;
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
BENCHMARK(BM_ReqUd2OverTcpGateway)
    ->Arg(2400)
    ->Arg(9600)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(40);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
