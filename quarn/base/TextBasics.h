// The small text helpers every part of the program needs: blanks, trimming,
// hexadecimal digits and the language slot. One definition each, so a field
// trims and a byte prints the same wherever it is shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

// Space, tab, CR, LF, vertical tab, form feed.
constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Blanks removed at both ends.
constexpr std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Value of a hexadecimal digit (either case), -1 for any other character.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

inline constexpr char kHexDigitChars[] = "0123456789ABCDEF";

// Appends the two upper-case hexadecimal digits of a byte.
inline void AppendHex2(std::string& s, unsigned value) {
    s += kHexDigitChars[(value >> 4) & 0xF];
    s += kHexDigitChars[value & 0xF];
}

// Two upper-case hexadecimal digits.
inline std::string HexByte(uint8_t value) {
    return std::string{kHexDigitChars[value >> 4], kHexDigitChars[value & 15]};
}

// The language slot of the code tables (0 English, 1 German, 2 the third
// slot) for a language setting; anything else reads as English.
constexpr int LanguageSlot(int language) {
    return language >= 0 && language <= 2 ? language : 0;
}

} // namespace quarn
