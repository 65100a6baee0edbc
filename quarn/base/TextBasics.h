// The small text helpers every part of the program needs: blanks, trimming,
// hexadecimal digits and the language slot. One definition each, so a field
// trims and a byte prints the same wherever it is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Value of a hexadecimal digit, or 15 for any other character: the lenient
// reading of hand-typed identity fields, where a stray character is a
// wildcard digit.
constexpr int HexDigitOrF(char c) {
    const int v = HexDigitValue(c);
    return v < 0 ? 15 : v;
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

// Every byte as two upper-case hexadecimal digits followed by one blank, the
// way edited and listed byte strings are written.
inline std::string HexBytesWithBlanks(const uint8_t* data, std::size_t length) {
    std::string out;
    out.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        AppendHex2(out, data[i]);
        out += ' ';
    }
    return out;
}

inline std::string HexBytesWithBlanks(const std::vector<uint8_t>& bytes) {
    return HexBytesWithBlanks(bytes.data(), bytes.size());
}

// UTF-8 text is cut and counted in characters (what the user sees), never
// inside a sequence. A continuation byte belongs to the character before it,
// unless no lead byte comes before it or more than three follow one lead (a
// damaged text): so a character is never longer than four bytes and a limit
// in characters stays a limit in bytes too.
constexpr bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Calls f(i) for each byte index i that starts a character, until f returns false.
template <typename F> constexpr void ForEachCharStart(std::string_view text, F&& f) {
    int run = 4;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsUtf8Continuation(text[i]) && run < 3) {
            ++run;
            continue;
        }
        run = IsUtf8Continuation(text[i]) ? 4 : 0;
        if (!f(i)) return;
    }
}

// The first maxChars characters of text.
constexpr std::string_view FirstChars(std::string_view text, std::size_t maxChars) {
    std::size_t chars = 0;
    std::size_t cut = text.size();
    ForEachCharStart(text, [&](std::size_t i) {
        if (chars == maxChars) {
            cut = i;
            return false;
        }
        ++chars;
        return true;
    });
    return text.substr(0, cut);
}

// The same as a string of its own; a negative count gives the empty text.
inline std::string CutChars(std::string_view text, int maxChars) {
    return std::string(FirstChars(text, maxChars < 0 ? 0 : static_cast<std::size_t>(maxChars)));
}

constexpr int CountChars(std::string_view text) {
    int chars = 0;
    ForEachCharStart(text, [&](std::size_t) {
        ++chars;
        return true;
    });
    return chars;
}

// At most maxBytes bytes of text, cut before the character that does not fit whole.
inline std::string CutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    std::size_t cut = 0;
    ForEachCharStart(text, [&](std::size_t i) {
        if (i > maxBytes) return false;
        cut = i;
        return true;
    });
    return std::string(text.substr(0, cut));
}

// The language slot of the code tables (0 English, 1 German, 2 the third
// slot) for a language setting; anything else reads as English.
constexpr int LanguageSlot(int language) {
    return language >= 0 && language <= 2 ? language : 0;
}

} // namespace quarn
