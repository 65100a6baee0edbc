// mbus-sim as a child process, for every test that needs the virtual bus: it
// is started, its first output line (the master's device, or the gateway's
// address with --tcp) is awaited, and it is stopped with SIGTERM as a user
// would stop it. By the first line a --link is in place.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qptest {

// A sample bus of mbus-sim's meters folder.
inline std::string SampleBus(const std::string& name) {
    return QP_SOURCE_DIR "/tools/mbus-sim/meters/" + name;
}

class SimProcess {
  public:
    SimProcess() = default;
    // Starts at once; Device() is empty when the simulator did not come up.
    explicit SimProcess(const std::vector<std::string>& args) { Start(args); }
    ~SimProcess() { Stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // args are mbus-sim's arguments, the meter file last. Its messages go to
    // the test's standard error unless quiet.
    bool Start(const std::vector<std::string>& args, bool quiet = false) {
        Stop();
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        // A trace is read only when a test asks for it; the simulator must
        // not block on a full pipe meanwhile.
        fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (quiet) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> all = {QP_SIM_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        out_ = out[0];
        if (pid_ > 0 && ReadLine(device_, 5000)) return true;
        device_.clear();
        return false;
    }

    // SIGTERM and wait: the simulator removes its link on the way out.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0) close(out_);
        out_ = -1;
        buffer_.clear();
    }

    const std::string& Device() const { return device_; }
    pid_t Pid() const { return pid_; }

    // The next output line (the trace with --trace), waiting up to waitMs;
    // 0 takes only what has already arrived.
    bool ReadLine(std::string& line, int waitMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                buffer_.erase(0, end + 1);
                return true;
            }
            if (out_ < 0) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, left > 0 ? static_cast<int>(left) : 0) <= 0) {
                if (left <= 0) return false;
                continue;
            }
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string device_, buffer_;
};

// A copy of a meter file in a temporary folder with every meter listening at
// one rate. A search that is not about timing runs at 38400 Bd on both ends:
// the master's answer window (330 bit times + TO) is then mostly its offset,
// so a silent pattern costs tens of milliseconds instead of the 188 ms of a
// 2400 Bd line. Only flat files (no includes) are rewritten.
class MeterFileAtRate {
  public:
    MeterFileAtRate(const std::string& source, int baud) {
        char dir[] = "/tmp/qp-meters-XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        dir_ = dir;
        path_ = dir_ + "/" + source.substr(source.find_last_of('/') + 1);
        std::ifstream in(source);
        std::ofstream out(path_);
        for (std::string line; std::getline(in, line);) {
            const size_t key = line.find_first_not_of(" \t");
            if (key != std::string::npos && line.compare(key, 4, "baud") == 0) continue;
            out << line << '\n';
            if (line.rfind('[', 0) == 0) out << "baud = " << baud << '\n';
        }
    }
    ~MeterFileAtRate() {
        if (!path_.empty()) std::remove(path_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    MeterFileAtRate(const MeterFileAtRate&) = delete;
    MeterFileAtRate& operator=(const MeterFileAtRate&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string dir_, path_;
};

} // namespace qptest
