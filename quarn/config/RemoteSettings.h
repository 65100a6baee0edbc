// Modem settings of the "Remote Connection" window (settings section
// "RemoteConnection").
#pragma once

#include <cstdint>
#include <string>

namespace quarn {

inline constexpr int kTelephoneNumberChars = 50;
inline constexpr int kInitStringChars = 100;

struct RemoteSettings {
    int32_t DTRLine = 1;          // "Automatically Raise &DTR and RTS"
    int32_t TouchToneDialing = 1; // tone (1) or pulse (0) dialing
    int32_t ParityBit = 1;        // "Automatically Switch to No &Parity"
    int32_t DialToneWait = 1;     // "Do not &wait for dial tone"
    std::string TelephoneNumber;  // at most 50 characters
    std::string InitString = "ATX3";
    int32_t AdditionalTimeout = 2000; // ms, 0 … 30000
};

} // namespace quarn
