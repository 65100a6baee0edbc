// The program starts on the offscreen platform and quits cleanly.
#include "mainwindow/qt/CQuarnApp.h"
#include "mainwindow/qt/CQuarnDlg.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Starts the program with COM2 (the port of every default COM set) mapped to
// device, confirms the message boxes and closes the window once it is up;
// the boxes as "caption|text". device may name a folder's entry: "%1"
// becomes the temporary folder.
QStringList StartWithCom2(const QString& device, bool& sawWindow) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dirs;
    qputenv("XDG_CONFIG_HOME", dirs.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", dirs.filePath(QStringLiteral("data")).toUtf8());
    int argc = 1;
    char name[] = "quarn";
    char* argv[] = {name, nullptr};
    QDir().mkpath(dirs.filePath(QStringLiteral("config/quarn/quarn")));
    QFile ini(dirs.filePath(QStringLiteral("config/quarn/quarn/quarn.INI")));
    EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(("[SerialPorts]\r\nCOM2=" + device.arg(dirs.path()) + "\r\n").toUtf8());
    ini.close();
    CQuarnApp app(argc, argv);
    sawWindow = false;
    QStringList boxes;
    QTimer poll;
    // Pelka reports a port that does not open in a message box before the
    // window opens; confirm it and go on.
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
    EXPECT_TRUE(QFile::exists(dirs.filePath(QStringLiteral("config/quarn/quarn/quarn.INI"))));
    return boxes;
}

const QString kOpenFailure = QStringLiteral("Pelka|Unable to open COM-Port.\nIt could be in use "
                                            "by another\nprocess or is not available.\n");

} // namespace

TEST(AppStart, MainWindowOpensAndClosesOffscreen) {
    bool sawWindow = false;
    const QStringList boxes = StartWithCom2(QStringLiteral("%1/no-such-tty"), sawWindow);
    EXPECT_TRUE(sawWindow);
    // The box names the port, its device and the reason in words.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(kOpenFailure + QStringLiteral("COM2 (")));
    EXPECT_TRUE(boxes[0].endsWith(
        QStringLiteral("/no-such-tty): No such file or directory\nError-Code: 2")))
        << boxes[0].toStdString();
}

// A device that opens but is no serial line says so, with its name.
TEST(AppStart, DeviceThatIsNoSerialLineIsNamed) {
    bool sawWindow = false;
    const QStringList boxes = StartWithCom2(QStringLiteral("/dev/null"), sawWindow);
    EXPECT_TRUE(sawWindow);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0], kOpenFailure + QStringLiteral("COM2 (/dev/null): not a serial device\n"
                                                      "Error-Code: Getting DCB failed."));
}
