// A picture of the plot window: the heat meter of this folder's meter file
// read 20 times by a script on the virtual bus, one reading failing, its
// energy and flow temperature plotted; the window is grabbed to the PNG named
// by the first argument. Run it under Xvfb (xvfb-run -a).
#include "../support/BusWindow.h"
#include "automation/PelkaScript.h"
#include "plot/qt/CPlotWindow.h"
#include "presentation/AnswerFormat.h"
#include "presentation/TransactionStore.h"
#include "widgets/qt/ListModels.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quarn_plot_shot OUT.png\n");
        return 2;
    }
    QApplication app(argc, argv);
    QTemporaryDir dirs;
    qputenv("XDG_CONFIG_HOME", dirs.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", dirs.filePath(QStringLiteral("data")).toUtf8());

    // The meter leaves out its 7th answer: one failed reading, one gap.
    const std::string meters = dirs.filePath(QStringLiteral("readings.ini")).toStdString();
    {
        std::ifstream in(QP_SOURCE_DIR "/tests/quarn/plot/meters/readings.ini");
        std::ostringstream text;
        text << in.rdbuf() << "drop_every = 7\n";
        std::ofstream(meters) << text.str();
    }
    struct ShotBus : qptest::BusWindow {
        ShotBus() : BusWindow(16) {}
        CQuarnDlg& Window() { return *dlg_; }
    } bus;
    if (!bus.StartSim({"--fast", meters}) || !bus.OpenWindow() || !bus.ConnectBus(1)) return 1;
    CQuarnDlg& dlg = bus.Window();
    dlg.show();

    quarn::PelkaScript s;
    s.AddStep(quarn::StepKind::ReqUd2, 0, 1);
    s.AddStep(quarn::StepKind::Delay, 2, 0);
    if (!s.Save(quarn::ScriptPath(dlg.ScriptDirectory(), "readheat")).ok) return 1;
    dlg.CurrentSettings().Scripts[0] = {"readheat", 20, 0, 0};
    dlg.LoadScriptSlots();
    dlg.findChildren<QPushButton*>(QStringLiteral("scriptButton")).value(0)->click();
    if (!bus.WaitIdle(60000)) return 1;

    CPlotWindow* plot = nullptr;
    for (int row = 0; row < dlg.RecordModel()->rowCount(); ++row) {
        const QString vib = dlg.RecordModel()->Cell(row, quarn::RecordColumnVIB);
        if (vib.startsWith(QStringLiteral("Energy"))) plot = dlg.PlotRecord(row);
    }
    for (int row = 0; plot && row < dlg.RecordModel()->rowCount(); ++row) {
        const QString vib = dlg.RecordModel()->Cell(row, quarn::RecordColumnVIB);
        if (vib.startsWith(QStringLiteral("Flow Temperature"))) dlg.PlotRecord(row, true);
    }
    if (!plot) return 1;
    plot->move(40, 40);
    plot->resize(900, 560);
    QTest::qWait(500);
    plot->Redraw();
    QTest::qWait(200);
    return plot->grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
