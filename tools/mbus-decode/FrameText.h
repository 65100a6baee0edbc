// Reading M-Bus frames from hexadecimal text and the link-layer checks the
// engine's receive step would have made before decoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mbusdecode {

// Parses one line of hexadecimal text into bytes. Blanks and tabs separate
// bytes; a byte may carry a trailing "h" ("68h"); a run of digits without
// blanks is read two digits at a time. On failure returns false and sets
// error to a message without the line reference.
bool ParseHexLine(std::string_view line, std::vector<uint8_t>& bytes, std::string& error);

// What the receive step reports for a frame that passed its checks.
struct CheckedFrame {
    int AnswerType = 4; // 0 E5, 1 short, 2 control, 3 long, 5 A2
    uint8_t C = 0, A = 0, CI = 0;
};

// Checks start, length, checksum and stop bytes of a single character, a
// short frame, a control/long frame (68h) or a long frame with 16-bit
// length (D8h). On failure returns false with a message.
bool CheckFrame(const std::vector<uint8_t>& bytes, CheckedFrame& out, std::string& error);

} // namespace mbusdecode
