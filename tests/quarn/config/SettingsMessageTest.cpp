// The program's window with a settings file it cannot read: the user is told
// at start and at exit, over the main window, and the file stays as it was.
#include "mainwindow/qt/CQuarnApp.h"
#include "mainwindow/qt/CQuarnDlg.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
struct Shown {
    QString caption, text;
    bool overMainWindow = false;
};
} // namespace

TEST(SettingsMessage, WindowTellsTheUnreadableFileAtStartAndExit) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dirs;
    qputenv("XDG_CONFIG_HOME", dirs.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", dirs.filePath(QStringLiteral("data")).toUtf8());
    // A folder where the settings file belongs.
    const QString path = dirs.filePath(QStringLiteral("config/quarn/quarn/quarn.INI"));
    ASSERT_TRUE(QDir().mkpath(path));
    QFile inside(path + QStringLiteral("/kept"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.write("[PelkaOptions]\nLanguage=1\n");
    inside.close();

    int argc = 1;
    char name[] = "quarn";
    char* argv[] = {name, nullptr};
    CQuarnApp app(argc, argv);
    std::vector<Shown> shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Pelka's port message (the default port may not exist here) is
            // not about the settings.
            if (box->windowTitle() == QStringLiteral("Quarn"))
                shown.push_back({box->windowTitle(), box->text(),
                                 qobject_cast<CQuarnDlg*>(box->parentWidget()) != nullptr});
            box->accept();
            return;
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dlg = qobject_cast<CQuarnDlg*>(w); dlg && dlg->isVisible() && !dlg->Busy()) {
                // From the event loop, not from this tick: the exit message
                // box must find the timer free to fire again.
                QMetaObject::invokeMethod(dlg, &QWidget::close, Qt::QueuedConnection);
            }
        }
    });
    poll.start(50);
    EXPECT_EQ(app.InitInstance(), 0);

    const QString start =
        QStringLiteral("The settings file could not be read:\n%1\nIs a directory.\n\nThe program "
                       "runs on its default settings and will not write over that file: the "
                       "settings of this session will not be saved.")
            .arg(path);
    const QString exit = QStringLiteral("The settings of this session were not saved: the "
                                        "settings file could not be read at start, and it is "
                                        "left as it was:\n%1")
                             .arg(path);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, start);
    EXPECT_EQ(shown[1].text, exit);
    EXPECT_TRUE(shown[0].overMainWindow);
    EXPECT_TRUE(shown[1].overMainWindow);
    EXPECT_EQ(QDir(path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("kept")});
    QFile back(path + QStringLiteral("/kept"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), QByteArray("[PelkaOptions]\nLanguage=1\n"));
}
