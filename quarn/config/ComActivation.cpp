/*
 * Checks port device strings and rebuilds the protocol object for a chosen COM set.
 * IsGatewayDevice splits "tcp:" text into host and port, with a bracketed form for hosts that hold
 * colons, and UsablePortDevice accepts such a gateway or any absolute path. ActivateComSet
 * destroys the old protocol object before it creates the new one, then opens and times the new
 * object's line from the chosen set.
 */
#include "config/ComActivation.h"

#include "pelka/MBLayer7.h"

#include <algorithm>

namespace quarn {

bool IsGatewayDevice(std::string_view device) {
    if (device.substr(0, 4) != "tcp:") return false;
    std::string_view rest = device.substr(4);
    std::string_view host, port;
    // Bracket form: "[::1]:502" gives host "::1" and port "502"; the ']' must be followed at once
    // by ':' and at least one more character.
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return false;
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        // The last colon ends the host, so "tcp:meter:8080" gives host "meter"; a host still
        // holding a colon is refused.
        const size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return false; // IPv6 needs brackets
    }
    // At most five digits keeps the number from overflowing; "65536" and "0" pass this test but
    // fail the range below.
    if (host.empty() || port.empty() || port.size() > 5) return false;
    for (char ch : host)
        if (static_cast<unsigned char>(ch) <= ' ' || ch == '[' || ch == ']' || ch == '/')
            return false;
    long number = 0;
    for (char ch : port) {
        if (ch < '0' || ch > '9') return false;
        number = number * 10 + (ch - '0');
    }
    return number >= 1 && number <= 65535;
}

bool UsablePortDevice(std::string_view device) {
    return (!device.empty() && device.front() == '/') || IsGatewayDevice(device);
}

ActivationResult ActivateComSet(std::unique_ptr<MBLayer7>& protocol, int selection,
                                const ComParameterSet (&sets)[4], bool cpuRepeaterMode,
                                int& whichSetting, int& attemptCount) {
    ActivationResult result;
    // A negative selection passes here too: it is reported done and gets a new object, but no
    // CInit, so comOn stays false.
    if (selection > 4) return result;
    result.done = true;
    whichSetting = selection;

    // The old object goes first: its destructor ends the workers and closes
    // the port, which the new object may want to open again.
    protocol.reset();
    protocol = std::make_unique<MBLayer7>();
    MBLayer1& line = protocol->Layer2.Layer1;

    if (selection >= 0 && selection <= 3) {
        const ComParameterSet& set = sets[selection];
        // A nonzero CInit is taken as success; on zero neither the timing nor attemptCount is set,
        // and attemptCount keeps its old value.
        if (line.CInit(set.COMPort, set.Baudrate, set.Databits, set.Stopbits, set.Parity, set.RTS,
                       set.DTR, set.HighSpeed) != 0) {
            int to = set.TimeoutAnswerOffset;
            int tb = set.TimeoutByte;
            if (cpuRepeaterMode) {
                // The floors act on local copies, so the set itself keeps its own values.
                to = std::max(to, kRepeaterMinTimeoutOffset);
                tb = std::max(tb, kRepeaterMinTimeoutByte);
            }
            line.MInit(set.TimeoutAnswer, to, tb, set.DeadTime, set.TimeoutParam, set.FIFOOn);
            attemptCount = set.Retries;
            result.comOn = true;
        }
    }
    // Repeater framing is switched on for every selection, COM off included.
    if (cpuRepeaterMode) line.RepeaterFraming = 1;
    return result;
}

} // namespace quarn
