// The real mbus-master process against the real virtual bus served through
// its TCP gateway on loopback (mbus-sim --tcp).
#include "../../support/FakeGateway.h"
#include "../../support/SimProcess.h"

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

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const std::string kMeters = QP_SOURCE_DIR "/tests/quarn/engine/meters/engine.ini";

struct Result {
    int status = -1;
    std::string out, err;
};

Result Exec(std::vector<std::string> args) {
    Result r;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    if (spawned == 0) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((fds[0].fd >= 0 || fds[1].fd >= 0) && std::chrono::steady_clock::now() < until) {
            if (poll(fds, 2, 100) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0)
                    fds[i].fd = -1;
                else
                    (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    close(out[0]);
    close(err[0]);
    return r;
}

// One mbus-sim, its messages dropped; its first output line is the device or
// the gateway's address.
class Sim : public qptest::SimProcess {
  public:
    explicit Sim(std::vector<std::string> options) {
        options.push_back(kMeters);
        Start(options, true);
    }
};

// With the settings a user starts with: the dead time of 11 bit times,
// three attempts.
Result Master(const std::string& port, std::vector<std::string> commands) {
    std::vector<std::string> args = {MBUS_MASTER_EXE, "--port", port};
    args.insert(args.end(), commands.begin(), commands.end());
    return Exec(args);
}

// A loopback port nobody listens on.
int ClosedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

TEST(MbusMasterTcp, GatewayGivesTheSameAnswersAsThePseudoTerminal) {
    Sim pty({});
    Sim tcp({"--tcp", "127.0.0.1:0"});
    ASSERT_EQ(tcp.Device().rfind("tcp:127.0.0.1:", 0), 0u) << tcp.Device();
    // The heat meter, and the water meter whose answer announces more records.
    const std::vector<std::string> commands = {"read", "1", "read", "2", "nke", "1"};
    const Result overPty = Master(pty.Device(), commands);
    const Result overTcp = Master(tcp.Device(), commands);
    ASSERT_EQ(overPty.status, 0) << overPty.err;
    ASSERT_EQ(overTcp.status, 0) << overTcp.err;
    EXPECT_EQ(overTcp.out, overPty.out);
    EXPECT_NE(overTcp.out.find("QHX"), std::string::npos) << overTcp.out;
}

// Bytes that are no answer fail the request after its attempts and are
// named; a primary search does not count the address as present.
TEST(MbusMasterTcp, NoiseFromTheGatewayIsNoAnswer) {
    const struct {
        std::vector<uint8_t> reply;
        const char* text;
    } cases[] = {
        {{0x20}, "unexpected byte 20h ERROR (3 attempts)"},
        {{0x1B, 0x1B, 0x1B, 0x31, 0x0D}, "unexpected bytes 1B 1B 1B 31 0D ERROR (3 attempts)"},
        {{0x1B, 0x1B, 0x1B, 0x13, 0x0D}, "unexpected bytes 1B 1B 1B 13 0D ERROR (3 attempts)"},
        {{0x15}, "unexpected byte 15h ERROR (3 attempts)"},
        {{0x16, 0x00}, "unexpected bytes 16 00 ERROR (3 attempts)"},
        {{0x1B, 0x1B, 0x1B, 0x16, 0x00}, "unexpected bytes 1B 1B 1B 16 00 ERROR (3 attempts)"},
    };
    for (const auto& c : cases) {
        qptest::FakeGateway gateway(c.reply);
        const Result r = Master(gateway.Address(), {"nke", "1"});
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_EQ(r.err, std::string("mbus-master: SND_NKE:  C=40  A=01: ") + c.text + "\n");
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(gateway.Requests(), 3);
    }
    qptest::FakeGateway gateway({0x20});
    const Result scan = Master(gateway.Address(), {"scan", "--primary", "1-1"});
    EXPECT_EQ(scan.status, 1) << scan.err;
    EXPECT_EQ(gateway.Requests(), 3); // the SND_NKE's attempts, no REQ_UD2
}

// The port box's reasons for a gateway, in the user's words.
TEST(MbusMasterTcp, GatewayThatCannotBeOpenedIsNamedWithTheReason) {
    const std::string refused = "tcp:127.0.0.1:" + std::to_string(ClosedPort());
    const struct {
        std::string port;
        std::string reason;
    } cases[] = {
        {refused, "connection refused"},
        {"tcp:no-such-host.invalid:10001", "host not found"},
        {"tcp:127.0.0.1:70000", "port 70000 out of range (1 ... 65535)"},
        {"tcp:127.0.0.1", "no port given (tcp:HOST:PORT)"},
    };
    for (const auto& c : cases) {
        const Result r = Master(c.port, {"read", "1"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "mbus-master: cannot open " + c.port + ": " + c.reason + "\n");
        EXPECT_TRUE(r.out.empty());
    }
}

// The gateway drops the connection after 10 bytes of the first answer; it
// keeps listening, and the next run reads the meter.
TEST(MbusMasterTcp, GatewayClosingMidAnswerIsNamedAndTheNextRunWorks) {
    Sim tcp({"--tcp", "127.0.0.1:0", "--tcp-close-after", "10"});
    ASSERT_FALSE(tcp.Device().empty());
    Result r = Master(tcp.Device(), {"read", "1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "mbus-master: " + tcp.Device() + ": connection closed by the gateway\n");
    EXPECT_TRUE(r.out.empty()) << r.out;

    r = Master(tcp.Device(), {"read", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("QHX"), std::string::npos) << r.out;
}

} // namespace
