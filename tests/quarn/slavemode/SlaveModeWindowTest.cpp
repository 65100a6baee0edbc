// The main window in slave mode, offscreen, on one end of a pseudo-terminal;
// the test plays the master on the other end and reads the bytes the window
// puts on the line. Also the Options menu entries that open their dialogs.
#include "../support/OffscreenApp.h"
#include "config/Settings.h"
#include "config/qt/CMBusOptionsDlg.h"
#include "config/qt/CSlaveTestDlg.h"
#include "config/qt/SettingsPath.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/Pelka.h"
#include "recordedit/DataRecordEdit.h"
#include "recordedit/qt/CDataRecord.h"
#include "request/DataFieldFormat.h"
#include "slavemode/qt/CSlaveModeDlg.h"
#include "slaves/SlaveList.h"
#include "widgets/qt/ListModels.h"
#include "widgets/qt/MainWindowParts.h"

#include "config/qt/CommitSpinBox.h"
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kPort = 9;

Bytes ShortFrame(uint8_t c, uint8_t a) {
    return {0x10, c, a, static_cast<uint8_t>(c + a), 0x16};
}

// The emulated meter: primary address 1, ID 12345678, one answer of one
// record (volume, BCD 12345678).
const Bytes kRecord = {0x0C, 0x13, 0x78, 0x56, 0x34, 0x12};

class SlaveWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(dirs_.isValid());
        qputenv("XDG_CONFIG_HOME", dirs_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", dirs_.filePath(QStringLiteral("data")).toUtf8());
        PelkaResetGlobals();
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        device_ = name;
    }
    void TearDown() override {
        dlg_.reset();
        MBSetPortDevice(kPort, nullptr);
        close(master_);
        close(slave_);
    }

    void WriteMeterSettings() {
        quarn::SlaveModeSettings s;
        s.RSPUDData = "0C 13 78 56 34 12 ";
        s.RSPUDDataLen = 6; // one part of 6 bytes
        ASSERT_TRUE(quarn::SaveSlaveModeSettings(quarn::DefaultSettingsPath(), s));
    }

    void OpenWindow() {
        dlg_ = std::make_unique<CQuarnDlg>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->Busy(); }, 2000));
        MBSetPortDevice(kPort, device_.c_str());
        quarn::ComParameterSet& set = Com0();
        set.COMPort = kPort;
        set.Baudrate = 2400;
        set.DeadTime = 0; // a pseudo-terminal has no echo
        set.TimeoutAnswerOffset = 50;
        set.FIFOOn = 1;
        quarn::RebuildShortForms(set);
        dlg_->SelectComSet(0);
        ASSERT_TRUE(dlg_->ComOpen());
    }
    quarn::ComParameterSet& Com0() { return dlg_->CurrentSettings().Com[0]; }

    QAction* MenuAction(const QString& text) {
        for (QAction* a : dlg_->findChildren<QAction*>())
            if (a->text() == text) return a;
        ADD_FAILURE() << text.toStdString();
        return nullptr;
    }
    template <class T> T* Find(const char* name) {
        T* w = dlg_->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Sends a frame as the master and collects what comes back within ms,
    // the window's event loop running meanwhile. A complete frame (E5h, or
    // a long frame up to its stop byte) ends the wait early.
    Bytes Ask(const Bytes& frame, int ms = 1500) {
        Bytes got;
        uint8_t junk[256];
        while (read(master_, junk, sizeof junk) > 0) {
        }
        EXPECT_EQ(write(master_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        auto complete = [&] {
            if (got.size() == 1 && got[0] == 0xE5) return true;
            return got.size() >= 4 && got[0] == 0x68 && got.size() >= size_t{got[1]} + 6u;
        };
        (void)QTest::qWaitFor(
            [&] {
                uint8_t buf[512];
                const ssize_t n = read(master_, buf, sizeof buf);
                if (n > 0) got.insert(got.end(), buf, buf + n);
                return complete();
            },
            ms);
        // The pseudo-terminal handed the answer over at once, while the window
        // counts it on the line at 2400 Bd for its bytes' time; on a wire the
        // master has it only then, and turns around after 11 bit times more.
        if (!got.empty()) QTest::qWait(static_cast<int>((got.size() + 1) * 11 * 1000 / 2400) + 5);
        return got;
    }

    // Runs fn on the modal dialog of type T once it is open.
    template <class T> void OnDialog(std::function<void(T*)> fn) {
        QTimer::singleShot(0, [fn] {
            (void)QTest::qWaitFor(
                [] { return qobject_cast<T*>(QApplication::activeModalWidget()); }, 3000);
            if (T* d = qobject_cast<T*>(QApplication::activeModalWidget())) fn(d);
        });
    }

    QTemporaryDir dirs_;
    int master_ = -1, slave_ = -1;
    std::string device_;
    std::unique_ptr<CQuarnDlg> dlg_;
};

// Chosen from the Mode menu, the window listens as the meter of the slave
// mode settings: both REQ_UD2 forms get the RSP_UD, REQ_UD1 and another
// address nothing, and nothing reaches the transmission list. Break brings
// back master mode and the COM set as it was.
TEST_F(SlaveWindow, AnswersAsTheMeterUntilBreak) {
    WriteMeterSettings();
    OpenWindow();
    MenuAction(QStringLiteral("M-Bus &Slave"))->trigger();
    EXPECT_EQ(dlg_->CurrentMode(), quarn::ProgramMode::Slave);
    ASSERT_TRUE(dlg_->Busy());
    auto* breakButton = Find<QPushButton>("reqUd2Button");
    EXPECT_EQ(breakButton->text(), QStringLiteral("&Break"));
    EXPECT_TRUE(breakButton->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("sndUdButton")->isEnabled());
    EXPECT_FALSE(Find<QWidget>("idEdit")->isVisibleTo(dlg_.get()));
    EXPECT_EQ(Com0().TimeoutAnswerOffset, 2000);
    EXPECT_EQ(Com0().FIFOOn, 0);
    EXPECT_TRUE(MenuAction(QStringLiteral("M-Bus &Slave"))->isChecked());

    for (uint8_t c : {0x7B, 0x5B}) {
        const Bytes answer = Ask(ShortFrame(c, 0x01));
        ASSERT_EQ(answer.size(), 19u + kRecord.size() + 2u) << "C=" << int(c);
        EXPECT_EQ(answer[0], 0x68);
        EXPECT_EQ(answer[1], answer[2]);
        EXPECT_EQ(answer[4], 0x08);
        EXPECT_EQ(answer[5], 0x01);
        EXPECT_EQ(answer[6], 0x72);
        EXPECT_EQ(Bytes(answer.begin() + 7, answer.begin() + 11), (Bytes{0x78, 0x56, 0x34, 0x12}));
        EXPECT_EQ(Bytes(answer.begin() + 19, answer.end() - 2), kRecord);
        uint8_t sum = 0;
        for (size_t i = 4; i + 2 < answer.size(); ++i)
            sum = static_cast<uint8_t>(sum + answer[i]);
        EXPECT_EQ(answer[answer.size() - 2], sum);
        EXPECT_EQ(answer.back(), 0x16);
    }
    EXPECT_EQ(Ask(ShortFrame(0x40, 0x01)), Bytes{0xE5});
    EXPECT_TRUE(Ask(ShortFrame(0x5A, 0x01), 400).empty()) << "REQ_UD1";
    EXPECT_TRUE(Ask(ShortFrame(0x7B, 0x02), 400).empty()) << "another address";
    EXPECT_EQ(dlg_->TransmissionModel()->rowCount(), 0);
    EXPECT_TRUE(dlg_->Busy());

    breakButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->Busy(); }, 5000));
    EXPECT_EQ(dlg_->CurrentMode(), quarn::ProgramMode::Master);
    EXPECT_TRUE(MenuAction(QStringLiteral("M-Bus &Master"))->isChecked());
    EXPECT_EQ(Com0().TimeoutAnswerOffset, 50);
    EXPECT_EQ(Com0().FIFOOn, 1);
    EXPECT_TRUE(dlg_->ComOpen());
    EXPECT_EQ(breakButton->text(), QStringLiteral("&REQ_UD2"));
    EXPECT_TRUE(Find<QPushButton>("sndUdButton")->isEnabled());
    EXPECT_TRUE(Find<QWidget>("idEdit")->isVisibleTo(dlg_.get()));
    // Master again: the meter no longer answers.
    EXPECT_TRUE(Ask(ShortFrame(0x7B, 0x01), 400).empty());
}

// Options, M-Bus: OK writes the language and the list height; the slave
// list's medium texts follow the language at once. Cancel changes nothing.
TEST_F(SlaveWindow, MBusOptionsTranslateTheSlaveListAndResizeTheRecordList) {
    quarn::FoundSlave water;
    water.address = 5;
    water.id = 0x12345678;
    water.manufacturer = 0x6A38;
    water.version = 1;
    water.medium = 7;
    const std::string entry =
        quarn::SlaveEntryText(water, quarn::SlaveLayout::Standard, "01.01.2026", "08:00:00");
    ASSERT_NE(entry.find(" Water "), std::string::npos) << entry;
    {
        quarn::Settings s;
        (void)quarn::LoadSettingsAtStart(quarn::DefaultSettingsPath(), s);
        s.SlaveList = {entry};
        ASSERT_TRUE(quarn::SaveSettings(quarn::DefaultSettingsPath(), s));
    }
    dlg_ = std::make_unique<CQuarnDlg>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->Busy(); }, 2000));
    dlg_->show();
    auto* slaves = Find<QComboBox>("slaveCombo");
    ASSERT_EQ(slaves->count(), 2);
    auto* records = Find<QWidget>("recordList");
    const int before = records->height();

    OnDialog<CPelkaOptions>([](CPelkaOptions* d) {
        d->controls().language[1]->click();
        d->controls().listSize->setValue(300);
        d->accept();
    });
    MenuAction(QStringLiteral("&M-Bus..."))->trigger();
    EXPECT_EQ(PelkaLanguage, 1);
    EXPECT_NE(slaves->itemText(1).indexOf(QStringLiteral(" Wasser ")), -1)
        << slaves->itemText(1).toStdString();
    EXPECT_GT(records->height(), before);

    const int after = records->height();
    OnDialog<CPelkaOptions>([](CPelkaOptions* d) {
        d->controls().language[0]->click();
        d->controls().listSize->setValue(65);
        d->reject();
    });
    MenuAction(QStringLiteral("&M-Bus..."))->trigger();
    EXPECT_EQ(PelkaLanguage, 1);
    EXPECT_NE(slaves->itemText(1).indexOf(QStringLiteral(" Wasser ")), -1);
    EXPECT_EQ(records->height(), after);
    PelkaLanguage = 0;
}

// Options, slave test: the menu check and the title follow the dialog after
// OK, and stay after Cancel.
TEST_F(SlaveWindow, SlaveTestOptionsSetTheCheckAndTheTitle) {
    dlg_ = std::make_unique<CQuarnDlg>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->Busy(); }, 2000));
    QAction* enable = MenuAction(QStringLiteral("&Enable Slave Test Options"));
    OnDialog<CPelkaTestOption>([](CPelkaTestOption* d) {
        d->controls().disable->click();
        d->controls().ok->click();
    });
    MenuAction(QStringLiteral("M-Bus (Slave &Test)..."))->trigger();
    EXPECT_FALSE(enable->isChecked());
    EXPECT_EQ(dlg_->windowTitle(), QStringLiteral("M-Bus"));

    OnDialog<CPelkaTestOption>([](CPelkaTestOption* d) {
        d->controls().sndUdWrong[0]->setChecked(true);
        d->controls().enable->click();
        d->controls().ok->click();
    });
    MenuAction(QStringLiteral("M-Bus (Slave &Test)..."))->trigger();
    EXPECT_TRUE(enable->isChecked());
    EXPECT_TRUE(
        dlg_->windowTitle().endsWith(QStringLiteral("WARNING: Slave Test Options Active !")))
        << dlg_->windowTitle().toStdString();

    OnDialog<CPelkaTestOption>([](CPelkaTestOption* d) {
        d->controls().disable->click();
        d->controls().cancel->click();
    });
    MenuAction(QStringLiteral("M-Bus (Slave &Test)..."))->trigger();
    EXPECT_TRUE(enable->isChecked());
    EXPECT_NE(dlg_->windowTitle(), QStringLiteral("M-Bus"));
}

// Options, slave mode properties: OK stores the section at once, and the
// next slave mode answers at the new address; Cancel stores nothing.
TEST_F(SlaveWindow, SlaveModePropertiesAreWhatTheNextSlaveModeUses) {
    WriteMeterSettings();
    OpenWindow();
    OnDialog<CPelkaSlaveValues>([](CPelkaSlaveValues* d) {
        d->controls().primaryAddress->setValue(7);
        d->accept();
    });
    MenuAction(QStringLiteral("Sl&ave Mode Properties..."))->trigger();
    quarn::SlaveModeSettings stored;
    ASSERT_TRUE(quarn::LoadSlaveModeSettings(quarn::DefaultSettingsPath(), stored));
    EXPECT_EQ(stored.PrimaryAddress, 7);

    OnDialog<CPelkaSlaveValues>([](CPelkaSlaveValues* d) {
        d->controls().primaryAddress->setValue(9);
        d->reject();
    });
    MenuAction(QStringLiteral("Sl&ave Mode Properties..."))->trigger();
    ASSERT_TRUE(quarn::LoadSlaveModeSettings(quarn::DefaultSettingsPath(), stored));
    EXPECT_EQ(stored.PrimaryAddress, 7);

    MenuAction(QStringLiteral("M-Bus &Slave"))->trigger();
    ASSERT_TRUE(dlg_->Busy());
    EXPECT_TRUE(Ask(ShortFrame(0x7B, 0x01), 400).empty());
    const Bytes answer = Ask(ShortFrame(0x7B, 0x07));
    ASSERT_GE(answer.size(), 6u);
    EXPECT_EQ(answer[5], 0x07);
    Find<QPushButton>("reqUd2Button")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->Busy(); }, 5000));
}

// "<Data record dialog>" in the command combo: the composed record becomes
// the data of the next SND_UD, without a DIF of the window's own.
TEST_F(SlaveWindow, DataRecordDialogFillsTheSndUdData) {
    OpenWindow();
    Find<QCheckBox>("difCheck")->setChecked(true);
    // A decimal format would read the composed hex bytes wrongly.
    Find<QComboBox>("formatCombo")->setCurrentIndex(2);
    auto* commands = Find<QComboBox>("commandCombo");
    OnDialog<CDataRecord>([](CDataRecord* d) {
        const CDataRecord::Controls& c = d->controls();
        c.dataField->setCurrentIndex(quarn::kDrB8);
        c.vif->setCurrentIndex(0x13);
        c.valueOn->setChecked(true);
        c.value->setFocus();
        c.value->selectAll();
        QTest::keyClicks(c.value, QStringLiteral("12345678"));
        d->accept();
    });
    commands->setCurrentIndex(1);
    emit commands->activated(1);
    EXPECT_EQ(commands->currentIndex(), 0);
    EXPECT_EQ(Find<QLineEdit>("dataEdit")->text(), QStringLiteral("0C 13 78 56 34 12 "));
    EXPECT_FALSE(Find<QCheckBox>("difCheck")->isChecked());
    EXPECT_EQ(Find<QComboBox>("formatCombo")->currentIndex(), quarn::kFormatHex);
    EXPECT_EQ(dlg_->CurrentSettings().DataRecords[0].Text, "0C 13 78 56 34 12 ");

    dlg_->findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(1);
    uint8_t junk[256];
    while (read(master_, junk, sizeof junk) > 0) {
    }
    Find<QPushButton>("sndUdButton")->click();
    Bytes sent;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            uint8_t buf[256];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) sent.insert(sent.end(), buf, buf + n);
            return sent.size() >= 4 && sent.size() >= size_t{sent[1]} + 6u;
        },
        3000));
    const uint8_t e5 = 0xE5;
    EXPECT_EQ(write(master_, &e5, 1), 1);
    ASSERT_EQ(sent.size(), 9u + kRecord.size());
    EXPECT_EQ(sent[5], 0x01);
    EXPECT_EQ(sent[6], 0x51);
    EXPECT_EQ(Bytes(sent.begin() + 7, sent.end() - 2), kRecord);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->Busy(); }, 5000));
}

// Tools, "&Data Records..." opens the same editor; Cancel leaves the data.
TEST_F(SlaveWindow, DataRecordsMenuOpensTheEditor) {
    dlg_ = std::make_unique<CQuarnDlg>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->Busy(); }, 2000));
    Find<QLineEdit>("dataEdit")->setText(QStringLiteral("01 02 "));
    bool opened = false;
    OnDialog<CDataRecord>([&opened](CDataRecord* d) {
        opened = d->controls().tabs->count() >= 1;
        d->reject();
    });
    MenuAction(QStringLiteral("&Data Records..."))->trigger();
    EXPECT_TRUE(opened);
    EXPECT_EQ(Find<QLineEdit>("dataEdit")->text(), QStringLiteral("01 02 "));
    EXPECT_EQ(Find<QComboBox>("commandCombo")->currentIndex(), 0);
}

// The help: the contents lead to slave mode, the option dialogs and the
// data record editor, and the slave-mode section says how to get out.
TEST_F(SlaveWindow, HelpDescribesSlaveModeAndTheNewDialogs) {
    QWidget owner;
    auto* help = new quarn::HelpWindow(&owner);
    auto shown = [&](const char* topic) {
        help->ShowTopic(QString::fromLatin1(topic));
        auto* browser = help->findChild<QTextBrowser*>();
        return browser ? browser->toPlainText() : QString();
    };
    const QString contents = shown("");
    for (const char* line : {"Slave mode: the program as a meter",
                             "Options: M-Bus, slave test, slave mode", "The data record editor"})
        EXPECT_TRUE(contents.contains(QLatin1String(line))) << line;
    const QString main = shown("main.html#slavemode");
    for (const char* words : {"M-Bus Slave", "Break", "nothing is written into the transmission",
                              "Data record dialog", "Slave Mode"})
        EXPECT_TRUE(main.contains(QLatin1String(words))) << words;
}

} // namespace
