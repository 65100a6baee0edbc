// Slave mode end to end without a window: the engine in slave mode on one
// pseudo-terminal, a headless master engine on another, and between them a
// bus that carries bytes only while both ends run at the same baud rate, as
// a real line does. Both engines are ticked on this thread the way their
// window timers would tick them.
#include "slavemode/SlaveMode.h"

#include "../../pelka/serial/LineSettingsProbe.h"
#include "../support/QuietHost.h"
#include "config/ComParameterSet.h"
#include "engine/BusLine.h"
#include "engine/TransactionEngine.h"
#include "pelka/MBSlaveValues.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "presentation/TransactionStore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace quarn;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kSlavePort = 21;
constexpr int kMasterPort = 22;

Bytes ShortFrame(uint8_t c, uint8_t a) {
    return {0x10, c, a, static_cast<uint8_t>(c + a), 0x16};
}

Bytes LongFrame(uint8_t c, uint8_t a, uint8_t ci, const Bytes& data) {
    const uint8_t l = static_cast<uint8_t>(3 + data.size());
    Bytes f = {0x68, l, l, 0x68, c, a, ci};
    for (uint8_t b : data)
        f.push_back(b);
    uint8_t sum = 0;
    for (size_t i = 4; i < f.size(); ++i)
        sum = static_cast<uint8_t>(sum + f[i]);
    f.push_back(sum);
    f.push_back(0x16);
    return f;
}

struct Pty {
    int master = -1, slave = -1;
    std::string name;
    Pty() {
        char buf[256] = {};
        if (openpty(&master, &slave, buf, nullptr, nullptr) == 0) name = buf;
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    unsigned Rate() const { return ProbeLine(name).outputRate; }
};

// Copies what one end sends to the other end while both run at the same
// rate; at different rates nothing readable arrives. A pseudo-terminal hands
// bytes over at once, but each end counts its own frame on the line for its
// bytes' time, so the far end gets every chunk only when it would have been
// clocked out at the line's rate (11 bits a character), as on a wire.
class RateBus {
  public:
    RateBus(Pty& a, Pty& b) : a_(a), b_(b), thread_([this] { Run(); }) {}
    ~RateBus() {
        stop_ = true;
        thread_.join();
    }

  private:
    struct Chunk {
        Clock::time_point due;
        int to;
        std::vector<uint8_t> bytes;
    };

    void Run() {
        pollfd p[2] = {{a_.master, POLLIN, 0}, {b_.master, POLLIN, 0}};
        uint8_t buf[4096];
        std::deque<Chunk> pending[2];
        Clock::time_point lineFree[2] = {Clock::now(), Clock::now()};
        while (!stop_) {
            int waitMs = 20;
            const auto now = Clock::now();
            for (auto& q : pending)
                if (!q.empty()) {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(q.front().due - now);
                    waitMs = std::clamp(static_cast<int>(left.count()), 0, waitMs);
                }
            if (poll(p, 2, waitMs) > 0) {
                for (int i = 0; i < 2; ++i) {
                    if (!(p[i].revents & POLLIN)) continue;
                    const ssize_t n = read(p[i].fd, buf, sizeof buf);
                    if (n <= 0) continue;
                    const unsigned rate = a_.Rate();
                    if (rate == 0 || rate != b_.Rate()) continue;
                    const auto start = std::max(Clock::now(), lineFree[i]);
                    const auto onLine =
                        std::chrono::microseconds(static_cast<int64_t>(n) * 11 * 1000000 / rate);
                    lineFree[i] = start + onLine;
                    pending[i].push_back(
                        {lineFree[i], p[1 - i].fd, std::vector<uint8_t>(buf, buf + n)});
                }
            }
            for (auto& q : pending)
                while (!q.empty() && q.front().due <= Clock::now()) {
                    (void)!write(q.front().to, q.front().bytes.data(), q.front().bytes.size());
                    q.pop_front();
                }
        }
    }
    Pty& a_;
    Pty& b_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Recorder : qptest::QuietHost {
    std::vector<Clip> clips;
    std::vector<ListLine> lines;
    bool busy = false;
    void EngineBusy(bool b) override { busy = b; }
    void PlayClip(Clip c) override { clips.push_back(c); }
    void AddListLine(const ListLine& line) override { lines.push_back(line); }
};

ComParameterSet LineSet(int port, int baud, int timeoutOffset, int retries) {
    ComParameterSet set = DefaultComSet(2);
    set.COMPort = port;
    set.Baudrate = baud;
    set.TimeoutAnswerOffset = timeoutOffset;
    set.DeadTime = 0; // a pseudo-terminal has no echo
    set.Retries = retries;
    RebuildShortForms(set);
    return set;
}

// The emulated meter's records. First answer (21 bytes): volume BCD
// 12345678, volume 1000 in tariff 1, volume 300 in storage 1, maximum 5.
// Second answer (3 bytes): volume 7.
constexpr const char* kFirstPart =
    "0C 13 78 56 34 12 84 10 13 E8 03 00 00 42 13 2C 01 12 13 05 00 ";
constexpr const char* kSecondPart = "01 13 07 ";
constexpr int32_t kPackedLength = 0x15030115; // offset 21, 3 bytes, second part on, 21 bytes

struct Rec {
    int64_t value;
    int64_t storage;
    int tariff;
    int function;
};
const std::vector<Rec> kFirstRecords = {
    {12345678, 0, 0, 0}, {1000, 0, 1, 0}, {300, 1, 0, 0}, {5, 0, 0, 1}};
const std::vector<Rec> kSecondRecords = {{7, 0, 0, 0}};

SlaveModeSettings MeterSettings() {
    SlaveModeSettings s; // primary address 1, ID 12345678, "ZQX", version 1, medium 0Eh
    s.RSPUDData = std::string(kFirstPart) + kSecondPart;
    s.RSPUDDataLen = kPackedLength;
    return s;
}

class SlaveModeOnPty : public ::testing::Test {
  protected:
    void SetUp() override {
        PelkaResetGlobals();
        ASSERT_FALSE(slavePty_.name.empty());
        ASSERT_FALSE(masterPty_.name.empty());
        MBSetPortDevice(kSlavePort, slavePty_.name.c_str());
        MBSetPortDevice(kMasterPort, masterPty_.name.c_str());
        comHost_.ReopenComSet(); // as the window opens its set at start
        ASSERT_TRUE(slaveLine_.IsOpen());
        OpenMaster(2400);
    }
    void TearDown() override {
        slaveLine_.Close();
        masterLine_.Close();
        MBSetPortDevice(kSlavePort, nullptr);
        MBSetPortDevice(kMasterPort, nullptr);
    }
    void OpenMaster(int baud) {
        // A generous answer window: the slave's reply waits for its own
        // collision check first.
        ASSERT_TRUE(masterLine_.Activate(LineSet(kMasterPort, baud, 300, 1), false).comOn);
    }
    void StartSlave(const SlaveModeSettings& s) {
        ASSERT_TRUE(slave_.Start(slaveEngine_, s));
        slaveDue_ = Clock::now() + std::chrono::milliseconds(kArmPeriod);
    }
    // Ticks both engines until `done` holds or the limit has passed: each
    // when its time has come, or when its line ended the job it waits for.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        const auto jobEnded = [](BusLine& line) {
            pollfd wake{line.WakeHandle(), POLLIN, 0};
            if (poll(&wake, 1, 0) <= 0) return false;
            line.TakeWakes();
            return true;
        };
        while (Clock::now() < end) {
            const auto now = Clock::now();
            if (slaveEngine_.Running() &&
                (now >= slaveDue_ || (slaveOnLine_ && jobEnded(slaveLine_)))) {
                const auto t = slaveEngine_.OnTick();
                slaveDue_ = now + std::chrono::milliseconds(t.periodMs);
                slaveOnLine_ = t.onLine;
            }
            if (master_.Running() &&
                (now >= masterDue_ || (masterOnLine_ && jobEnded(masterLine_)))) {
                const auto t = master_.OnTick();
                masterDue_ = now + std::chrono::milliseconds(t.periodMs);
                masterOnLine_ = t.onLine;
            }
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // One request from the master; the answer as the master's list shows it.
    std::string Ask(const Bytes& frame) {
        RequestFields f;
        f.address = frame[0] == 0x10 ? frame[2] : frame[5];
        f.rawData = frame;
        if (!master_.Arm(RequestKind::RawHex, f)) return "not armed";
        masterDue_ = Clock::now() + std::chrono::milliseconds(kArmPeriod);
        if (!Pump([&] { return !master_.Running(); }, std::chrono::seconds(5))) return "hung";
        return masterHost_.lines.empty() ? "no line" : masterHost_.lines.back().answer;
    }
    const MBTelegram& LastAnswer() { return *masterStore_.LastAnswer(); }

    Pty slavePty_, masterPty_;
    RateBus bus_{slavePty_, masterPty_};

    BusLine slaveLine_;
    TransactionStore slaveStore_;
    Recorder slaveHost_;
    TransactionEngine slaveEngine_{slaveLine_, slaveStore_, slaveHost_};
    SingleSetSlaveHost comHost_{slaveLine_, LineSet(kSlavePort, 2400, 50, 3)};
    SlaveMode slave_{slaveLine_, comHost_};
    Clock::time_point slaveDue_{};
    bool slaveOnLine_ = false;

    BusLine masterLine_;
    TransactionStore masterStore_;
    Recorder masterHost_;
    TransactionEngine master_{masterLine_, masterStore_, masterHost_};
    Clock::time_point masterDue_{};
    bool masterOnLine_ = false;
};

std::vector<Rec> RecordsOf(const MBTelegram& t) {
    std::vector<Rec> out;
    for (int i = 0; i < t.RecordCount; ++i) {
        const DStruct& d = t.Records[i];
        out.push_back({d.IntValue, d.StorageNumber, d.Tariff, d.Function});
    }
    return out;
}

bool operator==(const Rec& a, const Rec& b) {
    return a.value == b.value && a.storage == b.storage && a.tariff == b.tariff &&
           a.function == b.function;
}

// The telegrams a master sends, in order, and what the emulated meter does
// with each: the two data parts alternate whatever FCB the master uses and
// start again with the first after SND_NKE; only what is addressed to the
// meter (its address, 253 after a matching selection) is answered.
TEST_F(SlaveModeOnPty, AnswersWhatIsAddressedToIt) {
    StartSlave(MeterSettings());
    const Bytes select =
        LongFrame(0x53, 0xFD, 0x52, {0x78, 0x56, 0x34, 0x12, 0x38, 0x6A, 0x01, 0x0E});
    const Bytes otherSelect =
        LongFrame(0x53, 0xFD, 0x52, {0x78, 0x56, 0x34, 0x13, 0x38, 0x6A, 0x01, 0x0E});
    enum Expect { Silent, E5, First, Second };
    struct Case {
        const char* what;
        Bytes frame;
        Expect expect;
    } cases[] = {
        {"REQ_UD2 C=7B", ShortFrame(0x7B, 0x01), First},
        {"REQ_UD2 C=5B", ShortFrame(0x5B, 0x01), Second},
        {"REQ_UD2 C=5B again", ShortFrame(0x5B, 0x01), First},
        {"REQ_UD1", ShortFrame(0x5A, 0x01), Silent},
        {"REQ_UD2 to another meter", ShortFrame(0x7B, 0x02), Silent},
        {"SND_UD", LongFrame(0x53, 0x01, 0x51, {0x01, 0xFD, 0x1B, 0x00}), E5},
        {"SND_UD to another meter", LongFrame(0x53, 0x02, 0x51, {0x01, 0xFD, 0x1B, 0x00}), Silent},
        {"REQ_UD2 C=7B", ShortFrame(0x7B, 0x01), Second},
        {"SND_NKE", ShortFrame(0x40, 0x01), E5},
        {"REQ_UD2 C=5B after SND_NKE", ShortFrame(0x5B, 0x01), First},
        {"REQ_UD2 to 253 unselected", ShortFrame(0x7B, 0xFD), Silent},
        {"selection", select, E5},
        {"REQ_UD2 to 253 selected", ShortFrame(0x7B, 0xFD), Second},
        {"selection of another ID", otherSelect, Silent},
        {"REQ_UD2 to 253 deselected", ShortFrame(0x7B, 0xFD), Silent},
    };
    int accessNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t clipsBefore = slaveHost_.clips.size();
        const std::string answer = Ask(c.frame);
        switch (c.expect) {
        case Silent:
            EXPECT_EQ(answer, "Timeout ERROR");
            break;
        case E5:
            EXPECT_EQ(answer, "E5");
            break;
        case First:
        case Second: {
            ASSERT_TRUE(answer.starts_with("Long:  C=08  A=01  CI=72  12345678")) << answer;
            const MBTelegram& t = LastAnswer();
            EXPECT_EQ(t.Id, 0x12345678u);
            EXPECT_STREQ(t.ManufacturerText, "ZQX");
            EXPECT_EQ(t.Medium, 0x0E);
            EXPECT_EQ(t.AccessNumber, accessNumber++ % 256);
            EXPECT_EQ(RecordsOf(t), c.expect == First ? kFirstRecords : kSecondRecords);
            break;
        }
        }
        if (c.frame == ShortFrame(0x40, 0x01)) accessNumber = 0;
        // The meter's status picture: answered, or a telegram not for it.
        const std::vector<Clip> seen(slaveHost_.clips.begin() + static_cast<long>(clipsBefore),
                                     slaveHost_.clips.end());
        const Clip shown = c.expect == Silent ? ClipForeign : ClipAnswered;
        EXPECT_NE(std::find(seen.begin(), seen.end(), shown), seen.end());
    }
    EXPECT_TRUE(slaveEngine_.Running());
    // Slave mode keeps no transactions of its own.
    EXPECT_TRUE(slaveHost_.lines.empty());
    EXPECT_TRUE(slaveStore_.Requests().empty());
    EXPECT_TRUE(slaveStore_.Answers().empty());
}

// The master switches the meter to 9600 Bd: the acknowledgement still goes
// out at 2400 Bd, after it the meter listens at 9600 Bd only, and after
// Break the line is back on the set it had before slave mode.
TEST_F(SlaveModeOnPty, BaudRateChangeAndTheSetRestoredAfterBreak) {
    const ComParameterSet before = comHost_.Set();
    StartSlave(MeterSettings());
    EXPECT_EQ(comHost_.Set().TimeoutAnswerOffset, 2000);
    EXPECT_EQ(comHost_.Set().FIFOOn, 0);
    EXPECT_EQ(slave_.Values()->SlaveComSet.TimeoutAnswerOffset, 50);

    EXPECT_EQ(Ask(LongFrame(0x53, 0x01, 0xBD, {})), "E5");
    ASSERT_TRUE(Pump([&] { return slavePty_.Rate() == 9600; }, std::chrono::seconds(2)));
    EXPECT_EQ(comHost_.Set().Baudrate, 9600);
    EXPECT_EQ(Ask(ShortFrame(0x7B, 0x01)), "Timeout ERROR"); // still at 2400
    OpenMaster(9600);
    EXPECT_TRUE(Ask(ShortFrame(0x7B, 0x01)).starts_with("Long:  C=08  A=01  CI=72"));
    EXPECT_EQ(RecordsOf(LastAnswer()), kFirstRecords);

    slaveEngine_.RequestBreak();
    ASSERT_TRUE(Pump([&] { return !slaveEngine_.Running(); }, std::chrono::seconds(5)));
    EXPECT_EQ(comHost_.EndedCount(), 1);
    EXPECT_EQ(slaveEngine_.Mode(), ProgramMode::Master);
    EXPECT_FALSE(slaveHost_.busy);
    EXPECT_EQ(slave_.Values(), nullptr);
    EXPECT_EQ(std::memcmp(&comHost_.Set(), &before, sizeof before), 0);
    EXPECT_EQ(slavePty_.Rate(), 2400u);
    // Nobody plays the meter any more.
    EXPECT_EQ(Ask(ShortFrame(0x7B, 0x01)), "Timeout ERROR");
}

// Slave mode outlasts every listening window of a silent bus; Break ends it
// at the close of the window running, within about TO (2000 ms) plus TA.
TEST_F(SlaveModeOnPty, OnlyBreakEndsItOnASilentBus) {
    StartSlave(MeterSettings());
    Pump([] { return false; }, std::chrono::milliseconds(2600));
    EXPECT_TRUE(slaveEngine_.Running());
    EXPECT_GE(std::count(slaveHost_.clips.begin(), slaveHost_.clips.end(), ClipListening), 2);
    const auto t0 = Clock::now();
    slaveEngine_.RequestBreak();
    ASSERT_TRUE(Pump([&] { return !slaveEngine_.Running(); }, std::chrono::seconds(6)));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    const int taMs = 330 * 1000 / 2400;
    EXPECT_LT(ms.count(), 2000 + taMs + 500) << ms.count() << " ms";
    RecordProperty("break_ms", static_cast<int>(ms.count()));
    EXPECT_EQ(comHost_.EndedCount(), 1);
}

// The answer data as the settings hold it, on the wire: the hexadecimal
// text rules, the stored part lengths taken as they are (bytes the text did
// not give are zeros), the 512-byte limit.
TEST(SlaveValuesFromSettings, AnswerDataOnTheWire) {
    struct Case {
        const char* text;
        int32_t packed;
        Bytes data; // data bytes of the first RSP_UD
    } cases[] = {
        {"0C 13 78 ", 3, {0x0C, 0x13, 0x78}},
        {"123", 2, {0x12, 0x03}},                   // a digit alone is a low half
        {"1 2 x3yz4", 4, {0x01, 0x02, 0x03, 0x04}}, // other characters skipped
        {"0c13", 2, {0x0C, 0x13}},
        {"01 02 ", 5, {0x01, 0x02, 0x00, 0x00, 0x00}}, // length as stored
        {"", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SlaveModeSettings s;
        s.RSPUDData = c.text;
        s.RSPUDDataLen = c.packed;
        MBSlaveValues v;
        FillSlaveValues(v, s);
        uint8_t frame[MBSlaveValues::MinAnswerBuffer];
        int length = 0;
        v.PrepareRSPUD(0x7B, 0x01, frame, &length);
        ASSERT_EQ(length, 21 + static_cast<int>(c.data.size()));
        EXPECT_EQ(Bytes(frame + 19, frame + length - 2), c.data);
        EXPECT_EQ(frame[5], 1); // the settings' primary address
    }
    std::string longText;
    for (int i = 0; i < 600; ++i)
        longText += "AB";
    EXPECT_EQ(SlaveDataBytes(longText).size(), 512u);
}

} // namespace
