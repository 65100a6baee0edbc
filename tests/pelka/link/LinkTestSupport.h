// Shared helpers of the link-layer tests: a fresh MBLayer2 with the library's
// start-up globals, and access to its buffers as byte vectors.
#pragma once

#include "pelka/MBLayer2.h"
#include "pelka/Pelka.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The defaults 0xEE and -7 let a test see whether a call wrote an output. answered starts at 0 and
// stays 0 when nothing is received.
struct Evaluation {
    int result = -1;
    uint8_t c = 0xEE, a = 0xEE, ci = 0xEE;
    uint8_t* data = nullptr;
    int32_t length = -7;
    int32_t answered = 0;
    // Yields an empty vector when data is null or length is not positive.
    Bytes Frame() const { return data && length > 0 ? Bytes(data, data + length) : Bytes{}; }
};

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// L counts C, A, CI and the data. It is cast to one byte, so it is correct only up to 252 data
// bytes. The checksum adds bytes 4 through size - 3 modulo 256. 18 data bytes give L = 21 in a
// 27-byte frame.
inline Bytes LongFrame(uint8_t c, uint8_t a, uint8_t ci, const Bytes& data) {
    const uint8_t L = static_cast<uint8_t>(data.size() + 3);
    Bytes f(data.size() + 9);
    f[0] = f[3] = 0x68;
    f[1] = f[2] = L;
    f[4] = c;
    f[5] = a;
    f[6] = ci;
    for (size_t i = 0; i < data.size(); ++i)
        f[7 + i] = data[i];
    uint8_t cs = 0;
    for (size_t i = 4; i < f.size() - 2; ++i)
        cs = static_cast<uint8_t>(cs + f[i]);
    f[f.size() - 2] = cs;
    f.back() = 0x16;
    return f;
}

// True when the bytes form a long frame whose lengths, checksum and stop byte agree.
inline bool WellFormedLongFrame(const Bytes& f) {
    // Both lengths must equal the size minus the six framing bytes: two starts, two lengths,
    // checksum and stop.
    if (f.size() < 9 || f[0] != 0x68 || f[3] != 0x68 || f[1] != f[2] || f[1] != f.size() - 6 ||
        f.back() != 0x16)
        return false;
    uint8_t cs = 0;
    for (size_t i = 4; i + 2 < f.size(); ++i)
        cs = static_cast<uint8_t>(cs + f[i]);
    return cs == f[f.size() - 2];
}

class LinkTest : public ::testing::Test {
  protected:
    // Globals such as the language are reset before and after each test, so no test sees another's
    // settings.
    void SetUp() override { PelkaResetGlobals(); }
    void TearDown() override { PelkaResetGlobals(); }

    // Puts the bytes into the receive buffer as if the port had collected them; they must fit that
    // buffer.
    void Receive(const Bytes& b) {
        if (!b.empty()) std::memcpy(link->Layer1.ReceiveBuffer, b.data(), b.size());
        link->Layer1.ReceiveCount = static_cast<int32_t>(b.size());
    }
    Bytes Received() const {
        // A negative count, such as -1, is read as no bytes.
        const int n = link->Layer1.ReceiveCount.load();
        return Bytes(link->Layer1.ReceiveBuffer, link->Layer1.ReceiveBuffer + (n > 0 ? n : 0));
    }
    Evaluation Evaluate() {
        Evaluation e;
        e.result = link->EvaluateReceived(&e.c, &e.a, &e.ci, &e.data, &e.length, &e.answered);
        return e;
    }
    Evaluation Evaluate(const Bytes& b) {
        Receive(b);
        return Evaluate();
    }
    Bytes Sent() const {
        return Bytes(link->Layer1.SendBuffer, link->Layer1.SendBuffer + link->Layer1.SendCount);
    }

    // Each test gets a new link; LinkOverPty destroys it early in TearDown.
    std::unique_ptr<MBLayer2> link = std::make_unique<MBLayer2>();
};
