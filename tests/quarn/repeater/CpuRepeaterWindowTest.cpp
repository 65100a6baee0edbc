// The CPU-Repeater Slave List window as the user drives it, against the
// virtual CPU repeater of mbus-sim in front of 30 meters: log-in from the
// main window, Read, editing, Write, Read again; the repeater's faults; Break;
// the messages; and the main window's own requests through the repeater.
#include "../support/OffscreenApp.h"
#include "RepeaterHarness.h"
#include "base/FileReplacement.h"
#include "base/TextBasics.h"
#include "base/Version.h"
#include "config/qt/SettingsPath.h"
#include "repeater/RepeaterList.h"
#include "widgets/qt/ListModels.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QPalette>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace repeatertest;
using quarn::RepeaterRow;

namespace {

// The rows a read of the repeater's list shows for the meters of a bus file.
std::vector<RepeaterRow> RowsOfBusFile(const QString& path) {
    std::ifstream in(path.toStdString());
    std::vector<RepeaterRow> rows;
    std::map<std::string, std::string> m;
    auto flush = [&] {
        if (m.empty()) return;
        static const std::map<std::string, std::string> baud = {
            {"300", "0"}, {"600", "1"}, {"1200", "2"}, {"2400", "3"}, {"4800", "4"}, {"9600", "5"}};
        char address[8];
        std::snprintf(address, sizeof address, "%03d", std::stoi(m["address"]));
        rows.push_back({address, m["id"], m["manufacturer"], m["version"], m["medium"],
                        baud.at(m.count("baud") ? m["baud"] : "2400")});
        m.clear();
    };
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[", 0) == 0) flush();
        std::istringstream s(line);
        std::string key, eq, value;
        if (s >> key >> eq >> value && eq == "=") m[key] = value;
    }
    flush();
    return rows;
}

// The application comes before the members: the message catcher's timer
// needs it.
struct ApplicationFirst {
    ApplicationFirst() { App(); }
};

class CpuRepeaterWindow : public ::testing::Test, private ApplicationFirst {
  protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(dirs_.isValid());
        qputenv("XDG_CONFIG_HOME", dirs_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", dirs_.filePath(QStringLiteral("data")).toUtf8());
        PelkaResetGlobals();
    }
    // Simulator, main window, log-in, list window.
    CCPURepeaterList* Start(const QString& options, const QString& password = "geheim") {
        EXPECT_TRUE(bench_.StartSim(options));
        EXPECT_TRUE(bench_.OpenWindow());
        EXPECT_TRUE(bench_.EnterRepeaterMode(password));
        CCPURepeaterList* w = bench_.OpenList();
        EXPECT_NE(w, nullptr);
        if (w) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        }
        return w;
    }
    template <typename T> static T* Child(CCPURepeaterList* w, const char* name) {
        T* c = w->findChild<T*>(QLatin1String(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Types into an edit field and leaves it with Tab.
    static QString TypeAndLeave(CCPURepeaterList* w, const char* field, const char* text) {
        auto* e = Child<QLineEdit>(w, field);
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, QString::fromUtf8(text));
        QTest::keyClick(e, Qt::Key_Tab);
        return e->text();
    }
    static void ClickRow(CCPURepeaterList* w, int row) {
        auto* list = Child<QTreeWidget>(w, "repeaterList");
        QTreeWidgetItem* item = list->topLevelItem(row);
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(item).center());
    }

    QTemporaryDir dirs_;
    RepeaterBench bench_;
    MessageCatcher messages_;
};

TEST_F(CpuRepeaterWindow, ReadEditWriteAndReadBackTheList) {
    // The repeater refuses the first copy of the first data block once:
    // the window sends it again.
    CCPURepeaterList* w = Start(QStringLiteral("password:geheim,fault:nak-once:1"));
    ASSERT_NE(w, nullptr);
    auto* read = Child<QPushButton>(w, "readButton");
    read->click();
    EXPECT_EQ(read->text(), QStringLiteral("&Break"));
    EXPECT_FALSE(Child<QPushButton>(w, "writeButton")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->TransferRunning(); }, 30000));
    EXPECT_EQ(read->text(), QStringLiteral("R&ead"));
    EXPECT_TRUE(messages_.Take().isEmpty());
    const std::vector<RepeaterRow> meters = RowsOfBusFile(MeterFile("repeater30.ini"));
    ASSERT_EQ(meters.size(), 30u);
    EXPECT_EQ(w->Rows(), meters);

    // Edit: row 5 gets a new manufacturer, row 0 goes, a new row comes.
    ClickRow(w, 5);
    EXPECT_EQ(Child<QLineEdit>(w, "idEdit")->text().toStdString(), meters[5][1]);
    EXPECT_EQ(TypeAndLeave(w, "manEdit", "xyz"), QStringLiteral("XYZ"));
    Child<QPushButton>(w, "updateButton")->click();
    ClickRow(w, 0);
    Child<QPushButton>(w, "removeButton")->click();
    // A digit that would leave 0 ... 255 is refused where it is typed, and
    // the field flashes red.
    auto* padr = Child<QLineEdit>(w, "padrEdit");
    padr->setFocus();
    padr->selectAll();
    QTest::keyClicks(padr, QStringLiteral("300"));
    EXPECT_EQ(padr->text(), QStringLiteral("30"));
    EXPECT_EQ(padr->palette().color(QPalette::Base), QColor(0xFF, 0xB0, 0xB0));
    EXPECT_EQ(TypeAndLeave(w, "padrEdit", "255"), QStringLiteral("255"));
    EXPECT_EQ(TypeAndLeave(w, "idEdit", "12"), QStringLiteral("12FFFFFF"));
    EXPECT_EQ(TypeAndLeave(w, "manEdit", "abc"), QStringLiteral("ABC"));
    EXPECT_EQ(TypeAndLeave(w, "geEdit", "a"), QStringLiteral("0A"));
    Child<QComboBox>(w, "mediumBox")->setCurrentIndex(7);
    Child<QComboBox>(w, "baudBox")->setCurrentIndex(5);
    Child<QPushButton>(w, "addButton")->click();
    const std::vector<RepeaterRow> written = w->Rows();
    ASSERT_EQ(written.size(), 30u);
    EXPECT_EQ(written[4][2], "XYZ");
    EXPECT_EQ(written.back(), (RepeaterRow{"   255", "12FFFFFF", "ABC", "0A", "07", "5"}));
    // The list shows the rate of the baud index.
    EXPECT_EQ(Child<QTreeWidget>(w, "repeaterList")->topLevelItem(29)->text(5),
              QStringLiteral("9600 Bd"));
    EXPECT_TRUE(Child<QLineEdit>(w, "padrEdit")->hasFocus());

    ASSERT_TRUE(RepeaterBench::Transfer(w, "writeButton"));
    EXPECT_TRUE(messages_.Take().isEmpty());
    const QStringList trace = bench_.Trace();
    EXPECT_EQ(trace.filter(QStringLiteral("[fault: NAK]")).size(), 1);
    EXPECT_EQ(trace.filter(QStringLiteral("[file received]")).size(), 1);

    ASSERT_TRUE(RepeaterBench::Transfer(w, "readButton"));
    EXPECT_TRUE(messages_.Take().isEmpty());
    const std::vector<RepeaterRow> back = w->Rows();
    ASSERT_EQ(back.size(), written.size());
    for (size_t i = 0; i < back.size(); ++i) {
        // The repeater shows the address in three digits, the window's own
        // rows with three blanks before it; the stored byte is the same.
        EXPECT_EQ(quarn::RepeaterRecord(back[i]), quarn::RepeaterRecord(written[i])) << i;
        EXPECT_EQ(std::vector<std::string>(back[i].begin() + 1, back[i].end()),
                  std::vector<std::string>(written[i].begin() + 1, written[i].end()))
            << i;
    }
}

// A list loaded from a file goes to the repeater and comes back the same,
// row for row, baud rates included; 70 rows take two data blocks.
TEST_F(CpuRepeaterWindow, LoadedListIsWrittenAndReadBack) {
    CCPURepeaterList* w = Start(QStringLiteral("password:geheim"));
    ASSERT_NE(w, nullptr);
    std::vector<RepeaterRow> rows;
    for (int i = 0; i < 70; ++i) {
        char id[9];
        std::snprintf(id, sizeof id, "%08X", 0x41000000u + static_cast<unsigned>(i) * 0x10203u);
        rows.push_back({"   " + std::to_string(i + 1), id, i % 2 ? "QHX" : "ABC",
                        quarn::HexByte(static_cast<uint8_t>(i % 16)),
                        quarn::HexByte(static_cast<uint8_t>(i % 0x20)), std::to_string(i % 6)});
    }
    const QString path = dirs_.filePath(QStringLiteral("seventy.MBC"));
    ASSERT_TRUE(quarn::SaveRepeaterList(path.toStdString(), rows).ok);
    w->LoadFile(path);
    ASSERT_EQ(w->Rows(), rows);

    ASSERT_TRUE(RepeaterBench::Transfer(w, "writeButton"));
    EXPECT_TRUE(messages_.Take().isEmpty());
    EXPECT_EQ(bench_.Trace().filter(QStringLiteral("[file received]")).size(), 1);

    w->SetRows({});
    ASSERT_TRUE(RepeaterBench::Transfer(w, "readButton"));
    EXPECT_TRUE(messages_.Take().isEmpty());
    const std::vector<RepeaterRow> back = w->Rows();
    ASSERT_EQ(back.size(), rows.size());
    for (size_t i = 0; i < back.size(); ++i) {
        // The repeater shows the address in three digits.
        char address[24];
        std::snprintf(address, sizeof address, "%03zu", i + 1);
        RepeaterRow want = rows[i];
        want[0] = address;
        EXPECT_EQ(back[i], want) << i;
    }
}

// The window opens empty and a failed read empties it: "&Write" asks before
// it erases the repeater's list.
TEST_F(CpuRepeaterWindow, EmptyListIsWrittenOnlyWhenTheUserSaysSo) {
    CCPURepeaterList* w = Start(QStringLiteral("password:geheim"));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->Rows().empty());
    (void)bench_.Trace();

    messages_.AnswerQuestions(QMessageBox::No);
    Child<QPushButton>(w, "writeButton")->click();
    EXPECT_FALSE(w->TransferRunning());
    EXPECT_EQ(messages_.Take(),
              QStringList{QStringLiteral("The list is empty.\nWriting it erases the slave list "
                                         "of the CPU-Repeater.\nWrite the empty list?")});
    QTest::qWait(300);
    EXPECT_TRUE(bench_.Trace().filter(QStringLiteral("[slave list write]")).isEmpty());
    ASSERT_TRUE(RepeaterBench::Transfer(w, "readButton"));
    EXPECT_EQ(w->Rows().size(), 30u);

    w->SetRows({});
    messages_.AnswerQuestions(QMessageBox::Yes);
    ASSERT_TRUE(RepeaterBench::Transfer(w, "writeButton"));
    const QStringList said = messages_.Take();
    EXPECT_EQ(said.size(), 1) << said.join(QStringLiteral(" / ")).toStdString();
    EXPECT_EQ(bench_.Trace().filter(QStringLiteral("[file received]")).size(), 1);
    ASSERT_TRUE(RepeaterBench::Transfer(w, "readButton"));
    EXPECT_TRUE(messages_.Take().isEmpty());
    EXPECT_TRUE(w->Rows().empty());
}

TEST_F(CpuRepeaterWindow, WrongPasswordGivesNoList) {
    CCPURepeaterList* w = Start(QStringLiteral("password:geheim"), QStringLiteral("falsch"));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(RepeaterBench::Transfer(w, "readButton"));
    EXPECT_EQ(messages_.Take(), QStringList{QStringLiteral("Unable to download slavelist!")});
    EXPECT_EQ(messages_.Titles().value(0), QString::fromUtf8(quarn::ProgramName()));
    EXPECT_TRUE(w->Rows().empty());
    // Four requests of the list, then the window gives up.
    EXPECT_EQ(bench_.Trace().filter(QStringLiteral("[not logged in]")).size(), 4);
}

TEST_F(CpuRepeaterWindow, RepeaterWithoutCEndsTheWriteAfterTheTries) {
    CCPURepeaterList* w = Start(QStringLiteral("password:geheim,fault:no-c"));
    ASSERT_NE(w, nullptr);
    w->SetRows({{"   1", "12345678", "ABC", "01", "07", "3"}});
    ASSERT_TRUE(RepeaterBench::Transfer(w, "writeButton", 90000));
    EXPECT_EQ(messages_.Take(), QStringList{QStringLiteral("Unable to upload slavelist!")});
    // The request goes once; the window then only listens for the "C".
    EXPECT_EQ(bench_.Trace().filter(QStringLiteral("[slave list write]")).size(), 1);
    EXPECT_EQ(Child<QPushButton>(w, "readButton")->text(), QStringLiteral("R&ead"));
    EXPECT_TRUE(Child<QPushButton>(w, "writeButton")->isEnabled());
}

TEST_F(CpuRepeaterWindow, PacketRefusedUntilTheTryLimitIsNoSuccess) {
    CCPURepeaterList* w = Start(QStringLiteral("password:geheim,fault:nak:1"));
    ASSERT_NE(w, nullptr);
    w->SetRows({{"   1", "12345678", "ABC", "01", "07", "3"}});
    ASSERT_TRUE(RepeaterBench::Transfer(w, "writeButton", 90000));
    EXPECT_EQ(messages_.Take(), QStringList{QStringLiteral("Unable to upload slavelist!")});
    EXPECT_EQ(bench_.Trace().filter(QStringLiteral("[fault: NAK]")).size(), 9);
    // The repeater still has its old list.
    ASSERT_TRUE(RepeaterBench::Transfer(w, "readButton"));
    EXPECT_EQ(w->Rows(), RowsOfBusFile(MeterFile("repeater30.ini")));
}

TEST_F(CpuRepeaterWindow, BreakStopsAWriteTheRepeaterNoLongerAnswers) {
    CCPURepeaterList* w = Start(QStringLiteral("password:geheim,fault:silence:1"));
    ASSERT_NE(w, nullptr);
    w->SetRows({{"   1", "12345678", "ABC", "01", "07", "3"}});
    auto* read = Child<QPushButton>(w, "readButton");
    Child<QPushButton>(w, "writeButton")->click();
    ASSERT_TRUE(w->TransferRunning());
    EXPECT_EQ(read->text(), QStringLiteral("&Break"));
    EXPECT_TRUE(read->isEnabled());
    // Block 0 is acknowledged, the data block is not.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bench_.Trace().filter(QStringLiteral("02 01 FE")).size() > 0; }, 20000));
    // The main window's requests wait for the transfer: no second user of
    // the line.
    const int lines = bench_.Main().TransmissionModel()->rowCount();
    EXPECT_TRUE(bench_.Main().Busy());
    bench_.Main().findChild<QPushButton*>(QStringLiteral("reqUd2Button"))->click();
    QTest::qWait(100);
    EXPECT_EQ(bench_.Main().TransmissionModel()->rowCount(), lines);
    QElapsedTimer t;
    t.start();
    read->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->TransferRunning(); }, 10000));
    EXPECT_LT(t.elapsed(), 8000); // not the ten tries of the data block
    EXPECT_EQ(messages_.Take(), QStringList{QStringLiteral("Unable to upload slavelist!")});
    EXPECT_EQ(read->text(), QStringLiteral("R&ead"));
    for (const char* b : {"addButton", "removeButton", "updateButton", "writeButton", "loadButton",
                          "saveButton", "getButton", "closeButton"})
        EXPECT_TRUE(Child<QPushButton>(w, b)->isEnabled()) << b;
    // The repeater takes commands again.
    ASSERT_TRUE(RepeaterBench::Transfer(w, "readButton"));
    EXPECT_EQ(w->Rows().size(), 30u);
}

// While the list is written the transfer has the line: nothing of the main
// window may reach it, and a start by other means names the holder.
TEST_F(CpuRepeaterWindow, MainWindowKeepsOffTheLineWhileTheListIsWritten) {
    CCPURepeaterList* w = Start(QStringLiteral("password:geheim,fault:silence:1"));
    ASSERT_NE(w, nullptr);
    CQuarnDlg& dlg = bench_.Main();
    w->SetRows({{"   1", "12345678", "ABC", "01", "07", "3"}});
    (void)bench_.Trace();
    Child<QPushButton>(w, "writeButton")->click();
    ASSERT_TRUE(w->TransferRunning());
    for (const char* name : {"sndNkeButton", "sndUdButton", "reqUd1Button", "reqUd2Button",
                             "slaveSelectButton", "slaveSearchButton", "repeat5Button",
                             "repeat6Button", "paramButton", "comRadio0", "comRadio4"}) {
        auto* b = dlg.findChild<QAbstractButton*>(QLatin1String(name));
        ASSERT_NE(b, nullptr) << name;
        EXPECT_FALSE(b->isEnabled()) << name;
    }
    for (QAction* menu : dlg.findChild<QMenuBar*>()->actions()) {
        if (menu->text() == QStringLiteral("&Mode") || menu->text() == QStringLiteral("&Tools")) {
            EXPECT_FALSE(menu->isEnabled()) << menu->text().toStdString();
        }
    }
    dlg.findChild<QPushButton*>(QStringLiteral("slaveSearchButton"))->click();
    dlg.PressRepeatButton(4); // as a script or a user button would
    EXPECT_EQ(dlg.findChild<QLineEdit*>(QStringLiteral("statusEdit"))->text(),
              QStringLiteral("Line in use: CPU-repeater list write"));
    QTest::qWait(300);
    EXPECT_TRUE(w->TransferRunning());
    EXPECT_EQ(dlg.TransmissionModel()->rowCount(), 0);

    Child<QPushButton>(w, "readButton")->click(); // Break
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->TransferRunning(); }, 10000));
    EXPECT_EQ(messages_.Take(), QStringList{QStringLiteral("Unable to upload slavelist!")});
    const QStringList trace = bench_.Trace();
    EXPECT_TRUE(trace.filter(QStringLiteral("10 40 ")).isEmpty()) << trace.join('\n').toStdString();
    EXPECT_TRUE(trace.filter(QStringLiteral("10 5B ")).isEmpty()) << trace.join('\n').toStdString();
    EXPECT_TRUE(dlg.findChild<QPushButton*>(QStringLiteral("slaveSearchButton"))->isEnabled());
    EXPECT_FALSE(dlg.Busy());
}

// The other way round: the list window waits while the main window has the
// line, and its transfers do not start.
TEST_F(CpuRepeaterWindow, TransfersWaitWhileTheMainWindowHasTheLine) {
    CCPURepeaterList* w = Start(QStringLiteral("password:geheim,progress:2,gap:300"));
    ASSERT_NE(w, nullptr);
    CQuarnDlg& dlg = bench_.Main();
    auto* read = Child<QPushButton>(w, "readButton");
    auto* write = Child<QPushButton>(w, "writeButton");
    EXPECT_TRUE(read->isEnabled());
    dlg.findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(1);
    dlg.findChild<QPushButton*>(QStringLiteral("reqUd2Button"))->click();
    ASSERT_TRUE(dlg.Busy());
    EXPECT_FALSE(read->isEnabled());
    EXPECT_FALSE(write->isEnabled());
    EXPECT_EQ(read->toolTip(), QStringLiteral("Line in use: request"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Busy(); }, 20000));
    EXPECT_TRUE(read->isEnabled());
    EXPECT_TRUE(write->isEnabled());
    EXPECT_TRUE(read->toolTip().isEmpty());
    EXPECT_EQ(dlg.TransmissionModel()->rowCount(), 1);
}

TEST_F(CpuRepeaterWindow, TransfersOutsideRepeaterModeShowTheirMessage) {
    ASSERT_TRUE(bench_.StartSim(QStringLiteral("password:geheim")));
    ASSERT_TRUE(bench_.OpenWindow());
    CCPURepeaterList* w = bench_.OpenList();
    ASSERT_NE(w, nullptr);
    w->SetRows({{"   1", "12345678", "ABC", "01", "07", "3"}});
    Child<QPushButton>(w, "readButton")->click();
    Child<QPushButton>(w, "writeButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages_.Titles().size() == 2; }, 3000));
    EXPECT_EQ(
        messages_.Take(),
        (QStringList{QStringLiteral("Not connected to CPU-Repeater! Download not possible"),
                     QStringLiteral("Not connected to CPU-Repeater! Download not possible.")}));
    EXPECT_FALSE(w->TransferRunning());
    EXPECT_EQ(w->Rows().size(), 1u); // a refused read leaves the list alone
}

TEST_F(CpuRepeaterWindow, MasterRequestsThroughTheRepeaterWaitForItsProgressMessages) {
    // Two progress messages 300 ms apart before each answer.
    ASSERT_TRUE(bench_.StartSim(QStringLiteral("password:geheim,progress:2,gap:300")));
    ASSERT_TRUE(bench_.OpenWindow());
    ASSERT_TRUE(bench_.EnterRepeaterMode(QStringLiteral("geheim")));
    CQuarnDlg& dlg = bench_.Main();
    dlg.findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(1);
    for (const char* button : {"sndNkeButton", "reqUd2Button"}) {
        dlg.findChild<QPushButton*>(QLatin1String(button))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Busy(); }, 20000)) << button;
    }
    quarn::TextTableModel* m = dlg.TransmissionModel();
    ASSERT_EQ(m->rowCount(), 2);
    EXPECT_EQ(m->Cell(0, 2), QStringLiteral("1"));
    EXPECT_EQ(m->Cell(0, 3), QStringLiteral("SND_NKE:  C=40  A=01"));
    EXPECT_EQ(m->Cell(0, 4), QStringLiteral("E5"));
    EXPECT_EQ(m->Cell(1, 2), QStringLiteral("1"));
    EXPECT_TRUE(m->Cell(1, 4).startsWith(QStringLiteral("Long:  C=08  A=01  CI=72  31001037  QHX")))
        << m->Cell(1, 4).toStdString();
    EXPECT_EQ(bench_.Trace().filter(QStringLiteral("[progress]")).size(), 4);
}

// With a customer box ticked the main window keeps its entries with the
// customer numbers first; "&Get" reads them by that layout.
TEST_F(CpuRepeaterWindow, GetReadsCustomerEntriesByTheirLayout) {
    ASSERT_TRUE(bench_.StartSim(QStringLiteral("password:geheim")));
    ASSERT_TRUE(bench_.OpenWindow());
    CQuarnDlg& dlg = bench_.Main();
    dlg.findChild<QCheckBox*>(QStringLiteral("custAddrCheck"))->setChecked(true);
    dlg.findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(1);
    dlg.findChild<QPushButton*>(QStringLiteral("reqUd2Button"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Busy(); }, 10000));
    ASSERT_EQ(dlg.Slaves().Count(), 2);
    const std::string entry = dlg.Slaves().Entries()[1];
    ASSERT_EQ(entry.rfind("FFFFFFFFFFFF FFFFFFFFFFFF 001 31001037 QHX 00 ", 0), 0u) << entry;
    CCPURepeaterList* w = bench_.OpenList();
    ASSERT_NE(w, nullptr);
    Child<QPushButton>(w, "getButton")->click();
    ASSERT_EQ(w->Rows().size(), 1u);
    EXPECT_EQ(w->Rows()[0], (RepeaterRow{"001", "31001037", "QHX", "00", "02", "3"}));
}

TEST_F(CpuRepeaterWindow, GetSaveAndLoad) {
    ASSERT_TRUE(bench_.StartSim(QStringLiteral("password:geheim")));
    ASSERT_TRUE(bench_.OpenWindow());
    CQuarnDlg& dlg = bench_.Main();
    // The main window's slave list learns meter 1 from its answer.
    dlg.findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(1);
    dlg.findChild<QPushButton*>(QStringLiteral("reqUd2Button"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Busy(); }, 10000));
    ASSERT_EQ(dlg.Slaves().Count(), 2);
    CCPURepeaterList* w = bench_.OpenList();
    ASSERT_NE(w, nullptr);
    Child<QPushButton>(w, "getButton")->click();
    ASSERT_EQ(w->Rows().size(), 1u);
    EXPECT_EQ(w->Rows()[0], (RepeaterRow{"001", "31001037", "QHX", "00", "02", "3"}));

    ClickRow(w, 0);
    EXPECT_EQ(Child<QLineEdit>(w, "padrEdit")->text(), QStringLiteral("001"));
    EXPECT_EQ(Child<QComboBox>(w, "mediumBox")->currentText(),
              QStringLiteral("02     Electricity"));
    EXPECT_EQ(Child<QComboBox>(w, "baudBox")->currentText(), QStringLiteral(" 2400 Bd"));
    Child<QPushButton>(w, "addButton")->click(); // "   1" after the fields were tidied
    const QString path = dirs_.filePath(QStringLiteral("list.MBC"));
    w->SaveFile(path);
    w->SetRows({});
    w->LoadFile(dirs_.filePath(QStringLiteral("missing.MBC")));
    EXPECT_TRUE(w->Rows().empty());
    w->LoadFile(path);
    ASSERT_EQ(w->Rows().size(), 2u);
    EXPECT_EQ(w->Rows()[1][0], "   1");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("001\t31001037\tQHX\t00\t02\t3\r\n"
                                      "   1\t31001037\tQHX\t00\t02\t3\r\n"));
}

// A save on a full disk, a load of something that is not a list file, and a
// list with a line the edit row could never have made: each message names
// the file and the reason, the old file and the list stay as they were, and
// the good rows of the damaged file are loaded.
TEST_F(CpuRepeaterWindow, FailedSaveAndLoadNameTheFileAndTheReason) {
    CCPURepeaterList w(CpuRepeaterHost{});
    const RepeaterRow first = {"   1", "12345678", "ABC", "01", "07", "3"};
    w.SetRows({first});
    const QString path = dirs_.filePath(QStringLiteral("list.MBC"));
    const QByteArray old = "   9\t87654321\tQHX\t02\t04\t1\r\n";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    quarn::SetFileWriteFunction([](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    });
    w.SaveFile(path);
    quarn::SetFileWriteFunction(nullptr);
    EXPECT_EQ(
        messages_.Take(),
        QStringList{QStringLiteral("The file %1 could not be written:\nNo space left on device")
                        .arg(path)});
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    f.close();
    EXPECT_EQ(QDir(dirs_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"list.MBC"});

    w.LoadFile(dirs_.path());
    EXPECT_EQ(
        messages_.Take(),
        QStringList{
            QStringLiteral("The file %1 could not be read:\nIs a directory").arg(dirs_.path())});
    EXPECT_EQ(w.Rows(), std::vector<RepeaterRow>{first});

    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    f.write("999\t12345678\tABC\t01\t07\t3\r\n");
    f.close();
    w.LoadFile(path);
    EXPECT_EQ(w.Rows(), (std::vector<RepeaterRow>{{"   9", "87654321", "QHX", "02", "04", "1"}}));
    EXPECT_EQ(messages_.Take(),
              QStringList{QStringLiteral("Some lines of the file could not be used:\n%1, line 2: "
                                         "the primary address \"999\" is not a number 0 … 255; "
                                         "line skipped")
                              .arg(path)});
}

} // namespace
