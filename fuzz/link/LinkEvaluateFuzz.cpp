// Feeds arbitrary received bytes through the link layer's evaluation with
// every decryption enabled and keys set. The first input byte selects the
// modes; the rest is what "arrived".
#include "pelka/MBLayer2.h"
#include "pelka/Pelka.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

MBLayer2& Link() {
    static MBLayer2* link = new MBLayer2;
    return *link;
}

void SetKeys() {
    DESKey0 = 0x01, DESKey1 = 0x23, DESKey2 = 0x45, DESKey3 = 0x67;
    DESKey4 = 0x89, DESKey5 = 0xAB, DESKey6 = 0xCD, DESKey7 = 0xEF;
    PRIOSKey0 = 0x01, PRIOSKey1 = 0x23, PRIOSKey2 = 0x45, PRIOSKey3 = 0x67;
    PRIOSKey4 = 0x89, PRIOSKey5 = 0xAB, PRIOSKey6 = 0xCD, PRIOSKey7 = 0xEF;
    PRIOSKeyLength = 16;
    for (int i = 0; i < 16; ++i)
        AESPassKey128[i] = static_cast<uint8_t>(i);
    const uint8_t standard[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    MBSetPRIOSStandardKey(standard);
    MBSetPRIOSStandardConstant(0x5A5A1234);
    MBSetDESDescramblerMask(0xA55A);
}

// What a long-frame result must be: the frame as received or a repaired one.
void CheckLongFrame(const uint8_t* f, int32_t n) {
    if (n < 6 || f[0] != 0x68) return;
    uint8_t cs = 0;
    for (int32_t i = 4; i <= n - 3; ++i)
        cs = static_cast<uint8_t>(cs + f[i]);
    if (f[3] != 0x68 || f[1] != f[2] || f[1] != n - 6 || f[n - 1] != 0x16 || f[n - 2] != cs)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static bool keysSet = false;
    if (!keysSet) {
        SetKeys();
        keysSet = true;
    }
    MBLayer2& link = Link();
    const uint8_t mode = data[0];
    ++data;
    --size;
    if (size > sizeof link.Layer1.ReceiveBuffer) size = sizeof link.Layer1.ReceiveBuffer;

    link.Layer1.YmodemMode = mode & 0x01;
    link.Layer1.TextCommandMode = (mode & 0x02) && (mode & 0x80);
    EnableAES128Decryption = (mode >> 2) & 0x03;
    if (EnableAES128Decryption == 0) EnableAES128Decryption = 1;
    PRIOSOption = (mode >> 4) & 0x03;
    if (PRIOSOption == 0) PRIOSOption = 2;

    std::memcpy(link.Layer1.ReceiveBuffer, data, size);
    link.Layer1.ReceiveCount = static_cast<int32_t>(size);
    link.Layer1.LineErrors = 0;

    if (mode & 0x40) {
        // The checks and services also guard themselves when called on
        // bytes that were never validated.
        link.DESCheckAndDecryptRadioTelegram();
        link.PRIOSCheckAndDecryptRadioTelegram();
        link.AES128CheckAndDecryptTelegram();
        link.PrepareHauszentraleSlaveList();
        link.YMODEMStoreAndTestBlock();
        return 0;
    }

    uint8_t c = 0, a = 0, ci = 0;
    uint8_t* frame = nullptr;
    int32_t length = 0, answered = 0;
    const int result = link.EvaluateReceived(&c, &a, &ci, &frame, &length, &answered);
    if (length < 0 || length > static_cast<int32_t>(sizeof link.Layer1.ReceiveBuffer))
        __builtin_trap();
    if (answered && frame != link.Layer1.ReceiveBuffer) __builtin_trap();
    if (result == MBL2_RESULT_LONG) CheckLongFrame(frame, length);
    if (link.SlaveListText && std::strlen(link.SlaveListText) > 65536 / 30 * 53) __builtin_trap();
    return 0;
}
