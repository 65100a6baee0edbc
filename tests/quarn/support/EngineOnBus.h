// The transaction engine without a window on the virtual bus: mbus-sim on a
// pseudo-terminal mapped to a port number, the real protocol object, a
// transaction store and the test's own host, ticked as the window's timer
// ticks it.
#pragma once

#include "../../support/SimProcess.h"
#include "config/ComParameterSet.h"
#include "engine/BusLine.h"
#include "engine/TransactionEngine.h"
#include "pelka/Pelka.h"
#include "presentation/TransactionStore.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace qptest {

// The COM set a user starts with, on a pseudo-terminal: no echo to wait
// for, so no dead time.
inline quarn::ComParameterSet PtyComSet(int port, int retries = 3, int baud = 2400) {
    quarn::ComParameterSet set = quarn::DefaultComSet(0);
    set.COMPort = port;
    set.Baudrate = baud;
    set.Databits = 8;
    set.Stopbits = 1;
    set.Parity = 1;
    set.RTS = 0;
    set.DTR = 0;
    set.DeadTime = 0;
    set.Retries = retries;
    return set;
}

// Ticks the engine until it stops, sleeping until each tick is due as the
// command-line master does; false when it still runs after `seconds`.
// eachTick runs before every tick.
inline bool TickUntilStopped(quarn::TransactionEngine& engine, int seconds,
                             const std::function<void()>& eachTick = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    quarn::TransactionEngine::Tick t{false, quarn::kArmPeriod};
    while (std::chrono::steady_clock::now() < end) {
        quarn::SleepUntilDue(engine.Line(), t);
        if (eachTick) eachTick();
        t = engine.OnTick();
        if (t.stopped) return true;
    }
    return false;
}

// The fixture: the engine with its line, store and the test's host; the
// simulator, when a test starts one, goes after the line is closed.
template <typename Host> class EngineOnBus : public ::testing::Test {
  protected:
    void SetUp() override { PelkaResetGlobals(); }
    void TearDown() override {
        line_.Close();
        if (port_ > 0) MBSetPortDevice(port_, nullptr);
    }

    // The line on device (the simulator's when empty) with set.
    bool Open(const quarn::ComParameterSet& set, bool repeater = false, std::string device = {}) {
        if (device.empty()) device = sim_.Device();
        port_ = set.COMPort;
        MBSetPortDevice(port_, device.c_str());
        return line_.Activate(set, repeater).comOn;
    }
    // Arms the engine with one request and ticks it to its end.
    bool Run(quarn::RequestKind kind, int address, quarn::EngineRunner* runner = nullptr,
             int seconds = 30) {
        quarn::RequestFields f;
        f.address = address;
        return engine_.Arm(kind, f, runner) && TickUntilStopped(engine_, seconds);
    }

    SimProcess sim_;
    quarn::BusLine line_;
    quarn::TransactionStore store_;
    Host host_;
    quarn::TransactionEngine engine_{line_, store_, host_};

  private:
    int port_ = 0;
};

} // namespace qptest
