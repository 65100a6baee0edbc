// DES block cipher (FIPS 46-3), one 64-bit block; EncryptDES64Bit wraps it.
#pragma once
#include <cstdint>

namespace pelka::crypto {
// encrypt != 0: encrypt, else decrypt. Key parity bits are ignored.
void DesBlock(bool encrypt, const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);
} // namespace pelka::crypto
