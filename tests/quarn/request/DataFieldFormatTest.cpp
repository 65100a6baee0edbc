/*
 * Tests ParseDataField, which appends the bytes for a field typed in one data format to a buffer
 * and returns the text the field should then show. It also tests DataFieldTextForFormat, which
 * fills a date or time field from a std::tm. Each table row goes through Check, which compares
 * both the bytes and the shown text. Other tests cover the 252-byte limit, the fixed-capacity
 * array overload and locale independence.
 */
#include "request/DataFieldFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <vector>

using namespace quarn;

namespace {

// One row: a format index, the typed text, the bytes expected in an empty buffer, and the
// normalised text expected back.
struct Case {
    int format;
    const char* input;
    std::vector<uint8_t> bytes;
    const char* shown;
};

// Starting from an empty vector makes the written bytes the whole result. The format also indexes
// kDataFieldFormatNames for the failure message, so it must be a valid index.
void Check(const Case& c) {
    std::vector<uint8_t> data;
    const std::string shown = ParseDataField(c.format, c.input, data);
    EXPECT_EQ(data, c.bytes) << kDataFieldFormatNames[c.format] << " '" << c.input << "'";
    EXPECT_EQ(shown, c.shown) << kDataFieldFormatNames[c.format] << " '" << c.input << "'";
}

} // namespace

TEST(DataFieldFormat, HexAndAscii) {
    // HEX reads digits in pairs and skips other characters; a lone last digit is a low half, so
    // "abc" gives AB 0C. ASC writes a length byte, then the trimmed characters in reverse, so
    // "ABC" gives 03 43 42 41 and empty text gives just 00.
    const Case cases[] = {
        {kFormatHex, "1 23 a", {0x01, 0x23, 0x0A}, "01 23 0A "},
        {kFormatHex, "  0c13zz7", {0x0C, 0x13, 0x07}, "0C 13 07 "},
        {kFormatHex, "abc", {0xAB, 0x0C}, "AB 0C "},
        {kFormatHex, "", {}, ""},
        {kFormatAsc, "ABC", {0x03, 0x43, 0x42, 0x41}, "ABC"},
        {kFormatAsc, "  x ", {0x01, 'x'}, "x"},
        {kFormatAsc, "", {0x00}, ""},
    };
    for (const Case& c : cases)
        Check(c);
}

TEST(DataFieldFormat, IntegersKeepTheirLowBytes) {
    // Values are written little-endian and cut to the width. For example, I1 "300" keeps 0x2C of
    // 0x012C and shows 44. Parsing stops at the first non-digit, as with "-300xyz", and I8
    // saturates at the 64-bit maximum.
    const Case cases[] = {
        {kFormatI2, "300", {0x2C, 0x01}, "300"},
        {kFormatI1, "300", {0x2C}, "44"},
        {kFormatI1, "-1", {0xFF}, "-1"},
        {kFormatI1, "-200", {0x38}, "-200"},
        {kFormatI2, "-300xyz", {0xD4, 0xFE}, "-300"},
        {kFormatI3, "abc", {0, 0, 0}, "0"},
        {kFormatI4, "4294967295", {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {kFormatI6, "-1", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
        {kFormatI8,
         "99999999999999999999",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
         "9223372036854775807"},
        {kFormatI8, "-9223372036854775808", {0, 0, 0, 0, 0, 0, 0, 0x80}, "-9223372036854775808"},
    };
    for (const Case& c : cases)
        Check(c);
}

TEST(DataFieldFormat, BcdDigitsFromTheEnd) {
    // Only the last run of digits counts, filled from the right with zeros, low pair first. B4
    // "12" becomes 0012, stored as 12 00, and B2 "98765" keeps 65.
    const Case cases[] = {
        {kFormatB4, "12", {0x12, 0x00}, "0012"},
        {kFormatB2, "1x5", {0x05}, "05"},
        {kFormatB2, "98765", {0x65}, "65"},
        {kFormatB8, "12345678", {0x78, 0x56, 0x34, 0x12}, "12345678"},
        {kFormatB12, "-1", {0x01, 0, 0, 0, 0, 0}, "000000000001"},
        {kFormatB6, "", {0, 0, 0}, "000000"},
    };
    for (const Case& c : cases)
        Check(c);
}

TEST(DataFieldFormat, RealIsSinglePrecision) {
    // R4 is a little-endian IEEE single, so 1.5 = 0x3FC00000. 1e300 overflows to infinity,
    // 0x7F800000, and the text shows six decimals.
    const Case cases[] = {
        {kFormatR4, "1.5", {0x00, 0x00, 0xC0, 0x3F}, "1.500000"},
        {kFormatR4, "-2", {0x00, 0x00, 0x00, 0xC0}, "-2.000000"},
        {kFormatR4, "x", {0, 0, 0, 0}, "0.000000"},
        {kFormatR4, "1e300", {0x00, 0x00, 0x80, 0x7F}, "inf"},
        {kFormatR4,
         "3.4028235e38",
         {0xFF, 0xFF, 0x7F, 0x7F},
         "340282346638528859811704183484516925440.000000"},
    };
    for (const Case& c : cases)
        Check(c);
    // The decimal point does not depend on the user's locale.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
        Check(cases[0]);
        std::setlocale(LC_ALL, "C");
    }
}

TEST(DataFieldFormat, DatesAndTimes) {
    // Any punctuation separates fields, and an "S" mark sets 0x80 in the hour byte. Years outside
    // the accepted range and invalid days, hours or months fall back to 01.01.97 12:00, with bytes
    // 00 0C 21 C1.
    const Case cases[] = {
        {kFormatDateTime, "S 31.12.12 23:59", {0x3B, 0x97, 0x9F, 0x1C}, "S 31.12.12 23:59"},
        {kFormatDateTime, "31.12.08 23:59", {0x3B, 0x17, 0x1F, 0x1C}, "31.12.08 23:59"},
        {kFormatDateTime, "1,2;2024 7:5", {0x05, 0x07, 0x01, 0x32}, "01.02.24 07:05"},
        {kFormatDateTime, "s1.1.1999 0:0", {0x00, 0x80, 0x61, 0xC1}, "S 01.01.99 00:00"},
        {kFormatDateTime, "32.12.12 10:00", {0x00, 0x0C, 0x21, 0xC1}, "01.01.97 12:00"},
        {kFormatDateTime, "31.12.12 24:00", {0x00, 0x0C, 0x21, 0xC1}, "01.01.97 12:00"},
        {kFormatDateTime, "31.12.12", {0x00, 0x0C, 0x21, 0xC1}, "01.01.97 12:00"},
        {kFormatDateTime, "S", {0x00, 0x0C, 0x21, 0xC1}, "01.01.97 12:00"},
        {kFormatDate, "31.12.2012", {0x9F, 0x1C}, "31.12.12"},
        {kFormatDate, "S 01.01.97", {0x21, 0xC1}, "01.01.97"}, // mark dropped
        {kFormatDate, "1.13.12", {0x21, 0xC1}, "01.01.97"},
        {kFormatDate, "1.1.1900", {0x21, 0xC1}, "01.01.97"},
        {kFormatDate, "1.1.2100", {0x21, 0xC1}, "01.01.97"},
        {kFormatDate, "15.6.2099", {0x6F, 0xC6}, "15.06.99"},
        {kFormatDate, "", {0x21, 0xC1}, "01.01.97"},
    };
    for (const Case& c : cases)
        Check(c);
}

TEST(DataFieldFormat, LimitOf252BytesAndCapacity) {
    // After a 250-byte predefined command HEX adds two bytes, ASC a length
    // byte and one character (the length byte counts what follows).
    std::vector<uint8_t> data(250, 0xEE);
    // With 250 bytes already present, only two more fit under 252, so two of the four HEX bytes
    // are kept.
    EXPECT_EQ(ParseDataField(kFormatHex, "01 02 03 04", data), "01 02 ");
    EXPECT_EQ(data.size(), 252u);
    data.assign(250, 0xEE);
    ParseDataField(kFormatAsc, "XYZ", data);
    ASSERT_EQ(data.size(), 252u);
    EXPECT_EQ(data[250], 1);
    EXPECT_EQ(data[251], 'X');
    data.assign(252, 0xEE);
    ParseDataField(kFormatAsc, "XYZ", data);
    EXPECT_EQ(data.size(), 252u);
    // Other formats are not limited, but never write past the buffer.
    data.assign(252, 0xEE);
    ParseDataField(kFormatI4, "1", data);
    // I4 ignores the limit and grows 252 to 256.
    EXPECT_EQ(data.size(), 256u);

    uint8_t buffer[3] = {};
    int length = 1;
    // The array overload stops at the capacity: starting at length 1, I8 writes two of its eight
    // bytes.
    ParseDataField(kFormatI8, "-1", buffer, length, 3);
    EXPECT_EQ(length, 3);
    length = 0;
    ParseDataField(kFormatAsc, "long text", buffer, length, 3);
    EXPECT_EQ(length, 3);
    // ASC fits its length byte plus two characters, so the length byte counts 2.
    EXPECT_EQ(buffer[0], 2);

    std::vector<uint8_t> none;
    // An unknown format returns the text untouched and writes nothing.
    EXPECT_EQ(ParseDataField(99, " as is ", none), " as is ");
    EXPECT_TRUE(none.empty());
}

TEST(DataFieldFormat, FormatChangeFillsDateAndTime) {
    // tm_mon counts from zero and tm_year from 1900, so this is 05.03.26.
    std::tm t{};
    t.tm_mday = 5;
    t.tm_mon = 2;
    t.tm_year = 126;
    t.tm_hour = 7;
    t.tm_min = 9;
    EXPECT_EQ(DataFieldTextForFormat(kFormatDateTime, t), "05.03.26 07:09");
    EXPECT_EQ(DataFieldTextForFormat(kFormatDate, t), "05.03.26");
    EXPECT_EQ(DataFieldTextForFormat(kFormatHex, t), "");
    // The filled text parses back to the same date.
    std::vector<uint8_t> data;
    EXPECT_EQ(ParseDataField(kFormatDateTime, DataFieldTextForFormat(kFormatDateTime, t), data),
              "05.03.26 07:09");
}
