// A COM set whose port is a TCP gateway: the real main window, offscreen,
// against the real virtual bus behind its gateway (mbus-sim --tcp) on
// loopback; the device row of the COM dialog and the settings file taking
// the gateway's address.
#include "../../support/FakeGateway.h"
#include "../support/WindowOnBus.h"
#include "config/ComParameterChoice.h"
#include "config/ProfileStore.h"
#include "config/Settings.h"
#include "config/qt/CComParameterDlg.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/Pelka.h"
#include "widgets/qt/ListModels.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

class GatewayWindow : public qptest::WindowOnBus {
  protected:
    // Starts the simulator behind its gateway and returns "tcp:127.0.0.1:PORT".
    QString StartSim(const QString& listen, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"--tcp", listen.toStdString()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(QP_SOURCE_DIR "/tests/quarn/engine/meters/engine.ini");
        EXPECT_TRUE(sim_.Start(args));
        return QString::fromStdString(sim_.Device());
    }
    void StopSim() { sim_.Stop(); }

    // The COM set a user starts with: its dead time of 11 bit times does
    // not get in the way of a gateway's answers.
    void OpenWindow(const QString& device) {
        ASSERT_TRUE(BusWindow::OpenWindow(2000));
        const int deadTime = quarn::DefaultComSet(0).DeadTime;
        ASSERT_EQ(deadTime, 11);
        ASSERT_TRUE(ConnectBus(
            3, [&](quarn::ComParameterSet& set) { set.DeadTime = deadTime; },
            device.toStdString()));
    }
    void ReadMeter1() {
        dlg_->findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(1);
        auto* b = dlg_->findChild<QPushButton*>(QStringLiteral("reqUd2Button"));
        ASSERT_TRUE(b->isEnabled());
        b->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->Busy(); }, 15000));
    }
    QString Answer(int row) { return dlg_->TransmissionModel()->Cell(row, 4); }
    int Rows() { return dlg_->TransmissionModel()->rowCount(); }
    static bool IsMeter1(const QString& answer) {
        return answer.startsWith(QStringLiteral("Long:  C=08  A=01  CI=72  26000001  QHX")) &&
               answer.endsWith(QStringLiteral("[+ 12 DR(s)]"));
    }
};

// Read, gateway gone (the connection reset, then refused), gateway back on
// the same port: the next request reads the meter again, no restart needed.
TEST_F(GatewayWindow, GatewayGoneAndBackWithoutRestart) {
    const QString device = StartSim(QStringLiteral("127.0.0.1:0"));
    ASSERT_TRUE(device.startsWith(QStringLiteral("tcp:127.0.0.1:"))) << device.toStdString();
    OpenWindow(device);
    ReadMeter1();
    ASSERT_EQ(Rows(), 1);
    EXPECT_TRUE(IsMeter1(Answer(0))) << Answer(0).toStdString();
    EXPECT_EQ(dlg_->RecordModel()->rowCount() >= 12, true);

    StopSim();
    ReadMeter1();
    ReadMeter1();
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Answer(1), device + QStringLiteral(": connection closed by the gateway ERROR"));
    EXPECT_EQ(Answer(2), device + QStringLiteral(": connection refused ERROR"));
    EXPECT_EQ(dlg_->findChild<QLineEdit*>(QStringLiteral("statusEdit"))->text(), Answer(2));
    auto* radio = dlg_->findChild<QRadioButton*>(QStringLiteral("comRadio0"));
    EXPECT_TRUE(radio->property("lostSet").toBool());

    StartSim(device.mid(4));
    ReadMeter1();
    ASSERT_EQ(Rows(), 4);
    EXPECT_TRUE(IsMeter1(Answer(3))) << Answer(3).toStdString();
    EXPECT_FALSE(radio->property("lostSet").toBool());
    EXPECT_TRUE(radio->property("activeSet").toBool());
}

// The gateway drops the connection after 10 bytes of the answer: one error
// line naming it, and the next request is answered.
TEST_F(GatewayWindow, GatewayClosingMidAnswer) {
    const QString device = StartSim(QStringLiteral("127.0.0.1:0"), {"--tcp-close-after", "10"});
    OpenWindow(device);
    ReadMeter1();
    ReadMeter1();
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Answer(0), device + QStringLiteral(": connection closed by the gateway ERROR"));
    EXPECT_TRUE(IsMeter1(Answer(1))) << Answer(1).toStdString();
}

// The gateway stopped: the log file names it with the reason, as the list
// does, instead of the bare "Port lost ERROR".
TEST_F(GatewayWindow, StoppedGatewayIsNamedInTheLogFile) {
    const QString device = StartSim(QStringLiteral("127.0.0.1:0"));
    OpenWindow(device);
    ReadMeter1();
    StopSim();
    const std::string log = dirs_.filePath(QStringLiteral("MBLogFile_gw.txt")).toStdString();
    dlg_->StartLogFile(log);
    ReadMeter1();
    ReadMeter1();
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const std::string name = device.toStdString();
    EXPECT_NE(s.find("\t" + name + ": connection closed by the gateway ERROR\r\n"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\t" + name + ": connection refused ERROR\r\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("Port lost"), std::string::npos) << s;
}

// Bytes from a gateway that are no answer: an error line that names them,
// with the error icon, after the set's three attempts.
TEST_F(GatewayWindow, NoiseFromTheGatewayIsAnErrorLine) {
    qptest::FakeGateway gateway({0x1B, 0x1B, 0x1B, 0x31, 0x0D});
    OpenWindow(QString::fromStdString(gateway.Address()));
    ReadMeter1();
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Answer(0), QStringLiteral("unexpected bytes 1B 1B 1B 31 0D ERROR"));
    EXPECT_EQ(dlg_->TransmissionModel()->Cell(0, 2), QStringLiteral("3"));
    EXPECT_EQ(dlg_->TransmissionModel()->RowAt(0).icon, 3);
    EXPECT_EQ(gateway.Requests(), 3);
}

TEST(GatewayDevice, DialogAndSettingsFileTakeTheAddress) {
    App();
    quarn::ComParameterSet sets[4] = {};
    for (int i = 0; i < 4; ++i)
        sets[i] = quarn::DefaultComSet(i);
    sets[0].COMPort = 5;
    struct Case {
        const char* typed;
        const char* mapped; // "" = not taken
    } cases[] = {
        {"tcp:10.0.0.7:10001", "tcp:10.0.0.7:10001"},
        {"tcp:[fe80::1]:502", "tcp:[fe80::1]:502"},
        {"tcp:gateway", ""},
        {"tcp:gateway:70000", ""},
    };
    for (const Case& c : cases) {
        MBSetPortDevice(5, nullptr);
        CComParameterDlg dlg(sets, 0);
        dlg.column(0).device->setEditText(QString::fromUtf8(c.typed));
        if (*c.mapped != '\0') {
            EXPECT_EQ(dlg.column(0).port->itemData(4, Qt::ToolTipRole).toString(),
                      QStringLiteral("COM5  (%1)").arg(c.typed));
        }
        dlg.accept();
        quarn::Settings settings;
        quarn::ApplyComParameterChoice(dlg.Choice(), settings);
        EXPECT_EQ(settings.SerialPorts[5], c.mapped) << c.typed;
    }
    MBSetPortDevice(5, nullptr);

    quarn::ProfileStore store;
    store.Parse("[SerialPorts]\nCOM3=tcp:192.168.1.20:10001\nCOM4=tcp:nohost\n");
    quarn::Settings loaded;
    quarn::LoadSettings(store, loaded);
    EXPECT_EQ(loaded.SerialPorts[3], "tcp:192.168.1.20:10001");
    EXPECT_EQ(loaded.SerialPorts[4], "");
}

} // namespace
