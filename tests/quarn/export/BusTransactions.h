// Transactions as the program records them: the transaction engine with the
// real protocol object against the virtual bus (mbus-sim), filling a
// TransactionStore as the main window's engine does.
#pragma once

#include "../support/EngineOnBus.h"
#include "../support/QuietHost.h"

#include <string>
#include <vector>

namespace exporttest {

// The engine on the virtual bus, one retry, recording into store.
class BusRun {
  public:
    static constexpr int kPort = 12;
    explicit BusRun(quarn::TransactionStore& store) : store_(store) {
        PelkaResetGlobals();
        if (!sim_.Start({"--fast", QP_SOURCE_DIR "/tests/quarn/export/meters/export.ini"})) return;
        MBSetPortDevice(kPort, sim_.Device().c_str());
        open_ = line_.Activate(qptest::PtyComSet(kPort, 1), false).comOn;
    }
    ~BusRun() {
        line_.Close();
        MBSetPortDevice(kPort, nullptr);
    }
    bool Open() const { return open_; }
    // Arms the engine and ticks it to its end.
    bool Run(quarn::RequestKind kind, int address) {
        quarn::RequestFields f;
        f.address = address;
        return engine_.Arm(kind, f, nullptr) && qptest::TickUntilStopped(engine_, 30);
    }

  private:
    qptest::SimProcess sim_;
    quarn::TransactionStore& store_;
    quarn::BusLine line_;
    qptest::QuietHost host_;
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
    return bus.Run(quarn::RequestKind::ReqUd2, 1) && bus.Run(quarn::RequestKind::SndNke, 1) &&
           bus.Run(quarn::RequestKind::ReqUd2, 50) && bus.Run(quarn::RequestKind::ReqUd2, 4) &&
           bus.Run(quarn::RequestKind::ReqUd2, 9);
}

} // namespace exporttest
