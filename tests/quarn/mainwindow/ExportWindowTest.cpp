// The export entries of the real main window, offscreen, against the real
// virtual bus: the transmission list's and the record list's popups, the
// double-click into Show Buffers, "&Data Export...", and the log file with
// its name in the window and its failures reported.
#include "../support/NextWindow.h"
#include "../support/WindowOnBus.h"
#include "buffers/qt/CQuarShow.h"
#include "export/TransmissionExport.h"
#include "export/qt/CDataExportDlg.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/Pelka.h"
#include "presentation/TransactionStore.h"
#include "widgets/qt/ListModels.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Port number handed to WindowOnBus's constructor by every test of this fixture.
constexpr int kPort = 13;

using qptest::OnNextWindow;

// Hands `answer` the next window that OnNextWindow reports, with false as its first argument. The
// tests use it for file dialogs, message boxes and dialogs, and OnNextMenu for popup menus.
void OnNext(std::function<void(QWidget*)> answer) {
    OnNextWindow(false, std::move(answer));
}
void OnNextMenu(std::function<void(QWidget*)> answer) {
    OnNextWindow(true, std::move(answer));
}

// Chooses the entry `text` of the popup menu w.
void Choose(QWidget* w, const char* text) {
    // The search keeps the last action whose text matches exactly, mnemonic ampersand included, so
    // an entry must be written as "Copy &All". A failing ASSERT returns only from this helper: the
    // test is marked failed but goes on.
    auto* menu = qobject_cast<QMenu*>(w);
    ASSERT_NE(menu, nullptr);
    QAction* found = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QLatin1String(text)) found = a;
    ASSERT_NE(found, nullptr) << text;
    ASSERT_TRUE(found->isEnabled()) << text;
    // The menu is closed before its action runs, so the action's handler, which may open a file
    // dialog or a message box, runs with no popup standing.
    menu->close();
    found->trigger();
}

// Answers a QFileDialog by typing `path` into the name field and accepting. This needs Qt's
// widget-based dialog, whose name field is the QLineEdit called fileNameEdit.
void SaveAs(QWidget* w, const QString& path) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(path);
    // accept is called by name through the meta-object, so the dialog's own accept reads the path
    // just typed.
    QMetaObject::invokeMethod(dialog, "accept");
}

// Before each test the simulator is started with the engine meters ini, then the main window is
// opened, connected to the bus and shown. dlg_ and dirs_ come from WindowOnBus.
class ExportWindow : public qptest::WindowOnBus {
  protected:
    ExportWindow() : qptest::WindowOnBus(kPort) {}
    void SetUp() override {
        qptest::WindowOnBus::SetUp();
        // Each step is an ASSERT, so the first failure ends SetUp and the test body is not run.
        ASSERT_TRUE(StartSim({"--fast", QP_SOURCE_DIR "/tests/quarn/engine/meters/engine.ini"}));
        ASSERT_TRUE(OpenWindow(2000));
        ASSERT_TRUE(ConnectBus(1));
        // The window must be shown and exposed, since the tests click at visual positions of rows
        // and send events to the header's viewport.
        dlg_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
        trans_ = dlg_->findChild<QTableView*>(QStringLiteral("transmissionList"));
        ASSERT_NE(trans_, nullptr);
    }
    // Sets the address spin box, clicks the named button and waits up to 15 s until the window is
    // no longer busy. Each call thus finishes one transaction before the next starts.
    void Request(const char* button, int address) {
        dlg_->findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(address);
        dlg_->findChild<QPushButton*>(QLatin1String(button))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->Busy(); }, 15000));
    }
    // Opens the popup of a list and chooses an entry.
    void Popup(QTableView* view, const char* entry) {
        // The menu answer must be registered before the emit, because the popup appears while the
        // emit runs.
        OnNextMenu([entry](QWidget* w) { Choose(w, entry); });
        // Emitting the signal by hand reaches the window's menu handler without a mouse event.
        emit view->customContextMenuRequested(QPoint(5, 5));
    }
    QString Clipboard() { return QGuiApplication::clipboard()->text(); }

    QTableView* trans_ = nullptr;
};

TEST_F(ExportWindow, TransmissionListPopupExportsTheTransactions) {
    Request("reqUd2Button", 1);
    Request("sndNkeButton", 1);
    Request("reqUd2Button", 50); // nobody answers
    // One line per transaction: three requests give three lines, and the third holds the timeout
    // of address 50.
    ASSERT_EQ(dlg_->TransmissionModel()->rowCount(), 3);
    // The expected texts are built by TransmissionExportText from the window's own export
    // settings, so the checks compare the popup's output with that function, not with a fixed
    // text.
    const quarn::ExportOptions options = quarn::ExportOptionsOf(dlg_->CurrentSettings().Export);

    Popup(trans_, "Copy &All");
    EXPECT_EQ(Clipboard().toStdString(),
              quarn::TransmissionExportText(dlg_->Store(), {0, 1, 2}, options));
    trans_->selectRow(2);
    Popup(trans_, "Copy &Selection");
    EXPECT_EQ(Clipboard().toStdString(),
              quarn::TransmissionExportText(dlg_->Store(), {2}, options));
    EXPECT_TRUE(Clipboard().contains(QStringLiteral("Timeout")));
    // With no row selected, Copy Selection leaves the clipboard empty.
    trans_->clearSelection();
    Popup(trans_, "Copy &Selection");
    EXPECT_TRUE(Clipboard().isEmpty());

    const QString file = dirs_.filePath(QStringLiteral("all.TXT"));
    // The file dialog that "F&ile (All)" opens gets this path. The file must then equal the export
    // of all three lines, byte for byte.
    OnNext([&](QWidget* w) { SaveAs(w, file); });
    Popup(trans_, "F&ile (All)");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(),
              quarn::TransmissionExportText(dlg_->Store(), {0, 1, 2}, options));

    // The record list exports the rows it shows.
    auto* records = dlg_->findChild<QTableView*>(QStringLiteral("recordList"));
    // A fresh REQ_UD2 gives the record list rows to export.
    Request("reqUd2Button", 1);
    Popup(records, "Copy &All");
    const QStringList lines = Clipboard().split(QStringLiteral("\r\n"));
    // One header line plus one line per row, with no line break after the last: 12 rows would
    // split into 13 pieces.
    EXPECT_EQ(lines.size(), 1 + dlg_->RecordModel()->rowCount());
    EXPECT_EQ(lines[0], QStringLiteral("Unit\tTariff\tStorage\tData\tValue\tFunct.\tVIB"));
}

// A right click on a list's header row opens the list's own menu, as
// anywhere else over the list.
TEST_F(ExportWindow, HeaderRowOpensTheListsMenu) {
    Request("reqUd2Button", 1);
    struct Case {
        const char* list;
        const char* entry; // one that only this list's menu has
    } cases[] = {{"transmissionList", "Save &directly to file"},
                 {"recordList", "Show Script E&xecution"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        auto* view = dlg_->findChild<QTableView*>(QLatin1String(c.list));
        ASSERT_NE(view, nullptr);
        // The event goes to the header's viewport, where a right click on the header row lands,
        // not to the table's viewport.
        QWidget* header = view->horizontalHeader()->viewport();
        QStringList entries;
        // Records every entry text except separators, then closes the menu without choosing
        // anything.
        OnNextMenu([&](QWidget* w) {
            if (auto* menu = qobject_cast<QMenu*>(w))
                for (QAction* a : menu->actions())
                    if (!a->isSeparator()) entries << a->text();
            w->close();
        });
        // x = 20 and half the header's height put the point inside the header row.
        const QPoint at(20, header->height() / 2);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, header->mapToGlobal(at));
        QApplication::sendEvent(header, &event);
        EXPECT_TRUE(entries.contains(QStringLiteral("Copy &All")))
            << entries.join('|').toStdString();
        EXPECT_TRUE(entries.contains(QLatin1String(c.entry))) << entries.join('|').toStdString();
        EXPECT_FALSE(entries.contains(QStringLiteral("What's This?")));
    }
}

TEST_F(ExportWindow, DataExportMenuChangesWhatTheListExports) {
    Request("reqUd2Button", 1);
    // All actions of the window are searched by their text; the last match wins.
    QAction* menuEntry = nullptr;
    for (QAction* a : dlg_->findChildren<QAction*>())
        if (a->text() == QStringLiteral("&Data Export...")) menuEntry = a;
    ASSERT_NE(menuEntry, nullptr);
    ASSERT_TRUE(menuEntry->isEnabled());
    // Clicks the radio button labelled for decimal bytes, then OK.
    OnNext([](QWidget* w) {
        auto* dialog = qobject_cast<CDataExportDlg*>(w);
        ASSERT_NE(dialog, nullptr);
        for (QRadioButton* b : dialog->findChildren<QRadioButton*>())
            if (b->text() == QStringLiteral("Export as &Decimal-bytes")) b->click();
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    menuEntry->trigger();
    // After OK, the window's settings hold 0 in both ActType and ActHexOrDec.
    EXPECT_EQ(dlg_->CurrentSettings().Export.ActType, 0);
    EXPECT_EQ(dlg_->CurrentSettings().Export.ActHexOrDec, 0);
    // The list's copy now names the data column "Data (DEC)", and its first row starts with
    // Request.
    Popup(trans_, "Copy &All");
    EXPECT_TRUE(Clipboard().startsWith(
        QStringLiteral("Req. / Answ.\tRC\tDate\tTime\tCount\tData (DEC)\r\nRequest\t")));
}

TEST_F(ExportWindow, DoubleClickOpensShowBuffersAndSelectsTheLineShownLast) {
    Request("reqUd2Button", 1);
    Request("sndNkeButton", 1);
    // Three transactions give rows 0 to 2. Row 1 is the SND_NKE to address 1.
    Request("reqUd2Button", 2);
    int opened = 0;
    OnNext([&](QWidget* w) {
        auto* show = qobject_cast<CQuarShow*>(w);
        ASSERT_NE(show, nullptr);
        // Shown() counts from one: the double click on row 1 opens transaction 2.
        opened = show->Shown();
        // The SND_NKE is answered with E5, the single-character acknowledge of M-Bus.
        EXPECT_TRUE(show->AnswerLine()->text().startsWith(QStringLiteral("E5")));
        // Moving the dialog to transaction 3 before accepting makes the main window select row 2,
        // the zero-based row of the line shown last.
        show->ShowTransaction(3);
        show->accept();
    });
    const QRect line = trans_->visualRect(dlg_->TransmissionModel()->index(1, 3));
    // A single click first, then the double click, both at the centre of column 3 of row 1.
    QTest::mouseClick(trans_->viewport(), Qt::LeftButton, {}, line.center());
    QTest::mouseDClick(trans_->viewport(), Qt::LeftButton, {}, line.center());
    EXPECT_EQ(opened, 2);
    const QModelIndexList selected = trans_->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 2);
    // Once Show Buffers has been closed, the window's settings hold a stored entry for it.
    EXPECT_TRUE(dlg_->CurrentSettings().Window.ShowBuffers.Stored());

    // "Show &Buffer" of the record list: the last line.
    opened = 0;
    auto* records = dlg_->findChild<QTableView*>(QStringLiteral("recordList"));
    // The Show Buffers answer is registered inside the menu answer, before the entry is chosen,
    // because the dialog opens while the entry's action runs.
    OnNextMenu([&](QWidget* w) {
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            OnNext([&](QWidget* s) {
                auto* show = qobject_cast<CQuarShow*>(s);
                ASSERT_NE(show, nullptr);
                opened = show->Shown();
                show->accept();
            });
            Choose(menu, "Show &Buffer");
        }
    });
    emit records->customContextMenuRequested(QPoint(5, 5));
    // The last line counted from one: three rows give 3, just as row 1 gave 2 above.
    EXPECT_EQ(opened, dlg_->TransmissionModel()->rowCount()); // the last line
}

TEST_F(ExportWindow, LogFileShowsItsNameAndReportsWhatCannotBeWritten) {
    Request("reqUd2Button", 1);
    // A log file that cannot be created: said with path and reason, the
    // list stays.
    const QString bad = dirs_.filePath(QStringLiteral("missing/run.txt"));
    QString message;
    // The file dialog gets a path inside a folder that does not exist. The message box that
    // follows is answered by the inner handler, registered before SaveAs accepts.
    OnNext([&](QWidget* w) {
        OnNext([&](QWidget* box) {
            auto* m = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(m, nullptr);
            message = m->text();
            m->accept();
        });
        SaveAs(w, bad);
    });
    Popup(trans_, "Save &directly to file");
    // The message must carry both the full path and the system's reason text.
    EXPECT_TRUE(message.contains(bad) && message.contains(QStringLiteral("No such file")))
        << message.toStdString();
    EXPECT_EQ(dlg_->TransmissionModel()->rowCount(), 1);
    EXPECT_TRUE(dlg_->LogPath().empty());

    const QString file = dirs_.filePath(QStringLiteral("run.txt"));
    OnNext([&](QWidget* w) { SaveAs(w, file); });
    Popup(trans_, "Save &directly to file");
    // LogPath holds the full path, while the label shows only the file name.
    ASSERT_EQ(dlg_->LogPath(), file.toStdString());
    auto* label = dlg_->findChild<QLabel*>(QStringLiteral("logFileLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("Log: run.txt"));
    // Logging to file leaves a single row in the list: the notice in column 3 and the log's path
    // in column 4.
    ASSERT_EQ(dlg_->TransmissionModel()->rowCount(), 1);
    EXPECT_EQ(dlg_->TransmissionModel()->Cell(0, 3),
              QStringLiteral("List is disabled, log is directly written to file"));
    EXPECT_EQ(dlg_->TransmissionModel()->Cell(0, 4), file);

    // This transaction goes to the file: a header line, then a Request line with an empty second
    // column, then an Answer line whose second column is 1.
    Request("reqUd2Button", 1);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Req. / Answ.\tRC\t")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Request\t\t")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Answer\t1\t")));

    // The file goes away under the log: the status line and one message say
    // where and why.
    f.close();
    QFile::remove(file);
    QDir().mkdir(file); // a folder in its place cannot be appended to
    message.clear();
    // The next write fails, and this handler catches its single message box.
    OnNext([&](QWidget* box) {
        auto* m = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(m, nullptr);
        message = m->text();
        m->accept();
    });
    Request("reqUd2Button", 1);
    // The message comes after Request has returned, so the test waits for it up to 3 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !message.isEmpty(); }, 3000));
    EXPECT_TRUE(message.contains(file) && message.contains(QStringLiteral("Is a directory")))
        << message.toStdString();
    EXPECT_TRUE(dlg_->findChild<QLineEdit*>(QStringLiteral("statusEdit"))
                    ->text()
                    .contains(QStringLiteral("Is a directory")));

    // Once the file can be written again, the transaction that failed goes
    // out before the next one: nothing is lost in between.
    QDir().rmdir(file);
    // This write puts out the transaction kept back from the failed write, then the new one.
    Request("reqUd2Button", 1);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList numbers;
    // Section 4 of each Request line is the Count column. The removed file took count 1, so the
    // new file must hold 2 and then 3.
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n")))
        if (line.startsWith(QStringLiteral("Request\t")))
            numbers << line.section(QLatin1Char('\t'), 4, 4);
    f.close();
    EXPECT_EQ(numbers, QStringList({QStringLiteral("2"), QStringLiteral("3")}));

    // Stopping while lines still wait: they are offered to another file.
    QFile::remove(file);
    QDir().mkdir(file);
    Request("reqUd2Button", 1); // said once per log file already: no second box
    const QString rest = dirs_.filePath(QStringLiteral("rest.txt"));
    // Stopping asks whether the waiting lines should go to another file. Yes leads to a file
    // dialog, which gets rest.txt.
    OnNext([&](QWidget* question) {
        auto* m = qobject_cast<QMessageBox*>(question);
        ASSERT_NE(m, nullptr);
        message = m->text();
        OnNext([&](QWidget* w) { SaveAs(w, rest); });
        m->button(QMessageBox::Yes)->click();
    });
    OnNextMenu([](QWidget* w) { Choose(w, "Save &directly to file"); });
    emit trans_->customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(message.contains(QStringLiteral("could not be written to the log file")));
    QFile restFile(rest);
    ASSERT_TRUE(restFile.open(QIODevice::ReadOnly));
    const QStringList restLines =
        QString::fromUtf8(restFile.readAll()).split(QStringLiteral("\r\n"));
    ASSERT_GE(restLines.size(), 3);
    EXPECT_TRUE(restLines[0].startsWith(QStringLiteral("Req. / Answ.\tRC\t")));
    EXPECT_TRUE(restLines[1].startsWith(QStringLiteral("Request\t")));
    // Only count 4, the transaction that could not be written to the folder, goes to rest.txt.
    EXPECT_EQ(restLines[1].section(QLatin1Char('\t'), 4, 4), QStringLiteral("4"));
    // Stopping clears the log path and hides the label.
    EXPECT_TRUE(dlg_->LogPath().empty());
    EXPECT_FALSE(label->isVisible());
}

} // namespace
