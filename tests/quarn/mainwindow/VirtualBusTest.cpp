// The program's own virtual bus: a first start in empty folders reads a meter
// in the window; later starts follow what the settings file maps.
#include "mainwindow/qt/VirtualBus.h"
#include "../support/OffscreenApp.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/Pelka.h"
#include "widgets/qt/ListModels.h"

#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class FirstStart : public ::testing::Test {
  protected:
    // Each test gets its own temporary HOME, XDG_CONFIG_HOME and XDG_DATA_HOME, so the settings
    // file and the bus link are made under dirs_ and nothing carries over from one run to the
    // next.
    void SetUp() override {
        App();
        // The organization name becomes part of both located paths: the expected settings file is
        // config/quarn/quarn/quarn.INI and the expected link is data/quarn/quarn/ttyMBUS-sim.
        QCoreApplication::setOrganizationName(QStringLiteral("quarn"));
        qputenv("HOME", dirs_.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dirs_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", dirs_.filePath(QStringLiteral("data")).toUtf8());
    }
    // Clears whatever device port 2 was given, since the first start maps COM2 to this test's
    // link.
    void TearDown() override { MBSetPortDevice(2, nullptr); }

    // As the program built in this tree finds them.
    static VirtualBus::Paths Paths() {
        // QP_BINARY_DIR is a compile-time string, so literal concatenation gives the path of the
        // program built in this tree.
        return VirtualBus::Locate(QStringLiteral(QP_BINARY_DIR "/quarn"));
    }
    static QByteArray Read(const QString& path) {
        QFile f(path);
        // A file that cannot be opened reads as an empty array, so a missing settings file fails
        // the comparison instead of stopping the test.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void Write(const QString& path, const QByteArray& text) {
        QFile f(path);
        // A fatal assertion in a void helper returns only from the helper; the calling test goes
        // on to its next line.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    QTemporaryDir dirs_;
};

TEST_F(FirstStart, EmptyFoldersGetTheBusOnCom2AndTheWindowReadsTheHeatMeter) {
    const VirtualBus::Paths paths = Paths();
    EXPECT_EQ(paths.settingsFile, dirs_.filePath(QStringLiteral("config/quarn/quarn/quarn.INI")));
    EXPECT_EQ(paths.link, dirs_.filePath(QStringLiteral("data/quarn/quarn/ttyMBUS-sim")));
    {
        // The bus lives only inside this block, so its destructor has run before the link is
        // checked after the block.
        VirtualBus bus(paths);
        QString error;
        ASSERT_EQ(bus.StartIfWanted(&error), VirtualBus::Outcome::Started) << error.toStdString();
        EXPECT_EQ(Read(paths.settingsFile),
                  "[QuarCOMSetting]\nWhichSetting=2\n[SerialPorts]\nCOM2=" + paths.link.toUtf8() +
                      "\n");
        // QFileDevice::Permissions keeps the group bits in 0x0070 and the others' bits in 0x0007,
        // so masking with 0x0077 leaves only group and other rights, and the file passes only when
        // none of them is set.
        EXPECT_EQ(QFileInfo(paths.settingsFile).permissions() & 0x0077, 0) << "others may read";

        CQuarnDlg dlg;
        // The window is given up to 3 s to finish starting before its controls are touched; the
        // read below gets 15 s.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Busy(); }, 3000));
        dlg.findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(1);
        auto* read = dlg.findChild<QPushButton*>(QStringLiteral("reqUd2Button"));
        ASSERT_TRUE(read && read->isEnabled());
        read->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Busy(); }, 15000));
        ASSERT_GE(dlg.TransmissionModel()->rowCount(), 1);
        EXPECT_TRUE(dlg.TransmissionModel()->Cell(0, 4).startsWith(QStringLiteral("Long:")))
            << dlg.TransmissionModel()->Cell(0, 4).toStdString();
    }
    // The bus ended with the program, and took its link along.
    EXPECT_FALSE(QFileInfo(paths.link).isSymLink());

    // Later starts use a hand-written settings file. Mapping any port, here COM5, to the link
    // gives Started. Mapping no port to it gives NotWanted. In both cases the file must read back
    // byte for byte unchanged.
    struct {
        const char* what;
        QByteArray settings;
        VirtualBus::Outcome outcome;
    } const later[] = {
        {"a port still mapped to the link", "[SerialPorts]\nCOM5=" + paths.link.toUtf8() + "\n",
         VirtualBus::Outcome::Started},
        {"no port mapped to it", "[SerialPorts]\nCOM2=/dev/ttyUSB0\n",
         VirtualBus::Outcome::NotWanted},
    };
    for (const auto& c : later) {
        Write(paths.settingsFile, c.settings);
        VirtualBus bus(paths);
        EXPECT_EQ(bus.StartIfWanted(), c.outcome) << c.what;
        EXPECT_EQ(bus.Running(), c.outcome == VirtualBus::Outcome::Started) << c.what;
        EXPECT_EQ(Read(paths.settingsFile), c.settings) << c.what;
    }
}

TEST_F(FirstStart, WithoutTheSimulatorTheProgramStartsOnItsDefaults) {
    VirtualBus::Paths paths = Paths();
    // The simulator path is pointed at a file in the empty temporary folder, so the start has to
    // fail, the error has to name that path and no settings file may be written.
    paths.sim = dirs_.filePath(QStringLiteral("no-such-mbus-sim"));
    VirtualBus bus(paths);
    QString error;
    EXPECT_EQ(bus.StartIfWanted(&error), VirtualBus::Outcome::Failed);
    EXPECT_TRUE(error.contains(QStringLiteral("no-such-mbus-sim"))) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(paths.settingsFile));
}

} // namespace
