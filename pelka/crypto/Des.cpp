// DES (FIPS 46-3). The permutation, selection and shift tables are kept exactly
// as published (bit 1 = most significant bit of the first byte); the fast lookup
// tables used at run time are derived from them at compile time.
#include "crypto/Des.h"

#include "pelka/Pelka.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <strings.h>

namespace pelka::crypto {
namespace {

// clang-format off
// Initial permutation IP.
constexpr uint8_t kIP[64] = {
    58, 50, 42, 34, 26, 18, 10,  2,
    60, 52, 44, 36, 28, 20, 12,  4,
    62, 54, 46, 38, 30, 22, 14,  6,
    64, 56, 48, 40, 32, 24, 16,  8,
    57, 49, 41, 33, 25, 17,  9,  1,
    59, 51, 43, 35, 27, 19, 11,  3,
    61, 53, 45, 37, 29, 21, 13,  5,
    63, 55, 47, 39, 31, 23, 15,  7,
};

// Final permutation IP^-1.
constexpr uint8_t kFP[64] = {
    40,  8, 48, 16, 56, 24, 64, 32,
    39,  7, 47, 15, 55, 23, 63, 31,
    38,  6, 46, 14, 54, 22, 62, 30,
    37,  5, 45, 13, 53, 21, 61, 29,
    36,  4, 44, 12, 52, 20, 60, 28,
    35,  3, 43, 11, 51, 19, 59, 27,
    34,  2, 42, 10, 50, 18, 58, 26,
    33,  1, 41,  9, 49, 17, 57, 25,
};

// Expansion E (32 -> 48 bits).
constexpr uint8_t kE[48] = {
    32,  1,  2,  3,  4,  5,
     4,  5,  6,  7,  8,  9,
     8,  9, 10, 11, 12, 13,
    12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21,
    20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29,
    28, 29, 30, 31, 32,  1,
};

// Permutation P of the S-box outputs.
constexpr uint8_t kP[32] = {
    16,  7, 20, 21,
    29, 12, 28, 17,
     1, 15, 23, 26,
     5, 18, 31, 10,
     2,  8, 24, 14,
    32, 27,  3,  9,
    19, 13, 30,  6,
    22, 11,  4, 25,
};

// Permuted choice 1 (64 -> 56 bits; the parity bits 8, 16, ... 64 are dropped).
constexpr uint8_t kPC1[56] = {
    57, 49, 41, 33, 25, 17,  9,
     1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27,
    19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,
     7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29,
    21, 13,  5, 28, 20, 12,  4,
};

// Permuted choice 2 (56 -> 48 bits).
constexpr uint8_t kPC2[48] = {
    14, 17, 11, 24,  1,  5,
     3, 28, 15,  6, 21, 10,
    23, 19, 12,  4, 26,  8,
    16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32,
};

// clang-format on

// Left shifts of C and D before each round.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Selection functions S1 ... S8: row = first and last input bit, column = middle four.
constexpr uint8_t kS[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// Every row of every S-box is a permutation of 0 ... 15.
constexpr bool SBoxRowsArePermutations() {
    for (const auto& box : kS)
        for (const auto& row : box) {
            unsigned seen = 0;
            for (uint8_t v : row)
                seen |= 1u << v;
            if (seen != 0xFFFFu) return false;
        }
    return true;
}
static_assert(SBoxRowsArePermutations());

// Bit-by-bit permutation, exactly as the tables read: output bit j (1 = most
// significant of outBits) is input bit table[j-1] (1 = most significant of inBits).
template <std::size_t N>
constexpr uint64_t PermuteBits(uint64_t in, int inBits, const uint8_t (&table)[N]) {
    uint64_t out = 0;
    for (std::size_t j = 0; j < N; ++j)
        out = (out << 1) | ((in >> (inBits - table[j])) & 1u);
    return out;
}

// Nibble-indexed lookup of a permutation: one table row per input nibble, so a
// permutation costs inBits/4 lookups instead of one step per output bit.
using NibbleLut = std::array<std::array<uint64_t, 16>, 16>;

template <std::size_t N> constexpr NibbleLut MakeNibbleLut(int inBits, const uint8_t (&table)[N]) {
    NibbleLut lut{};
    for (int chunk = 0; chunk < inBits / 4; ++chunk)
        for (uint64_t v = 0; v < 16; ++v)
            lut[chunk][v] = PermuteBits(v << (4 * chunk), inBits, table);
    return lut;
}

inline uint64_t Permute(uint64_t in, int inBits, const NibbleLut& lut) {
    uint64_t out = 0;
    for (int chunk = 0; chunk < inBits / 4; ++chunk)
        out |= lut[chunk][(in >> (4 * chunk)) & 15u];
    return out;
}

constexpr NibbleLut kIPLut = MakeNibbleLut(64, kIP);
constexpr NibbleLut kFPLut = MakeNibbleLut(64, kFP);
constexpr NibbleLut kPC1Lut = MakeNibbleLut(64, kPC1);
constexpr NibbleLut kPC2Lut = MakeNibbleLut(56, kPC2);

// S-box i followed by P, indexed by the 6-bit group as it comes out of E.
using SpTable = std::array<std::array<uint32_t, 64>, 8>;
constexpr SpTable MakeSpTable() {
    SpTable sp{};
    for (int box = 0; box < 8; ++box)
        for (unsigned v = 0; v < 64; ++v) {
            const unsigned row = ((v >> 4) & 2u) | (v & 1u);
            const unsigned col = (v >> 1) & 15u;
            const uint64_t s = uint64_t{kS[box][row][col]} << (28 - 4 * box);
            sp[box][v] = static_cast<uint32_t>(PermuteBits(s, 32, kP));
        }
    return sp;
}
constexpr SpTable kSP = MakeSpTable();

// Group i (0 = leftmost) of E(r). E takes bits 4i ... 4i+5 of R cyclically;
// rotating R right by one and doubling it makes each group a plain shift.
constexpr unsigned ExpandGroup(uint32_t r, int i) {
    const uint32_t x = (r >> 1) | (r << 31);
    const uint64_t y = (uint64_t{x} << 32) | x;
    return static_cast<unsigned>((y >> (58 - 4 * i)) & 0x3Fu);
}

constexpr bool ExpansionMatchesTable() {
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t r = uint32_t{1} << bit;
        uint64_t fast = 0;
        for (int i = 0; i < 8; ++i)
            fast = (fast << 6) | ExpandGroup(r, i);
        if (fast != PermuteBits(r, 32, kE)) return false;
    }
    return true;
}
static_assert(ExpansionMatchesTable());

uint32_t RoundFunction(uint32_t r, uint64_t subkey) {
    uint32_t out = 0;
    for (int i = 0; i < 8; ++i)
        out |= kSP[i][ExpandGroup(r, i) ^ ((subkey >> (42 - 6 * i)) & 0x3Fu)];
    return out;
}

void KeySchedule(const uint8_t key[8], uint64_t subkeys[16]) {
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i)
        k = (k << 8) | key[i];
    const uint64_t cd = Permute(k, 64, kPC1Lut);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFFu;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFFu;
    for (int round = 0; round < 16; ++round) {
        const int s = kShifts[round];
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFFu;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFFu;
        subkeys[round] = Permute((uint64_t{c} << 28) | d, 56, kPC2Lut);
    }
}

} // namespace

void DesBlock(bool encrypt, const uint8_t key[8], const uint8_t in[8], uint8_t out[8]) {
    uint64_t subkeys[16];
    KeySchedule(key, subkeys);

    uint64_t block = 0;
    for (int i = 0; i < 8; ++i)
        block = (block << 8) | in[i];
    block = Permute(block, 64, kIPLut);
    uint32_t l = static_cast<uint32_t>(block >> 32);
    uint32_t r = static_cast<uint32_t>(block);
    for (int round = 0; round < 16; ++round) {
        const uint64_t k = subkeys[encrypt ? round : 15 - round];
        const uint32_t next = l ^ RoundFunction(r, k);
        l = r;
        r = next;
    }
    // The halves are not swapped after the last round: the pre-output is R16 L16.
    block = Permute((uint64_t{r} << 32) | l, 64, kFPLut);
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(block);
        block >>= 8;
    }
    explicit_bzero(subkeys, sizeof subkeys);
}

} // namespace pelka::crypto

void EncryptDES64Bit(int mode, uint8_t k0, uint8_t k1, uint8_t k2, uint8_t k3, uint8_t k4,
                     uint8_t k5, uint8_t k6, uint8_t k7, uint8_t* d0, uint8_t* d1, uint8_t* d2,
                     uint8_t* d3, uint8_t* d4, uint8_t* d5, uint8_t* d6, uint8_t* d7) {
    uint8_t* const data[8] = {d0, d1, d2, d3, d4, d5, d6, d7};
    for (uint8_t* p : data)
        if (p == nullptr) return;
    const uint8_t key[8] = {k0, k1, k2, k3, k4, k5, k6, k7};
    uint8_t block[8];
    for (int i = 0; i < 8; ++i)
        block[i] = *data[i];
    pelka::crypto::DesBlock(mode == 1, key, block, block);
    for (int i = 0; i < 8; ++i)
        *data[i] = block[i];
    explicit_bzero(block, sizeof block);
}
