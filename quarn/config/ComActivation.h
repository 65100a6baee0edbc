// Activation of a COM parameter set: replaces the protocol object and opens
// the port with the set's values.
#pragma once

#include "config/ComParameterSet.h"

#include <memory>
#include <string_view>

class MBLayer7;

namespace quarn {

// Floors of the answer offset and the inter-byte time-out in CPU-repeater
// mode, applied to the MInit call only (the set keeps its values).
inline constexpr int kRepeaterMinTimeoutOffset = 2000; // ms
inline constexpr int kRepeaterMinTimeoutByte = 100;    // bit times

struct ActivationResult {
    bool done = false;  // false: selection above 4, nothing changed
    bool comOn = false; // the set's port is open and configured; false = COM off
};

// Runs the activation for the main window's selected radio button (0 … 3 a
// set, 4 COM off). The caller refuses it beforehand while a remote connection
// is established. Steps: selection above 4 -> nothing; whichSetting =
// selection; the old protocol object is destroyed (closing its port) and a new
// one created; for a set, CInit with its line values and, when that succeeds,
// MInit with its timing (floors above in CPU-repeater mode) and attemptCount =
// its Retries. In CPU-repeater mode the new object's repeater framing is
// switched on. With comOn false the caller disables the request, script and
// user buttons and "M-Bus &Slave" and selects "&4 COM Off" (whichSetting keeps
// the selection); with comOn true it enables them.
// A port's device as the port table takes it: an absolute path of a serial
// device, or a TCP gateway "tcp:HOST:PORT" (an IPv6 HOST in brackets, PORT
// 1 … 65535).
bool UsablePortDevice(std::string_view device);
bool IsGatewayDevice(std::string_view device); // "tcp:HOST:PORT", well-formed

ActivationResult ActivateComSet(std::unique_ptr<MBLayer7>& protocol, int selection,
                                const ComParameterSet (&sets)[4], bool cpuRepeaterMode,
                                int& whichSetting, int& attemptCount);

} // namespace quarn
