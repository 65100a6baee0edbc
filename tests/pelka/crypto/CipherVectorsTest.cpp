// Published test vectors for the library's ciphers, through the exported entry points.
#include "crypto/Aes128.h"
#include "crypto/Des.h"
#include "pelka/Pelka.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

struct AesVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS 197 appendix C.1 and the worked example of appendix B.
constexpr AesVector kAesVectors[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
};

TEST(Aes128, PublishedVectorsEncryptAndDecryptIncludingInPlace) {
    for (const auto& v : kAesVectors) {
        SCOPED_TRACE(v.key);
        const auto key = Hex(v.key), plain = Hex(v.plain), cipher = Hex(v.cipher);
        uint8_t out[16];
        pelka::crypto::Aes128EncryptBlock(key.data(), plain.data(), out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), cipher);
        pelka::crypto::Aes128DecryptBlock(key.data(), cipher.data(), out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), plain);

        // CBC decryption in the link layer works on its buffer in place.
        uint8_t block[16];
        std::memcpy(block, plain.data(), 16);
        pelka::crypto::Aes128EncryptBlock(key.data(), block, block);
        EXPECT_EQ(std::vector<uint8_t>(block, block + 16), cipher);
        pelka::crypto::Aes128DecryptBlock(key.data(), block, block);
        EXPECT_EQ(std::vector<uint8_t>(block, block + 16), plain);
    }
}

struct DesVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

constexpr DesVector kDesVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    // The same key with every parity bit flipped: parity is ignored.
    {"123556789ABDDEF0", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
    {"3000000000000000", "1000000000000001", "958E6E627A05557B"},
    {"1111111111111111", "1111111111111111", "F40379AB9E0EC533"},
    {"0123456789ABCDEF", "1111111111111111", "17668DFC7292532D"},
    {"1111111111111111", "0123456789ABCDEF", "8A5AE1F81AB8F2DD"},
};

// Runs EncryptDES64Bit on data held in reverse order in memory, so that a mix-up
// of the pointer order (d0 must be the first byte of the block) shows.
std::vector<uint8_t> Des64(int mode, const std::vector<uint8_t>& key,
                           const std::vector<uint8_t>& data) {
    uint8_t mem[8];
    for (int i = 0; i < 8; ++i)
        mem[7 - i] = data[i];
    EncryptDES64Bit(mode, key[0], key[1], key[2], key[3], key[4], key[5], key[6], key[7], &mem[7],
                    &mem[6], &mem[5], &mem[4], &mem[3], &mem[2], &mem[1], &mem[0]);
    std::vector<uint8_t> result(8);
    for (int i = 0; i < 8; ++i)
        result[i] = mem[7 - i];
    return result;
}

TEST(Des, PublishedVectorsThroughEncryptDES64BitBothModes) {
    for (const auto& v : kDesVectors) {
        SCOPED_TRACE(v.key);
        const auto key = Hex(v.key), plain = Hex(v.plain), cipher = Hex(v.cipher);
        EXPECT_EQ(Des64(1, key, plain), cipher);
        EXPECT_EQ(Des64(0, key, cipher), plain);

        uint8_t out[8];
        pelka::crypto::DesBlock(true, key.data(), plain.data(), out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 8), cipher);
    }
}

TEST(Des, NullDataPointerLeavesTheOtherBytesAlone) {
    uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EncryptDES64Bit(1, 0, 0, 0, 0, 0, 0, 0, 0, &d[0], &d[1], &d[2], &d[3], nullptr, &d[5], &d[6],
                    &d[7]);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// RFC 3394 section 4.1: 128-bit KEK, 128-bit key data, default initial value.
const auto kRfcKek = Hex("000102030405060708090A0B0C0D0E0F");
const auto kRfcData = Hex("00112233445566778899AABBCCDDEEFF");
const auto kRfcIv = Hex("A6A6A6A6A6A6A6A6");
const auto kRfcWrapped = Hex("1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5");

TEST(KeyWrap, Rfc3394Vector) {
    uint8_t out[24];
    VumoKeyWrap(kRfcKek.data(), kRfcIv.data(), kRfcData.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 24), kRfcWrapped);
}

TEST(KeyWrap, OutputMayOverlapTheInputs) {
    // Plain key stored where the output goes: R1|R2 at the front, then wrapped over it.
    uint8_t buffer[24] = {};
    std::memcpy(buffer, kRfcData.data(), 16);
    VumoKeyWrap(kRfcKek.data(), kRfcIv.data(), buffer, buffer);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 24), kRfcWrapped);

    uint8_t shifted[24] = {};
    std::memcpy(shifted + 8, kRfcData.data(), 16);
    VumoKeyWrap(kRfcKek.data(), kRfcIv.data(), shifted + 8, shifted);
    EXPECT_EQ(std::vector<uint8_t>(shifted, shifted + 24), kRfcWrapped);
}

TEST(KeyWrap, StandardWrapsTheGlobalKeysIntoTheGlobalOutput) {
    std::memcpy(AESWrapKeyEncKey128, kRfcKek.data(), 16);
    std::memcpy(AESWrapInitialVector, kRfcIv.data(), 8);
    std::memcpy(AESPassKey128, kRfcData.data(), 16);
    VumoKeyWrapStandard();
    EXPECT_EQ(std::vector<uint8_t>(AESWrapOutput, AESWrapOutput + 24), kRfcWrapped);

    // A changed initial value changes the whole output, and the call follows it.
    AESWrapInitialVector[0] = 0x00;
    VumoKeyWrapStandard();
    uint8_t expected[24];
    VumoKeyWrap(AESWrapKeyEncKey128, AESWrapInitialVector, AESPassKey128, expected);
    EXPECT_EQ(std::memcmp(AESWrapOutput, expected, 24), 0);
    EXPECT_NE(std::vector<uint8_t>(AESWrapOutput, AESWrapOutput + 24), kRfcWrapped);

    // The start-up keys wrap as well; the output is only ever derived from them.
    PelkaResetGlobals();
    VumoKeyWrapStandard();
    VumoKeyWrap(AESWrapKeyEncKey128, AESWrapInitialVector, AESPassKey128, expected);
    EXPECT_EQ(std::memcmp(AESWrapOutput, expected, 24), 0);
    PelkaResetGlobals();
}

} // namespace
