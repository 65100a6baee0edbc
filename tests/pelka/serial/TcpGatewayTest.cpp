// The line through a TCP gateway, against a real socket on loopback that the
// test plays as the gateway: what goes over the wire, the gateway's line time,
// a refused connection, a gateway that closes in the middle of an answer and
// the next request once it is back.
#include "../link/LinkTestSupport.h"
#include "serial/TcpSerialPort.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPort = 41;

const Bytes kRspUd = LongFrame(0x08, 0x01, 0x72,
                               {0x78, 0x56, 0x34, 0x12, 0x4E, 0x46, 0x01, 0x07, 0x2A, 0x00, 0x00,
                                0x00, 0x04, 0x13, 0xD2, 0x04, 0x00, 0x00});

// A listening socket on 127.0.0.1; each accepted connection reads one
// request and answers with the bytes of the script, then closes when told to.
class Gateway {
  public:
    explicit Gateway(int port = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << errno;
        EXPECT_EQ(::listen(fd_, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Gateway() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }
    std::string Device() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

    // Serves connections until destroyed: per request `answer`, followed by a
    // close when `closeAfter` is set (then the next connection is served).
    // turnaroundMs: the time from the request's arrival to the answer.
    void Serve(Bytes answer, bool closeAfter, int turnaroundMs = 40) {
        thread_ = std::thread([this, answer, closeAfter, turnaroundMs] {
            int client = -1;
            while (!stop_) {
                if (client < 0) {
                    pollfd p{fd_, POLLIN, 0};
                    if (::poll(&p, 1, 20) == 1) client = ::accept(fd_, nullptr, nullptr);
                    continue;
                }
                Bytes request;
                while (!stop_ && request.size() < 5) {
                    pollfd p{client, POLLIN, 0};
                    if (::poll(&p, 1, 20) != 1) continue;
                    uint8_t buf[64];
                    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    request.insert(request.end(), buf, buf + n);
                }
                if (request.size() < 5) {
                    ::close(client);
                    client = -1;
                    continue;
                }
                requests_.fetch_add(1);
                lastRequest_ = request;
                // The request takes 23 ms on the gateway's line at 2400 Bd;
                // the meter answers after it.
                std::this_thread::sleep_for(milliseconds(turnaroundMs));
                ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                if (closeAfter) {
                    ::close(client);
                    client = -1;
                }
            }
            if (client >= 0) ::close(client);
        });
    }
    int Requests() const { return requests_.load(); }
    Bytes LastRequest() const { return lastRequest_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    Bytes lastRequest_;
    std::thread thread_;
};

std::string gMessage;
void KeepMessage(const char* caption, const char* text) {
    gMessage = std::string(caption) + ": " + text;
}

class TcpGateway : public LinkTest {
  protected:
    void SetUp() override {
        LinkTest::SetUp();
        gMessage.clear();
        PelkaOption.ShowMessages = 1;
        MBSetMessageHandler(KeepMessage);
    }
    void TearDown() override {
        link.reset();
        MBSetMessageHandler(nullptr);
        MBSetPortDevice(kPort, nullptr);
        LinkTest::TearDown();
    }
    bool Open(const std::string& device, int baud = 2400, int deadTime = 0) {
        link = std::make_unique<MBLayer2>();
        MBSetPortDevice(kPort, device.c_str());
        if (link->Layer1.CInit(kPort, baud, 8, 1, 1, 0, 0, 0) != 1) return false;
        // An answer time-out of seconds, so that a failure reported "at
        // once" cannot be the time-out.
        link->Layer1.MInit(330, 3000, 1, deadTime, 2, 1);
        return true;
    }
    Evaluation Request() {
        link->SendShortFrame(0x5B, 0x01);
        Evaluation e;
        const auto end = Clock::now() + milliseconds(8000);
        do {
            e.result = link->ReceiveTelegram(&e.c, &e.a, &e.ci, &e.data, &e.length, &e.answered);
            if (e.result == MBL2_RESULT_NOT_READY) std::this_thread::sleep_for(milliseconds(2));
        } while (e.result == MBL2_RESULT_NOT_READY && Clock::now() < end);
        return e;
    }
};

TEST(TcpDevice, NamesOfGateways) {
    struct Case {
        const char* device;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"tcp:127.0.0.1:10001", true, "127.0.0.1", 10001},
        {"tcp:gateway.local:1", true, "gateway.local", 1},
        {"tcp:[::1]:65535", true, "::1", 65535},
        {"tcp:host:0", false, "", 0},
        {"tcp:host:65536", false, "", 0},
        {"tcp:host:", false, "", 0},
        {"tcp::10001", false, "", 0},
        {"tcp:host:10x", false, "", 0},
        {"tcp:::1:10001", false, "", 0}, // IPv6 without brackets
        {"tcp:a b:10001", false, "", 0},
        {"/dev/ttyUSB0", false, "", 0},
    };
    for (const Case& c : cases) {
        pelka::TcpAddress address;
        EXPECT_EQ(pelka::ParseTcpDevice(c.device, address), c.ok) << c.device;
        if (c.ok) {
            EXPECT_EQ(address.host, c.host) << c.device;
            EXPECT_EQ(address.port, c.port) << c.device;
        }
    }
}

TEST_F(TcpGateway, RequestTravelsAndTheAnswerIsDecoded) {
    Gateway gateway;
    gateway.Serve(kRspUd, false);
    ASSERT_TRUE(Open(gateway.Device())) << gMessage;
    for (int i = 0; i < 2; ++i) {
        const Evaluation e = Request();
        EXPECT_EQ(e.result, MBL2_RESULT_LONG);
        EXPECT_EQ(e.a, 0x01);
        EXPECT_EQ(e.ci, 0x72);
        EXPECT_EQ(link->Layer1.LineErrors, 0);
    }
    EXPECT_EQ(gateway.Requests(), 2);
    const Bytes sent = gateway.LastRequest();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], 0x10);
    EXPECT_EQ(sent[2], 0x01);
    EXPECT_EQ(sent[4], 0x16);
}

// The request is on the bus only when the gateway has clocked it out at the
// set's rate: 5 bytes of 11 bits take 22.9 ms at 2400 Bd, 0.5 ms at 115200.
TEST_F(TcpGateway, TransmissionEndsWhenTheGatewayHasClockedTheFrameOut) {
    Gateway gateway;
    gateway.Serve(kRspUd, false);
    for (const auto& [baud, minUs] : {std::pair{2400, 22900}, std::pair{115200, 470}}) {
        ASSERT_TRUE(Open(gateway.Device(), baud)) << gMessage;
        link->Layer1.MInit(330, 3000, 1, 0, 0, 1);
        const int64_t before = MBCounterNow();
        link->SendShortFrame(0x5B, 0x01);
        while (link->Layer1.SendBusy.load())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const int64_t lineUs = (link->Layer1.SendEndTime - before) / 1000;
        EXPECT_GE(lineUs, minUs) << baud;
        EXPECT_LT(lineUs, minUs + 500000) << baud;
    }
}

TEST_F(TcpGateway, RefusedConnectionNamesTheGateway) {
    int port = 0;
    {
        Gateway closed; // a port that was free a moment ago and is closed now
        port = closed.Port();
    }
    const std::string device = "tcp:127.0.0.1:" + std::to_string(port);
    EXPECT_FALSE(Open(device));
    EXPECT_EQ(link->Layer1.InitResult, 2);
    EXPECT_NE(gMessage.find("COM41 (" + device +
                            "): connection refused\nError-Code: " + std::to_string(ECONNREFUSED)),
              std::string::npos)
        << gMessage;

    // A bad address says what is wrong with it.
    const struct {
        const char* device;
        const char* reason;
    } bad[] = {
        {"tcp:127.0.0.1:99999", "port 99999 out of range (1 ... 65535)"},
        {"tcp:127.0.0.1:0", "port 0 out of range (1 ... 65535)"},
        {"tcp:127.0.0.1:10x", "port '10x' is not a number"},
        {"tcp:::1:10001", "an IPv6 address needs brackets (tcp:[ADDRESS]:PORT)"},
        {"tcp::10001", "no host given"},
        {"tcp:gateway", "no port given (tcp:HOST:PORT)"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(Open(b.device));
        EXPECT_NE(gMessage.find("COM41 (" + std::string(b.device) + "): " + b.reason + "\n"),
                  std::string::npos)
            << gMessage;
    }
}

// With the dead time a user starts with (11 bit times) a gateway's answer
// is taken whole: no converter echoes through a gateway, and a meter may
// answer 11 bit times after the request has left the gateway's line.
TEST_F(TcpGateway, DeadTimeDoesNotSwallowTheAnswer) {
    Gateway gateway;
    // The request's 23 ms on the line, then 11 bit times and a little.
    gateway.Serve(kRspUd, false, 30);
    ASSERT_TRUE(Open(gateway.Device(), 2400, 11)) << gMessage;
    for (int i = 0; i < 3; ++i) {
        const Evaluation e = Request();
        EXPECT_EQ(e.result, MBL2_RESULT_LONG);
        EXPECT_EQ(e.length, static_cast<int>(kRspUd.size()));
        EXPECT_EQ(link->Layer1.LineErrors, 0);
    }
}

// The gateway closes after part of the answer: the collection ends at once
// with the lost-port bit, and the next request connects again.
TEST_F(TcpGateway, GatewayClosingMidAnswerFailsThatRequestOnly) {
    Gateway gateway;
    gateway.Serve(Bytes(kRspUd.begin(), kRspUd.begin() + 10), true);
    ASSERT_TRUE(Open(gateway.Device())) << gMessage;
    const auto start = Clock::now();
    Evaluation e = Request();
    EXPECT_LT(Clock::now() - start, milliseconds(2000)); // not the 3 s answer time-out
    EXPECT_EQ(e.result, MBL2_RESULT_ERROR);
    EXPECT_EQ(link->Layer1.LineErrors, MBL1_ERR_PORT_LOST);
    EXPECT_EQ(link->Layer1.PortLost.load(), pelka::kTcpClosedByGateway);

    e = Request(); // a new connection, the same gateway behaviour
    EXPECT_EQ(link->Layer1.PortLost.load(), pelka::kTcpClosedByGateway);
    char text[128];
    MBPortLostText(kPort, link->Layer1.PortLost.load(), text, sizeof text);
    EXPECT_EQ(std::string(text), gateway.Device() + ": connection closed by the gateway");
    EXPECT_EQ(gateway.Requests(), 2);
}

TEST_F(TcpGateway, NextRequestAfterTheGatewayIsBackSucceeds) {
    int port = 0;
    {
        Gateway gateway;
        port = gateway.Port();
        gateway.Serve(kRspUd, false);
        ASSERT_TRUE(Open(gateway.Device())) << gMessage;
        EXPECT_EQ(Request().result, MBL2_RESULT_LONG);
    } // the gateway goes away

    Evaluation e = Request();
    EXPECT_EQ(e.result, MBL2_RESULT_ERROR);
    EXPECT_EQ(link->Layer1.LineErrors, MBL1_ERR_PORT_LOST);
    const int lost = link->Layer1.PortLost.load();
    EXPECT_TRUE(lost == pelka::kTcpClosedByGateway || lost == ECONNRESET || lost == ECONNREFUSED)
        << lost;
    e = Request(); // nobody listens: the reconnection is refused
    EXPECT_EQ(link->Layer1.PortLost.load(), ECONNREFUSED);
    char text[128];
    MBPortLostText(kPort, link->Layer1.PortLost.load(), text, sizeof text);
    EXPECT_EQ(std::string(text), "tcp:127.0.0.1:" + std::to_string(port) + ": connection refused");
    PelkaLanguage = 1;
    MBPortLostText(kPort, link->Layer1.PortLost.load(), text, sizeof text);
    EXPECT_EQ(std::string(text),
              "tcp:127.0.0.1:" + std::to_string(port) + ": Verbindung abgelehnt");
    PelkaLanguage = 0;

    Gateway back(port);
    back.Serve(kRspUd, false);
    e = Request();
    EXPECT_EQ(e.result, MBL2_RESULT_LONG);
    EXPECT_EQ(link->Layer1.LineErrors, 0);
    EXPECT_EQ(link->Layer1.PortLost.load(), 0);
}

} // namespace
