// The serial line through a transparent TCP-to-serial gateway (an M-Bus level
// converter with an Ethernet port). The port table names such a line
// "tcp:HOST:PORT"; everything above the port sees a serial port whose bytes
// happen to travel through a socket.
#pragma once

#include "serial/SerialPort.h"

#include <cerrno>
#include <memory>
#include <string>

namespace pelka {

// How long a connection attempt may take before the gateway counts as
// unreachable (ETIMEDOUT).
constexpr int kTcpConnectTimeoutMs = 3000;

struct TcpAddress {
    std::string host; // a name, an IPv4 address or an IPv6 address (without brackets)
    int port = 0;     // 1 ... 65535
};

// True for every device named "tcp:..." (well-formed or not): such a device is
// never a terminal, and a malformed one must fail as a gateway, not as a
// missing file.
bool IsTcpDevice(const char* device);

// "tcp:HOST:PORT", an IPv6 HOST in brackets ("tcp:[::1]:10001"). False for
// anything else, an empty host or a port outside 1 ... 65535.
bool ParseTcpDevice(const char* device, TcpAddress& address);
// What is wrong with a gateway address, in words ("port 70000 out of range
// (1 ... 65535)"); empty for a good one.
std::string TcpDeviceProblem(const char* device);

// The error numbers a gateway line gives when the gateway closed the
// connection in good order and when the host name did not resolve (the
// system's own texts for them would mislead).
constexpr int kTcpClosedByGateway = ESHUTDOWN;
constexpr int kTcpHostNotFound = ENXIO;
// A gateway line's failure in the user's words ("connection refused",
// "connection closed by the gateway", "host not found").
std::string TcpFailureText(int err);

std::unique_ptr<SerialPort> CreateTcpSerialPort();

} // namespace pelka
