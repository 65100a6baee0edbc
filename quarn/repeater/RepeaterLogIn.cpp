/*
 * Drives a repeater log-in or log-out as a timed state machine on the shared BusLine. Start takes
 * the line and sends the first frame, each Step does one state and returns the delay until the
 * next, and Finish gives the line back. A log-out sends a single frame.
 */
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
    : line_(line), throughModem_(throughModem) {
    // The password sits between a fixed four-byte head and a carriage return; Step later
    // overwrites the first byte for the second frame.
    const std::string frame = std::string("\x08\x1B\x1B\x02") + password + "\r";
    frame_.assign(frame.begin(), frame.end());
}

RepeaterLogIn::RepeaterLogIn(BusLine& line, std::vector<uint8_t> frame)
    : line_(line), frame_(std::move(frame)), logOut_(true) {}

std::unique_ptr<RepeaterLogIn> RepeaterLogIn::LogOut(BusLine& line) {
    return std::unique_ptr<RepeaterLogIn>(new RepeaterLogIn(line, {0x1B, 0x1B, 0x1B, 0x03, 0x0D}));
}

RepeaterLogIn::~RepeaterLogIn() {
    if (Running()) line_.Release(LineClient::RepeaterLogIn);
}

bool RepeaterLogIn::Start() {
    if (state_ != State::Idle || !line_.Protocol()) return false;
    if (!line_.Acquire(LineClient::RepeaterLogIn,
                       logOut_ ? kRepeaterLogOutHolder : kRepeaterLogInHolder))
        return false;
    if (throughModem_)
        line_.SendHex({0x1B});
    else
        line_.SendHex(frame_);
    state_ = State::FirstLeaving;
    waits_ = 0;
    return true;
}

int RepeaterLogIn::WaitWhileSending(State next, int pauseMs) {
    // Polls every 10 ms while the line is still sending; after about 400 polls (4 s) the state
    // moves on even if the line is still busy.
    if (line_.SendBusy() && ++waits_ < kMaxPolls) return kPollMs;
    waits_ = 0;
    state_ = next;
    return pauseMs;
}

int RepeaterLogIn::Step() {
    switch (state_) {
    case State::FirstLeaving:
        if (logOut_) return WaitWhileSending(State::Settling, 0);
        return WaitWhileSending(State::SecondDue, kBetweenFramesMs);
    case State::SecondDue:
        // Over a modem the first frame was only this byte, so here the full frame goes out for the
        // first time.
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
