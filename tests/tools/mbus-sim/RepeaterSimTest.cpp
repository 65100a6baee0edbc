// The virtual CPU repeater of mbus-sim (--repeater) on its pseudo-terminal,
// driven byte by byte by the library's link layer: log-in, the list it
// sends, wrapped requests with progress messages, and the YMODEM write.
#include "../../support/SimProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pelka/MBLayer2.h"
#include "pelka/Pelka.h"

extern char** environ;

namespace {

constexpr int kPort = 42;
using Bytes = std::vector<uint8_t>;

class Sim : public qptest::SimProcess {
  public:
    explicit Sim(const std::string& repeater) {
        Start({"--fast", "--repeater=" + repeater, qptest::SampleBus("repeater30.ini")}, true);
    }
};

struct Answer {
    int result = 255;
    Bytes bytes;
};

// What the next evaluation finds, without sending anything first.
Answer Listen(MBLayer2& m) {
    Answer a;
    uint8_t* data = nullptr;
    int32_t length = 0, answered = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        a.result = m.ReceiveTelegram(nullptr, nullptr, nullptr, &data, &length, &answered);
    } while (a.result == 255 && std::chrono::steady_clock::now() < until);
    if (answered && data && length > 0) a.bytes.assign(data, data + length);
    return a;
}

Answer Exchange(MBLayer2& m, const Bytes& out) {
    EXPECT_EQ(m.SendHex(out.data(), static_cast<int>(out.size())), 1);
    return Listen(m);
}

uint16_t Crc(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

Bytes Block(uint8_t start, uint8_t number, const Bytes& data) {
    Bytes b(data.size() + 5);
    b[0] = start;
    b[1] = number;
    b[2] = static_cast<uint8_t>(255 - number);
    std::copy(data.begin(), data.end(), b.begin() + 3);
    const uint16_t crc = Crc(data.data(), data.size());
    b[data.size() + 3] = static_cast<uint8_t>(crc >> 8);
    b[data.size() + 4] = static_cast<uint8_t>(crc);
    return b;
}

const Bytes kLogIn = {0x1B, 0x1B, 0x1B, 0x02, 'g', 'e', 'h', 'e', 'i', 'm', 0x0D};
const Bytes kReadList = {0x1B, 0x1B, 0x1B, 0x20};

class RepeaterSim : public ::testing::Test {
  protected:
    void SetUp() override { PelkaResetGlobals(); }
    void TearDown() override { MBSetPortDevice(kPort, nullptr); }
    void Open(const Sim& sim) {
        MBSetPortDevice(kPort, sim.Device().c_str());
        ASSERT_EQ(m_.Layer1.CInit(kPort, 2400, 8, 1, 1, 0, 0, 0), 1);
        // No listening for other talkers after an answer: the repeater's next
        // message may follow soon. The dead time and the FIFO a user starts
        // with: what the repeater says must come after them.
        m_.Layer1.MInit(330, 1000, 100, 11, 0, 1);
    }
    MBLayer2 m_;
};

TEST_F(RepeaterSim, ListOnlyAfterTheLogIn) {
    Sim sim("password:geheim");
    Open(sim);
    EXPECT_TRUE(Exchange(m_, kReadList).bytes.empty());
    const Bytes wrong = {0x1B, 0x1B, 0x1B, 0x02, 'x', 0x0D};
    EXPECT_EQ(Exchange(m_, wrong).bytes, (Bytes{0x1B, 0x1B, 0x1B, 0x33, 0x0D}));
    EXPECT_TRUE(Exchange(m_, kReadList).bytes.empty());
    EXPECT_EQ(Exchange(m_, kLogIn).bytes, (Bytes{0x1B, 0x1B, 0x1B, 0x31, 0x0D}));

    // Sent without the framing of CPU-repeater work, the list is converted
    // all the same (the window's list read works so).
    const Answer list = Exchange(m_, kReadList);
    ASSERT_EQ(list.bytes.size(), 3u + 30 * 34);
    // Meter 1 of the file: 31001037 QHX, version 00, medium 02, 2400 Bd.
    const std::string first(list.bytes.begin() + 3, list.bytes.begin() + 37);
    EXPECT_EQ(first,
              std::string("   1") + "31001037" + " QHX  00 02" + "3" + "       " + "\x1B\x1B\x1B");
    ASSERT_TRUE(m_.SlaveListReady);
    const std::string text = m_.SlaveListText;
    EXPECT_EQ(text.size(), 30u * 51);
    EXPECT_EQ(text.substr(0, 19), "00131001037QHX00002");
}

TEST_F(RepeaterSim, WrappedRequestsGetProgressThenTheWrappedAnswer) {
    Sim sim("password:geheim,progress:2,gap:200");
    Open(sim);
    // Not logged in, a wrapped request reaches no meter.
    m_.Layer1.RepeaterFraming = 1;
    ASSERT_EQ(m_.SendShortFrame(0x40, 1), 1);
    EXPECT_TRUE(Listen(m_).bytes.empty());
    // The main window's log-in: the wake-up frame, then the frame with ESC.
    Bytes wake = kLogIn;
    wake[0] = 0x08;
    EXPECT_EQ(Exchange(m_, wake).bytes, (Bytes{0x1B, 0x1B, 0x1B, 0x31, 0x0D}));

    ASSERT_EQ(m_.SendShortFrame(0x40, 1), 1);
    for (int i = 0; i < 2; ++i) {
        const Answer progress = Listen(m_);
        EXPECT_EQ(progress.result, MBL2_RESULT_REPEATER_REPORT) << i;
        EXPECT_EQ(progress.bytes, (Bytes{0x1B, 0x1B, 0x1B, 0x13, 0x0D}));
        ASSERT_EQ(m_.SendNothing(), 1);
    }
    const Answer e5 = Listen(m_);
    EXPECT_EQ(e5.result, MBL2_RESULT_E5);
    EXPECT_EQ(e5.bytes, Bytes{0xE5});

    // A plain request after the log-out is passed through unchanged.
    m_.Layer1.RepeaterFraming = 0;
    EXPECT_TRUE(Exchange(m_, {0x1B, 0x1B, 0x1B, 0x03, 0x0D}).bytes.empty());
    ASSERT_EQ(m_.SendShortFrame(0x7B, 1), 1);
    const Answer long1 = Listen(m_);
    EXPECT_EQ(long1.result, MBL2_RESULT_LONG);
    EXPECT_EQ(long1.bytes.at(0), 0x68);
}

TEST_F(RepeaterSim, YmodemWriteChecksEveryBlockAndKeepsTheList) {
    Sim sim("password:geheim");
    Open(sim);
    ASSERT_EQ(Exchange(m_, kLogIn).bytes.size(), 5u);
    EXPECT_EQ(Exchange(m_, {0x1B, 0x1B, 0x1B, 0x30}).bytes, Bytes{'C'});

    Bytes name(128, 0);
    std::memcpy(name.data(), "slavlist.pmz", 12);
    EXPECT_EQ(Exchange(m_, Block(0x01, 0, name)).bytes, (Bytes{0x06, 'C'}));
    // Two records: address 12, 12345678, ABC, version 1, medium 7, index 3;
    // address 250, 0000FFFF, QHX, 0A, 04, 5.
    Bytes data(1024, 0x1A);
    const Bytes r1 = {0x0C, 0x78, 0x56, 0x34, 0x12, 0x04, 0x43, 0x01,
                      0x07, 0x03, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    const Bytes r2 = {0xFA, 0xFF, 0xFF, 0x00, 0x00, 0x45, 0x18, 0x0A,
                      0x04, 0x05, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    std::copy(r1.begin(), r1.end(), data.begin());
    std::copy(r2.begin(), r2.end(), data.begin() + 16);
    Bytes bad = Block(0x02, 1, data);
    bad[500] ^= 0x01;
    EXPECT_EQ(Exchange(m_, bad).bytes, Bytes{0x15});
    EXPECT_EQ(Exchange(m_, Block(0x02, 2, data)).bytes, Bytes{0x15}); // out of order
    EXPECT_EQ(Exchange(m_, Block(0x02, 1, data)).bytes, Bytes{0x06});
    EXPECT_EQ(Exchange(m_, Block(0x02, 1, data)).bytes, Bytes{0x06}); // repeated: ACK again
    EXPECT_EQ(Exchange(m_, {0x04}).bytes, (Bytes{0x06, 'C'}));
    EXPECT_EQ(Exchange(m_, Block(0x01, 0, Bytes(128, 0))).bytes, Bytes{0x06});

    const Answer list = Exchange(m_, kReadList);
    ASSERT_TRUE(m_.SlaveListReady);
    EXPECT_EQ(list.bytes.size(), 3u + 2 * 34);
    const std::string text = m_.SlaveListText;
    EXPECT_EQ(text.substr(0, 19), "01212345678ABC00107");
    EXPECT_EQ(text.substr(51, 19), "2500000FFFFQHX01004");
    EXPECT_EQ(list.bytes.at(26), '3');
    EXPECT_EQ(list.bytes.at(26 + 34), '5');
}

} // namespace
