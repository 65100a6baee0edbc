#include "repeater/RepeaterLogIn.h"

#include "engine/BusLine.h"

namespace quarn {
namespace {

constexpr int kPollMs = 10;
constexpr int kMaxPolls = 400; // a frame that takes 4 s has gone wrong
constexpr int kBetweenFramesMs = 1000;
constexpr int kSettleMs = 100;

} // namespace

RepeaterLogIn::RepeaterLogIn(BusLine& line, const std::string& password, bool throughModem)
    : line_(line), frame_{0x08, 0x1B, 0x1B, 0x02}, throughModem_(throughModem) {
    frame_.insert(frame_.end(), password.begin(), password.end());
    frame_.push_back(0x0D);
}

RepeaterLogIn::~RepeaterLogIn() {
    if (Running()) line_.Release(LineClient::RepeaterLogIn);
}

bool RepeaterLogIn::Start() {
    if (state_ != State::Idle || !line_.Protocol()) return false;
    if (!line_.Acquire(LineClient::RepeaterLogIn, kRepeaterLogInHolder)) return false;
    if (throughModem_)
        line_.SendHex({0x1B});
    else
        line_.SendHex(frame_);
    state_ = State::FirstLeaving;
    waits_ = 0;
    return true;
}

int RepeaterLogIn::WaitWhileSending(State next, int pauseMs) {
    if (line_.SendBusy() && ++waits_ < kMaxPolls) return kPollMs;
    waits_ = 0;
    state_ = next;
    return pauseMs;
}

int RepeaterLogIn::Step() {
    switch (state_) {
    case State::FirstLeaving:
        return WaitWhileSending(State::SecondDue, kBetweenFramesMs);
    case State::SecondDue:
        frame_[0] = 0x1B;
        line_.SendHex(frame_);
        state_ = State::SecondLeaving;
        return kPollMs;
    case State::SecondLeaving:
        return WaitWhileSending(State::Settling, kSettleMs);
    case State::Settling:
        Finish();
        return -1;
    case State::Idle:
    case State::Done:
    default:
        return -1;
    }
}

void RepeaterLogIn::Finish() {
    state_ = State::Done;
    line_.Release(LineClient::RepeaterLogIn);
}

} // namespace quarn
