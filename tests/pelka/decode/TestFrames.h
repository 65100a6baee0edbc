// Frames for the decoder tests: long frames with a correct checksum around
// a header and data records.
#pragma once

#include "pelka/MBTelegram.h"

#include <cstdint>
#include <string>
#include <vector>

namespace decode_test {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 68 L L 68 C A CI <body> CS 16
inline Bytes LongFrame(uint8_t c, uint8_t a, uint8_t ci, const Bytes& body) {
    Bytes f = {0x68, 0, 0, 0x68, c, a, ci};
    f.insert(f.end(), body.begin(), body.end());
    const uint8_t l = static_cast<uint8_t>(f.size() - 4);
    f[1] = f[2] = l;
    uint8_t cs = 0;
    for (size_t i = 4; i < f.size(); ++i)
        cs = static_cast<uint8_t>(cs + f[i]);
    f.push_back(cs);
    f.push_back(0x16);
    return f;
}

// Long header: Id 12345678, manufacturer "ABC", version 1, medium water,
// access number 2Ah, status 0, signature 0.
inline const Bytes kLongHeader = {0x78, 0x56, 0x34, 0x12, 0x43, 0x04,
                                  0x01, 0x07, 0x2A, 0x00, 0x00, 0x00};

// An RSP_UD with a long header (CI 72h) around the given records.
inline Bytes VarFrame(const Bytes& records, uint8_t ci = 0x72) {
    return LongFrame(0x08, 0x01, ci, (ci == 0x72 || ci == 0x76 ? kLongHeader : Bytes{}) + records);
}

// Decodes a frame as a long-frame reception and makes the value texts, as the
// record list asks for them.
inline int Decode(MBTelegram& t, const Bytes& f) {
    const int result = t.InterpretAnswer(3, f[4], f[5], f[6], f.data(), static_cast<int>(f.size()));
    t.MakeValueTexts();
    return result;
}

inline Bytes VibOf(const DStruct& r, int extra = 0) {
    if (!r.VIB) return {};
    return Bytes(r.VIB, r.VIB + r.VIBLength + extra);
}

inline std::string TextOf(const DStruct& r) {
    return r.ValueText ? r.ValueText : "<none>";
}

} // namespace decode_test
