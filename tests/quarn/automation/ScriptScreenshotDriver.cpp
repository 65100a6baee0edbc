// Drives the real main window for a screenshot of a running script: the
// program's directory gets a sample script assigned to button 7 and two user
// buttons, the window is widened to show them, the script is started and,
// while it waits in its delay step, "ready" is printed. The window stays open
// until standard input closes (at most 30 s). Run it under Xvfb with the
// virtual bus on COM set 2, as scripts/screenshot.sh does.
#include "automation/PelkaScript.h"
#include "mainwindow/qt/CQuarnDlg.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("quarn"));
    app.setOrganizationName(QStringLiteral("quarn"));
    CQuarnDlg dlg;
    dlg.move(0, 0);
    dlg.resize(1380, 760);
    dlg.show();
    if (!QTest::qWaitFor([&] { return !dlg.Busy(); }, 20000)) return 1;

    using namespace quarn;
    const std::string standard = "Standard: 12345678,FFFF,FF,FF";
    PelkaScript s;
    s.AddStep(StepKind::RecStart, 0, 0);
    s.AddStep(StepKind::SndNke, 0, 1);
    s.AddStep(StepKind::ReqUd2, 0, 1);
    s.AddStep(StepKind::ReqUd2, 0, 2);
    s.AddStep(StepKind::SelectStandard, 0, 0, &standard);
    s.AddStep(StepKind::ReqUd2, 0, 253);
    s.AddStep(StepKind::Delay, 100, 0);
    s.AddStep(StepKind::ReqUd2, 0, kAddressAllPrimary);
    s.AddStep(StepKind::RecStop, 0, 0);
    if (!s.Save(ScriptPath(dlg.ScriptDirectory(), "readall")).ok) return 1;
    ScriptSlot* table = dlg.CurrentSettings().Scripts;
    table[0] = {"readall", 3, 20, 0};
    table[6] = {"Key Wrap", 1, -1, 0};
    table[7] = {"readall", 1, 0, 0};
    table[8] = {"Res.Tr.List", 1, -1, 0};
    dlg.LoadScriptSlots();

    auto* button = dlg.findChildren<QPushButton*>(QStringLiteral("scriptButton")).value(0);
    if (!button) return 1;
    button->click();
    // The delay step: the sixth line has been written.
    if (!QTest::qWaitFor(
            [&] { return dlg.LineNumber() >= 5 && dlg.Phase() == quarn::EnginePhase::Send; },
            20000))
        return 1;
    QTest::qWait(300);
    std::printf("ready\n");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char c;
        if (read(STDIN_FILENO, &c, 1) > 0) return;
        app.quit();
    });
    QTimer::singleShot(30000, &app, [&] { app.quit(); });
    app.exec();
    return 0;
}
