// Transactions as the program records them: the transaction engine with the
// real protocol object against the virtual bus (mbus-sim), filling a
// TransactionStore as the main window's engine does.
#pragma once

#include "config/ComParameterSet.h"
#include "engine/BusLine.h"
#include "engine/TransactionEngine.h"
#include "pelka/Pelka.h"
#include "presentation/TransactionStore.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace exporttest {

// mbus-sim as a child process on the export tests' meters; its first output
// line is its device.
class Sim {
  public:
    Sim() {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<std::string> args = {QP_SIM_PATH, "--fast",
                                             QP_SOURCE_DIR "/tests/quarn/export/meters/export.ini"};
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = fdopen(out[0], "r");
        char line[512] = {};
        if (out_ && fgets(line, sizeof line, out_)) device_ = line;
        while (!device_.empty() && (device_.back() == '\n' || device_.back() == '\r'))
            device_.pop_back();
    }
    ~Sim() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) fclose(out_);
    }
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;
    const std::string& Device() const { return device_; }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::string device_;
};

struct QuietHost : quarn::EngineHost {
    void EngineBusy(bool) override {}
    void ShowAttempt(int) override {}
    void ShowStatus(const std::string&) override {}
    void PlayClip(quarn::Clip) override {}
    void ShowRecords(const std::vector<quarn::RecordRow>&) override {}
    void AddListLine(const quarn::ListLine&) override {}
};

// The engine on the virtual bus, one retry, recording into store.
class BusRun {
  public:
    static constexpr int kPort = 12;
    explicit BusRun(quarn::TransactionStore& store) : store_(store) {
        PelkaResetGlobals();
        quarn::ComParameterSet set = quarn::DefaultComSet(0);
        set.COMPort = kPort;
        set.Baudrate = 2400;
        set.Databits = 8;
        set.Stopbits = 1;
        set.Parity = 1;
        set.RTS = 0;
        set.DTR = 0;
        set.DeadTime = 0; // a pseudo-terminal has no echo
        set.Retries = 1;
        MBSetPortDevice(kPort, sim_.Device().c_str());
        open_ = line_.Activate(set, false).comOn;
    }
    ~BusRun() {
        line_.Close();
        MBSetPortDevice(kPort, nullptr);
    }
    bool Open() const { return open_; }
    // Arms and ticks the engine until it stops, as the window's timer does.
    bool Run(quarn::RequestKind kind, int address) {
        quarn::RequestFields f;
        f.address = address;
        if (!engine_.Arm(kind, f, nullptr)) return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int period = quarn::kArmPeriod;
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(period));
            const quarn::TransactionEngine::Tick t = engine_.OnTick();
            if (t.stopped) return true;
            period = t.periodMs;
        }
        return false;
    }

  private:
    Sim sim_;
    quarn::TransactionStore& store_;
    quarn::BusLine line_;
    QuietHost host_;
    quarn::TransactionEngine engine_{line_, store_, host_};
    bool open_ = false;
};

// The transactions every export test works on, in this order: REQ_UD2 to the
// heat meter (12 records), SND_NKE to it (E5), REQ_UD2 to an empty address
// (time-out), REQ_UD2 to the fixed-structure meter, REQ_UD2 to the meter
// with manufacturer data.
inline bool RecordSampleTransactions(quarn::TransactionStore& store) {
    BusRun bus(store);
    if (!bus.Open()) return false;
    return bus.Run(quarn::ReqUd2, 1) && bus.Run(quarn::SndNke, 1) && bus.Run(quarn::ReqUd2, 50) &&
           bus.Run(quarn::ReqUd2, 4) && bus.Run(quarn::ReqUd2, 9);
}

} // namespace exporttest
