// Time base, port table, message output and the port factory of the serial
// line.
#include "pelka/Pelka.h"
#include "serial/CutText.h"
#include "serial/LanguageSlot.h"
#include "serial/SerialPort.h"
#include "serial/TcpSerialPort.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <time.h>

namespace pelka {
namespace {

std::mutex& FactoryMutex() {
    static std::mutex m;
    return m;
}
SerialPortFactory& Factory() {
    static SerialPortFactory f;
    return f;
}

} // namespace

std::string SystemErrorText(int err) {
    char buffer[256];
    // The GNU strerror_r: thread-safe, returns the text (maybe not in buffer).
    return strerror_r(err, buffer, sizeof buffer);
}

std::string SerialPort::FailureText(int err) const {
    // A device that refuses the terminal requests (/dev/null, a FIFO, a
    // regular file) is no serial line, whatever it is otherwise.
    static constexpr char kNotSerial[3][40] = {
        "not a serial device", "keine serielle Schnittstelle", "not a serial device"};
    if (err == ENOTTY) return kNotSerial[LanguageSlot()];
    return SystemErrorText(err);
}

void SetSerialPortFactory(SerialPortFactory factory) {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    Factory() = std::move(factory);
}

std::unique_ptr<SerialPort> CreateSerialPort() {
    SerialPortFactory f;
    {
        std::lock_guard<std::mutex> lock(FactoryMutex());
        f = Factory();
    }
    if (f) {
        if (auto port = f()) return port;
    }
    return CreatePosixSerialPort();
}

std::unique_ptr<SerialPort> CreateSerialPort(const char* device) {
    // A test's port stands in for every device, gateways included. The
    // factory is called outside the lock, which is not recursive.
    SerialPortFactory f;
    {
        std::lock_guard<std::mutex> lock(FactoryMutex());
        f = Factory();
    }
    if (f) {
        if (auto port = f()) return port;
    }
    if (IsTcpDevice(device)) return CreateTcpSerialPort();
    return CreatePosixSerialPort();
}

int64_t CounterNow() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kCounterFrequency + ts.tv_nsec;
}

void SleepOneMs() {
    struct timespec ts {
        0, 1000000
    };
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) != 0) {
    }
}

void SleepTick(int64_t deadline) {
    const int64_t now = CounterNow();
    const int64_t until = std::min(now + kCounterFrequency / 1000, deadline);
    if (until <= now) return;
    struct timespec ts {
        static_cast<time_t>(until / kCounterFrequency), static_cast<long>(until % kCounterFrequency)
    };
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

namespace {
timespec Timespec(int64_t ticks) {
    return timespec{static_cast<time_t>(ticks / kCounterFrequency),
                    static_cast<long>(ticks % kCounterFrequency)};
}
} // namespace

void SleepUntil(int64_t deadline) {
    const int64_t now = CounterNow();
    const int64_t until = std::min(now + kWaitSlice, deadline);
    if (until <= now) return;
    const timespec ts = Timespec(until);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// The workers run at real-time priority: a worker that spun while waiting for
// the echo or an answer would keep the kernel's terminal worker, which moves
// received bytes into the input queue, from running at all. Sleeping in the
// kernel until the descriptor is readable costs nothing and wakes the worker
// as soon as the bytes are there.
void WaitReadable(int fd, int64_t deadline) {
    const int64_t now = CounterNow();
    const int64_t wait = std::min(kWaitSlice, deadline - now);
    if (wait <= 0) return;
    if (fd < 0) {
        SleepUntil(deadline);
        return;
    }
    const timespec ts = Timespec(wait);
    pollfd p{fd, POLLIN, 0};
    // An interrupted wait is one that ended early; the caller looks again.
    ::ppoll(&p, 1, &ts, nullptr);
}

} // namespace pelka

// ---------------------------------------------------------------------------
// Port table
// ---------------------------------------------------------------------------

namespace {
constexpr int kMaxPort = 99;
std::mutex portTableMutex;
std::string portTable[kMaxPort + 1]; // index = port number; empty = default device
} // namespace

int MBSetPortDevice(int port, const char* device) {
    if (port < 1 || port > kMaxPort) return 0;
    std::lock_guard<std::mutex> lock(portTableMutex);
    portTable[port] = device != nullptr ? device : "";
    return 1;
}

int MBGetPortDevice(int port, char* device, int size) {
    if (port < 1 || port > kMaxPort || device == nullptr || size <= 0) return 0;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(portTableMutex);
        path = portTable[port];
    }
    if (path.empty()) path = "/dev/ttyS" + std::to_string(port - 1);
    if (path.size() + 1 > static_cast<size_t>(size)) return 0;
    std::memcpy(device, path.c_str(), path.size() + 1);
    return 1;
}

void MBPortLostText(int port, int err, char* text, int size) {
    if (text == nullptr || size < 1) return;
    char device[4096] = {};
    if (err == 0 || !MBGetPortDevice(port, device, static_cast<int>(sizeof device)) ||
        !pelka::IsTcpDevice(device)) {
        MBL1PortLostText(err, text, size);
        return;
    }
    const std::string full = std::string(device) + ": " + pelka::TcpFailureText(err);
    pelka::CopyCutText(full, text, size);
}

// ---------------------------------------------------------------------------
// Message box
// ---------------------------------------------------------------------------

namespace {
std::atomic<MBMessageHandler> messageHandler{nullptr};
}

void MBSetMessageHandler(MBMessageHandler handler) {
    messageHandler.store(handler);
}

void MBShowMessage(const char* caption, const char* text) {
    if (caption == nullptr) caption = "";
    if (text == nullptr) text = "";
    if (MBMessageHandler h = messageHandler.load()) {
        h(caption, text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption, text);
}
