#include "FrameText.h"

#include <cstdio>

namespace mbusdecode {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Hex2(unsigned v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}

uint8_t Sum(const std::vector<uint8_t>& b, size_t from, size_t to) {
    unsigned s = 0;
    for (size_t i = from; i <= to; ++i)
        s += b[i];
    return static_cast<uint8_t>(s);
}

bool Fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

} // namespace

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
        if (token.back() == 'h' || token.back() == 'H') token.remove_suffix(1);
        if (token.empty()) continue;
        for (char c : token)
            if (HexDigit(c) < 0)
                return Fail(error, "not hexadecimal: \"" + std::string(token) + "\"");
        if (token.size() % 2 != 0)
            return Fail(error,
                        "odd number of hexadecimal digits in \"" + std::string(token) + "\"");
        for (size_t k = 0; k < token.size(); k += 2)
            bytes.push_back(static_cast<uint8_t>(HexDigit(token[k]) * 16 + HexDigit(token[k + 1])));
    }
    if (bytes.empty()) return Fail(error, "no bytes");
    return true;
}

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
        if (n < 4 || b[3] != 0x68) return Fail(error, "second start byte is not 68h");
        if (b[1] != b[2])
            return Fail(error, "length bytes differ (" + Hex2(b[1]) + "h, " + Hex2(b[2]) + "h)");
        if (b[1] + 6u != n)
            return Fail(error, "length byte " + Hex2(b[1]) + "h announces " +
                                   std::to_string(b[1] + 6u) + " bytes, the frame has " +
                                   std::to_string(n));
        if (b[1] < 3) return Fail(error, "length byte " + Hex2(b[1]) + "h is below 3");
        if (b[n - 1] != 0x16) return Fail(error, "stop byte is " + Hex2(b[n - 1]) + "h, not 16h");
        if (Sum(b, 4, n - 3) != b[n - 2])
            return Fail(error, "checksum is " + Hex2(b[n - 2]) + "h, the bytes sum to " +
                                   Hex2(Sum(b, 4, n - 3)) + "h");
        out.AnswerType = b[1] <= 3 ? 2 : 3;
        out.C = b[4];
        out.A = b[5];
        out.CI = b[6];
        return true;
    }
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

} // namespace mbusdecode
