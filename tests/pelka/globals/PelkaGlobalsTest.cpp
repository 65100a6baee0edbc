// The records the program writes field by field: their layout and start-up values.
#include "pelka/Pelka.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The program's settings code addresses the records by field index.
static_assert(offsetof(PelkaOptionStruct, ShowMessages) == 0 * 4);
// Each record field is a 4-byte int, so field n starts at offset 4n. A field that moves would
// break access by index.
static_assert(offsetof(PelkaOptionStruct, FCBREQ_UDOption) == 5 * 4);
static_assert(offsetof(PelkaOptionStruct, FCBFCVoffat255) == 7 * 4);
static_assert(offsetof(PelkaOptionStruct, SearchByte) == 11 * 4);
static_assert(offsetof(PelkaOptionStruct, VIF7CInterpretation) == 12 * 4);
static_assert(offsetof(PelkaTestOptionStruct, TestOptionEnable) == 0 * 4);
// Both start bytes come before both length bytes.
static_assert(offsetof(PelkaTestOptionStruct, SNDUDStartByte2Twice) == 4 * 4);
// The SND_UD fields run from 1 to 16 and the REQ_UD fields from 17 to 24. BreakOption ends the
// record at field 25, which gives 26 fields in all.
static_assert(offsetof(PelkaTestOptionStruct, SNDUDLengthByte1Wrong) == 5 * 4);
static_assert(offsetof(PelkaTestOptionStruct, SNDUDStopByteTwice) == 16 * 4);
static_assert(offsetof(PelkaTestOptionStruct, REQUDStartByteWrong) == 17 * 4);
static_assert(offsetof(PelkaTestOptionStruct, REQUDStopByteTwice) == 24 * 4);
static_assert(offsetof(PelkaTestOptionStruct, BreakOption) == 25 * 4);
// The wrap output is 24 bytes: one 16-byte key plus 8 bytes.
static_assert(sizeof(AESPassKey128) == 16 && sizeof(AESWrapKeyEncKey128) == 16 &&
              sizeof(AESWrapInitialVector) == 8 && sizeof(AESWrapOutput) == 24);

// The records contain only 4-byte fields, so size / 4 entries cover every byte, and the vector
// comparison reports each field that differs.
std::vector<int32_t> Fields(const void* record, std::size_t size) {
    std::vector<int32_t> fields(size / 4);
    std::memcpy(fields.data(), record, size);
    return fields;
}

// The DES and PRIOS key bytes are separate globals. They are gathered into one 16-byte vector so
// that a single comparison covers both keys.
std::vector<uint8_t> KeyBytes() {
    return {DESKey0,   DESKey1,   DESKey2,   DESKey3,   DESKey4,   DESKey5,   DESKey6,   DESKey7,
            PRIOSKey0, PRIOSKey1, PRIOSKey2, PRIOSKey3, PRIOSKey4, PRIOSKey5, PRIOSKey6, PRIOSKey7};
}

void ExpectStartUpValues() {
    // ShowMessages (field 0) starts at 0. Fields 1 to 10 start at 1, and SearchByte (11) and
    // VIF7CInterpretation (12) start at 0.
    EXPECT_EQ(Fields(&PelkaOption, sizeof PelkaOption),
              (std::vector<int32_t>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
    // Of the 26 test options, only TestOptionEnable (field 0) starts set.
    std::vector<int32_t> testOptions(26, 0);
    testOptions[0] = 1;
    EXPECT_EQ(Fields(&PelkaTestOption, sizeof PelkaTestOption), testOptions);
    EXPECT_EQ(PelkaLanguage, 0);

    // Both 8-byte keys start with every byte at FFh, as does the AES pass key. The wrap buffers
    // start at zero.
    EXPECT_EQ(KeyBytes(), std::vector<uint8_t>(16, 0xFF));
    EXPECT_EQ(PRIOSKeyLength, 0);
    EXPECT_EQ(PRIOSOption, 0);
    EXPECT_EQ(EnableAES128Decryption, 0);
    EXPECT_EQ(std::vector<uint8_t>(AESPassKey128, AESPassKey128 + 16),
              std::vector<uint8_t>(16, 0xFF));
    EXPECT_EQ(std::vector<uint8_t>(AESWrapKeyEncKey128, AESWrapKeyEncKey128 + 16),
              std::vector<uint8_t>(16, 0));
    EXPECT_EQ(std::vector<uint8_t>(AESWrapInitialVector, AESWrapInitialVector + 8),
              std::vector<uint8_t>(8, 0));
    EXPECT_EQ(std::vector<uint8_t>(AESWrapOutput, AESWrapOutput + 24), std::vector<uint8_t>(24, 0));
}

// Must run before anything writes the records: GoogleTest runs tests in file order.
TEST(PelkaGlobals, LoadingTheLibrarySetsTheStartUpValues) {
    // No call in this test writes the records, so it sees the values present before any reset.
    ExpectStartUpValues();
}

TEST(PelkaGlobals, ResetRestoresEveryRecordAndKey) {
    // Each value written here differs from its start-up value, so a reset that skipped any field
    // or key would fail the check.
    std::memset(&PelkaOption, 0x5A, sizeof PelkaOption);
    std::memset(&PelkaTestOption, 0x5A, sizeof PelkaTestOption);
    PelkaLanguage = 2;
    // Only the first and last byte of each key change. That is enough to catch a reset that skips
    // either key.
    DESKey0 = DESKey7 = PRIOSKey0 = PRIOSKey7 = 0x12;
    PRIOSKeyLength = 16;
    PRIOSOption = 2;
    EnableAES128Decryption = 1;
    std::memset(AESPassKey128, 0x34, sizeof AESPassKey128);
    std::memset(AESWrapKeyEncKey128, 0x56, sizeof AESWrapKeyEncKey128);
    std::memset(AESWrapInitialVector, 0x78, sizeof AESWrapInitialVector);
    std::memset(AESWrapOutput, 0x9A, sizeof AESWrapOutput);

    PelkaResetGlobals();
    ExpectStartUpValues();
}

} // namespace
