/*
 * Answers an M-Bus master as one slave. CheckAddress judges each received frame by its C, A and CI
 * fields, returns 1 when the slave should respond, and updates the shared state on the way:
 * SelectState (0 none, 1 identity matched, 2 also fabrication number, 3 also customer digits),
 * AlternateData, AccessNumber and NewBaudrate. PrepareRSPUD then builds the long RSP_UD frame from
 * the header fields, records echoing the selection and one part of the data block that SetData
 * holds and SetPackedDataLength splits.
 */
#include "pelka/MBSlaveValues.h"

#include <cstring>
#include <new>

namespace {

constexpr uint8_t kSndNke = 0x40;
constexpr uint8_t kAddrSelected = 0xFD;
constexpr uint8_t kAddrTest = 0xFE;
constexpr uint8_t kAddrBroadcast = 0xFF;
constexpr uint8_t kCiApplicationReset = 0x50;

// Baud rates a master asks for with CI B8h ... BFh, in CI order.
constexpr int32_t kBaudByCI[8] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};

// Masking with CFh clears the FCB and FCV bits, so 5Bh and 7Bh both count as REQ_UD2, and 53h and
// 73h as SND_UD.
bool IsReqUd2(uint8_t c) {
    return (c & 0xCF) == 0x4B;
}
bool IsSndUd(uint8_t c) {
    return (c & 0xCF) == 0x43;
}

// The bytes of a value as the meter puts them on the wire.
void PutValue(uint32_t value, int bytes, bool highFirst, uint8_t* out) {
    // Example: 12345678h in 4 bytes gives 78 56 34 12, or 12 34 56 78 when highFirst.
    for (int i = 0; i < bytes; ++i) {
        const int shift = highFirst ? 8 * (bytes - 1 - i) : 8 * i;
        out[i] = static_cast<uint8_t>(value >> shift);
    }
}

// Decimal text as packed BCD, low byte first. Each character counts by its
// low nibble; characters past the terminator count as 0.
void PutBcdText(const char* text, int digits, bool highFirst, uint8_t* out) {
    // digits must be even and at most 12. Example with 8 digits: "12345678" gives 78 56 34 12 low
    // first, and "123" gives 00 00 30 12 because the missing digits fill the low end.
    uint8_t nibble[12] = {};
    bool ended = false;
    for (int i = 0; i < digits; ++i) {
        if (text[i] == '\0') ended = true;
        nibble[i] = ended ? 0 : static_cast<uint8_t>(text[i] & 0x0F);
    }
    const int bytes = digits / 2;
    for (int i = 0; i < bytes; ++i) {
        // i-th byte from the least significant end
        const uint8_t b =
            static_cast<uint8_t>((nibble[digits - 2 - 2 * i] << 4) | nibble[digits - 1 - 2 * i]);
        out[highFirst ? bytes - 1 - i : i] = b;
    }
}

// An Fh nibble in the received frame matches any nibble.
bool MatchesWithWildcards(const uint8_t* received, const uint8_t* own, int bytes) {
    // Example: received F5h matches own 35h, 3Fh matches 3Ah, 45h does not match 35h.
    for (int i = 0; i < bytes; ++i) {
        const uint8_t r = received[i];
        const uint8_t o = own[i];
        if ((r & 0xF0) != 0xF0 && (r & 0xF0) != (o & 0xF0)) return false;
        if ((r & 0x0F) != 0x0F && (r & 0x0F) != (o & 0x0F)) return false;
    }
    return true;
}

} // namespace

MBSlaveValues::MBSlaveValues()
    : SelectState(0), AlternateData(1), PrimaryAddress(0), SelectionByte(0x52), RSPUDCField(0x08),
      RSPUDCIField(0x72), RSPUDDeviceID(0x12345678),
      RSPUDManufacturerID(0x6A38), RSPUDManufacturer{"ZQX"}, RSPUDGeneration(1),
      RSPUDMedium(0x0E), RSPUDMediumText{"Bus/System"}, AccessNumber(0), RSPUDStatus(0),
      RSPUDSignature(0), RSPUDCustomerLocation{"123456789012"}, RSPUDCustomerNumber{"777777777777"},
      RSPUDFabricationNum{"12345678"}, RSPUDData(nullptr), RSPUDDataLen1(0), RSPUDDataSecondPart(0),
      RSPUDDataLen2(0), RSPUDDataOffset2(0), SlaveComSet{}, NewBaudrate(0), RSPUDDataSize(0) {
    SlaveComSet.COMPort = 1;
    SlaveComSet.Baudrate = 300;
    SlaveComSet.Databits = 8;
    SlaveComSet.Stopbits = 1;
    SlaveComSet.Parity = 1;
    SlaveComSet.RTS = 0;
    SlaveComSet.DTR = 0;
    SlaveComSet.TimeoutAnswer = 330;
    SlaveComSet.TimeoutAnswerOffset = 50;
    SlaveComSet.TimeoutByte = 4;
    SlaveComSet.TimeoutParam = 2;
    SlaveComSet.DeadTime = 11;
    SlaveComSet.Retries = 3;
    SlaveComSet.FIFOOn = 1;
    SlaveComSet.HighSpeed = 0;
}

MBSlaveValues::~MBSlaveValues() {
    delete[] RSPUDData;
}

// Size 0 or less leaves no data and still returns 1; a failed allocation returns 0 and zeroes the
// packed lengths; null data gives zero bytes.
int MBSlaveValues::SetData(const uint8_t* data, int size) {
    delete[] RSPUDData;
    RSPUDData = nullptr;
    RSPUDDataSize = 0;
    if (size <= 0) return 1;
    RSPUDData = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
    if (RSPUDData == nullptr) {
        SetPackedDataLength(0);
        return 0;
    }
    if (data != nullptr)
        std::memcpy(RSPUDData, data, static_cast<size_t>(size));
    else
        std::memset(RSPUDData, 0, static_cast<size_t>(size));
    RSPUDDataSize = size;
    return 1;
}

// Low to high: first part's length, second-part flag, second length, second offset. Example:
// 0A200140h gives 40h bytes first, then 20h bytes from offset 0Ah.
void MBSlaveValues::SetPackedDataLength(uint32_t packed) {
    RSPUDDataLen1 = static_cast<uint8_t>(packed);
    RSPUDDataSecondPart = static_cast<uint8_t>(packed >> 8);
    RSPUDDataLen2 = static_cast<uint8_t>(packed >> 16);
    RSPUDDataOffset2 = static_cast<uint8_t>(packed >> 24);
}

uint32_t MBSlaveValues::PackedDataLength() const {
    return static_cast<uint32_t>(RSPUDDataLen1) | static_cast<uint32_t>(RSPUDDataSecondPart) << 8 |
           static_cast<uint32_t>(RSPUDDataLen2) << 16 |
           static_cast<uint32_t>(RSPUDDataOffset2) << 24;
}

int MBSlaveValues::CheckAddress(int kind, uint8_t c, uint8_t a, uint8_t ci, const uint8_t* frame,
                                int length) {
    const bool addressed =
        a == PrimaryAddress || a == kAddrTest || (a == kAddrSelected && SelectState != 0);

    if (kind == 1) {
        if (IsReqUd2(c)) return addressed ? 1 : 0;
        if (c != kSndNke) return 0;
        const bool wasSelected = SelectState != 0;
        // a >= FEh covers test and broadcast, so a broadcast SND_NKE resets alternation and access
        // number though it gets no answer.
        if (a == PrimaryAddress || a >= kAddrTest || (a == kAddrSelected && wasSelected)) {
            AlternateData = 1;
            AccessNumber = 0;
        }
        if (a == kAddrSelected) {
            SelectState = 0;
            return wasSelected ? 1 : 0;
        }
        if (a == kAddrBroadcast) return 0; // nobody answers a broadcast
        return (a == kAddrTest || a == PrimaryAddress) ? 1 : 0;
    }

    if (kind == 2) {
        if (!IsSndUd(c)) return 0;
        // An application reset meant for another meter leaves this one alone.
        if (ci == kCiApplicationReset && addressed) {
            AccessNumber = 0;
            AlternateData = 1;
        }
        // Stored either way: the caller acts on it only when addressed.
        if (ci >= 0xB8 && ci <= 0xBF) NewBaudrate = kBaudByCI[ci - 0xB8];
        return addressed ? 1 : 0;
    }

    if (kind != 3 || !IsSndUd(c)) return 0;
    // Only a SND_UD to FDh with the selection CI and at least 17 bytes selects; any other is
    // answered like kind 2 without its side effects.
    if (ci != SelectionByte || a != kAddrSelected || length < 17 || frame == nullptr)
        return addressed ? 1 : 0;

    // Selection by secondary address.
    SelectState = 1;
    // Bit 2 of the selection byte sets the byte order: 52h compares low byte first, 56h high byte
    // first.
    const bool highFirst = (SelectionByte & 0x04) != 0;
    uint8_t own[8];
    PutValue(RSPUDDeviceID, 4, highFirst, own);
    PutValue(RSPUDManufacturerID & 0xFFFF, 2, highFirst, own + 4);
    own[6] = static_cast<uint8_t>(RSPUDGeneration);
    own[7] = static_cast<uint8_t>(RSPUDMedium);
    // Frame bytes 7 ... 14 hold identity, manufacturer, generation and medium; a mismatch drops
    // any earlier selection too.
    if (!MatchesWithWildcards(frame + 7, own, 8)) {
        SelectState = 0;
        return 0;
    }

    // DIF 0Ch, VIF 78h with 4 BCD bytes at 17 ... 20; 23 bytes covers them plus checksum and stop
    // byte.
    if (length >= 23 && frame[15] == 0x0C && frame[16] == 0x78) {
        uint8_t fab[4];
        PutBcdText(RSPUDFabricationNum, 8, highFirst, fab);
        if (!MatchesWithWildcards(frame + 17, fab, 4)) {
            SelectState = 0;
            return 0;
        }
        SelectState = 2;
        return 1;
    }

    // 12 BCD digits at 18 ... 23; the VIFE of the first record decides which text it is compared
    // with, and an optional record of the other kind at 24 ... 32 must match too.
    if (length >= 26 && frame[15] == 0x06 && frame[16] == 0xFD &&
        (frame[17] == 0x10 || frame[17] == 0x11)) {
        const bool locationFirst = frame[17] == 0x10;
        const char* first = locationFirst ? RSPUDCustomerLocation : RSPUDCustomerNumber;
        const char* second = locationFirst ? RSPUDCustomerNumber : RSPUDCustomerLocation;
        const uint8_t secondVife = locationFirst ? 0x11 : 0x10;
        uint8_t digits[6];
        PutBcdText(first, 12, highFirst, digits);
        if (!MatchesWithWildcards(frame + 18, digits, 6)) {
            SelectState = 0;
            return 0;
        }
        SelectState = 3;
        if (length >= 35 && frame[24] == 0x06 && frame[25] == 0xFD && frame[26] == secondVife) {
            PutBcdText(second, 12, highFirst, digits);
            if (!MatchesWithWildcards(frame + 27, digits, 6)) {
                SelectState = 0;
                return 0;
            }
        }
        return 1;
    }
    // Identity alone matched: SelectState stays 1 and no records are echoed.
    return 1;
}

// buffer must hold 261 bytes: the data is cut so L stays at most 255.
void MBSlaveValues::PrepareRSPUD(uint8_t /*c*/, uint8_t /*a*/, uint8_t* buffer, int* length) {
    if (buffer == nullptr) return;
    // Header order is high first for any selection byte but 51h and 52h, while records follow bit
    // 2 as in CheckAddress; 53h gives a high-first header and low-first records.
    const bool headerHighFirst = SelectionByte != 0x51 && SelectionByte != 0x52;
    const bool recordsHighFirst = (SelectionByte & 0x04) != 0;

    buffer[0] = 0x68;
    buffer[3] = 0x68;
    buffer[4] = RSPUDCField;
    buffer[5] = PrimaryAddress;
    buffer[6] = RSPUDCIField;
    PutValue(RSPUDDeviceID, 4, headerHighFirst, buffer + 7);
    PutValue(RSPUDManufacturerID & 0xFFFF, 2, headerHighFirst, buffer + 11);
    buffer[13] = static_cast<uint8_t>(RSPUDGeneration);
    buffer[14] = static_cast<uint8_t>(RSPUDMedium);
    buffer[15] = static_cast<uint8_t>(AccessNumber);
    buffer[16] = static_cast<uint8_t>(RSPUDStatus);
    buffer[17] = static_cast<uint8_t>(RSPUDSignature);
    buffer[18] = static_cast<uint8_t>(RSPUDSignature >> 8);
    int pos = 19;

    if (SelectState == 2) {
        buffer[pos++] = 0x0C;
        buffer[pos++] = 0x78;
        PutBcdText(RSPUDFabricationNum, 8, recordsHighFirst, buffer + pos);
        pos += 4;
    } else if (SelectState == 3) {
        buffer[pos++] = 0x0E;
        buffer[pos++] = 0xFD;
        buffer[pos++] = 0x10;
        PutBcdText(RSPUDCustomerLocation, 12, recordsHighFirst, buffer + pos);
        pos += 6;
        buffer[pos++] = 0x0E;
        buffer[pos++] = 0xFD;
        buffer[pos++] = 0x11;
        PutBcdText(RSPUDCustomerNumber, 12, recordsHighFirst, buffer + pos);
        pos += 6;
    }

    int offset = 0;
    int count = RSPUDDataLen1;
    // AlternateData 1, as after SND_NKE or an application reset, sends the first part; the flip
    // below makes replies alternate first, second, first when a second part is set, and always
    // first otherwise.
    if (AlternateData == 0 && RSPUDDataSecondPart != 0) {
        offset = RSPUDDataOffset2;
        count = RSPUDDataLen2;
    }
    AlternateData = AlternateData == 0 ? 1 : 0;
    // The lengths come from the settings: never read past the data held, and
    // cut a part that would not fit the length byte (L = total - 6 <= 255).
    if (RSPUDData == nullptr || offset >= RSPUDDataSize)
        count = 0;
    else if (count > RSPUDDataSize - offset)
        count = RSPUDDataSize - offset;
    // Example: no records leaves pos 19, so at most 240 data bytes fit.
    const int room = 255 - (pos - 4);
    if (count > room) count = room;
    if (count > 0) std::memcpy(buffer + pos, RSPUDData + offset, static_cast<size_t>(count));
    pos += count;

    uint8_t sum = 0;
    for (int i = 4; i < pos; ++i)
        sum = static_cast<uint8_t>(sum + buffer[i]);
    buffer[pos++] = sum;
    buffer[pos++] = 0x16;
    buffer[1] = buffer[2] = static_cast<uint8_t>(pos - 6);
    if (length != nullptr) *length = pos;
    // Counted through unsigned so it wraps without overflow; the frame carries its low byte.
    AccessNumber = static_cast<int32_t>(static_cast<uint32_t>(AccessNumber) + 1u);
}
