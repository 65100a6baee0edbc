// The sixteen formats of the main window's data field: how its text becomes
// the user data bytes of a SND_UD, and the text that shows what is sent.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// Index of the format combo box, in item order.
enum DataFieldFormat : int {
    kFormatHex = 0,
    kFormatAsc,
    kFormatDateTime, // "D+T", M-Bus type F
    kFormatDate,     // "DAT", M-Bus type G
    kFormatI1,
    kFormatI2,
    kFormatI3,
    kFormatI4,
    kFormatI6,
    kFormatI8,
    kFormatB2,
    kFormatB4,
    kFormatB6,
    kFormatB8,
    kFormatB12,
    kFormatR4,
    kDataFieldFormatCount
};

// The combo box items ("HEX", "ASC", "D+T", "DAT", " I 1", … " R 4").
extern const char* const kDataFieldFormatNames[kDataFieldFormatCount];

// HEX and ASC add no byte once the command data holds this many.
inline constexpr int kDataFieldByteLimit = 252;

// Converts text (leading and trailing blanks are ignored) by format and
// appends the bytes at commandData[commandLength], advancing commandLength;
// nothing is written at or beyond capacity. Returns the rewritten field text.
// An unknown format appends nothing and returns the text unchanged.
std::string ParseDataField(int format, std::string_view text, uint8_t* commandData,
                           int& commandLength, int capacity);
// Same, appending to a byte vector (commandLength = data.size()).
std::string ParseDataField(int format, std::string_view text, std::vector<uint8_t>& data);

// The characters of text that the conversion by format will not read as
// they stand: for HEX every character but the hexadecimal digits and the
// blanks, for the integers and R 4 everything after the number, for the BCD
// formats every character that is not a decimal digit and those beyond the
// width. One flag per character of text; ASC, D+T and DAT flag none.
std::vector<bool> IgnoredDataCharacters(int format, std::string_view text);

// Text the field gets when "D+T" ("dd.mm.yy hh:mm") or "DAT" ("dd.mm.yy") is
// chosen, from the given local time; empty for the other formats.
std::string DataFieldTextForFormat(int format, const std::tm& localTime);

} // namespace quarn
