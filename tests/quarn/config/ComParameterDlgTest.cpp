/*
 * Drives the serial parameter dialog offscreen, with one QApplication shared by every test. The
 * dialog is built from four parameter sets and the active set's number. It maps each stored value
 * onto its controls, or onto no item when the control cannot show it. Spin edits commit on leaving
 * or on OK. The result is read back through Choice(), and it reaches the settings and the
 * library's port mapping only when a test passes it to ApplyComParameterChoice. Other tests check
 * the device list offered per port, that device rows of one port stay in step, and where the
 * settings file and data folder go.
 */
#include "config/qt/CComParameterDlg.h"

#include "config/Settings.h"

#include "config/qt/CommitSpinBox.h"
#include "config/qt/SettingsPath.h"
#include "pelka/Pelka.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

using quarn::CommitSpinBox;
using quarn::ComParameterSet;

namespace {

// One application for all tests, gone before the process's exit handlers run.
class AppEnvironment : public ::testing::Environment {
  public:
    // The platform has to be chosen before the QApplication is built, because the application
    // picks it while it is constructed.
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = new QApplication(argc_, argv_);
    }
    void TearDown() override { delete app_; }

  private:
    // argc and argv are members because QApplication keeps referring to them for its whole
    // lifetime.
    int argc_ = 1;
    char name_[32] = "quarn_com_dialog_test";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
};
// Registering at static initialisation means the environment's SetUp runs before the first test;
// googletest takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const appEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Four default sets with set 3 active: the inputs every dialog here starts from, copied whole
// where a test needs the untouched state.
struct Sets {
    ComParameterSet sets[4];
    int which = 3;
    Sets() {
        for (int n = 0; n < 4; ++n)
            sets[n] = quarn::DefaultComSet(n);
    }
};

// Looks up the standard button in the first button box the dialog holds.
QPushButton* Button(CComParameterDlg& dlg, QDialogButtonBox::StandardButton which) {
    return dlg.findChild<QDialogButtonBox*>()->button(which);
}

// Types text into a spin edit the way a user does and leaves it.
void TypeInto(CommitSpinBox* spin, const QString& text, QWidget* next) {
    // Selecting all first makes the keys replace the old text, and moving the focus to next is
    // what commits it.
    spin->setFocus();
    spin->findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(spin, text);
    next->setFocus();
}

} // namespace

TEST(ComParameterDlg, ShowsStoredValuesByTheMappingRules) {
    Sets s;
    // Values a settings file may hold but the controls cannot.
    s.sets[0].Baudrate = 14400;
    s.sets[0].Stopbits = 7;
    s.sets[0].Parity = 5;
    s.sets[0].RTS = 9;
    s.sets[0].DTR = -1;
    s.sets[0].TimeoutParam = 9;
    s.sets[0].COMPort = 0;
    s.sets[0].Databits = 9;
    s.sets[0].TimeoutAnswer = 0;
    s.sets[0].Retries = 99;
    s.sets[0].TimeoutAnswerOffset = 65536 + 70; // a 16-bit position
    s.sets[1].Baudrate = 921600;
    s.sets[1].Stopbits = -1;
    s.sets[1].Parity = 2;
    s.sets[1].RTS = 3;
    s.sets[1].DTR = 2;
    s.sets[1].TimeoutParam = 0;
    s.sets[1].COMPort = 99;
    s.sets[1].Databits = 5;
    s.sets[1].FIFOOn = 0;
    s.sets[1].HighSpeed = 1;
    s.sets[2].Stopbits = 2;
    s.sets[2].TimeoutParam = 1;
    s.which = 4;
    CComParameterDlg dlg(s.sets, s.which);

    // Each row names a set and a member pointer to one of that column's combo boxes, so one loop
    // checks every column. Per the table, 14400 Bd shows as 2400, stop bits 7 show as one and -1
    // as 1.5, wait value 9 shows as PartWait, and port 0 and 9 data bits select no item. Port 99
    // sits at index 98.
    struct Row {
        int set;
        QComboBox* CComParameterDlg::Column::*box;
        int index;
        const char* text;
    } rows[] = {
        {0, &CComParameterDlg::Column::baud, 3, "2400 Bd"},
        {0, &CComParameterDlg::Column::stopBits, 0, "     1  Stopbit"},
        {0, &CComParameterDlg::Column::parity, 0, "Parity Off"},
        {0, &CComParameterDlg::Column::rts, 0, "RTS Reset"},
        {0, &CComParameterDlg::Column::dtr, 0, "DTR Reset"},
        {0, &CComParameterDlg::Column::wait, 2, "PartWait"},
        {0, &CComParameterDlg::Column::port, -1, ""},
        {0, &CComParameterDlg::Column::dataBits, -1, ""},
        {1, &CComParameterDlg::Column::baud, 12, "921600 Bd"},
        {1, &CComParameterDlg::Column::stopBits, 1, "  1.5  Stopbits"},
        {1, &CComParameterDlg::Column::parity, 2, "Parity Odd"},
        {1, &CComParameterDlg::Column::rts, 3, "RTS Toggle"},
        {1, &CComParameterDlg::Column::dtr, 2, "DTR Handsh."},
        {1, &CComParameterDlg::Column::wait, 0, "NoWait"},
        {1, &CComParameterDlg::Column::port, 98, "COM99"},
        {1, &CComParameterDlg::Column::dataBits, 0, "5 Databits"},
        {2, &CComParameterDlg::Column::stopBits, 2, "     2  Stopbits"},
        {2, &CComParameterDlg::Column::wait, 1, "FullWait"},
        {3, &CComParameterDlg::Column::baud, 0, "300 Bd"},
        {3, &CComParameterDlg::Column::parity, 1, "Parity Even"},
    };
    for (const Row& r : rows) {
        QComboBox* box = dlg.column(r.set).*r.box;
        EXPECT_EQ(box->currentIndex(), r.index) << r.set << " " << r.text;
        EXPECT_EQ(box->currentText().toStdString(), r.text) << r.set;
    }
    // A zero answer timeout shows as 1, 99 retries as 50, and the offset as its low 16 bits, 70.
    EXPECT_EQ(dlg.column(0).ta->value(), 1);
    EXPECT_EQ(dlg.column(0).retries->value(), 50);
    EXPECT_EQ(dlg.column(0).to->value(), 70);
    EXPECT_FALSE(dlg.column(1).fifo->isChecked());
    EXPECT_TRUE(dlg.column(1).highSpeed->isChecked());
    // The active number 4 leaves every set's active button unchecked.
    for (int n = 0; n < 4; ++n)
        EXPECT_FALSE(dlg.column(n).active->isChecked()); // COM off
    EXPECT_EQ(dlg.windowTitle(), "Parameters for serial communication");
}

TEST(ComParameterDlg, PortListNamesMappedDevices) {
    // The mapping goes into the library's global port table, so the test removes it again at its
    // end for the tests that follow.
    ASSERT_EQ(MBSetPortDevice(3, "/dev/ttyUSB0"), 1);
    Sets s;
    CComParameterDlg dlg(s.sets, s.which);
    QComboBox* port = dlg.column(0).port;
    // One item per port, COM1 to COM99, at index port minus one; a mapped device follows after two
    // blanks in parentheses.
    ASSERT_EQ(port->count(), 99);
    EXPECT_EQ(port->itemText(0), "COM1");
    EXPECT_EQ(port->itemText(2), "COM3  (/dev/ttyUSB0)");
    EXPECT_EQ(port->itemText(98), "COM99");
    MBSetPortDevice(3, nullptr);
}

TEST(ComParameterDlg, OkStoresTheEditedSetAndTheActiveOne) {
    Sets s;
    s.sets[2].Baudrate = 14400; // unknown: shown and stored as 2400
    s.sets[2].RTS = 3;
    s.sets[0].COMPort = 0; // no port selection: left unchanged
    CComParameterDlg dlg(s.sets, s.which);
    // Shown and activated, so that focus changes and key events reach the spin edits.
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.activateWindow();

    const CComParameterDlg::Column& c = dlg.column(2);
    c.dtr->setCurrentIndex(2); // "DTR Handsh."
    c.port->setCurrentIndex(6);
    c.highSpeed->setChecked(true);
    // A spin edit commits a multiple of ten: 55 becomes 60.
    TypeInto(c.to, "55", c.tb);
    EXPECT_EQ(c.to->value(), 60); // committed on leaving
    // Zero here is stored as 1, and -5 in the dead time as 0.
    TypeInto(c.ta, "0", c.tb);
    TypeInto(c.dt, "-5", c.tb);
    // Typed but not left: OK commits it.
    c.retries->setFocus();
    c.retries->findChild<QLineEdit*>()->selectAll();
    // 99 typed without leaving reaches the set only when OK commits it, and it comes out as 50.
    QTest::keyClicks(c.retries, "99");
    // On the button's circle: the cell may be wider than the button's text.
    QTest::mouseClick(c.active, Qt::LeftButton, {}, QPoint(6, c.active->height() / 2));

    // A real click on OK, so the focus leaves the retries edit before the dialog accepts.
    QTest::mouseClick(Button(dlg, QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    // The dialog edited its copy; the caller's sets are applied from it.
    EXPECT_EQ(s.sets[2].DTR, Sets{}.sets[2].DTR);
    const quarn::ComParameterChoice& choice = dlg.Choice();
    const ComParameterSet& set = choice.Sets[2];
    // Clicking set 2's active button makes it the chosen setting.
    EXPECT_EQ(choice.WhichSetting, 2);
    EXPECT_EQ(set.DTR, 2);
    EXPECT_EQ(set.RTS, 3); // untouched by the DTR choice
    // Index 6 of the port list is COM7.
    EXPECT_EQ(set.COMPort, 7);
    EXPECT_EQ(set.Baudrate, 2400);
    EXPECT_EQ(set.TimeoutAnswerOffset, 60);
    EXPECT_EQ(set.TimeoutAnswer, 1);
    EXPECT_EQ(set.DeadTime, 0);
    EXPECT_EQ(set.Retries, 50);
    EXPECT_EQ(set.HighSpeed, 1);
    // Both short forms are rebuilt from the edited set.
    EXPECT_STREQ(set.ShortForm, "      2400");
    EXPECT_STREQ(set.ShortForm1, "Com7,8,1,E,50");
    // Set 0 had no port selection, and OK keeps its port at 0.
    EXPECT_EQ(choice.Sets[0].COMPort, 0);
    for (const ComParameterSet& each : choice.Sets)
        EXPECT_STREQ(each.Description, "");
}

TEST(ComParameterDlg, CancelChangesNothing) {
    Sets s;
    // Copy taken before the dialog sees the sets, so every byte can be compared afterwards.
    Sets before = s;
    CComParameterDlg dlg(s.sets, s.which);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.column(1).baud->setCurrentIndex(0);
    dlg.column(1).active->setChecked(true);
    TypeInto(dlg.column(1).ta, "1234", dlg.column(1).tb);
    QTest::mouseClick(Button(dlg, QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(s.which, before.which);
    // Cancel leaves the caller's array alone, byte for byte, although baud, active button and TA
    // were all changed.
    EXPECT_EQ(std::memcmp(s.sets, before.sets, sizeof s.sets), 0);
    // What a caller would apply is still what it handed in.
    EXPECT_EQ(dlg.Choice().WhichSetting, before.which);
    EXPECT_EQ(std::memcmp(dlg.Choice().Sets, before.sets, sizeof s.sets), 0);
}

TEST(ComParameterDlg, SpinEditStepsAndCommits) {
    CommitSpinBox spin;
    spin.setRange(0, 32767);
    spin.setSingleStep(10);
    spin.setValue(50);
    // One step adds the single step of 10.
    spin.stepBy(1);
    EXPECT_EQ(spin.value(), 60);
    // Ten steps down would give -40; the value stops at the range's low end, 0.
    spin.stepBy(-10);
    EXPECT_EQ(spin.value(), 0);
    spin.findChild<QLineEdit*>()->setText("abc");
    // Text that is no number commits nothing and keeps the value.
    spin.commit();
    EXPECT_EQ(spin.value(), 0);
    spin.findChild<QLineEdit*>()->setText("32767");
    spin.commit();
    // 32767 is in range, yet the committed value is 32760, a multiple of ten, and the text shows
    // it too.
    EXPECT_EQ(spin.value(), 32760);
    EXPECT_EQ(spin.text(), "32760");
}

TEST(ComParameterDlg, DeviceChoiceMapsThePortOnOkOnly) {
    Sets s;
    s.sets[0].COMPort = 4;
    // Cancel runs first, so the mapping only exists once the OK pass has applied it.
    for (QDialogButtonBox::StandardButton button :
         {QDialogButtonBox::Cancel, QDialogButtonBox::Ok}) {
        CComParameterDlg dlg(s.sets, s.which);
        const CComParameterDlg::Column& c = dlg.column(0);
        // With no mapping, COM4 shows /dev/ttyS3: the ttyS number is the port number minus one.
        EXPECT_EQ(c.device->currentText(), "/dev/ttyS3"); // the port's default
        // The port item changes as soon as the device is typed, and so does the same item in
        // another set's column.
        c.device->setEditText("/dev/ttyUSB7");
        EXPECT_EQ(c.port->itemText(3), "COM4  (/dev/ttyUSB7)");
        EXPECT_EQ(dlg.column(1).port->itemText(3), "COM4  (/dev/ttyUSB7)");
        // Switching this set to COM5 shows COM5's own device, /dev/ttyS4.
        c.port->setCurrentIndex(4); // another port shows its own device
        EXPECT_EQ(c.device->currentText(), "/dev/ttyS4");
        c.device->setEditText("relative/ttyX"); // not a path: no mapping
        Button(dlg, button)->click();
        EXPECT_EQ(dlg.result(),
                  button == QDialogButtonBox::Ok ? QDialog::Accepted : QDialog::Rejected);
        // A fresh settings object, so a mapping can only come from applying the choice.
        quarn::Settings settings;
        if (dlg.result() == QDialog::Accepted)
            quarn::ApplyComParameterChoice(dlg.Choice(), settings);
        EXPECT_EQ(settings.SerialPorts[4], button == QDialogButtonBox::Ok ? "/dev/ttyUSB7" : "");
        char device[256];
        // After Cancel the library still reports the default device; after OK it reports the typed
        // one. The relative path typed for COM5 changes nothing in either case.
        ASSERT_EQ(MBGetPortDevice(4, device, sizeof device), 1);
        EXPECT_STREQ(device, button == QDialogButtonBox::Ok ? "/dev/ttyUSB7" : "/dev/ttyS3");
        ASSERT_EQ(MBGetPortDevice(5, device, sizeof device), 1);
        EXPECT_STREQ(device, "/dev/ttyS4");
    }
    // Choosing the default again removes the mapping.
    CComParameterDlg dlg(s.sets, s.which);
    // The dialog starts from the library mapping left by the OK pass above.
    dlg.column(0).port->setCurrentIndex(3);
    EXPECT_EQ(dlg.column(0).device->currentText(), "/dev/ttyUSB7");
    dlg.column(0).device->setEditText("/dev/ttyS3");
    dlg.accept();
    quarn::Settings settings;
    // Settings already holding the mapping, to show that typing the default device clears the
    // entry to empty.
    settings.SerialPorts[4] = "/dev/ttyUSB7";
    quarn::ApplyComParameterChoice(dlg.Choice(), settings);
    EXPECT_EQ(settings.SerialPorts[4], "");
    CComParameterDlg again(s.sets, s.which);
    // A new dialog reads the library again and finds COM4 unmapped.
    EXPECT_EQ(again.column(0).port->itemText(3), "COM4");
    MBSetPortDevice(4, nullptr);
}

TEST(ComParameterDlg, LongDevicePathsFitA1024x768Screen) {
    const QString path =
        QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4E5F6G7H8-if00-port0");
    // Port 2 is the port of every default set, so each column shows the path.
    ASSERT_EQ(MBSetPortDevice(2, path.toUtf8().constData()), 1);
    Sets s;
    CComParameterDlg dlg(s.sets, s.which);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Both the size hint and the resized dialog have to fit a 1024 by 768 screen.
    const QSize hint = dlg.sizeHint();
    EXPECT_LE(hint.width(), 1024);
    EXPECT_LE(hint.height(), 768);
    dlg.resize(hint);
    EXPECT_LE(dlg.width(), 1024);
    EXPECT_LE(dlg.height(), 768);
    for (QDialogButtonBox::StandardButton which :
         {QDialogButtonBox::Ok, QDialogButtonBox::Cancel}) {
        QPushButton* button = Button(dlg, which);
        // The button's rectangle in dialog coordinates, checked against the screen and against the
        // dialog.
        const QRect at(button->mapTo(&dlg, QPoint(0, 0)), button->size());
        EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(at)) << button->text().toStdString();
        EXPECT_TRUE(dlg.rect().contains(at)) << button->text().toStdString();
    }

    for (int set = 0; set < 4; ++set) {
        SCOPED_TRACE(set);
        const CComParameterDlg::Column& c = dlg.column(set);
        // The port list shortens the path at its start, keeping the end
        // that tells two converters apart, and names it whole in the item's
        // tooltip.
        const QString item = c.port->itemText(1);
        // Index 1 is COM2, and QChar 0x2026 is the ellipsis that replaces the start of the path.
        EXPECT_TRUE(item.startsWith(QStringLiteral("COM2  (") + QChar(0x2026)))
            << item.toStdString();
        EXPECT_TRUE(item.endsWith(QStringLiteral("G7H8-if00-port0)"))) << item.toStdString();
        EXPECT_EQ(c.port->itemData(1, Qt::ToolTipRole).toString(),
                  QStringLiteral("COM2  (") + path + ")");
        // Both drop-down lists cut long entries at their left end as well.
        EXPECT_EQ(c.port->view()->textElideMode(), Qt::ElideLeft);
        EXPECT_EQ(c.device->view()->textElideMode(), Qt::ElideLeft);
        // Where it is edited, the path is whole, scrolled to its end.
        EXPECT_EQ(c.device->currentText(), path);
        EXPECT_EQ(c.device->lineEdit()->text(), path);
        // The cursor at the end scrolls the edit so that the end of the path is in view.
        EXPECT_EQ(c.device->lineEdit()->cursorPosition(), path.size());
        EXPECT_TRUE(c.device->toolTip().startsWith(path + "\n"))
            << c.device->toolTip().toStdString();
    }
    MBSetPortDevice(2, nullptr);
}

// The list offers what exists: the converters, the ttyS that have a UART
// (here: pseudo-terminals in their place), the virtual bus's link and the
// gateways already mapped.
TEST(ComParameterDlg, OffersTheSystemsSerialDevicesTheVirtualBusAndMappedGateways) {
    // A folder per process, so parallel runs do not see each other's fake devices.
    const QString root = QDir::tempPath() + QStringLiteral("/quarn-dev-%1").arg(getpid());
    QDir().mkpath(root + "/serial/by-id");
    // Empty files for each name; of these only the converters and the by-id entry are expected
    // back, while tty0, null and ttyS10 are not offered.
    for (const char* name :
         {"ttyS10", "ttyUSB0", "ttyACM1", "tty0", "null", "serial/by-id/usb-Maker_Conv-if00"})
        QFile(root + "/" + name).open(QIODevice::WriteOnly); // ttyS10: no UART behind it
    int master = -1, slave = -1, busMaster = -1, busSlave = -1;
    char pty[64], busPty[64];
    ASSERT_EQ(openpty(&master, &slave, pty, nullptr, nullptr), 0);
    ASSERT_EQ(openpty(&busMaster, &busSlave, busPty, nullptr, nullptr), 0);
    // ttyS2 leads to a real pseudo-terminal, which is what the test means by a ttyS with a UART.
    ASSERT_EQ(symlink(pty, (root + "/ttyS2").toLocal8Bit().constData()), 0);
    const QString bus = root + "/ttyMBUS-sim";
    ASSERT_EQ(symlink(busPty, bus.toLocal8Bit().constData()), 0);
    // A mapped gateway address is offered even though nothing on disk stands for it.
    ASSERT_EQ(MBSetPortDevice(7, "tcp:gateway.local:10001"), 1);

    std::vector<std::pair<QString, QString>> items;
    for (const auto& i : CComParameterDlg::DeviceItems(root, bus))
        items.emplace_back(i.label, i.device);
    const QString byId = root + "/serial/by-id/usb-Maker_Conv-if00";
    // The expected order: by-id entries, USB and ACM converters, ttyS ports, the virtual bus under
    // its label, then mapped gateways.
    const std::vector<std::pair<QString, QString>> expected = {
        {byId, byId},
        {root + "/ttyUSB0", root + "/ttyUSB0"},
        {root + "/ttyACM1", root + "/ttyACM1"},
        {root + "/ttyS2", root + "/ttyS2"},
        {"virtual bus: " + bus, bus},
        {"tcp:gateway.local:10001", "tcp:gateway.local:10001"},
    };
    EXPECT_EQ(items, expected);
    // A link the virtual bus left behind when it ended leads nowhere.
    ::close(busMaster);
    ::close(busSlave);
    QFile::remove(bus);
    ASSERT_EQ(symlink("/dev/pts/nonexistent-quarn", bus.toLocal8Bit().constData()), 0);
    // Once the link leads nowhere, exactly the virtual bus entry is missing.
    EXPECT_EQ(CComParameterDlg::DeviceItems(root, bus).size(), expected.size() - 1);

    MBSetPortDevice(7, nullptr);
    ::close(master);
    ::close(slave);
    // Clears the gateway mapping and removes the fake devices so later tests see none of them.
    QDir(root).removeRecursively();
}

// A device belongs to its port: typed under one set it is at once the
// device shown under every set on that port, and each says so.
TEST(ComParameterDlg, DeviceRowsOfOnePortAlwaysAgree) {
    QTemporaryDir data;
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    // XDG_DATA_HOME is switched before VirtualBusLink is asked for, and it is restored at the end.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const QString link = QString::fromStdString(quarn::VirtualBusLink());
    QDir().mkpath(QFileInfo(link).path());
    int master = -1, slave = -1;
    char pty[64];
    ASSERT_EQ(openpty(&master, &slave, pty, nullptr, nullptr), 0);
    // The link leads to a live pseudo-terminal, so the device list offers the virtual bus.
    ASSERT_EQ(symlink(pty, link.toLocal8Bit().constData()), 0);

    Sets s; // every default set is on COM2
    // Set 3 alone on COM4 gives a second group of sets to compare against.
    s.sets[3].COMPort = 4;
    CComParameterDlg dlg(s.sets, s.which);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const auto use = [&](int set) { return dlg.column(set).deviceUse->text(); };
    // The usage label names the port and every set that shares it.
    EXPECT_EQ(use(0), QStringLiteral("COM2 for sets 0, 1, 2"));
    EXPECT_EQ(use(3), QStringLiteral("COM4 for set 3"));

    QComboBox* device = dlg.column(1).device;
    device->setFocus();
    device->lineEdit()->selectAll();
    // Keys typed into set 1's device show at once in sets 0 and 2, which share COM2, but not in
    // set 3.
    QTest::keyClicks(device, QStringLiteral("/dev/ttyNOPE"));
    for (int set : {0, 1, 2})
        EXPECT_EQ(dlg.column(set).device->currentText(), QStringLiteral("/dev/ttyNOPE")) << set;
    EXPECT_EQ(dlg.column(3).device->currentText(), QStringLiteral("/dev/ttyS3"));
    EXPECT_TRUE(dlg.column(0).device->toolTip().contains(
        QStringLiteral("every set on COM2 uses it (sets 0, 1, 2)")));

    // The way back: the virtual bus is in the list, under its name.
    const int bus = device->findData(link);
    ASSERT_GE(bus, 0);
    EXPECT_EQ(device->itemText(bus), QStringLiteral("virtual bus: ") + link);
    device->setCurrentIndex(bus);
    // setCurrentIndex does not emit activated, which only a user's choice does, so the test emits
    // it to act as one.
    emit device->activated(bus);
    for (int set : {0, 1, 2})
        EXPECT_EQ(dlg.column(set).device->currentText(), link) << set;

    // Moving set 2 to COM4 moves it to COM4's device and rewords both rows.
    dlg.column(2).port->setCurrentIndex(3);
    EXPECT_EQ(dlg.column(2).device->currentText(), QStringLiteral("/dev/ttyS3"));
    EXPECT_EQ(use(0), QStringLiteral("COM2 for sets 0, 1"));
    EXPECT_EQ(use(2), QStringLiteral("COM4 for sets 2, 3"));

    dlg.accept();
    quarn::Settings settings;
    quarn::ApplyComParameterChoice(dlg.Choice(), settings);
    // The link chosen for COM2 is what the settings keep for port 2.
    EXPECT_EQ(settings.SerialPorts[2], link.toStdString());
    MBSetPortDevice(2, nullptr);
    ::close(master);
    ::close(slave);
    qputenv("XDG_DATA_HOME", oldData);
}

TEST(SettingsPath, UsersConfigAndDataFolders) {
    QTemporaryDir config, data;
    ASSERT_TRUE(config.isValid() && data.isValid());
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME"), oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    // The two names form the quarn/quarn folder levels in both expected paths.
    QCoreApplication::setOrganizationName("quarn");
    QCoreApplication::setApplicationName("quarn");

    const std::string path = quarn::DefaultSettingsPath();
    EXPECT_EQ(path, config.path().toStdString() + "/quarn/quarn/quarn.INI");
    struct stat sb {};
    ASSERT_EQ(::stat(config.filePath("quarn/quarn").toUtf8().constData(), &sb), 0);
    // The settings folder is created readable by its owner only.
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    const std::string programDir = quarn::ProgramDataDirectory();
    EXPECT_EQ(programDir, data.path().toStdString() + "/quarn/quarn");
    // Asking for the data directory creates it.
    EXPECT_TRUE(QDir(QString::fromStdString(programDir)).exists());

    // Both variables go back to what they were, so later tests use the same folders as before.
    qputenv("XDG_CONFIG_HOME", oldConfig);
    qputenv("XDG_DATA_HOME", oldData);
}
