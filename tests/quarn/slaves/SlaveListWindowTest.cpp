// The slave search and the slave list as the user meets them: the main
// window (offscreen) searching the real virtual bus (mbus-sim) over a
// pseudo-terminal, its slave-list combo box, the clipboard, and the Slave
// List dialog driven with mouse clicks and its context menu.
#include "../support/WindowOnBus.h"
#include "config/Settings.h"
#include "config/qt/SettingsPath.h"
#include "export/qt/ClipboardExport.h"
#include "export/qt/ExportActions.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/Pelka.h"
#include "presentation/ListExport.h"
#include "slaves/SlaveList.h"
#include "slaves/qt/CSlaveList.h"
#include "widgets/qt/ListModels.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace {

QString MeterFile(const char* name) {
    return QStringLiteral(QP_SOURCE_DIR "/tools/mbus-sim/meters/") + QLatin1String(name);
}

// The identification numbers of a simulator bus file ("id = 12340001").
std::vector<std::string> IdsOfBusFile(const QString& path) {
    std::ifstream in(path.toStdString());
    std::vector<std::string> ids;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key, eq, value;
        if (s >> key >> eq >> value && key == "id" && eq == "=") ids.push_back(value);
    }
    return ids;
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return parts;
        start = end + separator.size();
    }
}

// Chooses the entry `text` of the context menu that `target` opens on a
// right click at pos; records the enabled state of every entry.
std::map<QString, bool> ChooseFromContextMenu(QWidget* target, QPoint pos, const QString& text) {
    std::map<QString, bool> entries;
    bool chosen = false;
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        QAction* pick = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            entries[a->text()] = a->isEnabled();
            if (a->text() == text) pick = a;
        }
        if (pick && pick->isEnabled()) {
            menu->setActiveAction(pick);
            QTest::keyClick(menu, Qt::Key_Return);
            chosen = true;
        } else {
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
    QApplication::sendEvent(target, &event);
    EXPECT_TRUE(chosen) << text.toStdString();
    return entries;
}

// Runs body on the Slave List dialog that `open` brings up, then presses
// "&Close".
void WithSlaveListDialog(const std::function<void()>& open,
                         const std::function<void(CSlaveList&)>& body) {
    bool ran = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<CSlaveList*>(QApplication::activeModalWidget());
        if (!dlg || ran) return;
        ran = true;
        poll.stop();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg));
        body(*dlg);
        auto* close = dlg->findChild<QPushButton*>(QStringLiteral("closeButton"));
        EXPECT_EQ(close->text(), QStringLiteral("&Close"));
        close->click();
    });
    poll.start();
    open();
    EXPECT_TRUE(ran);
}

int ColumnOf(const CSlaveList& dlg, const char* header) {
    const QAbstractItemModel* m = dlg.View()->model();
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().trimmed() ==
            QLatin1String(header))
            return c;
    return -1;
}

std::vector<std::string> ColumnTexts(const CSlaveList& dlg, int column) {
    const QAbstractItemModel* m = dlg.View()->model();
    std::vector<std::string> cells;
    for (int r = 0; r < m->rowCount(); ++r)
        cells.push_back(m->index(r, column).data().toString().trimmed().toStdString());
    return cells;
}

void ClickHeader(CSlaveList& dlg, int column) {
    QHeaderView* h = dlg.View()->horizontalHeader();
    const QPoint p(h->sectionViewportPosition(column) + h->sectionSize(column) / 2,
                   h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, p);
}

void CtrlClickRow(CSlaveList& dlg, int row) {
    QTableView* v = dlg.View();
    QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      v->visualRect(v->model()->index(row, 2)).center());
}

std::string ClipboardText() {
    return QGuiApplication::clipboard()->text().toStdString();
}

class SlaveListWindow : public qptest::WindowOnBus {
  protected:
    QString StartSim(const QString& busFile) {
        EXPECT_TRUE(sim_.Start({"--fast", busFile.toStdString()}));
        return QString::fromStdString(sim_.Device());
    }
    // The bus's meters and the window's set at 38 400 Bd, the set otherwise
    // as a user has it (three attempts, dead time, 330 bit times + 50 ms): a
    // pattern nobody answers then costs three windows of 60 ms instead of
    // 188 ms, and an answer its 16th part of the line time. The benchmark
    // measures the search at 2400 Bd with the real line timing.
    void ConnectFastBus(const QString& busFile) {
        meters_ = std::make_unique<qptest::MeterFileAtRate>(busFile.toStdString(), 38400);
        const QString device = StartSim(QString::fromStdString(meters_->Path()));
        ASSERT_TRUE(BusWindow::ConnectBus(
            3,
            [](quarn::ComParameterSet& set) {
                const quarn::ComParameterSet defaults = quarn::DefaultComSet(0);
                set.Baudrate = 38400;
                set.DeadTime = defaults.DeadTime;
                set.TimeoutAnswer = defaults.TimeoutAnswer;
                set.TimeoutAnswerOffset = defaults.TimeoutAnswerOffset;
            },
            device.toStdString()));
    }

    void OpenWindow() { ASSERT_TRUE(BusWindow::OpenWindow(2000)); }
    void ConnectBus(const QString& device) {
        ASSERT_TRUE(BusWindow::ConnectBus(3, {}, device.toStdString()));
    }
    // The secondary search alone, the list emptied first.
    static void SecondarySearchOnly() {
        PelkaOption.PrimaryAddressSearch = 0;
        PelkaOption.SecondaryAddressSearch = 1;
        PelkaOption.SearchSlaveListReset = 1;
    }

    QComboBox* Combo() { return Child<QComboBox>("slaveCombo"); }
    QString Field(const char* name) { return Child<QLineEdit>(name)->text(); }
    int Address() { return Child<QSpinBox>("addressSpin")->value(); }
    std::vector<std::string> ComboTexts() {
        std::vector<std::string> texts;
        for (int i = 0; i < Combo()->count(); ++i)
            texts.push_back(Combo()->itemText(i).toStdString());
        return texts;
    }
    // The ID token of every combo entry but item 0.
    std::vector<std::string> ComboIds() {
        std::vector<std::string> ids;
        for (int i = 1; i < Combo()->count(); ++i)
            ids.push_back(Split(Combo()->itemText(i).toStdString(), " ").at(1));
        return ids;
    }
    QAction* MenuAction(const char* text) {
        for (QAction* a : dlg_->findChildren<QAction*>())
            if (a->text() == QLatin1String(text)) return a;
        ADD_FAILURE() << text;
        return nullptr;
    }
    void Press(const char* button) {
        auto* b = Child<QPushButton>(button);
        ASSERT_TRUE(b->isEnabled()) << button;
        b->click();
    }
    // The window ends as File -> Exit ends it (settings written) and starts
    // again from those settings.
    void Restart() {
        dlg_->reject();
        dlg_.reset();
        OpenWindow();
    }
    // Runs a search and returns its wall time in seconds.
    double Search(int timeoutMs) {
        QElapsedTimer t;
        t.start();
        Press("slaveSearchButton");
        EXPECT_EQ(Child<QPushButton>("reqUd2Button")->text(), QStringLiteral("&Break"));
        EXPECT_TRUE(WaitIdle(timeoutMs));
        return static_cast<double>(t.elapsed()) / 1000.0;
    }

    std::unique_ptr<qptest::MeterFileAtRate> meters_;
};

// Four slaves whose date order differs from their text order in every
// part: year (2026 / 2027), month (11 / 12) and day.
struct Constructed {
    int address;
    uint32_t id;
    const char* date;
};
const Constructed kFour[] = {
    {5, 0x30000001, "02.01.2027"},
    {3, 0x10000002, "15.12.2026"},
    {7, 0x20000003, "01.12.2026"},
    {1, 0x40000004, "15.11.2026"},
};

std::string EntryOf(const Constructed& c) {
    quarn::FoundSlave s;
    s.address = c.address;
    s.id = c.id;
    s.manufacturer = 0x4024; // "PAD"
    s.version = 1;
    s.medium = 7;
    return quarn::SlaveEntryText(s, quarn::SlaveLayout::Standard, c.date, "10:00:00");
}

void StoreSlaveList(const std::vector<std::string>& entries) {
    quarn::Settings s;
    s.SlaveList = entries;
    ASSERT_EQ(quarn::SaveSettingsAtExit(quarn::DefaultSettingsPath(), s), "");
}

// The four constructed slaves as the program keeps them, stored for the next
// start of the window.
std::vector<std::string> StoreTheFour() {
    std::vector<std::string> stored;
    for (const Constructed& c : kFour)
        stored.push_back(EntryOf(c));
    StoreSlaveList(stored);
    return stored;
}

TEST_F(SlaveListWindow, DialogSortsByIdAndDateReversesRemovesAndTheComboKeepsTheRest) {
    const std::vector<std::string> stored = StoreTheFour();
    OpenWindow();
    // Sorted by text behind "<All slaves>": addresses 001, 003, 005, 007.
    ASSERT_EQ(Combo()->count(), 5);
    EXPECT_EQ(ComboIds(),
              (std::vector<std::string>{"40000004", "10000002", "30000001", "20000003"}));
    Combo()->setCurrentIndex(3); // the slave at 005
    EXPECT_EQ(Address(), 5);
    EXPECT_EQ(Field("idEdit"), QStringLiteral("30000001"));

    QAction* show = MenuAction("Sho&w Slave List");
    ASSERT_NE(show, nullptr);
    WithSlaveListDialog(
        [&] { show->trigger(); },
        [&](CSlaveList& d) {
            EXPECT_EQ(d.windowTitle(), QStringLiteral("Slave List"));
            const int id = ColumnOf(d, "ID"), date = ColumnOf(d, "Date");
            ASSERT_EQ(id, 2);
            ASSERT_EQ(date, 6);
            EXPECT_EQ(ColumnTexts(d, 0), (std::vector<std::string>{"1", "2", "3", "4"}));
            EXPECT_EQ(ColumnTexts(d, id),
                      (std::vector<std::string>{"40000004", "10000002", "30000001", "20000003"}));

            ClickHeader(d, id);
            EXPECT_EQ(ColumnTexts(d, id),
                      (std::vector<std::string>{"10000002", "20000003", "30000001", "40000004"}));
            ClickHeader(d, id);
            EXPECT_EQ(ColumnTexts(d, id),
                      (std::vector<std::string>{"40000004", "30000001", "20000003", "10000002"}));
            ClickHeader(d, date);
            EXPECT_EQ(ColumnTexts(d, date), (std::vector<std::string>{"15.11.2026", "01.12.2026",
                                                                      "15.12.2026", "02.01.2027"}));
            ClickHeader(d, date);
            EXPECT_EQ(ColumnTexts(d, date), (std::vector<std::string>{"02.01.2027", "15.12.2026",
                                                                      "01.12.2026", "15.11.2026"}));
            ClickHeader(d, 0); // "Count" does not sort
            EXPECT_EQ(ColumnTexts(d, date), (std::vector<std::string>{"02.01.2027", "15.12.2026",
                                                                      "01.12.2026", "15.11.2026"}));

            // Rows 2 and 3 (IDs 10000002 and 20000003) go.
            CtrlClickRow(d, 1);
            CtrlClickRow(d, 2);
            const auto entries = ChooseFromContextMenu(
                d.View()->viewport(), d.View()->visualRect(d.View()->model()->index(0, 1)).center(),
                QStringLiteral("&Remove Slave(s)"));
            for (const char* e :
                 {"Copy &All", "Copy &Selection", "&Excel (All)", "Ex&cel (Selection)",
                  "&Remove Slave(s)", "Resize &Window", "&Help"})
                EXPECT_TRUE(entries.count(QLatin1String(e)) && entries.at(QLatin1String(e))) << e;
            EXPECT_EQ(ColumnTexts(d, id), (std::vector<std::string>{"30000001", "40000004"}));
        });

    // The rest is the list again, and the slave chosen before stays chosen.
    EXPECT_EQ(ComboTexts(),
              (std::vector<std::string>{quarn::kAllSlavesEntry, stored[3], stored[0]}));
    EXPECT_EQ(Combo()->currentText().toStdString(), stored[0]);
    EXPECT_EQ(Address(), 5);
    EXPECT_EQ(Field("idEdit"), QStringLiteral("30000001"));
}

// Closing the dialog changes the list, not what the user typed into the
// selection fields: the next Slave Select sends those.
TEST_F(SlaveListWindow, ClosingTheDialogKeepsTheTypedSelectionFields) {
    const std::vector<std::string> stored = StoreTheFour();
    OpenWindow();
    ConnectBus(StartSim(MeterFile("pair.ini")));
    Combo()->setCurrentIndex(3); // the slave at 005, 30000001
    Child<QLineEdit>("idEdit")->setText(QStringLiteral("12345678"));
    Child<QLineEdit>("manEdit")->setText(QStringLiteral("FFFF"));
    Child<QLineEdit>("medEdit")->setText(QStringLiteral("FF"));

    // Once with the list as it was, once with the chosen slave removed.
    for (const bool removeChosen : {false, true}) {
        SCOPED_TRACE(removeChosen ? "chosen slave removed" : "list unchanged");
        WithSlaveListDialog([&] { MenuAction("Sho&w Slave List")->trigger(); },
                            [&](CSlaveList& d) {
                                if (!removeChosen) return;
                                const int id = ColumnOf(d, "ID");
                                const std::vector<std::string> ids = ColumnTexts(d, id);
                                const auto at = std::find(ids.begin(), ids.end(), "30000001");
                                ASSERT_NE(at, ids.end());
                                CtrlClickRow(d, static_cast<int>(at - ids.begin()));
                                d.RemoveSelected();
                            });
        EXPECT_EQ(Field("idEdit"), QStringLiteral("12345678"));
        EXPECT_EQ(Field("manEdit"), QStringLiteral("FFFF"));
        EXPECT_EQ(Field("genEdit"), QStringLiteral("01"));
        EXPECT_EQ(Field("medEdit"), QStringLiteral("FF"));
    }
    EXPECT_EQ(ComboTexts(),
              (std::vector<std::string>{quarn::kAllSlavesEntry, stored[3], stored[1], stored[2]}));

    Press("slaveSelectButton");
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(dlg_->TransmissionModel()->rowCount(), 1);
    const QString request = dlg_->TransmissionModel()->Cell(0, 3);
    EXPECT_TRUE(request.endsWith(QStringLiteral(" ID=12345678  Man=FFFF  Gen=01  Med=FF")))
        << request.toStdString();
}

// A search with both of its parts switched off says so and leaves the list
// (and the fields) alone, also when the list would be emptied before a
// search.
TEST_F(SlaveListWindow, SearchWithBothPartsOffKeepsTheList) {
    const std::vector<std::string> stored = StoreTheFour();
    OpenWindow();
    ConnectBus(StartSim(MeterFile("pair.ini")));
    Combo()->setCurrentIndex(3);
    const std::vector<std::string> before = ComboTexts();
    PelkaOption.PrimaryAddressSearch = 0;
    PelkaOption.SecondaryAddressSearch = 0;
    PelkaOption.SearchSlaveListReset = 1;
    Press("slaveSearchButton");
    EXPECT_FALSE(dlg_->Busy());
    EXPECT_EQ(Child<QLineEdit>("statusEdit")->text(),
              QStringLiteral("Slave search is off: the M-Bus options enable neither the primary "
                             "nor the secondary address search"));
    EXPECT_EQ(ComboTexts(), before);
    EXPECT_EQ(Combo()->currentText().toStdString(), stored[0]);
    EXPECT_EQ(Field("idEdit"), QStringLiteral("30000001"));
    QTest::qWait(200);
    EXPECT_EQ(dlg_->TransmissionModel()->rowCount(), 0);
}

TEST_F(SlaveListWindow, DialogCopiesTabSeparatedRowsUnderTheirTitles) {
    const std::vector<std::string> stored = StoreTheFour();
    OpenWindow();
    // This time from the combo box's own menu.
    std::map<QString, bool> comboMenu;
    WithSlaveListDialog(
        [&] {
            comboMenu = ChooseFromContextMenu(Combo(), QPoint(5, 5), QStringLiteral("&Show All"));
        },
        [&](CSlaveList& d) {
            QWidget* viewport = d.View()->viewport();
            const QPoint at = d.View()->visualRect(d.View()->model()->index(0, 1)).center();
            ClickHeader(d, 2); // by ID
            ChooseFromContextMenu(viewport, at, QStringLiteral("Copy &All"));
            const std::vector<std::string> lines = Split(ClipboardText(), "\r\n");
            ASSERT_EQ(lines.size(), 5u) << ClipboardText();
            EXPECT_EQ(lines[0], "Count\tAddr.\tID\tMan\tGen\tMedium\tDate\tTime\tCustomer-Addr.\t"
                                "Customer-Num.\tFab.-Num.");
            // The count keeps its row through the sort; cells are trimmed.
            EXPECT_EQ(lines[1], "2\t003\t10000002\tPAD\t01\tWater\t15.12.2026\t10:00:00\t"
                                "FFFFFFFFFFFF\tFFFFFFFFFFFF\tFFFFFFFF");
            EXPECT_EQ(Split(lines[4], "\t").at(2), "40000004");

            CtrlClickRow(d, 2);
            ChooseFromContextMenu(viewport, at, QStringLiteral("Copy &Selection"));
            EXPECT_EQ(ClipboardText(), lines[0] + "\r\n" + lines[3]);

            d.View()->clearSelection();
            ChooseFromContextMenu(viewport, at, QStringLiteral("Copy &Selection"));
            EXPECT_EQ(ClipboardText(), "");
        });
    EXPECT_EQ(comboMenu, (std::map<QString, bool>{{QStringLiteral("&Show All"), true},
                                                  {QStringLiteral("Copy &All"), true},
                                                  {QStringLiteral("&Excel (All)"), true},
                                                  {QStringLiteral("&Reset List"), true}}));
}

// Answers the modal dialogs that come up while `action` runs, in order.
void AnswerModals(const std::vector<std::function<void(QWidget*)>>& answers,
                  const std::function<void()>& action) {
    size_t next = 0;
    // A guarded pointer: a dialog deleted after its answer can leave its
    // address to the next one, which must still be answered.
    QPointer<QWidget> last;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == last || next >= answers.size()) return;
        if (qobject_cast<CSlaveList*>(modal)) return;
        last = modal;
        answers[next++](modal);
    });
    poll.start();
    action();
    EXPECT_EQ(next, answers.size());
}

void AnswerQuestion(QWidget* modal, QMessageBox::StandardButton button, QString* text) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    *text = box->text();
    box->button(button)->click();
}

void ChooseFile(QWidget* modal, const QString& path) {
    auto* files = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(files->selectedFiles().value(0).endsWith(QStringLiteral("/MBExport.TXT")))
        << files->selectedFiles().value(0).toStdString();
    // Typed into the name field, as a user does: selectFile() leaves the
    // field alone while it has the focus.
    auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(path);
    ASSERT_EQ(files->selectedFiles().value(0).toStdString(), path.toStdString());
    static_cast<QDialog*>(files)->accept(); // the save button's work
}

// 65535 bytes still go to the clipboard; from 65536 bytes on the user is
// asked for a file instead, and a file that cannot be written is named.
TEST_F(SlaveListWindow, ExportsPastTheClipboardLimitGoToAFileTheUserChooses) {
    App();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    const std::string fits(65535, 'x');
    EXPECT_EQ(quarn::CopyTextToClipboard(nullptr, fits), quarn::ClipboardOutcome::Copied);
    EXPECT_TRUE(ClipboardText() == fits);

    QString question;
    AnswerModals({[&](QWidget* m) { AnswerQuestion(m, QMessageBox::No, &question); }}, [&] {
        EXPECT_EQ(quarn::CopyTextToClipboard(nullptr, std::string(65536, 'y')),
                  quarn::ClipboardOutcome::Declined);
    });
    EXPECT_EQ(question, QStringLiteral("The size of the selected data\nis to big for the "
                                       "clipboard!\nDo you want to export the\ndata into a file?"));
    EXPECT_TRUE(ClipboardText() == fits);

    // 800 slaves make a "Copy &All" of the dialog too big: Yes, and a file.
    std::vector<std::string> stored;
    for (int i = 0; i < 800; ++i)
        stored.push_back(EntryOf({i % 251, static_cast<uint32_t>(0x10000000 + i), "14.12.2026"}));
    StoreSlaveList(stored);
    OpenWindow();
    const QString file = dirs_.filePath(QStringLiteral("slaves.TXT"));
    WithSlaveListDialog(
        [&] { MenuAction("Sho&w Slave List")->trigger(); },
        [&](CSlaveList& d) {
            AnswerModals({[&](QWidget* m) { AnswerQuestion(m, QMessageBox::Yes, &question); },
                          [&](QWidget* m) { ChooseFile(m, file); }},
                         [&] {
                             ChooseFromContextMenu(d.View()->viewport(), QPoint(5, 5),
                                                   QStringLiteral("Copy &All"));
                         });
            QFile written(file);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            const std::string text = written.readAll().toStdString();
            EXPECT_TRUE(text == d.ExportText(false));
            EXPECT_GE(text.size(), 65536u);
            EXPECT_EQ(text.rfind("Count\tAddr.\tID\t", 0), 0u);
            EXPECT_EQ(Split(text, "\r\n").size(), 801u);

            // A folder that does not exist: the message names the file.
            const QString bad = dirs_.filePath(QStringLiteral("missing/slaves.TXT"));
            QString warning;
            AnswerModals({[&](QWidget* m) { AnswerQuestion(m, QMessageBox::Yes, &question); },
                          [&](QWidget* m) { ChooseFile(m, bad); },
                          [&](QWidget* m) { AnswerQuestion(m, QMessageBox::Ok, &warning); }},
                         [&] {
                             ChooseFromContextMenu(d.View()->viewport(), QPoint(5, 5),
                                                   QStringLiteral("Copy &All"));
                         });
            EXPECT_TRUE(warning.contains(bad)) << warning.toStdString();
        });
    EXPECT_TRUE(ClipboardText() == fits);
}

// The copy text of any list: titles cut to 199 bytes, cells trimmed and cut
// to 1023 bytes, a character never split, missing cells empty, no line end
// after the last line.
TEST(ListExport, CellsAreTrimmedAndCutWithoutSplittingACharacter) {
    const std::string longTitle(250, 'T');
    const std::string umlauts = std::string(1022, 'a') + "\xC3\xA4\xC3\xA4"; // "ää" at 1022
    const std::string text = quarn::ListExportText(
        {longTitle, "B", "C"}, {{" \t x \r\n", umlauts, "unused", "dropped"}, {"only"}}, 3);
    EXPECT_TRUE(text == std::string(199, 'T') + "\tB\tC\r\nx\t" + std::string(1022, 'a') +
                            "\tunused\r\nonly\t\t");
    EXPECT_EQ(quarn::ListExportText({"A"}, {}, 1), "A");
}

TEST_F(SlaveListWindow, DialogFillsItsWindowAndComesBackWhereItWasLeft) {
    StoreSlaveList({EntryOf(kFour[0])});
    OpenWindow();
    QSize initial;
    QRect left;
    WithSlaveListDialog([&] { MenuAction("Sho&w Slave List")->trigger(); },
                        [&](CSlaveList& d) {
                            initial = d.size();
                            d.resize(initial.width() + 200, initial.height() + 150);
                            QTest::qWait(50);
                            // The table takes every pixel the dialog gains.
                            EXPECT_GE(d.View()->width(), d.width() - 20);
                            EXPECT_GE(d.View()->height(), d.height() - 80);
                            d.findChild<QPushButton*>(QStringLiteral("resizeButton"))->click();
                            QTest::qWait(50);
                            EXPECT_EQ(d.size(), initial);
                            d.setGeometry(QRect(QPoint(123, 77), initial + QSize(60, 40)));
                            QTest::qWait(50);
                            left = d.geometry();
                        });
    WithSlaveListDialog([&] { MenuAction("Sho&w Slave List")->trigger(); },
                        [&](CSlaveList& d) {
                            QTest::qWait(100);
                            EXPECT_EQ(d.geometry(), left);
                            ChooseFromContextMenu(d.View()->viewport(), QPoint(10, 10),
                                                  QStringLiteral("Resize &Window"));
                            QTest::qWait(50);
                            EXPECT_EQ(d.size(), initial);
                        });
    // The placement is part of the settings.
    Restart();
    WithSlaveListDialog([&] { MenuAction("Sho&w Slave List")->trigger(); },
                        [&](CSlaveList& d) {
                            QTest::qWait(100);
                            EXPECT_EQ(d.geometry(), QRect(left.topLeft(), initial));
                        });
}

TEST_F(SlaveListWindow, SecondarySearchFindsEveryMeterOfTheSegmentOnceAndTheListSurvivesARestart) {
    const QString bus = MeterFile("bus20.ini");
    StoreSlaveList({EntryOf(kFour[0])}); // found by an earlier search
    OpenWindow();
    ConnectFastBus(bus);
    SecondarySearchOnly();
    auto* search = Child<QPushButton>("slaveSearchButton");
    EXPECT_EQ(search->text(), QStringLiteral("Slave Sear&ch"));
    // The list is emptied first, and the fields become wildcards: a
    // manufacturer left in its field would hide every meter.
    Child<QLineEdit>("manEdit")->setText(QStringLiteral("1234"));
    // The status line says where the search is and what it has found.
    auto* status = Child<QLineEdit>("statusEdit");
    std::vector<std::string> progress;
    QObject::connect(dlg_.get(), &CQuarnDlg::attemptShown,
                     [&](int) { progress.push_back(status->text().toStdString()); });
    const double seconds = Search(300000);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), "Slave search: pattern 0FFFFFFF FFFF FF FF, 0 slaves found so far");
    int mostFound = 0;
    for (const std::string& p : progress) {
        EXPECT_EQ(p.rfind("Slave search: pattern ", 0), 0u) << p;
        const size_t comma = p.find(", ");
        if (comma != std::string::npos) mostFound = std::max(mostFound, std::atoi(&p[comma + 2]));
    }
    EXPECT_GE(mostFound, 19);
    EXPECT_EQ(status->text(), QStringLiteral("Slave search finished: 20 slaves found"));

    std::vector<std::string> expected = IdsOfBusFile(bus);
    ASSERT_EQ(expected.size(), 20u);
    std::vector<std::string> found = ComboIds();
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected); // every one, none twice
    const auto tally = dlg_->SearchTally();
    std::cout << "[ figures ] bus20 secondary search: " << seconds << " s, " << tally.selections
              << " selections, " << tally.reads << " REQ_UD2, " << tally.collisions
              << " collisions\n";
    EXPECT_GE(tally.reads, 20);                              // collisions while reading count too
    EXPECT_EQ(Field("idEdit").left(1), QStringLiteral("F")); // ran to its end
    EXPECT_TRUE(search->isEnabled());

    // The dialog shows them all; a picture of it when asked for.
    WithSlaveListDialog([&] { MenuAction("Sho&w Slave List")->trigger(); },
                        [&](CSlaveList& d) {
                            EXPECT_EQ(d.View()->model()->rowCount(), 20);
                            const QByteArray shot = qgetenv("QP_SLAVELIST_SCREENSHOT");
                            if (!shot.isEmpty()) {
                                ClickHeader(d, 2);
                                d.View()->selectRow(3);
                                QTest::qWait(100);
                                EXPECT_TRUE(d.grab().save(QString::fromUtf8(shot)));
                            }
                        });

    // "Copy &All" of the combo's menu: the title line and one line per slave,
    // the blanks between the tokens turned into tabs.
    ChooseFromContextMenu(Combo(), QPoint(5, 5), QStringLiteral("Copy &All"));
    const std::vector<std::string> lines = Split(ClipboardText(), "\r\n");
    ASSERT_EQ(lines.size(), 21u) << ClipboardText();
    EXPECT_EQ(lines[0], "Address \t ID \t Man \t Gen \t Medium \t Custom-Addr.\t Custom-Num. \t "
                        "Date \t Time \t Fab.-Num.");
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> cells = Split(lines[i], "\t");
        ASSERT_EQ(cells.size(), 10u) << lines[i];
        EXPECT_EQ(cells[1], ComboIds()[i - 1]);
    }

    const std::vector<std::string> before = ComboTexts();
    Restart();
    EXPECT_EQ(ComboTexts(), before);
}

// The 250 meters of one delivery: IDs that share their first digits make the
// search narrow the pattern at every depth.
TEST_F(SlaveListWindow, SecondarySearchFindsEveryMeterOfAClusteredBusOfTwoHundredAndFifty) {
    const QString bus = MeterFile("bus250.ini");
    if (!QFile::exists(bus)) GTEST_SKIP() << "no bus250.ini";
    OpenWindow();
    ConnectFastBus(bus);
    SecondarySearchOnly();
    const double seconds = Search(300000);
    std::vector<std::string> expected = IdsOfBusFile(bus);
    ASSERT_EQ(expected.size(), 250u);
    std::vector<std::string> found = ComboIds();
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    const auto tally = dlg_->SearchTally();
    std::cout << "[ figures ] bus250 secondary search: " << seconds << " s, " << tally.selections
              << " selections, " << tally.reads << " REQ_UD2, " << tally.collisions
              << " collisions\n";
}

TEST_F(SlaveListWindow, BreakInThePrimarySearchGoesOnToTheSecondaryAndASecondBreakEndsIt) {
    OpenWindow();
    ConnectBus(StartSim(MeterFile("bus20.ini")));
    PelkaOption.PrimaryAddressSearch = 1;
    PelkaOption.SecondaryAddressSearch = 1;
    auto* button = Child<QPushButton>("reqUd2Button");
    bool first = true;
    QObject::connect(dlg_.get(), &CQuarnDlg::attemptShown, [&](int) {
        if (!first) return;
        first = false;
        EXPECT_LT(Address(), 250);
        button->click();
        EXPECT_TRUE(button->isEnabled()); // a second press is still wanted
    });
    Press("slaveSearchButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Address() == 253; }, 20000));
    EXPECT_EQ(Field("idEdit"), QStringLiteral("0FFFFFFF"));
    EXPECT_EQ(button->text(), QStringLiteral("&Break"));
    button->click();
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(WaitIdle(20000));
    EXPECT_EQ(button->text(), QStringLiteral("&REQ_UD2"));
    EXPECT_EQ(Child<QLineEdit>("statusEdit")->text(),
              QStringLiteral("Slave search stopped by Break: 0 slaves found"));
    // Not one slave read: the primary part stopped at its first address and
    // the secondary part at its first pattern.
    EXPECT_EQ(Combo()->count(), 1);
    int nke = 0, selections = 0;
    for (int r = 0; r < dlg_->TransmissionModel()->rowCount(); ++r) {
        const QString request = dlg_->TransmissionModel()->Cell(r, 3);
        nke += request.startsWith(QStringLiteral("SND_NKE"));
        selections += request.startsWith(QStringLiteral("Select"));
    }
    EXPECT_EQ(nke, 1);
    EXPECT_EQ(selections, 1);
}

TEST_F(SlaveListWindow, AFixedStructureMeterReadByAddressGivesAFixEntryThatSetsWildcards) {
    OpenWindow();
    ConnectBus(StartSim(MeterFile("fixed.ini")));
    Child<QSpinBox>("addressSpin")->setValue(4);
    Press("reqUd2Button");
    ASSERT_TRUE(WaitIdle(15000));
    ASSERT_EQ(Combo()->count(), 2);
    const std::string entry = Combo()->itemText(1).toStdString();
    EXPECT_EQ(entry.rfind("004 31000004 FIX 00 ", 0), 0u) << entry;

    for (auto [name, text] :
         {std::pair{"idEdit", "12345678"}, std::pair{"manEdit", "1234"}, std::pair{"genEdit", "05"},
          std::pair{"medEdit", "07"}, std::pair{"fabEdit", "87654321"}})
        Child<QLineEdit>(name)->setText(QLatin1String(text));
    Child<QSpinBox>("addressSpin")->setValue(1);
    Combo()->setCurrentIndex(1);
    EXPECT_EQ(Address(), 4);
    EXPECT_EQ(Field("idEdit"), QStringLiteral("31000004"));
    EXPECT_EQ(Field("manEdit"), QStringLiteral("FFFF"));
    EXPECT_EQ(Field("genEdit"), QStringLiteral("FF"));
    EXPECT_EQ(Field("medEdit"), QStringLiteral("FF"));
    EXPECT_EQ(Field("fabEdit"), QStringLiteral("FFFFFFFF"));

    // "<All slaves>" gives the wildcards back.
    Combo()->setCurrentIndex(0);
    EXPECT_EQ(Field("idEdit"), QStringLiteral("FFFFFFFF"));
    EXPECT_EQ(Address(), 4);

    // "&Reset List" asks first; No keeps the slave, Yes forgets it and
    // leaves wildcards.
    Combo()->setCurrentIndex(1);
    const std::vector<std::string> kept = ComboTexts();
    QString question;
    AnswerModals({[&](QWidget* m) { AnswerQuestion(m, QMessageBox::No, &question); }}, [&] {
        ChooseFromContextMenu(Combo(), QPoint(5, 5), QStringLiteral("&Reset List"));
    });
    EXPECT_EQ(question, QStringLiteral("Remove the 1 slave(s) from the slave list?\nThe "
                                       "secondary address fields return to wildcards."));
    EXPECT_EQ(ComboTexts(), kept);
    AnswerModals({[&](QWidget* m) { AnswerQuestion(m, QMessageBox::Yes, &question); }},
                 [&] { MenuAction("Reset &Slave List")->trigger(); });
    EXPECT_EQ(ComboTexts(), (std::vector<std::string>{quarn::kAllSlavesEntry}));
    EXPECT_EQ(Field("idEdit"), QStringLiteral("FFFFFFFF"));
    // An empty list goes without a question.
    AnswerModals({}, [&] { MenuAction("Reset &Slave List")->trigger(); });
}

TEST_F(SlaveListWindow, CustomerBoxesRewriteTheEntriesWithTheCustomerTokensFirst) {
    const std::vector<std::string> stored = StoreTheFour();
    OpenWindow();
    Combo()->setCurrentIndex(3); // 005 30000001
    Child<QCheckBox>("custAddrCheck")->setChecked(true);
    EXPECT_EQ(dlg_->SlaveListLayout(), quarn::SlaveLayout::Customer);
    const std::string chosen = Combo()->currentText().toStdString();
    EXPECT_EQ(chosen.rfind("FFFFFFFFFFFF FFFFFFFFFFFF 005 30000001 PAD 01 Water ", 0), 0u)
        << chosen;
    EXPECT_EQ(Field("custAddrEdit"), QStringLiteral("FFFFFFFFFFFF"));
    EXPECT_EQ(Address(), 5);
    Child<QCheckBox>("custAddrCheck")->setChecked(false);
    EXPECT_EQ(ComboTexts(), (std::vector<std::string>{quarn::kAllSlavesEntry, stored[3], stored[1],
                                                      stored[0], stored[2]}));
    EXPECT_EQ(Combo()->currentText().toStdString(), stored[0]);
}

// "&Excel (All)" of the combo: the copy text on the clipboard and in a
// workbook; with no program to open it the user is told so.
TEST_F(SlaveListWindow, ComboSpreadsheetEntryWritesTheWorkbook) {
    const std::vector<std::string> stored = StoreTheFour();
    OpenWindow();
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray("/nonexistent"));
    QString message;
    AnswerModals({[&](QWidget* m) { AnswerQuestion(m, QMessageBox::Ok, &message); }}, [&] {
        ChooseFromContextMenu(Combo(), QPoint(5, 5), QStringLiteral("&Excel (All)"));
    });
    qputenv("PATH", path);
    EXPECT_EQ(message, QStringLiteral("Excel could not be found."));
    std::vector<std::string> entries = stored;
    entries.insert(entries.begin(), quarn::kAllSlavesEntry);
    std::sort(entries.begin() + 1, entries.end());
    EXPECT_EQ(ClipboardText(), quarn::SlaveListExportText(entries, quarn::SlaveLayout::Standard));
    const QString workbook = quarn::LastSpreadsheetPath();
    EXPECT_TRUE(workbook.endsWith(QStringLiteral(".xlsx")) && QFileInfo::exists(workbook))
        << workbook.toStdString();
    QDir(QFileInfo(workbook).path()).removeRecursively();
}

} // namespace
