// The export windows and entries as the user meets them, offscreen: Show
// Buffers on real transactions of the virtual bus, the Data Export Settings
// dialog, and the transmission-list export to the clipboard, a file and the
// spreadsheet.
#include "../support/OffscreenApp.h"
#include "BusTransactions.h"
#include "WorkbookReader.h"
#include "buffers/qt/CQuarShow.h"
#include "export/TransmissionExport.h"
#include "export/qt/CDataExportDlg.h"
#include "export/qt/ExportActions.h"
#include "pelka/MBTelegram.h"
#include "presentation/TransactionStore.h"
#include "widgets/qt/MainWindowParts.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace {

using namespace quarn;

// Cell texts of a byte list, row by row, label column included.
std::vector<std::vector<std::string>> CellTexts(const QTableWidget* list) {
    // Builds a plain copy of the table so the checks can index rows and columns directly. A
    // missing item becomes an empty string, so a short last row still has one entry per column;
    // the request check relies on this when it reads column 6 of a five-byte frame as "".
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < list->rowCount(); ++r) {
        std::vector<std::string> cells;
        for (int c = 0; c < list->columnCount(); ++c)
            cells.push_back(list->item(r, c) ? list->item(r, c)->text().toStdString() : "");
        rows.push_back(cells);
    }
    return rows;
}

// Runs `answer` on the next modal window that opens (a message box or a
// file dialog), while the code under test waits in it.
void OnNextModal(std::function<void(QWidget*)> answer) {
    // The code under test blocks inside the modal's own event loop, so the answer cannot come from
    // the test's next line. This timer polls every 20 ms from within that loop instead. It has no
    // parent and frees itself with deleteLater once a modal widget is found; if none ever opens,
    // it keeps polling.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            // Stopping before answering matters for nested use: an answer may arm a second watcher
            // and then open a further modal, and this timer must not fire on that one too.
            timer->stop();
            timer->deleteLater();
            answer(w);
        }
    });
    timer->start();
}

// Types path into a save dialog's name field and presses Save, as the user
// does; the dialog takes a typed absolute path as it stands.
void SaveAs(QWidget* w, const QString& path) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    // A failed fatal assertion here returns only from SaveAs, not from the test, and leaves the
    // dialog open.
    ASSERT_NE(dialog, nullptr);
    // Finds the dialog's name field by its object name, so this works only with Qt's own
    // widget-based file dialog, not a native one.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(path);
    // Calls the dialog's accept slot directly, which stands in for pressing Save.
    QMetaObject::invokeMethod(dialog, "accept");
}

// Receives the URLs the desktop would open.
class Opener : public QObject {
    Q_OBJECT
  public:
    // Filled by the open slot; QDesktopServices::setUrlHandler routes each URL of the registered
    // scheme to that slot instead of the desktop.
    QList<QUrl> urls;
  public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

class ExportWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        // Points the data home into the per-test temporary folder, so anything written below it is
        // removed together with dirs_.
        qputenv("XDG_DATA_HOME", dirs_.filePath(QStringLiteral("data")).toUtf8());
    }
    // The workbooks stay for the spreadsheet program; the tests clean up.
    void TearDown() override {
        // Removes the whole folder that holds the last workbook, not just the file; an empty path
        // means no workbook has been written yet.
        if (!LastSpreadsheetPath().isEmpty())
            QDir(QFileInfo(LastSpreadsheetPath()).path()).removeRecursively();
    }
    QTemporaryDir dirs_;
};

class ShowBuffers : public ExportWindows {
  protected:
    void SetUp() override {
        ExportWindows::SetUp();
        // A failed recording stops the test here. The five transactions are numbered 1 to 5 in the
        // dialogs and indexed 0 to 4 in the store.
        ASSERT_TRUE(exporttest::RecordSampleTransactions(store_));
    }
    TransactionStore store_;
};

TEST_F(ShowBuffers, MarksFallOnTheRecordStartsOfTheAnswer) {
    CQuarShow dlg(store_, 1, WindowPlacement{}, nullptr);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.RequestLine()->text().toStdString(), store_.Requests()[0].Text);
    EXPECT_TRUE(dlg.AnswerLine()->text().startsWith(QStringLiteral("Long:  C=08  A=01  CI=72  "
                                                                   "26000001  QHX")))
        << dlg.AnswerLine()->text().toStdString();

    // The heat meter's frame: 19 header bytes, then records of 6, 6, 6, 5, 4,
    // 4, 4, 6, 6, 4, 7 and 7 bytes, then the checksum.
    std::set<int> starts;
    // Record starts traced: 19, 25, 31, 37, 42, 46, 50, 54, 60, 66, 70, 77, and then 84, where the
    // checksum begins and which is marked too. The frame is 84 + 2 = 86 bytes: checksum plus stop
    // byte.
    int at = 19;
    for (int length : {6, 6, 6, 5, 4, 4, 4, 6, 6, 4, 7, 7}) {
        starts.insert(at);
        at += length;
    }
    starts.insert(at);
    const MBTelegram& answer = *store_.Answers()[0];
    ASSERT_EQ(answer.FrameLength, at + 2);

    const auto rows = CellTexts(dlg.AnswerBytes());
    // Sixteen bytes per row, rounded up: (86 + 15) / 16 = 6 rows.
    ASSERT_EQ(rows.size(), static_cast<size_t>((answer.FrameLength + 15) / 16));
    std::set<int> marked;
    for (int i = 0; i < answer.FrameLength; ++i) {
        const std::string& cell =
            rows[static_cast<size_t>(i / 16)][static_cast<size_t>(i % 16 + 1)];
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", answer.Frame[i]);
        // A marked cell has "|" before its hex digits; every other cell must be the bare hex.
        if (cell == std::string("|") + hex)
            marked.insert(i);
        else
            EXPECT_EQ(cell, hex) << "byte " << i;
    }
    EXPECT_EQ(marked, starts);
    for (size_t r = 0; r < rows.size(); ++r)
        EXPECT_EQ(rows[r][0], CQuarShow::ByteRowLabel(static_cast<int>(r * 16)));
    EXPECT_EQ(rows[1][0], " 001x");
    EXPECT_EQ(dlg.Records()->rowCount(), 12);
    // In the records list, column 5 holds the function and column 4 the value of each record.
    EXPECT_EQ(dlg.Records()->item(1, 5)->text(), QStringLiteral("Inst."));
    EXPECT_TRUE(dlg.Records()->item(1, 4)->text().contains(QStringLiteral("1000")));

    // Request bytes: 10 5B/7B 01 CS 16 in one row.
    const auto request = CellTexts(dlg.RequestBytes());
    // A short frame of five bytes fits in one row. Column 2 (5B or 7B) and column 4 (the checksum)
    // are left unchecked.
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0][0], " 000x");
    EXPECT_EQ(request[0][1], "10");
    EXPECT_EQ(request[0][3], "01");
    EXPECT_EQ(request[0][5], "16");
    EXPECT_EQ(request[0][6], "");
    // Only an error answer is drawn red; this good answer must not be.
    EXPECT_NE(dlg.AnswerBytes()->palette().color(QPalette::Text), QColor(255, 0, 0));
}

TEST_F(ShowBuffers, ListsCopyAsTheyShow) {
    CQuarShow dlg(store_, 1, WindowPlacement{}, nullptr);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("older text"));
    // The 17 columns are the label plus 16 bytes. With the fourth argument true, only selected
    // rows are exported; with none selected the test expects the older text to be gone as well.
    ExportListView(nullptr, dlg.AnswerBytes(), 17, true, false);
    EXPECT_TRUE(clipboard->text().isEmpty()); // nothing selected

    ExportListView(nullptr, dlg.AnswerBytes(), 17, false, false);
    // Lines end in CRLF. The count of one header plus one line per row shows that the last line
    // has no terminator, since a trailing CRLF would split off an extra empty entry.
    QStringList lines = clipboard->text().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 1 + dlg.AnswerBytes()->rowCount());
    // The header's first field belongs to the label column and is dropped; the rest are the byte
    // positions.
    EXPECT_EQ(lines[0].split(QLatin1Char('\t')).mid(1).join(QLatin1Char(' ')),
              QStringLiteral("0 1 2 3 4 5 6 7 8 9 A B C D E F"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("001x\t00\t00\t00\t|0C\t78")))
        << lines[2].toStdString();

    dlg.Records()->selectRow(1);
    // The records list has seven columns; with row 1 selected, the copy is the header plus that
    // one record.
    ExportListView(nullptr, dlg.Records(), 7, true, false);
    lines = clipboard->text().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("Unit\tTariff\tStorage\tData\tValue\tFunct.\tVIB"));
    EXPECT_EQ(lines[1], QStringLiteral("0\t0\t0\tINT4\t1000\tInst.\tEnergy [kWh]"));
}

TEST_F(ShowBuffers, NumberFieldStepsThroughTheTransactions) {
    // Opens at transaction 3, the request to the empty address.
    CQuarShow dlg(store_, 3, WindowPlacement{}, nullptr);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Transaction 3 timed out: the error text, no bytes, red.
    EXPECT_TRUE(dlg.AnswerLine()->text().contains(QStringLiteral("Timeout")))
        << dlg.AnswerLine()->text().toStdString();
    EXPECT_EQ(dlg.AnswerBytes()->rowCount(), 0);
    // A time-out shows no bytes and switches the answer list's text colour to red.
    EXPECT_EQ(dlg.AnswerBytes()->palette().color(QPalette::Text), QColor(255, 0, 0));
    // The request is still shown although no answer came.
    EXPECT_EQ(dlg.RequestBytes()->rowCount(), 1);

    // Stepping up to the last (the manufacturer data's 40 bytes dumped over
    // three rows), then past both ends.
    dlg.NumberField()->setFocus();
    // Two steps up from 3 reach 5, the last transaction.
    QTest::keyClick(dlg.NumberField(), Qt::Key_Up);
    QTest::keyClick(dlg.NumberField(), Qt::Key_Up);
    EXPECT_EQ(dlg.Shown(), 5);
    EXPECT_TRUE(dlg.AnswerLine()->text().contains(QStringLiteral("26000009")));
    QStringList dataColumn;
    for (int r = 0; r < dlg.Records()->rowCount(); ++r)
        dataColumn << dlg.Records()->item(r, 3)->text();
    // The manufacturer dump's continuation rows are expected in the data column as "0001x" and
    // "0002x".
    EXPECT_TRUE(dataColumn.contains(QStringLiteral("0001x")) &&
                dataColumn.contains(QStringLiteral("0002x")))
        << dataColumn.join(QLatin1Char(',')).toStdString();
    // Both ends clamp: Up at 5, and 99, stay at 5; -4 goes to 1, and the spin box follows the
    // shown number.
    QTest::keyClick(dlg.NumberField(), Qt::Key_Up);
    EXPECT_EQ(dlg.Shown(), 5);
    dlg.ShowTransaction(99);
    EXPECT_EQ(dlg.Shown(), 5);
    dlg.ShowTransaction(-4);
    EXPECT_EQ(dlg.Shown(), 1);
    EXPECT_EQ(dlg.NumberField()->value(), 1);
    // A typed number counts when the field is left.
    dlg.NumberField()->selectAll();
    QTest::keyClicks(dlg.NumberField(), QStringLiteral("4"));
    // Typing alone leaves the shown transaction unchanged; only Return makes it take effect.
    EXPECT_EQ(dlg.Shown(), 1);
    QTest::keyClick(dlg.NumberField(), Qt::Key_Return);
    EXPECT_EQ(dlg.Shown(), 4);
    EXPECT_TRUE(dlg.AnswerLine()->text().contains(QStringLiteral("31000004")));
    // Transaction 4 is the fixed-structure meter; its first record is expected as BCD8.
    EXPECT_EQ(dlg.Records()->item(0, 3)->text(), QStringLiteral("BCD8"));
}

TEST_F(ShowBuffers, ClosingGivesTheLastTransactionAndThePlacement) {
    CQuarShow dlg(store_, 2, WindowPlacement{}, nullptr);
    // Open runs the dialog modally, so the step to transaction 4 and the click on Close have to
    // come from a timer inside its loop.
    QTimer::singleShot(100, &dlg, [&] {
        dlg.ShowTransaction(4);
        dlg.findChild<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
        // Finds the Close button by its text, mnemonic included.
        for (QPushButton* b : dlg.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("&Close")) b->click();
    });
    // After showing transaction 4, Open is expected to return 3, one less than the shown number.
    EXPECT_EQ(dlg.Open(), 3);
    // Closing stores the window placement, with a normal state of 1 and a width of more than 100
    // pixels.
    EXPECT_TRUE(dlg.Placement().Stored());
    EXPECT_EQ(dlg.Placement().ShowCmd, 1);
    EXPECT_GT(dlg.Placement().NormalRight - dlg.Placement().NormalLeft, 100);

    // An optional screenshot for when the variable names an image file; it checks nothing.
    if (const QByteArray png = qgetenv("QP_SHOWBUFFERS_PNG"); !png.isEmpty()) {
        CQuarShow shot(store_, 1, WindowPlacement{}, nullptr);
        shot.resize(shot.width(), 760);
        shot.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shot));
        QTest::qWait(100);
        shot.grab().save(QString::fromLocal8Bit(png));
    }
}

TEST_F(ExportWindows, DataExportDialogShowsAndReturnsTheSettings) {
    ExportSettings s;
    s.ActType = 0;
    s.ActHexOrDec = 0;
    s.ActAnsw = 0;
    // 7 is outside the choices offered, so "&None" is expected to be checked; ExcelKeys[1] should
    // appear in the second line edit.
    s.ExcelActive = 7;
    s.ExcelKeys[1] = "x!";
    CDataExportDlg dlg(s);
    // Both lookups return nullptr when no widget has the text. Only the boxes are guarded by the
    // assertion below; radio results are used without a check.
    auto box = [&](const char* text) {
        for (QCheckBox* b : dlg.findChildren<QCheckBox*>())
            if (b->text() == QLatin1String(text)) return b;
        return static_cast<QCheckBox*>(nullptr);
    };
    auto radio = [&](const char* text) {
        for (QRadioButton* b : dlg.findChildren<QRadioButton*>())
            if (b->text() == QLatin1String(text)) return b;
        return static_cast<QRadioButton*>(nullptr);
    };
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Data Export Settings"));
    ASSERT_TRUE(box("Export &Answers") && box("Export &E5") && box("Export E&rrors") &&
                box("Export &Requests"));
    EXPECT_TRUE(radio("Export as &Decimal-bytes")->isChecked());
    EXPECT_TRUE(radio("&None")->isChecked()); // 7 is no choice
    // E5 and errors follow the answers' box.
    EXPECT_FALSE(box("Export &E5")->isEnabled());
    EXPECT_FALSE(box("Export E&rrors")->isEnabled());
    box("Export &Answers")->click();
    EXPECT_TRUE(box("Export &E5")->isEnabled());
    EXPECT_TRUE(box("Export E&rrors")->isEnabled());

    // After this click, Result reports ActReq 0; "&2" selects ExcelActive 2.
    box("Export &Requests")->click();
    radio("&2")->click();
    QList<QLineEdit*> edits = dlg.findChildren<QLineEdit*>();
    // The field behind edits[2] takes at most 100 characters, so 150 typed 'k's come back as 100.
    ASSERT_EQ(edits.size(), 3);
    EXPECT_EQ(edits[1]->text(), QStringLiteral("x!"));
    edits[2]->setFocus();
    QTest::keyClicks(edits[2], QString(150, QLatin1Char('k')));

    const struct {
        const char* form;
        int type, hexOrDec;
    } forms[] = {{"Export as HE&X-bytes", 0, 1},
                 {"Export as &Text", 1, 0}, // the byte base stays as it was
                 {"Export as &Decimal-bytes", 0, 0}};
    // Result is read right after each click, so the expected values depend on this order of forms.
    for (const auto& f : forms) {
        radio(f.form)->click();
        const ExportSettings r = dlg.Result();
        EXPECT_EQ(r.ActType, f.type) << f.form;
        EXPECT_EQ(r.ActHexOrDec, f.hexOrDec) << f.form;
    }
    // Result read after OK carries every change made above.
    dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const ExportSettings r = dlg.Result();
    EXPECT_EQ(r.ActReq, 0);
    EXPECT_EQ(r.ActAnsw, 1);
    EXPECT_EQ(r.ActAnswE5, 1);
    EXPECT_EQ(r.ActAnswError, 1);
    EXPECT_EQ(r.ExcelActive, 2);
    EXPECT_EQ(r.ExcelKeys[1], "x!");
    EXPECT_EQ(r.ExcelKeys[2], std::string(100, 'k'));
}

TEST_F(ShowBuffers, TransmissionListToClipboardFileAndSpreadsheet) {
    const ExportSettings settings;
    const std::string all =
        TransmissionExportText(store_, AllTransactions(5), ExportOptionsOf(settings));
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Nothing selected: the clipboard is emptied.
    clipboard->setText(QStringLiteral("older text"));
    // An empty selection makes the call return false and empties the clipboard.
    EXPECT_FALSE(ExportTransmissionList(nullptr, store_, SelectedTransactions({}, 5), settings,
                                        ExportTarget::Clipboard));
    EXPECT_TRUE(clipboard->text().isEmpty());
    EXPECT_TRUE(ExportTransmissionList(nullptr, store_, AllTransactions(5), settings,
                                       ExportTarget::Clipboard));
    EXPECT_EQ(clipboard->text().toStdString(), all);

    // File: the save dialog, then the file; a file that cannot be written is
    // reported with its path and the reason.
    const QString file = dirs_.filePath(QStringLiteral("list.TXT"));
    // Armed before the call, because the call blocks in the save dialog. The test expects false
    // from the file target even though the file is written.
    OnNextModal([&](QWidget* w) { SaveAs(w, file); });
    EXPECT_FALSE(
        ExportTransmissionList(nullptr, store_, AllTransactions(5), settings, ExportTarget::File));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().toStdString(), all);

    const QString bad = dirs_.filePath(QStringLiteral("no-such-folder/list.TXT"));
    QString message;
    OnNextModal([&](QWidget* w) {
        // The inner watcher is armed before SaveAs accepts, because accepting leads straight to
        // the error box; the box's text is kept for the check below.
        OnNextModal([&](QWidget* box) {
            auto* m = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(m, nullptr);
            message = m->text();
            m->accept();
        });
        SaveAs(w, bad);
    });
    ExportTransmissionList(nullptr, store_, AllTransactions(5), settings, ExportTarget::File);
    // The reason is the system's text for a missing folder.
    EXPECT_TRUE(message.contains(bad) && message.contains(QStringLiteral("No such file")))
        << message.toStdString();

    // Spreadsheet: the clipboard keeps the text and the desktop opens a
    // workbook with its cells.
    Opener opener;
    // File URLs now reach opener.open instead of the desktop. The handler is removed right after,
    // so later tests meet the real desktop again.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    // Rows 0 and 1 of five, the request and answer of the first exchange.
    const std::vector<size_t> selection = SelectedTransactions({0, 1}, 5);
    EXPECT_TRUE(
        ExportTransmissionList(nullptr, store_, selection, settings, ExportTarget::Spreadsheet));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    const std::string selected =
        TransmissionExportText(store_, selection, ExportOptionsOf(settings));
    EXPECT_EQ(clipboard->text().toStdString(), selected);
    ASSERT_EQ(opener.urls.size(), 1);
    const std::string workbook = opener.urls[0].toLocalFile().toStdString();
    EXPECT_EQ(workbook, LastSpreadsheetPath().toStdString());
    // The workbook is written below the system temporary folder.
    EXPECT_TRUE(opener.urls[0].toLocalFile().startsWith(QDir::tempPath()));
    const exporttest::Sheet sheet = exporttest::ReadSheet(workbook);
    EXPECT_EQ(sheet.size(), exporttest::TextCells(selected).size());
    // Row 0 holds the titles and row 1 the first transaction.
    EXPECT_EQ(sheet.at({0, 0}).text, "Req. / Answ.");
    EXPECT_EQ(sheet.at({1, 0}).text, "Request");
}

TEST_F(ShowBuffers, TransmissionListPopupEntriesExportTheirLines) {
    // A list of one line per transaction, as the main window keeps it.
    QStandardItemModel model(5, 5);
    QTableView view;
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    ExportSettings settings;
    QMenu menu;
    AddTransmissionExportEntries(menu, &view, &view, store_, settings);
    auto entry = [&](const char* text) {
        for (QAction* a : menu.actions())
            if (a->text() == QLatin1String(text)) return a;
        return static_cast<QAction*>(nullptr);
    };
    for (const char* text : {"Copy &All", "Copy &Selection", "F&ile (All)", "&File (Selection)",
                             "&Excel (All)", "Ex&cel (Selection)"})
        ASSERT_NE(entry(text), nullptr) << text;

    QClipboard* clipboard = QGuiApplication::clipboard();
    // Rows are selected as 3 and then 1, but the export is expected in ascending order, {1, 3}.
    view.selectionModel()->select(model.index(3, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.selectionModel()->select(model.index(1, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    entry("Copy &Selection")->trigger();
    EXPECT_EQ(clipboard->text().toStdString(),
              TransmissionExportText(store_, {1, 3}, ExportOptionsOf(settings)));
    // The settings as they are when the entry is chosen.
    settings.ActType = 0;
    entry("Copy &All")->trigger();
    EXPECT_EQ(clipboard->text().toStdString(),
              TransmissionExportText(store_, AllTransactions(5), ExportOptionsOf(settings)));
    // With ActType 0 the copy is the byte list, whose title line ends in the hex data column.
    EXPECT_TRUE(clipboard->text().startsWith(QStringLiteral("Req. / Answ.\tRC\tDate\tTime\tCount\t"
                                                            "Data (HEX)\r\n")));
    view.clearSelection();
    entry("Copy &Selection")->trigger();
    // A cleared selection empties the clipboard instead of keeping the last copy.
    EXPECT_TRUE(clipboard->text().isEmpty());
}

TEST_F(ExportWindows, NoProgramForTheWorkbookIsReportedAndTheClipboardKeepsTheText) {
    // No desktop launcher can be found on an empty search path.
    const QByteArray path = qgetenv("PATH");
    // PATH is saved first and restored right after the call, before any check can end the test.
    qputenv("PATH", dirs_.filePath(QStringLiteral("empty")).toUtf8());
    QGuiApplication::clipboard()->setText(QStringLiteral("Unit\tValue\r\n3\tkWh"));
    QString caption, message, where;
    bool folderOffered = false;
    OnNextModal([&](QWidget* w) {
        // Only a message box is answered; any other modal is left open.
        if (auto* m = qobject_cast<QMessageBox*>(w)) {
            message = m->text();
            where = m->informativeText();
            // The folder button is found by its object name and must also carry this text.
            folderOffered =
                m->findChild<QPushButton*>(QStringLiteral("openFolderButton")) &&
                m->findChild<QPushButton*>(QStringLiteral("openFolderButton"))->text() ==
                    QStringLiteral("Open &Folder");
            m->accept();
        }
    });
    // The call is expected to fail, yet it still writes the workbook and keeps the text on the
    // clipboard.
    EXPECT_FALSE(StartSpreadsheet(nullptr, "Unit\tValue\r\n3\tkWh"));
    qputenv("PATH", path);
    EXPECT_EQ(message, QStringLiteral("Excel could not be found."));
    // It says where the workbook is and offers its folder.
    EXPECT_EQ(where, QStringLiteral("The workbook was written to\n") + LastSpreadsheetPath());
    EXPECT_TRUE(folderOffered);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Unit\tValue\r\n3\tkWh"));
    // The workbook itself was written.
    const exporttest::Sheet sheet = exporttest::ReadSheet(LastSpreadsheetPath().toStdString());
    // "3" is expected as a number cell and "kWh" as text.
    EXPECT_TRUE(sheet.at({1, 0}).number);
    EXPECT_EQ(sheet.at({1, 1}).text, "kWh");
}

// The help page a dialog's "&Help" button shows, as plain text.
QString HelpShownBy(QWidget* dialog) {
    // Clicks every button labelled "&Help". The result is empty unless a visible help window with
    // a text browser then exists below the dialog.
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("&Help")) b->click();
    auto* window = dialog->findChild<quarn::HelpWindow*>();
    auto* browser = window ? window->findChild<QTextBrowser*>() : nullptr;
    return window && window->isVisible() && browser ? browser->toPlainText() : QString();
}

// The save dialogs open in the user's documents folder, then in the folder
// saved to last; never in the program's hidden data folder.
TEST_F(ExportWindows, LogFileDialogProposesADatedNameInTheDocumentsThenTheLastFolder) {
    // A documents folder under the temporary folder. The XDG user-dirs file written next makes it
    // the user's documents location while XDG_CONFIG_HOME points here.
    const QString documents = dirs_.filePath(QStringLiteral("Documents"));
    QDir().mkpath(documents);
    QDir().mkpath(dirs_.filePath(QStringLiteral("config")));
    {
        QFile dirs(dirs_.filePath(QStringLiteral("config/user-dirs.dirs")));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write(("XDG_DOCUMENTS_DIR=\"" + documents + "\"\n").toUtf8());
    }
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dirs_.filePath(QStringLiteral("config")).toUtf8());
    QString proposed;
    const QString chosen = dirs_.filePath(QStringLiteral("runs/run.txt"));
    QDir().mkpath(dirs_.filePath(QStringLiteral("runs")));
    OnNextModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        // The dialog must open with a proposed file already selected.
        ASSERT_FALSE(dialog->selectedFiles().isEmpty());
        proposed = dialog->selectedFiles().front();
        EXPECT_EQ(dialog->directory().absolutePath(), documents); // where the dialog opens
        SaveAs(w, chosen);
    });
    // ChooseLogFile returns the path the user saved to.
    EXPECT_EQ(ChooseLogFile(nullptr), chosen);
    const QFileInfo info(proposed);
    // The pattern is "MBLogFile_", then "20" and six digits, an underscore, six more digits, and
    // ".txt".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^MBLogFile_20[0-9]{6}_[0-9]{6}\\.txt$"))
                    .match(info.fileName())
                    .hasMatch())
        << proposed.toStdString();
    EXPECT_EQ(info.path(), documents);

    // The second call is cancelled: it returns an empty string, and the proposal is now in "runs",
    // the folder saved to last.
    OnNextModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        proposed = dialog->selectedFiles().value(0);
        QMetaObject::invokeMethod(w, "reject");
    });
    EXPECT_EQ(ChooseLogFile(nullptr), QString());
    EXPECT_EQ(QFileInfo(proposed).path(), dirs_.filePath(QStringLiteral("runs")));
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST_F(ExportWindows, HelpButtonsOpenTheirPages) {
    // Default settings are enough here; only the help page is read.
    CDataExportDlg settings(ExportSettings{});
    const QString exportPage = HelpShownBy(&settings);
    for (const char* words : {"Data Export Settings", "Export E5", "Excel could not be found.",
                              "MBLogFile_20090305_070809.txt"})
        EXPECT_TRUE(exportPage.contains(QLatin1String(words))) << words;
    TransactionStore empty;
    // With an empty store nothing can be shown, so Shown() is 0 even though transaction 1 was
    // asked for.
    CQuarShow show(empty, 1, WindowPlacement{});
    EXPECT_EQ(show.Shown(), 0);
    const QString showPage = HelpShownBy(&show);
    for (const char* words : {"Show Buffers", "marked with |", "001x"})
        EXPECT_TRUE(showPage.contains(QLatin1String(words))) << words;
}

} // namespace

#include "ExportWindowsTest.moc"
