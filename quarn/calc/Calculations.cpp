#include "calc/Calculations.h"

#include "base/TextBasics.h"
#include "config/OptionValues.h"
#include "pelka/Pelka.h"

#include <array>
#include <cstdio>

namespace quarn::calc {

namespace {

// The date parts with the defaults that stand in for a part the text does
// not give or gives out of range.
struct DateParts {
    int day = 1, month = 1, year = 0, hour = 0, minute = 0;
    bool summer = false, invalid = false;
};

// Reads an integer the way "%d" does (leading blanks, a sign, digits) but
// saturates instead of overflowing on a long row of digits.
bool ScanInt(std::string_view s, std::size_t& at, long& value) {
    std::size_t i = at;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t digits = i;
    long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (v < 1000000) v = v * 10 + (s[i] - '0');
    if (i == digits) return false;
    value = negative ? -v : v;
    at = i;
    return true;
}

bool ScanChar(std::string_view s, std::size_t& at, char c) {
    if (at >= s.size() || s[at] != c) return false;
    ++at;
    return true;
}

// day "." month "." year [" " hour ":" minute]: reading stops at the first
// part that does not follow, the parts after it keep their defaults.
DateParts ReadDate(std::string_view s, bool withTime) {
    DateParts d;
    std::size_t at = 0;
    long v = 0;
    auto part = [&](int& field, long low, long high) {
        if (!ScanInt(s, at, v)) return false;
        if (v >= low && v <= high) field = static_cast<int>(v);
        return true;
    };
    if (!part(d.day, 1, 31) || !ScanChar(s, at, '.')) return d;
    if (!part(d.month, 1, 12) || !ScanChar(s, at, '.')) return d;
    // A four-digit year is read as the main window's data field reads it.
    if (!ScanInt(s, at, v)) return d;
    if (v >= 0 && v <= 99)
        d.year = static_cast<int>(v);
    else if (v >= 1901 && v <= 1999)
        d.year = static_cast<int>(v - 1900);
    else if (v >= 2000 && v <= 2099)
        d.year = static_cast<int>(v - 2000);
    if (!withTime) return d;
    // Any run of blanks, also none, separates the date from the time.
    if (!part(d.hour, 0, 23) || !ScanChar(s, at, ':')) return d;
    part(d.minute, 0, 59);
    return d;
}

std::string Hex2(unsigned value) {
    std::string s;
    AppendHex2(s, value);
    return s;
}

std::string TwoDigits(unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02u", value % 100);
    return buf;
}

std::string PartText(unsigned value, bool shown) {
    return shown ? TwoDigits(value) : std::string("--");
}

// Blanks removed, cut to digits characters and "0" added up to digits;
// false when what is left is not hexadecimal.
bool ReadHexValue(std::string_view text, std::size_t digits, uint32_t& value) {
    std::string t;
    for (char c : text)
        if (!IsBlank(c)) t += c;
    t.resize(digits, '0');
    // Pairs in the order of the text are the bytes, least significant first.
    value = 0;
    for (std::size_t i = 0; i < digits; i += 2) {
        const int high = HexDigitValue(t[i]), low = HexDigitValue(t[i + 1]);
        if (high < 0 || low < 0) return false;
        value |= static_cast<uint32_t>(high * 16 + low) << (4 * i);
    }
    return true;
}

std::array<uint8_t, 2> DateGBytes(const DateParts& d) {
    return {static_cast<uint8_t>(d.day + (d.year & 7) * 32),
            static_cast<uint8_t>(d.month + ((d.year >> 3) & 15) * 16)};
}

// dd.mm.yy of the date bits of a type G value (the upper half of type F).
std::string DateGText(uint32_t g) {
    const unsigned day = g & 0x1F, month = (g >> 8) & 0x0F;
    const unsigned year = ((g >> 5) & 0x07) | (((g >> 12) & 0x0F) << 3);
    return PartText(day, day != 0) + "." + PartText(month, month != 0) + "." +
           PartText(year, year <= 99);
}

std::array<uint8_t, 8> ReadBlock(std::string_view text) {
    std::array<uint8_t, 8> bytes{};
    ReadKeyText(NormaliseBlockText(text), 0, bytes.data(), 8);
    return bytes;
}

} // namespace

std::vector<std::string> MediumItems(bool variable, int language) {
    const int slot = LanguageSlot(language);
    const int count = variable ? 64 : 16;
    std::vector<std::string> items;
    items.reserve(count);
    for (int code = 0; code < count; ++code)
        items.push_back(Hex2(static_cast<unsigned>(code)) + "     " +
                        (variable ? MBL7_MediumVar[code][slot] : MBL7_MediumFix[code][slot]));
    return items;
}

std::string ManufacturerHexFromText(std::string_view latin1) {
    std::string letters(latin1.substr(0, 3));
    letters.resize(3, ' ');
    uint16_t code = 0;
    MBCalculateManufacturer(letters.c_str(), &code);
    return Hex2(code >> 8) + Hex2(code & 0xFF);
}

std::string ManufacturerTextFromHex(std::string_view hex) {
    std::string t(hex.substr(0, 4));
    t.resize(4, '0');
    int digits[4];
    for (int i = 0; i < 4; ++i)
        if ((digits[i] = HexDigitValue(t[static_cast<std::size_t>(i)])) < 0) return {};
    const auto code =
        static_cast<uint16_t>((digits[0] << 12) | (digits[1] << 8) | (digits[2] << 4) | digits[3]);
    char text[4];
    MBExtractManufacturer(code, text);
    return text;
}

std::string DateFHexFromText(std::string_view date) {
    // The marks may stand anywhere; without them the rest reads as a date.
    std::string rest;
    bool summer = false, invalid = false;
    for (char c : date) {
        if (c == 'S' || c == 's')
            summer = true;
        else if (c == 'I' || c == 'i')
            invalid = true;
        else
            rest += c;
    }
    const DateParts d = ReadDate(rest, true);
    const auto g = DateGBytes(d);
    return Hex2(static_cast<unsigned>(d.minute) + (invalid ? 0x80u : 0u)) + " " +
           Hex2(static_cast<unsigned>(d.hour) + (summer ? 0x80u : 0u)) + " " + Hex2(g[0]) + " " +
           Hex2(g[1]);
}

std::string DateFTextFromHex(std::string_view hex) {
    uint32_t f = 0;
    if (!ReadHexValue(hex, 8, f)) return {};
    const unsigned hour = (f >> 8) & 0x1F, minute = f & 0x3F;
    std::string text = DateGText(f >> 16) + " " + PartText(hour, hour != 31) + ":" +
                       PartText(minute, minute != 63);
    if (f & 0x80) text.insert(0, "I");
    if (f & 0x8000) text.insert(0, "S");
    return text;
}

std::string DateGHexFromText(std::string_view date) {
    const auto g = DateGBytes(ReadDate(date, false));
    return Hex2(g[0]) + " " + Hex2(g[1]);
}

std::string DateGTextFromHex(std::string_view hex) {
    uint32_t g = 0;
    if (!ReadHexValue(hex, 4, g)) return {};
    return DateGText(g);
}

std::string NormaliseBlockText(std::string_view text) {
    // The same rule as the DES key of the options: 16 digits, F filled in.
    return NormaliseDESKeyText(text);
}

std::string DesBlockText(bool encrypt, std::string_view key, std::string_view iv,
                         std::string_view data) {
    const auto k = ReadBlock(key), v = ReadBlock(iv);
    auto d = ReadBlock(data);
    if (encrypt)
        for (std::size_t i = 0; i < 8; ++i)
            d[i] ^= v[i];
    EncryptDES64Bit(encrypt ? 1 : 0, k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], &d[0], &d[1],
                    &d[2], &d[3], &d[4], &d[5], &d[6], &d[7]);
    if (!encrypt)
        for (std::size_t i = 0; i < 8; ++i)
            d[i] ^= v[i];
    return KeyBytesText(d.data(), 8);
}

} // namespace quarn::calc
