/*
 * Runs the engine as a state machine over EnginePhase, stepped by OnTick from the host's timer. An
 * Arm call takes the line for LineClient::Engine, stores the kind and fields and enters Send.
 * SendStep puts a frame on the line through MBLayer2 and moves to Answer. AnswerStep evaluates the
 * reception into the store's telegram, then retries, fails or succeeds, writes the list line, and
 * asks FollowUpKind and then the EngineRunner, if there is one, what comes next. A runner that
 * holds the engine is asked for its NextStep whenever the engine would go idle. OnTick's Tick
 * tells how long the host may sleep and whether a line job is pending, which SleepUntilDue turns
 * into a plain sleep or a ppoll on the line's wake handle.
 */
#include "engine/TransactionEngine.h"

#include "base/HexInput.h"
#include "engine/BusLine.h"
#include "pelka/MBLayer2.h"
#include "pelka/MBLayer7.h"
#include "pelka/MBTelegram.h"
#include "presentation/TransactionStore.h"

#include <algorithm>
#include <poll.h>
#include <time.h>

namespace quarn {

namespace {

using Clock = std::chrono::steady_clock;

int CeilMs(Clock::duration d) {
    // Rounds up, so a wait of 1.2 ms becomes 2 ms and a tick never comes early.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(d).count());
}

// How a refusal names what the engine is doing.
const char* HolderName(RequestKind kind) {
    switch (kind) {
    case RequestKind::SearchNke:
    case RequestKind::SearchSelect:
        return "slave search";
    case RequestKind::SlaveListen:
        return "slave mode";
    case RequestKind::ScriptBookkeeping:
        return "script";
    case RequestKind::RepeatReqUd2:
    case RequestKind::RepeatSndUd:
        return "repeated requests";
    default:
        return "request";
    }
}

} // namespace

RunnerStep RunnerWaitUntil(Clock::time_point until) {
    // Example: a due time already past gives 1 ms, 20 ms ahead gives 20, and 200 ms ahead is cut
    // to 50, so the runner is asked again at least every sequencer period.
    return {RunnerStep::Wait, std::clamp(CeilMs(until - Clock::now()), 1, kSequencerPeriod)};
}

void SleepUntilDue(BusLine& line, const TransactionEngine::Tick& tick) {
    // Example: 100 ms becomes 0 s and 100000000 ns; a negative period sleeps 0.
    const int64_t ns = int64_t{std::max(tick.periodMs, 0)} * 1000000;
    const timespec span{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    // Without a pending line job, or without an eventfd, there is nothing to wake on, so the full
    // period is slept.
    if (!tick.onLine || line.WakeHandle() < 0) {
        nanosleep(&span, nullptr);
        return;
    }
    pollfd wake{line.WakeHandle(), POLLIN, 0};
    // A wake ends the wait early, and the counter is cleared so the next ppoll waits again.
    if (ppoll(&wake, 1, &span, nullptr) > 0) line.TakeWakes();
}

TransactionEngine::TransactionEngine(BusLine& line, TransactionStore& store, EngineHost& host)
    : line_(line), store_(store), host_(host) {}

bool TransactionEngine::TakeLine(RequestKind kind) {
    // An engine that is already running refuses a second arm without touching the line.
    if (phase_ != EnginePhase::Idle) return false;
    if (line_.Acquire(LineClient::Engine, HolderName(kind))) return true;
    // Another client's turn: whoever started this learns why nothing
    // happens. A job still running with no holder is refused silently.
    if (line_.HeldByOther(LineClient::Engine)) SetStatus(line_.RefusalText());
    return false;
}

void TransactionEngine::Stamp() {
    const auto clock = std::chrono::system_clock::now();
    // moment_ is milliseconds since the epoch, and the time and date texts come from the same
    // instant in local time.
    moment_ =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch()).count();
    const std::time_t now = std::chrono::system_clock::to_time_t(clock);
    std::tm local{};
    localtime_r(&now, &local);
    timeText_ = RequestTimeText(local);
    dateText_ = RequestDateText(local);
}

void TransactionEngine::SetStatus(const std::string& text) {
    statusText_ = text;
    host_.ShowStatus(text);
}

bool TransactionEngine::Arm(RequestKind kind, const RequestFields& fields, EngineRunner* runner) {
    if (!TakeLine(kind)) return false;
    // A device that vanished is opened again for the next request once it
    // is back; while it is still missing the request fails with the reason.
    line_.ReopenIfLost();
    kind_ = kind;
    fields_ = fields;
    runner_ = runner;
    phase_ = EnginePhase::Send;
    host_.EngineBusy(true);
    attempt_ = 0;
    SetStatus(std::string());
    ++lineNumber_;
    Stamp();
    // The armed request goes out on the first tick without asking the runner.
    runnerDecidesNext_ = false;
    return true;
}

bool TransactionEngine::ArmSlaveListen(EngineRunner& runner) {
    if (!TakeLine(RequestKind::SlaveListen)) return false;
    // Unlike Arm, this takes no line number or time stamp, leaves the fields as they were and does
    // not reopen a lost device.
    kind_ = RequestKind::SlaveListen;
    runner_ = &runner;
    phase_ = EnginePhase::Send;
    host_.EngineBusy(true);
    attempt_ = 0;
    SetStatus(std::string());
    runnerDecidesNext_ = false;
    return true;
}

bool TransactionEngine::ArmRunner(EngineRunner& runner, const RequestFields& fields) {
    if (!TakeLine(RequestKind::ScriptBookkeeping)) return false;
    line_.ReopenIfLost();
    kind_ = RequestKind::ScriptBookkeeping;
    fields_ = fields;
    runner_ = &runner;
    phase_ = EnginePhase::Send;
    host_.EngineBusy(true);
    attempt_ = 0;
    Stamp();
    // The first tick asks the runner's NextStep instead of sending.
    runnerDecidesNext_ = true;
    return true;
}

bool TransactionEngine::RequestBreak() {
    breakRequested_ = true;
    // The return is the runner's BreakTakesSecondPress answer, or false when there is no runner.
    return runner_ && runner_->BreakTakesSecondPress(*this);
}

// Starts a follow-up within the same arm, with a new line number and stamp, attempts counted from
// 0, and the store flushed.
void TransactionEngine::BeginTransaction(bool clearStatus) {
    attempt_ = 0;
    phase_ = EnginePhase::Send;
    if (clearStatus) SetStatus(std::string());
    ++lineNumber_;
    Stamp();
    store_.Flush();
}

TransactionEngine::Step TransactionEngine::Stop() {
    phase_ = EnginePhase::Idle;
    breakRequested_ = false;
    // Clearing the due time keeps a stale runner wait from holding back the next arm.
    runnerDue_ = {};
    EngineRunner* runner = runner_;
    runner_ = nullptr;
    // Free before the runner's end: what it starts then (slave mode's return
    // to master mode) must find the line free.
    line_.Release(LineClient::Engine);
    if (runner) runner->Stopped(*this);
    host_.EngineBusy(false);
    return Step::Stopped;
}

TransactionEngine::Tick TransactionEngine::OnTick() {
    if (phase_ == EnginePhase::Idle) return {true, 0};
    if (runnerDue_ != Clock::time_point{}) {
        // Woken early (the line ended a job of someone else's): the runner
        // is asked again when its wait is over, or at once after a Break.
        const Clock::time_point now = Clock::now();
        // Example: woken 30 ms into a 50 ms wait, the tick returns 20 ms and the runner is not
        // asked.
        if (now < runnerDue_ && !breakRequested_) return {false, CeilMs(runnerDue_ - now)};
        runnerDue_ = {};
    }
    // Steps that do not touch the line follow each other within one tick;
    // the bound only guards against a runner that never sends nor waits.
    for (int guard = 0; guard < 1000; ++guard) {
        Step s;
        // Each step starts off-line; only WaitForLine sets onLine_, which the Tick passes on.
        onLine_ = false;
        if (phase_ == EnginePhase::Idle) {
            // A runner that holds the engine is asked for its next step instead of the engine
            // stopping, for example after a script's bookkeeping step.
            if (runner_ && runner_->HoldsEngine()) {
                runnerDecidesNext_ = true;
                phase_ = EnginePhase::Send;
                continue;
            }
            s = Stop();
        } else if (phase_ == EnginePhase::Send) {
            if (runnerDecidesNext_ && runner_)
                s = RunnerDecides(runner_->NextStep(*this));
            else
                s = SendStep();
        } else if (phase_ == EnginePhase::Answer) {
            s = AnswerStep();
        } else {
            s = SlaveAnswerLeaving();
        }
        if (s == Step::Stopped) return {true, 0};
        if (s == Step::Timer) return {false, periodMs_, onLine_};
    }
    // The guard ran out, so the engine comes back after 1 ms instead of spinning within this tick.
    return {false, kArmPeriod};
}

TransactionEngine::Step TransactionEngine::RunnerDecides(RunnerStep step) {
    switch (step.action) {
    case RunnerStep::Send:
        phase_ = EnginePhase::Send;
        runnerDecidesNext_ = false;
        return Step::Continue;
    case RunnerStep::Continue:
        phase_ = EnginePhase::Send;
        runnerDecidesNext_ = true;
        return Step::Continue;
    case RunnerStep::Wait:
        phase_ = EnginePhase::Send;
        runnerDecidesNext_ = true;
        // Example: a Wait of 0 ms waits the 50 ms sequencer period, and runnerDue_ lets an early
        // wake-up return only the rest of it.
        periodMs_ = step.waitMs > 0 ? step.waitMs : kSequencerPeriod;
        runnerDue_ = Clock::now() + std::chrono::milliseconds(periodMs_);
        return Step::Timer;
    case RunnerStep::Stop:
        break;
    }
    // Stop, and any value outside the switch, end the engine.
    return Stop();
}

TransactionEngine::Step TransactionEngine::SendStep() {
    const bool slave = PlayingSlave();
    if (!slave) host_.PlayClip(ClipSending);
    // The phase moves to Answer before anything is sent, so the next step evaluates the answer
    // unless the kind is script bookkeeping.
    ++attempt_;
    // garbledAttempt_ covers all attempts of one transaction, so it is reset only with the first.
    if (attempt_ == 1) garbledAttempt_ = false;
    phase_ = EnginePhase::Answer;
    host_.ShowAttempt(attempt_);
    const int spin = fields_.address;
    const uint8_t a = static_cast<uint8_t>(FrameAddress(spin));
    const int poll = slave ? kSlavePollPeriod : kPollPeriod;
    MBLayer2* l2 = line_.Link();
    if (!l2) {
        // No protocol object: nothing reaches the line; the answer step
        // reports it.
        periodMs_ = poll;
        busActivity_ = false;
        return Step::Timer;
    }
    const bool first = attempt_ == 1;
    bool record = false;
    switch (kind_) {
    case RequestKind::SndNke:
    case RequestKind::SearchNke:
        // C field 40h. The list text shows the spin value, not the clamped frame address.
        l2->SendShortFrame(0x40, a);
        requestText_ = SndNkeText(spin);
        record = first;
        break;
    case RequestKind::ReqUd1:
    case RequestKind::ReqUd2:
    case RequestKind::SearchReqUd2:
    case RequestKind::RepeatReqUd2: {
        const RequestKind shown =
            kind_ == RequestKind::ReqUd1 ? RequestKind::ReqUd1 : RequestKind::ReqUd2;
        l2->SendShortFrame(kind_ == RequestKind::ReqUd1 ? 0x5A : 0x5B, a);
        requestText_ = ReqUdText(shown, l2->LastCField, spin);
        record = first;
        break;
    }
    case RequestKind::SndUd:
    case RequestKind::RepeatSndUd:
    case RequestKind::KeyWrapSndUd: {
        const bool keyWrap = kind_ == RequestKind::KeyWrapSndUd;
        if (first) {
            // The data is built on the first attempt only, so retries resend the same bytes even
            // if the fields change in the meantime.
            sendData_.clear();
            if (keyWrap) {
                sendData_ = fields_.rawData;
            } else {
                uint8_t dif = 0;
                if (fields_.difChecked) {
                    // The DIF byte typed in difText goes before the command data.
                    ReadHexPair(fields_.difText, dif);
                    sendData_.push_back(dif);
                }
                sendData_.insert(sendData_.end(), fields_.commandData.begin(),
                                 fields_.commandData.end());
            }
        }
        // CI is read on every attempt; 0 when the field does not parse.
        uint8_t ci = 0x5A;
        // A key-wrap frame always uses CI 5Ah and sends its raw data unchanged.
        if (!keyWrap && !ReadHexPair(fields_.ciText, ci)) ci = 0;
        l2->SendLongFrame(0x53, a, ci, sendData_.data(), static_cast<int>(sendData_.size()), 0);
        if (first) {
            if (keyWrap)
                requestText_ = SndUdText(l2->LastCField, spin, "5A", false, "",
                                         HexBytesWithBlanks(sendData_.data(), sendData_.size()));
            else
                requestText_ = SndUdText(l2->LastCField, spin, fields_.ciText, fields_.difChecked,
                                         fields_.difText, fields_.dataText);
            record = true;
        }
        break;
    }
    case RequestKind::Select:
    case RequestKind::SearchSelect: {
        if (first) {
            const std::string bytes = SelectionData(fields_.selection, fields_.searchByte);
            sendData_.assign(bytes.begin(), bytes.end());
        }
        l2->SendLongFrame(0x53, a, SelectionCI(fields_.searchByte), sendData_.data(),
                          static_cast<int>(sendData_.size()), 1);
        if (first) {
            requestText_ =
                SelectionText(l2->LastCField, spin, fields_.selection, fields_.searchByte);
            record = true;
        }
        break;
    }
    case RequestKind::SlaveListen:
    case RequestKind::ListenOnly:
        // Listening sends nothing and only starts a collection; in slave mode it leaves no request
        // text and no record.
        l2->SendNothing();
        if (!slave) {
            requestText_ = kListenOnlyText;
            record = first;
        }
        break;
    case RequestKind::RawHex:
        if (first) sendData_ = fields_.rawData;
        l2->SendHex(sendData_.data(), static_cast<int>(sendData_.size()));
        if (first) {
            requestText_ = SendHexText(sendData_.data(), sendData_.size());
            record = true;
        }
        break;
    case RequestKind::ScriptBookkeeping:
        // Nothing to send: the runner's step had no bus traffic.
        phase_ = EnginePhase::Idle;
        return Step::Continue;
    }
    const bool listen = kind_ == RequestKind::SlaveListen || kind_ == RequestKind::ListenOnly;
    // The host sees the sent bytes on every attempt, the store only once per transaction, through
    // the record.
    if (!listen) host_.RequestSent(line_.LastSentBytes());
    if (record) {
        RequestRecord rr;
        if (!listen) rr.Bytes = line_.LastSentBytes();
        rr.Text = requestText_;
        rr.Kind = 0;
        rr.Time = timeText_;
        rr.Date = dateText_;
        rr.Moment = moment_;
        store_.AddRequest(std::move(rr));
    }
    busActivity_ = false;
    return WaitForLine();
}

TransactionEngine::Step TransactionEngine::AnswerStep() {
    const int a = FrameAddress(fields_.address);
    // Without a protocol object r stays an error, so the transaction ends like an unanswered
    // request.
    int r = MBL2_RESULT_ERROR;
    uint8_t c = 0, addr = 0, ci = 0;
    uint8_t* data = nullptr;
    int32_t length = 0;
    if (line_.Link()) {
        int32_t answered = 0;
        r = line_.ReceiveTelegram(&c, &addr, &ci, &data, &length, &answered);
        if (answered) busActivity_ = true;
        // A CPU repeater reports progress with messages that begin with ESC
        // (framed answers arrive unwrapped, so their first byte is the
        // frame's): keep waiting, the answer time-out counted afresh.
        if (r != MBL2_RESULT_NOT_READY && answered && line_.RepeaterFraming() &&
            line_.FirstReceivedByte() == 0x1B) {
            line_.RestartAnswerWait();
            periodMs_ = kArmPeriod;
            return Step::Timer;
        }
        // Nothing is complete yet, so the engine waits for the line's job to end and looks again.
        if (r == MBL2_RESULT_NOT_READY) return WaitForLine();
    }
    // In slave mode the runner decides about every reception, and nothing is written to the store
    // or the list here.
    if (PlayingSlave()) {
        SlaveReception reception;
        reception.result = r;
        reception.c = c;
        reception.a = addr;
        reception.ci = ci;
        reception.frame = data;
        reception.length = length;
        reception.busActivity = busActivity_;
        return AfterListening(runner_->Received(*this, reception));
    }
    const uint16_t lineErrors = line_.LineErrors();
    // Line errors beyond the time-out bit mean bytes arrived even when no telegram was answered.
    if (!busActivity_ && (lineErrors & ~MBL1_ERR_TIMEOUT)) busActivity_ = true;
    // An error after bus activity marks the transaction as having had a garbled attempt, which the
    // runner sees in TransactionResult.
    if (r == MBL2_RESULT_ERROR && busActivity_) garbledAttempt_ = true;
    // The record list empties while the answer is evaluated; rows_ keeps its
    // strings for the texts of the next answer's records.
    static const std::vector<RecordRow> kNoRows;
    host_.ShowRecords(kNoRows);
    // Each attempt gets its own telegram in the store, numbered with the attempt.
    MBTelegram& answer = store_.AnswerForAttempt(attempt_);
    answer.AnswerNumber = attempt_;
    answer.LinkError = static_cast<int16_t>(lineErrors);
    // A broadcast is not decoded unless something answered it after all.
    const bool silentBroadcast = a == 255 && r == MBL2_RESULT_ERROR;
    if (!silentBroadcast) answer.InterpretAnswer(r, c, addr, ci, data, length);
    host_.AnswerEvaluated(answer, attempt_);
    // From here the phase is Idle; Retry and a follow-up set Send again, and otherwise the runner
    // or Stop decides.
    phase_ = EnginePhase::Idle;

    // A device that vanished does not come back within the attempts.
    const std::string lost = line_.PortLostText();
    // A lost port counts as a Break, so DecideAnswer fails at once instead of retrying.
    const bool breakNow = breakRequested_ || !lost.empty();
    switch (DecideAnswer(r, a, attempt_, line_.MaxAttempts(), breakNow)) {
    case AnswerOutcome::Retry:
        // The records stay until the transaction's line is written: the
        // request record is made by the first attempt only, so a flush here
        // would leave the log without the request.
        runnerDecidesNext_ = false;
        phase_ = EnginePhase::Send;
        return Step::Continue;
    case AnswerOutcome::Failure: {
        if (!lost.empty()) {
            // Example: "port lost: Input/output error ERROR"; the host is also told, so it can
            // react to the lost line.
            SetStatus(lost + " ERROR");
            host_.LineLost(lost);
        } else {
            SetStatus(ReceptionErrorText(answer));
        }
        store_.SetAnswerText(statusText_);
        WriteListLine(true);
        return AfterListLine(false, a, r);
    }
    case AnswerOutcome::Success:
        break;
    }
    // An unanswered broadcast succeeds with its own text and no answer clip.
    if (silentBroadcast) {
        SetStatus(kBroadcastNoAnswerText);
        store_.SetAnswerText(statusText_);
    } else {
        if (a != 255) host_.PlayClip(ClipAnswer);
        std::string text;
        // FormatAnswer gets slaveList_ only when there is no runner or the runner lists the
        // answer, and nullptr otherwise.
        const bool listed = !runner_ || runner_->ListsAnswer(*this);
        FormatAnswer(listed ? slaveList_ : nullptr, answer, text, rows_);
        host_.ShowRecords(rows_);
        SetStatus(text);
    }
    WriteListLine(false);
    return AfterListLine(true, a, r);
}

TransactionEngine::Step TransactionEngine::SlaveAnswerLeaving() {
    if (!PlayingSlave()) return Stop();
    // The slave's answer is still going out, and the runner hears of it only after the line's job
    // ends.
    if (line_.Busy()) return WaitForLine();
    return AfterListening(runner_->AnswerSent(*this));
}

TransactionEngine::Step TransactionEngine::WaitForLine() {
    // What comes next needs the line's job to end. A line without a job (none
    // could be started) is looked at again right away.
    onLine_ = line_.Busy();
    // Example: a running job gives the 100 ms bound with onLine_ set, so the host sleeps on the
    // wake handle; no job gives 1 ms.
    periodMs_ = onLine_ ? kLineWaitBound : kArmPeriod;
    return Step::Timer;
}

TransactionEngine::Step TransactionEngine::AfterListening(EngineRunner::Listening next) {
    switch (next) {
    case EngineRunner::Listening::Again:
        return ListenAgain(EnginePhase::Send);
    case EngineRunner::Listening::AnswerLeaving:
        Stamp();
        return ListenAgain(EnginePhase::SlaveSent);
    case EngineRunner::Listening::Stop:
        return Stop();
    }
    return Stop();
}

TransactionEngine::Step TransactionEngine::ListenAgain(EnginePhase phase) {
    kind_ = RequestKind::SlaveListen;
    attempt_ = 0;
    runnerDecidesNext_ = false;
    phase_ = phase;
    // Slave listening polls every 1 ms, and attempts start from 0 for the next reception.
    periodMs_ = kSlavePollPeriod;
    return Step::Timer;
}

void TransactionEngine::WriteListLine(bool failed) {
    // Before the log takes the records away.
    host_.TransactionEnded(store_.LastRequest(), store_.LastAnswer());
    // With logging on, the line goes to the log file instead of the list, and a failed append is
    // reported with the log's path.
    if (store_.Logging()) {
        if (!store_.AppendLog(lineNumber_)) host_.LogFailed(store_.LogPath());
        return;
    }
    ListLine line;
    line.lineNumber = lineNumber_;
    line.time = timeText_;
    line.attempt = attempt_;
    line.request = requestText_;
    line.answer = statusText_;
    // Example: a transaction that succeeded on attempt 2 gets icon 1, and a failure on any attempt
    // gets 3.
    line.icon = LineIcon(attempt_, statusText_, failed);
    line.failed = failed;
    host_.AddListLine(line);
}

TransactionEngine::Step TransactionEngine::AfterListLine(bool success, int address, int r) {
    const MBTelegram* answer = store_.LastAnswer();
    // The follow-up flags count only for a success that left an answer in the store.
    const bool moreRecords = success && answer && answer->MoreRecordsFollow != 0;
    const bool accessDemand = success && answer && answer->AccessDemand != 0;
    if (const std::optional<RequestKind> next =
            FollowUpKind(kind_, success, breakRequested_, moreRecords, accessDemand,
                         fields_.autoReqUd2OnDif1F, fields_.autoReqUd1OnAcd)) {
        kind_ = *next;
        BeginTransaction(false);
        // Outside a runner that holds the engine the follow-up goes out
        // directly; a script sees it before it goes.
        runnerDecidesNext_ = runner_ && runner_->HoldsEngine();
        return Step::Continue;
    }
    if (!runner_) {
        // Without a runner the transaction ends the arm: the store is flushed and the engine
        // stops.
        runnerDecidesNext_ = true;
        store_.Flush();
        return Stop();
    }
    TransactionResult result;
    result.kind = kind_;
    result.success = success;
    result.breakRequested = breakRequested_;
    result.address = address;
    result.receiveResult = r;
    result.busActivity = busActivity_;
    result.garbledAttempt = garbledAttempt_;
    result.answer = answer;
    const RunnerStep step = runner_->AfterTransaction(*this, result);
    // The flush comes after the runner has seen the answer, which points into the store.
    store_.Flush();
    return RunnerDecides(step);
}

} // namespace quarn
