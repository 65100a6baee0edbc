// A serial device that vanishes under the master (USB converter pulled,
// virtual bus ended) over a real pseudo-terminal: the line object drives the
// slave side, the test closes the master side, which hangs the slave up the
// way an unplugged device does.
#include "LinkTestSupport.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPort = 31;

const Bytes kRspUd = LongFrame(0x08, 0x01, 0x72,
                               {0x78, 0x56, 0x34, 0x12, 0x4E, 0x46, 0x01, 0x07, 0x2A, 0x00, 0x00,
                                0x00, 0x04, 0x13, 0xD2, 0x04, 0x00, 0x00});

class LostPort : public LinkTest {
  protected:
    void TearDown() override {
        Forget();
        MBSetPortDevice(kPort, nullptr);
        LinkTest::TearDown();
    }

    // A fresh line object on a fresh pseudo-terminal.
    void NewLine() {
        Forget();
        link = std::make_unique<MBLayer2>();
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        ::close(slave);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        MBSetPortDevice(kPort, name);
        ASSERT_EQ(link->Layer1.CInit(kPort, 2400, 8, 1, 1, 0, 0, 0), 1);
        // An answer time-out of several seconds, so that a loss reported
        // "at once" cannot be mistaken for the time-out.
        link->Layer1.MInit(330, 5000, 1, 11, 2, 1);
    }
    void Forget() {
        if (peer_.joinable()) peer_.join();
        link.reset();
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    // The bus side: reads the request, writes `before` bytes of an answer,
    // then goes away.
    void VanishAfterRequest(const Bytes& before) {
        peer_ = std::thread([this, before] {
            Bytes request;
            const auto end = Clock::now() + milliseconds(3000);
            while (request.size() < 5 && Clock::now() < end) {
                uint8_t buf[64];
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0)
                    request.insert(request.end(), buf, buf + n);
                else
                    std::this_thread::sleep_for(milliseconds(1));
            }
            std::this_thread::sleep_for(milliseconds(40));
            if (!before.empty()) {
                EXPECT_EQ(::write(master_, before.data(), before.size()),
                          static_cast<ssize_t>(before.size()));
                std::this_thread::sleep_for(milliseconds(10)); // within the answer
            }
            Vanish();
        });
    }
    void Vanish() {
        ::close(master_);
        master_ = -1;
    }

    // Polls like the engine's timer until the result is in.
    Evaluation Await() {
        Evaluation e;
        const auto end = Clock::now() + milliseconds(8000);
        do {
            e.result = link->ReceiveTelegram(&e.c, &e.a, &e.ci, &e.data, &e.length, &e.answered);
            if (e.result == MBL2_RESULT_NOT_READY) std::this_thread::sleep_for(milliseconds(10));
        } while (e.result == MBL2_RESULT_NOT_READY && Clock::now() < end);
        return e;
    }

    int master_ = -1;
    std::thread peer_;
};

std::string LostText(int err) {
    char text[128];
    MBL1PortLostText(err, text, sizeof text);
    return text;
}

TEST_F(LostPort, RequestEndsAtOnceWithThePortLostBit) {
    enum When { BeforeRequest, AwaitingAnswer, InTheAnswer };
    for (When when : {BeforeRequest, AwaitingAnswer, InTheAnswer}) {
        SCOPED_TRACE(when);
        NewLine();
        ASSERT_FALSE(HasFatalFailure());
        const uint8_t fcbBefore = FcbReqUd[1];
        const auto start = Clock::now();
        if (when == BeforeRequest) {
            Vanish();
            // Nothing can be written: the request is refused.
            EXPECT_EQ(link->SendShortFrame(0x5B, 0x01), 0);
            EXPECT_EQ(link->Layer1.SendBusy.load(), 0);
        } else {
            VanishAfterRequest(when == InTheAnswer ? Bytes(kRspUd.begin(), kRspUd.begin() + 10)
                                                   : Bytes{});
            ASSERT_EQ(link->SendShortFrame(0x5B, 0x01), 1);
        }
        const Evaluation e = Await();
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);

        EXPECT_EQ(e.result, MBL2_RESULT_ERROR);
        EXPECT_EQ(e.length, 0); // nothing usable, not even the part that came
        EXPECT_EQ(link->Layer1.LineErrors, MBL1_ERR_PORT_LOST); // and no time-out
        EXPECT_EQ(link->Layer1.PortLost.load(), EIO);
        EXPECT_EQ(LostText(link->Layer1.PortLost.load()), "port lost: Input/output error");
        EXPECT_LT(took.count(), link->Layer1.AnswerTimeout);
        // The failed exchange keeps its FCB for the request that repeats it.
        EXPECT_EQ(FcbReqUd[1], fcbBefore);

        // Later requests on the lost port write nothing and fail at once.
        EXPECT_EQ(link->SendShortFrame(0x5B, 0x01), 0);
        EXPECT_EQ(link->Layer1.SendBusy.load(), 0);
        EXPECT_EQ(Await().result, MBL2_RESULT_ERROR);
        EXPECT_EQ(link->Layer1.LineErrors, MBL1_ERR_PORT_LOST);
    }
}

TEST_F(LostPort, AWorkingPortIsNotLostAndANewSetUpStartsAfresh) {
    NewLine();
    ASSERT_FALSE(HasFatalFailure());
    // A healthy port that simply gets no answer times out as always.
    link->Layer1.MInit(330, 50, 1, 11, 2, 1);
    ASSERT_EQ(link->SendShortFrame(0x5B, 0x01), 1);
    EXPECT_EQ(Await().result, MBL2_RESULT_ERROR);
    EXPECT_EQ(link->Layer1.LineErrors, MBL1_ERR_TIMEOUT);
    EXPECT_EQ(link->Layer1.PortLost.load(), 0);

    Vanish();
    EXPECT_EQ(link->SendShortFrame(0x5B, 0x01), 0);
    EXPECT_EQ(link->Layer1.PortLost.load(), EIO);
    // Opening the line again (here on a new device) clears the loss.
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    MBSetPortDevice(kPort, name);
    ASSERT_EQ(link->Layer1.CInit(kPort, 2400, 8, 1, 1, 0, 0, 0), 1);
    EXPECT_EQ(link->Layer1.PortLost.load(), 0);
    EXPECT_EQ(link->SendShortFrame(0x5B, 0x01), 1);
    EXPECT_EQ(Await().result, MBL2_RESULT_ERROR);
    EXPECT_EQ(link->Layer1.LineErrors, MBL1_ERR_TIMEOUT);
    link.reset();
    ::close(master);
}

TEST_F(LinkTest, PortLostTextGivesTheSystemsReason) {
    const struct {
        int language, err, size;
        const char* text;
    } cases[] = {
        {0, EIO, 128, "port lost: Input/output error"},
        {2, ENODEV, 128, "port lost: No such device"},
        {1, EIO, 128, "Schnittstelle verloren: Input/output error"},
        {0, EIO, 8, "port lo"},
        {1, EIO, 20, "Schnittstelle verlo"},
        {0, EIO, 1, ""},
        {0, 0, 128, ""}, // nothing lost
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        PelkaLanguage = tc.language;
        char text[128];
        std::memset(text, 0x7E, sizeof text);
        MBL1PortLostText(tc.err, text, tc.size);
        EXPECT_STREQ(text, tc.text);
    }
    MBL1PortLostText(EIO, nullptr, 10);
    char untouched[4] = "abc";
    MBL1PortLostText(EIO, untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

TEST_F(LinkTest, ErrorTextBufferCopesWithThePortLostBit) {
    // Every bit set, in the language with the longest texts: the text still
    // fits the documented buffer and the texts of the other bits stay.
    PelkaLanguage = 1;
    char text[MBL1_ERROR_TEXT_SIZE + 8];
    std::memset(text, 0x7E, sizeof text);
    MBL1ErrorCodeToASC(0x03FF, text);
    EXPECT_LT(std::strlen(text), static_cast<size_t>(MBL1_ERROR_TEXT_SIZE));
    EXPECT_EQ(text[MBL1_ERROR_TEXT_SIZE], 0x7E);
    const std::string s = text;
    EXPECT_EQ(s.rfind("Antwortzeit, Parität, Kontrollziffer, Startzeichen, Längenzeichen, "
                      "Stopzeichen, Kollision, Rahmen, UART",
                      0),
              0u);
    EXPECT_EQ(s.substr(s.size() - 6), " ERROR");
}

} // namespace
