// Memory of an unattended mbus-master run: "run --repeat N --export FILE"
// of a script that reads a water meter inside an export range, against
// mbus-sim --fast at 38 400 Bd, with the master's resident memory (VmRSS) sampled as it
// goes. The run keeps no transactions, so after the warm-up the memory must
// stay flat; the table shows every sample and the growth from the warm
// sample to the last one.
//
// A plain program, not a Google Benchmark: one long run whose memory is
// sampled from outside.
//
// Run (from the build folder):
//   nice -n 5 ./bench/engine/bench_master_soak            # 100 000 transactions
//   MASTER_SOAK_TRANSACTIONS=5000 ./bench/engine/bench_master_soak
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

long EnvNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

pid_t Spawn(std::vector<std::string> args, int out, int err) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
    if (err >= 0) posix_spawn_file_actions_adddup2(&fa, err, 2);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// VmRSS of a process in KiB, 0 when it is gone.
long RssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

long LinesOf(const std::string& path) {
    std::ifstream in(path);
    long n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

} // namespace

int main() {
    const long transactions = EnvNumber("MASTER_SOAK_TRANSACTIONS", 100000);
    char pattern[] = "/tmp/bench-master-soak-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    const std::string script = dir + "/read.MBS", out = dir + "/out.txt",
                      exported = dir + "/export.txt";
    std::ofstream(script, std::ios::binary) << "1|||\r\n5|1||\r\n";
    // The water meter of the pair at 38 400 Bd, as bench_soak runs its
    // meter: the answer window then costs a few milliseconds, not 190.
    const std::string meters = dir + "/pair38400.ini";
    {
        std::ifstream pair(QP_SOURCE_DIR "/tools/mbus-sim/meters/pair.ini");
        std::ofstream out(meters);
        for (std::string line; std::getline(pair, line);) {
            out << line << '\n';
            if (line.rfind("[pair", 0) == 0) out << "baud = 38400\n";
        }
    }

    // The simulator prints its device on its first line.
    int simOut[2];
    if (pipe(simOut) != 0) return 1;
    const int devNull = open("/dev/null", O_WRONLY);
    const pid_t sim =
        Spawn({QP_SIM_PATH, "--fast", QP_SOURCE_DIR "/tools/mbus-sim/meters/pair.ini"}, simOut[1],
              devNull);
    close(simOut[1]);
    std::string device;
    for (char c; read(simOut[0], &c, 1) == 1 && c != '\n';)
        device += c;
    if (sim < 0 || device.empty()) {
        std::fprintf(stderr, "mbus-sim did not start\n");
        return 1;
    }

    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = std::chrono::steady_clock::now();
    const pid_t master =
        Spawn({QP_MASTER_PATH, "--port", device, "--baud", "38400", "--dead-time", "0", "--repeat",
               std::to_string(transactions), "--export", exported, "run", script},
              outFd, devNull);
    if (master < 0) return 1;

    std::printf("transactions  seconds  VmRSS KiB\n");
    const long step = std::max(transactions / 20, 1L);
    long next = step, warmKb = 0, lastKb = 0, peakKb = 0;
    for (;;) {
        int status = 0;
        if (waitpid(master, &status, WNOHANG) == master) break;
        const long done = LinesOf(out) - 1;
        const long kb = RssKb(master);
        peakKb = std::max(peakKb, kb);
        if (done >= next && kb > 0) {
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%12ld  %7.0f  %9ld\n", done, s, kb);
            std::fflush(stdout);
            if (warmKb == 0 && done >= transactions / 10) warmKb = kb;
            lastKb = kb;
            next += step;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    struct stat st {};
    stat(exported.c_str(), &st);
    std::printf("warm %ld KiB, last sample %ld KiB, growth %ld KiB, peak %ld KiB; export %lld "
                "bytes\n",
                warmKb, lastKb, lastKb - warmKb, peakKb, static_cast<long long>(st.st_size));
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
