// The program starts on the offscreen platform and quits cleanly.
#include "engine/qt/CQuarnApp.h"
#include "engine/qt/CQuarnDlg.h"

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
    CQuarnApp app(argc, argv);
    bool sawWindow = false;
    QTimer poll;
    // The default COM set's port may not exist here: Pelka then reports it in
    // a message box before the window opens; confirm it and go on.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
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
    EXPECT_TRUE(QFile::exists(dirs.filePath(QStringLiteral("config/quarn/quarn/quarn.INI"))));
}
