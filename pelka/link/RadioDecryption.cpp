// Decryption of wireless telegrams that a gateway hands to the wired bus as
// ordinary long frames. Each check recognises its telegram by fixed header
// bytes, decrypts the data part in place and repairs the frame; anything it
// does not recognise, or cannot decrypt with the configured key, stays as
// received. Byte positions are those of the long frame (0 = 68h, 7-10 id,
// 11-12 manufacturer, 13 version, 14 medium, 15 access number, 16 status,
// 17-18 configuration word, 19... data).
#include "crypto/Aes128.h"
#include "crypto/Des.h"
#include "pelka/MBLayer2.h"

#include <cstring>
#include <initializer_list>

namespace {
// A long frame's length byte caps it at 255 + 6 bytes.
constexpr int kMaxLongFrame = 261;

uint32_t BigEndian32(const uint8_t* p) {
    // Packs four bytes into a word, most significant first.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// ---- PRIOS keystream -------------------------------------------------------

uint8_t KeystreamByte(uint32_t& s) {
    // Each of the eight steps XORs bits 1, 2, 11 and 31 of s into a feedback bit and shifts it
    // into both s and out. The first bit produced ends up as the most significant bit of the byte,
    // and s advances by eight steps per byte.
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i) {
        const uint32_t bit = ((s >> 1) ^ (s >> 2) ^ (s >> 11) ^ (s >> 31)) & 1u;
        s = (s << 1) | bit;
        out = static_cast<uint8_t>((out << 1) | bit);
    }
    return out;
}

// Decrypts bytes from..to (inclusive) of frame into copy. restartFrom > 0:
// the generator restarts from `initial` at restartFrom and every 16 bytes on.
void PriosDecrypt(const uint8_t* frame, uint8_t* copy, int from, int to, uint32_t initial,
                  int restartFrom) {
    // Only copy[from..to] is written; callers pre-fill copy with the whole frame. With restartFrom
    // 75 and from 64, bytes 64..74 use one continuous stream, and the stream restarts from initial
    // at 75, 91, 107 and so on.
    uint32_t s = initial;
    for (int i = from; i <= to; ++i) {
        if (restartFrom > 0 && i >= restartFrom && (i - restartFrom) % 16 == 0) s = initial;
        copy[i] = static_cast<uint8_t>(frame[i] ^ KeystreamByte(s));
    }
}

struct PriosLayoutByte {
    int pos;
    uint8_t value;
};
// The gateway's own records in front of its encrypted block.
constexpr PriosLayoutByte kPriosGatewayLayout[] = {
    {25, 0x03}, {26, 0xFD}, {27, 0x2C}, {31, 0x42}, {32, 0xFD}, {33, 0x62}, {36, 0x02}, {37, 0xFD},
    {38, 0x24}, {41, 0x01}, {42, 0xFD}, {43, 0x6F}, {45, 0x02}, {46, 0xFD}, {47, 0x17}, {50, 0x0F},
    {51, 'P'},  {52, 'R'},  {53, 'I'},  {54, 'O'},  {55, 'S'},  {56, '1'},  {57, '0'},  {58, '0'},
};
// The U word is bytes 59..62. The check below needs it before the checksum, which requires n of at
// least 65.
constexpr int kPriosGatewayUEnd = 62; // last byte of the U word

// True only if every listed position holds its listed value.
bool PriosGatewayLayout(const uint8_t* b, int n) {
    if (kPriosGatewayUEnd > n - 3) return false;
    for (const PriosLayoutByte& l : kPriosGatewayLayout)
        if (b[l.pos] != l.value) return false;
    return true;
}

// Rewrites the decrypted gateway values (in v) as standard data records.
class RecordWriter {
  public:
    // Collects the rebuilt records in out_ while reading decrypted values from v.
    RecordWriter(const uint8_t* v, uint8_t f, bool withE, uint8_t e)
        : v_(v), f_(f), withE_(withE), e_(e) {}
    void Bytes(std::initializer_list<uint8_t> bytes) {
        for (uint8_t x : bytes)
            out_[len_++] = x;
    }
    // Writes the F byte, followed by the E byte when the frame carries one.
    void F() {
        out_[len_++] = f_;
        if (withE_) out_[len_++] = e_;
    }
    void V(int from, int to) {
        for (int i = from; i <= to; ++i)
            out_[len_++] = v_[i];
    }
    uint8_t At(int i) const { return v_[i]; }
    const uint8_t* Data() const { return out_; }
    int Size() const { return len_; }

  private:
    const uint8_t* v_;
    uint8_t f_;
    bool withE_;
    uint8_t e_;
    uint8_t out_[96] = {};
    int len_ = 0;
};
} // namespace

// Rebuilds a 68h frame of n bytes. Both length bytes become n - 6, the checksum is recomputed over
// bytes 4..n-3, and the stop byte is written. Example: n = 53 gives length 47, the checksum in
// byte 51 and the stop byte in byte 52. Bytes 0 and 3 are left untouched.
void MBLayer2::RepairFrame(int n) {
    uint8_t* b = Layer1.ReceiveBuffer;
    b[1] = b[2] = static_cast<uint8_t>(n - 6);
    uint8_t cs = 0;
    for (int i = 4; i <= n - 3; ++i)
        cs = static_cast<uint8_t>(cs + b[i]);
    b[n - 2] = cs;
    b[n - 1] = 0x16;
    Layer1.ReceiveCount.store(n, std::memory_order_relaxed);
}

// ---- DES -------------------------------------------------------------------

void MBLayer2::DESCheckAndDecryptRadioTelegram() {
    uint8_t* b = Layer1.ReceiveBuffer;
    const int n = Layer1.ReceiveCount.load(std::memory_order_relaxed);
    const uint8_t key[8] = {DESKey0, DESKey1, DESKey2, DESKey3, DESKey4, DESKey5, DESKey6, DESKey7};
    bool keySet = false;
    // A key whose bytes are all FFh counts as no key, and nothing is decrypted.
    for (uint8_t k : key)
        keySet = keySet || k != 0xFF;
    // Only 54-byte frames with length 30h (54 - 6) and low nibble Fh in byte 19 qualify. If bytes
    // 20..27 are all zero, the frame is also left alone.
    if (!keySet || n != 54 || b[1] != 0x30 || (b[19] & 0x0F) != 0x0F) return;
    bool anyData = false;
    for (int i = 20; i <= 27; ++i)
        anyData = anyData || b[i] != 0;
    if (!anyData) return;
    const uint8_t marker = b[19];
    const uint8_t* cipher = b + 20;
    uint8_t plain[32];

    const uint8_t version = b[13];
    if (version == 0x41 || version == 0x54 || version == 0x91) {
        // CBC with an all-zero initial value.
        for (int blk = 3; blk >= 0; --blk) {
            uint8_t out[8];
            pelka::crypto::DesBlock(false, key, cipher + 8 * blk, out);
            // Each block's DES output is XORed with the preceding ciphertext block.
            for (int i = 0; i < 8; ++i)
                plain[8 * blk + i] =
                    static_cast<uint8_t>(out[i] ^ (blk > 0 ? cipher[8 * (blk - 1) + i] : 0));
        }
    } else {
        // Little-endian 16-bit words are XORed with the low half of a state that advances as state
        // * 61 + 11 mod 870000h. Because the state is seeded from the first word itself, the first
        // plain word always equals the low 16 bits of DESDescramblerMask.
        uint32_t state = static_cast<uint32_t>(cipher[0] | cipher[1] << 8) ^
                         static_cast<uint32_t>(DESDescramblerMask);
        for (int w = 0; w < 16; ++w) {
            const uint32_t word =
                static_cast<uint32_t>(cipher[2 * w] | cipher[2 * w + 1] << 8) ^ (state & 0xFFFFu);
            plain[2 * w] = static_cast<uint8_t>(word);
            plain[2 * w + 1] = static_cast<uint8_t>(word >> 8);
            state = (state * 61u + 11u) % 0x870000u;
        }
    }
    // The 32 plain bytes land one place lower, on byte 19, and the marker is put back at byte 49.
    // This overwrites plain byte 30, and the frame shrinks to 53 bytes.
    std::memcpy(b + 19, plain, sizeof plain);
    b[49] = marker;
    RepairFrame(53);
}

// ---- PRIOS -----------------------------------------------------------------

void MBLayer2::PRIOSCheckAndDecryptRadioTelegram() {
    if (PRIOSOption == 0) return;
    uint8_t* b = Layer1.ReceiveBuffer;
    const int n = Layer1.ReceiveCount.load(std::memory_order_relaxed);
    // The upper bound lets the working copies below hold the whole frame.
    if (n < 27 || n > kMaxLongFrame) return;

    uint8_t key[8];
    std::memcpy(key, PRIOSStandardKey, sizeof key);
    if (PRIOSOption == 2) {
        const uint8_t user[8] = {PRIOSKey0, PRIOSKey1, PRIOSKey2, PRIOSKey3,
                                 PRIOSKey4, PRIOSKey5, PRIOSKey6, PRIOSKey7};
        // Only leading key bytes are replaced. For example, a PRIOSKeyLength of 6 replaces bytes
        // 0..2 and leaves bytes 3..7 from the standard key.
        for (int i = 0; i < 8; ++i)
            if (PRIOSKeyLength > 2 * i) key[i] = user[i];
    }
    const uint32_t k1 = BigEndian32(key);
    const uint32_t k2 = BigEndian32(key + 4);

    if (b[19] != 0x0C || b[20] != 0x78) return;

    // Seeds are taken from bytes 7..10 and 11..14.
    uint32_t B = BigEndian32(b + 7);
    uint32_t T = BigEndian32(b + 11);
    const int last = n - 3; // last data byte

    if (PriosGatewayLayout(b, n)) {
        if (n - 6 <= 60) return; // nothing encrypted behind the gateway's records
        // For this header, B and T are rebuilt from the identification read as a decimal number.
        // Example: bytes 7..10 = 78h 56h 34h 12h give d = 12345678 = BC614Eh, so B = BC000000h and
        // T = 304C4E61h.
        if (b[11] == 0x30 && b[12] == 0x4C && b[13] == 0x80 && b[14] == 0x07) {
            uint32_t d = 0; // the 8-digit BCD identification, byte 10 most significant
            for (int i = 10; i >= 7; --i)
                d = d * 100u + static_cast<uint32_t>(b[i] >> 4) * 10u + (b[i] & 0x0Fu);
            const uint32_t d0 = d & 0xFF, d1 = (d >> 8) & 0xFF, d2 = (d >> 16) & 0xFF, d3 = d >> 24;
            B = d2 << 24 | d3 << 16;
            T = 0x304C0000u | d0 << 8 | d1;
        }
        const uint32_t U = BigEndian32(b + 59);
        uint8_t keyCopy[kMaxLongFrame];
        uint8_t stdCopy[kMaxLongFrame];
        std::memcpy(keyCopy, b, static_cast<size_t>(n));
        std::memcpy(stdCopy, b, static_cast<size_t>(n));
        // Both candidates are computed. The user-key copy is taken when option 2 is set or when
        // its byte 64 decrypts to 4Bh; otherwise the standard copy is taken.
        PriosDecrypt(b, keyCopy, 64, last, k1 ^ k2 ^ B ^ T ^ U, 75);
        PriosDecrypt(b, stdCopy, 64, last, B ^ T ^ U ^ PRIOSStandardConstant, 75);
        const uint8_t* v = (PRIOSOption == 2 || keyCopy[64] == 0x4B) ? keyCopy : stdCopy;

        // Without the 4Bh marker the decrypted frame is kept as it is, cut to at most 77 bytes.
        if (v[64] != 0x4B) {
            std::memcpy(b, v, static_cast<size_t>(n));
            RepairFrame(n < 77 ? n : 77);
            return;
        }

        // Frames with a length field below 71 are handled as record type A0h, which writes only
        // the first record. Bit 7 of byte 63 selects whether an E byte follows F; when it does, F
        // is FBh.
        const int L = n - 6;
        const uint8_t recordType = L < 71 ? 0xA0 : b[59];
        const bool hasE = (b[63] & 0x80) != 0;
        const uint8_t F = hasE ? 0xFB : static_cast<uint8_t>(b[63] & 0x7F);
        const uint8_t E = static_cast<uint8_t>(b[63] & 0x7F);
        // The records read up to byte 68, 74 or (L = 87) 90; a frame that
        // ends before is left as it came.
        int needed = 68;
        if (recordType >= 0xA1 && recordType <= 0xA6) needed = 74;
        if (L == 87) needed = 90;
        // Returning here discards both decrypted copies and leaves the buffer as it arrived.
        if (needed > last) return;

        RecordWriter w(v, F, hasE, E);
        w.Bytes({0x04});
        w.F();
        w.V(65, 68);
        switch (recordType) {
        case 0xA1:
            w.Bytes({0x44});
            w.F();
            w.V(69, 72);
            w.Bytes({0x42, 0x6C, static_cast<uint8_t>(w.At(73) | 0xE0),
                     static_cast<uint8_t>(w.At(74) | 0xF0)});
            break;
        case 0xA2:
        case 0xA3:
            w.Bytes({0x44});
            w.F();
            w.V(69, 72);
            w.Bytes({0x42, 0x6C, static_cast<uint8_t>(w.At(73) | 0xE0), 0xFF});
            break;
        case 0xA4:
        case 0xA5:
            w.Bytes({0x84, static_cast<uint8_t>(recordType == 0xA4 ? 0x10 : 0x20)});
            w.F();
            w.V(69, 72);
            w.Bytes({0x02, 0x6C});
            w.V(73, 74);
            break;
        case 0xA6:
            w.Bytes({0x04, 0x13});
            w.V(69, 72);
            w.Bytes({0x01, 0x5A});
            w.V(73, 73);
            w.Bytes({0x01, 0x5E});
            w.V(74, 74);
            break;
        default:
            break;
        }
        if (L == 87) {
            w.Bytes({0x02, 0xEC, 0xEA, 0x18});
            w.V(75, 76);
            w.Bytes({0x02, 0xEC, 0xEF, 0x18});
            w.V(77, 78);
            w.Bytes({0x84, 0x01});
            w.F();
            w.V(79, 82);
            w.Bytes({0x82, 0x01, 0x6C});
            w.V(83, 84);
            w.Bytes({0xC4, 0x01});
            w.F();
            w.V(85, 88);
            w.Bytes({0xC2, 0x01, 0x6C});
            w.V(89, 90);
        }
        // New records first, then the gateway's own records 25..49; its
        // manufacturer block is dropped.
        uint8_t gateway[25];
        std::memcpy(gateway, b + 25, sizeof gateway);
        std::memcpy(b + 25, w.Data(), static_cast<size_t>(w.Size()));
        std::memcpy(b + 25 + w.Size(), gateway, sizeof gateway);
        // Example: type A0h writes 7 bytes, so the frame becomes 25 + 7 + 25 + 2 = 59 bytes.
        RepairFrame(25 + w.Size() + static_cast<int>(sizeof gateway) + 2);
        return;
    }

    // Plain variant: byte 17 counts the encrypted bytes from 25 on, byte 18
    // carries their sum with bit 4 set.
    const int count = b[17];
    // Nothing is done unless bit 4 of byte 18 is set, the count is non-zero and bytes 25..24+count
    // lie inside the data.
    if (!(b[18] & 0x10) || count == 0 || 24 + count > last) return;
    const uint32_t H = 0x7A000000u | static_cast<uint32_t>(b[15]) << 16 |
                       static_cast<uint32_t>(b[16]) << 8 | b[17];
    uint8_t keyCopy[kMaxLongFrame];
    uint8_t stdCopy[kMaxLongFrame];
    std::memcpy(keyCopy, b, static_cast<size_t>(n));
    std::memcpy(stdCopy, b, static_cast<size_t>(n));
    PriosDecrypt(b, keyCopy, 25, 24 + count, k1 ^ k2 ^ B ^ T ^ H, 0);
    PriosDecrypt(b, stdCopy, 25, 24 + count, B ^ T ^ H ^ PRIOSStandardConstant, 0);
    // A copy counts as correct when its decrypted byte sum with bit 4 forced on matches byte 18.
    // Example: a sum of 23h becomes 33h. The user-key copy is tried first, and the standard copy
    // is tried only when option 2 is off.
    auto valid = [&](const uint8_t* copy) {
        uint8_t sum = 0;
        for (int i = 25; i <= 24 + count; ++i)
            sum = static_cast<uint8_t>(sum + copy[i]);
        return static_cast<uint8_t>(sum | 0x10) == b[18];
    };
    const uint8_t* chosen = nullptr;
    if (valid(keyCopy))
        chosen = keyCopy;
    else if (PRIOSOption != 2 && valid(stdCopy))
        chosen = stdCopy;
    if (!chosen) return;
    std::memcpy(b, chosen, static_cast<size_t>(n));
    // The length is unchanged; only the checksum and stop byte are rewritten.
    RepairFrame(n);
}

// ---- AES-128 ---------------------------------------------------------------

void MBLayer2::AES128CheckAndDecryptTelegram() {
    uint8_t* b = Layer1.ReceiveBuffer;
    const int n = Layer1.ReceiveCount.load(std::memory_order_relaxed);
    // The low nibble of byte 18 selects mode 4 (zero initial value) or mode 5. The high nibble of
    // byte 17 gives 1..15 blocks of 16 bytes starting at byte 19.
    if (n <= 0 || n > 500 || EnableAES128Decryption == 0 || n < 21) return;
    const int mode = b[18] & 0x0F;
    const int blocks = b[17] >> 4;
    if ((mode != 4 && mode != 5) || blocks == 0) return;
    const int dataLen = n - 21; // bytes 19 .. n-3
    const int encLen = 16 * blocks;
    if (encLen > dataLen) return; // announces more than the frame holds: leave it as received

    uint8_t iv[16] = {};
    if (mode == 5) {
        // The mode-5 initial value is bytes 11, 12, 7..10, 13 and 14, followed by byte 15 repeated
        // eight times.
        const uint8_t header[8] = {b[11], b[12], b[7], b[8], b[9], b[10], b[13], b[14]};
        std::memcpy(iv, header, 8);
        std::memset(iv + 8, b[15], 8);
    }
    const uint8_t* cipher = b + 19;
    uint8_t plain[16 * 15];
    for (int blk = blocks - 1; blk >= 0; --blk) {
        uint8_t out[16];
        pelka::crypto::Aes128DecryptBlock(AESPassKey128, cipher + 16 * blk, out);
        const uint8_t* prev = blk > 0 ? cipher + 16 * (blk - 1) : iv;
        for (int i = 0; i < 16; ++i)
            plain[16 * blk + i] = static_cast<uint8_t>(out[i] ^ prev[i]);
    }

    // Setting 2 writes the decrypted blocks back unchecked and keeps the frame length.
    if (EnableAES128Decryption == 2) {
        std::memcpy(b + 19, plain, static_cast<size_t>(encLen));
        RepairFrame(n);
        return;
    }
    // Otherwise the plain text must start with 2Fh 2Fh. Those two bytes and any trailing 2Fh
    // filler are dropped, and the unencrypted rest moves up behind the kept bytes. Example: 32
    // encrypted bytes ending in five 2Fh keep 25, and the frame shrinks by 7 bytes.
    if (plain[0] != 0x2F || plain[1] != 0x2F) return;
    int end = encLen;
    while (end > 2 && plain[end - 1] == 0x2F)
        --end;
    const int kept = end - 2;
    const int rest = dataLen - encLen;
    std::memmove(b + 19 + kept, b + 19 + encLen, static_cast<size_t>(rest));
    std::memcpy(b + 19, plain + 2, static_cast<size_t>(kept));
    RepairFrame(19 + kept + rest + 2);
}
