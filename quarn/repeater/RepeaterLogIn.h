// Logging into a CPU repeater: the password frame, a second after it the same
// frame again with ESC first, and a short pause for the repeater to switch
// over; and logging out of it again. The owner ticks Step after the period it
// returns; nothing here sleeps, so the window keeps responding meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

class BusLine;

inline constexpr const char* kRepeaterLogInHolder = "CPU-repeater log-in";
inline constexpr const char* kRepeaterLogOutHolder = "CPU-repeater log-out";

class RepeaterLogIn {
  public:
    // password: the bytes as typed (the dialog takes at most 14 characters).
    // throughModem: over a modem call the first frame is only its ESC byte.
    RepeaterLogIn(BusLine& line, const std::string& password, bool throughModem);
    // The log-out: 1B 1B 1B 03 0D, over once it has left the line.
    static std::unique_ptr<RepeaterLogIn> LogOut(BusLine& line);
    // Gives the line back if the log-in did not finish.
    ~RepeaterLogIn();
    RepeaterLogIn(const RepeaterLogIn&) = delete;
    RepeaterLogIn& operator=(const RepeaterLogIn&) = delete;

    // Takes the line and sends the first frame. False while another client
    // holds the line or it is closed; nothing was sent.
    bool Start();
    // One step: the milliseconds until the next, or -1 once the log-in is
    // over (the line is given back then).
    int Step();
    bool Running() const { return state_ != State::Idle && state_ != State::Done; }
    bool IsLogOut() const { return logOut_; }

  private:
    RepeaterLogIn(BusLine& line, std::vector<uint8_t> frame);
    enum class State { Idle, FirstLeaving, SecondDue, SecondLeaving, Settling, Done };
    int WaitWhileSending(State next, int pauseMs);
    void Finish();

    BusLine& line_;
    std::vector<uint8_t> frame_;
    bool throughModem_ = false;
    bool logOut_ = false;
    State state_ = State::Idle;
    int waits_ = 0;
};

} // namespace quarn
