// Data field decoding: integers, BCD with the meters' hex-digit marks, reals,
// variable-length fields and the date/time types.
#include "DecodeText.h"
#include "RecordWalk.h"
#include "TelegramStorage.h"
#include "decode/Lvar.h"
#include "pelka/MBTelegram.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

using pelka::decode::kHexDigits;

namespace {

// Number of data bytes of the fixed-length codes (0 for 0, 8, 13, 15).
constexpr int kFieldBytes[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, 0, 6, 0};

// Powers of ten from 10^0 to 10^12, indexed by a digit's decimal place; the twelve BCD digits of a
// six-byte field need places up to 10^11.
constexpr int64_t kPow10i[13] = {
    1,        10,        100,        1000,          10000,          100000,         1000000,
    10000000, 100000000, 1000000000, 10000000000LL, 100000000000LL, 1000000000000LL};

// Products wrap instead of overflowing: the factor comes from the wire.
int64_t WrapMul(int64_t a, int64_t b) {
    // The product is formed in uint64_t, where overflow wraps modulo 2^64, so WrapMul(INT64_MAX,
    // 2) gives -2.
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// Decimal digits are written two at a time: the value texts are most of
// what decoding an answer produces.
constexpr char kDigitPairs[201] = "00010203040506070809"
                                  "10111213141516171819"
                                  "20212223242526272829"
                                  "30313233343536373839"
                                  "40414243444546474849"
                                  "50515253545556575859"
                                  "60616263646566676869"
                                  "70717273747576777879"
                                  "80818283848586878889"
                                  "90919293949596979899";

// Writes the digits of u ending just before end; returns where they start.
char* DigitsBefore(char* end, uint64_t u) {
    // Two digits are written per pass from the low end: for u = 12345 the loop writes "45", then
    // "23", and the branch below writes the 1, giving "12345".
    while (u >= 100) {
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * (u % 100), 2);
        u /= 100;
    }
    if (u >= 10) {
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * u, 2);
    } else {
        *--end = static_cast<char>('0' + u);
    }
    return end;
}

// Number of decimal digits of u.
int DigitCount(uint64_t u) {
    int n = 1;
    // The n < 20 test ends the loop at 20 digits, the most a uint64_t has, before limit (which
    // wraps after 10^19) is compared again.
    for (uint64_t limit = 10; n < 20 && u >= limit; limit *= 10)
        ++n;
    return n;
}

// Signed decimal without leading zeros, written in place; returns the length.
int FormatSigned64(int64_t v, char* out) {
    int len = 0;
    // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude 2^63 has no int64_t
    // form.
    const uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (v < 0) out[len++] = '-';
    // The length is counted first so that DigitsBefore can fill the digits backwards from out +
    // len.
    len += DigitCount(u);
    DigitsBefore(out + len, u);
    out[len] = 0;
    return len;
}

// Signed decimal without leading zeros; returns the length (at most 40).
int FormatSigned(__int128 v, char* out) {
    // Values that fit 64 bits take the shorter path; larger ones are split at 10^19 below.
    if (v >= INT64_MIN && v <= INT64_MAX) return FormatSigned64(static_cast<int64_t>(v), out);
    char tmp[48];
    char* const end = tmp + sizeof tmp;
    char* p;
    const bool negative = v < 0;
    const unsigned __int128 u =
        negative ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    if (u <= UINT64_MAX) {
        p = DigitsBefore(end, static_cast<uint64_t>(u));
    } else { // only an INT8 times 10 or 100: below 10^21
        constexpr uint64_t kTen19 = 10000000000000000000ULL;
        p = DigitsBefore(end, static_cast<uint64_t>(u % kTen19));
        // The low part is padded to exactly 19 digits so the high part lands in the right place:
        // 2*10^19 + 5 gives "5" padded to "0000000000000000005", then "2" written before it.
        while (p > end - 19)
            *--p = '0';
        p = DigitsBefore(p, static_cast<uint64_t>(u / kTen19));
    }
    int len = 0;
    if (negative) out[len++] = '-';
    const auto n = static_cast<size_t>(end - p);
    std::memcpy(out + len, p, n);
    len += static_cast<int>(n);
    out[len] = 0;
    return len;
}

// The lowest width digits of |v|, zero-padded, with "-" before them for a negative v.
int FormatPadded(int64_t v, int width, char* out) {
    int len = 0;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (v < 0) out[len++] = '-';
    int i = width;
    // Pairs are written from the right edge of the field, so higher digits are dropped and missing
    // ones are zeros: FormatPadded(-7, 4, out) gives "-0007", FormatPadded(12345, 4, out) gives
    // "2345".
    for (; i >= 2; i -= 2) {
        std::memcpy(out + len + i - 2, kDigitPairs + 2 * (u % 100), 2);
        u /= 100;
    }
    // An odd width takes one more single digit at the left edge.
    if (i) out[len] = static_cast<char>('0' + u % 10);
    len += width;
    out[len] = 0;
    return len;
}

// "%#.6e" with a three-digit exponent (1.5 -> 1.500000e+000). to_chars gives
// the same digits as printf (both round the exact binary value) in a tenth of
// the time.
int FormatReal(float f, char* out, size_t size) {
    char tmp[64];
    int n;
    const double d = static_cast<double>(f);
    // to_chars gives six fraction digits in scientific form, such as "1.500000e+00"; the exponent
    // is widened below.
    if (std::isfinite(d)) {
        const auto r =
            std::to_chars(tmp, tmp + sizeof tmp - 1, d, std::chars_format::scientific, 6);
        n = r.ec == std::errc() ? static_cast<int>(r.ptr - tmp) : 0;
    } else {
        n = std::snprintf(tmp, sizeof tmp, "%#.6e", d);
        if (n < 0 || static_cast<size_t>(n) >= sizeof tmp) n = 0;
    }
    tmp[n] = 0;
    const char* e = std::strchr(tmp, 'e');
    size_t o = 0;
    auto put = [&](char c) {
        // put keeps at most size - 1 characters so that out[o] = 0 stays inside a buffer of size
        // bytes.
        if (o + 1 < size) out[o++] = c;
    };
    if (e && (e[1] == '+' || e[1] == '-')) {
        for (const char* p = tmp; p <= e + 1; ++p)
            put(*p);
        // Zeros go between the exponent's sign and its digits until there are three: "e+00"
        // becomes "e+000".
        for (size_t nd = std::strlen(e + 2); nd < 3; ++nd)
            put('0');
        for (const char* p = e + 2; *p; ++p)
            put(*p);
    } else { // inf, nan
        for (const char* p = tmp; *p; ++p)
            put(*p);
    }
    out[o] = 0;
    return static_cast<int>(o);
}

} // namespace

namespace {

// Reads the most significant byte of a BCD field, whose high nibble may carry a mark instead of a
// digit; for code 10 (n = 2) the two digits weigh 1000 and 100.
inline void CheckBCD(int dataFieldCode, const uint8_t* frame, int position, int64_t* value,
                     int* error, int* handled, int* negative) {
    int n;
    switch (dataFieldCode) {
    case 9:
        n = 1;
        break;
    case 10:
        n = 2;
        break;
    case 11:
        n = 3;
        break;
    case 12:
        n = 4;
        break;
    case 14:
        n = 6;
        break;
    default:
        // A code that is not BCD leaves value untouched and still counts as handled.
        if (handled) *handled = 1;
        return;
    }
    const uint8_t b = frame[position];
    const int64_t wHi = kPow10i[2 * n - 1];
    const int64_t wLo = kPow10i[2 * n - 2];
    const int hi = b >> 4;
    const int lo = b & 15;
    // High nibbles Ah to Ch are taken as values 10 to 12, Dh sets the error flag, Eh gives -2
    // times its place (an error when the low nibble is Eh too), Fh marks the value negative and
    // keeps only the low digit; 0 to 9 add both digits.
    switch (hi) {
    case 0xA:
    case 0xB:
    case 0xC:
        *value = hi * wHi + lo * wLo;
        break;
    case 0xD:
        *error = 1;
        break;
    case 0xE:
        *value = -2 * wHi + lo * wLo;
        if (lo == 0xE) *error = 1;
        break;
    case 0xF:
        *negative = 1;
        *value += lo * wLo;
        break;
    default:
        *value += hi * wHi + lo * wLo;
        break;
    }
    *handled = 1;
}

// Least significant byte first. value carries the factor in and the value
// out; the text goes to text (MBL7_VALUE_TEXT_SIZE bytes) unless it is null.
// Returns the text length the record keeps, -1 when the field has no text.
template <bool WithText>
int FieldM1(int dataFieldCode, const uint8_t* frame, int length, int* position, int64_t* value,
            float* realValue, char* text) {
    // The factor arrives in *value; both outputs are cleared before any check, so a field that
    // cannot be read leaves zeros.
    const int64_t m = *value;
    *realValue = 0;
    *value = 0;
    if (dataFieldCode < 0 || dataFieldCode > 15) return -1;
    const int pos = *position;
    if (pos < 0) return -1;

    switch (dataFieldCode) {
    case 0:
    case 8:
    case 15:
        if (WithText) text[0] = 0;
        return 1; // the length of the text's block, as the list has always read it
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7: {
        const int n = kFieldBytes[dataFieldCode];
        // A field that would reach past length returns -1 and leaves *position unchanged.
        if (pos + n > length) return -1;
        uint64_t u = 0;
        for (int i = n - 1; i >= 0; --i)
            u = (u << 8) | frame[pos + i];
        // Sign extension for fields under 8 bytes: bytes FEh FFh of a code 2 field give 0xFFFE,
        // bit 15 is set, and the value becomes -2.
        if (n < 8 && (u >> (8 * n - 1)) & 1) u |= ~uint64_t{0} << (8 * n);
        // An INT8 times 10 or 100 can leave the 64-bit range: the text keeps
        // the exact value, the number stops at the end of its range.
        const __int128 exact = static_cast<__int128>(static_cast<int64_t>(u)) * m;
        *value = exact > INT64_MAX   ? INT64_MAX
                 : exact < INT64_MIN ? INT64_MIN
                                     : static_cast<int64_t>(exact);
        *position = pos + n;
        return WithText ? FormatSigned(exact, text) : 0;
    }
    case 5: {
        if (pos + 4 > length) return -1;
        const uint32_t bits = static_cast<uint32_t>(frame[pos]) |
                              static_cast<uint32_t>(frame[pos + 1]) << 8 |
                              static_cast<uint32_t>(frame[pos + 2]) << 16 |
                              static_cast<uint32_t>(frame[pos + 3]) << 24;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        // The factor is applied in double and rounded once back to float.
        f = static_cast<float>(f * static_cast<double>(m));
        *realValue = f;
        *position = pos + 4;
        return WithText ? FormatReal(f, text, 64) : 0;
    }
    case 9:
    case 10:
    case 11:
    case 12:
    case 14: {
        const int n = kFieldBytes[dataFieldCode];
        if (pos + n > length) return -1;
        int64_t v = 0;
        int error = 0, handled = 0, negative = 0;
        // The top byte is read first with its marks, then each lower byte adds its two digits; for
        // code 10, bytes 34h F1h give 100 from F1h plus 34, so -134 once the sign is applied.
        CheckBCD(dataFieldCode, frame, pos + n - 1, &v, &error, &handled, &negative);
        for (int i = 0; i < n - 1; ++i) {
            const uint8_t b = frame[pos + i];
            v += (b >> 4) * kPow10i[2 * i + 1] + (b & 15) * kPow10i[2 * i];
        }
        v = WrapMul(v, m);
        // An error mark zeroes the value after the factor, and the sign is applied last.
        if (error) v = 0;
        if (negative) v = -v;
        *value = v;
        *position = pos + n;
        // A factor of 10 or 100 widens the text by one or two digits: code 10 holding 1234 with
        // factor 10 shows as "12340".
        const int extra = m == 10 ? 1 : (m == 100 ? 2 : 0);
        return WithText ? FormatPadded(v, 2 * n + extra, text) : 0;
    }
    case 13: {
        if (pos >= length) return -1;
        const int lvar = frame[pos];
        // LVAR bytes from FBh up return -1; the others get their data length from LvarDataBytes.
        if (lvar >= 0xFB) return -1;
        const int k = pelka::decode::LvarDataBytes(lvar);
        if (pos + 1 + k > length) return -1;
        *position = pos + 1 + k;
        if (!WithText) return 0;
        const uint8_t* d = frame + pos + 1;
        if (lvar < 0xC0) {
            // Characters arrive last one first.
            for (int i = 0; i < k; ++i)
                text[i] = static_cast<char>(d[k - 1 - i]);
            text[k] = 0;
            // The returned length stops at the first zero byte among the characters.
            return static_cast<int>(std::strlen(text));
        }
        int o = 0;
        // LVAR C0h to DFh is shown as decimal digits, last byte first, with a minus from D0h on;
        // E0h and above as hex digits.
        if (lvar < 0xE0) {
            if (lvar >= 0xD0) text[o++] = '-';
            for (int i = k - 1; i >= 0; --i) {
                text[o++] = static_cast<char>('0' + (d[i] >> 4));
                text[o++] = static_cast<char>('0' + (d[i] & 15));
            }
        } else {
            for (int i = k - 1; i >= 0; --i) {
                text[o++] = kHexDigits[d[i] >> 4];
                text[o++] = kHexDigits[d[i] & 15];
            }
        }
        text[o] = 0;
        return o;
    }
    default:
        return -1;
    }
}

// Most significant byte first; as FieldM1.
template <bool WithText>
int FieldM2(int dataFieldCode, const uint8_t* frame, int length, int* position, int64_t* value,
            float* realValue, char* text) {
    const int64_t m = *value;
    *value = 0;
    *realValue = 0;
    // Codes 0 and 15 fall outside this range and 8 is rejected below, so all three return -1 here,
    // unlike in FieldM1.
    if (dataFieldCode < 1 || dataFieldCode > 14) return -1;
    const int pos = *position;
    if (pos < 0) return -1;
    switch (dataFieldCode) {
    case 8:
        return -1;
    case 5:
    case 7: {
        const int n = dataFieldCode == 5 ? 4 : 8;
        // Reals yield no value in this byte order: the field is stepped over when it fits, and -1
        // is returned.
        if (pos + n <= length) *position = pos + n;
        return -1;
    }
    case 13: {
        if (pos >= length) return -1;
        const int lvar = frame[pos];
        if (lvar >= 0xFB) return -1;
        const int k = pelka::decode::LvarDataBytes(lvar);
        if (pos + 1 + k > length) return -1;
        *position = pos + 1 + k;
        if (!WithText) return 0;
        const uint8_t* d = frame + pos + 1;
        int o = 0;
        if (lvar < 0xC0) {
            // Characters are copied in wire order, not reversed as in FieldM1.
            std::memcpy(text, d, static_cast<size_t>(k));
            text[k] = 0;
            return static_cast<int>(std::strlen(text));
        }
        if (lvar < 0xE0) {
            if (lvar >= 0xD0) text[o++] = '-';
            for (int i = 0; i < k; ++i) {
                text[o++] = static_cast<char>('0' + (d[i] >> 4));
                text[o++] = static_cast<char>('0' + (d[i] & 15));
            }
        } else {
            for (int i = 0; i < k; ++i) {
                text[o++] = kHexDigits[d[i] >> 4];
                text[o++] = kHexDigits[d[i] & 15];
            }
        }
        text[o] = 0;
        return o;
    }
    default: {
        // Integers and BCD: turn the field around and read it least significant byte first.
        const int n = dataFieldCode & 7;
        if (pos + n > length) return -1;
        uint8_t scratch[8];
        for (int i = 0; i < n; ++i)
            scratch[i] = frame[pos + n - 1 - i];
        int p = 0;
        *value = m;
        const int result = FieldM1<WithText>(dataFieldCode, scratch, n, &p, value, realValue, text);
        // *position advances only when FieldM1 consumed all n reversed bytes.
        if (p == n) *position = pos + n;
        return result;
    }
    }
}

// A date or time as IntToTime writes it; returns its length.
int TimeText(int code, int64_t value, char* buf) {
    const uint64_t v = static_cast<uint64_t>(value);
    int o = 0;
    auto two = [&](unsigned x) {
        buf[o++] = static_cast<char>('0' + (x / 10) % 10);
        buf[o++] = static_cast<char>('0' + x % 10);
    };
    auto add = [&](const char* s) {
        while (*s)
            buf[o++] = *s++;
    };
    // A field holding its "invalid" value shows as dashes.
    auto field = [&](unsigned x, unsigned invalid, const char* separator) {
        if (x == invalid)
            add("--");
        else
            two(x);
        add(separator);
    };
    // Code 3 holds hours in bits 16 to 20, minutes in bits 8 to 13 and seconds in bits 0 to 5; 31
    // or 63 shows as "--".
    if (code == 3) {
        field((v >> 16) & 0x1F, 31, ":");
        field((v >> 8) & 0x3F, 63, ":");
        field(v & 0x3F, 63, "");
    } else if (code == 2 || code == 4 || code == 6) {
        // The date word is the low 16 bits for code 2, bits 16 to 31 for code 4 and bits 24 to 39
        // for code 6; the time lies in the bits below it.
        const unsigned d = code == 2   ? (v & 0xFFFF)
                           : code == 4 ? ((v >> 16) & 0xFFFF)
                                       : ((v >> 24) & 0xFFFF);
        // For code 4, bit 15 of the time word puts "S" before the date.
        if (code == 4 && (v & 0x8000)) add("S");
        // The year's low three bits are bits 5 to 7 and its high four are bits 12 to 15: date word
        // 2CEFh gives day 15, month 12, year 23, written "15.12.2023 ".
        const unsigned year = ((d >> 5) & 7) | (((d >> 12) & 0x0F) << 3);
        field(d & 0x1F, 0, ".");
        field((d >> 8) & 0x0F, 15, ".");
        if (year > 99)
            add("---- ");
        else {
            // Years below 97 go in the 2000s, 97 to 99 in the 1900s; above 99 shows as dashes.
            add(year < 97 ? "20" : "19");
            two(year);
            add(" ");
        }
        if (code != 2) {
            const unsigned t = code == 4 ? (v & 0xFFFF) : ((v >> 8) & 0xFFFF);
            two((t >> 8) & 0x1F);
            add(":");
            two(t & 0x3F);
            if (code == 6) {
                add(":");
                two(v & 0x3F);
            }
        }
    }
    buf[o] = 0;
    return o;
}

} // namespace

int pelka::decode::DecodeField(bool mode1, int dataFieldCode, const uint8_t* frame, int length,
                               int* position, int64_t* value, float* realValue, char* text) {
    // A null text selects the instantiation that writes no text; it still returns -1 for a field
    // that cannot be read.
    if (!text)
        return mode1 ? FieldM1<false>(dataFieldCode, frame, length, position, value, realValue,
                                      nullptr)
                     : FieldM2<false>(dataFieldCode, frame, length, position, value, realValue,
                                      nullptr);
    return mode1 ? FieldM1<true>(dataFieldCode, frame, length, position, value, realValue, text)
                 : FieldM2<true>(dataFieldCode, frame, length, position, value, realValue, text);
}

int pelka::decode::RecordValueText(const DStruct& r, bool mode1, const uint8_t* frame,
                                   int frameLength, char* text) {
    // ValueTextFrom 0 marks a record with no pending text; a stored offset must lie inside the
    // frame copy.
    if (r.ValueTextFrom <= 0 || !frame || r.ValueTextFrom >= frameLength) return -1;
    // A time record with a nonzero value is written as IntToTime writes it, without reading the
    // frame.
    if (r.IntValue != 0 && IsTimeRecord(r)) return TimeText(r.DataFieldCode, r.IntValue, text);
    // Numbers are written from the decoded value, which holds what the field
    // says; only texts and an INT8 that a factor took past the 64-bit range
    // are read from the frame again.
    const int code = r.DataFieldCode;
    switch (code) {
    case 0:
    case 8:
    case 15:
        text[0] = 0;
        return 1;
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
        return FormatSigned64(r.IntValue, text);
    case 7:
        // With a factor other than 1 an INT8 product can pass the 64-bit range, where IntValue is
        // clamped, so the field is read again for its exact text.
        if (r.ValueFactor == 1) return FormatSigned64(r.IntValue, text);
        break;
    case 5:
        return FormatReal(r.RealValue, text, 64);
    case 9:
    case 10:
    case 11:
    case 12:
    case 14: {
        // The width follows FieldM1: two digits per byte plus one or two for a factor of 10 or
        // 100.
        const int extra = r.ValueFactor == 10 ? 1 : (r.ValueFactor == 100 ? 2 : 0);
        return FormatPadded(r.IntValue, 2 * kFieldBytes[code] + extra, text);
    }
    default:
        break;
    }
    int position = r.ValueTextFrom;
    int64_t value = r.ValueFactor;
    float real;
    // Code 13, and code 7 with a factor, are decoded again from the stored offset, with the factor
    // seeded in value and the checksum position as the end.
    return DecodeField(mode1, r.DataFieldCode, frame, frameLength - 2, &position, &value, &real,
                       text);
}

void MBTelegram::CheckBCDforHEX(int dataFieldCode, const uint8_t* frame, int position,
                                int64_t* value, int* error, int* handled, int* negative) {
    CheckBCD(dataFieldCode, frame, position, value, error, handled, negative);
}

void MBTelegram::ExtractValueM1(int dataFieldCode, const uint8_t* frame, int length, int* position,
                                int64_t* value, float* realValue, char** text, int* textLength) {
    *text = nullptr;
    *textLength = 0;
    // The text is built on the stack, and only strlen + 1 bytes are taken from the telegram's
    // storage.
    char buf[MBL7_VALUE_TEXT_SIZE];
    const int n = FieldM1<true>(dataFieldCode, frame, length, position, value, realValue, buf);
    if (n < 0) return;
    const size_t size = std::strlen(buf) + 1;
    // *textLength takes the field's return value even when NewText fails; for codes 0, 8 and 15
    // that is 1 with an empty text.
    if ((*text = NewText(static_cast<int>(size)))) std::memcpy(*text, buf, size);
    *textLength = n;
}

void MBTelegram::ExtractValueM2(int dataFieldCode, const uint8_t* frame, int length, int* position,
                                int64_t* value, float* realValue, char** text, int* textLength) {
    *text = nullptr;
    *textLength = 0;
    char buf[MBL7_VALUE_TEXT_SIZE];
    const int n = FieldM2<true>(dataFieldCode, frame, length, position, value, realValue, buf);
    if (n < 0) return;
    const size_t size = std::strlen(buf) + 1;
    // Here the length is set only together with the text.
    if ((*text = NewText(static_cast<int>(size)))) {
        std::memcpy(*text, buf, size);
        *textLength = n;
    }
}

void MBTelegram::IntToTime(int index) {
    if (index < 0 || index >= RecordCount || !Records) return;
    DStruct& r = Records[index];
    // A zero value leaves the record's text as value decoding made it.
    if (r.IntValue == 0) return;
    char buf[32];
    const int o = TimeText(r.DataFieldCode, r.IntValue, buf);
    char* t = NewText(o + 1);
    if (!t) return; // keeps the text of value decoding
    std::memcpy(t, buf, static_cast<size_t>(o) + 1);
    r.ValueText = t;
    r.ValueTextLength = o;
    // ValueTextFrom 0 keeps MakeValueTexts and RecordValueText from making this text again.
    r.ValueTextFrom = 0;
}

void MBTelegram::MakeValueTexts() {
    if (!Records) return;
    // Every kind except VARIABLE_M2 is read least significant byte first.
    const bool mode1 = AnswerKind != MBL7_KIND_VARIABLE_M2;
    for (int i = 0; i < RecordCount; ++i) {
        DStruct& r = Records[i];
        // Only pending records are made: those with a stored offset and no text yet.
        if (r.ValueTextFrom <= 0 || r.ValueText) continue;
        char buf[MBL7_VALUE_TEXT_SIZE];
        const int n = pelka::decode::RecordValueText(r, mode1, Frame, FrameLength, buf);
        if (n < 0) continue;
        const size_t size = std::strlen(buf) + 1;
        char* t = NewText(static_cast<int>(size));
        // After a failed allocation the remaining records stay pending, and ValueTextOf can still
        // build their texts.
        if (!t) return;
        std::memcpy(t, buf, size);
        r.ValueText = t;
        r.ValueTextLength = n;
        r.ValueTextFrom = 0;
    }
}

const char* MBTelegram::ValueTextOf(int index, char* buffer, int size, int* length) const {
    if (length) *length = 0;
    if (!Records || index < 0 || index >= RecordCount) return nullptr;
    const DStruct& r = Records[index];
    if (r.ValueText) {
        if (length) *length = r.ValueTextLength;
        return r.ValueText;
    }
    if (!buffer || size <= 0) return nullptr;
    const bool mode1 = AnswerKind != MBL7_KIND_VARIABLE_M2;
    int n;
    // A full-size buffer is written directly; a smaller one gets the whole text cut to size - 1
    // characters, while *length reports the uncut length.
    if (size >= MBL7_VALUE_TEXT_SIZE) {
        n = pelka::decode::RecordValueText(r, mode1, Frame, FrameLength, buffer);
    } else {
        char whole[MBL7_VALUE_TEXT_SIZE];
        n = pelka::decode::RecordValueText(r, mode1, Frame, FrameLength, whole);
        if (n >= 0) {
            const size_t cut = std::min(std::strlen(whole), static_cast<size_t>(size) - 1);
            std::memcpy(buffer, whole, cut);
            buffer[cut] = 0;
        }
    }
    if (n < 0) return nullptr;
    if (length) *length = n;
    return buffer;
}
