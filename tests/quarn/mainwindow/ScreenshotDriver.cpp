// Drives the real main window for scripts/screenshot.sh: reads the meters at
// addresses 1 and 3, prints "ready" and keeps the window open until standard
// input closes (at most 30 s). With --slave-list it searches the bus by
// secondary address instead and shows the Slave List dialog, sorted by ID.
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/Pelka.h"
#include "slaves/qt/CSlaveList.h"

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <cstdio>
#include <cstring>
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
    const auto ready = [] {
        std::printf("ready\n");
        std::fflush(stdout);
    };
    QTimer poll;
    if (argc > 1 && std::strcmp(argv[1], "--slave-list") == 0) {
        PelkaOption.PrimaryAddressSearch = 0;
        PelkaOption.SecondaryAddressSearch = 1;
        PelkaOption.SearchSlaveListReset = 1;
        dlg.findChild<QPushButton*>(QStringLiteral("slaveSearchButton"))->click();
        if (!QTest::qWaitFor([&] { return !dlg.Busy(); }, 900000)) return 1;
        // The dialog is modal: it is shown from the event loop below and
        // made ready for the picture once it stands.
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* list = qobject_cast<CSlaveList*>(QApplication::activeModalWidget());
            if (!list) return;
            poll.stop();
            list->move(40, 60);
            list->HeaderClicked(2); // by ID
            list->View()->selectRow(4);
            QTest::qWait(500);
            ready();
        });
        poll.start();
        QTimer::singleShot(0, &dlg, [&] { dlg.ShowSlaveListDialog(); });
    } else {
        auto* address = dlg.findChild<QSpinBox*>(QStringLiteral("addressSpin"));
        auto* reqUd2 = dlg.findChild<QPushButton*>(QStringLiteral("reqUd2Button"));
        for (int a : {3, 1}) {
            address->setValue(a);
            reqUd2->click();
            if (!idle()) return 1;
        }
        dlg.TransmissionModel(); // the lists are filled now
        QTest::qWait(300);
        ready();
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char c;
        if (read(STDIN_FILENO, &c, 1) > 0) return;
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        app.quit();
    });
    QTimer::singleShot(30000, &app, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        app.quit();
    });
    app.exec();
    return 0;
}
