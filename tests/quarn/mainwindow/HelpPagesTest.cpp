// The help as the user reads it: the pages' words in the help window, opened
// from the Help menu, by context help on a control and from the COM
// parameter dialog.
#include "../support/OffscreenApp.h"
#include "automation/qt/CCommandListDlg.h"
#include "automation/qt/CCommandListEdit.h"
#include "automation/qt/CScriptEdit.h"
#include "automation/qt/CScriptEdit2.h"
#include "buffers/qt/CQuarShow.h"
#include "calc/qt/Auxilliary.h"
#include "config/OptionValues.h"
#include "config/qt/CComParameterDlg.h"
#include "config/qt/CMBusOptionsDlg.h"
#include "config/qt/CSlaveTestDlg.h"
#include "engine/Engine.h"
#include "export/qt/CDataExportDlg.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/Pelka.h"
#include "presentation/TransactionStore.h"
#include "recordedit/qt/CDataRecord.h"
#include "remote/qt/Telephone.h"
#include "repeater/qt/CCPURepeaterList.h"
#include "slavemode/qt/CSlaveModeDlg.h"
#include "slaves/qt/CSlaveList.h"
#include "widgets/qt/MainWindowParts.h"
#include "widgets/qt/StatusArt.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWhatsThis>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// What the help window under `owner` shows, as plain text.
QString ShownHelp(QObject* owner) {
    // findChild searches all descendants and returns the first HelpWindow. No help window, or a
    // hidden one, gives empty text, so a check on words fails instead of crashing.
    auto* window = owner->findChild<quarn::HelpWindow*>();
    if (window == nullptr || !window->isVisible()) return {};
    auto* browser = window->findChild<QTextBrowser*>();
    return browser ? browser->toPlainText() : QString();
}

// Each test points the XDG config and data folders into its own temporary folder and resets
// Pelka's globals. Files found through those variables and state left in the globals by an earlier
// test thus stay out.
class HelpPages : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        qputenv("XDG_CONFIG_HOME", dirs_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", dirs_.filePath(QStringLiteral("data")).toUtf8());
        PelkaResetGlobals();
    }
    // Removed with its contents when the test ends, as QTemporaryDir does by default.
    QTemporaryDir dirs_;
};

TEST_F(HelpPages, EveryTopicShowsItsPage) {
    QWidget owner;
    // Owned by `owner` and deleted with it.
    auto* help = new quarn::HelpWindow(&owner);
    // Words are looked up in the whole page's plain text, so a topic with an anchor is checked
    // against the full page. The empty topic is expected to give the contents page.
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
    // Waits until the window is idle before showing it, so menu entries and buttons are in their
    // final state.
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
    // In What's This mode the click is taken by the mode, which then ends. The help window must
    // then show the COM group's text.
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
    // The popup opens inside the synchronous sendEvent below, so the answer runs from a 50 ms
    // timer inside the menu's loop. It presses Return on &Help, or closes the menu so the test
    // cannot hang.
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
    // Only the buttons of the dialog's button box are searched for &Help.
    for (QPushButton* b : dlg.findChild<QDialogButtonBox*>()->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("&Help")) help = b;
    ASSERT_NE(help, nullptr);
    QTest::mouseClick(help, Qt::LeftButton);
    const QString text = ShownHelp(&dlg);
    EXPECT_TRUE(text.contains(QStringLiteral("Parameters for serial communication")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Retries")));
}

// F1 where the user is: every window, with the focus on one of its
// controls, opens its own page; the window stands fully on the screen and
// Escape or Ctrl+W closes it again.
TEST_F(HelpPages, F1InEveryWindowOpensThatWindowsPage) {
    CQuarnDlg main;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.Busy(); }, 2000));
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));

    quarn::ComParameterSet sets[4];
    for (int n = 0; n < 4; ++n)
        sets[n] = quarn::DefaultComSet(n);
    // Zero-initialised tables, enough for the record and script windows to open.
    const quarn::DataRecordSet records[quarn::kDataRecordSetCount] = {};
    const quarn::ScriptSlot slotTable[quarn::kScriptSlotCount] = {};
    quarn::ScriptEditorContext context;
    context.Folder = dirs_.path().toStdString();
    quarn::TransactionStore store;
    const std::string folder = dirs_.path().toStdString();

    const struct {
        const char* window;
        std::function<QWidget*()> open; // an owned window, or one of main's
        const char* topic;
        std::vector<const char*> words;
    } windows[] = {
        {"main", [&]() -> QWidget* { return &main; }, "main.html", {"The main window"}},
        {"COM",
         [&] { return new CComParameterDlg(sets, 0); },
         "com.html",
         {"Parameters for serial communication"}},
        {"M-Bus options",
         [&] { return new CPelkaOptions(quarn::TakeMBusOptions(65)); },
         "options.html#mbus",
         {"M-Bus Options"}},
        {"slave test",
         [&] { return new CPelkaTestOption(PelkaTestOptionStruct{}); },
         "options.html#slavetest",
         {"M-Bus Slave Test Options"}},
        {"slave mode",
         [&] { return new CPelkaSlaveValues(quarn::SlaveModeSettings{}); },
         "options.html#slavemode",
         {"M-Bus Slave Mode Properties"}},
        {"export",
         [&] { return new CDataExportDlg(quarn::ExportSettings{}); },
         "export.html#settings",
         {"Data Export Settings"}},
        {"calculations",
         [&] { return new Auxilliary; },
         "calculations.html",
         {"Calculate Manufacturer ID"}},
        {"buffers",
         [&] { return new CQuarShow(store, 0, quarn::WindowPlacement{}); },
         "showbuffers.html",
         {"Show Buffers"}},
        {"slave list",
         [&] { return new CSlaveList({}, quarn::SlaveLayout::Standard, quarn::WindowPlacement{}); },
         "slavelist.html#window",
         {"The Slave List window"}},
        {"data record",
         [&] { return new CDataRecord(records, 0); },
         "datarecord.html",
         {"Data information block"}},
        {"command lists",
         [&] { return new CCommandListDlg({}, folder, records); },
         "scripts.html#commandlists",
         {"Command lists"}},
        {"command list editor",
         [&] { return new CCommandListEdit("", folder, records); },
         "scripts.html#commandlists",
         {"Command lists"}},
        {"script editor",
         [&] { return new CScriptEdit("", context); },
         "scripts.html#editor",
         {"Edit M-Bus Scripts"}},
        {"assignment",
         [&] { return new CScriptEdit2(slotTable, context); },
         "scripts.html#assignment",
         {"Assigning scripts and functions to buttons"}},
        {"CPU-repeater list",
         [&]() -> QWidget* {
             // These two windows are opened by main and found among its children. The test does
             // not own them.
             main.OpenCpuRepeaterList();
             return main.findChild<CCPURepeaterList*>();
         },
         "cpurepeater.html",
         {"CPU-Repeater Slave List"}},
        {"remote connection",
         [&]() -> QWidget* {
             main.OpenRemoteConnection();
             return main.findChild<quarn::Telephone*>();
         },
         "remote.html",
         {"Remote Connection", "Making a call"}},
    };
    const QRect screen = main.screen()->availableGeometry();
    bool closeWithEscape = true;
    for (const auto& w : windows) {
        SCOPED_TRACE(w.window);
        QWidget* window = w.open();
        ASSERT_NE(window, nullptr);
        // Only windows without a parent are deleted by the test at the end of the iteration. Main
        // and its children are left to main.
        std::unique_ptr<QWidget> owned(window != &main && window->parent() == nullptr ? window
                                                                                      : nullptr);
        // At the bottom of the screen, where the script dialog stood.
        window->move(window->x(), screen.bottom() - window->height());
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QWidget* focus = QApplication::focusWidget();
        // Falls back to the window itself when nothing inside it has the focus, so F1 always
        // reaches the window under test.
        if (focus == nullptr || focus->window() != window) focus = window;
        QTest::keyClick(focus, Qt::Key_F1);

        // Only direct children count, so the help window found belongs to this window and not to
        // one nested inside it.
        auto* help = window->findChild<quarn::HelpWindow*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(help, nullptr);
        ASSERT_TRUE(help->isVisible());
        const QString text = ShownHelp(window);
        for (const char* word : w.words)
            EXPECT_TRUE(text.contains(QLatin1String(word))) << word;
        if (window != &main) {
            EXPECT_TRUE(help->CurrentSource().endsWith(QLatin1String(w.topic)))
                << help->CurrentSource().toStdString();
        }
        // The window was moved to the screen's bottom, yet its help window must stand fully inside
        // the available area.
        EXPECT_TRUE(screen.contains(help->frameGeometry()))
            << help->frameGeometry().x() << "," << help->frameGeometry().y() << " "
            << help->frameGeometry().width() << "x" << help->frameGeometry().height() << " in "
            << screen.width() << "x" << screen.height();

        help->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(help));
        QWidget* inHelp = QApplication::focusWidget();
        if (inHelp == nullptr || inHelp->window() != help) inHelp = help;
        // The two keys alternate: of the 16 windows, the 1st, 3rd and so on are closed with
        // Escape, the others with Ctrl+W, eight each.
        if (closeWithEscape)
            QTest::keyClick(inHelp, Qt::Key_Escape);
        else
            QTest::keyClick(inHelp, Qt::Key_W, Qt::ControlModifier);
        EXPECT_FALSE(help->isVisible()) << (closeWithEscape ? "Escape" : "Ctrl+W");
        closeWithEscape = !closeWithEscape;
        if (window != &main) window->close();
    }
}

// F1 on a control that names a section opens that section; Shift+F1 and a
// click explain one control, as the pages say.
TEST_F(HelpPages, F1OpensTheFocusedControlsSectionAndShiftF1ExplainsAControl) {
    CQuarnDlg dlg;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Busy(); }, 2000));
    dlg.show();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    auto* data = dlg.findChild<QLineEdit*>(QStringLiteral("dataEdit"));
    ASSERT_NE(data, nullptr);
    data->setFocus();
    // F1 on the data field opens the request section of the main page, not just the page.
    QTest::keyClick(data, Qt::Key_F1);
    auto* help = dlg.findChild<quarn::HelpWindow*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->CurrentSource().endsWith(QLatin1String("main.html#request")))
        << help->CurrentSource().toStdString();
    EXPECT_TRUE(ShownHelp(&dlg).contains(QStringLiteral("Request fields")));
    help->close();

    quarn::ComParameterSet sets[4];
    for (int n = 0; n < 4; ++n)
        sets[n] = quarn::DefaultComSet(n);
    CComParameterDlg com(sets, 0);
    com.show();
    com.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&com));
    // Shift+F1 on the focused control enters What's This mode.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1, Qt::ShiftModifier);
    EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
    // Leaving the mode at once keeps it from carrying over into later tests.
    QWhatsThis::leaveWhatsThisMode();
}

TEST_F(HelpPages, HelpButtonAndClipPicturesArePaintedOnce) {
    // The help button changes its picture at every change between busy and
    // idle, and a clip plays on every transaction. Qt keeps a copy of every
    // new picture it draws, so each must be the same picture every time.
    EXPECT_EQ(quarn::HelpBusyIcon().cacheKey(), quarn::HelpBusyIcon().cacheKey());
    // Equal cacheKeys mean the same shared pixmap data, not just equal pictures, so a second call
    // must return the picture made by the first.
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
            // The remote and local forms of a clip must differ in their first frame.
            EXPECT_NE(first[0].cacheKey(), quarn::ClipFrames(clip, !remote)[0].cacheKey());
        }
    }
}

} // namespace
