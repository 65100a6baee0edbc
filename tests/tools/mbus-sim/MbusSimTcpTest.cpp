// mbus-sim's TCP gateway as a master sees it from a plain socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// Starts the mbus-sim executable on a meter file with a TCP listen option and checks two things
// from plain sockets. The first is that only one master connection is served at a time and that a
// REQ_UD2 short frame gets a long-frame answer. The second is that an unusable listen address ends
// the process with exit code 4 and a message. Sim spawns the process with its standard output and
// error on pipes and takes the first output line, which carries the listening address. Connect and
// ReadFor then talk to that port.
extern char** environ;

namespace {

const std::string kMeters = QP_SOURCE_DIR "/tests/quarn/engine/meters/engine.ini";

// Runs mbus-sim with the options; first output line and standard error.
struct Sim {
    // If either pipe fails, the constructor returns with pid and both descriptors still -1.
    // Otherwise it collects the first line for up to 5 s, without the newline, and stops early at
    // end of output.
    explicit Sim(std::vector<std::string> options) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        std::vector<std::string> args = {MBUS_SIM_EXE};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(kMeters);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // A failed spawn leaves pid at -1, so the destructor sends no signal.
        if (posix_spawn(&pid, MBUS_SIM_EXE, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent must close its write ends, or reads would never see end of file after the
        // child exits.
        close(out[1]);
        close(err[1]);
        outFd = out[0];
        errFd = err[0];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (char c; std::chrono::steady_clock::now() < until;) {
            pollfd p{outFd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            if (read(outFd, &c, 1) != 1 || c == '\n') break;
            first += c;
        }
    }
    ~Sim() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        close(outFd);
        close(errFd);
    }
    // Waiting blocks until the child ends. The result is -1 if a signal ended it, and clearing pid
    // keeps the destructor from signalling a reaped process.
    int Wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // This reads until end of file, so it blocks while the child runs; call it after Wait.
    std::string Errors() {
        std::string text;
        char buf[512];
        for (ssize_t n; (n = read(errFd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }
    pid_t pid = -1;
    int outFd = -1, errFd = -1;
    std::string first;
};

int Connect(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return s;
}

// Bytes that arrive within the time; stops early on the peer's close.
std::vector<uint8_t> ReadFor(int s, int ms, bool* closed) {
    std::vector<uint8_t> bytes;
    *closed = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        uint8_t buf[256];
        const ssize_t n = recv(s, buf, sizeof buf, 0);
        // A recv result of 0 is the peer's orderly close, and an error counts as closed too.
        if (n <= 0) {
            *closed = true;
            break;
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

TEST(MbusSimTcp, OneMasterAtATimeIsServed) {
    // Port 0 lets the system pick a free port, which the first output line then reports.
    Sim sim({"--tcp", "127.0.0.1:0", "--fast"});
    ASSERT_EQ(sim.first.rfind("tcp:127.0.0.1:", 0), 0u) << sim.first;
    const int port = std::stoi(sim.first.substr(14));
    const int first = Connect(port);
    const int second = Connect(port);
    bool closed = false;
    EXPECT_TRUE(ReadFor(second, 2000, &closed).empty());
    EXPECT_TRUE(closed); // the gateway's line is taken

    // This is a short frame with C 7Bh and A 01h, checksum 7Bh+01h=7Ch, then the stop byte 16h.
    const uint8_t reqUd2[] = {0x10, 0x7B, 0x01, 0x7C, 0x16};
    ASSERT_EQ(send(first, reqUd2, sizeof reqUd2, 0), 5);
    const std::vector<uint8_t> answer = ReadFor(first, 1500, &closed);
    EXPECT_FALSE(closed);
    ASSERT_GE(answer.size(), 9u);
    EXPECT_EQ(answer[0], 0x68);
    // In a long frame 68 L L 68 C A, index 5 holds the address.
    EXPECT_EQ(answer[5], 0x01); // address
    EXPECT_EQ(answer.back(), 0x16);
    close(first);
    close(second);
}

TEST(MbusSimTcp, AddressThatCannotBeListenedOn) {
    // 70000 lies outside the 16-bit port range.
    for (const char* bad : {"nonsense", "127.0.0.1:70000"}) {
        Sim sim({"--tcp", bad});
        EXPECT_EQ(sim.Wait(), 4) << bad;
        EXPECT_EQ(sim.Errors(), std::string("--tcp ") + bad + ": expected HOST:PORT\n");
        EXPECT_TRUE(sim.first.empty());
    }
}

} // namespace
