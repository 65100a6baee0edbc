// Drives the real main window for scripts/screenshot.sh: reads the meters at
// addresses 1 and 3, prints "ready" and keeps the window open until standard
// input closes (at most 30 s).
#include "engine/qt/CQuarnDlg.h"

#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTest>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("quarn"));
    app.setOrganizationName(QStringLiteral("quarn"));
    CQuarnDlg dlg;
    dlg.move(0, 0);
    dlg.resize(1080, 760);
    dlg.show();
    auto idle = [&] { return QTest::qWaitFor([&] { return !dlg.Busy(); }, 20000); };
    idle();
    auto* address = dlg.findChild<QSpinBox*>(QStringLiteral("addressSpin"));
    auto* reqUd2 = dlg.findChild<QPushButton*>(QStringLiteral("reqUd2Button"));
    for (int a : {3, 1}) {
        address->setValue(a);
        reqUd2->click();
        if (!idle()) return 1;
    }
    dlg.TransmissionModel(); // the lists are filled now
    QTest::qWait(300);
    std::printf("ready\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char c;
        if (read(STDIN_FILENO, &c, 1) <= 0) app.quit();
    });
    QTimer::singleShot(30000, &app, &QApplication::quit);
    app.exec();
    return 0;
}
