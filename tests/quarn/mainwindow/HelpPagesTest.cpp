// The help as the user reads it: the pages' words in the help window, opened
// from the Help menu, by context help on a control and from the COM
// parameter dialog.
#include "../support/OffscreenApp.h"
#include "config/qt/CComParameterDlg.h"
#include "engine/Engine.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/Pelka.h"
#include "slaves/qt/CSlaveList.h"
#include "widgets/qt/MainWindowParts.h"
#include "widgets/qt/StatusArt.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWhatsThis>
#include <gtest/gtest.h>

namespace {

// What the help window under `owner` shows, as plain text.
QString ShownHelp(QObject* owner) {
    auto* window = owner->findChild<quarn::HelpWindow*>();
    if (window == nullptr || !window->isVisible()) return {};
    auto* browser = window->findChild<QTextBrowser*>();
    return browser ? browser->toPlainText() : QString();
}

class HelpPages : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        qputenv("XDG_CONFIG_HOME", dirs_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", dirs_.filePath(QStringLiteral("data")).toUtf8());
        PelkaResetGlobals();
    }
    QTemporaryDir dirs_;
};

TEST_F(HelpPages, EveryTopicShowsItsPage) {
    QWidget owner;
    auto* help = new quarn::HelpWindow(&owner);
    const struct {
        const char* topic;
        std::vector<const char*> words;
    } topics[] = {
        {"", {"Contents", "The main window", "Context help"}},
        {"main.html", {"Your first reading", "REQ_UD2", "Transmission list"}},
        {"main.html#com", {"COM parameter sets", "COM Off"}},
        {"com.html", {"Parameters for serial communication", "answer time-out", "Device"}},
        {"main.html#slavesearch",
         {"Slave search and the slave list", "Slave Search", "Show All", "Copy All"}},
        {"slavelist.html",
         {"Finding the slaves on a bus", "Primary search", "Secondary search", "0FFFFFFF",
          "What Break does", "press it a second time", "FIX 00", "Sorting", "year, then month",
          "Remove Slave(s)", "Copy Selection", "MBExport.TXT", "Resize"}},
        {"calculations.html", {"Calculate Manufacturer ID", "3B 17 1F 1C", "Type G"}},
        {"cpurepeater.html", {"Connecting to the repeater", "Reading and writing", ".MBC"}},
        {"scripts.html", {"Running scripts", "Edit M-Bus Scripts", "Command lists", "Key Wrap"}},
        {"remote.html", {"Making a call", "Hang Up", "The COM set during the call"}},
        {"tcp.html", {"Setting up a port for a gateway", "tcp:", "mbus-sim --tcp"}},
    };
    for (const auto& t : topics) {
        SCOPED_TRACE(t.topic);
        help->ShowTopic(QString::fromLatin1(t.topic));
        const QString text = ShownHelp(&owner);
        for (const char* word : t.words)
            EXPECT_TRUE(text.contains(QLatin1String(word))) << word << "\n" << text.toStdString();
    }
}

TEST_F(HelpPages, MainWindowOpensThemFromTheMenuAndByContextHelp) {
    CQuarnDlg dlg;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Busy(); }, 2000));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

    QAction* contents = nullptr;
    for (QAction* a : dlg.findChildren<QAction*>())
        if (a->text() == QStringLiteral("&Contents")) contents = a;
    ASSERT_NE(contents, nullptr);
    contents->trigger();
    EXPECT_TRUE(ShownHelp(&dlg).contains(QStringLiteral("Your first reading")))
        << ShownHelp(&dlg).toStdString();

    // The help button, then a click on the COM group's Parameter button.
    QPushButton* parameter = nullptr;
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("&Parameter")) parameter = b;
    ASSERT_NE(parameter, nullptr);
    QWhatsThis::enterWhatsThisMode();
    QTest::mouseClick(parameter, Qt::LeftButton);
    EXPECT_FALSE(QWhatsThis::inWhatsThisMode());
    const QString text = ShownHelp(&dlg);
    EXPECT_TRUE(text.contains(QStringLiteral("Four sets of serial parameters")))
        << text.toStdString();
}

TEST_F(HelpPages, SlaveListDialogsHelpEntryOpensItsPage) {
    CSlaveList dlg({}, quarn::SlaveLayout::Standard, quarn::WindowPlacement{});
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    bool chosen = false;
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("&Help")) {
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                chosen = true;
            }
        if (!chosen) menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            dlg.View()->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(dlg.View()->viewport(), &event);
    ASSERT_TRUE(chosen);
    const QString text = ShownHelp(&dlg);
    EXPECT_TRUE(text.contains(QStringLiteral("The Slave List window"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Remove Slave(s)")));
}

TEST_F(HelpPages, ComDialogsHelpButtonOpensItsPage) {
    quarn::ComParameterSet sets[4];
    for (int n = 0; n < 4; ++n)
        sets[n] = quarn::DefaultComSet(n);
    int which = 0;
    CComParameterDlg dlg(sets, which);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QPushButton* help = nullptr;
    for (QPushButton* b : dlg.findChild<QDialogButtonBox*>()->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("&Help")) help = b;
    ASSERT_NE(help, nullptr);
    QTest::mouseClick(help, Qt::LeftButton);
    const QString text = ShownHelp(&dlg);
    EXPECT_TRUE(text.contains(QStringLiteral("Parameters for serial communication")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Retries")));
}

TEST_F(HelpPages, HelpButtonAndClipPicturesArePaintedOnce) {
    // The help button changes its picture at every change between busy and
    // idle, and a clip plays on every transaction. Qt keeps a copy of every
    // new picture it draws, so each must be the same picture every time.
    EXPECT_EQ(quarn::HelpBusyIcon().cacheKey(), quarn::HelpBusyIcon().cacheKey());
    EXPECT_EQ(quarn::HelpIdleIcon().cacheKey(), quarn::HelpIdleIcon().cacheKey());
    EXPECT_NE(quarn::HelpIdleIcon().cacheKey(), quarn::HelpBusyIcon().cacheKey());
    for (int clip : {quarn::ClipSending, quarn::ClipAnswer, quarn::ClipListening,
                     quarn::ClipForeign, quarn::ClipAnswered}) {
        for (bool remote : {false, true}) {
            SCOPED_TRACE(testing::Message() << "clip " << clip << " remote " << remote);
            const std::vector<QPixmap> first = quarn::ClipFrames(clip, remote);
            const std::vector<QPixmap> again = quarn::ClipFrames(clip, remote);
            ASSERT_FALSE(first.empty());
            ASSERT_EQ(first.size(), again.size());
            for (size_t i = 0; i < first.size(); ++i)
                EXPECT_EQ(first[i].cacheKey(), again[i].cacheKey());
            EXPECT_NE(first[0].cacheKey(), quarn::ClipFrames(clip, !remote)[0].cacheKey());
        }
    }
}

} // namespace
