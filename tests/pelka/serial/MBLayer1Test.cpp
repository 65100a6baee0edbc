// MBLayer1 over real pseudo-terminals: the test plays the bus on the master
// side while the line object drives the slave side like a serial port.
#include "pelka/MBLayer1.h"

#include "LineSettingsProbe.h"
#include "pelka/Pelka.h"
#include "serial/SerialPort.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPort = 7;

template <class Pred> bool WaitUntil(Pred pred, milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// The bus side of a pseudo-terminal pair.
class Pty {
  public:
    Pty() {
        int slave = -1;
        char name[256] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) == 0) {
            path_ = name;
            ::close(slave); // the line object opens the slave by its path
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pty() {
        if (master_ >= 0) ::close(master_);
    }
    const std::string& Path() const { return path_; }
    int Master() const { return master_; }

    void Write(const Bytes& b) const {
        size_t done = 0;
        while (done < b.size()) {
            ssize_t n = ::write(master_, b.data() + done, b.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(milliseconds(1));
        }
    }

    // Reads until count bytes have come or the time is up.
    Bytes Read(size_t count, milliseconds limit = milliseconds(2000)) const {
        Bytes out;
        const auto end = Clock::now() + limit;
        while (out.size() < count && Clock::now() < end) {
            uint8_t buf[4096];
            ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
            if (n > 0)
                out.insert(out.end(), buf, buf + n);
            else
                std::this_thread::sleep_for(milliseconds(1));
        }
        return out;
    }

  private:
    int master_ = -1;
    std::string path_;
};

// Captures what the library would show in a message box.
struct Messages {
    static inline std::vector<std::pair<std::string, std::string>> shown;
    static void Handler(const char* caption, const char* text) {
        shown.emplace_back(caption, text);
    }
};

class SerialLine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(pty.Master(), 0);
        PelkaResetGlobals();
        Messages::shown.clear();
        MBSetMessageHandler(&Messages::Handler);
        MBSetPortDevice(kPort, pty.Path().c_str());
    }
    void TearDown() override {
        line.reset();
        MBSetPortDevice(kPort, nullptr);
        MBSetMessageHandler(nullptr);
        pelka::SetSerialPortFactory({});
        PelkaResetGlobals();
    }

    void Open(int baud) { ASSERT_EQ(line->CInit(kPort, baud, 8, 1, 0, 0, 0, 0), 1); }

    void Send(const Bytes& frame) {
        std::memcpy(line->SendBuffer, frame.data(), frame.size());
        line->SendCount = static_cast<int32_t>(frame.size());
        ASSERT_EQ(line->SendBufferContent(), 1);
        ASSERT_TRUE(WaitUntil([&] { return line->SendBusy.load() == 0; }, milliseconds(3000)));
    }

    void Collect() {
        ASSERT_EQ(line->ReceiveBufferContent(), 1);
        ASSERT_TRUE(WaitUntil([&] { return line->ReceiveBusy.load() == 0; }, milliseconds(5000)));
    }

    Bytes Received() const {
        const int n = line->ReceiveCount.load();
        return n > 0 ? Bytes(line->ReceiveBuffer, line->ReceiveBuffer + n) : Bytes{};
    }

    double MsSinceSendEnd() const {
        return double(pelka::CounterNow() - line->SendEndTime) * 1000.0 /
               double(line->CounterFrequency);
    }

    Pty pty;
    std::unique_ptr<MBLayer1> line = std::make_unique<MBLayer1>();
};

const Bytes kReqUd2 = {0x10, 0x5B, 0x01, 0x5C, 0x16};

// A slave on the bus: waits for the request and for the time it takes on the
// line (8N1 at baud; the pseudo-terminal hands it over at once), keeps quiet
// for `delay`, then writes its answer in parts separated by the given gaps.
std::thread Slave(const Pty& pty, int baud, size_t requestSize, milliseconds delay,
                  std::vector<std::pair<milliseconds, Bytes>> parts, Bytes* request = nullptr) {
    return std::thread([&pty, baud, requestSize, delay, parts = std::move(parts), request] {
        Bytes got = pty.Read(requestSize);
        if (request != nullptr) *request = got;
        std::this_thread::sleep_for(std::chrono::microseconds(10000000 * requestSize / baud));
        std::this_thread::sleep_for(delay);
        for (const auto& [gap, bytes] : parts) {
            std::this_thread::sleep_for(gap);
            pty.Write(bytes);
        }
    });
}

TEST_F(SerialLine, ConstructionDefaults) {
    EXPECT_EQ(line->InitResult, 1);
    EXPECT_EQ(line->PortHandle, nullptr);
    EXPECT_EQ(line->ReceiveCount.load(), -1);
    EXPECT_EQ(line->SendBusy.load(), 0);
    EXPECT_EQ(line->ReceiveBusy.load(), 0);
    EXPECT_EQ(line->Baudrate, 2400);
    EXPECT_EQ(line->FifoOn, 1);
    EXPECT_EQ(line->WaitMode, 2);
    EXPECT_EQ(line->CounterFrequency, 1000000000);
    EXPECT_EQ(line->OsKind, 11);
    EXPECT_EQ(line->AnswerTimeout, 188); // MInit(330, 50, 1, 11, 2, 1) at 2400 Bd
}

TEST_F(SerialLine, NoAnswerGivesTimeoutAfterAnswerTimeout) {
    Open(9600);
    Bytes request;
    std::thread slave = Slave(pty, 9600, kReqUd2.size(), milliseconds(0), {}, &request);
    Send(kReqUd2);
    slave.join();
    EXPECT_EQ(request, kReqUd2);
    EXPECT_EQ(line->SendWritten, 5u);
    EXPECT_EQ(line->ReceiveCount.load(), -1);

    Collect();
    const double elapsed = MsSinceSendEnd();
    EXPECT_EQ(line->ReceiveCount.load(), 0);
    EXPECT_EQ(line->LineErrors, MBL1_ERR_TIMEOUT);
    EXPECT_GE(elapsed, line->AnswerTimeout);
    EXPECT_LT(elapsed, line->AnswerTimeout + 500); // a pseudo-terminal is no UART
}

// What the job-end handler saw: one call per ended job, each with both busy
// flags already clear, so a woken caller finds the line ready.
struct JobEnds {
    std::atomic<int> calls{0};
    std::atomic<int> busyAtCall{0};
    MBLayer1* line = nullptr;
    static void Handler(void* context) {
        auto* self = static_cast<JobEnds*>(context);
        if (self->line->SendBusy.load() != 0 || self->line->ReceiveBusy.load() != 0)
            ++self->busyAtCall;
        ++self->calls;
    }
};

TEST_F(SerialLine, EveryEndedJobWakesTheCallerOnceWithTheLineFree) {
    Open(9600);
    JobEnds ends;
    ends.line = line.get();
    line->SetJobEndHandler(&JobEnds::Handler, &ends);

    // The acknowledgement comes after the dead time.
    std::thread slave =
        Slave(pty, 9600, kReqUd2.size(), milliseconds(20), {{milliseconds(0), {0xE5}}});
    // The flag drops just before the call: wait for the call itself.
    const auto calledTimes = [&](int n) {
        return WaitUntil([&] { return ends.calls.load() >= n; }, milliseconds(1000)) &&
               ends.calls.load() == n;
    };
    Send(kReqUd2);
    EXPECT_TRUE(calledTimes(1));
    Collect();
    slave.join();
    EXPECT_EQ(Received(), Bytes{0xE5});
    EXPECT_TRUE(calledTimes(2));

    Collect(); // nothing comes: the time-out ends the job
    EXPECT_EQ(line->LineErrors, MBL1_ERR_TIMEOUT);
    EXPECT_TRUE(calledTimes(3));
    EXPECT_EQ(ends.busyAtCall.load(), 0);

    // A refused start is no job and wakes nobody.
    line->SendCount = -1;
    EXPECT_EQ(line->SendBufferContent(), 0);
    line->SetJobEndHandler(nullptr, nullptr);
    Send(kReqUd2);
    EXPECT_EQ(ends.calls.load(), 3);
}

TEST_F(SerialLine, AnswerInBurstsIsCollectedWhole) {
    Open(2400); // InterByteTimeout 56 ms
    line->MInit(330, 50, 1, 11, 0, 1);
    Bytes answer(40);
    for (size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<uint8_t>(0x68 + i);
    std::thread slave = Slave(pty, 2400, kReqUd2.size(), milliseconds(40),
                              {{milliseconds(0), Bytes(answer.begin(), answer.begin() + 10)},
                               {milliseconds(20), Bytes(answer.begin() + 10, answer.begin() + 25)},
                               {milliseconds(25), Bytes(answer.begin() + 25, answer.end())}});
    Send(kReqUd2);
    Collect();
    slave.join();
    EXPECT_EQ(Received(), answer);
    EXPECT_EQ(line->LineErrors, 0);
}

// The driver's own queue is smaller than an answer may be; a long answer
// still arrives whole.
TEST_F(SerialLine, AnswerLongerThanTheDriverQueueIsCollectedWhole) {
    Open(9600);
    line->MInit(330, 50, 1, 11, 0, 1);
    Bytes answer(20000);
    for (size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<uint8_t>(i * 7);
    std::thread slave =
        Slave(pty, 9600, kReqUd2.size(), milliseconds(20), {{milliseconds(0), answer}});
    Send(kReqUd2);
    Collect();
    slave.join();
    EXPECT_EQ(Received(), answer);
    EXPECT_EQ(line->LineErrors, 0);
}

TEST_F(SerialLine, LateSecondAnswerIsACollisionUnlessNoWait) {
    struct Case {
        int waitMode;
        bool collision;
    };
    for (const Case c : {Case{1, true}, Case{2, true}, Case{0, false}, Case{7, false}}) {
        SCOPED_TRACE(c.waitMode);
        line = std::make_unique<MBLayer1>();
        Open(2400); // AnswerTimeout 188, InterByteTimeout 56, PartWaitTime 138
        line->MInit(330, 50, 1, 11, c.waitMode, 1);
        // First answer ~15 ms after the end of transmission, second one 100 ms
        // later: after the end of the first (56 ms silence), inside both windows.
        std::thread slave = Slave(
            pty, 2400, kReqUd2.size(), milliseconds(40),
            {{milliseconds(0), Bytes{0xE5}}, {milliseconds(100), Bytes{0x68, 0x03, 0x03, 0x68}}});
        Send(kReqUd2);
        Collect();
        slave.join();
        EXPECT_EQ(Received(), Bytes{0xE5});
        EXPECT_EQ(line->LineErrors, c.collision ? MBL1_ERR_COLLISION : 0);
        if (c.waitMode == 1) {
            EXPECT_GE(MsSinceSendEnd(), line->AnswerTimeout);
        }
    }
}

TEST_F(SerialLine, EchoDuringTransmissionAndDrainIsDiscarded) {
    Open(2400);
    // A long dead time (121 ms) so that the echo of this test's bus side
    // surely falls into it even on a loaded machine.
    line->MInit(330, 50, 1, 240, 0, 1);
    ASSERT_EQ(line->SendDrainTime, 120);
    std::thread slave([&] {
        Bytes got = pty.Read(kReqUd2.size());
        pty.Write(got); // the converter's echo
        std::this_thread::sleep_for(milliseconds(5));
        pty.Write({0x00, 0xFF}); // noise inside the dead time
        std::this_thread::sleep_for(milliseconds(195));
        pty.Write({0xE5});
    });
    Send(kReqUd2);
    Collect();
    slave.join();
    EXPECT_EQ(Received(), Bytes{0xE5});
    EXPECT_EQ(line->LineErrors, 0);
}

// A pseudo-terminal takes a frame at once, as a USB converter reports one sent
// that still waits in the adapter. The send job, and with it the answer
// window, ends DT after the last byte has left the line at the set's rate, or
// SendDrainTime after the driver's drain where that is later (it covers what
// a UART still holds when its driver reports the queue empty).
TEST_F(SerialLine, DeadTimeCountsFromTheLastRequestByteOnTheLine) {
    struct Case {
        int baud, dataBits, stopBits, parity, highSpeed;
        size_t bytes;
        int dt;
        int drainMs;    // SendDrainTime
        double sendEnd; // ms after the write began
    };
    const Case cases[] = {
        // A selection with the default set: 77.9 ms on the line, then 11 bits.
        {2400, 8, 1, 1, 0, 17, 11, 25, 17 * 11 / 2.4 + 11 / 2.4},
        // No dead time: the job ends with the line.
        {2400, 8, 1, 0, 0, 5, 0, 0, 5 * 10 / 2.4},
        {9600, 8, 2, 1, 0, 5, 11, 6, 5 * 12 / 9.6 + 11 / 9.6},
        // A high-speed converter's line runs at the nominal rate.
        {2400, 8, 1, 1, 1, 5, 11, 25, 5 * 11 / 2.4 + 11 / 2.4},
        // An acknowledgement is out long before the drain time has passed.
        {2400, 8, 1, 1, 0, 1, 11, 25, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " Bd, " << c.bytes << " bytes, DT " << c.dt
                                        << (c.highSpeed ? ", high speed" : ""));
        ASSERT_EQ(line->CInit(kPort, c.baud, c.dataBits, c.stopBits, c.parity, 0, 0, c.highSpeed),
                  1);
        line->MInit(330, 50, 1, c.dt, 2, 1);
        ASSERT_EQ(line->SendDrainTime, c.drainMs);
        Bytes frame(c.bytes, 0x55);
        const int64_t start = pelka::CounterNow();
        Send(frame);
        EXPECT_EQ(pty.Read(c.bytes), frame);
        const double sendEnd = double(line->SendEndTime - start) / 1e6;
        EXPECT_GE(sendEnd, c.sendEnd);
        EXPECT_LT(sendEnd, c.sendEnd + 20.0);
    }
}

TEST_F(SerialLine, RepeaterFramingAndBusySend) {
    Open(9600);
    line->RepeaterFraming = 1;
    Send(kReqUd2);
    EXPECT_EQ(pty.Read(10), (Bytes{0x1B, 0x1B, 0x1B, 0x16, 0x05, 0x10, 0x5B, 0x01, 0x5C, 0x16}));
    EXPECT_EQ(line->SendCount, 10);
    EXPECT_EQ(line->SendWritten, 10u);

    // While a transmission runs nothing is touched.
    std::memcpy(line->SendBuffer, kReqUd2.data(), kReqUd2.size());
    line->SendCount = 5;
    line->ReceiveCount.store(3);
    line->SendBusy.store(1);
    EXPECT_EQ(line->SendBufferContent(), 0);
    EXPECT_EQ(line->SendCount, 5);
    EXPECT_EQ(Bytes(line->SendBuffer, line->SendBuffer + 5), kReqUd2);
    EXPECT_EQ(line->ReceiveCount.load(), 3);
    line->SendBusy.store(0);

    // A frame that would not fit behind the header is refused, not cut.
    line->SendCount = 65532;
    EXPECT_EQ(line->SendBufferContent(), 0);
    EXPECT_EQ(line->SendCount, 65532);
}

TEST_F(SerialLine, WithoutAPortEverythingIsANoOp) {
    EXPECT_EQ(line->SendBufferContent(), 0);
    EXPECT_EQ(line->SendBusy.load(), 0);
    EXPECT_EQ(line->ReceiveBufferContent(), 0);
    EXPECT_EQ(line->ReceiveCount.load(), 0);
    EXPECT_EQ(line->ReceiveBusy.load(), 0);
    line->SetDTR();
    line->ResetDTR();
    line->SetRTS();
    line->ResetRTS();
    line->Break();
    line->BreakOff();
    line->CClose();
    EXPECT_EQ(line->GetCTSStatus(), 0);
    EXPECT_EQ(line->GetDSRStatus(), 0);
    EXPECT_EQ(line->GetRIStatus(), 0);
    EXPECT_EQ(line->GetDCDStatus(), 0);
}

TEST_F(SerialLine, ModemLineOperationsOnAPseudoTerminalAreHarmless) {
    Open(9600);
    line->SetDTR();
    line->ResetDTR();
    line->SetRTS();
    line->ResetRTS();
    line->Break();
    line->BreakOff();
    EXPECT_EQ(line->GetRIStatus(), 0);
    line->CClose();
    EXPECT_EQ(line->PortHandle, nullptr);
    EXPECT_EQ(line->SendBufferContent(), 0);
}

// Closing or re-opening the port under a running job must not pull the port
// away from the worker: the job ends first.
TEST_F(SerialLine, ClosingUnderARunningJobEndsTheJobFirst) {
    Open(2400); // AnswerTimeout 188 ms
    ASSERT_EQ(line->ReceiveBufferContent(), 1);
    const auto start = Clock::now();
    line->CClose();
    EXPECT_LT(Clock::now() - start, milliseconds(150));
    EXPECT_EQ(line->ReceiveBusy.load(), 0);
    EXPECT_EQ(line->PortHandle, nullptr);

    Open(2400);
    line->MInit(330, 50, 1, 2000, 2, 1); // dead time of 854 ms
    std::memcpy(line->SendBuffer, kReqUd2.data(), kReqUd2.size());
    line->SendCount = 5;
    ASSERT_EQ(line->SendBufferContent(), 1);
    ASSERT_EQ(line->CInit(kPort, 9600, 8, 1, 0, 0, 0, 0), 1);
    EXPECT_EQ(line->SendBusy.load(), 0);
    // The pending transmission may or may not have gone out; the new port works.
    pty.Read(5, milliseconds(50));
    line->MInit(330, 50, 1, 11, 2, 1);
    Send(kReqUd2);
    EXPECT_EQ(pty.Read(5), kReqUd2);
}

TEST_F(SerialLine, CInitProgramsEveryValidCombinationOnAPseudoTerminal) {
    const int bauds[] = {300,   600,   1200,   2400,   4800,   9600,   19200,
                         38400, 57600, 115200, 230400, 256000, 460800, 921600};
    for (int baud : bauds) {
        for (int highSpeed : {0, 1}) {
            if (baud == 300 && highSpeed) continue;
            SCOPED_TRACE(testing::Message() << baud << " Bd, high-speed " << highSpeed);
            ASSERT_EQ(line->CInit(kPort, baud, 8, 1, 0, 1, 1, highSpeed), 1);
            EXPECT_EQ(line->InitResult, 0);
            EXPECT_EQ(line->Baudrate, baud);
            ProbedLine p = ProbeLine(pty.Path());
            ASSERT_TRUE(p.ok);
            EXPECT_EQ(p.outputRate, static_cast<unsigned>(highSpeed ? baud / 8 : baud));
            EXPECT_TRUE(p.raw);
            EXPECT_TRUE(p.parityCheck);
            EXPECT_FALSE(p.softwareFlow);
        }
    }
    for (int dataBits = 5; dataBits <= 8; ++dataBits)
        for (int stopBits : {1, 2, -1})
            for (int parity = 0; parity <= 2; ++parity)
                for (int rts = 0; rts <= 3; ++rts)
                    for (int dtr = 0; dtr <= 2; ++dtr) {
                        SCOPED_TRACE(testing::Message()
                                     << dataBits << stopBits << parity << rts << dtr);
                        ASSERT_EQ(line->CInit(kPort, 2400, dataBits, stopBits, parity, rts, dtr, 0),
                                  1);
                        ProbedLine p = ProbeLine(pty.Path());
                        ASSERT_TRUE(p.ok);
                        // A pseudo-terminal forces 8 data bits without parity, so
                        // only these settings can be read back.
                        EXPECT_EQ(p.twoStopBits, stopBits != 1);
                        EXPECT_EQ(p.hardwareFlow, rts == 2);
                    }
}

TEST_F(SerialLine, BadArgumentsGiveTheirCodeAndMessage) {
    MBSetPortDevice(8, "/nonexistent/tty-for-test");
    const std::string openEn = "Unable to open COM-Port.\nIt could be in use by another\n"
                               "process or is not available.\n";
    const std::string openDe =
        "Die COM-Schnittstelle konnte nicht geöffnet werden,\nweil sie entweder von einem "
        "anderen Programm\nbenutzt wird oder nicht verfügbar ist.\n";
    struct Case {
        int port, baud, dataBits, stopBits, parity, rts, dtr, highSpeed;
        int code;
        const char* en; // nullptr: no message at all
        const char* de;
    };
    // An open that failed names the port, its device and the reason in words.
    const std::string missing = "COM8 (/nonexistent/tty-for-test): No such file or directory\n";
    const std::string enoent = std::to_string(ENOENT);
    const std::string missingEn = missing + "Error-Code: " + enoent;
    const std::string missingDe = missing + "Fehler-Code: " + enoent;
    const Case cases[] = {
        {0, 2400, 8, 1, 0, 0, 0, 0, 2, nullptr, nullptr},
        {100, 2400, 8, 1, 0, 0, 0, 0, 2, nullptr, nullptr},
        {8, 2400, 8, 1, 0, 0, 0, 0, 2, missingEn.c_str(), missingDe.c_str()},
        {kPort, 2401, 8, 1, 0, 0, 0, 0, 4, "Unknown Baudrate", "Baudrate nicht verfügbar"},
        {kPort, 300, 8, 1, 2, 0, 0, 1, 4, "Unknown Baudrate", "Baudrate nicht verfügbar"},
        {kPort, 2400, 4, 1, 0, 0, 0, 0, 5, "Wrong Bytesize", "Bytegröße nicht verfügbar"},
        {kPort, 2400, 9, 1, 0, 0, 0, 0, 5, "Wrong Bytesize", "Bytegröße nicht verfügbar"},
        {kPort, 2400, 8, 0, 0, 0, 0, 0, 6, "Wrong Stopbit Parameter",
         "Stopbit Option nicht verfügbar"},
        {kPort, 2400, 8, 3, 0, 0, 0, 0, 6, "Wrong Stopbit Parameter",
         "Stopbit Option nicht verfügbar"},
        {kPort, 2400, 8, 1, 3, 0, 0, 0, 7, "Wrong Parity Parameter",
         "Parity-Bit Option nicht verfügbar"},
        {kPort, 2400, 8, 1, -1, 0, 0, 0, 7, "Wrong Parity Parameter",
         "Parity-Bit Option nicht verfügbar"},
        {kPort, 2400, 8, 1, 0, 4, 0, 0, 8, "Wrong RTS Setting", "RTS Option nicht verfügbar"},
        {kPort, 2400, 8, 1, 0, 0, 3, 0, 9, "Wrong DTR Setting", "DTR Option nicht verfügbar"},
    };
    for (const Case& c : cases) {
        for (int language : {0, 1, 2}) {
            for (int show : {1, 0}) {
                SCOPED_TRACE(testing::Message()
                             << "port " << c.port << " baud " << c.baud << " code " << c.code
                             << " language " << language << " show " << show);
                PelkaLanguage = language;
                PelkaOption.ShowMessages = show;
                Messages::shown.clear();
                line = std::make_unique<MBLayer1>();
                EXPECT_EQ(line->CInit(c.port, c.baud, c.dataBits, c.stopBits, c.parity, c.rts,
                                      c.dtr, c.highSpeed),
                          0);
                EXPECT_EQ(line->InitResult, c.code);
                EXPECT_EQ(line->PortHandle, nullptr);
                if (c.en == nullptr || show == 0) {
                    EXPECT_TRUE(Messages::shown.empty());
                    continue;
                }
                ASSERT_EQ(Messages::shown.size(), 1u);
                EXPECT_EQ(Messages::shown[0].first, "Pelka");
                // The other codes name the port, its device and their own
                // text, which also follows the label.
                const std::string text = language == 1 ? c.de : c.en;
                const std::string named =
                    c.code == 2
                        ? std::string()
                        : "COM" + std::to_string(c.port) + " (" + pty.Path() + "): " + text +
                              (language == 1 ? "\nFehler-Code: " : "\nError-Code: ");
                const std::string expected = (language == 1 ? openDe : openEn) + named + text;
                EXPECT_EQ(Messages::shown[0].second, expected);
            }
        }
    }
    // The baud rate is kept once it was accepted, even when a later step fails.
    line = std::make_unique<MBLayer1>();
    EXPECT_EQ(line->CInit(kPort, 9600, 9, 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(line->Baudrate, 9600);
    EXPECT_EQ(line->CInit(kPort, 1234, 8, 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(line->Baudrate, 9600);
    // A failed set-up leaves the line usable by the next attempt.
    EXPECT_EQ(line->CInit(kPort, 9600, 8, 1, 0, 0, 0, 0), 1);
}

// Devices that open but are no serial line: the box names the device and
// says what it is not, in place of the bare code text.
TEST_F(SerialLine, DeviceThatIsNoSerialLineIsNamed) {
    char dir[] = "/tmp/pelka-notttyXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fifo";
    const std::string file = std::string(dir) + "/file";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::fclose(std::fopen(file.c_str(), "w"));
    PelkaOption.ShowMessages = 1;
    for (const std::string& device :
         {std::string("/dev/null"), std::string("/dev/zero"), fifo, file}) {
        for (int language : {0, 1}) {
            PelkaLanguage = language;
            Messages::shown.clear();
            MBSetPortDevice(2, device.c_str());
            line = std::make_unique<MBLayer1>();
            EXPECT_EQ(line->CInit(2, 2400, 8, 1, 1, 0, 0, 0), 0) << device;
            EXPECT_EQ(line->InitResult, 3) << device;
            ASSERT_EQ(Messages::shown.size(), 1u);
            const std::string& text = Messages::shown[0].second;
            const std::string expected =
                language == 1
                    ? "COM2 (" + device +
                          "): keine serielle Schnittstelle\nFehler-Code: Ein DCB war "
                          "nicht verfügbar"
                    : "COM2 (" + device + "): not a serial device\nError-Code: Getting DCB failed.";
            ASSERT_NE(text.find("COM2"), std::string::npos) << text;
            EXPECT_EQ(text.substr(text.find("COM2")), expected);
        }
    }
    MBSetPortDevice(2, nullptr);
    std::remove(fifo.c_str());
    std::remove(file.c_str());
    rmdir(dir);
}

TEST_F(SerialLine, PortInUseFailsAndDestructionReleasesIt) {
    PelkaOption.ShowMessages = 1;
    Open(9600);
    auto second = std::make_unique<MBLayer1>();
    EXPECT_EQ(second->CInit(kPort, 9600, 8, 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(second->InitResult, 2);
    ASSERT_EQ(Messages::shown.size(), 1u);
    const std::string& text = Messages::shown[0].second;
    EXPECT_EQ(text.substr(text.find("COM7")),
              "COM7 (" + pty.Path() +
                  "): Device or resource busy\nError-Code: " + std::to_string(EBUSY));

    // Destruction with an answer collection under way: the workers end
    // quickly and the port is closed.
    ASSERT_EQ(line->ReceiveBufferContent(), 1);
    const auto start = Clock::now();
    line.reset();
    EXPECT_LT(Clock::now() - start, milliseconds(1000));

    struct pollfd p {
        pty.Master(), POLLIN, 0
    };
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    EXPECT_EQ(second->CInit(kPort, 9600, 8, 1, 0, 0, 0, 0), 1);
}

// What a program that opens the device without locking gets: 0 or errno.
int PlainOpen(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// What another program gets when it opens the device without locking: 0 or
// errno. The kernel lets the superuser through, so a test running as root
// asks as an unprivileged user (nobody) in a child process;
// kNoUnprivilegedUser when no user switch is possible here.
constexpr int kNoUnprivilegedUser = 200;
int OthersOpen(const std::string& path) {
    if (::geteuid() != 0) return PlainOpen(path);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(kNoUnprivilegedUser);
        ::_exit(PlainOpen(path));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return kNoUnprivilegedUser;
    return WEXITSTATUS(status);
}

// The kernel's exclusive-use flag of the terminal (TIOCGEXCL); as root only,
// since it needs an open of the device.
int ExclusiveFlag(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int flag = -1;
    if (::ioctl(fd, TIOCGEXCL, &flag) != 0) flag = -1;
    ::close(fd);
    return flag;
}

TEST_F(SerialLine, OpenPortKeepsOutProgramsThatDoNotLock) {
    // The pseudo-terminal is the user's; let anybody try it.
    ASSERT_EQ(::chmod(pty.Path().c_str(), 0666), 0);
    const bool root = ::geteuid() == 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Open(2400);
        if (root) {
            EXPECT_EQ(ExclusiveFlag(pty.Path()), 1);
        }
        int others = OthersOpen(pty.Path());
        if (others != kNoUnprivilegedUser) {
            EXPECT_EQ(others, EBUSY);
        }

        // Closing gives the device back to everyone, for the next round too.
        line->CClose();
        if (root) {
            EXPECT_EQ(ExclusiveFlag(pty.Path()), 0);
        }
        others = OthersOpen(pty.Path());
        if (others != kNoUnprivilegedUser) {
            EXPECT_EQ(others, 0);
        }
    }
}

TEST(LineTiming, DerivedTimes) {
    struct Case {
        int baud, ta, to, tb, dt, fifo;
        int answer, interByte, drain, partWait, writePerByte;
    };
    const Case cases[] = {
        {2400, 330, 50, 1, 11, 1, 188, 56, 25, 138, 6}, {9600, 330, 50, 1, 11, 1, 85, 14, 6, 35, 2},
        {4800, 11, 0, 11, 11, 0, 3, 5, 5, 3, 3},        {256000, 330, 50, 1, 11, 1, 52, 1, 0, 2, 1},
        {2400, 330, 50, 1, 0, 1, 188, 56, 0, 138, 6}, // DT 0: no drain at all
    };
    MBLayer1 line;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " Bd, fifo " << c.fifo);
        line.Baudrate = c.baud;
        line.MInit(c.ta, c.to, c.tb, c.dt, 2, c.fifo);
        EXPECT_EQ(line.AnswerTimeout, c.answer);
        EXPECT_EQ(line.InterByteTimeout, c.interByte);
        EXPECT_EQ(line.SendDrainTime, c.drain);
        EXPECT_EQ(line.PartWaitTime, c.partWait);
        EXPECT_EQ(line.WriteTimePerByte, c.writePerByte);
    }
}

// ---------------------------------------------------------------------------
// What a pseudo-terminal cannot produce: UART error reports, modem-status
// lines and an observable break. The port below is the real one on the pty
// with those few answers substituted.
// ---------------------------------------------------------------------------

struct Injected {
    static inline uint32_t report = 0;        // reported once ...
    static inline bool whenDataQueued = true; // ... at the first poll that sees data
    static inline uint32_t modemLines = 0;
    static inline std::vector<std::string> breaks; // "on"/"off" with the queue state
};

class InjectingPort : public pelka::SerialPort {
  public:
    InjectingPort() : real_(pelka::CreatePosixSerialPort()) {}
    int Open(const char* d) override { return real_->Open(d); }
    bool ReadSettings() override { return real_->ReadSettings(); }
    bool Apply(const pelka::SerialLineConfig& c) override { return real_->Apply(c); }
    void SetWriteTimeout(int ms) override { real_->SetWriteTimeout(ms); }
    int Write(const uint8_t* d, int n, const std::atomic<int32_t>* a) override {
        return real_->Write(d, n, a);
    }
    int Read(uint8_t* d, int n) override { return real_->Read(d, n); }
    uint32_t TakeErrors() override {
        real_->TakeErrors();
        if (Injected::report != 0 && (!Injected::whenDataQueued || real_->InputQueue() > 0)) {
            uint32_t r = Injected::report;
            Injected::report = 0;
            return r;
        }
        return 0;
    }
    int InputQueue() override { return real_->InputQueue(); }
    int OutputQueue() override { return real_->OutputQueue(); }
    void PurgeInput() override { real_->PurgeInput(); }
    void SetRTS(bool on) override { real_->SetRTS(on); }
    void SetDTR(bool on) override { real_->SetDTR(on); }
    void SetBreak(bool on) override {
        Injected::breaks.push_back(std::string(on ? "on" : "off") +
                                   (real_->InputQueue() > 0 ? "+data" : ""));
    }
    uint32_t ModemLines() override { return Injected::modemLines; }

  private:
    std::unique_ptr<pelka::SerialPort> real_;
};

class InjectedLine : public SerialLine {
  protected:
    void SetUp() override {
        SerialLine::SetUp();
        Injected::report = 0;
        Injected::whenDataQueued = true;
        Injected::modemLines = 0;
        Injected::breaks.clear();
        pelka::SetSerialPortFactory([] { return std::make_unique<InjectingPort>(); });
    }
};

TEST_F(InjectedLine, ErrorReportMapping) {
    using P = pelka::SerialPort;
    struct Case {
        uint32_t report;
        bool whenDataQueued;
        uint16_t expected;
    };
    const Case cases[] = {
        {P::ErrParity, true, MBL1_ERR_PARITY},
        {P::ErrFrame, true, MBL1_ERR_FRAME},
        {P::ErrOverrun, true, MBL1_ERR_UART},
        {P::ErrBufferOverrun, true, MBL1_ERR_UART},
        {P::ErrBreak, true, MBL1_ERR_UART},
        {P::ErrParity | P::ErrFrame, true, MBL1_ERR_UART},
        // An error before any byte came ends the wait without a Timeout bit.
        {P::ErrFrame, false, MBL1_ERR_FRAME},
    };
    const Bytes answer = {0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "report " << c.report << " queued " << c.whenDataQueued);
        line = std::make_unique<MBLayer1>();
        Open(9600);
        line->MInit(330, 50, 1, 11, 0, 1);
        std::thread slave =
            Slave(pty, 9600, kReqUd2.size(), milliseconds(c.whenDataQueued ? 20 : 0),
                  c.whenDataQueued
                      ? std::vector<std::pair<milliseconds, Bytes>>{{milliseconds(0), answer}}
                      : std::vector<std::pair<milliseconds, Bytes>>{});
        Send(kReqUd2);
        if (!c.whenDataQueued) slave.join();
        Injected::report = c.report;
        Injected::whenDataQueued = c.whenDataQueued;
        Collect();
        if (slave.joinable()) slave.join();
        EXPECT_EQ(line->LineErrors, c.expected);
        if (c.whenDataQueued) {
            // The bytes read so far stay with the error.
            EXPECT_GT(line->ReceiveCount.load(), 0);
            EXPECT_LE(line->ReceiveCount.load(), static_cast<int>(answer.size()));
        } else {
            EXPECT_EQ(line->ReceiveCount.load(), 0);
        }
    }
}

TEST_F(InjectedLine, ModemStatusLines) {
    using P = pelka::SerialPort;
    Open(9600);
    for (uint32_t lines : {0u, P::LineCTS | P::LineDCD, P::LineDSR | P::LineRI,
                           P::LineCTS | P::LineDSR | P::LineRI | P::LineDCD}) {
        Injected::modemLines = lines;
        EXPECT_EQ(line->GetCTSStatus(), (lines & P::LineCTS) ? 1 : 0);
        EXPECT_EQ(line->GetDSRStatus(), (lines & P::LineDSR) ? 1 : 0);
        EXPECT_EQ(line->GetRIStatus(), (lines & P::LineRI) ? 1 : 0);
        EXPECT_EQ(line->GetDCDStatus(), (lines & P::LineDCD) ? 1 : 0);
    }
}

TEST_F(InjectedLine, BreakOptions) {
    struct Case {
        int enable, option;
        std::vector<std::string> breaks;
    };
    const Case cases[] = {
        {1, 0, {}},
        {1, 1, {"on", "off"}},      // after the request, before any answer
        {1, 2, {"on+data", "off"}}, // once the first byte is there
        {0, 2, {"off"}},            // test options off: only the clearing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enable << "/" << c.option);
        line = std::make_unique<MBLayer1>();
        Open(9600);
        line->MInit(330, 50, 1, 11, 0, 1);
        PelkaTestOption.TestOptionEnable = c.enable;
        PelkaTestOption.BreakOption = c.option;
        Injected::breaks.clear();
        std::thread slave =
            Slave(pty, 9600, kReqUd2.size(), milliseconds(30), {{milliseconds(0), Bytes{0xE5}}});
        Send(kReqUd2);
        Collect();
        slave.join();
        EXPECT_EQ(Received(), Bytes{0xE5});
        EXPECT_EQ(Injected::breaks, c.breaks);
    }
}

} // namespace
