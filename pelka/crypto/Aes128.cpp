// AES-128 (FIPS 197), byte-oriented. The round keys are expanded per call into
// a stack buffer and wiped afterwards, so nothing is allocated or kept.
#include "crypto/Aes128.h"

#include <array>
#include <cstring>
#include <strings.h>

namespace pelka::crypto {
namespace {

// S-box of FIPS 197, figure 7, row = high nibble, column = low nibble.
constexpr uint8_t kSBox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// The inverse S-box (figure 14) follows from the S-box, so it cannot disagree with it.
constexpr std::array<uint8_t, 256> MakeInverseSBox() {
    std::array<uint8_t, 256> inv{};
    for (int i = 0; i < 256; ++i)
        inv[kSBox[i]] = static_cast<uint8_t>(i);
    return inv;
}
constexpr std::array<uint8_t, 256> kInvSBox = MakeInverseSBox();

constexpr bool SBoxIsBijective() {
    bool seen[256] = {};
    for (uint8_t v : kSBox) {
        if (seen[v]) return false;
        seen[v] = true;
    }
    return true;
}
static_assert(SBoxIsBijective());

constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

constexpr int kRounds = 10;
using RoundKeys = uint8_t[16 * (kRounds + 1)];

// Multiplication by x in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
inline uint8_t XTime(uint8_t b) {
    return static_cast<uint8_t>((b << 1) ^ ((b & 0x80u) ? 0x1bu : 0x00u));
}

void ExpandKey(const uint8_t key[16], RoundKeys w) {
    std::memcpy(w, key, 16);
    for (int i = 4; i < 4 * (kRounds + 1); ++i) {
        uint8_t t[4];
        std::memcpy(t, w + 4 * (i - 1), 4);
        if (i % 4 == 0) {
            const uint8_t first = t[0];
            t[0] = static_cast<uint8_t>(kSBox[t[1]] ^ kRcon[i / 4 - 1]);
            t[1] = kSBox[t[2]];
            t[2] = kSBox[t[3]];
            t[3] = kSBox[first];
        }
        for (int j = 0; j < 4; ++j)
            w[4 * i + j] = static_cast<uint8_t>(w[4 * (i - 4) + j] ^ t[j]);
    }
}

// The state is kept in input order: byte 4c + r is row r of column c.
inline void AddRoundKey(uint8_t s[16], const uint8_t* k) {
    for (int i = 0; i < 16; ++i)
        s[i] ^= k[i];
}

inline void SubBytes(uint8_t s[16]) {
    for (int i = 0; i < 16; ++i)
        s[i] = kSBox[s[i]];
}

inline void InvSubBytes(uint8_t s[16]) {
    for (int i = 0; i < 16; ++i)
        s[i] = kInvSBox[s[i]];
}

// Row r moves r columns to the left (to the right for the inverse).
inline void ShiftRows(uint8_t s[16], bool inverse) {
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            const int from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
            t[4 * c + r] = s[4 * from + r];
        }
    std::memcpy(s, t, 16);
}

inline void MixColumns(uint8_t s[16]) {
    for (int c = 0; c < 4; ++c) {
        uint8_t* col = s + 4 * c;
        const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        const uint8_t all = static_cast<uint8_t>(a0 ^ a1 ^ a2 ^ a3);
        // 2a0 + 3a1 + a2 + a3 = a0 + (all) + 2(a0 + a1), and so on for each row.
        col[0] = static_cast<uint8_t>(a0 ^ all ^ XTime(static_cast<uint8_t>(a0 ^ a1)));
        col[1] = static_cast<uint8_t>(a1 ^ all ^ XTime(static_cast<uint8_t>(a1 ^ a2)));
        col[2] = static_cast<uint8_t>(a2 ^ all ^ XTime(static_cast<uint8_t>(a2 ^ a3)));
        col[3] = static_cast<uint8_t>(a3 ^ all ^ XTime(static_cast<uint8_t>(a3 ^ a0)));
    }
}

// The inverse matrix {0e 0b 0d 09} equals {02 03 01 01} times {05 00 04 00}, so the
// inverse is a cheap pre-step followed by MixColumns.
inline void InvMixColumns(uint8_t s[16]) {
    for (int c = 0; c < 4; ++c) {
        uint8_t* col = s + 4 * c;
        const uint8_t u = XTime(XTime(static_cast<uint8_t>(col[0] ^ col[2])));
        const uint8_t v = XTime(XTime(static_cast<uint8_t>(col[1] ^ col[3])));
        col[0] ^= u;
        col[1] ^= v;
        col[2] ^= u;
        col[3] ^= v;
    }
    MixColumns(s);
}

} // namespace

void Aes128EncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
    RoundKeys w;
    ExpandKey(key, w);
    uint8_t s[16];
    std::memcpy(s, in, 16);
    AddRoundKey(s, w);
    for (int round = 1; round < kRounds; ++round) {
        SubBytes(s);
        ShiftRows(s, false);
        MixColumns(s);
        AddRoundKey(s, w + 16 * round);
    }
    SubBytes(s);
    ShiftRows(s, false);
    AddRoundKey(s, w + 16 * kRounds);
    std::memcpy(out, s, 16);
    explicit_bzero(w, sizeof w);
    explicit_bzero(s, sizeof s);
}

void Aes128DecryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
    RoundKeys w;
    ExpandKey(key, w);
    uint8_t s[16];
    std::memcpy(s, in, 16);
    AddRoundKey(s, w + 16 * kRounds);
    for (int round = kRounds - 1; round > 0; --round) {
        ShiftRows(s, true);
        InvSubBytes(s);
        AddRoundKey(s, w + 16 * round);
        InvMixColumns(s);
    }
    ShiftRows(s, true);
    InvSubBytes(s);
    AddRoundKey(s, w);
    std::memcpy(out, s, 16);
    explicit_bzero(w, sizeof w);
    explicit_bzero(s, sizeof s);
}

} // namespace pelka::crypto
