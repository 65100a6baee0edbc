/*
 * Parses a line of hexadecimal text into bytes, checks them as an M-Bus frame (single character,
 * short, long or D8h frame), hands the checked frame to MBTelegram for decoding and renders the
 * result as tab-separated text or as a JSON document. The path is ParseHexLine, then DecodeFrame
 * (which runs CheckFrame), then AnswerText or AnswerJson; both outputs call MakeValueTexts and
 * quarn::FormatAnswer and read the fields and records that InterpretAnswer filled in. TextsOf
 * re-reads each record's wire text so that bytes outside ASCII show as UTF-8 or as hexadecimal
 * bytes instead of one character per byte. JSON strings are escaped, and bytes that start no valid
 * UTF-8 sequence become U+FFFD.
 */
#include "FrameText.h"

#include "base/TextBasics.h"

#include "pelka/MBTelegram.h"
#include "presentation/AnswerFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace mbusdecode {

namespace {

int HexDigit(char c) {
    return quarn::HexDigitValue(c);
}

std::string Hex2(unsigned v) {
    return quarn::HexByte(static_cast<uint8_t>(v & 0xFFu));
}

// Sums the bytes from index from through index to, both included, modulo 256, as the frame
// checksum; to must be a valid index. Example: for the short frame 10 40 01 41 16, Sum(b, 1, 2) =
// 40h + 01h = 41h, the checksum byte.
uint8_t Sum(const std::vector<uint8_t>& b, size_t from, size_t to) {
    unsigned s = 0;
    for (size_t i = from; i <= to; ++i)
        s += b[i];
    return static_cast<uint8_t>(s);
}

// Stores the message and returns false, so a check can end with return Fail(...).
bool Fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

// ---------------------------------------------------------------------------
// Texts from the wire
// ---------------------------------------------------------------------------

// Texts that meters send (variable-length ASCII values, plain-text units) are
// single-byte texts of the Latin-1 set. A text with a byte outside its
// printable characters is no text: such a field is shown as its bytes.
bool IsPrintableLatin1(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Rejects the C0 controls, DEL and the C1 range 80h–9Fh; A0h–FFh count as printable
        // Latin-1.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
    }
    return true;
}

bool IsPrintableAscii(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (s[i] < 0x20 || s[i] == 0x7F) return false; // char may be signed: also >= 0x80
    return true;
}

// A Latin-1 byte is its own code point, so bytes from 80h become two UTF-8 bytes: E4h gives C0h|3
// = C3h and 80h|24h = A4h. The reserve assumes about a quarter of the bytes widen.
std::string Latin1ToUtf8(const char* s, size_t n) {
    std::string out;
    out.reserve(n + n / 4);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Two hexadecimal digits per byte, with the separator only between bytes; n = 0 gives an empty
// string.
std::string Hex(const uint8_t* bytes, size_t n, const char* separator) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += separator;
        quarn::AppendHex2(s, bytes[i]);
    }
    return s;
}

std::string HexOf(const char* text, size_t n) {
    return Hex(reinterpret_cast<const uint8_t*>(text), n, " ");
}

bool IsVariable(const MBTelegram& t) {
    return t.AnswerKind == MBL7_KIND_VARIABLE_M1 || t.AnswerKind == MBL7_KIND_VARIABLE_M2;
}

// The same test as the record list's: the decoder's record for bytes no
// record read, its text already their hexadecimal dump.
bool IsUnread(const DStruct& r) {
    return r.Status == MBL7_DR_INCOMPLETE && r.SpecialDIF == 0 && !r.VIB && r.ValueText;
}

// How a record's value and description read in both outputs.
struct RecordTexts {
    bool hasValue = false;
    bool hex = false;            // value is a hexadecimal dump of bytes
    std::string value;           // UTF-8
    bool ownValue = false;       // differs from the record list's cell
    std::string description;     // UTF-8
    bool ownDescription = false; // differs from the record list's cell
};

// Branch order matters: manufacturer data dumps all ValueTextLength bytes, embedded zeros
// included, while every other branch stops at the first zero through strnlen. vibText is a scratch
// buffer owned by the caller and overwritten for each record.
RecordTexts TextsOf(MBTelegram& t, const DStruct& r, std::vector<char>& vibText) {
    RecordTexts x;
    const bool variable = IsVariable(t);
    if (r.ValueText) {
        x.hasValue = true;
        // A negative ValueTextLength is clamped to zero, so no byte is read.
        const size_t n = strnlen(r.ValueText, static_cast<size_t>(std::max(r.ValueTextLength, 0)));
        if (r.DataFieldCode == 15 && r.SpecialDIF != 0) { // manufacturer data
            x.hex = true;
            x.value = HexOf(r.ValueText, static_cast<size_t>(std::max(r.ValueTextLength, 0)));
        } else if (IsUnread(r)) {
            x.hex = true;
            x.value.assign(r.ValueText, n);
        } else if (variable && r.DataFieldCode == 13 && !IsPrintableAscii(r.ValueText, n)) {
            // Only the ASCII kind of a variable-length field can hold such bytes.
            x.ownValue = true;
            x.hex = !IsPrintableLatin1(r.ValueText, n);
            x.value = x.hex ? HexOf(r.ValueText, n) : Latin1ToUtf8(r.ValueText, n);
        } else {
            x.value.assign(r.ValueText, n);
        }
    }
    // Only variable answers with a VIB get a description here; fixed answers and unread bytes
    // return an empty description, and JsonDocument then takes the record list's cell.
    if (!variable || IsUnread(r) || !r.VIB || r.VIBLength <= 0) return x;
    // Cleared first so the description is empty if VIBInterpret writes nothing, and the last byte
    // is zeroed afterwards so data() always ends within the buffer.
    vibText[0] = 0;
    t.VIBInterpret(r.VIB, r.VIBLength, vibText.data(), static_cast<int>(vibText.size()));
    vibText.back() = 0;
    x.description = vibText.data();
    // A plain-text unit is the meter's text at the start of the description
    // (VIF, LEN, text, 0, VIFEs); the rest comes from the code tables.
    if ((r.VIB[0] & 0x7F) != 0x7C || r.VIBLength < 2) return x;
    // The unit text starts after the VIF and its length byte.
    const char* unit = reinterpret_cast<const char*>(r.VIB + 2);
    // shown is limited by the LEN byte, by the VIB bytes after it, by the first zero and by the
    // description's length, so substr below stays within the description. Example: VIB 7C 03 'k'
    // 'W' 'h' gives shown = 3.
    const size_t shown =
        std::min(strnlen(unit, std::min<size_t>(r.VIB[1], static_cast<size_t>(r.VIBLength - 2))),
                 x.description.size());
    // An ASCII unit already reads the same in the record list, so ownDescription stays false.
    if (IsPrintableAscii(unit, shown)) return x;
    // Only the unit's leading characters are replaced; the rest of the description, from the code
    // tables, is kept after them.
    const std::string rest = x.description.substr(shown);
    x.description =
        IsPrintableLatin1(unit, shown) ? Latin1ToUtf8(unit, shown) : "<" + HexOf(unit, shown) + ">";
    x.description += rest;
    x.ownDescription = true;
    return x;
}

// ---------------------------------------------------------------------------
// JSON output
// ---------------------------------------------------------------------------

// Every text written here is UTF-8 already (code tables, converted wire
// texts); a byte that starts no valid sequence (a file name, say) becomes
// U+FFFD rather than a character of some other code page.
size_t Utf8Sequence(std::string_view s, size_t i) {
    // Returns the length of the valid UTF-8 sequence starting at i, or 0. Lead bytes C0h and C1h
    // fall to 0 because they could only start overlong forms; min rejects overlong 3- and 4-byte
    // forms, and surrogates and values above 10FFFFh are refused.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n;
    unsigned min;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    // 7Fh >> n keeps the lead byte's payload bits: 1Fh for n = 2, 0Fh for 3, 07h for 4. Example:
    // E2 82 AC gives 2, then 82h, then (82h << 6) | 2Ch = 20ACh, which is at least 800h, so 3 is
    // returned.
    unsigned cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void AppendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            static constexpr char digits[] = "0123456789abcdef";
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 15];
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (size_t n = Utf8Sequence(s, i)) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    out += '"';
}

void AppendKey(std::string& out, const char* key) {
    // out must not be empty; the comma is left out only right after a '{', so the first key of
    // each object has none.
    if (out.back() != '{') out += ',';
    out += '"';
    out += key;
    out += "\":";
}

void AppendField(std::string& out, const char* key, long long value) {
    AppendKey(out, key);
    out += std::to_string(value);
}

void AppendField(std::string& out, const char* key, std::string_view value) {
    AppendKey(out, key);
    AppendJsonString(out, value);
}

// Pads with zeros to at least digits uppercase digits and never cuts a longer value: 1Ah with 2
// gives "1A", 12345h with 4 gives "12345". Twenty bytes hold a 64-bit value's 16 digits and the
// terminator.
std::string HexNumber(unsigned long value, int digits) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%0*lX", digits, value);
    return buf;
}

// The telegram's text arrays may fill their whole size without a terminating zero; strnlen stops
// at size.
std::string Bounded(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

// The integer of a record as a JSON number. An INT8 scaled by its unit's
// factor may lie beyond 64 bits; its text then holds the exact value.
void AppendIntValue(std::string& o, const DStruct& r) {
    AppendKey(o, "intValue");
    const int code = r.DataFieldCode;
    // Data field codes 1 to 7, code 5 excepted, are treated as integers here.
    const bool integer = code >= 1 && code <= 7 && code != 5;
    if (integer && r.ValueText && r.ValueText[0]) {
        // The text is written as the number only when it is an optional minus followed by at least
        // one digit and nothing else; "12.5", "-" or an empty text fall back to IntValue.
        const char* p = r.ValueText + (r.ValueText[0] == '-');
        bool digits = *p != 0;
        for (const char* q = p; *q && digits; ++q)
            digits = *q >= '0' && *q <= '9';
        if (digits) {
            o += r.ValueText;
            return;
        }
    }
    o += std::to_string(r.IntValue);
}

std::string JsonDocument(MBTelegram& t, const std::string& answerLine,
                         const std::vector<quarn::RecordRow>& rows, std::string_view source) {
    std::string o = "{";
    AppendField(o, "source", source);
    AppendField(o, "answerLine", answerLine);
    AppendField(o, "answerType", t.AnswerType);
    AppendField(o, "answerKind", t.AnswerKind);
    AppendField(o, "c", HexNumber(t.CField & 0xFF, 2));
    AppendField(o, "a", HexNumber(t.AField & 0xFF, 2));
    AppendField(o, "ci", HexNumber(t.CIField & 0xFF, 2));
    AppendField(o, "id", HexNumber(t.Id, 8));
    AppendField(o, "manufacturer", Bounded(t.ManufacturerText, sizeof t.ManufacturerText));
    AppendField(o, "manufacturerCode", HexNumber(t.Manufacturer, 4));
    AppendField(o, "version", t.Version);
    AppendField(o, "medium", t.Medium);
    AppendField(o, "mediumText", Bounded(t.MediumText, sizeof t.MediumText));
    AppendField(o, "accessNumber", t.AccessNumber);
    AppendField(o, "status", HexNumber(t.StatusByte & 0xFF, 2));
    AppendField(o, "signature", HexNumber(t.Signature & 0xFFFF, 4));
    AppendField(o, "moreRecordsFollow", t.MoreRecordsFollow);
    AppendField(o, "accessDemand", t.AccessDemand);
    AppendField(o, "customerLocation", Bounded(t.CustomerLocation, sizeof t.CustomerLocation));
    AppendField(o, "customerNumber", Bounded(t.CustomerNumber, sizeof t.CustomerNumber));
    AppendField(o, "fabricationNumber", Bounded(t.FabricationNumber, sizeof t.FabricationNumber));
    // Bytes of the answer that no record read (null when every byte was read).
    AppendKey(o, "unreadBytes");
    // Unread bytes can only be in the last record, and only in a variable answer.
    const DStruct* last =
        t.Records && t.RecordCount > 0 && IsVariable(t) ? &t.Records[t.RecordCount - 1] : nullptr;
    if (last && IsUnread(*last))
        AppendJsonString(o, last->ValueText);
    else
        o += "null";
    AppendKey(o, "records");
    o += '[';
    // One scratch buffer, 24 bytes beyond MBL7_VIB_TEXT_SIZE, serves every record's VIB text.
    std::vector<char> vibText(MBL7_VIB_TEXT_SIZE + 24);
    for (int i = 0; t.Records && i < t.RecordCount; ++i) {
        const DStruct& r = t.Records[i];
        const RecordTexts x = TextsOf(t, r, vibText);
        if (i) o += ',';
        o += '{';
        AppendField(o, "index", i);
        AppendField(o, "specialDIF", r.SpecialDIF);
        AppendField(o, "dataFieldCode", r.DataFieldCode);
        AppendField(o, "dataType", MBL7DataFieldName(r.DataFieldCode));
        AppendField(o, "function", r.Function);
        AppendField(o, "functionName", quarn::FunctionName(r.Function));
        AppendField(o, "storageNumber", r.StorageNumber);
        AppendField(o, "tariff", r.Tariff);
        AppendField(o, "subUnit", r.SubUnit);
        AppendField(o, "status", r.Status);
        AppendIntValue(o, r);
        AppendKey(o, "realValue");
        // JSON has no NaN or infinity, so such values are written as null; finite values keep nine
        // significant digits.
        if (std::isfinite(r.RealValue)) {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(r.RealValue));
            o += buf;
        } else {
            o += "null";
        }
        AppendKey(o, "valueText");
        if (x.hasValue)
            AppendJsonString(o, x.value);
        else
            o += "null";
        AppendField(o, "valueFormat", !x.hasValue ? "none" : x.hex ? "hex" : "text");
        AppendField(o, "vib",
                    r.VIB ? Hex(r.VIB, static_cast<size_t>(std::max(r.VIBLength, 0)), " ")
                          : std::string());
        std::string description = x.description;
        // For fixed answers and unread records the description comes from the first row (DumpRow
        // 0) of that record in the record list; with no such row it stays empty.
        if (!IsVariable(t) || IsUnread(r)) {
            for (const auto& row : rows)
                if (row.Record == i && row.DumpRow == 0)
                    description = row.Cells[quarn::RecordColumnVIB];
        }
        AppendField(o, "description", description);
        o += '}';
    }
    o += "]}";
    return o;
}

} // namespace

// Printable ASCII is kept and every other byte becomes \xHH, four characters; the loop stops
// before out would pass maxChars and "..." is added when text was cut, so the result may be three
// characters longer than maxChars. Example: maxChars 5 and "ab\x01cd" give "ab...".
std::string Excerpt(std::string_view text, size_t maxChars) {
    std::string out;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool plain = c >= 0x20 && c < 0x7F;
        if (out.size() + (plain ? 1 : 4) > maxChars) break;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            quarn::AppendHex2(out, c);
        }
    }
    if (i < text.size()) out += "...";
    return out;
}

// Tokens are separated by spaces, tabs and line ends; each may end in h or H, and the digits of
// one token are read in pairs, so "680808 68h" gives 68 08 08 68. A token that is only "h" is
// skipped; an odd digit count is an error, not padded.
bool ParseHexLine(std::string_view line, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' &&
               line[end] != '\n')
            ++end;
        std::string_view token = line.substr(i, end - i);
        i = end;
        // token is never empty here, since end is past i.
        if (token.back() == 'h' || token.back() == 'H') token.remove_suffix(1);
        if (token.empty()) continue;
        for (char c : token)
            if (HexDigit(c) < 0) return Fail(error, "not hexadecimal: \"" + Excerpt(token) + "\"");
        if (token.size() % 2 != 0)
            return Fail(error, "odd number of hexadecimal digits in \"" + Excerpt(token) + "\"");
        for (size_t k = 0; k < token.size(); k += 2)
            bytes.push_back(static_cast<uint8_t>(HexDigit(token[k]) * 16 + HexDigit(token[k + 1])));
    }
    if (bytes.empty()) return Fail(error, "no bytes");
    return true;
}

// out is reset first so that a failed check leaves no fields from an earlier call. The answer
// types set are 0 for E5h, 5 for A2h, 1 for a short frame, 2 for a long frame with length 3 and 3
// for longer and D8h frames.
bool CheckFrame(const std::vector<uint8_t>& b, CheckedFrame& out, std::string& error) {
    out = CheckedFrame{};
    const size_t n = b.size();
    if (n == 0) return Fail(error, "no bytes");
    switch (b[0]) {
    case 0xE5:
    case 0xA2:
        if (n != 1)
            return Fail(error, "single character " + Hex2(b[0]) + "h followed by " +
                                   std::to_string(n - 1) + " more byte(s)");
        out.AnswerType = b[0] == 0xE5 ? 0 : 5;
        return true;
    case 0x10:
        if (n != 5)
            return Fail(error, "short frame of " + std::to_string(n) + " bytes (must be 5)");
        if (b[4] != 0x16) return Fail(error, "stop byte is " + Hex2(b[4]) + "h, not 16h");
        if (Sum(b, 1, 2) != b[3])
            return Fail(error, "checksum is " + Hex2(b[3]) + "h, the bytes sum to " +
                                   Hex2(Sum(b, 1, 2)) + "h");
        out.AnswerType = 1;
        out.C = b[1];
        out.A = b[2];
        return true;
    case 0x68: {
        // n < 4 is tested first, so b[3] is only read when it exists.
        if (n < 4 || b[3] != 0x68) return Fail(error, "second start byte is not 68h");
        if (b[1] != b[2])
            return Fail(error, "length bytes differ (" + Hex2(b[1]) + "h, " + Hex2(b[2]) + "h)");
        // The length byte counts C, A, CI and the data; start bytes, length bytes, checksum and
        // stop add 6, so length 3 gives a frame of 9 bytes.
        if (b[1] + 6u != n)
            return Fail(error, "length byte " + Hex2(b[1]) + "h announces " +
                                   std::to_string(b[1] + 6u) + " bytes, the frame has " +
                                   std::to_string(n));
        // With the length at least 3 and matching n, b[4] to b[6] exist for C, A and CI.
        if (b[1] < 3) return Fail(error, "length byte " + Hex2(b[1]) + "h is below 3");
        if (b[n - 1] != 0x16) return Fail(error, "stop byte is " + Hex2(b[n - 1]) + "h, not 16h");
        // The checksum covers the length byte's count of bytes, from index 4 through n - 3.
        if (Sum(b, 4, n - 3) != b[n - 2])
            return Fail(error, "checksum is " + Hex2(b[n - 2]) + "h, the bytes sum to " +
                                   Hex2(Sum(b, 4, n - 3)) + "h");
        out.AnswerType = b[1] <= 3 ? 2 : 3;
        out.C = b[4];
        out.A = b[5];
        out.CI = b[6];
        return true;
    }
    // A D8h frame carries a two-byte little-endian length, written twice, with the second start
    // byte at index 5; start bytes, the four length bytes, checksum and stop add 8. Example: b[1]
    // = 03h, b[2] = 01h gives length 259 and 267 bytes.
    case 0xD8: {
        if (n < 6 || b[5] != 0xD8) return Fail(error, "second start byte is not D8h");
        if (b[1] != b[3] || b[2] != b[4]) return Fail(error, "length bytes differ");
        const size_t len = b[1] + 256u * b[2];
        if (len + 8 != n)
            return Fail(error, "length " + std::to_string(len) + " announces " +
                                   std::to_string(len + 8) + " bytes, the frame has " +
                                   std::to_string(n));
        if (len < 3) return Fail(error, "length " + std::to_string(len) + " is below 3");
        if (b[n - 1] != 0x16) return Fail(error, "stop byte is " + Hex2(b[n - 1]) + "h, not 16h");
        if (Sum(b, 6, n - 3) != b[n - 2])
            return Fail(error, "checksum is " + Hex2(b[n - 2]) + "h, the bytes sum to " +
                                   Hex2(Sum(b, 6, n - 3)) + "h");
        out.AnswerType = 3;
        out.C = b[6];
        out.A = b[7];
        out.CI = b[8];
        return true;
    }
    default:
        return Fail(error, "first byte " + Hex2(b[0]) +
                               "h starts no frame (E5h, A2h, 10h, 68h or D8h expected)");
    }
}

// On a failed check the telegram is left untouched; otherwise the attempt count and link error are
// set before InterpretAnswer reads the frame.
bool DecodeFrame(const std::vector<uint8_t>& bytes, MBTelegram& telegram, std::string& error) {
    CheckedFrame frame;
    if (!CheckFrame(bytes, frame, error)) return false;
    // What the engine does with a reception: the attempt and the line errors
    // first, then the decoding.
    telegram.AnswerNumber = 1;
    telegram.LinkError = 0;
    telegram.InterpretAnswer(frame.AnswerType, frame.C, frame.A, frame.CI, bytes.data(),
                             static_cast<int>(bytes.size()));
    return true;
}

// The result is the answer line, a blank line, one tab-separated line per row of the record list
// and a closing blank line. Only rows that are a record's first row (DumpRow 0) with a valid
// record index get their value or description cells replaced.
std::string AnswerText(MBTelegram& telegram) {
    telegram.MakeValueTexts(); // read as wire texts below
    std::string out;
    std::vector<quarn::RecordRow> rows;
    quarn::FormatAnswer(nullptr, telegram, out, rows);
    out += '\n';
    // The record list shows a wire text's bytes one character each; here they
    // read as UTF-8, or as hexadecimal bytes when they are no text.
    std::vector<char> vibText(MBL7_VIB_TEXT_SIZE + 24);
    for (auto& row : rows) {
        if (row.DumpRow != 0 || row.Record < 0 || row.Record >= telegram.RecordCount ||
            !telegram.Records)
            continue;
        const RecordTexts x = TextsOf(telegram, telegram.Records[row.Record], vibText);
        if (x.ownValue) row.Cells[quarn::RecordColumnValue] = x.value;
        if (x.ownDescription) row.Cells[quarn::RecordColumnVIB] = x.description;
    }
    for (const auto& row : rows) {
        for (int c = 0; c < quarn::RecordColumnCount; ++c) {
            if (c) out += '\t';
            out += row.Cells[c];
        }
        out += '\n';
    }
    out += '\n';
    return out;
}

// The answer line goes into the document, and the rows supply descriptions for fixed answers and
// unread records.
std::string AnswerJson(MBTelegram& telegram, std::string_view source) {
    telegram.MakeValueTexts();
    std::string answerLine;
    std::vector<quarn::RecordRow> rows;
    quarn::FormatAnswer(nullptr, telegram, answerLine, rows);
    return JsonDocument(telegram, answerLine, rows, source);
}

} // namespace mbusdecode
