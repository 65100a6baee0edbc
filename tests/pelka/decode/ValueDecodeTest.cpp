// Data field decoding in both byte orders, the BCD hex-digit marks, reals,
// variable-length fields and the date/time renderings.
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace decode_test;

namespace {

// One call of a value extractor. `mode1` picks `ExtractValueM1` (bytes read low first) or
// `ExtractValueM2` (bytes in received order). `value` goes in as the multiplier and comes back as
// the result. `consumed` is how far `pos` must move.
struct ValueCase {
    const char* what;
    int mode1;
    int code;
    Bytes data;
    int64_t multiplier;
    int64_t value;
    std::string text; // "<none>": no text
    int consumed;     // bytes the position moves
};

TEST(ValueDecoding, FieldsByCodeAndByteOrder) {
    // Worked cases: INT2 FE FF times 10 gives -2 * 10 = -20. INT8 7FFF...FFh times 100 keeps the
    // exact text but clamps `value` to INT64_MAX. BCD8 01 times 100 appends two zeros to the text
    // ("0000000100"). BCD hex digits: a top F marks negative (F2 34 gives -234), and A and B count
    // as 10 and 11 in the value. LVAR D2h is negative BCD of two bytes, read as 12 34 → -1234.
    const ValueCase cases[] = {
        {"INT1 negative", 1, 1, {0x80}, 1, -128, "-128", 1},
        {"INT2 FE FF", 1, 2, {0xFE, 0xFF}, 1, -2, "-2", 2},
        {"INT2 FE FF times 10", 1, 2, {0xFE, 0xFF}, 10, -20, "-20", 2},
        {"INT3 sign from the top byte", 1, 3, {0x00, 0x00, 0x80}, 1, -8388608, "-8388608", 3},
        {"INT4", 1, 4, {0x78, 0x56, 0x34, 0x12}, 1, 0x12345678, "305419896", 4},
        {"INT6", 1, 6, {1, 0, 0, 0, 0, 0x80}, 1, -140737488355327LL, "-140737488355327", 6},
        // Beyond the 64-bit range the text stays exact and the number stops at its end.
        {"INT8 times 100 beyond the range",
         1,
         7,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
         100,
         INT64_MAX,
         "922337203685477580700",
         8},
        {"INT8 minimum times 100",
         1,
         7,
         {0, 0, 0, 0, 0, 0, 0, 0x80},
         100,
         INT64_MIN,
         "-922337203685477580800",
         8},
        {"INT8 times 10 in range",
         1,
         7,
         {0xF6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         10,
         -100,
         "-100",
         8},
        {"BCD8", 1, 12, {0x78, 0x56, 0x34, 0x12}, 1, 12345678, "12345678", 4},
        {"BCD8 leading zeros", 1, 12, {0x01, 0, 0, 0}, 1, 1, "00000001", 4},
        {"BCD8 times 100", 1, 12, {0x01, 0, 0, 0}, 100, 100, "0000000100", 4},
        {"BCD4 negative mark", 1, 10, {0x34, 0xF2}, 1, -234, "-0234", 2},
        {"BCD2 A5 keeps two digits", 1, 9, {0xA5}, 1, 105, "05", 1},
        {"BCD4 D error mark", 1, 10, {0x00, 0xD0}, 1, 0, "0000", 2},
        {"BCD4 E twice is an error", 1, 10, {0x12, 0xEE}, 1, 0, "0000", 2},
        {"BCD4 E is -2", 1, 10, {0x00, 0xE5}, 1, -1500, "-1500", 2},
        {"BCD4 B counts 11, text keeps four digits", 1, 10, {0x00, 0xB1}, 1, 11100, "1100", 2},
        {"BCD6 low hex digits count as they are", 1, 11, {0x0A, 0, 0}, 1, 10, "000010", 3},
        {"BCD12",
         1,
         14,
         {0x12, 0x90, 0x78, 0x56, 0x34, 0x12},
         1,
         123456789012LL,
         "123456789012",
         6},
        {"no data", 1, 0, {}, 1, 0, "", 0},
        {"selection", 1, 8, {}, 1, 0, "", 0},
        {"LVAR text reversed", 1, 13, {0x03, 'C', 'B', 'A'}, 1, 0, "ABC", 4},
        {"LVAR negative BCD", 1, 13, {0xD2, 0x34, 0x12}, 1, 0, "-1234", 3},
        {"LVAR positive BCD", 1, 13, {0xC1, 0x42}, 1, 0, "42", 2},
        {"LVAR binary as hex", 1, 13, {0xE2, 0xCD, 0xAB}, 1, 0, "ABCD", 3},
        {"LVAR F0h: 16 binary bytes",
         1,
         13,
         {0xF0, 0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03,
          0x02, 0x01},
         1,
         0,
         "0102030405060708090A0B0C0D0E0F10",
         17},
        {"LVAR FBh not decodable", 1, 13, {0xFB, 1, 2}, 1, 0, "<none>", 0},
        {"missing bytes", 1, 4, {1, 2, 3}, 1, 0, "<none>", 0},
        {"mode 2 BCD8", 0, 12, {0x12, 0x34, 0x56, 0x78}, 1, 12345678, "12345678", 4},
        {"mode 2 INT2", 0, 2, {0xFF, 0xFE}, 10, -20, "-20", 2},
        {"mode 2 LVAR text in order", 0, 13, {0x03, 'A', 'B', 'C'}, 1, 0, "ABC", 4},
        {"mode 2 LVAR BCD in order", 0, 13, {0xD2, 0x12, 0x34}, 1, 0, "-1234", 3},
        {"mode 2 REAL skipped", 0, 5, {0, 0, 0xC0, 0x3F}, 1, 0, "<none>", 4},
        {"mode 2 INT8 skipped", 0, 7, {1, 2, 3, 4, 5, 6, 7, 8}, 1, 0, "<none>", 8},
        {"mode 2 no data", 0, 0, {}, 1, 0, "<none>", 0},
        {"mode 2 missing bytes", 0, 12, {1, 2}, 1, 0, "<none>", 0},
    };
    MBTelegram t;
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A leading byte makes the field start at offset 1, which checks that the extractors read
        // from `pos` and not from the buffer start.
        const Bytes buf = Bytes{0xEE} + c.data; // the field starts at 1
        int pos = 1;
        int64_t value = c.multiplier;
        float real = -1;
        char* text = nullptr;
        int textLength = -1;
        t.InitDStruct(0);
        if (c.mode1)
            t.ExtractValueM1(c.code, buf.data(), static_cast<int>(buf.size()), &pos, &value, &real,
                             &text, &textLength);
        else
            t.ExtractValueM2(c.code, buf.data(), static_cast<int>(buf.size()), &pos, &value, &real,
                             &text, &textLength);
        EXPECT_EQ(c.value, value);
        EXPECT_EQ(c.text, text ? std::string(text) : "<none>");
        if (text && c.code % 8 != 0 && c.code != 15) {
            EXPECT_EQ(static_cast<int>(c.text.size()), textLength);
        }
        // A field that is missing or cannot be decoded leaves `pos` at 1. Mode 2 skips REAL and
        // INT8 without text but still moves past their bytes.
        EXPECT_EQ(1 + c.consumed, pos);
    }
}

// For code 5 the float, times the multiplier, goes to `real` and `value` is set to 0. The text
// uses exponent notation with three exponent digits: 1.5 times 10 gives "1.500000e+001".
TEST(ValueDecoding, RealsWithThreeDigitExponent) {
    struct {
        Bytes data;
        int64_t m;
        float value;
        const char* text;
    } const cases[] = {
        {{0x00, 0x00, 0xC0, 0x3F}, 1, 1.5f, "1.500000e+000"},
        {{0x00, 0x00, 0xC0, 0x3F}, 10, 15.0f, "1.500000e+001"},
        {{0x00, 0x00, 0x80, 0xBF}, 1, -1.0f, "-1.000000e+000"},
        {{0x00, 0x00, 0x00, 0x00}, 1, 0.0f, "0.000000e+000"},
        {{0xD7, 0xB3, 0x5D, 0x3F}, 1, 0.866025388f, "8.660254e-001"},
    };
    MBTelegram t;
    for (const auto& c : cases) {
        int pos = 0;
        int64_t value = c.m;
        float real = 0;
        char* text = nullptr;
        int len = 0;
        t.ExtractValueM1(5, c.data.data(), 4, &pos, &value, &real, &text, &len);
        EXPECT_FLOAT_EQ(c.value, real);
        EXPECT_EQ(0, value);
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ(c.text, text);
        EXPECT_EQ(4, pos);
    }
}

// `CheckBCDforHEX` only acts on BCD codes. For code 4 it reports the digit as handled and leaves
// `value` alone.
TEST(ValueDecoding, CheckBCDforHEXOnlyMarksHandledForOtherCodes) {
    MBTelegram t;
    const uint8_t b = 0xF5;
    int64_t value = 7;
    int error = 0, handled = 0, negative = 0;
    t.CheckBCDforHEX(4, &b, 0, &value, &error, &handled, &negative);
    EXPECT_EQ(1, handled);
    EXPECT_EQ(7, value);
    EXPECT_EQ(0, negative);
    // For BCD2 (code 9) the F nibble adds 0 and sets `negative`, and the low 5 is added to the 7
    // passed in.
    t.CheckBCDforHEX(9, &b, 0, &value, &error, &handled, &negative);
    EXPECT_EQ(12, value); // 7 + 5: the F counts 0 and marks the sign
    EXPECT_EQ(1, negative);
}

// A whole answer with the unit's factor folded into the value: the energy of
// an INT8 record in 10 Wh stays positive and exact.
TEST(ValueDecoding, FoldedFactorKeepsLargeIntegersExact) {
    // No fixture here, so globals are reset by hand before and after. Option 1 folds the unit's
    // factor into the value: the text is ten times the raw INT8 and goes beyond the 64-bit range,
    // so `IntValue` stops at INT64_MAX, while VIF 04h is rewritten to 03h.
    PelkaResetGlobals();
    PelkaOption.OnlyUnitsWithoutMultiplier = 1;
    MBTelegram t;
    Decode(t, VarFrame({0x07, 0x04, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x12}));
    ASSERT_EQ(1, t.RecordCount);
    EXPECT_EQ("13309273101138747060", TextOf(t.Records[0]));
    EXPECT_EQ(INT64_MAX, t.Records[0].IntValue);
    EXPECT_EQ(0x03, t.Records[0].VIB[0]); // Energy [Wh]
    PelkaResetGlobals();
}

// Dates and times through whole records, as the walk re-renders them.
TEST(ValueDecoding, DatesAndTimes) {
    // Whole records, so both the date typing and the walk's re-rendering are exercised. A date
    // without time ends in a space, and parts out of range show as dashes. A summer-time flag adds
    // a leading "S". A BCD field or a VIFE that is not a date keeps the plain value: 1F 1C as INT2
    // is 7199.
    PelkaResetGlobals();
    struct {
        const char* what;
        Bytes record;
        const char* text;
    } const cases[] = {
        {"type G", {0x02, 0x6C, 0x1F, 0x1C}, "31.12.2008 "},
        {"type G year 16", {0x02, 0x6C, 0x1F, 0x2C}, "31.12.2016 "},
        {"type G year 98", {0x02, 0x6C, 0x5F, 0xCC}, "31.12.1998 "},
        {"type G year above 99", {0x02, 0x6C, 0xFF, 0xFC}, "31.12.---- "},
        {"type G month 15", {0x02, 0x6C, 0x1F, 0x1F}, "31.--.2008 "},
        {"type F", {0x04, 0x6D, 0x1E, 0x0C, 0x0D, 0x15}, "13.05.2008 12:30"},
        {"type F day 0", {0x04, 0x6D, 0x1E, 0x0C, 0x00, 0x15}, "--.05.2008 12:30"},
        {"type F summer time", {0x04, 0x6D, 0x1E, 0x8C, 0x0D, 0x15}, "S13.05.2008 12:30"},
        {"type I", {0x06, 0x6D, 0x2D, 0x1E, 0x0C, 0x0D, 0x15, 0x00}, "13.05.2008 12:30:45"},
        {"type J", {0x03, 0x6D, 0x2D, 0x1E, 0x0C}, "12:30:45"},
        {"type J unknown parts", {0x03, 0x6D, 0x3F, 0x3F, 0x1F}, "--:--:--"},
        {"INT4 date of value 0 keeps its text", {0x04, 0x6D, 0, 0, 0, 0}, "0"},
        {"start of tariff", {0x02, 0xFD, 0x30, 0x1F, 0x1C}, "31.12.2008 "},
        {"VIFE begin of first", {0x02, 0x93, 0x6A, 0x1F, 0x1C}, "31.12.2008 "},
        {"VIFE end of last upper limit exceed", {0x02, 0x93, 0x4F, 0x1F, 0x1C}, "31.12.2008 "},
        {"VIFE start date/time of", {0x02, 0x93, 0x39, 0x1F, 0x1C}, "31.12.2008 "},
        {"BCD date code gives an empty text", {0x0A, 0x6C, 0x1F, 0x1C}, ""},
        {"no date VIFE", {0x02, 0x93, 0x3B, 0x1F, 0x1C}, "7199"},
        {"manufacturer VIF is never a date", {0x02, 0xFF, 0x6A, 0x1F, 0x1C}, "7199"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh telegram per case, with the fixture's option setting repeated because there is
        // no fixture.
        MBTelegram t;
        PelkaOption.OnlyUnitsWithoutMultiplier = 0;
        Decode(t, VarFrame(c.record));
        ASSERT_EQ(1, t.RecordCount);
        EXPECT_EQ(c.text, TextOf(t.Records[0]));
        // `ValueTextLength` must match the rendered text, trailing space included.
        EXPECT_EQ(static_cast<int>(std::string(c.text).size()), t.Records[0].ValueTextLength);
    }
    PelkaResetGlobals();
}

} // namespace
