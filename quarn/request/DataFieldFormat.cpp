/*
 * Turns the text of the main window's data field into the user data bytes of a request, one rule
 * per format, and returns the text that shows what was taken. ParseDataField trims the text and
 * appends through a bounded sink, so no format writes at or past the capacity. The vector overload
 * sizes a buffer, calls it and trims the rest. IgnoredDataCharacters marks the characters the
 * conversion skips, and DataFieldTextForFormat gives the starting text for the two date formats.
 * Dates go through ParseDate and TypeG; numbers go through ReadInt64, strtod_l in the C locale and
 * NearestFloat.
 */
#include "request/DataFieldFormat.h"

#include "base/TextBasics.h"

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace quarn {

// Kept in DataFieldFormat order, so an enum value indexes its combo box item; more names than
// kDataFieldFormatCount would not compile.
const char* const kDataFieldFormatNames[kDataFieldFormatCount] = {
    "HEX",  "ASC",  "D+T",  "DAT",  " I 1", " I 2", " I 3", " I 4",
    " I 6", " I 8", " B 2", " B 4", " B 6", " B 8", " B12", " R 4"};

namespace {

// Separators accepted between day, month and year, and between hour and minute; the year of D+T
// may also end at a blank.
constexpr char kDateSeparators[] = ".,;:";

// Appends bytes while there is room below the capacity.
struct Sink {
    // length refers to the caller's counter, so each stored byte advances it in place. A negative
    // length, or one at capacity, stores nothing and Put returns false, which lets HEX leave a
    // refused byte out of its shown text.
    uint8_t* data;
    int& length;
    int capacity;
    bool Put(uint8_t b) {
        if (length < 0 || length >= capacity) return false;
        data[length++] = b;
        return true;
    }
};

// 64-bit decimal conversion: optional sign, digits up to the first other
// character; saturates like the C library's conversion.
int64_t ReadInt64(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    uint64_t v = 0;
    // The magnitude limit is 2^63 for a negative number and 2^63-1 otherwise. Once the next digit
    // would pass it, v stays at the limit, so '99999999999999999999' gives INT64_MAX and the same
    // digits after '-' give INT64_MIN.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(s[i] - '0');
        v = (v > (limit - digit) / 10) ? limit : v * 10 + digit;
    }
    if (!negative) return static_cast<int64_t>(v);
    // A magnitude of 2^63 has no positive int64_t counterpart, so it maps straight to INT64_MIN
    // instead of being negated.
    return v == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(v);
}

// One C locale, made on first use and kept for the program's life, so that strtod_l and snprintf
// use '.' as the decimal point whatever the user's locale is.
locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

// The nearest single-precision value; values beyond the float range become
// the largest float or infinity as IEEE rounding would give them.
float NearestFloat(double d) {
    // NaN and in-range values convert directly. Beyond FLT_MAX, a magnitude below the halfway
    // point gives FLT_MAX and one at or above it gives infinity, keeping the sign.
    if (std::isnan(d) || std::fabs(d) <= FLT_MAX) return static_cast<float>(d);
    // Halfway between FLT_MAX and 2^128 rounds to infinity.
    const double halfway = 0x1.ffffffp127;
    const float big = std::fabs(d) >= halfway ? INFINITY : FLT_MAX;
    return d < 0 ? -big : big;
}

// Parsed day, month, two-digit year, hour and minute; summer is set only for D+T text that starts
// with S.
struct DateParts {
    int day = 0, month = 0, year = 0, hour = 0, minute = 0;
    bool summer = false;
};

// Leading decimal number of a part (blanks around it allowed); -1 when the
// part has no digit first.
int PartNumber(std::string_view part) {
    // Digits after the first non-digit are ignored, and growth stops once v reaches 100000, so '
    // 2024x' gives 2024 and a long digit run cannot overflow.
    part = Trim(part);
    if (part.empty() || part.front() < '0' || part.front() > '9') return -1;
    int v = 0;
    for (char c : part) {
        if (c < '0' || c > '9') break;
        if (v < 100000) v = v * 10 + (c - '0');
    }
    return v;
}

bool ParseDate(std::string_view text, bool withTime, DateParts& out) {
    std::string_view t = Trim(text);
    // A leading S or s is removed in both formats but marks summer time only when withTime is set.
    if (!t.empty() && (t.front() == 'S' || t.front() == 's')) {
        out.summer = withTime;
        t.remove_prefix(1);
    }
    // take cuts t at the first of the given separators, stores the part before it and keeps what
    // follows; it returns false when no separator is left.
    auto take = [&t](std::string_view separators, std::string_view& part) {
        const std::size_t at = t.find_first_of(separators);
        if (at == std::string_view::npos) return false;
        part = t.substr(0, at);
        t.remove_prefix(at + 1);
        return true;
    };
    std::string_view day, month, year, hour;
    if (!take(kDateSeparators, day) || !take(kDateSeparators, month)) return false;
    if (withTime) {
        // Worked case 'S 15.06.2024 13:45': day is ' 15' and month '06'; the trimmed rest gives
        // year '2024' ending at the blank and hour '13', and t keeps '45' as the minute.
        std::string_view rest = Trim(t);
        t = rest;
        if (!take(" .,;:", year) || !take(kDateSeparators, hour)) return false;
    } else {
        year = t;
    }
    out.day = PartNumber(day);
    out.month = PartNumber(month);
    int y = PartNumber(year);
    if (out.day < 1 || out.day > 31 || out.month < 1 || out.month > 12) return false;
    // Two-digit years stand as they are, and 1901 to 1999 or 2000 to 2099 keep only their last two
    // digits, so 2024 becomes 24. Any other year, including one with no digits (-1), fails the
    // parse.
    if (y >= 0 && y <= 99) {
    } else if (y >= 1901 && y <= 1999) {
        y -= 1900;
    } else if (y >= 2000 && y <= 2099) {
        y -= 2000;
    } else {
        return false;
    }
    out.year = y;
    if (withTime) {
        out.hour = PartNumber(hour);
        out.minute = PartNumber(t);
        if (out.hour < 0 || out.hour > 23 || out.minute < 0 || out.minute > 59) return false;
    }
    return true;
}

// Packs the date into 16 bits: day in bits 0-4, the low three year bits in bits 5-7, month in bits
// 8-11 and the rest of the year from bit 12. For 15.06.24 this is 15 | 0<<5 | 6<<8 | 3<<12 =
// 0x360F.
uint16_t TypeG(const DateParts& p) {
    return static_cast<uint16_t>(p.day | ((p.year & 7) << 5) | (p.month << 8) |
                                 ((p.year >> 3) << 12));
}

std::string TwoDigits(int v) {
    char b[8];
    // v % 100 keeps the output to two digits; the parser only passes values from 0 to 99 here.
    std::snprintf(b, sizeof b, "%02d", v % 100);
    return b;
}

std::string DateText(const DateParts& p) {
    return TwoDigits(p.day) + "." + TwoDigits(p.month) + "." + TwoDigits(p.year);
}

// Indexed by distance from kFormatI1, and kDigits below by distance from kFormatB2; every caller
// passes a format inside the matching range.
int ByteCountOfInteger(int format) {
    static constexpr int kBytes[] = {1, 2, 3, 4, 6, 8};
    return kBytes[format - kFormatI1];
}

int DigitCountOfBcd(int format) {
    static constexpr int kDigits[] = {2, 4, 6, 8, 12};
    return kDigits[format - kFormatB2];
}

} // namespace

std::vector<bool> IgnoredDataCharacters(int format, std::string_view text) {
    std::vector<bool> ignored(text.size(), false);
    // first and end bound the text without its outer blanks, matching the Trim in ParseDataField;
    // outer blanks stay unflagged in every format.
    std::size_t first = 0;
    std::size_t end = text.size();
    while (first < end && IsBlank(text[first]))
        ++first;
    while (end > first && IsBlank(text[end - 1]))
        --end;
    const auto markFrom = [&](std::size_t from) {
        for (std::size_t i = from; i < end; ++i)
            ignored[i] = true;
    };
    if (format == kFormatHex) {
        for (std::size_t i = 0; i < text.size(); ++i)
            ignored[i] = !IsBlank(text[i]) && HexDigitValue(text[i]) < 0;
    } else if (format >= kFormatI1 && format <= kFormatI8) {
        // An optional sign and the digits after it are what ReadInt64 reads. Everything from the
        // first other character to the trimmed end is flagged, so '12a3' flags 'a3'.
        std::size_t i = first;
        if (i < end && (text[i] == '-' || text[i] == '+')) ++i;
        while (i < end && text[i] >= '0' && text[i] <= '9')
            ++i;
        markFrom(i);
    } else if (format >= kFormatB2 && format <= kFormatB12) {
        const std::size_t digits = static_cast<std::size_t>(DigitCountOfBcd(format));
        // Digits are counted from the right end, as the conversion reads them, so with B 2 the
        // text '1234' flags '1' and '2' and keeps '34'.
        for (std::size_t i = first; i < end; ++i)
            ignored[i] = text[i] < '0' || text[i] > '9' || end - i > digits;
    } else if (format == kFormatR4) {
        // strtod_l runs on a trimmed copy, so its stop pointer, shifted back by first, marks
        // everything the conversion does not consume.
        const std::string copy(text.substr(first, end - first));
        char* stop = nullptr;
        strtod_l(copy.c_str(), &stop, CLocale());
        markFrom(first + static_cast<std::size_t>(stop - copy.c_str()));
    }
    return ignored;
}

std::string ParseDataField(int format, std::string_view rawText, uint8_t* commandData,
                           int& commandLength, int capacity) {
    const std::string_view text = Trim(rawText);
    Sink out{commandData, commandLength, capacity};

    switch (format) {
    case kFormatHex: {
        std::string shown;
        // A pair of hex digits makes one byte, a lone digit before a non-digit or the end makes a
        // byte of its own, and other characters are skipped, so '1 2A3' gives 01 2A 03.
        for (std::size_t i = 0; i < text.size();) {
            const int high = HexDigitValue(text[i]);
            if (high < 0) {
                ++i;
                continue;
            }
            int value = high;
            const int low = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
            if (low >= 0) {
                value = high * 16 + low;
                i += 2;
            } else {
                i += 1;
            }
            // At the byte limit, or when the sink refuses, the digits are still consumed but
            // neither stored nor shown.
            if (commandLength >= kDataFieldByteLimit || !out.Put(static_cast<uint8_t>(value)))
                continue;
            AppendHex2(shown, static_cast<unsigned>(value));
            shown += ' ';
        }
        return shown;
    }
    case kFormatAsc: {
        // Once the command data reaches the limit, ASC appends nothing and returns the trimmed
        // text.
        if (commandLength >= kDataFieldByteLimit) return std::string(text);
        // The length byte counts the characters that really follow it, so a
        // text cut at the limit still gives a consistent string.
        const int end = capacity < kDataFieldByteLimit ? capacity : kDataFieldByteLimit;
        // room leaves one byte for the length below the smaller of capacity and the limit. With
        // commandLength 0 and a large capacity, end is 252 and room 251, so 'AB' appends 02 'B'
        // 'A': the characters go in reverse order.
        const std::size_t room =
            end - commandLength - 1 > 0 ? static_cast<std::size_t>(end - commandLength - 1) : 0;
        const std::size_t n = text.size() < room ? text.size() : room;
        if (out.Put(static_cast<uint8_t>(n)))
            for (std::size_t i = n; i > 0; --i)
                out.Put(static_cast<uint8_t>(text[i - 1]));
        return std::string(text);
    }
    case kFormatDateTime: {
        DateParts p;
        if (!ParseDate(text, true, p)) {
            // Text that does not parse falls back to a fixed four-byte value and a fixed field
            // text.
            for (uint8_t b : {0x00, 0x0C, 0x21, 0xC1})
                out.Put(b);
            return "01.01.97 12:00";
        }
        const uint16_t date = TypeG(p);
        // Bytes go out as minute, then hour with the summer flag in bit 7, then the TypeG date
        // with its low byte first.
        out.Put(static_cast<uint8_t>(p.minute));
        out.Put(static_cast<uint8_t>(p.hour | (p.summer ? 0x80 : 0)));
        out.Put(static_cast<uint8_t>(date & 0xFF));
        out.Put(static_cast<uint8_t>(date >> 8));
        return (p.summer ? "S " : "") + DateText(p) + " " + TwoDigits(p.hour) + ":" +
               TwoDigits(p.minute);
    }
    case kFormatDate: {
        DateParts p;
        if (!ParseDate(text, false, p)) {
            out.Put(0x21);
            out.Put(0xC1);
            return "01.01.97";
        }
        const uint16_t date = TypeG(p);
        out.Put(static_cast<uint8_t>(date & 0xFF));
        out.Put(static_cast<uint8_t>(date >> 8));
        return DateText(p);
    }
    case kFormatI1:
    case kFormatI2:
    case kFormatI3:
    case kFormatI4:
    case kFormatI6:
    case kFormatI8: {
        // The n low bytes of v's two's-complement bits go out least significant first. The shown
        // text reads those bytes back, unsigned for v >= 0 and with all higher bits set otherwise,
        // so I 1 with '300' sends 2C and shows '44', and I 2 with '-2' sends FE FF and shows '-2'.
        const int n = ByteCountOfInteger(format);
        const int64_t v = ReadInt64(text);
        const uint64_t bits = static_cast<uint64_t>(v);
        for (int i = 0; i < n; ++i)
            out.Put(static_cast<uint8_t>(bits >> (8 * i)));
        // For n == 8 a shift by 64 would be undefined, so the mask is set to all ones directly.
        const uint64_t mask = n == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
        if (v >= 0) return std::to_string(bits & mask);
        return std::to_string(static_cast<int64_t>((bits & mask) | ~mask));
    }
    case kFormatB2:
    case kFormatB4:
    case kFormatB6:
    case kFormatB8:
    case kFormatB12: {
        const int digits = DigitCountOfBcd(format);
        // digitAt counts from the right end, and positions before the start and non-digits both
        // read as 0, so B 4 with '12a4' packs 04 12 and shows '1204'.
        auto digitAt = [&](int fromEnd) {
            if (fromEnd >= static_cast<int>(text.size())) return 0;
            const char c = text[text.size() - 1 - static_cast<std::size_t>(fromEnd)];
            return (c >= '0' && c <= '9') ? c - '0' : 0;
        };
        for (int b = 0; b < digits / 2; ++b)
            out.Put(static_cast<uint8_t>(digitAt(2 * b) | (digitAt(2 * b + 1) << 4)));
        std::string shown;
        for (int d = digits - 1; d >= 0; --d)
            shown += static_cast<char>('0' + digitAt(d));
        return shown;
    }
    case kFormatR4: {
        const std::string copy(text);
        // A number outside float range becomes FLT_MAX or infinity through NearestFloat; text with
        // no number reads as 0.
        const float f = NearestFloat(strtod_l(copy.c_str(), nullptr, CLocale()));
        uint32_t bits;
        // memcpy takes the float's bit pattern without type punning; the four bytes then go out
        // least significant first.
        std::memcpy(&bits, &f, sizeof bits);
        for (int i = 0; i < 4; ++i)
            out.Put(static_cast<uint8_t>(bits >> (8 * i)));
        char b[64];
        // The thread's locale is switched to C only for the snprintf and then restored, so the
        // shown text uses '.' with six decimals, and '#' always keeps the point.
        const locale_t previous = uselocale(CLocale());
        std::snprintf(b, sizeof b, "%#.6f", static_cast<double>(f));
        uselocale(previous);
        return b;
    }
    default:
        // Unknown formats return the text untrimmed and append nothing.
        return std::string(rawText);
    }
}

std::string ParseDataField(int format, std::string_view text, std::vector<uint8_t>& data) {
    // Enough room for any format; trimmed afterwards.
    const std::size_t before = data.size();
    // Each format writes at most text.size()+1 bytes or at most eight fixed bytes, so 16 spare
    // bytes cover them all; the later resize drops what was not written.
    data.resize(before + text.size() + 16);
    int length = static_cast<int>(before);
    std::string shown =
        ParseDataField(format, text, data.data(), length, static_cast<int>(data.size()));
    data.resize(static_cast<std::size_t>(length));
    return shown;
}

std::string DataFieldTextForFormat(int format, const std::tm& t) {
    char b[96];
    // The double modulo keeps the year in 0-99 even when tm_year is negative.
    const int year = ((t.tm_year % 100) + 100) % 100;
    if (format == kFormatDateTime)
        std::snprintf(b, sizeof b, "%02d.%02d.%02d %02d:%02d", t.tm_mday, t.tm_mon + 1, year,
                      t.tm_hour, t.tm_min);
    else if (format == kFormatDate)
        std::snprintf(b, sizeof b, "%02d.%02d.%02d", t.tm_mday, t.tm_mon + 1, year);
    else
        return std::string();
    return b;
}

} // namespace quarn
