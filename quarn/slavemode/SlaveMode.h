// Slave mode: Quarn plays one M-Bus meter on the line. The meter's identity
// and answer data come from the slave-mode settings; Pelka's MBSlaveValues
// decides whether a frame is meant for it and builds its RSP_UD. The session
// is a runner on the transaction engine: it listens every millisecond,
// answers through the engine's slave hooks and ends only with Break. It
// writes nothing into the transmission list.
//
// Use from a window (or any other owner of the engine timer):
//   SlaveMode slave(line, host);                 // once, next to the engine
//   if (slave.Start(engine, settings)) start the engine timer (kArmPeriod);
//   tick the engine as for any request; Break is engine.RequestBreak();
//   the host hears SlaveModeEnded() when Break has taken effect.
#pragma once

#include "config/ComParameterSet.h"
#include "config/Settings.h"
#include "engine/TransactionEngine.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class MBSlaveValues;
struct MBSlaveComSet;

namespace quarn {

class BusLine;

// Most answer-data bytes taken from the settings text.
inline constexpr int kSlaveDataMaxBytes = 512;
// The answer offset slave mode listens with: a master may stay silent for
// long, and Break is only seen when a listening window closes.
inline constexpr int kSlaveListenTimeoutOffset = 2000; // ms

// The answer data text as bytes: every pair of hexadecimal digits is one
// byte, a digit without a partner is the low half of a byte on its own, any
// other character is skipped; at most kSlaveDataMaxBytes bytes.
std::vector<uint8_t> SlaveDataBytes(std::string_view text);

// Fills the values object from the settings: identity, answer header, the
// texts (cut to their widths), the packed part lengths as stored (not
// recomputed from the text) and the answer data in a buffer of the text's
// length plus 20 bytes. When that buffer cannot be had the packed length is
// 0 and the answer carries no data.
void FillSlaveValues(MBSlaveValues& values, const SlaveModeSettings& settings);

// The set slave mode runs on: the active set with TO 2000 ms and the UART
// FIFO off, everything else unchanged.
ComParameterSet SlaveListenSet(const ComParameterSet& active);

// The COM set record and the values object's copy of it have the same
// fields; these move one into the other.
void CopyComSet(const ComParameterSet& from, MBSlaveComSet& to);
void CopyComSet(const MBSlaveComSet& from, ComParameterSet& to);

// What slave mode needs from its owner: the COM set in use and a way to
// open it again after slave mode changed it (start, baud-rate change, end).
class SlaveModeHost {
  public:
    virtual ~SlaveModeHost() = default;
    // The set the line was opened with; nullptr while COM is off.
    virtual ComParameterSet* CurrentComSet() = 0;
    // Opens the current set again with its present values.
    virtual void ReopenComSet() = 0;
    // Break took effect: the saved set is back and open, the engine is in
    // master mode and idle. The window puts its Mode menu on "M-Bus &Master".
    virtual void SlaveModeEnded() {}
};

// A host for a line that is not the window's: one set of its own, opened on
// the given line (the command line and the tests).
class SingleSetSlaveHost : public SlaveModeHost {
  public:
    SingleSetSlaveHost(BusLine& line, const ComParameterSet& set) : line_(line), set_(set) {}
    ComParameterSet* CurrentComSet() override { return &set_; }
    void ReopenComSet() override;
    void SlaveModeEnded() override { ++ended_; }
    const ComParameterSet& Set() const { return set_; }
    int EndedCount() const { return ended_; }

  private:
    BusLine& line_;
    ComParameterSet set_;
    int ended_ = 0;
};

class SlaveMode : public EngineRunner {
  public:
    SlaveMode(BusLine& line, SlaveModeHost& host);
    ~SlaveMode() override;
    SlaveMode(const SlaveMode&) = delete;
    SlaveMode& operator=(const SlaveMode&) = delete;

    // Enters slave mode: refused (false, nothing changed) while the engine
    // runs or the line is busy. Otherwise the values object is filled from
    // the settings, the engine is armed to listen in slave mode, the current
    // set is saved and reopened with TO 2000 ms and the FIFO off, and the
    // listening clip plays. The caller then starts the engine timer.
    bool Start(TransactionEngine& engine, const SlaveModeSettings& settings);
    bool Active() const { return values_ != nullptr; }
    // The emulated meter while slave mode runs, nullptr outside it.
    const MBSlaveValues* Values() const { return values_.get(); }
    // The bytes of the last answer this slave started (E5h or the RSP_UD).
    const std::vector<uint8_t>& LastAnswer() const { return lastAnswer_; }

    // --- engine hooks ---
    RunnerStep NextStep(TransactionEngine& engine) override;
    RunnerStep AfterTransaction(TransactionEngine& engine,
                                const TransactionResult& result) override;
    bool PlaysSlave() const override { return true; }
    Listening Received(TransactionEngine& engine, const SlaveReception& reception) override;
    Listening AnswerSent(TransactionEngine& engine) override;
    void Stopped(TransactionEngine& engine) override;

  private:
    // Whether the frame is this slave's to answer; starts the answer.
    bool Answered(TransactionEngine& engine, const SlaveReception& reception);
    bool Answer(TransactionEngine& engine, const uint8_t* bytes, int length);

    BusLine& line_;
    SlaveModeHost& host_;
    std::unique_ptr<MBSlaveValues> values_;
    std::vector<uint8_t> lastAnswer_;
};

} // namespace quarn
