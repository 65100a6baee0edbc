// The transaction engine: one object that runs every request on the bus, one
// step per tick. Its owner arms it with a request, ticks it when it asks to
// be ticked and tells it to break; what the user is to see goes out through
// EngineHost. What follows a transaction beyond the request itself (a search,
// a repeat button, a script, slave mode) is an EngineRunner plugged in.
#pragma once

#include "base/ProgramMode.h"
#include "base/RequestRecord.h"
#include "engine/Engine.h"
#include "pelka/MBLayer2.h"
#include "presentation/AnswerFormat.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class MBTelegram;

namespace quarn {

class BusLine;
class TransactionStore;
class TransactionEngine;

// The request fields of the main window, taken when a request starts.
struct RequestFields {
    int address = 0;            // address spin position (0 ... 255; else 254 goes out)
    std::string ciText = "51";  // normalised CI field
    bool difChecked = false;    // DIF box
    std::string difText = "0F"; // normalised DIF field
    // User data after CI (and DIF) of SND_UD: the parsed data field after the
    // bytes of a selected predefined command.
    std::vector<uint8_t> commandData;
    // What the SND_UD text shows after "  Data=".
    std::string dataText;
    SelectionFields selection; // normalised secondary-address fields
    int searchByte = 0;        // selection CI and byte order
    // Raw bytes for RawHex, the prepared data of KeyWrapSndUd.
    std::vector<uint8_t> rawData;
    // The engine's own follow-ups of REQ_UD1/REQ_UD2 (FollowUpKind): another
    // REQ_UD2 on DIF 1Fh, a REQ_UD1 on the access demand bit.
    bool autoReqUd2OnDif1F = true;
    bool autoReqUd1OnAcd = true;
};

// One line of the transmission list.
struct ListLine {
    int64_t lineNumber = 0; // 1-based; the list row is lineNumber - 1
    std::string time;       // hh:mm:ss of arming
    int attempt = 0;        // attempts the transaction took
    std::string request;
    std::string answer;
    int icon = -1;
    bool failed = false; // no usable answer after the attempts
};

// What the engine shows. The window implements it with its widgets, the
// command-line master with text on a terminal, tests with a recorder.
class EngineHost {
  public:
    virtual ~EngineHost() = default;
    // Armed (true) until stopped (false).
    virtual void EngineBusy(bool busy) = 0;
    // A send step made attempt `attempt` of the transaction.
    virtual void ShowAttempt(int attempt) = 0;
    virtual void ShowStatus(const std::string& text) = 0;
    virtual void PlayClip(Clip clip) = 0;
    // The decoded records of the last answer (empty: cleared).
    virtual void ShowRecords(const std::vector<RecordRow>& rows) = 0;
    // A finished transaction while the list is in use (not while logging).
    virtual void AddListLine(const ListLine& line) = 0;
    // The bytes one attempt put on the line (frame-count bit and test
    // corruptions included); nothing for the listen kinds.
    virtual void RequestSent(const std::vector<uint8_t>& bytes) { (void)bytes; }
    // One attempt's answer, decoded (before retry or list line).
    virtual void AnswerEvaluated(const MBTelegram& answer, int attempt) {
        (void)answer;
        (void)attempt;
    }
    // A finished transaction, listed or logged: its request (none when it
    // kept no request record) and its answer (none for a broadcast nobody
    // answered).
    virtual void TransactionEnded(const RequestRecord* request, MBTelegram* answer) {
        (void)request;
        (void)answer;
    }
    // The port failed under the line; reason in words.
    virtual void LineLost(const std::string& reason) { (void)reason; }
    // The log file could not be written.
    virtual void LogFailed(const std::string& path) { (void)path; }
};

// What a runner tells the engine at one of its decision points.
struct RunnerStep {
    enum Action {
        Send,     // the send step transmits the current request kind
        Continue, // a step without bus traffic: ask the runner again
        Wait,     // ask again after waitMs
        Stop,     // the engine stops
    } action = Stop;
    int waitMs = kSequencerPeriod;
};

// A runner's wait for a moment of its own (a delay, the pause between
// repetitions): in slices of at most one sequencer period, so that a Break
// is seen within one, the last slice ending on the moment (rounded up to the
// next millisecond, never before it).
RunnerStep RunnerWaitUntil(std::chrono::steady_clock::time_point until);

// The outcome of a finished transaction, for the runner's decision.
struct TransactionResult {
    RequestKind kind = RequestKind::ReqUd2;
    bool success = false;
    bool breakRequested = false;
    int address = 0;                       // frame address
    int receiveResult = MBL2_RESULT_ERROR; // ReceiveTelegram's result
    bool busActivity = false;              // any byte or a line error other than time-out
    const MBTelegram* answer = nullptr;
    // An attempt of the transaction got bytes that were no answer (garbled,
    // overlapping, noise), even if a later attempt was answered.
    bool garbledAttempt = false;
};

// What slave mode's listening step brought (ReceiveTelegram's result other
// than 255, with what it returned).
struct SlaveReception {
    int result = MBL2_RESULT_ERROR;
    uint8_t c = 0, a = 0, ci = 0;
    const uint8_t* frame = nullptr; // the received frame from its first start byte
    int32_t length = 0;
    bool busActivity = false; // any byte arrived
};

// A sequence that builds on the engine: a slave search, a repeat button, a
// script, slave mode. The engine asks it at the decision points of the
// transaction cycle; without a runner the engine stops there. The engine
// decides nothing by request kind beyond its own follow-ups (FollowUpKind):
// whatever else comes next is the runner's answer.
class EngineRunner {
  public:
    virtual ~EngineRunner() = default;
    // A runner that owns the engine between transactions (a script): the
    // engine hands over instead of stopping when a transaction ends.
    virtual bool HoldsEngine() const { return false; }
    // Before a send step the runner is in charge of: it may set the next
    // request (engine.SetRequest), wait, or stop.
    virtual RunnerStep NextStep(TransactionEngine& engine) = 0;
    // After the list line of every transaction the engine does not follow
    // up itself.
    virtual RunnerStep AfterTransaction(TransactionEngine& engine,
                                        const TransactionResult& result) = 0;
    // Break was pressed: true when the runner goes on after it and needs a
    // second press to stop (the Break button then stays usable).
    virtual bool BreakTakesSecondPress(const TransactionEngine& engine) const {
        (void)engine;
        return false;
    }
    // The engine stopped (Break or the end of the runner's work).
    virtual void Stopped(TransactionEngine& engine) { (void)engine; }
    // Whether the answer of the transaction under way goes to the slave
    // list as it is decoded. A search that first confirms what answered
    // lists it itself (TransactionEngine::SlaveList).
    virtual bool ListsAnswer(const TransactionEngine& engine) const {
        (void)engine;
        return true;
    }

    // A runner that plays a slave on the line (slave mode): the engine's
    // send steps are listening windows polled every millisecond, without a
    // clip or a request record, and what arrives goes to Received instead
    // of being evaluated as an answer.
    virtual bool PlaysSlave() const { return false; }
    // What follows a listening step or an answer of a runner that plays a
    // slave.
    enum class Listening {
        Again,         // listen again at once
        AnswerLeaving, // an answer was started: listen once it has left the line
        Stop,          // the engine stops
    };
    // A listening step ended with something other than "not ready".
    virtual Listening Received(TransactionEngine& engine, const SlaveReception& reception) {
        (void)engine;
        (void)reception;
        return Listening::Again;
    }
    // The answer Received started has left the line.
    virtual Listening AnswerSent(TransactionEngine& engine) {
        (void)engine;
        return Listening::Again;
    }
};

class TransactionEngine {
  public:
    TransactionEngine(BusLine& line, TransactionStore& store, EngineHost& host);

    // Result of a tick: the engine wants the next tick after periodMs, or it
    // stopped (and wants none until it is armed again). onLine: it waits for
    // a job of the line, and wants the tick as soon as the job ends
    // (BusLine::WakeHandle), periodMs being only the bound.
    struct Tick {
        bool stopped = false;
        int periodMs = 0;
        bool onLine = false;
    };

    // Arms a transaction; false (nothing changed) while the engine runs or
    // the line is busy or held by another client (the status then says by
    // whom). The engine holds the line until it stops. The runner, when given, is plugged in until
    // the engine stops.
    bool Arm(RequestKind kind, const RequestFields& fields, EngineRunner* runner = nullptr);
    // Arms slave mode's listening with its runner (one that PlaysSlave): no
    // transaction is counted, since slave mode writes no list lines.
    // False (nothing changed) while the engine runs or the line is busy.
    bool ArmSlaveListen(EngineRunner& runner);
    // Arms a runner that holds the engine (a script) without a transaction of
    // its own: the runner's NextStep decides first, and only the steps that
    // send count a line. False (nothing changed) while the engine runs or the
    // line is busy.
    bool ArmRunner(EngineRunner& runner, const RequestFields& fields);
    // One step (or several that do not touch the line). A tick that comes
    // before a runner's wait is over only says how long the rest is, unless
    // Break was pressed.
    Tick OnTick();
    // Break: the engine reacts at its next decision point. Returns whether
    // the Break button stays usable (a primary search that goes on to the
    // secondary part takes a second press).
    bool RequestBreak();
    // A search that goes on to its secondary part after a Break forgets it.
    void ClearBreak() { breakRequested_ = false; }
    // Every identified long-frame answer of any request goes to this list
    // (nullptr: none).
    void SetSlaveList(SlaveListSink* sink) { slaveList_ = sink; }
    SlaveListSink* SlaveList() const { return slaveList_; }

    // For runners: the next request and a new transaction.
    void SetRequest(RequestKind kind) { kind_ = kind; }
    RequestFields& Fields() { return fields_; }
    const RequestFields& Fields() const { return fields_; }
    // Counts a new transaction (line number, time) with the attempt reset.
    void BeginTransaction(bool clearStatus);

    // --- state ---
    bool Running() const { return phase_ != EnginePhase::Idle; }
    EnginePhase Phase() const { return phase_; }
    RequestKind Kind() const { return kind_; }
    int Attempt() const { return attempt_; }
    int64_t LineNumber() const { return lineNumber_; }
    bool BreakRequested() const { return breakRequested_; }
    const std::string& StatusText() const { return statusText_; }
    const std::string& RequestText() const { return requestText_; }
    // The stamp of the current transaction: dd.mm.yyyy and hh:mm:ss.
    const std::string& DateText() const { return dateText_; }
    const std::string& TimeText() const { return timeText_; }

    // The line the engine works on (what the last reception brought).
    const BusLine& Line() const { return line_; }
    BusLine& Line() { return line_; }
    // For runners that show progress of their own (slave mode).
    void PlayClip(Clip clip) { host_.PlayClip(clip); }

    // The list was emptied: numbering starts again.
    void ResetLineNumber() { lineNumber_ = 0; }
    void SetMode(ProgramMode mode) { mode_ = mode; }
    ProgramMode Mode() const { return mode_; }

  private:
    enum class Step { Continue, Timer, Stopped };
    bool TakeLine(RequestKind kind);
    Step SendStep();
    Step AnswerStep();
    bool PlayingSlave() const { return runner_ && runner_->PlaysSlave(); }
    Step SlaveAnswerLeaving();
    Step WaitForLine();
    Step AfterListening(EngineRunner::Listening next);
    Step ListenAgain(EnginePhase phase);
    Step AfterListLine(bool success, int address, int r);
    Step RunnerDecides(RunnerStep step);
    Step Stop();
    void Stamp();
    void SetStatus(const std::string& text);
    void WriteListLine(bool failed);

    BusLine& line_;
    TransactionStore& store_;
    EngineHost& host_;
    EngineRunner* runner_ = nullptr;
    SlaveListSink* slaveList_ = nullptr;

    EnginePhase phase_ = EnginePhase::Idle;
    RequestKind kind_ = RequestKind::ReqUd2;
    RequestFields fields_;
    ProgramMode mode_ = ProgramMode::Master;
    int attempt_ = 0;
    int64_t lineNumber_ = 0;
    bool breakRequested_ = false;
    // The runner decides before the next send step (repeat waits, scripts).
    bool runnerDecidesNext_ = false;
    bool busActivity_ = false;
    bool garbledAttempt_ = false; // of the transaction under way
    int periodMs_ = 0;
    bool onLine_ = false;
    // When the runner's wait is over (time_point{}: no wait).
    std::chrono::steady_clock::time_point runnerDue_{};
    std::string statusText_;
    std::string requestText_;
    std::vector<uint8_t> sendData_;
    std::string timeText_, dateText_;
    int64_t moment_ = 0; // the same, in milliseconds since the epoch
    std::vector<RecordRow> rows_;
};

// For hosts without an event loop (the command-line master, tests): sleeps
// until the tick after `tick` is due, periodMs later or, when the engine
// waits on the line, as soon as the line's job ends. A signal that is
// handled meanwhile ends the sleep too; ticking early does no harm.
void SleepUntilDue(BusLine& line, const TransactionEngine::Tick& tick);

// The answer text of a broadcast that got no answer: a broadcast is never
// answered, so its silence is not an error.
inline constexpr const char* kBroadcastNoAnswerText = "Broadcast: no answer expected";

} // namespace quarn
