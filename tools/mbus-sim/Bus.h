// The simulated bus segment: meters hear the master's frames at their own baud
// rate, decide with the library's slave values whether to answer, and their
// simultaneous answers are combined as a wired bus does (a 0 bit wins).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "MeterFile.h"

class MBSlaveValues;

namespace mbussim {

struct BusOptions {
    bool fast = false;  // no bit-time waits and no byte pacing
    bool trace = false; // frames into the trace sink
    int lang = 0;
};

class Bus {
  public:
    Bus(const std::vector<MeterConfig>& meters, BusOptions options);
    ~Bus();

    // Bytes from the master, received at now (ns, monotonic) while the master's
    // line runs at masterBaud.
    void Receive(const uint8_t* data, size_t n, int64_t now, int masterBaud);
    // Drops an incomplete frame after a silence; call when nothing arrived.
    void Idle(int64_t now);
    // Time the next answer byte is due, or -1 when nothing is pending.
    int64_t NextDue() const;
    // The answer bytes due at now, in order.
    std::vector<uint8_t> TakeDue(int64_t now);
    // Deadline by which Idle must run to drop a stale partial frame, or -1.
    int64_t NextIdleCheck() const;

    // Trace lines produced so far (taken by the caller).
    std::vector<std::string> TakeTrace();

    int MeterCount() const { return static_cast<int>(meters_.size()); }
    // Current baud rate of meter i (it changes after a baud-rate switch).
    int MeterBaud(int i) const;

  private:
    struct Meter;
    struct Stream {
        int64_t start;
        std::vector<uint8_t> bytes;
        std::string who;
    };
    struct OutByte {
        int64_t due;
        uint8_t value;
        int traceIndex; // line in pendingTrace_ printed when this byte goes out, or -1
    };

    void HandleFrame(const std::vector<uint8_t>& frame, int kind, int64_t firstByte,
                     int masterBaud);
    std::vector<uint8_t> Answer(Meter& m);
    std::vector<uint8_t> AnswerReqUd2(Meter& m, uint8_t c);
    static bool StartsAfresh(const Meter& m, int kind, uint8_t c, uint8_t a, uint8_t ci,
                             bool wasSelected, int addressed);
    void Schedule(std::vector<Stream>& streams, int masterBaud);
    void TraceLine(const std::string& who, const uint8_t* data, size_t n, const char* note,
                   int64_t when);

    std::vector<std::unique_ptr<Meter>> meters_;
    BusOptions options_;
    std::vector<uint8_t> rx_;
    int64_t rxFirst_ = 0;
    int64_t rxLast_ = 0;
    int rxBaud_ = 2400;
    std::deque<OutByte> out_;
    std::vector<std::string> pendingTrace_;
    std::vector<std::string> trace_;
};

} // namespace mbussim
