// MBLayer2 construction and the send operations: frame layout, C-field
// families with their FCB decisions, and fault injection for slave tests.
#include "pelka/MBLayer2.h"
#include "serial/SerialPort.h"

#include <chrono>
#include <cstring>
#include <unistd.h>

namespace {
// Frame size limit checked by SendHex and BuildAndSendFrame; when RepeaterFraming is set, both
// keep kRepeaterHeader bytes of it free.
constexpr int kBufferSize = static_cast<int>(sizeof(MBLayer1::SendBuffer));
constexpr int kRepeaterHeader = 5;
// Largest payload SendLongFrame accepts; with the three C, A and CI bytes the length field then
// reaches 65528, which still fits two length bytes.
constexpr int kMaxLongData = 65525;
// Up to 252 data bytes the length field n + 3 fits one byte (252 + 3 = 255) and the frame starts
// with 68h; from 253 on it takes two bytes and starts with D8h.
constexpr int kMaxPlainLongData = 252;

// Every wrong and twice flag is ignored unless the test options are enabled, so normal frames are
// built without any distortion.
bool Faults() {
    return PelkaTestOption.TestOptionEnable != 0;
}
// Yields the one extra byte a doubled field adds, so BuildAndSendFrame can size a distorted frame
// before writing it.
int Twice(int32_t flag) {
    return Faults() && flag ? 1 : 0;
}

} // namespace

// The generator is seeded from the clock, so fault offsets differ from run to run.
MBLayer2::MBLayer2()
    : Random(static_cast<std::minstd_rand::result_type>(
          std::chrono::system_clock::now().time_since_epoch().count())) {}

MBLayer2::~MBLayer2() {
    delete[] SlaveListText;
    delete[] YmodemMemory;
    if (YmodemFile >= 0) close(YmodemFile);
}

// A "wrong" byte must really differ from the correct one, so never 0.
uint8_t MBLayer2::FaultOffset() {
    const uint8_t r = static_cast<uint8_t>(Random() & 0xFF);
    return r ? r : 1;
}

// Writes value at pos, adding r when distortion is on, and writes the same (possibly distorted)
// byte a second time when doubling is on; returns the next free position. It does not check the
// buffer bound, so callers must size the frame first.
int MBLayer2::PutFaultByte(int pos, uint8_t value, int32_t wrongFlag, int32_t twiceFlag,
                           uint8_t r) {
    uint8_t* out = Layer1.SendBuffer;
    if (Faults() && wrongFlag) value = static_cast<uint8_t>(value + r);
    out[pos++] = value;
    if (Faults() && twiceFlag) out[pos++] = value;
    return pos;
}

// Only three C-field families touch the FCB. 40h resets the FCB state for address a and is sent
// unchanged. Values matching (c & CEh) == 4Ah (4Ah, 4Bh, 5Ah, 5Bh) have bits 4 and 5 cleared and
// replaced by FCBitHandling(a, 2); for example 5Bh becomes 4Bh plus the returned bits. Values 43h,
// 53h, 63h or 73h take mode 3 when the frame selects (CI 52h or 56h, or a non-zero selection) and
// mode 1 otherwise. Any other C goes out unchanged without an FCB call.
uint8_t MBLayer2::DeriveCField(uint8_t c, uint8_t a, uint8_t ci, int selection, bool withCI) {
    if (c == 0x40) {
        FCBitHandling(a, 0);
        return 0x40;
    }
    if ((c & 0xCE) == 0x4A) return static_cast<uint8_t>((c & 0xCF) | FCBitHandling(a, 2));
    if ((c & 0xCF) == 0x43) {
        const bool selects = withCI && (ci == 0x52 || ci == 0x56 || selection != 0);
        return static_cast<uint8_t>(0x43 | FCBitHandling(a, selects ? 3 : 1));
    }
    return c;
}

// Like SendHex and SendNothing, it resets the FCB state and sets LastCField to 255, so no C field
// counts as sent.
int MBLayer2::SendE5() {
    FCBitHandling(0, 255);
    LastCField = 255;
    Layer1.SendBuffer[0] = 0xE5;
    Layer1.SendCount = 1;
    return Layer1.SendBufferContent();
}

// A zero length is accepted with null data. A refused length returns 0 before any FCB change.
int MBLayer2::SendHex(const uint8_t* data, int length) {
    const int limit = kBufferSize - (Layer1.RepeaterFraming ? kRepeaterHeader : 0);
    if (length < 0 || length > limit || (length > 0 && !data)) return 0;
    FCBitHandling(0, 255);
    LastCField = 255;
    if (length > 0) std::memmove(Layer1.SendBuffer, data, static_cast<size_t>(length));
    Layer1.SendCount = length;
    return Layer1.SendBufferContent();
}

// Nothing is sent, but SendEndTime is set and ReceiveCount is set to -1. ReceiveTelegram then
// reports not ready until the port is lost with an empty buffer, and in that case it evaluates at
// once.
int MBLayer2::SendNothing() {
    FCBitHandling(0, 255);
    LastCField = 255;
    Layer1.SendCount = 0;
    Layer1.SendEndTime = pelka::CounterNow();
    Layer1.ReceiveCount.store(-1, std::memory_order_release);
    return 1;
}

int MBLayer2::SendShortFrame(uint8_t c, uint8_t a) {
    const PelkaTestOptionStruct& t = PelkaTestOption;
    const uint8_t cField = DeriveCField(c, a, 0, 0, false);
    LastCField = cField;
    const uint8_t r = FaultOffset();
    // The checksum is computed from the undistorted C field, so a distorted C field shows up at
    // the receiver as a checksum mismatch. The address byte is never distorted.
    const uint8_t cs = static_cast<uint8_t>(cField + a);
    int pos = 0;
    pos = PutFaultByte(pos, 0x10, t.REQUDStartByteWrong, t.REQUDStartByteTwice, r);
    pos = PutFaultByte(pos, cField, t.REQUDCFieldWrong, t.REQUDCFieldTwice, r);
    pos = PutFaultByte(pos, a, 0, 0, r);
    pos = PutFaultByte(pos, cs, t.REQUDChecksumWrong, t.REQUDChecksumTwice, r);
    pos = PutFaultByte(pos, 0x16, t.REQUDStopByteWrong, t.REQUDStopByteTwice, r);
    Layer1.SendCount = pos;
    return Layer1.SendBufferContent();
}

int MBLayer2::SendControlFrame(uint8_t c, uint8_t a, uint8_t ci, int selection) {
    return BuildAndSendFrame(c, a, ci, nullptr, 0, selection);
}

int MBLayer2::SendLongFrame(uint8_t c, uint8_t a, uint8_t ci, const uint8_t* data, int length,
                            int selection) {
    // The unsigned cast also refuses negative lengths, because -1 becomes a huge value.
    if (static_cast<unsigned>(length) > static_cast<unsigned>(kMaxLongData)) return 0;
    if (length > 0 && !data) return 0;
    return BuildAndSendFrame(c, a, ci, data, length, selection);
}

int MBLayer2::BuildAndSendFrame(uint8_t c, uint8_t a, uint8_t ci, const uint8_t* data, int n,
                                int selection) {
    const PelkaTestOptionStruct& t = PelkaTestOption;
    const bool extended = n > kMaxPlainLongData;
    const int lengthBytes = extended ? 2 : 1;

    // Refuse before any FCB decision, so a refused frame leaves no trace.
    const int size =
        (extended ? 6 : 4) + 3 + n + 2 + Twice(t.SNDUDStartByte1Twice) +
        Twice(t.SNDUDStartByte2Twice) +
        lengthBytes * (Twice(t.SNDUDLengthByte1Twice) + Twice(t.SNDUDLengthByte2Twice)) +
        Twice(t.SNDUDCFieldTwice) + Twice(t.SNDUDCIFieldTwice) + Twice(t.SNDUDChecksumTwice) +
        Twice(t.SNDUDStopByteTwice) + (Layer1.RepeaterFraming ? kRepeaterHeader : 0);
    if (size > kBufferSize) return 0;

    const uint8_t cField = DeriveCField(c, a, ci, selection, true);
    LastCField = cField;
    const uint8_t r = FaultOffset();

    // The checksum is the byte sum of C, A, CI and the data, all undistorted.
    uint8_t cs = static_cast<uint8_t>(cField + a + ci);
    for (int i = 0; i < n; ++i)
        cs = static_cast<uint8_t>(cs + data[i]);

    // The length field counts C, A, CI and the data, and it is written twice. Example: n = 300
    // gives L = 303 = 12Fh, sent as 2Fh 01h 2Fh 01h.
    const unsigned L = static_cast<unsigned>(n) + 3;
    const uint8_t start = extended ? 0xD8 : 0x68;
    int pos = 0;
    pos = PutFaultByte(pos, start, t.SNDUDStartByte1Wrong, t.SNDUDStartByte1Twice, r);
    for (int lenIndex = 0; lenIndex < 2; ++lenIndex) {
        const int32_t wrong = lenIndex == 0 ? t.SNDUDLengthByte1Wrong : t.SNDUDLengthByte2Wrong;
        const int32_t twice = lenIndex == 0 ? t.SNDUDLengthByte1Twice : t.SNDUDLengthByte2Twice;
        pos = PutFaultByte(pos, static_cast<uint8_t>(L & 0xFF), wrong, twice, r);
        if (extended) pos = PutFaultByte(pos, static_cast<uint8_t>(L >> 8), wrong, twice, r);
    }
    pos = PutFaultByte(pos, start, t.SNDUDStartByte2Wrong, t.SNDUDStartByte2Twice, r);
    pos = PutFaultByte(pos, cField, t.SNDUDCFieldWrong, t.SNDUDCFieldTwice, r);
    pos = PutFaultByte(pos, a, 0, 0, r);
    pos = PutFaultByte(pos, ci, t.SNDUDCIFieldWrong, t.SNDUDCIFieldTwice, r);
    if (n > 0) {
        std::memmove(Layer1.SendBuffer + pos, data, static_cast<size_t>(n));
        pos += n;
    }
    pos = PutFaultByte(pos, cs, t.SNDUDChecksumWrong, t.SNDUDChecksumTwice, r);
    pos = PutFaultByte(pos, 0x16, t.SNDUDStopByteWrong, t.SNDUDStopByteTwice, r);
    Layer1.SendCount = pos;
    return Layer1.SendBufferContent();
}
