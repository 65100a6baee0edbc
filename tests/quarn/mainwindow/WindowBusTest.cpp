// The real main window, offscreen, against the real virtual bus (mbus-sim)
// over a pseudo-terminal.
#include "../support/WindowOnBus.h"
#include "engine/Engine.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/MBLayer7.h"
#include "pelka/Pelka.h"
#include "widgets/qt/ListModels.h"

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// A settings-free start in temporary folders, the bus on COM9 as set 0.
class WindowBus : public qptest::WindowOnBus {
  protected:
    // Starts the simulator and returns its device.
    QString StartSim(bool fast, const QString& link = QString()) {
        std::vector<std::string> args;
        if (fast) args.push_back("--fast");
        if (!link.isEmpty()) args.insert(args.end(), {"--link", link.toStdString()});
        args.push_back(QP_SOURCE_DIR "/tests/quarn/engine/meters/engine.ini");
        EXPECT_TRUE(sim_.Start(args));
        return QString::fromStdString(sim_.Device());
    }

    void OpenWindow(const QString& device, int retries = 3) {
        ASSERT_TRUE(BusWindow::OpenWindow(2000));
        ASSERT_TRUE(ConnectBus(retries, {}, device.toStdString()));
    }

    void Press(const char* button) {
        auto* b = dlg_->findChild<QPushButton*>(QLatin1String(button));
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isEnabled()) << button;
        b->click();
    }
    void SetAddress(int a) {
        dlg_->findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(a);
    }
    QString Cell(int row, int column) { return dlg_->TransmissionModel()->Cell(row, column); }
    int Rows() { return dlg_->TransmissionModel()->rowCount(); }
};

TEST_F(WindowBus, ReqUd2ReadsAMeterIntoBothLists) {
    OpenWindow(StartSim(true));
    SetAddress(1);
    Press("reqUd2Button");
    EXPECT_EQ(dlg_->findChild<QPushButton*>(QStringLiteral("reqUd2Button"))->text(),
              QStringLiteral("&Break"));
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Rows(), 1);
    EXPECT_TRUE(Cell(0, 3).startsWith(QStringLiteral("REQ_UD2: C=")));
    EXPECT_TRUE(Cell(0, 3).endsWith(QStringLiteral(" A=01")));
    EXPECT_EQ(Cell(0, 2), QStringLiteral("1"));
    EXPECT_TRUE(Cell(0, 4).startsWith(QStringLiteral("Long:  C=08  A=01  CI=72  26000001  QHX")))
        << Cell(0, 4).toStdString();
    EXPECT_TRUE(Cell(0, 4).endsWith(QStringLiteral("[+ 12 DR(s)]"))) << Cell(0, 4).toStdString();
    EXPECT_EQ(dlg_->TransmissionModel()->RowAt(0).icon, 0);
    EXPECT_GE(dlg_->RecordModel()->rowCount(), 12);
    EXPECT_EQ(dlg_->findChild<QLineEdit*>(QStringLiteral("statusEdit"))->text(), Cell(0, 4));
    EXPECT_EQ(dlg_->findChild<QPushButton*>(QStringLiteral("reqUd2Button"))->text(),
              QStringLiteral("&REQ_UD2"));
}

TEST_F(WindowBus, SilentAddressTakesThreeAttemptsAndAnErrorLine) {
    OpenWindow(StartSim(false));
    std::vector<int> shown;
    QObject::connect(dlg_.get(), &CQuarnDlg::attemptShown, [&](int a) { shown.push_back(a); });
    SetAddress(50);
    Press("reqUd2Button");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, 2), QStringLiteral("3"));
    EXPECT_EQ(Cell(0, 4), QStringLiteral("Timeout ERROR"));
    EXPECT_EQ(dlg_->TransmissionModel()->RowAt(0).icon, quarn::kErrorIcon);
}

TEST_F(WindowBus, BroadcastIsSentOnceAndNotDecoded) {
    OpenWindow(StartSim(true));
    std::vector<int> shown;
    QObject::connect(dlg_.get(), &CQuarnDlg::attemptShown, [&](int a) { shown.push_back(a); });
    SetAddress(255);
    Press("reqUd2Button");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(shown, (std::vector<int>{1}));
    ASSERT_EQ(Rows(), 1);
    EXPECT_TRUE(Cell(0, 3).endsWith(QStringLiteral(" A=FF")));
    EXPECT_EQ(Cell(0, 2), QStringLiteral("1"));
    EXPECT_EQ(dlg_->TransmissionModel()->RowAt(0).icon, 0); // no error: nobody answers 255
    EXPECT_EQ(dlg_->RecordModel()->rowCount(), 0);
}

TEST_F(WindowBus, MoreRecordsAndAccessDemandBringFollowUps) {
    OpenWindow(StartSim(true));
    PelkaOption.AutoREQUD2onDIF1F = 1;
    PelkaOption.AutoREQUD1onACD = 1;
    SetAddress(2); // the water meter's first answer ends with DIF 1Fh
    Press("reqUd2Button");
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Rows(), 2);
    EXPECT_TRUE(Cell(0, 4).startsWith(QStringLiteral("LongF:"))) << Cell(0, 4).toStdString();
    EXPECT_TRUE(Cell(1, 3).startsWith(QStringLiteral("REQ_UD2:")));
    EXPECT_TRUE(Cell(1, 4).startsWith(QStringLiteral("Long:"))) << Cell(1, 4).toStdString();

    SetAddress(7); // answers with the ACD bit
    Press("reqUd2Button");
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Rows(), 4);
    EXPECT_TRUE(Cell(2, 4).startsWith(QStringLiteral("Long:  C=28"))) << Cell(2, 4).toStdString();
    EXPECT_TRUE(Cell(3, 3).startsWith(QStringLiteral("REQ_UD1: C="))) << Cell(3, 3).toStdString();
    EXPECT_EQ(Cell(3, 4), QStringLiteral("E5"));
}

TEST_F(WindowBus, SndUdSendsCiDifAndTheDataField) {
    OpenWindow(StartSim(true));
    SetAddress(1);
    dlg_->findChild<QLineEdit*>(QStringLiteral("dataEdit"))->setText(QStringLiteral("01 2"));
    Press("sndUdButton");
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Rows(), 1);
    const QString text = Cell(0, 3);
    EXPECT_TRUE(text.startsWith(QStringLiteral("SND_UD  : C="))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(" A=01  CI=51  DIF=0F  Data=01 ")))
        << text.toStdString();
    EXPECT_EQ(Cell(0, 4), QStringLiteral("E5"));
}

TEST_F(WindowBus, SlaveSelectThenReadAtAddress253) {
    OpenWindow(StartSim(true));
    auto* id = dlg_->findChild<QLineEdit*>(QStringLiteral("idEdit"));
    id->setText(QStringLiteral("26000001"));
    Press("slaveSelectButton");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(dlg_->findChild<QSpinBox*>(QStringLiteral("addressSpin"))->value(), 253);
    ASSERT_EQ(Rows(), 1);
    const QString text = Cell(0, 3);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Select  : C="))) << text.toStdString();
    EXPECT_TRUE(
        text.endsWith(QStringLiteral(" A=FD  CI=52  ID=26000001  Man=FFFF  Gen=FF  Med=FF")))
        << text.toStdString();
    EXPECT_EQ(Cell(0, 4), QStringLiteral("E5"));
    Press("reqUd2Button");
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Rows(), 2);
    EXPECT_TRUE(Cell(1, 4).startsWith(QStringLiteral("Long:  C=08  A=01  CI=72  26000001")))
        << Cell(1, 4).toStdString();
}

// Clicks `button` in the question box that `action` brings up and returns
// the question; empty when none came.
QString AnswerQuestion(QMessageBox::StandardButton button, const std::function<void()>& action) {
    QString question;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        question = box->text();
        box->button(button)->click();
    });
    poll.start();
    action();
    return question;
}

// The default wildcard ID selects every meter of the bus; their answers to
// the next REQ_UD2 overlap, and the status line says why. The transmission
// list that holds the two lines is not reset without a question.
TEST_F(WindowBus, ReadAfterSelectingEveryMeterSaysSeveralAnsweredAndResetAsks) {
    OpenWindow(StartSim(true));
    Press("slaveSelectButton");
    ASSERT_TRUE(WaitIdle());
    Press("reqUd2Button");
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Rows(), 2);
    const QString status = dlg_->findChild<QLineEdit*>(QStringLiteral("statusEdit"))->text();
    EXPECT_TRUE(status.contains(QStringLiteral(" ERROR")) &&
                status.endsWith(QStringLiteral(
                    "several meters answered at once: the selection matched more than one")))
        << status.toStdString();
    EXPECT_TRUE(status.startsWith(Cell(1, 4))); // the list keeps the bare error text
    EXPECT_FALSE(Cell(1, 4).contains(QStringLiteral("several")));

    QAction* reset = nullptr;
    for (QAction* a : dlg_->findChildren<QAction*>())
        if (a->text() == QStringLiteral("Reset &Transmission List")) reset = a;
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(AnswerQuestion(QMessageBox::No, [&] { reset->trigger(); }),
              QStringLiteral("Delete the 2 transaction(s) of the transmission list?\nThey "
                             "cannot be brought back."));
    EXPECT_EQ(Rows(), 2);
    AnswerQuestion(QMessageBox::Yes, [&] { reset->trigger(); });
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(AnswerQuestion(QMessageBox::Yes, [&] { reset->trigger(); }), QString());
}

TEST_F(WindowBus, BreakStopsAfterTheCurrentAttempt) {
    OpenWindow(StartSim(false));
    std::vector<int> shown;
    auto* button = dlg_->findChild<QPushButton*>(QStringLiteral("reqUd2Button"));
    // Break is pressed while the first attempt waits for its answer.
    QObject::connect(dlg_.get(), &CQuarnDlg::attemptShown, [&](int a) {
        shown.push_back(a);
        if (a == 1) {
            EXPECT_EQ(button->text(), QStringLiteral("&Break"));
            button->click();
            EXPECT_FALSE(button->isEnabled());
        }
    });
    SetAddress(50);
    Press("reqUd2Button");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(shown, (std::vector<int>{1}));
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, 2), QStringLiteral("1"));
    EXPECT_EQ(Cell(0, 4), QStringLiteral("Timeout ERROR"));
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(WindowBus, LineNumbersArePaddedByTheirDigits) {
    OpenWindow(StartSim(true));
    SetAddress(1);
    for (int i = 0; i < 10; ++i) {
        Press("sndNkeButton");
        ASSERT_TRUE(WaitIdle());
    }
    ASSERT_EQ(Rows(), 10);
    EXPECT_EQ(Cell(0, 3), QStringLiteral("SND_NKE:  C=40  A=01"));
    EXPECT_EQ(Cell(0, 4), QStringLiteral("E5"));
    EXPECT_EQ(Cell(8, 0), QStringLiteral("          9"));
    EXPECT_EQ(Cell(9, 0), QStringLiteral("        10"));
}

TEST_F(WindowBus, LogFileGetsTheTransactionThatNeededASecondAttempt) {
    OpenWindow(StartSim(true));
    const std::string log = dirs_.filePath(QStringLiteral("MBLogFile_test.txt")).toStdString();
    dlg_->StartLogFile(log);
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, 3), QStringLiteral("List is disabled, log is directly written to file"));
    SetAddress(8); // leaves out every second answer
    Press("reqUd2Button");
    ASSERT_TRUE(WaitIdle());
    Press("reqUd2Button");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Rows(), 1);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    // Header, then per transaction its request line and its answer line.
    EXPECT_NE(s.find("Req. / Answ.\tRC"), std::string::npos);
    EXPECT_NE(s.find("Request\t\t"), std::string::npos);
    EXPECT_NE(s.find("\t2\tREQ_UD2: C="), std::string::npos) << s; // transaction 2's request
    EXPECT_NE(s.find("Answer\t2\t"), std::string::npos) << s;      // answered at attempt 2
    size_t requests = 0;
    for (size_t p = s.find("\r\nRequest\t"); p != std::string::npos;
         p = s.find("\r\nRequest\t", p + 1))
        ++requests;
    EXPECT_EQ(requests, 2u) << s;
}

// Starting the log on a file that exists (the save dialog asked to replace
// it) replaces it: the old content is gone, the file begins with the head
// line, and each transaction is appended after it.
TEST_F(WindowBus, LogFileReplacesAnExistingFileAndAppendsEachTransaction) {
    OpenWindow(StartSim(true));
    const std::string log = dirs_.filePath(QStringLiteral("MBLogFile_old.txt")).toStdString();
    std::ofstream(log, std::ios::binary) << "Req. / Answ.\tRC\r\nRequest\told run\r\n";
    dlg_->StartLogFile(log);
    auto read = [&] {
        std::ifstream in(log, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string head = read();
    EXPECT_EQ(head.find("old run"), std::string::npos) << head;
    EXPECT_EQ(head.rfind("Req. / Answ.\tRC\tDate", 0), 0u) << head;
    EXPECT_EQ(head.find("\r\n"), head.size() - 2) << head;
    SetAddress(1);
    Press("sndNkeButton");
    ASSERT_TRUE(WaitIdle());
    Press("sndNkeButton");
    ASSERT_TRUE(WaitIdle());
    const std::string s = read();
    ASSERT_EQ(s.rfind(head, 0), 0u) << s;
    EXPECT_NE(s.find("\t1\tSND_NKE:", head.size()), std::string::npos) << s;
    EXPECT_NE(s.find("\t2\tSND_NKE:", head.size()), std::string::npos) << s;
    EXPECT_EQ(s.find("old run"), std::string::npos) << s;
}

// The log file says of a broadcast what the list says: nobody answers it,
// and that is no time-out.
TEST_F(WindowBus, LogFileSaysOfABroadcastWhatTheListSays) {
    OpenWindow(StartSim(true));
    SetAddress(255);
    Press("sndNkeButton");
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, 4), QStringLiteral("Broadcast: no answer expected"));

    const std::string log = dirs_.filePath(QStringLiteral("MBLogFile_test.txt")).toStdString();
    dlg_->StartLogFile(log);
    Press("sndNkeButton");
    ASSERT_TRUE(WaitIdle());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    EXPECT_NE(s.find("SND_NKE:  C=40  A=FF\r\nAnswer\t1\t"), std::string::npos) << s;
    EXPECT_NE(s.find("\tBroadcast: no answer expected\r\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("Timeout"), std::string::npos) << s;
}

TEST_F(WindowBus, IdFieldIsNormalisedWhenItLosesTheFocus) {
    OpenWindow(StartSim(true));
    auto* id = dlg_->findChild<QLineEdit*>(QStringLiteral("idEdit"));
    for (auto [typed, expected] : {std::pair{"1234", "1234FFFF"}, std::pair{"12G4", "1200FFFF"}}) {
        id->setText(QString::fromLatin1(typed));
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(id, &out);
        EXPECT_EQ(id->text(), QString::fromLatin1(expected));
    }
}

// Leaving CPU-repeater mode tells the repeater so, once. A plain
// pseudo-terminal stands for the repeater: the test reads what arrives.
TEST_F(WindowBus, LeavingRepeaterModeSendsTheModeChangeOnce) {
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    OpenWindow(QString::fromLatin1(name));
    auto readAll = [&](int waitMs) {
        std::string got;
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, waitMs) > 0) {
            char buf[256];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    };
    dlg_->SetPasswordForTest(QString(), false); // Cancel: nothing is sent
    dlg_->SetMode(quarn::ProgramMode::Repeater);
    EXPECT_EQ(dlg_->Protocol()->Layer2.Layer1.RepeaterFraming, 1);
    EXPECT_EQ(readAll(300), "");
    dlg_->SetMode(quarn::ProgramMode::Master);
    EXPECT_EQ(readAll(500), std::string("\x1B\x1B\x1B\x03\x0D", 5));
    EXPECT_EQ(dlg_->Protocol()->Layer2.Layer1.RepeaterFraming, 0);
    dlg_->SetMode(quarn::ProgramMode::Master);
    EXPECT_EQ(readAll(300), "");
    dlg_.reset();
    close(master);
    close(slave);
}

// A CPU repeater that reports progress (ESC-prefixed) keeps the engine
// waiting: each report restarts the answer time-out (about 2 s here), so an
// answer 3.6 s after the request still ends the first attempt.
TEST_F(WindowBus, RepeaterProgressReportsRestartTheAnswerTimeout) {
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    OpenWindow(QString::fromLatin1(name));
    dlg_->SetPasswordForTest(QString(), false);
    dlg_->SetMode(quarn::ProgramMode::Repeater);
    std::thread repeater([master] {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return;
        char buf[64];
        (void)!read(master, buf, sizeof buf);
        const char progress[] = {0x1B, 0x1B, 0x1B, 0x13};
        for (int i = 0; i < 2; ++i) {
            usleep(i == 0 ? 100000 : 1500000);
            (void)!write(master, progress, sizeof progress);
        }
        usleep(2000000);
        const char answer[] = {0x1B, 0x1B, 0x1B, 0x16, 0x01, static_cast<char>(0xE5)};
        (void)!write(master, answer, sizeof answer);
    });
    std::vector<int> shown;
    QObject::connect(dlg_.get(), &CQuarnDlg::attemptShown, [&](int a) { shown.push_back(a); });
    SetAddress(1);
    Press("sndNkeButton");
    ASSERT_TRUE(WaitIdle(20000));
    repeater.join();
    EXPECT_EQ(shown, (std::vector<int>{1}));
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, 2), QStringLiteral("1"));
    EXPECT_EQ(Cell(0, 4), QStringLiteral("E5"));
    dlg_.reset();
    close(master);
    close(slave);
}

// Entering CPU-repeater mode logs in: the password frame goes out first with
// 08h, then, a second later, with ESC, both in the repeater's framing.
TEST_F(WindowBus, RepeaterLogInSendsThePasswordTwice) {
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    OpenWindow(QString::fromLatin1(name));
    dlg_->SetPasswordForTest(QStringLiteral("ab"), true);
    dlg_->SetMode(quarn::ProgramMode::Repeater);
    EXPECT_TRUE(dlg_->Busy()); // the log-in goes on after the menu command returned
    // The log-in runs on the window's timers: the window keeps answering
    // events (and stays busy) during its pauses.
    std::string got;
    const bool ended = QTest::qWaitFor(
        [&] {
            pollfd p{master, POLLIN, 0};
            while (poll(&p, 1, 0) > 0) {
                char buf[256];
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            return !dlg_->Busy();
        },
        5000);
    EXPECT_TRUE(ended);
    const std::string first("\x08\x1B\x1B\x02"
                            "ab\r",
                            7);
    const std::string second("\x1B\x1B\x1B\x02"
                             "ab\r",
                             7);
    size_t a = got.find(first);
    ASSERT_NE(a, std::string::npos);
    EXPECT_NE(got.find(second, a + first.size()), std::string::npos);
    EXPECT_EQ(got.substr(0, 3), "\x1B\x1B\x1B"); // wrapped in the repeater's framing
    dlg_.reset();
    close(master);
    close(slave);
}

// The data field shows the bytes it will send as soon as it loses the
// focus; long answers keep their full text as the cell's tooltip.
TEST_F(WindowBus, DataFieldShowsItsBytesAndLongAnswersTheirWholeText) {
    OpenWindow(StartSim(true));
    auto* data = dlg_->findChild<QLineEdit*>(QStringLiteral("dataEdit"));
    data->setText(QStringLiteral("1 23 a"));
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(data, &out);
    EXPECT_EQ(data->text(), QStringLiteral("01 23 0A "));

    SetAddress(1);
    Press("reqUd2Button");
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Rows(), 1);
    const QModelIndex answer = dlg_->TransmissionModel()->index(0, 4);
    EXPECT_EQ(answer.data(Qt::ToolTipRole).toString(), Cell(0, 4));
    EXPECT_TRUE(Cell(0, 4).endsWith(QStringLiteral("[+ 12 DR(s)]")));
}

// The mode is on show without opening a menu.
TEST_F(WindowBus, TheWindowShowsItsMode) {
    OpenWindow(StartSim(true));
    dlg_->show();
    auto* label = dlg_->findChild<QLabel*>(QStringLiteral("modeLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("Master"));
    dlg_->SetPasswordForTest(QString(), false);
    dlg_->SetMode(quarn::ProgramMode::Repeater);
    EXPECT_EQ(label->text(), QStringLiteral("CPU Repeater"));
    dlg_->SetMode(quarn::ProgramMode::Master);
    EXPECT_EQ(label->text(), QStringLiteral("Master"));
}

// The virtual bus is killed under the window: the request ends at once with
// the reason, the set is marked lost, and once a bus is back behind the same
// link the next request opens it again.
TEST_F(WindowBus, VanishedDeviceIsShownAndTheNextRequestFindsItAgain) {
    const QString link = dirs_.filePath(QStringLiteral("ttyMBUS"));
    StartSim(true, link);
    OpenWindow(link);
    auto* radio = dlg_->findChild<QRadioButton*>(QStringLiteral("comRadio0"));
    SetAddress(1);
    Press("reqUd2Button");
    ASSERT_TRUE(WaitIdle());
    sim_.Stop();
    Press("reqUd2Button");
    ASSERT_TRUE(WaitIdle(3000));
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(1, 4), QStringLiteral("port lost: Input/output error ERROR"));
    EXPECT_EQ(Cell(1, 2), QStringLiteral("1"));
    EXPECT_TRUE(radio->property("lostSet").toBool());
    EXPECT_FALSE(radio->property("activeSet").toBool());
    EXPECT_FALSE(dlg_->ComOpen());

    StartSim(true, link);
    Press("reqUd2Button");
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Rows(), 3);
    EXPECT_TRUE(Cell(2, 4).startsWith(QStringLiteral("Long:  C=08  A=01")))
        << Cell(2, 4).toStdString();
    EXPECT_FALSE(radio->property("lostSet").toBool());
    EXPECT_TRUE(radio->property("activeSet").toBool());
}

} // namespace
