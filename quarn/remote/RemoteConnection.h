// What a modem connection is made of, apart from the window: the AT strings,
// the COM set adapted to the modem link, the status texts, and the
// process-wide record of the connection that the main window consults before
// it lets the COM set change.
#pragma once

#include "config/ComParameterSet.h"
#include "config/RemoteSettings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

// Status texts of the "Remote Connection" window.
inline constexpr char kRemoteNoPort[] = "There is no open COM port to operate with";
inline constexpr char kRemoteComFailed[] = "Could not set COM parameter";
inline constexpr char kRemoteInvalidNumber[] = "Invalid Phonenumber";
inline constexpr char kRemoteHangUpFirst[] = "Press Hang Up first";
inline constexpr char kRemoteInitialising[] = "Initialising";
inline constexpr char kRemoteDialing[] = "Dialing";
inline constexpr char kRemoteEstablished[] = "Connection established";
inline constexpr char kRemoteHangingUp[] = "Hanging Up";
inline constexpr char kRemoteCleared[] = "Connection Cleared";
inline constexpr char kRemoteNoModem[] = "The modem did not answer the init string with OK";

// The main window's refusal while a connection stands.
inline constexpr char kRemoteRefusalCaption[] = "Korrin";
inline constexpr char kRemoteRefusalText[] =
    "You may not change any COM parameters\nif a remote connection is established.\n"
    "Use 'Tools->Remote Connection->Hang Up'\nto close the connection.";

// Longest phone number and initialisation string that go out on the line.
inline constexpr size_t kModemCommandChars = 100;
// TB while connected: a modem delivers an answer in bursts.
inline constexpr int kModemMinTimeoutByte = 5000;
// The additional time-out the window's spin box allows.
inline constexpr int kMaxAdditionalTimeout = 30000;

// Blanks and tabs around the text removed.
std::string TrimModemText(const std::string& text);
// "ATDT" / "ATDP", or "ATX3DT" / "ATX3DP" when the modem is not to wait for
// the dial tone, followed by the number (its first 100 characters).
std::string DialCommand(bool toneDialing, bool noDialToneWait, const std::string& number);
// A command line as it goes out: the text (its first 100 characters), then CR.
std::vector<uint8_t> CommandBytes(const std::string& text);
// The escape that switches the modem to command mode (no CR).
std::vector<uint8_t> EscapeBytes();
// "AT" CR "ATH0" CR.
std::vector<uint8_t> HangUpBytes();
// Whether a modem's answer to a command holds its result code OK ("0" when
// it answers in digits), on a line of its own; an echo of the command and
// the blank lines around the code do not count.
bool ModemConfirmed(const std::vector<uint8_t>& answer);
// The set as the modem link needs it: TO plus the additional time-out, TB at
// least 5000 bit times, no parity and RTS/DTR on when the settings ask for it.
ComParameterSet AdaptComSet(const ComParameterSet& set, const RemoteSettings& settings);

// The process-wide connection record: -1 while no connection stands, else the
// COM set (0 ... 3) it uses.
int RemoteConnectionSet();
void SetRemoteConnectionSet(int set);
// The set as it was before dialing; copied back when the connection ends.
ComParameterSet& RemoteBackupSet();

} // namespace quarn
