// Not a test: pictures of what a first-time user meets, for looking at by
// eye (scripts/first-steps-shots.sh runs it under Xvfb at 1024x768). Takes
// the whole screen, so that what lies off it shows: the main window as it
// first opens, the COM dialog over it, a secondary search of the virtual bus
// while it runs and when it has ended.
//
// Use: quarn_first_steps_shots OUTPUT_FOLDER
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/Pelka.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>

namespace {

bool Shot(const QString& folder, const char* name) {
    QTest::qWait(400);
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    const bool saved = screen.save(path);
    std::printf("%s %s\n", saved ? "saved" : "NOT saved", path.toUtf8().constData());
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("quarn"));
    app.setOrganizationName(QStringLiteral("quarn"));
    if (argc < 2) return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    CQuarnDlg dlg;
    dlg.show();
    if (!QTest::qWaitFor([&] { return !dlg.Busy(); }, 20000)) return 1;
    bool ok = Shot(folder, "1-first-start.png");

    bool comShot = false;
    QTimer::singleShot(300, &dlg, [&] {
        comShot = Shot(folder, "2-com-dialog.png");
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    dlg.findChild<QPushButton*>(QStringLiteral("paramButton"))->click();
    ok = ok && comShot;

    PelkaOption.PrimaryAddressSearch = 0;
    PelkaOption.SecondaryAddressSearch = 1;
    PelkaOption.SearchSlaveListReset = 1;
    dlg.findChild<QPushButton*>(QStringLiteral("slaveSearchButton"))->click();
    QTest::qWait(2500);
    ok = Shot(folder, "3-search-running.png") && ok;
    if (!QTest::qWaitFor([&] { return !dlg.Busy(); }, 600000)) return 1;
    ok = Shot(folder, "4-search-ended.png") && ok;
    return ok ? 0 : 1;
}
