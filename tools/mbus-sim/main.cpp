// mbus-sim: a virtual M-Bus segment on a pseudo-terminal. The master program
// opens the device printed on the first line of standard output (or the
// --link path); the meters of the meter file answer it.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Bus.h"
#include "MeterFile.h"
#include "Modem.h"
#include "Repeater.h"
#include "TcpServer.h"
#include "Texts.h"

namespace mbussim {
int ReadLineRate(int fd);
}

using namespace mbussim;

namespace {

volatile sig_atomic_t gStop = 0;

void OnSignal(int) {
    gStop = 1;
}

// A meter's UART sends an answer's bytes back to back. A simulator that the
// scheduler holds up in the middle of an answer leaves a gap on the line,
// and at 38 400 Bd a master takes a gap of 4 ms for the answer's end. So the
// bus asks for real-time scheduling, below the priority of a master's line
// workers, and runs as before where that is refused. It only ever sleeps in
// ppoll between its bytes.
void PaceAsAWire() {
    sched_param param{};
    param.sched_priority =
        (sched_get_priority_min(SCHED_FIFO) + sched_get_priority_max(SCHED_FIFO)) / 2;
    sched_setscheduler(0, SCHED_FIFO, &param);
}

int64_t Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Message(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

std::string Format(const char* fmt, const char* a, const char* b = "") {
    char buf[1024];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// The pseudo-terminal a link points to; "" when it is not a link to one.
std::string PtyLinkTarget(const std::string& path) {
    char target[256];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return {};
    target[n] = '\0';
    return std::strncmp(target, "/dev/pts/", 9) == 0 ? std::string(target) : std::string();
}

// The running mbus-sim that holds the pseudo-terminal device (a simulator
// keeps its side of the terminal open for its whole run), 0 when none does.
// A terminal number is reused once its simulator has gone, so the device
// existing is not enough: it may now belong to anybody.
pid_t SimHolding(const std::string& device) {
    struct stat dev {};
    if (stat(device.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode)) return 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    pid_t holder = 0;
    while (holder == 0) {
        const dirent* e = readdir(proc);
        if (e == nullptr) break;
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
        const std::string base = std::string("/proc/") + e->d_name;
        char comm[64] = {};
        const int cfd = open((base + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
        if (cfd < 0) continue;
        const ssize_t n = read(cfd, comm, sizeof comm - 1);
        close(cfd);
        if (n <= 0 || std::strcmp(comm, "mbus-sim\n") != 0) continue;
        DIR* fds = opendir((base + "/fd").c_str());
        if (fds == nullptr) continue;
        while (const dirent* f = readdir(fds)) {
            struct stat st {};
            if (f->d_name[0] != '.' && stat((base + "/fd/" + f->d_name).c_str(), &st) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == dev.st_rdev) {
                holder = static_cast<pid_t>(pid);
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return holder;
}

// Makes path a symbolic link to device. An existing entry is replaced only when
// it is itself a link to a pseudo-terminal left behind by an earlier run, not
// one that a running simulator still serves.
bool MakeLink(const std::string& path, const std::string& device, int lang) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        const std::string old = S_ISLNK(st.st_mode) ? PtyLinkTarget(path) : std::string();
        if (old.empty()) {
            Message(Format(Tx(Text::LinkExists, lang), path.c_str()));
            return false;
        }
        if (const pid_t other = SimHolding(old)) {
            char text[1024];
            std::snprintf(text, sizeof text, Tx(Text::LinkInUse, lang), path.c_str(), old.c_str(),
                          static_cast<int>(other));
            Message(text);
            return false;
        }
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            Message(Format(Tx(Text::LinkFailed, lang), path.c_str(), std::strerror(errno)));
            return false;
        }
    }
    if (symlink(device.c_str(), path.c_str()) != 0) {
        Message(Format(Tx(Text::LinkFailed, lang), path.c_str(), std::strerror(errno)));
        return false;
    }
    return true;
}

void RemoveLink(const std::string& path, const std::string& device) {
    char target[256];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return;
    target[n] = '\0';
    if (device == target) unlink(path.c_str()); // only while it is still ours
}

// Writes everything, waiting briefly when the terminal's input queue is full;
// what a master does not read within a second is lost, as on a real line.
void WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    const int64_t giveUp = Now() + 1000000000;
    while (done < bytes.size() && !gStop && Now() < giveUp) {
        const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string linkPath, meterFile;
    BusOptions options;
    ModemOptions modemOptions;
    RepeaterOptions repeater;
    TcpOptions tcp;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--link" && i + 1 < argc) {
            linkPath = argv[++i];
        } else if (arg == "--fast") {
            options.fast = true;
        } else if (arg == "--repeater" || arg.rfind("--repeater=", 0) == 0) {
            if (!ParseRepeaterOptions(arg.size() > 11 ? arg.substr(11) : "", repeater)) {
                std::fputs(Tx(Text::Usage, options.lang), stderr);
                return 2;
            }
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--tcp" && i + 1 < argc) {
            tcp.listen = argv[++i];
        } else if ((arg == "--baud" || arg == "--tcp-close-after") && i + 1 < argc) {
            const long value = std::atol(argv[++i]);
            if (value <= 0) {
                std::fputs(Tx(Text::Usage, options.lang), stderr);
                return 2;
            }
            if (arg == "--baud")
                tcp.baud = static_cast<int>(value);
            else
                tcp.closeAfter = value;
        } else if (arg == "--modem") {
            modemOptions.enabled = true;
        } else if ((arg == "--modem-delay" || arg == "--modem-guard") && i + 1 < argc) {
            const int ms = std::atoi(argv[++i]);
            (arg == "--modem-delay" ? modemOptions.connectDelayMs : modemOptions.guardMs) =
                ms < 0 ? 0 : ms;
            modemOptions.enabled = true;
        } else if (arg == "--modem-result" && i + 1 < argc) {
            if (!ParseModemResult(argv[++i], modemOptions.result)) {
                std::fputs(Tx(Text::Usage, 0), stderr);
                return 2;
            }
            modemOptions.enabled = true;
        } else if (arg == "--lang" && i + 1 < argc) {
            const std::string l = argv[++i];
            if (l != "en" && l != "de") {
                std::fputs(Tx(Text::Usage, 0), stderr);
                return 2;
            }
            options.lang = l == "de" ? 1 : 0;
        } else if (arg == "--version") {
            std::puts("mbus-sim " QP_VERSION);
            return 0;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(Tx(Text::Usage, options.lang), stdout);
            std::fputs(ModemUsage(options.lang), stdout);
            std::fputs(RepeaterUsage(options.lang), stdout);
            std::fputs(TcpUsage(options.lang), stdout);
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && meterFile.empty()) {
            meterFile = arg;
        } else {
            std::fputs(Tx(Text::Usage, options.lang), stderr);
            return 2;
        }
    }
    const int lang = options.lang;
    if (meterFile.empty()) {
        std::fputs(Tx(Text::Usage, lang), stderr);
        return 2;
    }

    std::vector<MeterConfig> meters;
    std::string error;
    std::vector<std::string> warnings;
    if (!LoadMeterFile(meterFile, lang, meters, error, warnings)) {
        Message(error);
        return 2;
    }
    for (const auto& w : warnings)
        Message(w);

    // The gateway's port is taken before anything is printed, so that the
    // first line can name it.
    tcp.fast = options.fast;
    tcp.lang = lang;
    TcpServer gateway(tcp);
    if (!tcp.listen.empty()) {
        if (!gateway.Listen(error)) {
            Message(error);
            return 4;
        }
    }

    if (!options.fast) PaceAsAWire();

    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        Message(Format(Tx(Text::PtyFailed, lang), std::strerror(errno)));
        return 1;
    }
    // Raw line until the master programs its own settings; the simulator keeps
    // this side open so that a master closing and reopening causes no hang-up.
    termios t{};
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= PARENB | CLOCAL | CREAD;
        cfsetspeed(&t, B2400);
        tcsetattr(slave, TCSANOW, &t);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!linkPath.empty() && !MakeLink(linkPath, name, lang)) {
        close(slave);
        close(master);
        return 3;
    }

    // Over TCP the master names the gateway; the terminal is its serial side.
    std::printf("%s\n", tcp.listen.empty() ? name : gateway.Address().c_str());
    std::fflush(stdout);
    if (!tcp.listen.empty()) gateway.Start(slave);
    char started[512];
    std::snprintf(started, sizeof started, Tx(Text::Started, lang), static_cast<int>(meters.size()),
                  name);
    Message(started);

    Bus meterBus(meters, options);
    // Without --repeater the front passes everything straight to the bus.
    Repeater bus(meterBus, meters, repeater, options);
    Modem modem(modemOptions);
    std::vector<uint8_t> buf(4096), toBus;
    while (!gStop) {
        const int64_t now = Now();
        int64_t wake = now + 200000000;
        const int64_t due = bus.NextDue();
        if (due >= 0 && due < wake) wake = due;
        const int64_t idle = bus.NextIdleCheck();
        if (idle >= 0 && idle < wake) wake = idle;
        const int64_t modemDue = modemOptions.enabled ? modem.NextDue() : -1;
        if (modemDue >= 0 && modemDue < wake) wake = modemDue;
        const int64_t wait = wake > now ? wake - now : 0;
        timespec ts{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
        pollfd p{master, POLLIN, 0};
        const int pr = ppoll(&p, 1, &ts, nullptr);
        if (pr > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(master, buf.data(), buf.size());
            if (n > 0 && modemOptions.enabled) {
                toBus.clear();
                modem.FromMaster(buf.data(), static_cast<size_t>(n), Now(), ReadLineRate(slave),
                                 toBus);
                if (!toBus.empty())
                    bus.Receive(toBus.data(), toBus.size(), Now(), ReadLineRate(slave));
            } else if (n > 0) {
                bus.Receive(buf.data(), static_cast<size_t>(n), Now(), ReadLineRate(slave));
            } else if (n < 0 && errno == EIO) {
                usleep(10000); // nobody on the other side right now
            }
        } else if (pr > 0 && (p.revents & (POLLHUP | POLLERR))) {
            usleep(10000);
        }
        bus.Idle(Now());
        std::vector<uint8_t> out = bus.TakeDue(Now());
        if (modemOptions.enabled) {
            modem.Tick(Now());
            if (!modem.DataMode()) out.clear(); // no call: the meters' answers reach nobody
            const std::vector<uint8_t> reply = modem.TakeReply(Now());
            out.insert(out.end(), reply.begin(), reply.end());
            for (const std::string& line : modem.TakeTrace())
                if (options.trace) std::printf("%s\n", line.c_str());
        }
        for (const std::string& line : bus.TakeTrace())
            std::printf("%s\n", line.c_str());
        if (options.trace) std::fflush(stdout);
        if (!out.empty()) WriteAll(master, out);
    }

    gateway.Stop();
    if (!linkPath.empty()) RemoveLink(linkPath, name);
    close(slave);
    close(master);
    Message(Tx(Text::Stopped, lang));
    return 0;
}
