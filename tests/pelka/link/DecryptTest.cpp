// Decryption of wireless telegrams: AES-128 frames built with OpenSSL, the
// DES and PRIOS paths with frames made by the test, and the key globals
// that select them.
#include "LinkTestSupport.h"

#include <openssl/evp.h>

namespace {

// The AES key bytes run from 00h to 0Fh.
const uint8_t kAesKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                             0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// This encrypts with OpenSSL AES-128-CBC, independently of the library's own AES code, so the
// library's decryption is checked against an outside reference.
Bytes OpenSslAesCbc(const uint8_t key[16], const uint8_t iv[16], const Bytes& plain) {
    Bytes out(plain.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    // Padding is off, so the plain input must be a multiple of 16 bytes and the output is exactly
    // as long as the input.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(len + fin));
    return out;
}

// Header bytes 7..18 of an RSP_UD carrying an encrypted data part.
Bytes AesHeader(int blocks, int mode) {
    // The identification number 12345678 is stored low byte first, followed by manufacturer 4E 46,
    // version 01, device type 07, access number 2A and status 00. Then comes the configuration
    // word: its low byte carries the block count in bits 4..7 and its high byte the mode. Two
    // blocks in mode 5 give 20h and 05h. Within the frame, the low byte sits at index 7 + 10 = 17.
    return {0x78,
            0x56,
            0x34,
            0x12,
            0x4E,
            0x46,
            0x01,
            0x07,
            0x2A,
            0x00,
            static_cast<uint8_t>(blocks << 4),
            static_cast<uint8_t>(mode)};
}

// A long frame whose data part is 2F 2F + records + 2Fh filler, encrypted
// in `blocks` blocks, followed by the unencrypted `rest`.
Bytes AesFrame(const Bytes& records, int blocks, int mode, const Bytes& rest,
               const uint8_t key[16] = kAesKey) {
    const Bytes header = AesHeader(blocks, mode);
    Bytes plain = {0x2F, 0x2F};
    plain.insert(plain.end(), records.begin(), records.end());
    // The records, together with 2F 2F, must fit in 16 × blocks bytes; 2Fh fills the rest.
    plain.resize(static_cast<size_t>(16 * blocks), 0x2F);
    uint8_t iv[16] = {};
    // Mode 5 builds its IV from manufacturer, identification number, version and device type, then
    // eight copies of the access number. Mode 4 leaves the IV all zero.
    if (mode == 5) {
        const uint8_t fromHeader[8] = {header[4], header[5], header[0], header[1],
                                       header[2], header[3], header[6], header[7]};
        std::memcpy(iv, fromHeader, 8);
        std::memset(iv + 8, header[8], 8);
    }
    Bytes data = header;
    const Bytes cipher = OpenSslAesCbc(key, iv, plain);
    data.insert(data.end(), cipher.begin(), cipher.end());
    data.insert(data.end(), rest.begin(), rest.end());
    // C = 08, A = 01, CI = 72.
    return LongFrame(0x08, 0x01, 0x72, data);
}

// This builds the expected result: the same header with the records in clear. Neither 2F 2F nor
// the filler appears.
Bytes PlainFrame(const Bytes& records, int blocks, int mode, const Bytes& rest) {
    Bytes data = AesHeader(blocks, mode);
    data.insert(data.end(), records.begin(), records.end());
    data.insert(data.end(), rest.begin(), rest.end());
    return LongFrame(0x08, 0x01, 0x72, data);
}

// There are 18 record bytes, so 2 + 18 = 20 bytes fit in two blocks. In the frame they start at
// index 7 + 12 = 19.
const Bytes kRecords = {0x04, 0x13, 0xA0, 0x86, 0x01, 0x00, 0x02, 0xFD, 0x17,
                        0x00, 0x00, 0x42, 0x6C, 0x7F, 0x2C, 0x01, 0x5A, 0x31};
const Bytes kRest = {0x01, 0xFD, 0x0E, 0x22};

class Aes : public LinkTest {
  protected:
    // Every Aes test starts with the key installed and option 1, which decrypts with verification.
    void SetUp() override {
        LinkTest::SetUp();
        std::memcpy(AESPassKey128, kAesKey, 16);
        EnableAES128Decryption = 1;
    }
};

TEST_F(Aes, Mode5WithVerificationYieldsThePlaintextRecords) {
    const Evaluation e = Evaluate(AesFrame(kRecords, 2, 5, kRest));
    EXPECT_EQ(e.result, MBL2_RESULT_LONG);
    EXPECT_EQ(e.Frame(), PlainFrame(kRecords, 2, 5, kRest));
}

TEST_F(Aes, Mode4UsesAZeroInitialValue) {
    const Evaluation e = Evaluate(AesFrame(kRecords, 2, 4, {}));
    EXPECT_EQ(e.Frame(), PlainFrame(kRecords, 2, 4, {}));
}

TEST_F(Aes, FillerIsDroppedButNeverTheFirstRecordByte) {
    // Nothing but filler: the data part keeps only the unencrypted rest.
    EXPECT_EQ(Evaluate(AesFrame({}, 2, 5, kRest)).Frame(), PlainFrame({}, 2, 5, kRest));
}

TEST_F(Aes, WithoutVerificationEveryDecryptedByteStays) {
    // Option 2 keeps 2F 2F, the filler and the rest. The expected data part is the 32 decrypted
    // bytes followed by kRest.
    EnableAES128Decryption = 2;
    Bytes plain = {0x2F, 0x2F};
    plain.insert(plain.end(), kRecords.begin(), kRecords.end());
    plain.resize(32, 0x2F);
    plain.insert(plain.end(), kRest.begin(), kRest.end());
    EXPECT_EQ(Evaluate(AesFrame(kRecords, 2, 5, kRest)).Frame(), PlainFrame(plain, 2, 5, {}));
}

TEST_F(Aes, FramesThatAreNotDecryptedStayByteForByte) {
    const uint8_t wrongKey[16] = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                  0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    Bytes announcesTooMuch = AesFrame(kRecords, 2, 5, {});
    // Index 17 is the low byte of the configuration word. 30h announces three blocks where two are
    // present.
    announcesTooMuch[17] = 0x30; // three blocks announced, two present
    // The byte grew by 10h, so the checksum grows by the same amount, which keeps the frame well
    // formed for the assertion below.
    announcesTooMuch[announcesTooMuch.size() - 2] =
        static_cast<uint8_t>(announcesTooMuch[announcesTooMuch.size() - 2] + 0x10);
    const struct {
        const char* name;
        Bytes frame;
        int option;
    } cases[] = {
        {"wrong key with verification", AesFrame(kRecords, 2, 5, kRest, wrongKey), 1},
        {"decryption off", AesFrame(kRecords, 2, 5, kRest), 0},
        {"mode 0 in the configuration word", PlainFrame(kRecords, 2, 0, {}), 1},
        {"no blocks announced", PlainFrame(kRecords, 0, 5, {}), 1},
        {"more blocks announced than present", announcesTooMuch, 2},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ASSERT_TRUE(WellFormedLongFrame(tc.frame));
        // Each case sets its own option, covering 0, 1 and 2.
        EnableAES128Decryption = tc.option;
        EXPECT_EQ(Evaluate(tc.frame).Frame(), tc.frame);
    }
}

TEST_F(Aes, FramesOver500BytesAreNotTouched) {
    // Only the extended frame can be that long, and it is not decrypted on
    // reception; the check itself still refuses such a count.
    auto frameOf = [](int total) {
        Bytes f = AesFrame(kRecords, 2, 5, {});
        // Zeros go in before the checksum and stop byte. They add nothing to the additive
        // checksum.
        f.insert(f.end() - 2, static_cast<size_t>(total) - f.size(), 0x00);
        return f;
    };
    for (int total : {500, 501, 600}) {
        SCOPED_TRACE(total);
        const Bytes f = frameOf(total);
        Receive(f);
        // The check is called directly on the received bytes, bypassing the usual evaluation path.
        link->AES128CheckAndDecryptTelegram();
        const Bytes after = Received();
        if (total <= 500)
            EXPECT_EQ(Bytes(after.begin() + 19, after.begin() + 19 + 18), kRecords);
        else
            EXPECT_EQ(after, f);
    }
}

// ---------------------------------------------------------------------------
// DES
// ---------------------------------------------------------------------------

const uint8_t kDesKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// Each key byte is a separate global, so the bytes are reached through pointers.
void SetDesKey(const uint8_t k[8]) {
    uint8_t* keys[8] = {&DESKey0, &DESKey1, &DESKey2, &DESKey3,
                        &DESKey4, &DESKey5, &DESKey6, &DESKey7};
    for (int i = 0; i < 8; ++i)
        *keys[i] = k[i];
}

// The bytes 40h..5Fh make each decrypted byte identifiable by its position.
Bytes DesPlain() {
    Bytes p(32);
    for (int i = 0; i < 32; ++i)
        p[static_cast<size_t>(i)] = static_cast<uint8_t>(0x40 + i);
    return p;
}

// 54-byte frame, L = 30h, marker 0Fh at byte 19, 32 encrypted bytes from 20.
Bytes DesFrame(uint8_t version, const Bytes& encrypted) {
    // This is 13 header bytes plus 32 encrypted bytes, making 45. Add 7 frame-start bytes and 2
    // closing bytes to get 54. L = 3 + 45 = 30h, and the 0Fh marker lands at index 7 + 12 = 19.
    Bytes data = {0x78, 0x56, 0x34, 0x12, 0x4E, 0x46, version, 0x07, 0x2A, 0x00, 0x00, 0x00, 0x0F};
    data.insert(data.end(), encrypted.begin(), encrypted.end());
    return LongFrame(0x08, 0x01, 0x72, data);
}

// This is CBC with a zero IV over four 8-byte blocks. Each block is XORed with the previous
// ciphertext and then encrypted in place.
Bytes DesCbc(const Bytes& plain) {
    Bytes c = plain;
    uint8_t prev[8] = {};
    for (size_t blk = 0; blk < 4; ++blk) {
        uint8_t* d = c.data() + 8 * blk;
        for (int i = 0; i < 8; ++i)
            d[i] ^= prev[i];
        EncryptDES64Bit(1, kDesKey[0], kDesKey[1], kDesKey[2], kDesKey[3], kDesKey[4], kDesKey[5],
                        kDesKey[6], kDesKey[7], d, d + 1, d + 2, d + 3, d + 4, d + 5, d + 6, d + 7);
        std::memcpy(prev, d, 8);
    }
    return c;
}

// With no key set by the test, the frame comes back unchanged.
TEST_F(LinkTest, DesNeedsAKey) {
    const Bytes f = DesFrame(0x41, DesCbc(DesPlain()));
    ASSERT_EQ(f.size(), 54u);
    EXPECT_EQ(Evaluate(f).Frame(), f);
}

TEST_F(LinkTest, DesDecryptsAndShortensTheFrame) {
    SetDesKey(kDesKey);
    const Bytes plain = DesPlain();
    for (uint8_t version : {0x41, 0x54, 0x91}) {
        SCOPED_TRACE(version);
        const Evaluation e = Evaluate(DesFrame(version, DesCbc(plain)));
        const Bytes f = e.Frame();
        // One byte shorter, so L drops from 30h to 2Fh.
        ASSERT_EQ(f.size(), 53u);
        EXPECT_TRUE(WellFormedLongFrame(f));
        EXPECT_EQ(f[1], 0x2F);
        // The decrypted bytes start at 19, where the marker stood. Byte 49 holds 0Fh instead of
        // plain[30], and plain[31] follows at 50.
        EXPECT_EQ(Bytes(f.begin() + 19, f.begin() + 49), Bytes(plain.begin(), plain.begin() + 30));
        EXPECT_EQ(f[49], 0x0F); // the marker
        EXPECT_EQ(f[50], plain[31]);
    }
}

TEST_F(LinkTest, DesRecognitionRules) {
    SetDesKey(kDesKey);
    // An all-zero encrypted part is not taken as DES.
    Bytes zeros = DesFrame(0x41, Bytes(32, 0x00));
    Bytes noMarker = DesFrame(0x41, DesCbc(DesPlain()));
    noMarker[19] = 0x0E;
    // The checksum sits at index 52. It is lowered by one to match the marker changing from 0Fh to
    // 0Eh, so the frame stays well formed.
    noMarker[52] = static_cast<uint8_t>(noMarker[52] - 1);
    for (const Bytes& f : {zeros, noMarker}) {
        ASSERT_TRUE(WellFormedLongFrame(f));
        EXPECT_EQ(Evaluate(f).Frame(), f);
    }
}

TEST_F(LinkTest, DesDescramblerStartsFromTheMaskSetting) {
    // Other versions are descrambled: the first word is XORed with itself
    // and the mask, so it comes out as the mask.
    SetDesKey(kDesKey);
    for (uint16_t mask : {0x0000, 0xA55A, 0x1234}) {
        SCOPED_TRACE(mask);
        DESDescramblerMask = mask;
        // Version 30h is not among the DES versions, so its plain bytes are descrambled rather
        // than decrypted.
        const Bytes f = Evaluate(DesFrame(0x30, DesPlain())).Frame();
        ASSERT_EQ(f.size(), 53u);
        EXPECT_TRUE(WellFormedLongFrame(f));
        EXPECT_EQ(f[19], mask & 0xFF);
        EXPECT_EQ(f[20], mask >> 8);
        // Second word: state = (first state * 61 + 11) mod 870000h.
        const uint32_t state0 = (0x40u | 0x41u << 8) ^ mask;
        // With mask 0: 4140h × 61 + 11 = 1018955 = F8C4Bh, which is below 870000h. So f[21] = 42h
        // ^ 4Bh = 09h and f[22] = 43h ^ 8Ch = CFh. state0 is below 10000h, so the product fits in
        // 32 bits.
        const uint32_t state1 = (state0 * 61u + 11u) % 0x870000u;
        EXPECT_EQ(f[21], (0x42u ^ state1) & 0xFF);
        EXPECT_EQ(f[22], (0x43u ^ (state1 >> 8)) & 0xFF);
    }
}

// ---------------------------------------------------------------------------
// PRIOS
// ---------------------------------------------------------------------------

// sample 7 decrypted and rewritten
const Bytes kSample7Rewritten = {
    0x68, 0x3E, 0x3E, 0x68, 0x08, 0x01, 0x72, 0x11, 0x22, 0x33, 0x44, 0x4E, 0x46, 0x01,
    0x07, 0x55, 0x00, 0x00, 0x00, 0x0C, 0x78, 0x01, 0x02, 0x03, 0x04, 0x04, 0x13, 0x10,
    0x27, 0x00, 0x00, 0x44, 0x13, 0x88, 0x13, 0x00, 0x00, 0x42, 0x6C, 0xFF, 0xFC, 0x03,
    0xFD, 0x2C, 0x10, 0x20, 0x30, 0x42, 0xFD, 0x62, 0x05, 0x06, 0x02, 0xFD, 0x24, 0x07,
    0x08, 0x01, 0xFD, 0x6F, 0x09, 0x02, 0xFD, 0x17, 0x00, 0x00, 0x83, 0x16,
};
// sample 10 plaintext (checksum left 0)
const Bytes kSample10Plain = {
    0x68, 0x59, 0x59, 0x68, 0x08, 0x01, 0x72, 0x98, 0x76, 0x54, 0x32, 0x4E, 0x46, 0x10, 0x07, 0x31,
    0x00, 0x40, 0x7D, 0x0C, 0x78, 0x55, 0x44, 0x33, 0x22, 0x04, 0x13, 0xE8, 0x03, 0x00, 0x00, 0x44,
    0x13, 0xD0, 0x07, 0x00, 0x00, 0x42, 0x6C, 0x7F, 0x2C, 0x02, 0xFD, 0x17, 0x00, 0x00, 0x04, 0x6D,
    0x1E, 0x0C, 0x6E, 0x2C, 0x0F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B,
    0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x01, 0xFD, 0x0E, 0x22, 0x00, 0x00,
};
// sample 10's plaintext encrypted with the standard state, constant 5A5A1234h
const Bytes kPriosStandardFrame = {
    0x68, 0x59, 0x59, 0x68, 0x08, 0x01, 0x72, 0x98, 0x76, 0x54, 0x32, 0x4E, 0x46, 0x10, 0x07, 0x31,
    0x00, 0x40, 0x7D, 0x0C, 0x78, 0x55, 0x44, 0x33, 0x22, 0xDA, 0x14, 0x41, 0x40, 0xC2, 0xD4, 0x41,
    0xDB, 0x72, 0xA5, 0xC6, 0x92, 0x4A, 0xD7, 0xBB, 0xB7, 0xC8, 0x1E, 0xFB, 0x2A, 0xEE, 0x0B, 0x4D,
    0xE7, 0xB4, 0xC5, 0x25, 0x2B, 0x9F, 0x97, 0x03, 0x64, 0xA0, 0x6E, 0x4B, 0x7F, 0x57, 0x4E, 0x2E,
    0xFA, 0x50, 0xEA, 0x62, 0x5B, 0x35, 0xE7, 0xF4, 0x29, 0x93, 0x6B, 0x65, 0x3F, 0xA5, 0xA4, 0xCD,
    0xAC, 0xE9, 0x26, 0xB5, 0xF5, 0xAB, 0xB5, 0x0E, 0x7E, 0x01, 0xFD, 0x0E, 0x22, 0xE7, 0x16,
};

const uint8_t kPriosKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// The length counts hex digits. Option 2 selects the user key, and every call sets it again.
void SetPriosUserKey(const uint8_t k[8], int length) {
    uint8_t* keys[8] = {&PRIOSKey0, &PRIOSKey1, &PRIOSKey2, &PRIOSKey3,
                        &PRIOSKey4, &PRIOSKey5, &PRIOSKey6, &PRIOSKey7};
    for (int i = 0; i < 8; ++i)
        *keys[i] = k[i];
    PRIOSKeyLength = length;
    PRIOSOption = 2;
}

// The checksum is the byte sum from index 4 (after 68 L L 68) up to the checksum itself, and the
// stop byte becomes 16h. kSample10Plain holds 0 in both places.
Bytes Repaired(Bytes f) {
    uint8_t cs = 0;
    for (size_t i = 4; i + 2 < f.size(); ++i)
        cs = static_cast<uint8_t>(cs + f[i]);
    f[f.size() - 2] = cs;
    f.back() = 0x16;
    return f;
}

TEST_F(LinkTest, PriosPlainTelegramWithTheUserKey) {
    SetPriosUserKey(kPriosKey, 16);
    // The test telegram lands in the receive buffer still encrypted. Received() keeps that copy
    // for the later calls.
    link->InsertTestTelegram(10);
    const Bytes encrypted = Received();
    EXPECT_EQ(Evaluate().Frame(), Repaired(kSample10Plain));

    // A wrong key fails the check byte and leaves the frame alone.
    const uint8_t wrong[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEE};
    SetPriosUserKey(wrong, 16);
    EXPECT_EQ(Evaluate(encrypted).Frame(), encrypted);
    PRIOSOption = 0;
    SetPriosUserKey(kPriosKey, 16);
    // SetPriosUserKey has just set option 2 again, so this assignment is the one that turns PRIOS
    // off while the right key is installed.
    PRIOSOption = 0;
    EXPECT_EQ(Evaluate(encrypted).Frame(), encrypted);
}

TEST_F(LinkTest, PriosKeyLengthCountsHexDigits) {
    // The user key replaces byte i of the standard key only while the length
    // exceeds 2i: with 14 digits byte 7 comes from the standard key.
    link->InsertTestTelegram(10);
    const Bytes encrypted = Received();
    const struct {
        int length;
        uint8_t standardByte7;
        bool decrypted;
    } cases[] = {{16, 0x00, true}, {15, 0x00, true}, {14, 0x00, false}, {14, 0xEF, true}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.length);
        uint8_t standard[8] = {};
        standard[7] = tc.standardByte7;
        MBSetPRIOSStandardKey(standard);
        SetPriosUserKey(kPriosKey, tc.length);
        const Bytes f = Evaluate(encrypted).Frame();
        EXPECT_EQ(f == Repaired(kSample10Plain), tc.decrypted);
        EXPECT_EQ(f == encrypted, !tc.decrypted);
    }
}

TEST_F(LinkTest, PriosStandardStateUsesTheConstantSetting) {
    // Option 1 decrypts with the standard state. Until the constant is set to 5A5A1234h, the check
    // fails and the frame stays unchanged.
    PRIOSOption = 1;
    EXPECT_EQ(Evaluate(kPriosStandardFrame).Frame(), kPriosStandardFrame);
    MBSetPRIOSStandardConstant(0x5A5A1234);
    EXPECT_EQ(Evaluate(kPriosStandardFrame).Frame(), Repaired(kSample10Plain));
}

TEST_F(LinkTest, PriosGatewayTelegramIsRewrittenAsStandardRecords) {
    SetPriosUserKey(kPriosKey, 16);
    // Sample 7 comes back decrypted and rebuilt into ordinary records, with L = 3Eh.
    link->InsertTestTelegram(7);
    const Evaluation e = Evaluate();
    EXPECT_EQ(e.result, MBL2_RESULT_LONG);
    EXPECT_EQ(e.Frame(), kSample7Rewritten);
}

TEST_F(LinkTest, PriosGatewayWithoutMarkerIsCutTo77Bytes) {
    // A standard key and constant under which the marker does not appear.
    const uint8_t standard[8] = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22};
    MBSetPRIOSStandardKey(standard);
    MBSetPRIOSStandardConstant(0x12345678);
    // Under this key and constant the decrypted bytes show no marker, so the frame is only
    // shortened to 77 bytes. Bytes 3..63 match the received frame.
    PRIOSOption = 1;
    link->InsertTestTelegram(7);
    const Bytes before = Received();
    const Bytes f = Evaluate().Frame();
    ASSERT_EQ(f.size(), 77u);
    EXPECT_TRUE(WellFormedLongFrame(f));
    EXPECT_EQ(Bytes(f.begin() + 3, f.begin() + 64), Bytes(before.begin() + 3, before.begin() + 64));
}

} // namespace
