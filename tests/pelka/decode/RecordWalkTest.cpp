// The data record walk: which bytes form a record, its coordinates, special
// DIFs, plain-text VIBs, the record count and the record starts.
#include "TestFrames.h"

#include <gtest/gtest.h>

using namespace decode_test;

namespace {

// Fixture shared by every walk test: one telegram `t` is reused by every loop case of a test, and
// the global `PelkaOption` settings are put back to their defaults around each test, so a test
// that changes an option cannot change what the next test decodes.
class RecordWalk : public ::testing::Test {
  protected:
    // The reset comes first, because assigning the option before it would be undone.
    // `OnlyUnitsWithoutMultiplier` 0 keeps values as the field holds them, without the unit's
    // factor folded in (ValueDecodeTest shows the folded case).
    void SetUp() override {
        PelkaResetGlobals();
        PelkaOption.OnlyUnitsWithoutMultiplier = 0;
    }
    // Resetting again after the test undoes options such as `ValueAfterErrorVIFE` or
    // `VIF7CInterpretation` that a test set on its own.
    void TearDown() override { PelkaResetGlobals(); }
    MBTelegram t;
};

// One frame's records, the number of records the walk must find, and the expected coordinates,
// status, VIB and value text of the record at `index`.
struct WalkCase {
    const char* what;
    Bytes records;
    int count;
    // Expectations for record `index`.
    int index;
    // `specialDIF` is the DIF of special records (0Fh, 1Fh, 2Fh, 7Fh) and 0 for ordinary ones.
    // `code` is the DIF's low nibble: 8Ch gives 12 and C4h gives 4. `function` is bits 4-5: the
    // third record, DIF 32h, gives 3.
    int specialDIF, code, function;
    // Worked example from "DIF bit 6 and two DIFEs": DIF bit 6 gives storage bit 0 (1), DIFE 8Fh
    // adds F<<1 (30) and DIFE 0Fh adds F<<5 (480), so 511. DIFE 01h alone gives 1<<1 = 2.
    int64_t storage;
    // `tariff` comes from DIFE bits 4-5 (10h gives 1) and `subUnit` from DIFE bit 6 (40h gives 1).
    // `status` is 0 for a clean record; the DIFE and VIFE chain cases expect 1 and 11.
    int tariff, subUnit, status;
    Bytes vib;
    std::string text;
};

TEST_F(RecordWalk, RecordCoordinatesAndSpecialDIFs) {
    // Notable cases: five 2Fh fillers each count as a record, so the count is 5. After 7Fh nothing
    // more is walked. DIF 3Fh is an ordinary record with code 15, function 3 and an empty text.
    // The eleven-DIFE case leaves bytes unread, and those bytes become an extra incomplete record.
    const WalkCase cases[] = {
        {"BCD8 volume",
         {0x0C, 0x13, 0x78, 0x56, 0x34, 0x12},
         1,
         0,
         0,
         12,
         0,
         0,
         0,
         0,
         0,
         {0x13},
         "12345678"},
        {"tariff 1 from DIFE 10h",
         {0x8C, 0x10, 0x13, 1, 0, 0, 0},
         1,
         0,
         0,
         12,
         0,
         0,
         1,
         0,
         0,
         {0x13},
         "00000001"},
        {"storage 2 from DIFE 01h",
         {0x8C, 0x01, 0x13, 1, 0, 0, 0},
         1,
         0,
         0,
         12,
         0,
         2,
         0,
         0,
         0,
         {0x13},
         "00000001"},
        {"subunit 1 from DIFE 40h",
         {0x8C, 0x40, 0x13, 1, 0, 0, 0},
         1,
         0,
         0,
         12,
         0,
         0,
         0,
         1,
         0,
         {0x13},
         "00000001"},
        {"DIF bit 6 and two DIFEs",
         {0xC4, 0x8F, 0x0F, 0x6D, 0, 0, 0, 0},
         1,
         0,
         0,
         4,
         0,
         511,
         0,
         0,
         0,
         {0x6D},
         "0"},
        {"function max/min/error",
         {0x12, 0x3B, 1, 0, 0x22, 0x3B, 2, 0, 0x32, 0x3B, 3, 0},
         3,
         2,
         0,
         2,
         3,
         0,
         0,
         0,
         0,
         {0x3B},
         "3"},
        {"manufacturer data to the checksum",
         {0x0F, 0xAA, 0xBB, 0xCC},
         1,
         0,
         0x0F,
         15,
         0,
         0,
         0,
         0,
         0,
         {},
         "\xAA\xBB\xCC"},
        {"fillers are one-byte records",
         {0x01, 0x13, 5, 0x2F, 0x2F, 0x2F, 0x2F},
         5,
         4,
         0x2F,
         0,
         0,
         0,
         0,
         0,
         0,
         {},
         "<none>"},
        {"7Fh ends the walk", {0x7F, 0x01, 0x13, 5}, 1, 0, 0x7F, 0, 0, 0, 0, 0, 0, {}, "<none>"},
        {"DIF 3Fh is ordinary, without data",
         {0x3F, 0x13, 0x01, 0x13, 7},
         2,
         0,
         0,
         15,
         3,
         0,
         0,
         0,
         0,
         {0x13},
         ""},
        {"eleven DIFEs",
         {0x84, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x13, 1, 0, 0, 0},
         1,
         0,
         0,
         4,
         0,
         0,
         0,
         0,
         1,
         {},
         "<none>"},
        {"eleven VIFEs",
         {0x01, 0x93, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0x20, 5, 0x01,
          0x13},
         1,
         0,
         0,
         1,
         0,
         0,
         0,
         0,
         11,
         {0x93, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0},
         "<none>"},
        {"data-less record on the last byte",
         {0x01, 0x13, 5, 0x00, 0x13},
         2,
         1,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         {0x13},
         ""},
    };
    // For each case the counting pass, which does not decode, and the full decode must agree on
    // the number of records.
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.what);
        // `VarFrame` puts CI 72h and the 12-byte long header before the records, so the first DIF
        // sits at offset 7 + 12 = 19.
        const Bytes f = VarFrame(c.records);
        EXPECT_EQ(c.count, t.CountDataRecordsInRSPUD(f.data(), static_cast<int>(f.size())));
        Decode(t, f);
        // Bytes left after the walk follow as one more record (UnreadBytes below).
        const bool unread =
            t.RecordCount > 0 && t.Records[t.RecordCount - 1].Status == MBL7_DR_INCOMPLETE;
        // Example: in "7Fh ends the walk", Decode yields the 7Fh record and an incomplete record
        // holding 01 13 05; subtracting that record gives the count of 1.
        ASSERT_EQ(c.count, t.RecordCount - (unread ? 1 : 0));
        const DStruct& r = t.Records[c.index];
        EXPECT_EQ(c.specialDIF, r.SpecialDIF);
        EXPECT_EQ(c.code, r.DataFieldCode);
        EXPECT_EQ(c.function, r.Function);
        EXPECT_EQ(c.storage, r.StorageNumber);
        EXPECT_EQ(c.tariff, r.Tariff);
        EXPECT_EQ(c.subUnit, r.SubUnit);
        EXPECT_EQ(c.status, r.Status);
        // Special DIFs carry no VIF, so their VIB is not compared.
        if (c.specialDIF == 0) {
            EXPECT_EQ(c.vib, VibOf(r));
        }
        EXPECT_EQ(c.text, TextOf(r));
    }
}

// DIF 1Fh sets `MoreRecordsFollow` and takes every byte after it as manufacturer data. The bytes
// are exposed through `ValueText` with their length, and a terminating zero follows them.
TEST_F(RecordWalk, ManufacturerDataAndMoreRecordsFollow) {
    const Bytes f = VarFrame({0x01, 0x13, 5, 0x1F, 1, 2, 3, 4, 5});
    Decode(t, f);
    ASSERT_EQ(2, t.RecordCount);
    EXPECT_EQ(1, t.MoreRecordsFollow);
    EXPECT_EQ(0x1F, t.Records[1].SpecialDIF);
    ASSERT_EQ(5, t.Records[1].ValueTextLength);
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5}), Bytes(t.Records[1].ValueText, t.Records[1].ValueText + 5));
    EXPECT_EQ(0, t.Records[1].ValueText[5]);
}

// The CI decides where the records begin. 72h has the 12-byte long header (7 + 12 = 19), 7Ah has a
// 4-byte short header (7 + 4 = 11), and 78h has no header (7).
TEST_F(RecordWalk, RecordsStartWhereTheCIPutsThem) {
    struct {
        uint8_t ci;
        Bytes header;
        int first;
    } const cases[] = {
        {0x72, kLongHeader, 19},
        {0x7A, {0x2A, 0x00, 0x00, 0x00}, 11},
        {0x78, {}, 7},
    };
    for (const auto& c : cases) {
        // `LongFrame` is used directly because `VarFrame` only adds the long header for CI 72h or
        // 76h.
        const Bytes f = LongFrame(0x08, 1, c.ci, c.header + Bytes{0x01, 0x13, 0x05});
        Decode(t, f);
        ASSERT_EQ(1, t.RecordCount) << std::hex << int(c.ci);
        EXPECT_EQ(5, t.Records[0].IntValue);
        // Only the DIF byte counts as a record start; the VIF right after it does not.
        EXPECT_EQ(1, t.IsStartOfDR(c.first));
        EXPECT_EQ(0, t.IsStartOfDR(c.first + 1));
    }
}

// The 16-bit length puts two extra bytes before C, so C sits at offset 6 and the first DIF at 9,
// not 7.
TEST_F(RecordWalk, FrameWithSixteenBitLengthShiftsEverythingByTwo) {
    // D8 Llo Lhi Llo Lhi D8 C A CI records CS 16
    Bytes f = {0xD8, 0, 0, 0, 0, 0xD8, 0x08, 0x01, 0x78, 0x02, 0x13, 0x34, 0x12};
    // The length counts C through the last record byte: 13 - 6 = 7, covering C A CI 02 13 34 12.
    // Only the low byte is set; the high bytes stay 0.
    f[1] = f[3] = static_cast<uint8_t>(f.size() - 6);
    uint8_t cs = 0;
    for (size_t i = 6; i < f.size(); ++i)
        cs = static_cast<uint8_t>(cs + f[i]);
    f.push_back(cs);
    f.push_back(0x16);
    // The first argument matches `Decode`, and C, A and CI are passed from offsets 6-8 instead of
    // 4-6.
    t.InterpretAnswer(3, 0x08, 0x01, 0x78, f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(MBL7_KIND_VARIABLE_M1, t.AnswerKind);
    ASSERT_EQ(1, t.RecordCount);
    // DIF 02h is a two-byte integer read low byte first: 34 12 gives 1234h.
    EXPECT_EQ(0x1234, t.Records[0].IntValue);
    EXPECT_EQ(1, t.IsStartOfDR(9));
}

// After 0Fh every remaining byte is manufacturer data, so the 01 13 05 after it starts no record.
TEST_F(RecordWalk, RecordStartsOfAVariableAnswer) {
    // starts at 19 (01 13 05), 22 (2F), 23 (0F ...); the walk ends at the 0Fh
    const Bytes f = VarFrame({0x01, 0x13, 0x05, 0x2F, 0x0F, 0x01, 0x13, 0x05});
    Decode(t, f);
    std::vector<int> starts;
    for (int i = 0; i < static_cast<int>(f.size()); ++i)
        if (t.IsStartOfDR(i)) starts.push_back(i);
    // `IsStartOfDR` also reports the checksum offset, size - 2, which is the first byte after the
    // user data.
    EXPECT_EQ(std::vector<int>({19, 22, 23, static_cast<int>(f.size()) - 2}), starts);
}

// Decode runs once, but the starts are asked for before and after an option change. The answer
// changes, so `IsStartOfDR` follows the option in force when it is called. The loop stops before
// the checksum offset to leave out the end-of-data start.
TEST_F(RecordWalk, RecordStartsFollowTheCurrentOptions) {
    const Bytes f = VarFrame({0x04, 0x93, 0x15, 0x01, 0x13, 0x05, 0x00});
    Decode(t, f);
    auto starts = [&] {
        std::vector<int> s;
        for (int i = 0; i < static_cast<int>(f.size()) - 2; ++i)
            if (t.IsStartOfDR(i)) s.push_back(i);
        return s;
    };
    EXPECT_EQ(std::vector<int>({19}), starts()); // one INT4 record
    PelkaOption.ValueAfterErrorVIFE = 0;
    // With the option off, 04 93 15 ends at the error VIFE 15h, so 01 13 05 starts at 22. The
    // final 00 still starts nothing.
    EXPECT_EQ(std::vector<int>({19, 22}), starts()); // the error VIFE takes the data field away
}

// For fixed codes the size ignores the first data byte, and the extension bit does not matter: 8Bh
// is code 11 and gives 3 bytes. For LVAR (0Dh) the first byte decides, and the count includes it:
// C3h gives 1 + 3 = 4, and FBh gives -1.
TEST_F(RecordWalk, ValueBytesByDataFieldCode) {
    const struct {
        uint8_t dif, first;
        int bytes;
    } cases[] = {
        {0x0D, 0xC3, 4},  {0x0D, 0x05, 6},  {0x0D, 0xFB, -1}, {0x0D, 0xD2, 3}, {0x0D, 0xE4, 5},
        {0x0D, 0xFA, 57}, {0x0D, 0xF0, 17}, {0x07, 0x00, 8},  {0x07, 0xFF, 8}, {0x05, 0, 4},
        {0x0E, 0, 6},     {0x00, 0, 0},     {0x08, 0, 0},     {0x0F, 0, 0},    {0x8B, 0, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, t.ReturnNumberOfValueBytes(c.dif, c.first))
            << std::hex << int(c.dif) << " " << int(c.first);
}

// Plain-text units (VIF 7Ch/FCh). `VIBLength` covers VIF, LEN, the text and the VIFEs but not the
// stored zero, hence the extra byte in `VibOf(r, 1)`. In mode 1 (CI 72h) the received text "CBA"
// is stored as "ABC"; mode 2 (CI 76h) keeps the received order.
TEST_F(RecordWalk, PlainTextVIBLayouts) {
    struct {
        const char* what;
        int textFirst;
        uint8_t ci;
        Bytes records;
        Bytes vib; // stored layout: VIF, LEN, text, 0, VIFEs
        int vibLength;
        int64_t value;
    } const cases[] = {
        {"VIFEs first, mode 1",
         0,
         0x72,
         {0x01, 0xFC, 0x3D, 0x03, 'C', 'B', 'A', 0x07},
         {0xFC, 3, 'A', 'B', 'C', 0, 0x3D},
         6,
         7},
        {"text first, mode 1",
         1,
         0x72,
         {0x01, 0xFC, 0x03, 'C', 'B', 'A', 0x3D, 0x07},
         {0xFC, 3, 'A', 'B', 'C', 0, 0x3D},
         6,
         7},
        {"no VIFE", 0, 0x72, {0x01, 0x7C, 0x02, 'l', 'm', 0x09}, {0x7C, 2, 'm', 'l', 0}, 4, 9},
        {"mode 2 keeps the order",
         0,
         0x76,
         {0x01, 0x7C, 0x02, 'm', 'l', 0x09},
         {0x7C, 2, 'm', 'l', 0},
         4,
         9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // `VIF7CInterpretation` 1 reads LEN and the text before the VIFEs; 0 reads the VIFEs
        // first.
        PelkaOption.VIF7CInterpretation = c.textFirst;
        Decode(t, VarFrame(c.records, c.ci));
        ASSERT_EQ(1, t.RecordCount);
        const DStruct& r = t.Records[0];
        EXPECT_EQ(0, r.Status);
        EXPECT_EQ(c.vibLength, r.VIBLength);
        EXPECT_EQ(c.vib, VibOf(r, 1));
        EXPECT_EQ(c.value, r.IntValue);
    }
}

// The text is read in mode 1 (CI 78h), so it is stored reversed. The VIB is VIF FCh, LEN, 255
// characters, the zero at 2 + 255 = 257, then ten VIFEs (nine BBh and 3Dh) at 258-267.
TEST_F(RecordWalk, LongestPlainTextKeepsEveryByte) {
    // 255 characters and ten VIFEs need 268 bytes, more than the usual 260.
    Bytes records = {0x01, 0xFC, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0x3D, 255};
    for (int i = 0; i < 255; ++i)
        records.push_back(static_cast<uint8_t>('a' + i % 26));
    records.push_back(0x42);
    Decode(t, LongFrame(0x08, 1, 0x78, records));
    ASSERT_EQ(1, t.RecordCount);
    const DStruct& r = t.Records[0];
    EXPECT_EQ(0, r.Status);
    EXPECT_EQ(255 + 2 + 10, r.VIBLength);
    EXPECT_EQ('a' + 254 % 26, r.VIB[2]); // last received character first
    EXPECT_EQ(0, r.VIB[257]);
    EXPECT_EQ(0x3D, r.VIB[267]);
    EXPECT_EQ(0x42, r.IntValue);
}

// With the option off, 04 93 15 is a whole record without a value. 01 13 05 becomes the next
// record, and the lone 00 becomes the incomplete leftover record.
TEST_F(RecordWalk, ErrorVIFEWithoutValue) {
    const Bytes records = {0x04, 0x93, 0x15, 0x01, 0x13, 0x05, 0x00};
    PelkaOption.ValueAfterErrorVIFE = 0;
    Decode(t, VarFrame(records));
    ASSERT_EQ(3, t.RecordCount);
    EXPECT_EQ(0, t.Records[0].Status);
    EXPECT_EQ(0, t.Records[0].IntValue);
    EXPECT_EQ(nullptr, t.Records[0].ValueText);
    EXPECT_EQ(5, t.Records[1].IntValue);   // 01 is read as the next DIF
    EXPECT_EQ("00", TextOf(t.Records[2])); // a DIF without VIF is left unread

    PelkaOption.ValueAfterErrorVIFE = 1; // the same bytes as one INT4 record
    Decode(t, VarFrame(records));
    ASSERT_EQ(1, t.RecordCount);
    // With the option on, the same bytes are one INT4 record read low byte first: 01 13 05 00
    // gives 00051301h.
    EXPECT_EQ(0x00051301, t.Records[0].IntValue);
}

// Each of these VIFE patterns must keep its data field while error VIFEs drop theirs (option 0).
// E6 00 is INT2 230.
TEST_F(RecordWalk, TableCodesAreNotErrorVIFEs) {
    // Voltage at phase L1 (FC 01), a table-FD code below 20h, and a VIFE after
    // a manufacturer-specific VIFE: all keep their values.
    PelkaOption.ValueAfterErrorVIFE = 0;
    Decode(t, VarFrame({0x02, 0xFD, 0xC9, 0xFC, 0x01, 0xE6, 0x00, // 230 V at L1
                        0x01, 0xFD, 0x17, 0x04,                   // error flags
                        0x01, 0x93, 0xFF, 0x05, 0x09}));          // l, manufacturer VIFE
    ASSERT_EQ(3, t.RecordCount);
    EXPECT_EQ(230, t.Records[0].IntValue);
    EXPECT_EQ(4, t.Records[1].IntValue);
    EXPECT_EQ(9, t.Records[2].IntValue);
}

// A record that runs past the end of the user data must stop inside it. `pos` stops before the
// part that runs out. For example, it stays at 20 for DIFE chain 84 80 and at 21 for the data of
// 04 13 01 02.
TEST_F(RecordWalk, IncompleteRecordsNeverReadPastTheUserData) {
    struct {
        const char* what;
        Bytes records;
        int position;
    } const cases[] = {
        {"DIF alone", {0x04}, 19},
        {"DIFE chain to the end", {0x84, 0x80}, 20},
        {"data cut short", {0x04, 0x13, 0x01, 0x02}, 21},
        {"VIFE chain to the end", {0x04, 0x93, 0x80}, 21},
        {"plain text longer than the frame", {0x01, 0x7C, 0x09, 'a', 'b'}, 20},
        {"LVAR beyond the frame", {0x0D, 0x13, 0x08, 'a'}, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes f = VarFrame(c.records);
        EXPECT_EQ(0, t.CountDataRecordsInRSPUD(f.data(), static_cast<int>(f.size())));
        t.InitDStruct(1);
        int pos = 19;
        // The last argument is the index into `Records`; `InitDStruct(1)` provides that one slot.
        t.InterpretVarDataRecord(1, f.data(), static_cast<int>(f.size()), &pos, 0);
        const DStruct& r = t.Records[0];
        if (r.Status == 0) { // a data field that is not there is not decoded
            EXPECT_EQ(nullptr, r.ValueText);
            EXPECT_EQ(0, r.IntValue);
        } else {
            EXPECT_EQ(MBL7_DR_INCOMPLETE, r.Status);
        }
        EXPECT_EQ(c.position, pos);
    }
}

// Bytes that no record reads become one more record: status "incomplete", no
// VIB, the bytes as hexadecimal text. A complete answer has none.
TEST_F(RecordWalk, UnreadBytes) {
    // `records_read` counts the records the walk completes; the unread bytes, when there are any,
    // form one more record.
    struct {
        const char* what;
        Bytes records;
        int records_read;
        std::string unread; // "": every byte was read
    } const cases[] = {
        {"complete", {0x01, 0x13, 0x05, 0x2F, 0x2F}, 3, ""},
        {"manufacturer data to the end", {0x01, 0x13, 0x05, 0x0F, 0x01, 0x02}, 2, ""},
        {"bytes after 7Fh", {0x01, 0x13, 0x05, 0x7F, 0x01, 0x13, 0x05}, 2, "01 13 05"},
        {"last record cut short", {0x01, 0x13, 0x05, 0x04, 0x13, 0x01, 0x02}, 1, "04 13 01 02"},
        {"DIF alone", {0x04}, 0, "04"},
        {"plain text longer than the frame", {0x01, 0x7C, 0x09, 'a', 'b'}, 0, "01 7C 09 61 62"},
        {"eleven DIFEs",
         {0x84, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x13, 1, 0, 0, 0},
         1,
         "80 00 13 01 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Decode(t, VarFrame(c.records));
        // Example "bytes after 7Fh": two records are read (01 13 05 and 7Fh), and 01 13 05 after
        // it form the third, incomplete record.
        const int extra = c.unread.empty() ? 0 : 1;
        ASSERT_EQ(c.records_read + extra, t.RecordCount);
        for (int i = 0; i < c.records_read; ++i)
            EXPECT_NE(MBL7_DR_INCOMPLETE, t.Records[i].Status) << i;
        if (!extra) continue;
        const DStruct& r = t.Records[c.records_read];
        EXPECT_EQ(MBL7_DR_INCOMPLETE, r.Status);
        EXPECT_EQ(0, r.SpecialDIF);
        // The leftover record is typed as code 15 with no VIB. Its text is the bytes in hex
        // separated by spaces, and `ValueTextLength` matches that text.
        EXPECT_EQ(15, r.DataFieldCode);
        EXPECT_EQ(nullptr, r.VIB);
        EXPECT_EQ(c.unread, TextOf(r));
        EXPECT_EQ(static_cast<int>(c.unread.size()), r.ValueTextLength);
    }
}

// Some meters put a plain-text unit before its VIFEs. An answer that only
// that order reads completely is read so whatever the option; one that both
// orders read keeps the option's order.
TEST_F(RecordWalk, PlainTextOrderThatReadsTheWholeAnswer) {
    // Read VIFEs first, 03h would be a VIFE and 'H' the length of a 72-character text that the
    // frame cannot hold. Only the text-first order fits: LEN 3, "HR%" stored as "%RH", VIFE 74h,
    // INT2 1522h.
    const Bytes textFirst =
        VarFrame({0x02, 0xFC, 0x03, 'H', 'R', '%', 0x74, 0x22, 0x15, // 54.10 %RH
                  0x01, 0x13, 0x05});
    for (int option : {0, 1}) {
        SCOPED_TRACE(option);
        PelkaOption.VIF7CInterpretation = option;
        Decode(t, textFirst);
        ASSERT_EQ(2, t.RecordCount);
        // The counting pass picks the same order as the decode, so both find two records.
        EXPECT_EQ(2,
                  t.CountDataRecordsInRSPUD(textFirst.data(), static_cast<int>(textFirst.size())));
        EXPECT_EQ(0x1522, t.Records[0].IntValue);
        EXPECT_EQ(Bytes({0xFC, 3, '%', 'R', 'H', 0, 0x74}), VibOf(t.Records[0], 1));
        EXPECT_EQ(5, t.Records[1].IntValue);
        // The second record starts at 19 + 9 = 28.
        EXPECT_EQ(1, t.IsStartOfDR(28));
    }
    // FC 01 01 'A': both orders read it, VIFE 01 and text "A" or text 01h and VIFE 'A'.
    const Bytes both = VarFrame({0x01, 0xFC, 0x01, 0x01, 'A', 0x05});
    // Both orders fit this frame, so the option decides. Option 0 reads VIFE 01h, LEN 1, text 'A';
    // option 1 reads LEN 1, text 01h, VIFE 'A'.
    for (int option : {0, 1}) {
        PelkaOption.VIF7CInterpretation = option;
        Decode(t, both);
        ASSERT_EQ(1, t.RecordCount);
        EXPECT_EQ(option ? Bytes({0xFC, 1, 0x01, 0, 'A'}) : Bytes({0xFC, 1, 'A', 0, 0x01}),
                  VibOf(t.Records[0], 1));
    }
}

// `InitDStruct` sets `RecordCount` and allocates that many records. A negative count leaves none
// and a null `Records`. An index at or past `RecordCount` leaves `pos` untouched.
TEST_F(RecordWalk, InitDStructAndOutOfRangeIndex) {
    t.InitDStruct(3);
    EXPECT_EQ(3, t.RecordCount);
    int pos = 19;
    const Bytes f = VarFrame({0x01, 0x13, 0x05});
    t.InterpretVarDataRecord(1, f.data(), static_cast<int>(f.size()), &pos, 3);
    EXPECT_EQ(19, pos); // index 3 does not exist: nothing happens
    t.InitDStruct(-1);
    EXPECT_EQ(0, t.RecordCount);
    EXPECT_EQ(nullptr, t.Records);
}

} // namespace
