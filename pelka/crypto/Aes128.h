// AES-128 block cipher (FIPS 197), used by the key wrap and telegram decryption.
#pragma once
#include <cstdint>

namespace pelka::crypto {
void Aes128EncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);
void Aes128DecryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);
} // namespace pelka::crypto
