// Hand-made frames for the presentation tests.
#pragma once

#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace presentation_test {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 68 L L 68 C A CI data CS 16
inline Bytes LongFrame(uint8_t c, uint8_t a, uint8_t ci, const Bytes& data) {
    Bytes f = {0x68,
               static_cast<uint8_t>(data.size() + 3),
               static_cast<uint8_t>(data.size() + 3),
               0x68,
               c,
               a,
               ci};
    f.insert(f.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (size_t i = 4; i < f.size(); ++i)
        sum += f[i];
    f.push_back(static_cast<uint8_t>(sum));
    f.push_back(0x16);
    return f;
}

// D8 Llo Lhi Llo Lhi D8 C A CI data CS 16
inline Bytes ExtendedFrame(uint8_t c, uint8_t a, uint8_t ci, const Bytes& data) {
    const size_t l = data.size() + 3;
    const auto lo = static_cast<uint8_t>(l & 0xFF), hi = static_cast<uint8_t>(l >> 8);
    Bytes f = {0xD8, lo, hi, lo, hi, 0xD8, c, a, ci};
    f.insert(f.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (size_t i = 6; i < f.size(); ++i)
        sum += f[i];
    f.push_back(static_cast<uint8_t>(sum));
    f.push_back(0x16);
    return f;
}

// Long header: Id 12345678, "ABC" (0443h), version 1, medium 7 (water),
// access 2Ah, status, signature 0.
inline Bytes LongHeader(uint8_t status = 0) {
    return {0x78, 0x56, 0x34, 0x12, 0x43, 0x04, 0x01, 0x07, 0x2A, status, 0x00, 0x00};
}

// Decodes a frame the way the engine hands a reception over.
inline std::unique_ptr<MBTelegram> Decode(const Bytes& f, int answerNumber = 1) {
    auto t = std::make_unique<MBTelegram>();
    t->AnswerNumber = answerNumber;
    t->LinkError = 0;
    int type = 3;
    uint8_t c = 0, a = 0, ci = 0;
    if (f.size() <= 1) {
        type = !f.empty() && f[0] == 0xE5 ? 0 : 5;
    } else if (f[0] == 0x10 && f.size() >= 3) {
        type = 1;
        c = f[1];
        a = f[2];
    } else if (f[0] == 0x68 && f.size() >= 9) {
        type = f[1] <= 3 ? 2 : 3;
        c = f[4];
        a = f[5];
        ci = f[6];
    } else if (f.size() >= 11) {
        c = f[6];
        a = f[7];
        ci = f[8];
    }
    t->InterpretAnswer(type, c, a, ci, f.data(), static_cast<int>(f.size()));
    return t;
}

// A failed reception: nothing usable, the line errors set by the engine.
inline std::unique_ptr<MBTelegram> Failed(uint16_t lineErrors) {
    auto t = std::make_unique<MBTelegram>();
    t->AnswerNumber = 3;
    t->LinkError = static_cast<int16_t>(lineErrors);
    t->InterpretAnswer(4, 0, 0, 0, nullptr, 0);
    return t;
}

// Restores the library's option records around a test.
struct GlobalsGuard {
    GlobalsGuard() { PelkaResetGlobals(); }
    ~GlobalsGuard() { PelkaResetGlobals(); }
};

} // namespace presentation_test
