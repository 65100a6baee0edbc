// MBTelegram: storage of one decoded answer and the interpretation of whole
// answers (header, variable and fixed data structure, errors and alarms).
#include "pelka/MBTelegram.h"

#include "DecodeText.h"
#include "RecordWalk.h"
#include "TelegramStorage.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

using pelka::LanguageSlot;

namespace {
// Copies at most size − 1 characters and always terminates, so size must be at least 1.
void SetText(char* dst, size_t size, const char* src) {
    const size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}
} // namespace

// The identification texts start as all-F placeholders. The storage made here owns the frame, the
// records and their text blocks; moves swap it, so a moved-from telegram still holds one.
MBTelegram::MBTelegram()
    : AnswerType(4), AnswerNumber(0), LinkError(0), CField(0), AField(0), CIField(0),
      MoreRecordsFollow(0), AccessDemand(0), AnswerKind(MBL7_KIND_NONE), Id(0),
      Manufacturer(0), ManufacturerText{}, Version(0), Medium(0), MediumText{}, AccessNumber(0),
      StatusByte(0), Signature(0), CustomerLocation{}, CustomerNumber{}, FabricationNumber{},
      Frame(nullptr), FrameLength(0), Records(nullptr), RecordCount(0), store_(new Storage) {
    SetText(CustomerLocation, sizeof CustomerLocation, "FFFFFFFFFFFF");
    SetText(CustomerNumber, sizeof CustomerNumber, "FFFFFFFFFFFF");
    SetText(FabricationNumber, sizeof FabricationNumber, "FFFFFFFF");
}

MBTelegram::~MBTelegram() = default;

// Delegating to the default constructor first gives the source a fresh, empty storage in the swap
// that follows.
MBTelegram::MBTelegram(MBTelegram&& other) noexcept : MBTelegram() {
    *this = std::move(other);
}

// Plain fields and fixed text arrays are copied. The heap storage is swapped together with Frame,
// Records and their lengths, so each side's pointers still point into the storage it now owns.
MBTelegram& MBTelegram::operator=(MBTelegram&& other) noexcept {
    if (this == &other) return *this;
    AnswerType = other.AnswerType;
    AnswerNumber = other.AnswerNumber;
    LinkError = other.LinkError;
    CField = other.CField;
    AField = other.AField;
    CIField = other.CIField;
    MoreRecordsFollow = other.MoreRecordsFollow;
    AccessDemand = other.AccessDemand;
    AnswerKind = other.AnswerKind;
    Id = other.Id;
    Manufacturer = other.Manufacturer;
    std::memcpy(ManufacturerText, other.ManufacturerText, sizeof ManufacturerText);
    Version = other.Version;
    Medium = other.Medium;
    std::memcpy(MediumText, other.MediumText, sizeof MediumText);
    AccessNumber = other.AccessNumber;
    StatusByte = other.StatusByte;
    Signature = other.Signature;
    std::memcpy(CustomerLocation, other.CustomerLocation, sizeof CustomerLocation);
    std::memcpy(CustomerNumber, other.CustomerNumber, sizeof CustomerNumber);
    std::memcpy(FabricationNumber, other.FabricationNumber, sizeof FabricationNumber);
    // The buffers live on the heap and move with their owner.
    std::swap(store_, other.store_);
    std::swap(Frame, other.Frame);
    std::swap(FrameLength, other.FrameLength);
    std::swap(Records, other.Records);
    std::swap(RecordCount, other.RecordCount);
    return *this;
}

// Calls ReleaseBuffers, then hands out count cleared records. The record array is reused when its
// capacity is enough (with PELKA_EXACT_BUFFERS, only when it is exactly equal): capacity 10 and
// count 4 reuse it and clear four entries. If a new array cannot be allocated, Records stays null
// and RecordCount 0.
void MBTelegram::InitDStruct(int count) {
    Records = nullptr;
    RecordCount = 0;
    if (!store_) return;
    store_->ReleaseBuffers();
    if (count <= 0) return;
    if (count > store_->recordCapacity ||
        (PELKA_EXACT_BUFFERS && count != store_->recordCapacity)) {
        store_->records.reset();
        store_->recordCapacity = 0;
        DStruct* list = new (std::nothrow) DStruct[static_cast<size_t>(count)];
        if (!list) return;
        store_->records.reset(list);
        store_->recordCapacity = count;
    }
    Records = store_->records.get();
    RecordCount = count;
    for (int i = 0; i < count; ++i)
        Records[i] = DStruct{};
}

// Trims the record array, the frame copy and the text blocks to what is in use, then repoints
// Frame, Records and each record's VIB and ValueText. A failed allocation returns early and leaves
// that buffer and the later ones as they were.
void MBTelegram::ShrinkToFit() {
    if (!store_) return;
    Storage& s = *store_;
    s.starts = Storage::Starts{};
    if (PELKA_EXACT_BUFFERS) return; // every buffer has its exact size already

    if (RecordCount < s.recordCapacity) {
        std::unique_ptr<DStruct[]> records;
        if (RecordCount > 0) {
            records.reset(new (std::nothrow) DStruct[static_cast<size_t>(RecordCount)]);
            if (!records) return;
            std::copy(Records, Records + RecordCount, records.get());
        }
        s.records = std::move(records);
        s.recordCapacity = RecordCount;
        Records = s.records.get();
    }
    if (FrameLength < s.frameCapacity) {
        std::unique_ptr<uint8_t[]> frame;
        if (FrameLength > 0) {
            frame.reset(new (std::nothrow) uint8_t[static_cast<size_t>(FrameLength)]);
            if (!frame) return;
            std::memcpy(frame.get(), Frame, static_cast<size_t>(FrameLength));
        }
        s.frame = std::move(frame);
        s.frameCapacity = FrameLength;
        Frame = s.frame.get();
        // A frame of length 0 keeps no copy; the frame's record starts are
        // rebuilt from the new one.
    }

    // The records' buffers: what every block handed out, one after the
    // other in one block of that size.
    if (s.blocks.empty()) return;
    // Past the last block when a shrunk telegram had nothing more to keep.
    if (s.current < s.blocks.size()) s.blocks[s.current].filled = s.used;
    // current may equal the number of blocks, so it is capped at the last index.
    const size_t last = std::min(s.current, s.blocks.size() - 1);
    size_t total = 0;
    for (size_t b = 0; b <= last; ++b)
        total += s.blocks[b].filled;
    // A single block that is already exactly full needs no repacking.
    if (last == 0 && s.blocks.size() == 1 && s.blocks[0].size == total) return;
    std::vector<Storage::Block> packed;
    if (total > 0) {
        std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[total]);
        if (!data) return;
        packed.reserve(1);
        size_t at = 0;
        // offsets[b] is where block b's filled bytes begin in the packed copy.
        std::vector<size_t> offsets(last + 1);
        for (size_t b = 0; b <= last; ++b) {
            offsets[b] = at;
            std::memcpy(data.get() + at, s.blocks[b].data.get(), s.blocks[b].filled);
            at += s.blocks[b].filled;
        }
        // Addresses compared as numbers: the blocks are separate allocations.
        const auto moved = [&](auto* p) -> decltype(p) {
            // Maps a pointer into block b to the same distance past offsets[b]. With block 0
            // filled to 100 bytes, a pointer 5 bytes into block 1 becomes data + 105. Null, and
            // any pointer outside every filled part, comes back unchanged.
            if (!p) return p;
            const auto a = reinterpret_cast<uintptr_t>(p);
            for (size_t b = 0; b <= last; ++b) {
                const auto start = reinterpret_cast<uintptr_t>(s.blocks[b].data.get());
                if (a >= start && a < start + s.blocks[b].filled)
                    return reinterpret_cast<decltype(p)>(data.get() + offsets[b] + (a - start));
            }
            return p;
        };
        // Only VIB and ValueText point into the blocks, so only those are relocated.
        for (int i = 0; i < RecordCount; ++i) {
            Records[i].VIB = moved(Records[i].VIB);
            Records[i].ValueText = moved(Records[i].ValueText);
        }
        packed.push_back(Storage::Block{std::move(data), total, total});
    }
    s.blocks = std::move(packed);
    s.current = s.blocks.empty() ? 0 : 1; // full: the next request starts a new block
    s.used = 0;
    s.next = nullptr;
    s.left = 0;
}

// Empties the records through InitDStruct(0) and detaches the frame pointer and its length.
void MBTelegram::ReleaseAll() {
    InitDStruct(0);
    Frame = nullptr;
    FrameLength = 0;
}

// This method and the next two forward to the free conversion functions.
void MBTelegram::ExtractManufacturer(uint16_t code, char text[4]) {
    MBExtractManufacturer(code, text);
}

void MBTelegram::CalculateManufacturer(const char* text, uint16_t* code) {
    MBCalculateManufacturer(text, code);
}

void MBTelegram::ExtractMedium(int variable, uint8_t code, char* text) {
    MBExtractMedium(variable, code, text);
}

// Resets the header fields, keeps a copy of the frame, then decodes by answer type and CI. It
// returns 1 for answer types 0 and 5, and for variable or fixed data whose C field masked with CFh
// is 08h; every other path returns 0. C = 28h, for example, gives 28h & CFh = 08h, so 1, and its
// 20h bit also sets AccessDemand.
int MBTelegram::InterpretAnswer(int answerType, uint8_t c, uint8_t a, uint8_t ci,
                                const uint8_t* frame, int length) {
    // 1. Everything the previous answer left behind.
    AnswerKind = MBL7_KIND_NONE;
    // Forgets the frame that the cached record starts were made for.
    store_->starts.frame = nullptr;
    Id = 0;
    Manufacturer = 0;
    Version = 0;
    Medium = 0;
    AccessNumber = 0;
    StatusByte = 0;
    Signature = 0;
    SetText(ManufacturerText, sizeof ManufacturerText, "UNK");
    SetText(MediumText, sizeof MediumText, MBL7_MediumVar[0x0F][LanguageSlot()]);

    // 2. The copy of the frame. The caller may hand in this telegram's own copy.
    AnswerType = answerType;
    CField = c;
    AField = a;
    CIField = ci;
    // A null frame, or a length of 0 or less, leaves no frame and no records.
    if (!frame || length <= 0) {
        ReleaseAll();
    } else if (frame != Frame) {
        InitDStruct(0);
        // A new buffer is made only when the frame is longer than the capacity (with
        // PELKA_EXACT_BUFFERS, for any other length); otherwise the old buffer is overwritten.
        if (length > store_->frameCapacity ||
            (PELKA_EXACT_BUFFERS && length != store_->frameCapacity)) {
            uint8_t* copy = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
            if (!copy) {
                ReleaseAll();
                return 0;
            }
            // Copied before the old buffer goes: the source may lie inside it.
            std::memcpy(copy, frame, static_cast<size_t>(length));
            store_->frame.reset(copy);
            store_->frameCapacity = length;
        } else {
            // memmove, because the source may overlap the buffer it is written into.
            std::memmove(store_->frame.get(), frame, static_cast<size_t>(length));
        }
        Frame = store_->frame.get();
        FrameLength = length;
    } else {
        // The caller passed this telegram's own copy, so nothing is copied; the length can only
        // shrink, because the buffer holds no more than FrameLength bytes.
        InitDStruct(0);
        if (length > FrameLength) length = FrameLength;
        FrameLength = length;
    }

    // 3. By reception type
    if (answerType == 0 || answerType == 5) {
        // Answer types 0 and 5 are taken as single answers and end here.
        AnswerKind = MBL7_KIND_SINGLE;
        return 1;
    }
    // Only answer type 3 with a frame goes on to the CI decoding.
    if (answerType != 3 || !Frame) return 0;

    // 4. Long frame, by CI
    const uint8_t* f = Frame;
    const int len = FrameLength;
    // o shifts every index below. It is 0 when the copy starts with the 68h start byte and 2
    // otherwise, so header byte 7 is f[7] or f[9].
    const int o = f[0] == 0x68 ? 0 : 2;
    const int end = len - 2; // first byte after the user data
    // byteAt reads 0 at and past end, so a short frame yields zero header fields instead of
    // reading the last two bytes or beyond.
    auto byteAt = [&](int i) -> int { return i + o < end ? f[i + o] : 0; };
    // Long header: Id from bytes 7…10 (least significant first), manufacturer 11…12, version 13,
    // medium 14, access number 15, status 16 and signature 17…18. Id, manufacturer and signature
    // are written only when all their bytes lie before end.
    auto longHeader = [&]() {
        if (10 + o < end)
            Id = static_cast<uint32_t>(byteAt(7)) | static_cast<uint32_t>(byteAt(8)) << 8 |
                 static_cast<uint32_t>(byteAt(9)) << 16 | static_cast<uint32_t>(byteAt(10)) << 24;
        if (12 + o < end) Manufacturer = static_cast<uint16_t>(byteAt(11) | byteAt(12) << 8);
        Version = byteAt(13);
        Medium = byteAt(14);
        AccessNumber = byteAt(15);
        StatusByte = byteAt(16);
        if (18 + o < end) Signature = byteAt(17) | byteAt(18) << 8;
        ExtractManufacturer(Manufacturer, ManufacturerText);
        ExtractMedium(1, static_cast<uint8_t>(Medium), MediumText);
    };
    // Short header: access number from byte 7, status from 8 and signature from 9…10.
    auto shortHeader = [&]() {
        AccessNumber = byteAt(7);
        StatusByte = byteAt(8);
        if (10 + o < end) Signature = byteAt(9) | byteAt(10) << 8;
    };

    // Error, alarm and OBIS answers record only their kind, plus a header where the CI carries
    // one, and return 0.
    switch (ci) {
    case 0x6E:
        shortHeader();
        AnswerKind = MBL7_KIND_ERROR_SHORT;
        return 0;
    case 0x6F:
        longHeader();
        AnswerKind = MBL7_KIND_ERROR_LONG;
        return 0;
    case 0x70:
        AnswerKind = MBL7_KIND_ERROR;
        return 0;
    case 0x71:
        AnswerKind = MBL7_KIND_ALARM;
        return 0;
    case 0x74:
        shortHeader();
        AnswerKind = MBL7_KIND_ALARM_SHORT;
        return 0;
    case 0x75:
        longHeader();
        AnswerKind = MBL7_KIND_ALARM_LONG;
        return 0;
    case 0x7C:
    case 0x7D:
    case 0x7E:
    case 0x7F:
        AnswerKind = MBL7_KIND_OBIS;
        return 0;
    case 0x72:
    case 0x76:
    case 0x78:
    case 0x7A: {
        // A frame under 12 bytes keeps the reset header and gets no records.
        if (len < 12) return 0;
        if (c & 0x20) AccessDemand = 1;
        AnswerKind = ci == 0x76 ? MBL7_KIND_VARIABLE_M2 : MBL7_KIND_VARIABLE_M1;
        if (ci == 0x72 || ci == 0x76) {
            longHeader();
        } else {
            if (ci == 0x7A) shortHeader();
            // Without a long header, the manufacturer is the MBL7_MANUFACTURER_UNK code and the
            // medium is variable row 0.
            Manufacturer = MBL7_MANUFACTURER_UNK;
            ExtractManufacturer(Manufacturer, ManufacturerText);
            ExtractMedium(1, 0, MediumText);
        }
        // The record count and textFirst come from a pass made before the walk, so the array is
        // sized only once.
        const auto [textFirst, count] = pelka::decode::PlanRecords(f, len);
        // One entry more for bytes that no record reads. Like InitDStruct, but
        // without clearing entries that the walk clears as it fills them.
        Records = nullptr;
        RecordCount = 0;
        store_->ReleaseBuffers();
        // count + 1 leaves a spare entry at index count; when the array is reused, only that spare
        // entry is cleared here.
        if (count + 1 > store_->recordCapacity ||
            (PELKA_EXACT_BUFFERS && count + 1 != store_->recordCapacity)) {
            InitDStruct(count + 1);
        } else {
            Records = store_->records.get();
            RecordCount = count + 1;
            Records[count] = DStruct{};
        }
        // The start offset is 7 for CI 78h, 11 for 7Ah and 19 otherwise, plus o. The frame's CI
        // byte at 6 + o overrides it: with o = 0 and f[6] = 72h, pos starts at 19.
        int pos = (ci == 0x78 ? 7 : ci == 0x7A ? 11 : 19) + o;
        // The walk starts where the frame's own CI puts the records.
        if (6 + o < len) pos = (f[6 + o] == 0x78 ? 7 : f[6 + o] == 0x7A ? 11 : 19) + o;
        // Mode 2 (CI 76h) is passed as 0, and every other CI here as 1.
        const int mode1 = ci == 0x76 ? 0 : 1;
        // textFirst holds only during the walk and returns to −1 after it.
        store_->textFirst = textFirst;
        // The second test stops the walk when the array could not be allocated and RecordCount is
        // 0.
        for (int i = 0; i < count && i < RecordCount; ++i)
            InterpretVarDataRecord(mode1, f, len, &pos, i);
        store_->textFirst = -1;
        // The spare entry exists only when the array was allocated.
        if (RecordCount == count + 1) {
            if (pos >= 0 && pos < end) {
                // The bytes stay visible as a record of their own, as hexadecimal
                // text, rather than vanishing behind a record count that looks complete.
                DStruct& r = Records[count];
                r.DataFieldCode = 15;
                r.Status = MBL7_DR_INCOMPLETE;
                // Each leftover byte takes three characters, and the last space is replaced by the
                // terminator: bytes 0Fh A1h give "0F A1", length 5 in 6 bytes.
                const int n = end - pos;
                if (char* t = NewText(3 * n)) {
                    for (int i = 0; i < n; ++i) {
                        t[3 * i] = pelka::decode::kHexDigits[f[pos + i] >> 4];
                        t[3 * i + 1] = pelka::decode::kHexDigits[f[pos + i] & 15];
                        t[3 * i + 2] = ' ';
                    }
                    t[3 * n - 1] = 0;
                    r.ValueText = t;
                    r.ValueTextLength = 3 * n - 1;
                }
            } else {
                // No bytes are left over, so the spare entry is dropped from the count.
                RecordCount = count;
            }
        }
        if (RecordCount == 0) Records = nullptr;
        return (c & 0xCF) == 0x08 ? 1 : 0;
    }
    case 0x73:
    case 0x77:
        // Fixed data needs at least 25 + o bytes: the counters end at byte 22, and two more bytes
        // follow.
        if (len < 25 + o) return 0;
        if (c & 0x20) AccessDemand = 1;
        // CI 73h is mode 1 (least significant byte first), and 77h is mode 2.
        DecodeFixed(f, len, o, ci == 0x73 ? 1 : 0);
        return (c & 0xCF) == 0x08 ? 1 : 0;
    default:
        return 0;
    }
}

// Fills the header and two counter records from a fixed-structure frame, plus a third record for
// any extra bytes. word32 reads four bytes least significant first in mode 1 and most significant
// first in mode 2.
void MBTelegram::DecodeFixed(const uint8_t* f, int len, int o, int mode1) {
    AnswerKind = mode1 ? MBL7_KIND_FIXED_M1 : MBL7_KIND_FIXED_M2;
    auto word32 = [&](int i) -> uint32_t {
        const uint8_t* b = f + i + o;
        return mode1 ? (uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                        uint32_t{b[3]} << 24)
                     : (uint32_t{b[3]} | uint32_t{b[2]} << 8 | uint32_t{b[1]} << 16 |
                        uint32_t{b[0]} << 24);
    };
    Id = word32(7);
    Manufacturer = MBL7_MANUFACTURER_FIX;
    ExtractManufacturer(Manufacturer, ManufacturerText);
    Version = 0;
    AccessNumber = f[11 + o];
    StatusByte = f[12 + o];
    const uint8_t u1 = f[13 + o], u2 = f[14 + o];
    // The two unit bytes double as the signature. Their top two bits give the medium: u1 = 80h and
    // u2 = 40h give 1·4 + 2 = 6.
    Signature = u1 | u2 << 8;
    Medium = (u2 >> 6) * 4 + (u1 >> 6);
    ExtractMedium(0, static_cast<uint8_t>(Medium), MediumText);

    // Bytes beyond the 25 fixed ones become a third record.
    const bool extra = len > 25 + o;
    InitDStruct(extra ? 3 : 2);
    if (RecordCount == 0) return;
    // Status bit 0 selects binary counters. Otherwise the eight BCD digits are summed by their
    // decimal weights, so 00001234h gives 1234.
    const bool binary = StatusByte & 1;
    int m0 = 1;
    for (int i = 0; i < 2; ++i) {
        DStruct& r = Records[i];
        uint8_t unit = (i == 0 ? u1 : u2) & 0x3F;
        const uint32_t raw = word32(i == 0 ? 15 : 19);
        int64_t v;
        if (binary) {
            v = static_cast<int32_t>(raw);
            r.DataFieldCode = 4;
        } else {
            v = 0;
            int64_t w = 1;
            for (int k = 0; k < 8; ++k, w *= 10)
                v += ((raw >> (4 * k)) & 15) * w;
            r.DataFieldCode = 12;
        }
        // With OnlyUnitsWithoutMultiplier, the factor is multiplied into the value and the unit
        // code is lowered by its decimal exponent, so a factor of 100 takes two off the code. A
        // second unit of 3Eh takes the first record's factor instead.
        if (PelkaOption.OnlyUnitsWithoutMultiplier) {
            int m;
            if (i == 1 && unit == 0x3E) {
                m = m0; // historic values share the unit of the current ones
            } else {
                m = VIBMultiplierCheck(unit, 0, 0);
                if (m == 10 && unit >= 1) unit = static_cast<uint8_t>(unit - 1);
                if (m == 100 && unit >= 2) unit = static_cast<uint8_t>(unit - 2);
            }
            if (i == 0) m0 = m;
            v *= m;
        }
        r.IntValue = v;
        // VIB gets 12 zeroed bytes with the unit in the first; VIBLength 1 counts only that byte.
        if ((r.VIB = NewBytes(12))) {
            std::memset(r.VIB, 0, 12);
            r.VIB[0] = unit;
        }
        r.VIBLength = 1;
        char buf[24];
        // n is the decimal length without the terminator, which NewText's n + 1 bytes leave room
        // for.
        const int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
        if ((r.ValueText = NewText(n + 1))) {
            std::memcpy(r.ValueText, buf, static_cast<size_t>(n) + 1);
            r.ValueTextLength = n;
        }
    }
    if (extra && RecordCount == 3) {
        // The extra bytes, from 23 + o up to two before the end, are kept unchanged as the value
        // text.
        DStruct& r = Records[2];
        r.SpecialDIF = 15;
        r.DataFieldCode = 15;
        const int n = len - 25 - o;
        r.ValueTextLength = n;
        if ((r.ValueText = NewText(n + 1))) {
            std::memcpy(r.ValueText, f + 23 + o, static_cast<size_t>(n));
            r.ValueText[n] = 0;
        }
    }
}
