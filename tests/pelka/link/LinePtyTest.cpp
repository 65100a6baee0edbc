// The link layer over a real pseudo-terminal: the test plays a meter on the
// master side, answering with real bytes and real timing, while MBLayer2
// drives the slave side like a serial port.
#include "LinkTestSupport.h"

#include <chrono>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPort = 23;

class MeterPeer {
  public:
    MeterPeer() {
        int slave = -1;
        char name[256] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) == 0) {
            path_ = name;
            ::close(slave);
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~MeterPeer() {
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
    }
    const std::string& Path() const { return path_; }
    int Master() const { return master_; }

    // Reads a request of `requestBytes` bytes, then answers after `delay`
    // (an empty answer: stays silent). The delay keeps the answer clear of
    // the dead time after transmission, in which arriving bytes count as echo.
    void Serve(size_t requestBytes, Bytes answer, milliseconds delay = milliseconds(25)) {
        request_.clear();
        thread_ = std::thread([this, requestBytes, answer, delay] {
            const auto end = Clock::now() + milliseconds(3000);
            while (request_.size() < requestBytes && Clock::now() < end) {
                uint8_t buf[256];
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0)
                    request_.insert(request_.end(), buf, buf + n);
                else
                    std::this_thread::sleep_for(milliseconds(1));
            }
            std::this_thread::sleep_for(delay);
            Write(answer);
        });
    }
    void Write(const Bytes& b) const {
        size_t done = 0;
        while (done < b.size()) {
            const ssize_t n = ::write(master_, b.data() + done, b.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(milliseconds(1));
        }
    }
    Bytes Request() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }

  private:
    int master_ = -1;
    std::string path_;
    std::thread thread_;
    Bytes request_;
};

const Bytes kRspUd = LongFrame(0x08, 0x01, 0x72,
                               {0x78, 0x56, 0x34, 0x12, 0x4E, 0x46, 0x01, 0x07, 0x2A, 0x00, 0x00,
                                0x00, 0x04, 0x13, 0xD2, 0x04, 0x00, 0x00});

class LinkOverPty : public LinkTest {
  protected:
    void SetUp() override {
        LinkTest::SetUp();
        ASSERT_GE(meter.Master(), 0);
        MBSetPortDevice(kPort, meter.Path().c_str());
        ASSERT_EQ(link->Layer1.CInit(kPort, 9600, 8, 1, 1, 0, 0, 0), 1);
        // A generous answer offset (500 ms) for a loaded or instrumented test machine.
        link->Layer1.MInit(330, 500, 1, 11, 2, 1);
    }
    void TearDown() override {
        link.reset();
        MBSetPortDevice(kPort, nullptr);
        LinkTest::TearDown();
    }

    // Polls like the engine's timer: every 10 ms until the result is in.
    Evaluation Await(int* notReady = nullptr) {
        Evaluation e;
        int waits = 0;
        const auto end = Clock::now() + milliseconds(3000);
        do {
            std::this_thread::sleep_for(milliseconds(10));
            e.result = link->ReceiveTelegram(&e.c, &e.a, &e.ci, &e.data, &e.length, &e.answered);
            if (e.result == MBL2_RESULT_NOT_READY) ++waits;
        } while (e.result == MBL2_RESULT_NOT_READY && Clock::now() < end);
        if (notReady) *notReady = waits;
        return e;
    }

    MeterPeer meter;
};

TEST_F(LinkOverPty, ReqUd2IsAnsweredWithAnRspUd) {
    meter.Serve(5, kRspUd);
    ASSERT_EQ(link->SendShortFrame(0x5B, 0x01), 1);
    // Right after the start the line is busy.
    uint8_t c, a, ci;
    uint8_t* data;
    int32_t length, answered = 0;
    EXPECT_EQ(link->ReceiveTelegram(&c, &a, &ci, &data, &length, &answered), 255);

    int notReady = 0;
    const Evaluation e = Await(&notReady);
    EXPECT_EQ(meter.Request(), (Bytes{0x10, 0x7B, 0x01, 0x7C, 0x16}));
    EXPECT_EQ(e.result, MBL2_RESULT_LONG);
    EXPECT_EQ(e.c, 0x08);
    EXPECT_EQ(e.a, 0x01);
    EXPECT_EQ(e.ci, 0x72);
    EXPECT_EQ(e.answered, 1);
    EXPECT_EQ(e.Frame(), kRspUd);
    EXPECT_EQ(link->Layer1.LineErrors, 0);
    EXPECT_GE(notReady, 1); // at least the call that started the collection
}

TEST_F(LinkOverPty, MissingAnswerTimesOutAndTheRequestKeepsItsFcb) {
    const struct {
        Bytes answer;
        uint8_t sentC;
        int result;
        uint16_t errors;
    } exchanges[] = {
        {{}, 0x7B, MBL2_RESULT_ERROR, MBL1_ERR_TIMEOUT},
        {{0xE5}, 0x7B, MBL2_RESULT_E5, 0},
        {{0xE5, 0xE5}, 0x5B, MBL2_RESULT_ERROR, MBL1_ERR_LENGTHBYTE},
        {{0xE5}, 0x5B, MBL2_RESULT_E5, 0},
        {{0xE5}, 0x7B, MBL2_RESULT_E5, 0},
    };
    int index = 0;
    for (const auto& x : exchanges) {
        SCOPED_TRACE(index++);
        meter.Serve(5, x.answer);
        ASSERT_EQ(link->SendShortFrame(0x5B, 0x01), 1);
        const Evaluation e = Await();
        EXPECT_EQ(meter.Request()[1], x.sentC);
        EXPECT_EQ(e.result, x.result);
        EXPECT_EQ(link->Layer1.LineErrors, x.errors);
    }
}

TEST_F(LinkOverPty, RepeaterFramingBothWays) {
    link->Layer1.RepeaterFraming = 1;
    Bytes answer = {0x1B, 0x1B, 0x1B, 0x16, static_cast<uint8_t>(kRspUd.size())};
    answer.insert(answer.end(), kRspUd.begin(), kRspUd.end());
    meter.Serve(10, answer);
    ASSERT_EQ(link->SendShortFrame(0x40, 0x01), 1);
    const Evaluation e = Await();
    EXPECT_EQ(meter.Request(), (Bytes{0x1B, 0x1B, 0x1B, 0x16, 0x05, 0x10, 0x40, 0x01, 0x41, 0x16}));
    EXPECT_EQ(e.result, MBL2_RESULT_LONG);
    EXPECT_EQ(e.Frame(), kRspUd);
}

TEST_F(LinkOverPty, ListeningWithoutSendingReceivesAMastersRequest) {
    // The slave side: nothing is sent, the answer window starts now.
    link->Layer1.MInit(3000, 50, 1, 11, 2, 1);
    ASSERT_EQ(link->SendNothing(), 1);
    std::thread master([this] {
        std::this_thread::sleep_for(milliseconds(30));
        meter.Write({0x10, 0x5B, 0xFE, 0x59, 0x16});
    });
    const Evaluation e = Await();
    master.join();
    EXPECT_EQ(e.result, MBL2_RESULT_SHORT);
    EXPECT_EQ(e.c, 0x5B);
    EXPECT_EQ(e.a, 0xFE);
    EXPECT_EQ(e.ci, 0);
}

} // namespace
