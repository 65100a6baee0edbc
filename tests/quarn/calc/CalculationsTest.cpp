// The conversions of the calculations window: what one field shows for what
// the user typed into the other.
#include "calc/Calculations.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace quarn::calc;

namespace {

struct Case {
    const char* in;
    const char* out;
};

TEST(Calculations, ManufacturerBothWays) {
    const Case toHex[] = {
        {"ABC", "0443"},
        {"ABCD", "0443"}, // cut to three letters
        {"ZZZ", "6B5A"},  // the highest letters
        {"AB", "0420"},   // a blank stands in for the third letter
    };
    for (const Case& c : toHex)
        EXPECT_EQ(ManufacturerHexFromText(c.in), c.out) << c.in;

    const Case toText[] = {
        {"0443", "ABC"}, {"8443", "ABC"}, // bit 15 is no part of the letters
        {"04a3", "AEC"},                  // lower-case digits
        {"6B5A", "ZZZ"}, {"04", "A@@"},   // "0" added up to four digits: 0400h
        {"0G43", ""},                     // not hexadecimal: no letters
        {"04 3", ""},    {"", "@@@"},
    };
    for (const Case& c : toText)
        EXPECT_EQ(ManufacturerTextFromHex(c.in), c.out) << c.in;
}

TEST(Calculations, TypeFDateToBytes) {
    const Case cases[] = {
        {"31.12.08 23:59", "3B 17 1F 1C"},
        {"S31.12.08 23:59", "3B 97 1F 1C"}, // summer time, the mark in front
        {"31.12.08 23:59s", "3B 97 1F 1C"}, // ... or anywhere, either case
        {"31.12.08 i23:59", "BB 17 1F 1C"}, // invalid
        {"SI31.12.08 23:59", "BB 97 1F 1C"},
        {"", "00 00 01 01"}, // day and month default to 1
        {"01.01.97 12:00", "00 0C 21 C1"},
        {"15.06.99", "00 00 6F C6"},        // time missing
        {"31.12.0823:59", "00 00 1F 0C"},   // year 823 out of range, then no time
        {"31.12.08   7:5", "05 07 1F 1C"},  // any blanks before the time, one digit
        {"32.13.100 24:60", "00 00 01 01"}, // every part out of range
        {"15.x6.08 10:30", "00 00 0F 01"},  // reading stops at the first bad part
        {"99999999999999999999.05.08 10:30", "1E 0A 01 15"},
        {"-5.05.08 10:30", "1E 0A 01 15"},
        {"14.12.2026 10:30", "1E 0A 4E 3C"}, // a four-digit year, as the data field takes it
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateFHexFromText(c.in), c.out) << c.in;
}

TEST(Calculations, TypeFBytesToDate) {
    const Case cases[] = {
        {"00 0C 21 C1", "01.01.97 12:00"},
        {"000C21C1", "01.01.97 12:00"}, // blanks are optional
        {"3b 17 1f 1c", "31.12.08 23:59"},
        {"3B 97 1F 1C", "S31.12.08 23:59"},
        {"BB 17 1F 1C", "I31.12.08 23:59"},
        {"BB 97 1F 1C", "SI31.12.08 23:59"},
        {"3F 1F 00 F0", "--.--.-- --:--"}, // every part at its "none" value
        {"3B 17", "--.--.00 23:59"},       // "0" added up to eight digits
        {"", "--.--.00 00:00"},
        {"3X 17 1F 1C", ""},                 // not hexadecimal: the date empties
        {"3B 17 1F 1C 5", "31.12.08 23:59"}, // more than four bytes: the rest ignored
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateFTextFromHex(c.in), c.out) << c.in;
}

TEST(Calculations, TypeGBothWays) {
    const Case toHex[] = {
        {"31.12.08", "1F 1C"},   {"01.01.97", "21 C1"},   {"", "01 01"},
        {"0.0.100", "01 01"},    {"S31.12.08", "01 01"},  // no marks in type G
        {"14.12.1999", "6E CC"}, {"14.12.2100", "0E 0C"}, // 1901 ... 2099 only
    };
    for (const Case& c : toHex)
        EXPECT_EQ(DateGHexFromText(c.in), c.out) << c.in;
    const Case toText[] = {
        {"1F 1C", "31.12.08"}, {"21C1", "01.01.97"}, {"00 F0", "--.--.--"},
        {"1F", "31.--.00"},    {"1G 1C", ""},
    };
    for (const Case& c : toText)
        EXPECT_EQ(DateGTextFromHex(c.in), c.out) << c.in;
}

// Every valid date (and a spread of times) comes back as it was typed.
TEST(Calculations, EveryValidDateSurvivesTheRoundTrip) {
    char text[32];
    for (int year = 0; year <= 99; ++year)
        for (int month = 1; month <= 12; ++month)
            for (int day = 1; day <= 31; ++day) {
                std::snprintf(text, sizeof text, "%02d.%02d.%02d", day, month, year);
                ASSERT_EQ(DateGTextFromHex(DateGHexFromText(text)), text);
                const int hour = (day * 7 + year) % 24, minute = (month * 13 + year) % 60;
                std::snprintf(text, sizeof text, "%s%02d.%02d.%02d %02d:%02d", day % 2 ? "S" : "",
                              day, month, year, hour, minute);
                ASSERT_EQ(DateFTextFromHex(DateFHexFromText(text)), text);
            }
}

struct DesVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published DES vectors (FIPS 81 and the classic worked examples), as in the
// library's own cipher tests.
constexpr DesVector kDesVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
    {"3000000000000000", "1000000000000001", "958E6E627A05557B"},
    {"0123456789ABCDEF", "1111111111111111", "17668DFC7292532D"},
};

TEST(Calculations, DesBlockAgainstPublishedVectors) {
    const char* zero = "0000000000000000";
    for (const DesVector& v : kDesVectors) {
        SCOPED_TRACE(v.key);
        EXPECT_EQ(DesBlockText(true, v.key, zero, v.plain), v.cipher);
        EXPECT_EQ(DesBlockText(false, v.key, zero, v.cipher), v.plain);
    }
}

TEST(Calculations, DesBlockWithIvAndUntidyFields) {
    // The IV is XORed into the data before encrypting and after decrypting:
    // 0123456789ABCDEF = 1032547698BADCFE XOR 1111111111111111.
    EXPECT_EQ(DesBlockText(true, "133457799BBCDFF1", "1111111111111111", "1032547698BADCFE"),
              "85E813540F0AB405");
    EXPECT_EQ(DesBlockText(false, "133457799BBCDFF1", "1111111111111111", "85E813540F0AB405"),
              "1032547698BADCFE");
    // Read as the fields show them after leaving: the first 16 characters,
    // blanks dropped, F filled in (an empty field is all F).
    EXPECT_EQ(DesBlockText(true, "13 34 57 79 9b bc df f1", "", "0123456789abcdef"),
              DesBlockText(true, "133457799BBFFFFF", "FFFFFFFFFFFFFFFF", "0123456789ABCDEF"));
    EXPECT_EQ(DesBlockText(true, "", "0", "0000000000000000"),
              DesBlockText(true, "FFFFFFFFFFFFFFFF", "0FFFFFFFFFFFFFFF", "0000000000000000"));
    EXPECT_EQ(DesBlockText(true, "", "00000000000000000000", ""), "7359B2163E4EDC58");

    const Case normalised[] = {
        {"", "FFFFFFFFFFFFFFFF"},
        {"12 34-zz", "1234FFFFFFFFFFFF"},
        {"0123456789abcdef0123", "0123456789ABCDEF"},
        {"äöü1", "1FFFFFFFFFFFFFFF"},
    };
    for (const Case& c : normalised)
        EXPECT_EQ(NormaliseBlockText(c.in), c.out) << c.in;
}

TEST(Calculations, MediumListsInBothLanguages) {
    const auto fixedEn = MediumItems(false, 0), variableEn = MediumItems(true, 0);
    const auto variableDe = MediumItems(true, 1);
    ASSERT_EQ(fixedEn.size(), 16u);
    ASSERT_EQ(variableEn.size(), 64u);
    EXPECT_EQ(fixedEn[0], "00     Other");
    EXPECT_EQ(fixedEn[7], "07     Water");
    EXPECT_EQ(fixedEn[6], "06     Hot_Water");
    EXPECT_EQ(variableEn[6], "06     Warm_Water");
    EXPECT_EQ(variableDe[4], "04     Wärme_(Rücklauf)");
    EXPECT_EQ(variableDe[0x3F].substr(0, 7), "3F     ");
    // A language outside the slots reads as English.
    EXPECT_EQ(MediumItems(true, 7), variableEn);
}

} // namespace
