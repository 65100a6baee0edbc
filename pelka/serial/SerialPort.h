// Platform interface of the serial line and the time base the line timing is
// measured on. MBLayer1 talks to the port only through this class, so a test
// can put a port in between that reports what a pseudo-terminal never can
// (parity, framing and overrun errors, modem-status lines).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pelka {

// Line settings as the UART is to be programmed (the rate is the real UART
// rate, already divided for high-speed converters).
struct SerialLineConfig {
    int baud = 2400;
    int dataBits = 8; // 5..8
    int stopBits = 1; // 1, 2, -1 (one and a half)
    int parity = 0;   // 0 none, 1 even, 2 odd
    int rtsMode = 0;  // 0 off, 1 on, 2 handshake, 3 toggle
    int dtrMode = 0;  // 0 off, 1 on, 2 handshake (behaves as on)
};

// Time base: CLOCK_MONOTONIC in nanoseconds.
constexpr int64_t kCounterFrequency = 1000000000;
int64_t CounterNow();
void SleepOneMs();
// Polling step of the line timing: sleeps 1 ms, or less when the deadline
// (a CounterNow() value) comes first, so deadlines are met to the wake-up.
void SleepTick(int64_t deadline);
// The longest a worker sleeps in one go, so that a job being aborted (the
// port closes, the object goes away) ends soon even in a long wait.
constexpr int64_t kWaitSlice = 20 * (kCounterFrequency / 1000);
// Sleeps until the deadline or for one wait slice, whichever ends first.
void SleepUntil(int64_t deadline);
// Sleeps until fd is readable or hangs up, or as SleepUntil.
void WaitReadable(int fd, int64_t deadline);

class SerialPort {
  public:
    // Bits of the driver's error report.
    enum : uint32_t {
        ErrParity = 0x01,
        ErrFrame = 0x02,
        ErrOverrun = 0x04,
        ErrBufferOverrun = 0x08,
        ErrBreak = 0x10,
    };
    // Modem-status lines.
    enum : uint32_t {
        LineCTS = 0x01,
        LineDSR = 0x02,
        LineRI = 0x04,
        LineDCD = 0x08,
    };

    virtual ~SerialPort() = default;

    // Opens the device exclusively. Returns 0 or the platform's error number
    // (EBUSY when another program holds the device).
    virtual int Open(const char* device) = 0;
    // Reads the driver's current line settings; false when they cannot be read.
    virtual bool ReadSettings() = 0;
    // Applies raw mode with the given line settings; false when the driver refuses.
    virtual bool Apply(const SerialLineConfig& config) = 0;
    // A write may take msPerByte milliseconds per byte.
    virtual void SetWriteTimeout(int msPerByte) = 0;
    // Writes up to count bytes within the write time-out; returns the bytes
    // written. Gives up early when *abort becomes non-zero.
    virtual int Write(const uint8_t* data, int count, const std::atomic<int32_t>* abort) = 0;
    // Non-blocking read of whatever is queued: bytes read, 0 when nothing is
    // there, -1 when the read failed.
    virtual int Read(uint8_t* data, int size) = 0;
    // Sleeps until input is queued, the device hangs up or the deadline (a
    // CounterNow() value) has come, but at most one wait slice: the caller
    // looks at the queue, the error report and the time afterwards. A port
    // that cannot wait on its device sleeps one polling step instead.
    virtual void WaitInput(int64_t deadline) { SleepTick(deadline); }
    // Error report since the previous call (Err* bits); the report is cleared.
    virtual uint32_t TakeErrors() = 0;
    virtual int InputQueue() = 0;
    virtual int OutputQueue() = 0;
    virtual void PurgeInput() = 0;
    virtual void SetRTS(bool on) = 0;
    virtual void SetDTR(bool on) = 0;
    virtual void SetBreak(bool on) = 0;
    virtual uint32_t ModemLines() = 0; // Line* bits
    // Around one transmission: RTS in toggle mode where the driver does not
    // do it itself.
    virtual void BeginTransmit() {}
    virtual void EndTransmit() {}
    // The platform's error number once the device is gone for good (unplugged
    // converter, hung-up terminal, closed other end of a pseudo-terminal):
    // a read or write failed with something other than EAGAIN/EINTR, or the
    // device reports a hang-up. 0 while the port is usable. Once non-zero it
    // stays so. Safe to call from any thread.
    virtual int Failure() { return 0; }
    // A port that can come back by itself after a failure (a TCP gateway
    // connects again). Reconnect runs on the send job before a transmission:
    // it is a no-op while the port is fine and afterwards Failure() tells
    // whether the port is back (0) or why not.
    virtual bool CanReconnect() const { return false; }
    virtual void Reconnect() {}
    // A line that ends at a gateway: no converter echoes the request back,
    // and OutputQueue already counts the bytes the gateway still has to
    // clock out, so the request's end is known without a dead time.
    virtual bool EchoFree() const { return false; }
    // The reason for a failure (an error number of Open or Failure) in
    // words, as the port describes it.
    virtual std::string FailureText(int err) const;
};

// The system's text for an error number (strerror, thread-safe).
std::string SystemErrorText(int err);

// The platform's port (POSIX terminal device).
std::unique_ptr<SerialPort> CreatePosixSerialPort();

// Test seam: every MBLayer1::CInit takes its port from this factory; an empty
// function restores the platform's port.
using SerialPortFactory = std::function<std::unique_ptr<SerialPort>()>;
void SetSerialPortFactory(SerialPortFactory factory);
std::unique_ptr<SerialPort> CreateSerialPort();
// The port for a device of the port table: a TCP gateway for "tcp:HOST:PORT",
// else as above.
std::unique_ptr<SerialPort> CreateSerialPort(const char* device);

} // namespace pelka
