// The program starts on the offscreen platform and quits cleanly.
#include "engine/qt/CQuarnApp.h"
#include "engine/qt/CQuarnDlg.h"

#include <QTimer>
#include <gtest/gtest.h>

TEST(AppStart, MainWindowOpensAndClosesOffscreen) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "quarn";
    char* argv[] = {name, nullptr};
    CQuarnApp app(argc, argv);
    bool sawWindow = false;
    QTimer::singleShot(50, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dlg = qobject_cast<CQuarnDlg*>(w); dlg && dlg->isVisible()) {
                sawWindow = dlg->windowTitle() == QStringLiteral("M-Bus");
                dlg->close();
            }
        }
    });
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_TRUE(sawWindow);
}
