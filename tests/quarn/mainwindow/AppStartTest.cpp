// The program starts on the offscreen platform and quits cleanly.
#include "mainwindow/qt/CQuarnApp.h"
#include "mainwindow/qt/CQuarnDlg.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

TEST(AppStart, MainWindowOpensAndClosesOffscreen) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dirs;
    qputenv("XDG_CONFIG_HOME", dirs.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", dirs.filePath(QStringLiteral("data")).toUtf8());
    int argc = 1;
    char name[] = "quarn";
    char* argv[] = {name, nullptr};
    // Every default COM set uses COM2; map it to a device that is not there.
    const QString missing = dirs.filePath(QStringLiteral("no-such-tty"));
    QDir().mkpath(dirs.filePath(QStringLiteral("config/quarn/quarn")));
    QFile ini(dirs.filePath(QStringLiteral("config/quarn/quarn/quarn.INI")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(("[SerialPorts]\r\nCOM2=" + missing + "\r\n").toUtf8());
    ini.close();
    CQuarnApp app(argc, argv);
    bool sawWindow = false;
    QStringList boxes;
    QTimer poll;
    // Pelka reports the missing port in a message box before the window
    // opens; confirm it and go on.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
            return;
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dlg = qobject_cast<CQuarnDlg*>(w); dlg && dlg->isVisible() && !dlg->Busy()) {
                sawWindow = dlg->windowTitle() == QStringLiteral("M-Bus");
                dlg->close();
            }
        }
    });
    poll.start(50);
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_TRUE(sawWindow);
    // The box names the port, its device and the reason in words.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0],
              QStringLiteral("Pelka|Unable to open COM-Port.\nIt could be in use by another\n"
                             "process or is not available.\nCOM2 (") +
                  missing + QStringLiteral("): No such file or directory\nError-Code: 2"));
    EXPECT_TRUE(QFile::exists(dirs.filePath(QStringLiteral("config/quarn/quarn/quarn.INI"))));
}
