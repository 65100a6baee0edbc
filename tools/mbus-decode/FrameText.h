// Reading M-Bus frames from hexadecimal text, the link-layer checks the
// engine's receive step would have made before decoding, and the printed form
// of a decoded answer. Library mbus_frame_text: mbus-decode and every other
// tool that prints answers link it, so the same answer reads the same in all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class MBTelegram;

namespace mbusdecode {

// A piece of input for a message: the start of text in at most maxChars
// characters, bytes that are not printable ASCII written as \xHH, and "..."
// when the text goes on. Bad input can be a whole file on one line.
std::string Excerpt(std::string_view text, size_t maxChars = 32);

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

// Checks the frame (CheckFrame) and decodes it into telegram as the engine
// does with a reception (answer number 1, no line errors). On failure returns
// false with CheckFrame's message and leaves telegram as it was.
bool DecodeFrame(const std::vector<uint8_t>& bytes, MBTelegram& telegram, std::string& error);

// The printed form of a decoded answer: the answer line, one line per data
// record row with the seven columns separated by a TAB, then an empty line.
// Every line ends with '\n'.
std::string AnswerText(MBTelegram& telegram);

// The answer as one JSON document on one line, without the line end: the
// header fields and every record with coordinates, value, VIB bytes and
// description. source is copied into the "source" member (the input's name).
std::string AnswerJson(MBTelegram& telegram, std::string_view source);

} // namespace mbusdecode
