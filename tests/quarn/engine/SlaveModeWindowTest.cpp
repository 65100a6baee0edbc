// The main window in slave mode, offscreen, on one end of a pseudo-terminal;
// the test plays the master on the other end and reads the bytes the window
// puts on the line. Also the Options menu entries that open their dialogs.
#include "OffscreenApp.h"
#include "config/Settings.h"
#include "config/qt/CMBusOptionsDlg.h"
#include "config/qt/CSlaveModeDlg.h"
#include "config/qt/CSlaveTestDlg.h"
#include "config/qt/SettingsPath.h"
#include "engine/qt/CDataRecord.h"
#include "engine/qt/CQuarnDlg.h"
#include "engine/qt/ListModels.h"
#include "pelka/Pelka.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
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
    EXPECT_EQ(dlg_->CurrentMode(), CQuarnDlg::ModeSlave);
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
    EXPECT_EQ(dlg_->CurrentMode(), CQuarnDlg::ModeMaster);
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

} // namespace
