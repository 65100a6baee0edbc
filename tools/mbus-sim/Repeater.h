// A CPU repeater in front of the simulated bus: it passes plain frames
// through, and once logged in it takes wrapped frames (1B 1B 1B 16 n ...),
// reports progress with ESC messages, returns the meters' answers wrapped,
// sends its slave list on 1B 1B 1B 20 and receives a new one by YMODEM on
// 1B 1B 1B 30. The byte formats are described in README.md beside this file.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Bus.h"
#include "MeterFile.h"

namespace mbussim {

struct RepeaterOptions {
    bool on = false;
    std::string password; // empty: every password is accepted
    enum class Fault { None, NoC, Nak, NakOnce, Silence };
    Fault fault = Fault::None;
    int faultPacket = 1; // packet the fault hits: 0 = block 0, 1 = first data block, ...
    int progress = 1;    // ESC progress messages before each wrapped answer
    int progressGapMs = 150;
};

// "--repeater" or "--repeater=KEY:VALUE,...": false for a bad text.
bool ParseRepeaterOptions(const std::string& text, RepeaterOptions& options);

// The lines of the option in the help text (0 English, 1 German).
const char* RepeaterUsage(int lang);

// One slave of the repeater's list.
struct RepeaterEntry {
    uint8_t address = 0;
    uint8_t id[4] = {}; // least significant byte first, as in the file records
    uint16_t manufacturer = 0;
    uint8_t version = 0;
    uint8_t medium = 0;
    uint8_t baudIndex = 3;
};

// The list text answer: 1B 1B 1B, then 34 bytes per entry.
std::vector<uint8_t> RepeaterListAnswer(const std::vector<RepeaterEntry>& list);
// CRC-16/XMODEM (polynomial 1021h, initial 0).
uint16_t XmodemCrc(const uint8_t* p, size_t n);

class Repeater {
  public:
    // Without options.on every call goes straight to the bus.
    Repeater(Bus& bus, const std::vector<MeterConfig>& meters, RepeaterOptions options,
             BusOptions busOptions);

    void Receive(const uint8_t* data, size_t n, int64_t now, int masterBaud);
    void Idle(int64_t now);
    int64_t NextDue() const;
    std::vector<uint8_t> TakeDue(int64_t now);
    int64_t NextIdleCheck() const;
    std::vector<std::string> TakeTrace();

    bool LoggedIn() const { return loggedIn_; }
    const std::vector<RepeaterEntry>& List() const { return list_; }

  private:
    enum class State { Command, Ymodem };
    void Parse(int64_t now, int masterBaud, bool idle);
    // Consumes a command starting with a 1B run; false while it is incomplete.
    bool Command(size_t& used, int64_t now, int masterBaud, bool idle);
    bool Packet(size_t& used, int64_t now, bool idle);
    void LogIn(const std::vector<uint8_t>& text, int64_t now);
    void Send(std::vector<uint8_t> bytes, int64_t due, const char* note);
    void EndOfFile();
    void Trace(const std::string& who, const uint8_t* data, size_t n, const char* note);

    Bus& bus_;
    RepeaterOptions options_;
    BusOptions busOptions_;
    std::vector<RepeaterEntry> list_;
    bool loggedIn_ = false;
    State state_ = State::Command;

    std::vector<uint8_t> rx_;
    int64_t rxLast_ = 0;
    int rxBaud_ = 2400;
    int64_t masterLineFree_ = 0; // when the master's bytes so far have left the line

    struct OutByte {
        int64_t due;
        uint8_t value;
    };
    std::deque<OutByte> out_;
    std::vector<std::string> trace_;

    // A wrapped request is on the bus: its answer is collected and sent on
    // wrapped, not before the progress messages.
    bool wrapAnswer_ = false;
    std::vector<uint8_t> answer_;
    int64_t answerNotBefore_ = 0;

    // YMODEM reception.
    int expected_ = 0;       // next block number
    int packetCount_ = 0;    // packets seen in this transfer (for the faults)
    bool nakedOnce_ = false; // the NakOnce fault has struck
    bool fileDone_ = false;  // EOT came: the next block 0 ends the batch
    std::vector<uint8_t> file_;
    int64_t ymodemLast_ = 0;
};

} // namespace mbussim
