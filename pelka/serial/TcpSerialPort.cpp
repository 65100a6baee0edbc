// A serial port behind a transparent TCP-to-serial gateway.
//
// The gateway puts the bytes it receives onto its serial side at the line's
// baud rate, so a frame handed to the socket is not yet on the bus: the
// output queue counts the bytes the gateway still has to clock out, from the
// set's rate and character size. The send job therefore stamps the end of the
// transmission when the last stop bit leaves the gateway, as it does on a
// local port, and the answer window opens from there. Answer bytes are taken
// as they arrive; a gateway that forwards every byte at once (which this port
// asks for with TCP_NODELAY on its own side) gives the same arrival pattern
// as a local UART, only shifted by the network's delay.
//
// A gateway that closes the connection (restarted, cable pulled, another
// client took over) fails the running job like a vanished device; the next
// transmission connects again, so the user's next request works as soon as
// the gateway is back.
#include "serial/TcpSerialPort.h"

#include "serial/LanguageSlot.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelka {

bool IsTcpDevice(const char* device) {
    return device != nullptr && std::strncmp(device, "tcp:", 4) == 0;
}

namespace {

const char* Pick(const char* en, const char* de) {
    return LanguageSlot() == 1 ? de : en;
}

// Splits "tcp:HOST:PORT" and checks it; the problem in words, or empty.
std::string CheckTcpDevice(const char* device, TcpAddress& address) {
    const std::string rest = device + 4;
    std::string host;
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos)
            return Pick("IPv6 address without its closing bracket",
                        "IPv6-Adresse ohne schließende Klammer");
        if (close + 1 >= rest.size() || rest[close + 1] != ':')
            return Pick("no port given (tcp:HOST:PORT)", "kein Port angegeben (tcp:HOST:PORT)");
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos)
            return Pick("no port given (tcp:HOST:PORT)", "kein Port angegeben (tcp:HOST:PORT)");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        // An IPv6 address needs its brackets, or its last group would be
        // taken for the port.
        if (host.find(':') != std::string::npos)
            return Pick("an IPv6 address needs brackets (tcp:[ADDRESS]:PORT)",
                        "eine IPv6-Adresse braucht Klammern (tcp:[ADRESSE]:PORT)");
    }
    if (host.empty()) return Pick("no host given", "kein Host angegeben");
    for (char ch : host)
        if (static_cast<unsigned char>(ch) <= ' ' || ch == '[' || ch == ']' || ch == '/')
            return std::string(Pick("host ", "Host ")) + "'" + host + "'" +
                   Pick(" is not a valid name", " ist kein gültiger Name");
    if (port.empty()) return Pick("no port given", "kein Port angegeben");
    for (char ch : port)
        if (ch < '0' || ch > '9')
            return std::string(Pick("port ", "Port ")) + "'" + port + "'" +
                   Pick(" is not a number", " ist keine Zahl");
    // Leading zeros do not make a number larger.
    const size_t digits = port.find_first_not_of('0');
    const std::string significant = digits == std::string::npos ? "0" : port.substr(digits);
    int number = 0;
    if (significant.size() <= 5)
        for (char ch : significant)
            number = number * 10 + (ch - '0');
    if (significant.size() > 5 || number < 1 || number > 65535)
        return std::string(Pick("port ", "Port ")) + significant +
               Pick(" out of range (1 ... 65535)", " außerhalb des Bereichs (1 ... 65535)");
    address.host = host;
    address.port = number;
    return {};
}

} // namespace

bool ParseTcpDevice(const char* device, TcpAddress& address) {
    if (!IsTcpDevice(device)) return false;
    TcpAddress parsed;
    if (!CheckTcpDevice(device, parsed).empty()) return false;
    address = parsed;
    return true;
}

std::string TcpDeviceProblem(const char* device) {
    if (!IsTcpDevice(device)) return Pick("not a gateway address", "keine Gateway-Adresse");
    TcpAddress parsed;
    return CheckTcpDevice(device, parsed);
}

std::string TcpFailureText(int err) {
    switch (err) {
    case ECONNREFUSED:
        return Pick("connection refused", "Verbindung abgelehnt");
    case kTcpClosedByGateway:
    case EPIPE:
        return Pick("connection closed by the gateway", "Verbindung vom Gateway geschlossen");
    case ECONNRESET:
        return Pick("connection reset by the gateway", "Verbindung vom Gateway abgebrochen");
    case ETIMEDOUT:
        return Pick("no connection within 3 s", "keine Verbindung innerhalb von 3 s");
    case kTcpHostNotFound:
        return Pick("host not found", "Host nicht gefunden");
    case EHOSTUNREACH:
        return Pick("host unreachable", "Host nicht erreichbar");
    case ENETUNREACH:
        return Pick("network unreachable", "Netz nicht erreichbar");
    default:
        return SystemErrorText(err);
    }
}

namespace {

// Connects within the time-out; the socket (non-blocking, close-on-exec) or -1
// with *err set.
int ConnectSocket(const TcpAddress& address, int timeoutMs, int* err) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(address.port);
    const int gai = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &list);
    if (gai != 0) {
        // A name that does not resolve is a device that does not exist.
        *err = gai == EAI_SYSTEM && errno != 0 ? errno : kTcpHostNotFound;
        return -1;
    }
    const int64_t deadline = CounterNow() + int64_t{timeoutMs} * (kCounterFrequency / 1000);
    int fd = -1;
    *err = ETIMEDOUT;
    for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
        const int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                               ai->ai_protocol);
        if (s < 0) {
            *err = errno;
            continue;
        }
        int rc = ::connect(s, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            for (;;) {
                const int64_t left = deadline - CounterNow();
                if (left <= 0) {
                    *err = ETIMEDOUT;
                    break;
                }
                pollfd p{s, POLLOUT, 0};
                const int waitMs = static_cast<int>(std::min<int64_t>(left / 1000000 + 1, 100));
                const int pr = ::poll(&p, 1, waitMs);
                if (pr < 0 && errno == EINTR) continue;
                if (pr > 0) {
                    int soError = 0;
                    socklen_t len = sizeof soError;
                    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
                    rc = soError == 0 ? 0 : -1;
                    *err = soError;
                    break;
                }
            }
        } else if (rc != 0) {
            *err = errno;
        }
        if (rc == 0) {
            fd = s;
            *err = 0;
        } else {
            ::close(s);
        }
        if (CounterNow() >= deadline) break;
    }
    ::freeaddrinfo(list);
    if (fd < 0) return -1;
    // A request is a handful of bytes: it must leave at once, not wait for
    // more to fill a segment.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A gateway that vanished without a word is noticed at some point even
    // while the line is idle.
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    return fd;
}

class TcpSerialPort final : public SerialPort {
  public:
    ~TcpSerialPort() override { CloseSocket(); }

    int Open(const char* device) override {
        device_ = device;
        if (!ParseTcpDevice(device, address_)) return EINVAL;
        return Connect();
    }

    std::string FailureText(int err) const override {
        if (err == EINVAL) return TcpDeviceProblem(device_.c_str());
        return TcpFailureText(err);
    }

    bool ReadSettings() override { return true; }

    // The gateway's serial side is set up on the gateway; only the rate and
    // the character size are needed here, for the line time of a frame.
    bool Apply(const SerialLineConfig& c) override {
        const int baud = c.baud > 0 ? c.baud : 2400;
        const int bits =
            1 + std::clamp(c.dataBits, 5, 8) + (c.parity != 0 ? 1 : 0) + (c.stopBits == 1 ? 1 : 2);
        byteTicks_ = int64_t{bits} * kCounterFrequency / baud;
        return true;
    }

    void SetWriteTimeout(int msPerByte) override { msPerByte_ = msPerByte > 0 ? msPerByte : 1; }

    int Write(const uint8_t* data, int count, const std::atomic<int32_t>* abort) override {
        const int fd = fd_.load(std::memory_order_relaxed);
        if (fd < 0 || count <= 0) return 0;
        // The socket itself rarely holds anything up; the budget is the one
        // of a local port, so a gateway that stops reading does not keep the
        // job forever.
        const int64_t budgetMs = std::max<int64_t>(int64_t{msPerByte_} * count, 1000);
        const int64_t deadline = CounterNow() + budgetMs * (kCounterFrequency / 1000);
        int done = 0;
        while (done < count) {
            const ssize_t n =
                ::send(fd, data + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
            if (n > 0) {
                Clock(static_cast<int>(n));
                done += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                Lose(errno);
                break;
            }
            if (abort != nullptr && abort->load(std::memory_order_relaxed) != 0) break;
            const int64_t left = deadline - CounterNow();
            if (left <= 0) break;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left / 1000000 + 1, 10)));
        }
        return done;
    }

    int Read(uint8_t* data, int size) override {
        const int fd = fd_.load(std::memory_order_relaxed);
        if (fd < 0) return 0;
        int total = 0;
        while (total < size) {
            const ssize_t n =
                ::recv(fd, data + total, static_cast<size_t>(size - total), MSG_DONTWAIT);
            if (n > 0) {
                total += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || errno != EAGAIN) {
                // An orderly close by the gateway ends the line just as a reset does.
                Lose(n == 0 ? kTcpClosedByGateway : errno);
                return total > 0 ? total : -1;
            }
            break;
        }
        return total;
    }

    void WaitInput(int64_t deadline) override {
        WaitReadable(fd_.load(std::memory_order_relaxed), deadline);
    }

    uint32_t TakeErrors() override { return 0; } // the gateway reports no UART errors

    int InputQueue() override {
        const int fd = fd_.load(std::memory_order_relaxed);
        int n = 0;
        if (fd < 0 || ::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
        return n;
    }

    // Bytes not yet sent by the socket, or still to be clocked out by the
    // gateway at the line's rate, whichever is more.
    int OutputQueue() override {
        const int fd = fd_.load(std::memory_order_relaxed);
        if (fd < 0) return 0;
        int unsent = 0;
        if (::ioctl(fd, SIOCOUTQNSD, &unsent) != 0 || unsent < 0) unsent = 0;
        const int64_t left = lineFreeAt_ - CounterNow();
        const int64_t onLine =
            left > 0 && byteTicks_ > 0 ? (left + byteTicks_ - 1) / byteTicks_ : 0;
        return std::max<int>(unsent, static_cast<int>(std::min<int64_t>(onLine, 1 << 20)));
    }

    void PurgeInput() override {
        uint8_t scratch[4096];
        while (Read(scratch, sizeof scratch) == static_cast<int>(sizeof scratch)) {
        }
    }

    // A transparent gateway passes data only: there are no control or status
    // lines to drive or read through it.
    void SetRTS(bool) override {}
    void SetDTR(bool) override {}
    void SetBreak(bool) override {}
    uint32_t ModemLines() override { return 0; }

    int Failure() override {
        if (const int lost = lost_.load(std::memory_order_relaxed); lost != 0) return lost;
        const int fd = fd_.load(std::memory_order_relaxed);
        if (fd < 0) return 0;
        // A closed or reset connection shows as a hang-up even before a read
        // runs into it.
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL))) {
            int soError = 0;
            socklen_t len = sizeof soError;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = 0;
            // No error on the socket: the gateway closed in good order.
            Lose(soError != 0 ? soError : kTcpClosedByGateway);
        }
        return lost_.load(std::memory_order_relaxed);
    }

    bool CanReconnect() const override { return true; }
    bool EchoFree() const override { return true; }

    void Reconnect() override {
        if (lost_.load(std::memory_order_relaxed) == 0 && fd_.load(std::memory_order_relaxed) >= 0)
            return;
        CloseSocket();
        Connect();
    }

  private:
    int Connect() {
        int err = 0;
        const int fd = ConnectSocket(address_, kTcpConnectTimeoutMs, &err);
        if (fd < 0) {
            lost_.store(err != 0 ? err : EIO, std::memory_order_relaxed);
            return err != 0 ? err : EIO;
        }
        lineFreeAt_ = 0;
        fd_.store(fd, std::memory_order_relaxed);
        lost_.store(0, std::memory_order_relaxed);
        return 0;
    }

    void CloseSocket() {
        const int fd = fd_.exchange(-1, std::memory_order_relaxed);
        if (fd >= 0) ::close(fd);
    }

    // n more bytes go out on the gateway's serial side after what is queued.
    void Clock(int n) {
        const int64_t now = CounterNow();
        lineFreeAt_ = std::max(lineFreeAt_, now) + int64_t{n} * byteTicks_;
    }

    void Lose(int err) {
        int none = 0;
        lost_.compare_exchange_strong(none, err != 0 ? err : EIO, std::memory_order_relaxed);
    }

    TcpAddress address_;
    std::string device_;
    std::atomic<int> fd_{-1};
    std::atomic<int> lost_{0};
    int msPerByte_ = 1;
    int64_t byteTicks_ = 11 * kCounterFrequency / 2400;
    int64_t lineFreeAt_ = 0; // when the gateway has clocked out everything written
};

} // namespace

std::unique_ptr<SerialPort> CreateTcpSerialPort() {
    return std::make_unique<TcpSerialPort>();
}

} // namespace pelka
