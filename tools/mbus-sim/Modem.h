// A telephone modem in front of the bus: the master's side talks Hayes AT
// commands to it; once it has "connected" the master's bytes reach the meters
// and their answers come back, until "+++" (with guard times) and ATH end the
// call. A pseudo-terminal carries no carrier-detect line, so the result codes
// are the only sign of the carrier the master gets from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mbussim {

struct ModemOptions {
    bool enabled = false;
    int connectDelayMs = 2000;      // from the dial command to its result
    std::string result = "CONNECT"; // or "NO CARRIER", "BUSY"
    int guardMs = 1000;             // silence before and after "+++"
};

// Parses the value of --modem-result ("connect", "no-carrier", "busy");
// false for anything else.
bool ParseModemResult(const std::string& value, std::string& result);
// The usage lines of the modem options (lang 0 English, 1 German).
const char* ModemUsage(int lang);

class Modem {
  public:
    explicit Modem(ModemOptions options) : options_(std::move(options)) {}

    // Bytes from the master at now (ns, monotonic), sent at masterBaud; while
    // the call is up in data mode they are appended to toBus.
    void FromMaster(const uint8_t* data, size_t n, int64_t now, int masterBaud,
                    std::vector<uint8_t>& toBus);
    // Runs what is due at now: the dial result, the escape after "+++".
    void Tick(int64_t now);
    // When Tick has something to do next, or -1.
    int64_t NextDue() const;
    // True while the meters' answers go to the master (call up, data mode).
    bool DataMode() const { return state_ == State::Data; }
    bool Carrier() const { return state_ == State::Data || state_ == State::OnlineCommand; }
    // The modem's own result codes for the master that are due at now.
    std::vector<uint8_t> TakeReply(int64_t now);
    // "modem <- ATX3DT0123", "modem -> CONNECT", ...
    std::vector<std::string> TakeTrace();

  private:
    enum class State { Command, Dialing, Data, OnlineCommand };

    void CommandLine(const std::string& line, int64_t now);
    // A result code that goes out at due.
    void Reply(const std::string& code, int64_t due);

    ModemOptions options_;
    State state_ = State::Command;
    std::string line_;
    int64_t dialDue_ = -1;
    int64_t lastByte_ = 0;   // last byte from the master while in data mode
    int pluses_ = 0;         // "+" seen after a guard-time silence
    int64_t escapeDue_ = -1; // end of the silence that must follow "+++"
    // A pseudo-terminal hands over the master's bytes at once; on a wire
    // the modem has them only after their line time.
    int64_t masterLineFree_ = 0;
    struct Pending {
        int64_t due;
        std::vector<uint8_t> bytes;
    };
    std::vector<Pending> replies_; // in due order
    std::vector<std::string> trace_;
};

} // namespace mbussim
