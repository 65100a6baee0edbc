// AES key wrap (RFC 3394) of one 128-bit key, i.e. n = 2 blocks of 64 bits.
#include "crypto/Aes128.h"

#include "pelka/Pelka.h"

#include <cstring>
#include <strings.h>

void VumoKeyWrap(const uint8_t* kek16, const uint8_t* iv8, const uint8_t* plain16, uint8_t* out24) {
    if (kek16 == nullptr || iv8 == nullptr || plain16 == nullptr || out24 == nullptr) return;
    constexpr int n = 2;
    // Work on copies: callers may pass overlapping buffers (e.g. wrap in place).
    uint8_t kek[16];
    uint8_t a[8];
    uint8_t r[n][8];
    std::memcpy(kek, kek16, sizeof kek);
    std::memcpy(a, iv8, sizeof a);
    std::memcpy(r, plain16, sizeof r);

    uint8_t b[16];
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < n; ++i) {
            std::memcpy(b, a, 8);
            std::memcpy(b + 8, r[i], 8);
            pelka::crypto::Aes128EncryptBlock(kek, b, b);
            std::memcpy(a, b, 8);
            // t = n*j + i + 1 never exceeds 12, so only the last byte of A changes.
            a[7] ^= static_cast<uint8_t>(n * j + i + 1);
            std::memcpy(r[i], b + 8, 8);
        }

    std::memcpy(out24, a, 8);
    std::memcpy(out24 + 8, r, 16);
    explicit_bzero(kek, sizeof kek);
    explicit_bzero(r, sizeof r);
    explicit_bzero(b, sizeof b);
}

void VumoKeyWrapStandard() {
    VumoKeyWrap(AESWrapKeyEncKey128, AESWrapInitialVector, AESPassKey128, AESWrapOutput);
}
