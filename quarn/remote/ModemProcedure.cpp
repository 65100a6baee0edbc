/*
 * Runs a modem connect or hang-up as a coroutine that yields the milliseconds to wait between
 * actions. Start takes the line; each Step resumes the coroutine to its next co_yield. When the
 * coroutine ends, Step returns -1, and the procedure marks itself finished and gives the line
 * back. Connect saves the active COM set in RemoteBackupSet, reopens it with the adapted values,
 * checks the init string's answer, dials and waits for the carrier. It runs HangUp inline when the
 * carrier does not come or a break is asked for. HangUp puts the set recorded by
 * RemoteConnectionSet back.
 */
#include "remote/ModemProcedure.h"

#include "engine/BusLine.h"
#include "remote/RemoteConnection.h"

namespace quarn {

namespace {

// An idle wait lasts at most 50 × 200 ms = 10 s.
constexpr int kIdlePollMs = 200;
constexpr int kIdlePolls = 50;
constexpr int kCarrierSeconds = 60;
constexpr int kConnectSteps = 16;
constexpr int kHangUpSteps = 5;

} // namespace

// A wait for the line to go idle: 200 ms steps, at most 50 of them.
#define QUARN_WAIT_IDLE()                                                                          \
    for (int idlePoll = 0; idlePoll < kIdlePolls && LineBusy(); ++idlePoll)                        \
    co_yield kIdlePollMs

// run_ starts suspended at initial_suspend, so no command is sent before the first Step. The copy
// constructor is deleted, so the this pointer the coroutine uses stays valid.
ModemProcedure::ModemProcedure(Kind kind, ModemLine line, RemoteSettings settings)
    : line_(std::move(line)), settings_(std::move(settings)), kind_(kind),
      run_(kind == Kind::Connect ? Connect() : HangUp()) {}

ModemProcedure::~ModemProcedure() {
    Release();
}

bool ModemProcedure::Start() {
    // A refusal also sets finished_, so later Steps return -1 and Status() keeps the refusal text.
    if (holding_ || finished_ || !line_.line) return false;
    const char* what = kind_ == Kind::Connect ? kModemConnectHolder : kModemHangUpHolder;
    if (!line_.line->Acquire(LineClient::Modem, what)) {
        status_ = line_.line->RefusalText();
        finished_ = true;
        return false;
    }
    holding_ = true;
    return true;
}

void ModemProcedure::Release() {
    if (!holding_) return;
    holding_ = false;
    line_.line->Release(LineClient::Modem);
}

int ModemProcedure::Step() {
    if (finished_ || !holding_) return -1;
    const int wait = run_.Resume();
    if (wait < 0) {
        finished_ = true;
        Release();
    }
    return wait;
}

bool ModemProcedure::Finished() const {
    return finished_;
}

bool ModemProcedure::Break() {
    // break_ is atomic so that it can be set from another thread while the coroutine reads it.
    break_.store(true);
    return inCarrierWait_;
}

void ModemProcedure::RunToEnd(const std::function<void(int)>& wait) {
    for (int ms; (ms = Step()) >= 0;)
        wait(ms);
}

bool ModemProcedure::LineBusy() const {
    return line_.line->Busy();
}

bool ModemProcedure::HasProtocol() const {
    return line_.line->Protocol() != nullptr;
}

bool ModemProcedure::AnswerCollected() {
    uint8_t c = 0, a = 0, ci = 0;
    uint8_t* data = nullptr;
    int32_t length = 0, answered = 0;
    // A result of 255 counts as an answer still being collected; the out values are not used.
    return line_.line->ReceiveTelegram(&c, &a, &ci, &data, &length, &answered) != 255;
}

bool ModemProcedure::Send(const std::vector<uint8_t>& bytes) {
    return line_.line->SendHex(bytes) != 0;
}

void ModemProcedure::RestoreSet(int index) {
    if (ComParameterSet* s = line_.set(index)) *s = RemoteBackupSet();
    line_.reopen(index);
}

ModemProcedure::Run ModemProcedure::Connect() {
    const int index = line_.activeSet();
    ComParameterSet* set = index >= 0 ? line_.set(index) : nullptr;
    if (!HasProtocol() || set == nullptr) {
        SetRemoteConnectionSet(-1);
        SetStatus(kRemoteNoPort);
        co_return;
    }
    SetStatus(kRemoteInitialising);
    SetProgress(kConnectSteps, 1);
    SetRemoteConnectionSet(index);
    // The set is saved before it is adapted, so that RestoreSet and a later HangUp can put the
    // original values back.
    RemoteBackupSet() = *set;
    *set = AdaptComSet(*set, settings_);
    if (!line_.reopen(index)) {
        RestoreSet(index);
        SetRemoteConnectionSet(-1);
        SetProgress(kConnectSteps, 0);
        SetStatus(kRemoteComFailed);
        co_return;
    }

    co_yield 1000;
    QUARN_WAIT_IDLE();
    const std::string number = TrimModemText(settings_.TelephoneNumber);
    const std::string init = TrimModemText(settings_.InitString);
    SetProgress(kConnectSteps, 2);
    if (number.empty()) {
        RestoreSet(index);
        SetRemoteConnectionSet(-1);
        SetProgress(kConnectSteps, 0);
        SetStatus(kRemoteInvalidNumber);
        co_return;
    }
    if (!init.empty()) {
        Send(CommandBytes(init));
        QUARN_WAIT_IDLE();
        // Whatever does not confirm the init string is no modem (or none
        // that works): dialing it would only wait out the carrier time.
        for (int poll = 0; poll < kIdlePolls && !AnswerCollected(); ++poll)
            co_yield kIdlePollMs;
        if (!ModemConfirmed(line_.line->LastReceivedBytes())) {
            RestoreSet(index);
            SetRemoteConnectionSet(-1);
            SetProgress(kConnectSteps, 0);
            SetStatus(kRemoteNoModem);
            co_return;
        }
        co_yield 1500;
    }

    SetProgress(kConnectSteps, 3);
    SetStatus(kRemoteDialing);
    Send(CommandBytes(
        DialCommand(settings_.TouchToneDialing != 0, settings_.DialToneWait != 0, number)));
    QUARN_WAIT_IDLE();
    SetProgress(kConnectSteps, 4);
    co_yield 500;

    // Only the carrier line counts; the modem's result codes are not read.
    const auto carrier = [this] { return line_.line->CarrierDetect(); };
    inCarrierWait_ = true;
    // Progress advances every 5 s: over the full 60 s that is 12 steps from 4 to 16, which is
    // kConnectSteps.
    for (int seconds = 0; !break_.load() && !carrier() && seconds < kCarrierSeconds;) {
        co_yield 1000;
        if (break_.load()) break;
        if (++seconds % 5 == 0) SetProgress(kConnectSteps, progressPos_ + 1);
    }
    inCarrierWait_ = false;

    if (!carrier() || break_.load()) {
        // HangUp's waits are passed through this coroutine, so the caller keeps stepping one
        // procedure. HangUp also restores the set and clears the recorded index.
        Run hangUp = HangUp();
        for (int ms; (ms = hangUp.Resume()) >= 0;)
            co_yield ms;
        co_return;
    }
    SetProgress(kConnectSteps, 0);
    SetStatus(kRemoteEstablished);
}

ModemProcedure::Run ModemProcedure::HangUp() {
    if (!HasProtocol() || line_.activeSet() < 0) {
        SetRemoteConnectionSet(-1);
        SetStatus(kRemoteNoPort);
        co_return;
    }
    SetStatus(kRemoteHangingUp);
    SetProgress(kHangUpSteps, 1);
    // Two passes, each dropping DTR, sending the escape and then the hang-up command, move the
    // progress through 2 … 5 of kHangUpSteps.
    for (int pass = 0; pass < 2; ++pass) {
        line_.line->ResetDTR();
        co_yield 1500;
        QUARN_WAIT_IDLE();
        Send(EscapeBytes());
        QUARN_WAIT_IDLE();
        SetProgress(kHangUpSteps, 2 + 2 * pass);
        co_yield 1500;
        Send(HangUpBytes());
        QUARN_WAIT_IDLE();
        SetProgress(kHangUpSteps, 3 + 2 * pass);
        co_yield 500;
    }
    // The set is restored only if a connect recorded one.
    const int recorded = RemoteConnectionSet();
    if (recorded >= 0) {
        RestoreSet(recorded);
        SetRemoteConnectionSet(-1);
    }
    SetProgress(kHangUpSteps, 0);
    SetStatus(kRemoteCleared);
}

} // namespace quarn
