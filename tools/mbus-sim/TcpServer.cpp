/*
 * Runs the gateway between a TCP master and the pseudo-terminal. Listen resolves the parsed
 * HOST:PORT, binds the first address that accepts and records the "tcp:HOST:PORT" name. Start puts
 * the line into raw mode at the gateway rate and launches Run on a thread, and Stop sets the flag
 * and joins it. Run polls the listening socket, the line and the single client. It queues the
 * master's bytes for the line at the time the serial side would clock them out. It queues each
 * byte read from the line for the master one byte time apart, starting one byte time after the
 * request has left. The destructor stops the thread before it closes the listening socket.
 */
#include "TcpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace mbussim {
namespace {

// Uses the monotonic clock, so the pacing deadlines do not move when the wall clock is set.
int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

const char* Pick(int lang, const char* en, const char* de) {
    return lang == 1 ? de : en;
}

// Any rate not listed, 2400 included, maps to B2400.
speed_t SpeedCode(int baud) {
    switch (baud) {
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return B2400;
    }
}

// Writes everything to a descriptor that may be non-blocking; false when the
// other side is gone.
bool SendAll(int fd, const uint8_t* data, size_t n, bool socket) {
    size_t done = 0;
    // Gives up one second after the start, so a reader that has stalled cannot hold the relay
    // loop. A partial write then returns false through the final comparison.
    const int64_t giveUp = NowNs() + 1000000000;
    while (done < n && NowNs() < giveUp) {
        // MSG_NOSIGNAL makes a closed socket report an error instead of raising SIGPIPE.
        const ssize_t w = socket ? send(fd, data + done, n - done, MSG_NOSIGNAL)
                                 : write(fd, data + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            // On EAGAIN, EINTR or a zero-byte write, it waits up to 10 ms for room and then
            // retries.
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
    return done == n;
}

std::string PeerText(const sockaddr_storage& peer) {
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, host, sizeof host, port,
                sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    return std::string(host) + ":" + port;
}

} // namespace

// A bracketed host ends at "]", which must be followed by ":". Otherwise the text is split at the
// last colon, and a host that still contains a colon is rejected. For example, "[::1]:502" gives
// host "::1" and port 502, while "::1:502" fails.
bool ParseListenAddress(const std::string& text, std::string& host, int& port) {
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host.find(':') != std::string::npos) return false;
    }
    // Allowing at most five digits keeps the number within int range before the 65535 check;
    // "99999" is read and then rejected. Port 0 is accepted.
    if (host.empty() || portText.empty() || portText.size() > 5) return false;
    int number = 0;
    for (char ch : portText) {
        if (ch < '0' || ch > '9') return false;
        number = number * 10 + (ch - '0');
    }
    if (number > 65535) return false;
    port = number;
    return true;
}

const char* TcpUsage(int lang) {
    return Pick(
        lang,
        "  --tcp HOST:PORT  serve the bus through a TCP gateway on HOST:PORT (PORT 0: any free\n"
        "                   port); the first output line is then tcp:HOST:PORT\n"
        "  --baud N         baud rate of the gateway's serial side (2400)\n"
        "  --tcp-close-after N  the gateway drops the connection once after N bytes to the\n"
        "                   master\n",
        "  --tcp HOST:PORT  den Bus über ein TCP-Gateway an HOST:PORT anbieten (PORT 0: ein\n"
        "                   freier Port); die erste Ausgabezeile ist dann tcp:HOST:PORT\n"
        "  --baud N         Baudrate der seriellen Seite des Gateways (2400)\n"
        "  --tcp-close-after N  das Gateway trennt die Verbindung einmal nach N Bytes an den\n"
        "                   Master\n");
}

TcpServer::TcpServer(TcpOptions options) : options_(std::move(options)) {}

TcpServer::~TcpServer() {
    Stop();
    if (listenFd_ >= 0) close(listenFd_);
}

bool TcpServer::Listen(std::string& error) {
    const int lang = options_.lang;
    std::string host;
    int port = 0;
    char text[512];
    if (!ParseListenAddress(options_.listen, host, port)) {
        std::snprintf(text, sizeof text,
                      Pick(lang, "--tcp %s: expected HOST:PORT", "--tcp %s: HOST:PORT erwartet"),
                      options_.listen.c_str());
        error = text;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, and the host may be a name or a literal, so the lookup can
    // return IPv4 and IPv6 candidates.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (const int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); gai != 0) {
        std::snprintf(text, sizeof text, Pick(lang, "--tcp %s: %s", "--tcp %s: %s"),
                      options_.listen.c_str(), gai_strerror(gai));
        error = text;
        return false;
    }
    // Holds the errno of the last failed candidate for the message. EADDRNOTAVAIL remains only if
    // no attempt set it.
    int err = EADDRNOTAVAIL;
    // The loop stops at the first candidate that both binds and listens. Backlog 4 still lets Run
    // close extra connections, since it keeps only one master.
    for (addrinfo* ai = list; ai != nullptr && listenFd_ < 0; ai = ai->ai_next) {
        const int s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0) {
            err = errno;
            continue;
        }
        // A gateway restarted at once must get its port back.
        const int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(s, ai->ai_addr, ai->ai_addrlen) == 0 && listen(s, 4) == 0) {
            listenFd_ = s;
        } else {
            err = errno;
            close(s);
        }
    }
    freeaddrinfo(list);
    if (listenFd_ < 0) {
        std::snprintf(
            text, sizeof text,
            Pick(lang, "--tcp %s: cannot listen: %s", "--tcp %s: kein Empfang möglich: %s"),
            options_.listen.c_str(), std::strerror(err));
        error = text;
        return false;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // With port 0 the kernel chooses the port, so the real one is read back from the bound socket.
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &len);
    char numeric[NI_MAXHOST] = {};
    char boundPort[NI_MAXSERV] = {};
    getnameinfo(reinterpret_cast<const sockaddr*>(&bound), len, numeric, sizeof numeric, boundPort,
                sizeof boundPort, NI_NUMERICHOST | NI_NUMERICSERV);
    // The master names the gateway as it was given (a name stays a name),
    // with the port that was really bound.
    const bool v6 = host.find(':') != std::string::npos;
    // IPv6 literals get their brackets back. For example, host "::1" with 40123 bound gives
    // "tcp:[::1]:40123".
    address_ = "tcp:" + (v6 ? "[" + host + "]" : host) + ":" + boundPort;
    return true;
}

void TcpServer::Start(int line) {
    line_ = line;
    // The gateway's serial side: raw, at its rate.
    termios t{};
    if (tcgetattr(line_, &t) == 0) {
        cfmakeraw(&t);
        // cfmakeraw clears parity, so PARENB is set again to give the 11-bit character that Run's
        // byte time assumes. CLOCAL ignores the modem lines.
        t.c_cflag |= PARENB | CLOCAL | CREAD;
        cfsetspeed(&t, SpeedCode(options_.baud));
        tcsetattr(line_, TCSANOW, &t);
    }
    // The line is non-blocking, so Run's read and SendAll's write return instead of stalling the
    // loop.
    fcntl(line_, F_SETFL, fcntl(line_, F_GETFL) | O_NONBLOCK);
    // Clearing stop_ before creating the thread lets a Start after Stop run again.
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void TcpServer::Stop() {
    stop_ = true;
    // Run checks the flag at least every 50 ms, the longest poll timeout.
    if (thread_.joinable()) thread_.join();
}

void TcpServer::Run() {
    const int lang = options_.lang;
    // One character on the gateway's serial side: start, 8 data, parity, stop.
    const int64_t byteTime = 11 * int64_t{1000000000} / (options_.baud > 0 ? options_.baud : 2400);
    int client = -1;
    long sentToMaster = 0;
    // With closeAfter at zero or below, no drop is ever due.
    bool dropDone = options_.closeAfter <= 0;
    struct Pending {
        int64_t due;
        std::vector<uint8_t> bytes;
    };
    std::deque<Pending> pending;
    // The time when the master's bytes queued so far will have left the serial side.
    int64_t lineFree = 0;
    // The bus's bytes on their way to the master: a meter answers no earlier
    // than 11 bit times after the request's last byte has left the gateway,
    // and the gateway forwards each byte once its UART has received it, at
    // the serial rate, whatever pace the bus behind it keeps (--fast).
    struct Out {
        int64_t due;
        uint8_t value;
    };
    std::deque<Out> toMaster;
    // answerFrom is the earliest time a bus byte may reach the master. lastOut is the due time of
    // the last byte queued for it.
    int64_t answerFrom = 0;
    int64_t lastOut = 0;
    std::vector<uint8_t> buf(4096);

    // Discards both queues with the connection, so nothing from one master reaches the next.
    auto drop = [&](const char* why) {
        if (client < 0) return;
        close(client);
        client = -1;
        pending.clear();
        toMaster.clear();
        std::fprintf(stderr, "%s\n", why);
    };
    // Caps the poll timeout at the time left until a due time, adding 1 ms so poll does not wake
    // just before it. For example, 3.2 ms left gives 4 ms, and an overdue time gives 0.
    auto wait = [](int64_t due, int timeoutMs) {
        const int64_t left = due - NowNs();
        return left <= 0 ? 0 : std::min(timeoutMs, static_cast<int>(left / 1000000 + 1));
    };

    while (!stop_) {
        int timeoutMs = 50;
        if (!pending.empty()) timeoutMs = wait(pending.front().due, timeoutMs);
        // Each call takes the minimum with the current timeout, so the sooner of the two due times
        // wins.
        if (!toMaster.empty()) timeoutMs = wait(toMaster.front().due, timeoutMs);
        pollfd p[3] = {{listenFd_, POLLIN, 0}, {line_, POLLIN, 0}, {client, POLLIN, 0}};
        // Without a client, only the first two entries are polled, so the -1 descriptor is never
        // passed.
        const int count = client >= 0 ? 3 : 2;
        // Any poll error other than an interrupted call ends the relay.
        if (poll(p, static_cast<nfds_t>(count), timeoutMs) < 0 && errno != EINTR) break;

        if (p[0].revents & POLLIN) {
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            const int s = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (s >= 0 && client >= 0) {
                // The serial line has room for one master only.
                close(s);
            } else if (s >= 0) {
                const int on = 1;
                setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                client = s;
                std::fprintf(stderr,
                             Pick(lang, "mbus-sim: master connected from %s\n",
                                  "mbus-sim: Master verbunden von %s\n"),
                             PeerText(peer).c_str());
            }
        }

        // Hang-up and error events also lead to recv, so a closed or failed connection shows up
        // through its return value.
        if (count == 3 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = recv(client, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n > 0) {
                // The gateway clocks the bytes out at its rate, after what it
                // still has to send; the bus counts each frame's line time
                // from the moment its first byte goes out.
                const int64_t now = NowNs();
                // For example, at 2400 baud, 10 bytes arriving on a free line start now. lineFree
                // becomes now + 45.8 ms and answerFrom now + 50.4 ms.
                const int64_t start = std::max(lineFree, now);
                lineFree = start + n * byteTime;
                answerFrom = lineFree + byteTime;
                pending.push_back({start, std::vector<uint8_t>(buf.begin(), buf.begin() + n)});
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                drop(Pick(lang, "mbus-sim: master disconnected", "mbus-sim: Master getrennt"));
            }
        }

        // Chunks go to the line in arrival order, each once its start time has come.
        while (!pending.empty() && pending.front().due <= NowNs()) {
            SendAll(line_, pending.front().bytes.data(), pending.front().bytes.size(), false);
            pending.pop_front();
        }

        if (p[1].revents & POLLIN) {
            const ssize_t n = read(line_, buf.data(), buf.size());
            // Without a master the bus's bytes go nowhere, as on a gateway.
            const int64_t now = NowNs();
            // Each byte is due no sooner than now, than answerFrom and than one byte time after
            // the previous byte. At 2400 baud, a 3-byte answer read at once leaves at answerFrom,
            // then 4.58 ms and 9.17 ms later.
            for (ssize_t i = 0; i < n && client >= 0; ++i) {
                const int64_t due = std::max({now, answerFrom, lastOut + byteTime});
                toMaster.push_back({due, buf[static_cast<size_t>(i)]});
                lastOut = due;
            }
        }

        std::vector<uint8_t> out;
        // All bytes that are due are gathered into one send.
        while (!toMaster.empty() && toMaster.front().due <= NowNs()) {
            out.push_back(toMaster.front().value);
            toMaster.pop_front();
        }
        if (!out.empty() && client >= 0) {
            size_t give = out.size();
            // For example, with closeAfter 100, sentToMaster 95 and 10 bytes due, only 5 are sent
            // and then the connection is dropped. dropDone keeps this to once per Run.
            const bool dropNow =
                !dropDone && sentToMaster + static_cast<long>(give) >= options_.closeAfter;
            if (dropNow) give = static_cast<size_t>(options_.closeAfter - sentToMaster);
            if (!SendAll(client, out.data(), give, true)) {
                drop(Pick(lang, "mbus-sim: master disconnected", "mbus-sim: Master getrennt"));
            } else {
                sentToMaster += static_cast<long>(give);
                if (dropNow) {
                    dropDone = true;
                    drop(Pick(lang, "mbus-sim: gateway dropped the connection",
                              "mbus-sim: Gateway hat die Verbindung getrennt"));
                }
            }
        }
    }
    // Only the client is closed here; the destructor closes the listening socket.
    if (client >= 0) close(client);
}

} // namespace mbussim
