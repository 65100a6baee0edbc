// The "Remote Connection" window and the main window against the virtual
// bus behind its virtual modem (mbus-sim --modem) over a pseudo-terminal.
#include "remote/RemoteConnection.h"
#include "../support/WindowOnBus.h"
#include "ModemLinePort.h"
#include "automation/PelkaScript.h"
#include "config/qt/SettingsPath.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/MBLayer7.h"
#include "pelka/Pelka.h"
#include "remote/qt/Telephone.h"
#include "widgets/qt/ListModels.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using quarn::ComParameterSet;

// Each case starts from the same set (TO 50, parity 2, RTS 0, DTR 2) and varies only TB and the
// remote's parity bit and DTR line. The expectations fix the mapping: TO 50 always becomes 2050;
// TB 4 becomes 5000 while 6000 stays; ParityBit 1 gives parity 0 and ParityBit 0 keeps 2; DTRLine
// 1 gives RTS 1 and DTR 1, while DTRLine 0 leaves RTS 0 and DTR 2.
TEST(RemoteComSet, AdaptedForTheModemLink) {
    struct Case {
        int tb, parityBit, dtrLine;
        int wantTo, wantTb, wantParity, wantRts, wantDtr;
    };
    const Case cases[] = {
        {4, 1, 1, 2050, 5000, 0, 1, 1},
        {6000, 1, 1, 2050, 6000, 0, 1, 1},
        {4, 0, 0, 2050, 5000, 2, 0, 2},
    };
    for (const Case& c : cases) {
        // Names the case in any failure message, since all cases share the same expectations.
        SCOPED_TRACE(testing::Message() << "TB " << c.tb << " parity " << c.parityBit);
        // Fields that matter are overwritten after taking set 0, so the inputs do not depend on
        // what DefaultComSet returns for them.
        ComParameterSet set = quarn::DefaultComSet(0);
        set.TimeoutAnswerOffset = 50;
        set.TimeoutByte = c.tb;
        set.Parity = 2;
        set.RTS = 0;
        set.DTR = 2;
        quarn::RemoteSettings remote;
        remote.ParityBit = c.parityBit;
        remote.DTRLine = c.dtrLine;
        const ComParameterSet a = quarn::AdaptComSet(set, remote);
        EXPECT_EQ(a.TimeoutAnswerOffset, c.wantTo);
        EXPECT_EQ(a.TimeoutByte, c.wantTb);
        EXPECT_EQ(a.Parity, c.wantParity);
        EXPECT_EQ(a.RTS, c.wantRts);
        EXPECT_EQ(a.DTR, c.wantDtr);
    }
}

// The main window on COM9 (set 0: 2400 Bd, even parity, TO 50, TB 4, DT 11), the
// modem's line through ModemLinePort.
class RemoteWindow : public qptest::WindowOnBus {
  protected:
    // The base setup runs first. Clearing the carrier and the remote set keeps one test's call
    // from carrying over into the next. The factory makes every serial port the protocol opens a
    // ModemLinePort.
    void SetUp() override {
        qptest::WindowOnBus::SetUp();
        ModemLinePort::Carrier() = false;
        quarn::SetRemoteConnectionSet(-1);
        pelka::SetSerialPortFactory([] { return std::make_unique<ModemLinePort>(); });
    }
    // Clears the factory so later tests get ordinary ports again. Resets the remote set in case a
    // failed test left a call standing.
    void TearDown() override {
        qptest::WindowOnBus::TearDown();
        pelka::SetSerialPortFactory({});
        quarn::SetRemoteConnectionSet(-1);
    }

    // "--trace" is what fills the lines that Trace() and ModemCommands() read. EXPECT is used
    // instead of ASSERT because gtest's fatal assertions only compile in functions that return
    // void.
    QString StartSim(const std::vector<std::string>& modemArgs) {
        std::vector<std::string> args = {"--fast", "--trace"};
        args.insert(args.end(), modemArgs.begin(), modemArgs.end());
        args.push_back(QP_SOURCE_DIR "/tests/quarn/engine/meters/engine.ini");
        EXPECT_TRUE(sim_.Start(args));
        return QString::fromStdString(sim_.Device());
    }
    // The simulator's trace so far.
    const QStringList& Trace() {
        // Appends every line ReadLine yields to trace_, so repeated calls build up the whole
        // history rather than only the newest lines.
        for (std::string line; sim_.ReadLine(line, 0);)
            trace_ << QString::fromStdString(line).trimmed();
        return trace_;
    }

    // The set is brought to TO 50 and TB 4 so the tests can tell the modem's adapted values (2050,
    // 5000) from the ones restored after hang-up.
    void OpenWindow(const QString& device) {
        ASSERT_TRUE(BusWindow::OpenWindow(2000));
        ASSERT_TRUE(ConnectBus(
            1,
            [](ComParameterSet& set) {
                set.TimeoutAnswerOffset = 50;
                set.TimeoutByte = 4;
                // The modem's answers must outlast the dead time a user has.
                set.DeadTime = quarn::DefaultComSet(0).DeadTime;
                set.FIFOOn = quarn::DefaultComSet(0).FIFOOn;
            },
            device.toStdString()));
    }

    // Returns null with a failure recorded instead of asserting, so callers follow it with
    // ASSERT_NE.
    quarn::Telephone* OpenTelephone() {
        dlg_->OpenRemoteConnection();
        auto* t = dlg_->findChild<quarn::Telephone*>();
        EXPECT_NE(t, nullptr);
        return t;
    }
    template <class W> W* Child(QObject* parent, const char* name) {
        auto* w = parent->findChild<W*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Asserts enabled first because clicking a disabled Qt button silently does nothing, which
    // would hide a wrong state.
    void Click(QObject* parent, const char* name) {
        auto* b = Child<QPushButton>(parent, name);
        ASSERT_TRUE(b->isEnabled()) << name;
        b->click();
    }
    // qWaitFor keeps the event loop running, so the window's timers and port reads progress while
    // the status is polled.
    bool WaitStatus(quarn::Telephone* t, const char* text, int ms) {
        return QTest::qWaitFor([&] { return t->StatusText() == QString::fromUtf8(text); }, ms);
    }
    // The command lines the modem received, in order.
    QStringList ModemCommands() {
        // The prefix "modem <- " is 9 characters, so mid(9) turns "modem <- ATX3" into "ATX3".
        QStringList c;
        for (const QString& line : Trace())
            if (line.startsWith(QStringLiteral("modem <- "))) c << line.mid(9);
        return c;
    }
    // Line1 is the running line and Set0 the stored set; the tests compare both to show they
    // change and revert together.
    const MBLayer1& Line1() const { return dlg_->Protocol()->Layer2.Layer1; }
    const ComParameterSet& Set0() { return dlg_->CurrentSettings().Com[0]; }

    // Empty at the start of each test, since gtest builds a new fixture per test.
    QStringList trace_;
};

TEST_F(RemoteWindow, DialsReadsAMeterThroughTheCallAndHangsUp) {
    // A 500 ms modem delay keeps the call setup short enough for the 30 s wait.
    OpenWindow(StartSim({"--modem-delay", "500"}));
    quarn::Telephone* tel = OpenTelephone();
    ASSERT_NE(tel, nullptr);
    Child<QLineEdit>(tel, "numberEdit")->setText(QStringLiteral("0123"));

    Click(tel, "connectButton");
    // The status changes synchronously on the click, before any modem answer arrives.
    EXPECT_EQ(tel->StatusText(), QStringLiteral("Initialising"));
    EXPECT_TRUE(Child<QPushButton>(tel, "breakButton")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(tel, "closeButton")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(dlg_.get(), "reqUd2Button")->isEnabled());
    ASSERT_TRUE(WaitStatus(tel, quarn::kRemoteEstablished, 30000))
        << tel->StatusText().toStdString();
    // The init string is sent on its own, then again as the prefix of the tone dial.
    EXPECT_EQ(ModemCommands(), (QStringList{QStringLiteral("ATX3"), QStringLiteral("ATX3DT0123")}));
    EXPECT_FALSE(Child<QPushButton>(tel, "breakButton")->isEnabled());
    // While the call stands, set 0 is recorded as the one it holds; -1 means none.
    EXPECT_EQ(quarn::RemoteConnectionSet(), 0);

    // The set and the running line both carry the modem's time-outs.
    EXPECT_EQ(Set0().TimeoutAnswerOffset, 2050);
    EXPECT_EQ(Set0().TimeoutByte, 5000);
    EXPECT_EQ(Set0().Parity, 0);
    EXPECT_EQ(Line1().TO, 2050);
    EXPECT_EQ(Line1().TB, 5000);
    EXPECT_EQ(Line1().Settings.parity, 0);

    // scripts: QP_SHOT_DIR=... under xvfb-run keeps a picture of the window.
    if (qEnvironmentVariableIsSet("QP_SHOT_DIR"))
        tel->grab().save(qEnvironmentVariable("QP_SHOT_DIR") + QStringLiteral("/remote.png"));
    // A second Connect during a call is refused by status text alone, with no modem traffic.
    Click(tel, "connectButton");
    EXPECT_EQ(tel->StatusText(), QStringLiteral("Press Hang Up first"));

    // The main window keeps its COM set while the call stands.
    QString caption, text;
    // The radio click opens a modal box whose exec would block, so this timer lambda runs inside
    // that nested loop. It waits for the box to appear, records its title and text, and accepts
    // it.
    QTimer::singleShot(0, [&] {
        (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 3000);
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            caption = box->windowTitle();
            text = box->text();
            box->accept();
        }
    });
    Child<QRadioButton>(dlg_.get(), "comRadio4")->click();
    EXPECT_EQ(caption, QStringLiteral("Korrin"));
    EXPECT_EQ(text, QStringLiteral("You may not change any COM parameters\nif a remote connection "
                                   "is established.\nUse 'Tools->Remote Connection->Hang Up'\nto "
                                   "close the connection."));
    // Set 0 stays selected and the line keeps the modem's time-outs.
    EXPECT_TRUE(Child<QRadioButton>(dlg_.get(), "comRadio0")->isChecked());
    EXPECT_TRUE(dlg_->ComOpen());
    EXPECT_EQ(Line1().TO, 2050);

    // The call outlives the window.
    Click(tel, "closeButton");
    // Lets the close be processed before the window is looked up again.
    QTest::qWait(50);
    tel = OpenTelephone();
    ASSERT_NE(tel, nullptr);
    EXPECT_EQ(tel->StatusText(), QStringLiteral("Connection established"));

    // An ordinary request goes through the call and is decoded as usual.
    dlg_->findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(1);
    Click(dlg_.get(), "reqUd2Button");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->Busy(); }, 20000));
    ASSERT_EQ(dlg_->TransmissionModel()->rowCount(), 1);
    const QString answer = dlg_->TransmissionModel()->Cell(0, 4);
    EXPECT_TRUE(answer.startsWith(QStringLiteral("Long:  C=08  A=01  CI=72  26000001  QHX")))
        << answer.toStdString();
    EXPECT_TRUE(answer.endsWith(QStringLiteral("[+ 12 DR(s)]"))) << answer.toStdString();

    // The status changes at once; clearing the call takes longer and is awaited.
    Click(tel, "hangUpButton");
    EXPECT_EQ(tel->StatusText(), QStringLiteral("Hanging Up"));
    ASSERT_TRUE(WaitStatus(tel, quarn::kRemoteCleared, 30000)) << tel->StatusText().toStdString();
    EXPECT_EQ(quarn::RemoteConnectionSet(), -1);
    EXPECT_TRUE(Trace().contains(QStringLiteral("modem: call ended")));
    // Skips the two dial commands: the first command of the hang-up is a bare "AT".
    EXPECT_EQ(ModemCommands().mid(2, 1), QStringList{QStringLiteral("AT")});
    EXPECT_TRUE(ModemCommands().contains(QStringLiteral("ATH0")));
    // After hang-up, the set, the line and parity return to the values from before dialing.
    EXPECT_EQ(Set0().TimeoutAnswerOffset, 50);
    EXPECT_EQ(Set0().TimeoutByte, 4);
    EXPECT_EQ(Set0().Parity, 1);
    EXPECT_EQ(Line1().TO, 50);
    EXPECT_EQ(Line1().TB, 4);
    EXPECT_TRUE(Child<QPushButton>(dlg_.get(), "reqUd2Button")->isEnabled());
    EXPECT_FALSE(dlg_->RefuseComChange());
}

TEST_F(RemoteWindow, BreakInTheCarrierWaitHangsUpAtOnce) {
    // A 60 s delay means CONNECT cannot come while the test runs, so Break lands in the carrier
    // wait.
    OpenWindow(StartSim({"--modem-delay", "60000"}));
    quarn::Telephone* tel = OpenTelephone();
    ASSERT_NE(tel, nullptr);
    // Blanks around the number, an empty init string, pulse dialing and no dial-tone option.
    // Against the first test's ATX3DT0123, this leaves the single command ATDP0123.
    Child<QLineEdit>(tel, "numberEdit")->setText(QStringLiteral(" 0123 "));
    Child<QLineEdit>(tel, "initEdit")->clear();
    Child<QCheckBox>(tel, "toneCheck")->setChecked(false);
    Child<QCheckBox>(tel, "noDialToneCheck")->setChecked(false);

    Click(tel, "connectButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ModemCommands().isEmpty(); }, 15000));
    EXPECT_EQ(ModemCommands(), QStringList{QStringLiteral("ATDP0123")});
    EXPECT_EQ(tel->StatusText(), QStringLiteral("Dialing"));
    QTest::qWait(1200); // well into the carrier wait

    Click(tel, "breakButton");
    EXPECT_EQ(tel->StatusText(), QStringLiteral("Hanging Up"));
    EXPECT_FALSE(Child<QPushButton>(tel, "breakButton")->isEnabled());
    ASSERT_TRUE(WaitStatus(tel, quarn::kRemoteCleared, 30000)) << tel->StatusText().toStdString();
    // The escape aborted the call being set up; the modem was hung up.
    EXPECT_TRUE(Trace().contains(QStringLiteral("modem -> NO CARRIER")));
    EXPECT_TRUE(ModemCommands().contains(QStringLiteral("ATH0")));
    EXPECT_EQ(quarn::RemoteConnectionSet(), -1);
    EXPECT_EQ(Set0().TimeoutAnswerOffset, 50);
    EXPECT_EQ(Line1().TO, 50);
    EXPECT_TRUE(Child<QPushButton>(tel, "connectButton")->isEnabled());
}

TEST_F(RemoteWindow, ExitHangsUpAndStoresTheSetAsBeforeDialing) {
    OpenWindow(StartSim({"--modem-delay", "300"}));
    quarn::Telephone* tel = OpenTelephone();
    ASSERT_NE(tel, nullptr);
    Child<QLineEdit>(tel, "numberEdit")->setText(QStringLiteral("0123"));
    Click(tel, "connectButton");
    ASSERT_TRUE(WaitStatus(tel, quarn::kRemoteEstablished, 30000))
        << tel->StatusText().toStdString();

    // The close hangs up synchronously, but the simulator logs the call's end only later, hence
    // the wait.
    dlg_->close(); // Exit: hangs up before the settings are written
    EXPECT_EQ(quarn::RemoteConnectionSet(), -1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Trace().contains(QStringLiteral("modem: call ended")); }, 3000));
    QFile ini(QString::fromStdString(quarn::DefaultSettingsPath()));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ini.readAll());
    // Takes the lines after the "[COMSettings0]" header up to the next section header, trimmed, as
    // that section's keys.
    const qsizetype set0 = text.indexOf(QStringLiteral("[COMSettings0]"));
    ASSERT_GE(set0, 0);
    QStringList lines;
    for (const QString& l : text.mid(set0).split(QLatin1Char('\n')).mid(1)) {
        if (l.startsWith(QLatin1Char('['))) break;
        lines << l.trimmed();
    }
    // The stored file holds the pre-dial values 50 and 4, not the modem's 2050 and 5000.
    EXPECT_TRUE(lines.contains(QStringLiteral("TimeoutAnswerOffset=50")))
        << lines.join(' ').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("TimeoutByte=4"))) << lines.join(' ').toStdString();
}

// A script has the line: the modem is neither dialed between its frames nor
// its set adapted under it, and Break stays the main window's.
TEST_F(RemoteWindow, ConnectWaitsWhileAScriptRuns) {
    OpenWindow(StartSim({"--modem-delay", "300"}));
    quarn::Telephone* tel = OpenTelephone();
    ASSERT_NE(tel, nullptr);
    Child<QLineEdit>(tel, "numberEdit")->setText(QStringLiteral("0123"));
    quarn::PelkaScript script;
    // One request and a delay per pass; with Repetitions 0 the loop runs until Break.
    ASSERT_TRUE(script.AddStep(quarn::StepKind::ReqUd2, 0, 1));
    ASSERT_TRUE(script.AddStep(quarn::StepKind::Delay, 2, 0));
    ASSERT_TRUE(script.Save(quarn::ScriptPath(dlg_->ScriptDirectory(), "loop")).ok);
    quarn::ScriptSlot& slot = dlg_->CurrentSettings().Scripts[0];
    slot.Name = "loop";
    slot.Repetitions = 0; // until Break
    dlg_->LoadScriptSlots();
    dlg_->PressSlot(0);
    ASSERT_EQ(dlg_->ActiveScript(), 0);

    auto* connect = Child<QPushButton>(tel, "connectButton");
    EXPECT_FALSE(connect->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(tel, "hangUpButton")->isEnabled());
    EXPECT_EQ(connect->toolTip(), QStringLiteral("Line in use: script"));
    // The click goes to a disabled button on purpose, to show that nothing reaches the modem
    // within the following 500 ms.
    connect->click();
    QTest::qWait(500);
    EXPECT_TRUE(ModemCommands().isEmpty()) << ModemCommands().join(' ').toStdString();
    EXPECT_EQ(quarn::RemoteConnectionSet(), -1);
    EXPECT_EQ(Set0().TimeoutAnswerOffset, 50);
    EXPECT_EQ(Line1().TO, 50);

    // While a script runs, this button serves as its Break.
    auto* breakButton = Child<QPushButton>(dlg_.get(), "reqUd2Button");
    EXPECT_TRUE(breakButton->isEnabled());
    breakButton->click();
    // Once the script stops, Connect is enabled again and its tooltip is cleared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->Busy(); }, 10000));
    EXPECT_EQ(dlg_->ActiveScript(), -1);
    EXPECT_TRUE(connect->isEnabled());
    EXPECT_TRUE(connect->toolTip().isEmpty());
    EXPECT_TRUE(ModemCommands().isEmpty());
}

TEST_F(RemoteWindow, NeitherPortNorNumberMeansNoCall) {
    OpenWindow(StartSim({"--modem"}));
    quarn::Telephone* tel = OpenTelephone();
    ASSERT_NE(tel, nullptr);
    // A number of only blanks is rejected before any modem command is sent.
    Child<QLineEdit>(tel, "numberEdit")->setText(QStringLiteral("   "));
    Click(tel, "connectButton");
    ASSERT_TRUE(WaitStatus(tel, quarn::kRemoteInvalidNumber, 15000))
        << tel->StatusText().toStdString();
    EXPECT_EQ(quarn::RemoteConnectionSet(), -1);
    EXPECT_EQ(Set0().TimeoutAnswerOffset, 50);
    EXPECT_EQ(Line1().TO, 50);
    EXPECT_TRUE(ModemCommands().isEmpty());

    // With set 4 selected, the connect attempt ends with kRemoteNoPort.
    dlg_->SelectComSet(4);
    Child<QLineEdit>(tel, "numberEdit")->setText(QStringLiteral("0123"));
    Click(tel, "connectButton");
    ASSERT_TRUE(WaitStatus(tel, quarn::kRemoteNoPort, 2000)) << tel->StatusText().toStdString();
    EXPECT_EQ(quarn::RemoteConnectionSet(), -1);
}

// Something on the port that is no modem (here the bus itself) does not
// confirm the init string: the window says so instead of dialing and
// waiting out the carrier time, and the set is as before.
TEST_F(RemoteWindow, DeviceThatIsNoModemIsNotDialed) {
    // Without "--modem" the device is the bus itself, which never confirms the init string.
    OpenWindow(StartSim({}));
    quarn::Telephone* tel = OpenTelephone();
    ASSERT_NE(tel, nullptr);
    Child<QLineEdit>(tel, "numberEdit")->setText(QStringLiteral("0123"));
    Click(tel, "connectButton");
    QStringList shown;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Records each distinct status in order, so a timeout prints the sequence the window
            // went through.
            if (shown.isEmpty() || shown.back() != tel->StatusText()) shown << tel->StatusText();
            return tel->StatusText() == QString::fromUtf8(quarn::kRemoteNoModem);
        },
        20000))
        << shown.join(QStringLiteral(" | ")).toStdString();
    // The window gave up without dialing.
    EXPECT_FALSE(shown.contains(QString::fromUtf8(quarn::kRemoteDialing)));
    EXPECT_EQ(quarn::RemoteConnectionSet(), -1);
    EXPECT_EQ(Set0().TimeoutAnswerOffset, 50);
    EXPECT_EQ(Line1().TO, 50);
    EXPECT_TRUE(Child<QPushButton>(tel, "connectButton")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(tel, "breakButton")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(dlg_.get(), "reqUd2Button")->isEnabled());
}

// Only a standalone OK line, with or without echo, or the digit code "0" counts. ERROR, empty
// input, binary bytes, and OK with other text on the line do not.
TEST(ModemAnswer, OnlyAnOkOfItsOwnConfirms) {
    const struct {
        const char* answer;
        bool confirmed;
    } cases[] = {
        {"\r\nOK\r\n", true},
        {"ATX3\r\r\nOK\r\n", true}, // echo on
        {"0\r", true},              // result codes in digits
        {"\r\nERROR\r\n", false},
        {"", false},
        {"\x10\x5B\x01\x5C\x16", false},
        {"NOT OK\r\n", false},
        {"OK      x\r\n", false},
    };
    for (const auto& c : cases) {
        const std::string a = c.answer;
        EXPECT_EQ(quarn::ModemConfirmed(std::vector<uint8_t>(a.begin(), a.end())), c.confirmed)
            << a;
    }
}

} // namespace

namespace {

// The virtual modem itself, spoken to byte by byte over its pseudo-terminal.
class VirtualModem : public ::testing::Test {
  protected:
    // "--modem-guard 200" sets the silence the escape needs. The pseudo-terminal is opened with
    // O_NOCTTY so it does not become the process's controlling terminal. It is made raw so
    // carriage returns pass through untranslated and nothing is echoed.
    void Start(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--fast", "--modem-guard", "200"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(QP_SOURCE_DIR "/tests/quarn/engine/meters/engine.ini");
        ASSERT_TRUE(sim_.Start(all));
        const std::string& device = sim_.Device();
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd_, 0);
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
    }
    // Also called directly by DialResultsAndAbort between cases, which then resets fd_ so the
    // final teardown does not close it twice.
    void TearDown() override {
        if (fd_ >= 0) ::close(fd_);
        sim_.Stop();
    }
    void Send(const std::string& s) {
        ASSERT_EQ(::write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // Everything that arrives within ms.
    std::string Receive(int ms) {
        std::string got;
        QElapsedTimer clock;
        clock.start();
        for (int left; (left = ms - static_cast<int>(clock.elapsed())) > 0;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // Sends a fixed 5-byte request and counts it as a meter answer when more than 4 bytes come
    // back and the first is 0x68.
    bool MeterAnswers() {
        Send(std::string("\x10\x5B\x01\x5C\x16", 5));
        const std::string a = Receive(400);
        return a.size() > 4 && static_cast<uint8_t>(a[0]) == 0x68;
    }

    qptest::SimProcess sim_;
    int fd_ = -1;
};

TEST_F(VirtualModem, EscapeNeedsSilenceOnBothSides) {
    Start({"--modem-delay", "100"});
    // Before any call, the request reaches no meter and draws no modem reply.
    EXPECT_FALSE(MeterAnswers()); // no call yet: the request is no command either
    Send("ATDT0123\r");
    EXPECT_EQ(Receive(400), "\r\nCONNECT\r\n");
    EXPECT_TRUE(MeterAnswers());

    // Pluses straight after data, or followed by data, are data.
    Send("x+++");
    EXPECT_EQ(Receive(400), "");
    QTest::qWait(300);
    Send("+++");
    QTest::qWait(50);
    Send("x");
    EXPECT_EQ(Receive(400), "");
    EXPECT_TRUE(MeterAnswers());

    // 300 ms of silence on both sides of "+++" exceeds the guard, so the modem switches to command
    // mode.
    QTest::qWait(300);
    Send("+++");
    EXPECT_EQ(Receive(500), "\r\nOK\r\n");
    EXPECT_FALSE(MeterAnswers()); // command mode: the call stands, the meters are out of reach
    // Drains whatever the ignored request may have caused, so it does not leak into the next
    // comparison.
    Receive(100);
    Send("ATO\r");
    EXPECT_EQ(Receive(300), "\r\nCONNECT\r\n");
    EXPECT_TRUE(MeterAnswers());
    QTest::qWait(300);
    Send("+++");
    EXPECT_EQ(Receive(500), "\r\nOK\r\n");
    // Two commands in one write draw two separate OKs.
    Send("AT\rATH0\r");
    EXPECT_EQ(Receive(300), "\r\nOK\r\n\r\nOK\r\n");
    Send("ATO\r");
    EXPECT_EQ(Receive(300), "\r\nOK\r\n"); // no call to return to
    EXPECT_FALSE(MeterAnswers());
}

TEST_F(VirtualModem, DialResultsAndAbort) {
    struct Case {
        const char* result;
        const char* code;
    };
    // Each result needs its own simulator, so every case starts and stops one.
    for (const Case c : {Case{"busy", "\r\nBUSY\r\n"}, Case{"no-carrier", "\r\nNO CARRIER\r\n"}}) {
        SCOPED_TRACE(c.result);
        Start({"--modem-delay", "100", "--modem-result", c.result});
        Send("ATDP0123\r");
        EXPECT_EQ(Receive(400), c.code);
        EXPECT_FALSE(MeterAnswers());
        TearDown();
        fd_ = -1;
    }
    // A byte while the modem dials abandons the call.
    Start({"--modem-delay", "2000"});
    Send("ATDT0123\r");
    QTest::qWait(100);
    Send("+");
    EXPECT_EQ(Receive(400), "\r\nNO CARRIER\r\n");
    // Waits past the dial delay to show that the abandoned call does not connect late.
    QTest::qWait(2000);
    EXPECT_FALSE(MeterAnswers());
}

} // namespace
