// Whole answers: reception types, answer kinds by CI, headers, the fixed data
// structure, and what a telegram keeps from one answer to the next.
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <utility>

using namespace decode_test;

namespace {

class Answer : public ::testing::Test {
  protected:
    void SetUp() override {
        PelkaResetGlobals();
        PelkaOption.OnlyUnitsWithoutMultiplier = 0;
    }
    void TearDown() override { PelkaResetGlobals(); }
    MBTelegram t;
};

TEST_F(Answer, Construction) {
    EXPECT_EQ(4, t.AnswerType);
    EXPECT_EQ(MBL7_KIND_NONE, t.AnswerKind);
    EXPECT_STREQ("FFFFFFFFFFFF", t.CustomerLocation);
    EXPECT_STREQ("FFFFFFFFFFFF", t.CustomerNumber);
    EXPECT_STREQ("FFFFFFFF", t.FabricationNumber);
    EXPECT_STREQ("", t.ManufacturerText);
    EXPECT_EQ(nullptr, t.Frame);
    EXPECT_EQ(0, t.RecordCount);
    EXPECT_EQ(0, t.IsStartOfDR(0));
}

TEST_F(Answer, KindsByReceptionTypeAndCI) {
    const Bytes body = {0x2A, 0x10, 0x00, 0x00, 0x01, 0x02, 0x03};
    const struct {
        int type;
        uint8_t ci;
        Bytes frame;
        int kind, result;
    } cases[] = {
        {0, 0, {0xE5}, MBL7_KIND_SINGLE, 1},
        {5, 0, {0xA2}, MBL7_KIND_SINGLE, 1},
        {1, 0, {0x10, 0x5B, 0x01, 0x5C, 0x16}, MBL7_KIND_NONE, 0},
        {2, 0x72, LongFrame(0x08, 1, 0x72, {}), MBL7_KIND_NONE, 0},
        {4, 0, {}, MBL7_KIND_NONE, 0},
        {3, 0x70, LongFrame(0x08, 1, 0x70, body), MBL7_KIND_ERROR, 0},
        {3, 0x6E, LongFrame(0x08, 1, 0x6E, body), MBL7_KIND_ERROR_SHORT, 0},
        {3, 0x6F, LongFrame(0x08, 1, 0x6F, kLongHeader + body), MBL7_KIND_ERROR_LONG, 0},
        {3, 0x71, LongFrame(0x08, 1, 0x71, body), MBL7_KIND_ALARM, 0},
        {3, 0x74, LongFrame(0x08, 1, 0x74, body), MBL7_KIND_ALARM_SHORT, 0},
        {3, 0x75, LongFrame(0x08, 1, 0x75, kLongHeader + body), MBL7_KIND_ALARM_LONG, 0},
        {3, 0x7C, LongFrame(0x08, 1, 0x7C, body), MBL7_KIND_OBIS, 0},
        {3, 0x7F, LongFrame(0x08, 1, 0x7F, body), MBL7_KIND_OBIS, 0},
        {3, 0x72, VarFrame({0x01, 0x13, 0x05}), MBL7_KIND_VARIABLE_M1, 1},
        {3, 0x72, LongFrame(0x53, 1, 0x72, kLongHeader), MBL7_KIND_VARIABLE_M1, 0}, // not RSP_UD
        {3, 0x76, VarFrame({0x01, 0x13, 0x05}, 0x76), MBL7_KIND_VARIABLE_M2, 1},
        {3, 0x78, VarFrame({0x01, 0x13, 0x05}, 0x78), MBL7_KIND_VARIABLE_M1, 1},
        {3, 0x7A, LongFrame(0x08, 1, 0x7A, {0x2A, 0, 0, 0, 0x01, 0x13, 0x05}),
         MBL7_KIND_VARIABLE_M1, 1},
        {3, 0x78, LongFrame(0x08, 1, 0x78, {0x2F}), MBL7_KIND_NONE, 0},       // below 12 bytes
        {3, 0x73, LongFrame(0x08, 1, 0x73, Bytes(15, 0)), MBL7_KIND_NONE, 0}, // below 25 bytes
        {3, 0x51, LongFrame(0x08, 1, 0x51, body), MBL7_KIND_NONE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " CI " << std::hex << int(c.ci));
        const uint8_t cf = c.frame.size() > 6 ? c.frame[4] : 0;
        EXPECT_EQ(c.result, t.InterpretAnswer(c.type, cf, 1, c.ci, c.frame.data(),
                                              static_cast<int>(c.frame.size())));
        EXPECT_EQ(c.kind, t.AnswerKind);
        EXPECT_EQ(c.type, t.AnswerType);
        EXPECT_EQ(static_cast<int>(c.frame.size()), t.FrameLength); // kept for the hex views
    }
}

TEST_F(Answer, HeadersOfTheAnswerKinds) {
    Decode(t, VarFrame({0x01, 0x13, 0x05}));
    EXPECT_EQ(0x12345678u, t.Id);
    EXPECT_EQ(0x0443, t.Manufacturer);
    EXPECT_STREQ("ABC", t.ManufacturerText);
    EXPECT_EQ(1, t.Version);
    EXPECT_EQ(7, t.Medium);
    EXPECT_STREQ("Water", t.MediumText);
    EXPECT_EQ(0x2A, t.AccessNumber);
    EXPECT_EQ(0, t.StatusByte);

    Decode(t, LongFrame(0x08, 1, 0x7A, {0x2B, 0x04, 0x34, 0x12, 0x01, 0x13, 0x05}));
    EXPECT_EQ(0u, t.Id);
    EXPECT_STREQ("UNK", t.ManufacturerText);
    EXPECT_EQ(0x55CB, t.Manufacturer);
    EXPECT_EQ(0x2B, t.AccessNumber);
    EXPECT_EQ(0x04, t.StatusByte);
    EXPECT_EQ(0x1234, t.Signature);
    EXPECT_STREQ("Other", t.MediumText);

    Decode(t, VarFrame({0x01, 0x13, 0x05}, 0x78));
    EXPECT_EQ(0u, t.Id);
    EXPECT_STREQ("UNK", t.ManufacturerText);
    EXPECT_EQ(0, t.AccessNumber);
    EXPECT_EQ(1, t.IsStartOfDR(7));

    // Alarm with a long header but too short for all of it: what is missing stays 0.
    Decode(t, LongFrame(0x08, 1, 0x75, {0x78, 0x56, 0x34, 0x12, 0x43, 0x04}));
    EXPECT_EQ(MBL7_KIND_ALARM_LONG, t.AnswerKind);
    EXPECT_EQ(0x12345678u, t.Id);
    EXPECT_STREQ("ABC", t.ManufacturerText);
    EXPECT_EQ(0, t.Version);
    EXPECT_EQ(0, t.Signature);

    Decode(t, LongFrame(0x08, 1, 0x74, {0x2C, 0x10, 0x01, 0x02, 0xAA}));
    EXPECT_EQ(0x2C, t.AccessNumber);
    EXPECT_EQ(0x10, t.StatusByte);
    EXPECT_EQ(0x0201, t.Signature);
    EXPECT_STREQ("UNK", t.ManufacturerText);
}

TEST_F(Answer, ModeTwoAnswer) {
    Decode(t, VarFrame({0x04, 0x13, 0x00, 0x00, 0x01, 0x02}, 0x76));
    ASSERT_EQ(1, t.RecordCount);
    EXPECT_EQ(0x0102, t.Records[0].IntValue);
}

TEST_F(Answer, IdentificationTextsAreRemembered) {
    Decode(t, VarFrame({0x0C, 0x78, 0x21, 0x43, 0x65, 0x87,                      // fabrication
                        0x0E, 0xFD, 0x10, 0x12, 0x90, 0x78, 0x56, 0x34, 0x12,    // location
                        0x0E, 0xFD, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00})); // customer
    EXPECT_STREQ("87654321", t.FabricationNumber);
    EXPECT_STREQ("123456789012", t.CustomerLocation);
    EXPECT_STREQ("000000000001", t.CustomerNumber);
    // A later answer without them keeps them.
    Decode(t, VarFrame({0x01, 0x13, 0x05}));
    EXPECT_STREQ("87654321", t.FabricationNumber);
}

TEST_F(Answer, FlagsSurviveLaterAnswers) {
    Decode(t, LongFrame(0x28, 1, 0x72, kLongHeader + Bytes{0x1F})); // ACD and DIF 1Fh
    EXPECT_EQ(1, t.AccessDemand);
    EXPECT_EQ(1, t.MoreRecordsFollow);
    Decode(t, VarFrame({0x01, 0x13, 0x05}));
    EXPECT_EQ(1, t.AccessDemand);
    EXPECT_EQ(1, t.MoreRecordsFollow);
    EXPECT_EQ(1, t.RecordCount);
}

// Fixed structure: Id 12345678, access 2Ah, status, units 05 ([kWh], medium
// bits 0) and 3E (historic), counters 12345678 and 1, manufacturer data.
Bytes FixedFrame(uint8_t status, const Bytes& extra = {}, uint8_t ci = 0x73) {
    Bytes body = {0x78, 0x56, 0x34, 0x12, 0x2A, status, 0x05, 0xFE,
                  0x78, 0x56, 0x34, 0x12, 0x01, 0x00,   0x00, 0x00};
    if (ci == 0x77) {
        std::swap(body[0], body[3]);
        std::swap(body[1], body[2]);
        std::swap(body[8], body[11]);
        std::swap(body[9], body[10]);
        std::swap(body[12], body[15]);
        std::swap(body[13], body[14]);
    }
    return LongFrame(0x08, 1, ci, body + extra);
}

TEST_F(Answer, FixedStructure) {
    Decode(t, FixedFrame(0x00));
    EXPECT_EQ(MBL7_KIND_FIXED_M1, t.AnswerKind);
    EXPECT_EQ(0x12345678u, t.Id);
    EXPECT_STREQ("FIX", t.ManufacturerText);
    EXPECT_EQ(0xFE05, t.Signature);
    EXPECT_EQ(0x0C, t.Medium); // bits 6-7 of both unit bytes: 3 x 4 + 0
    EXPECT_STREQ("Hot_Water_M2", t.MediumText);
    ASSERT_EQ(2, t.RecordCount); // exactly 25 bytes
    EXPECT_EQ(12, t.Records[0].DataFieldCode);
    EXPECT_EQ(12345678, t.Records[0].IntValue);
    EXPECT_EQ("12345678", TextOf(t.Records[0]));
    EXPECT_EQ(Bytes({0x05}), VibOf(t.Records[0]));
    EXPECT_EQ(Bytes({0x3E}), VibOf(t.Records[1]));
    EXPECT_EQ(1, t.Records[1].IntValue);
    for (int p : {15, 19, 23}) // 23: the checksum of this 25-byte frame
        EXPECT_EQ(1, t.IsStartOfDR(p)) << p;
    EXPECT_EQ(0, t.IsStartOfDR(16));

    Decode(t, FixedFrame(0x01)); // binary counters
    EXPECT_EQ(4, t.Records[0].DataFieldCode);
    EXPECT_EQ(305419896, t.Records[0].IntValue);
    EXPECT_EQ("305419896", TextOf(t.Records[0]));

    Decode(t, FixedFrame(0x01, {1, 2, 3, 4, 5})); // 30 bytes: manufacturer data
    ASSERT_EQ(3, t.RecordCount);
    EXPECT_EQ(15, t.Records[2].SpecialDIF);
    EXPECT_EQ(5, t.Records[2].ValueTextLength);
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5}), Bytes(t.Records[2].ValueText, t.Records[2].ValueText + 5));
    EXPECT_EQ(1, t.IsStartOfDR(23));

    Decode(t, FixedFrame(0x01, {}, 0x77)); // most significant byte first
    EXPECT_EQ(MBL7_KIND_FIXED_M2, t.AnswerKind);
    EXPECT_EQ(0x12345678u, t.Id);
    EXPECT_EQ(305419896, t.Records[0].IntValue);
}

TEST_F(Answer, FixedStructureWithoutMultiplier) {
    PelkaOption.OnlyUnitsWithoutMultiplier = 1;
    Bytes f = FixedFrame(0x00);
    f[13] = 0x07; // 100 [kWh]
    f[23] = static_cast<uint8_t>(f[23] + 2);
    Decode(t, f);
    EXPECT_EQ(Bytes({0x05}), VibOf(t.Records[0]));
    EXPECT_EQ(1234567800, t.Records[0].IntValue);
    EXPECT_EQ(Bytes({0x3E}), VibOf(t.Records[1])); // historic keeps its code ...
    EXPECT_EQ(100, t.Records[1].IntValue);         // ... and takes the current factor
}

TEST_F(Answer, ReinterpretingTheTelegramsOwnFrame) {
    Decode(t, VarFrame({0x01, 0x13, 0x05, 0x02, 0x13, 0x06, 0x00}));
    PelkaLanguage = 1;
    t.InterpretAnswer(3, 0x08, 0x01, 0x72, t.Frame, t.FrameLength);
    ASSERT_EQ(2, t.RecordCount);
    EXPECT_EQ(6, t.Records[1].IntValue);
    EXPECT_STREQ("Wasser", t.MediumText);
}

TEST_F(Answer, FrameTakenFromInsideTheOwnCopy) {
    Decode(t, VarFrame({0x01, 0x13, 0x05}));
    const Bytes inner = VarFrame(Bytes(200, 0x2F)); // larger than the current copy
    // Put the frame behind the current copy's first bytes, as a caller might.
    Decode(t, Bytes{0xE5, 0xE5} + inner);
    const Bytes before(t.Frame + 2, t.Frame + t.FrameLength);
    t.InterpretAnswer(3, 0x08, 0x01, 0x72, t.Frame + 2, t.FrameLength - 2);
    EXPECT_EQ(before, Bytes(t.Frame, t.Frame + t.FrameLength));
    EXPECT_EQ(200, t.RecordCount);
}

// Decoding leaves the value texts to whoever asks: a search or a script that
// decides on the numbers does not pay for them, and the texts made later,
// stored or not, are those of the decoded fields.
TEST_F(Answer, ValueTextsAreMadeWhenAskedFor) {
    const Bytes records = {
        0x0C, 0x78, 0x78, 0x56, 0x34, 0x12, // fabrication number, BCD8
        0x02, 0x6C, 0x1F, 0x1C,             // date
        0x05, 0x13, 0x00, 0x00, 0xC0, 0x3F, // REAL4 1.5
        0x0D, 0x13, 0x03, 'c',  'b',  'a',  // ASCII, last character first
        0x00, 0x13,                         // no data
        0x0F, 0x01, 0x00, 0x02,             // manufacturer data
    };
    const Bytes frame = VarFrame(records);
    t.InterpretAnswer(3, frame[4], frame[5], frame[6], frame.data(),
                      static_cast<int>(frame.size()));
    ASSERT_EQ(6, t.RecordCount);
    EXPECT_STREQ("12345678", t.FabricationNumber); // the slave list's text needs no asking
    EXPECT_EQ(12345678, t.Records[0].IntValue);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(nullptr, t.Records[i].ValueText) << i;
    EXPECT_EQ(3, t.Records[5].ValueTextLength); // raw bytes are there from decoding on

    const struct {
        const char* text;
        int length;
    } want[] = {{"12345678", 8}, {"31.12.2008 ", 11}, {"1.500000e+000", 13}, {"abc", 3},
                {"", 1},         {"\x01", 3}};
    char buffer[MBL7_VALUE_TEXT_SIZE];
    int length = -1;
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(want[i].text, t.ValueTextOf(i, buffer, sizeof buffer, &length)) << i;
        EXPECT_EQ(want[i].length, length) << i;
    }
    char small[4];
    EXPECT_STREQ("1.5", t.ValueTextOf(2, small, sizeof small, &length));
    EXPECT_EQ(nullptr, t.ValueTextOf(6, buffer, sizeof buffer, &length));

    // A kept answer gives back its spare memory; its frame copy moves.
    t.ShrinkToFit();
    EXPECT_STREQ("abc", t.ValueTextOf(3, buffer, sizeof buffer, &length));
    t.MakeValueTexts();
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(nullptr, t.Records[i].ValueText) << i;
        EXPECT_STREQ(want[i].text, t.Records[i].ValueText) << i;
        EXPECT_EQ(want[i].length, t.Records[i].ValueTextLength) << i;
    }

    // Most significant byte first (CI 76h), into the same telegram.
    const Bytes m2 = VarFrame({0x0C, 0x13, 0x12, 0x34, 0x56, 0x78, 0x02, 0x13, 0xFF, 0xFE}, 0x76);
    t.InterpretAnswer(3, m2[4], m2[5], m2[6], m2.data(), static_cast<int>(m2.size()));
    ASSERT_EQ(2, t.RecordCount);
    EXPECT_EQ(nullptr, t.Records[0].ValueText);
    EXPECT_STREQ("12345678", t.ValueTextOf(0, buffer, sizeof buffer, &length));
    EXPECT_STREQ("-2", t.ValueTextOf(1, buffer, sizeof buffer, &length));
}

TEST_F(Answer, MovedTelegramKeepsItsRecords) {
    Decode(t, VarFrame({0x01, 0x13, 0x05}));
    MBTelegram u(std::move(t));
    ASSERT_EQ(1, u.RecordCount);
    EXPECT_EQ("5", TextOf(u.Records[0]));
    EXPECT_EQ(0, t.RecordCount);
    EXPECT_EQ(nullptr, t.Frame);
    t = std::move(u);
    EXPECT_EQ("5", TextOf(t.Records[0]));
}

TEST_F(Answer, RepeatedDecodingReusesTheTelegram) {
    // Many answers of different sizes into one telegram: every one decoded afresh.
    for (int n = 1; n < 40; n += 7) {
        Bytes records;
        for (int i = 0; i < n; ++i)
            records = records + Bytes{0x01, 0x13, static_cast<uint8_t>(i)};
        Decode(t, VarFrame(records));
        ASSERT_EQ(n, t.RecordCount);
        EXPECT_EQ(std::to_string(n - 1), TextOf(t.Records[n - 1]));
    }
}

// Everything a kept answer shows: records with their VIB bytes and texts,
// the frame, and the record starts the hexadecimal views ask for.
std::string Shown(MBTelegram& t) {
    std::string s =
        std::to_string(t.AnswerKind) + " " + t.ManufacturerText + " " + std::to_string(t.Id) + "\n";
    for (int i = 0; i < t.RecordCount; ++i) {
        const DStruct& r = t.Records[i];
        s += std::to_string(r.DataFieldCode) + " " + std::to_string(r.StorageNumber) + " " +
             std::to_string(r.IntValue) + " " + std::to_string(r.Status) + " [";
        for (const uint8_t b : VibOf(r))
            s += std::to_string(b) + ",";
        s += "] '" + (r.ValueText ? std::string(r.ValueText, r.ValueTextLength) : "-") + "'\n";
    }
    for (int i = 0; i < t.FrameLength; ++i)
        s += std::to_string(t.Frame[i]) + (t.IsStartOfDR(i) ? "*" : "") + " ";
    return s;
}

TEST_F(Answer, ShrunkTelegramShowsTheSameAndDecodesAfresh) {
    // Texts that fill several buffer blocks, a plain-text VIB, a string
    // record, and bytes that no record reads; decoded after a larger answer
    // so that every buffer has room to spare.
    Bytes many;
    for (int i = 0; i < 60; ++i)
        many = many + Bytes{0x0C, 0x13, static_cast<uint8_t>(i), 0x12, 0x34, 0x56};
    const Bytes kept = many + Bytes{0x01, 0x7C, 0x03, 'h', 'g', 'm', 0x07} +
                       Bytes{0x0D, 0x13, 0x04, 'd', 'c', 'b', 'a'} + Bytes{0x04, 0x13, 0x01};
    const Bytes next =
        VarFrame({0x04, 0x13, 0x01, 0x02, 0x03, 0x04, 0x0D, 0xFD, 0x11, 0x02, 'y', 'x'});
    for (const bool larger : {false, true}) {
        SCOPED_TRACE(larger ? "after a larger answer" : "fresh");
        MBTelegram u;
        if (larger) Decode(u, VarFrame(many + many + many));
        Decode(u, VarFrame(kept));
        const std::string before = Shown(u);
        u.ShrinkToFit();
        EXPECT_EQ(before, Shown(u));
        u.ShrinkToFit();
        EXPECT_EQ(before, Shown(u));
        Decode(u, next);
        MBTelegram fresh;
        Decode(fresh, next);
        EXPECT_EQ(Shown(fresh), Shown(u));
    }
}

} // namespace
