// Randomised agreement with OpenSSL's libcrypto (fixed seed, so failures repeat).
#define OPENSSL_SUPPRESS_DEPRECATED // single DES exists only as the low-level API
#include "crypto/Aes128.h"
#include "crypto/Des.h"
#include "pelka/Pelka.h"

#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Each byte takes the low eight bits of its own draw, so a fixed seed gives the same keys and
// blocks on every run.
template <std::size_t N> void Fill(std::mt19937_64& rng, std::array<uint8_t, N>& bytes) {
    for (auto& b : bytes)
        b = static_cast<uint8_t>(rng());
}

// One EVP pass without padding; returns the number of bytes written, or -1.
int EvpRun(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, const uint8_t* iv,
           const uint8_t* in, int inLen, uint8_t* out) {
    // A fresh context for each call, freed by the unique_ptr on every early return as well, so no
    // cipher state carries from one case to the next.
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return -1;
    // OpenSSL's EVP layer refuses to initialise the wrap ciphers without this flag; the ECB calls
    // are not affected by it.
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) return -1;
    // With padding on, encrypting one whole block would add a second block of padding, and the
    // callers' checks for exactly 16 bytes would fail.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int len = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &len, in, inLen) != 1) return -1;
    // Final writes behind the bytes Update wrote; with padding off and whole blocks it adds
    // nothing, so the result is the input length.
    if (EVP_CipherFinal_ex(ctx.get(), out + len, &tail) != 1) return -1;
    return len + tail;
}

TEST(OpenSslCrossCheck, Aes128EncryptAndDecryptAgree) {
    std::mt19937_64 rng(0x5EED0001);
    for (int i = 0; i < 3000; ++i) {
        std::array<uint8_t, 16> key, block, ours, theirs;
        Fill(rng, key);
        Fill(rng, block);

        pelka::crypto::Aes128EncryptBlock(key.data(), block.data(), ours.data());
        ASSERT_EQ(
            EvpRun(EVP_aes_128_ecb(), true, key.data(), nullptr, block.data(), 16, theirs.data()),
            16);
        ASSERT_EQ(ours, theirs) << "encrypt case " << i;

        // The random block is decrypted as it is: both sides must agree on the inverse permutation
        // for any 16 bytes, not only on real ciphertexts.
        pelka::crypto::Aes128DecryptBlock(key.data(), block.data(), ours.data());
        ASSERT_EQ(
            EvpRun(EVP_aes_128_ecb(), false, key.data(), nullptr, block.data(), 16, theirs.data()),
            16);
        ASSERT_EQ(ours, theirs) << "decrypt case " << i;
    }
}

TEST(OpenSslCrossCheck, KeyWrapWithRandomInitialValuesAgreesAndUnwraps) {
    std::mt19937_64 rng(0x5EED0002);
    for (int i = 0; i < 2000; ++i) {
        std::array<uint8_t, 16> kek, plain, unwrapped;
        std::array<uint8_t, 8> iv;
        std::array<uint8_t, 24> ours, theirs;
        Fill(rng, kek);
        Fill(rng, plain);
        Fill(rng, iv);

        // Wrapping 16 bytes gives 24: the 8-byte integrity value followed by the two wrapped
        // 8-byte halves.
        VumoKeyWrap(kek.data(), iv.data(), plain.data(), ours.data());
        ASSERT_EQ(EvpRun(EVP_aes_128_wrap(), true, kek.data(), iv.data(), plain.data(), 16,
                         theirs.data()),
                  24);
        ASSERT_EQ(ours, theirs) << "case " << i;
        // The receiving side checks the initial value while unwrapping.
        ASSERT_EQ(EvpRun(EVP_aes_128_wrap(), false, kek.data(), iv.data(), ours.data(), 24,
                         unwrapped.data()),
                  16);
        ASSERT_EQ(unwrapped, plain);
    }
}

TEST(OpenSslCrossCheck, DesBothDirectionsAgree) {
    std::mt19937_64 rng(0x5EED0003);
    for (int i = 0; i < 3000; ++i) {
        std::array<uint8_t, 8> key, block, ours, theirs;
        Fill(rng, key);
        Fill(rng, block);
        DES_cblock desKey;
        std::copy(key.begin(), key.end(), desKey);
        DES_key_schedule schedule;
        // The unchecked form ignores the parity bits, which the random keys leave arbitrary;
        // `DesBlock` must ignore them in the same way for the results to match.
        DES_set_key_unchecked(&desKey, &schedule);

        for (const bool encrypt : {true, false}) {
            pelka::crypto::DesBlock(encrypt, key.data(), block.data(), ours.data());
            // One schedule serves both directions, since `DES_ecb_encrypt` takes the direction as
            // its last argument.
            DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(block.data()),
                            reinterpret_cast<DES_cblock*>(theirs.data()), &schedule,
                            encrypt ? DES_ENCRYPT : DES_DECRYPT);
            ASSERT_EQ(ours, theirs) << (encrypt ? "encrypt" : "decrypt") << " case " << i;
        }
    }
}

} // namespace
