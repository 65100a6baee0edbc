// Widget-free decisions of the transaction engine and the hex entry rules.
#include "base/HexInput.h"
#include "engine/Engine.h"

#include <gtest/gtest.h>
#include <optional>

using namespace quarn;

// ReadHexPair looks only at the first two characters and fails only on empty text. A lone digit
// becomes the low nibble under an F ("5" gives 0xF5), a non-hex character counts as F ("G4" gives
// 0xF4, "-" gives 0xFF), and anything after the second character is ignored ("1234" gives 0x12).
TEST(HexInput, ReadHexPairIsLenient) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"", false, 0},     {"5", true, 0xF5},  {"a", true, 0xFA},  {"12", true, 0x12},
        {"ab", true, 0xAB}, {"G4", true, 0xF4}, {"ff", true, 0xFF}, {"1234", true, 0x12},
        {"-", true, 0xFF},  {"0f", true, 0x0F},
    };
    for (const Case& c : cases) {
        uint8_t v = 0;
        EXPECT_EQ(ReadHexPair(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(HexInput, NormalizeFields) {
    struct Case {
        const char* text;
        int pad;
        const char* expected;
    } cases[] = {
        {"1234", 8, "1234FFFF"},
        {"12G4", 8, "1200FFFF"},
        {" ab ", 4, "ABFF"},
        {"", 2, "FF"},
        {"", 0, "00"},
        {"5", 0, "F5"},
        {"7", 0, "F7"},
        {"1G", 2, "1F"},
        {"123456789", 8, "12345678"},
        {"abc", 12, "ABCFFFFFFFFF"},
    };
    // NormalizeHexField upper-cases the text, drops spaces and pads with F up to pad characters,
    // and it cuts longer input ("123456789" gives "12345678"). With pad 0, an empty field becomes
    // "00" and a single digit gets an F in front.
    for (const Case& c : cases)
        EXPECT_EQ(NormalizeHexField(c.text, c.pad), c.expected) << '"' << c.text << '"';
}

// SND_NKE always prints C=40 with two spaces after the colon. Other texts print C and A as two
// upper-case hex digits, and SendHexText follows every byte with a space. SndUdText adds the DIF
// part only when its flag is set, and with empty data it still prints "Data=".
TEST(EngineText, RequestTexts) {
    EXPECT_EQ(SndNkeText(1), "SND_NKE:  C=40  A=01");
    EXPECT_EQ(ReqUdText(RequestKind::ReqUd2, 0x7B, 1), "REQ_UD2: C=7B A=01");
    EXPECT_EQ(ReqUdText(RequestKind::ReqUd1, 0x5A, 0xFE), "REQ_UD1: C=5A A=FE");
    const uint8_t raw[] = {0x10, 0x5b, 0x01};
    EXPECT_EQ(SendHexText(raw, 3), "Send Hex: 10 5B 01 ");
    EXPECT_EQ(SndUdText(0x73, 5, "51", true, "0F", "01 02"),
              "SND_UD  : C=73 A=05  CI=51  DIF=0F  Data=01 02");
    EXPECT_EQ(SndUdText(0x53, 5, "51", false, "0F", ""), "SND_UD  : C=53 A=05  CI=51  Data=");
}

TEST(EngineText, SelectionByteOrderAndText) {
    SelectionFields f;
    f.id = "12345678";
    f.manufacturer = "2C2D";
    f.generation = "01";
    f.medium = "07";
    // Mode 0 writes the ID and manufacturer bytes reversed, and mode 1 keeps them in the order
    // typed. Generation and medium are single bytes either way.
    EXPECT_EQ(SelectionData(f, 0), std::string("\x78\x56\x34\x12\x2D\x2C\x01\x07", 8));
    EXPECT_EQ(SelectionData(f, 1), std::string("\x12\x34\x56\x78\x2C\x2D\x01\x07", 8));
    EXPECT_EQ(SelectionText(0x53, 253, f, 2),
              "Select  : C=53 A=FD  CI=51  ID=12345678  Man=2C2D  Gen=01  Med=07");
    // The CI field is 0x51 for mode 2 and 0x52 for modes 9 and 1, as the last text shows.
    EXPECT_EQ(SelectionCI(2), 0x51);
    EXPECT_EQ(SelectionCI(9), 0x52);

    // A checked fabrication number adds 6 bytes after the first 8, 14 in all, with its digits
    // again in reversed byte order.
    f.fabricationChecked = true;
    f.fabrication = "00000042";
    EXPECT_EQ(SelectionData(f, 0).size(), 14u);
    EXPECT_EQ(SelectionData(f, 0).substr(8), std::string("\x0C\x78\x42\x00\x00\x00", 6));

    // The customer address brings the length to 17. Adding the customer number makes 26, and the
    // ID part turns into eight 0xFF bytes.
    f.customerAddressChecked = true;
    f.customerAddress = "112233445566";
    EXPECT_EQ(SelectionData(f, 0).size(), 17u);
    f.customerNumberChecked = true;
    std::string both = SelectionData(f, 0);
    ASSERT_EQ(both.size(), 26u);
    EXPECT_EQ(both.substr(0, 8), std::string(8, '\xFF'));
    EXPECT_EQ(both.substr(8, 4), std::string("\x06\xFD\x10\x66", 4));
    EXPECT_EQ(SelectionText(0x53, 253, f, 1),
              "Select  : C=53 A=FD  CI=52  CustAddr=112233445566  CustNo=FFFFFFFFFFFF");
}

TEST(EngineDecision, IconsAndAddresses) {
    // An error text gives kErrorIcon only when the third argument is true, except for "ERROR from
    // device", which does so even when it is false.
    EXPECT_EQ(LineIcon(0, "Timeout ERROR", true), -1);
    EXPECT_EQ(LineIcon(1, "E5", false), 0);
    EXPECT_EQ(LineIcon(3, "E5", false), 2);
    EXPECT_EQ(LineIcon(7, "E5", false), 2);
    EXPECT_EQ(LineIcon(3, "Timeout ERROR", true), kErrorIcon);
    EXPECT_EQ(LineIcon(1, "Checksum, Lengthbyte ERROR", true), kErrorIcon);
    EXPECT_EQ(LineIcon(2, "ERROR from device", false), kErrorIcon);
    EXPECT_EQ(LineIcon(1, "Timeout ERROR", false), 0); // broadcast: no answer expected
    // Values outside 0–255 map to 254, while 255 passes through.
    EXPECT_EQ(FrameAddress(-1), 254);
    EXPECT_EQ(FrameAddress(256), 254);
    EXPECT_EQ(FrameAddress(255), 255);
}

TEST(EngineDecision, AnswerStep) {
    // At attempt 1 of 3 the step retries, and at attempt 3 it fails. Changing the first argument
    // from 4 to 3, or the second from 1 to 255, turns the same call into Success.
    EXPECT_EQ(DecideAnswer(4, 1, 1, 3, false), AnswerOutcome::Retry);
    EXPECT_EQ(DecideAnswer(4, 1, 3, 3, false), AnswerOutcome::Failure);
    EXPECT_EQ(DecideAnswer(4, 1, 1, 3, true), AnswerOutcome::Failure);  // Break: no retry
    EXPECT_EQ(DecideAnswer(4, 1, 1, 0, false), AnswerOutcome::Failure); // 0 = one attempt
    EXPECT_EQ(DecideAnswer(4, 255, 1, 3, false), AnswerOutcome::Success);
    EXPECT_EQ(DecideAnswer(3, 1, 1, 3, false), AnswerOutcome::Success);
}

// The engine's own follow-ups: every REQ_UD1/REQ_UD2 whoever armed it, no
// other kind (what follows a search's REQ_UD2 is the search's to decide).
TEST(EngineDecision, FollowUps) {
    // Each case gives the request kind, success, Break, the answer's more-data and ACD flags, the
    // two options that allow following them, and the expected follow-up kind or none.
    const std::optional<RequestKind> none;
    const RequestKind ud1 = RequestKind::ReqUd1, ud2 = RequestKind::ReqUd2;
    struct Case {
        RequestKind kind;
        bool ok, brk, more, acd, optMore, optAcd;
        std::optional<RequestKind> next;
    } cases[] = {
        {ud2, true, false, true, false, true, false, ud2},
        {ud2, true, false, false, true, true, true, ud1},
        {ud2, true, false, true, true, true, true, ud2}, // both: same kind again
        {ud1, true, false, true, false, true, true, ud1},
        {ud2, true, false, true, true, false, true, ud1}, // DIF option off: only the ACD poll
        {ud2, true, false, true, false, false, true, none},
        {ud2, false, false, true, true, true, true, none}, // failed
        {ud2, true, true, true, false, true, true, none},  // Break
        {RequestKind::SndNke, true, false, true, true, true, true, none},
        {RequestKind::SearchReqUd2, true, false, true, true, true, true, none},
        {RequestKind::RepeatReqUd2, true, false, true, true, true, true, none},
    };
    // More data with its option on repeats the same kind. ACD with its option on asks for REQ_UD1
    // when no repeat is due. Failure, Break and any kind other than REQ_UD1 or REQ_UD2 give none.
    for (const Case& c : cases) {
        EXPECT_EQ(FollowUpKind(c.kind, c.ok, c.brk, c.more, c.acd, c.optMore, c.optAcd), c.next)
            << static_cast<int>(c.kind) << " ok=" << c.ok << " brk=" << c.brk << " more=" << c.more
            << " acd=" << c.acd;
    }
}
