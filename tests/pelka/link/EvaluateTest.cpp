// Classification of received bytes by the evaluation step, envelopes, text
// commands, and the error-bit texts.
#include "LinkTestSupport.h"

#include <string>

namespace {

// Short aliases for the error bits keep each row of the table compact; a case's errors are checked
// ORed with the parity bit that the test sets first.
constexpr uint16_t kNone = 0;
constexpr uint16_t kChecksum = MBL1_ERR_CHECKSUM;
constexpr uint16_t kStart = MBL1_ERR_STARTSIGN;
constexpr uint16_t kLength = MBL1_ERR_LENGTHBYTE;
constexpr uint16_t kStop = MBL1_ERR_STOPSIGN;
constexpr uint16_t kUnexpected = MBL1_ERR_UNEXPECTED;
constexpr bool kFraming = true; // evaluated in CPU-repeater work

// Builds a frame whose length does not fit one byte. L = dataBytes + 3 covers C, A and CI plus the
// data. L is written twice as a little-endian 16-bit value between two D8h start bytes. For 260
// data bytes, L = 263 = 0107h, so positions 1..4 read 07 01 07 01 and the frame is 271 bytes. The
// checksum adds, modulo 256, everything from C (index 6) through the last data byte, followed by
// stop byte 16h.
Bytes ExtendedFrame(size_t dataBytes) {
    const unsigned L = static_cast<unsigned>(dataBytes) + 3;
    Bytes f = {0xD8,
               static_cast<uint8_t>(L),
               static_cast<uint8_t>(L >> 8),
               static_cast<uint8_t>(L),
               static_cast<uint8_t>(L >> 8),
               0xD8,
               0x08,
               0x02,
               0x72};
    for (size_t i = 0; i < dataBytes; ++i)
        f.push_back(static_cast<uint8_t>(i));
    uint8_t cs = 0;
    for (size_t i = 6; i < f.size(); ++i)
        cs = static_cast<uint8_t>(cs + f[i]);
    f.push_back(cs);
    f.push_back(0x16);
    return f;
}

// Takes the frame by value, so shared constants such as kShort stay intact; pos must lie inside
// the frame.
Bytes With(Bytes f, size_t pos, uint8_t value) {
    f[pos] = value;
    return f;
}

// Short frame: start 10h, C 7Bh, A 01h, checksum 7Ch = 7Bh + 01h, stop 16h.
const Bytes kShort = {0x10, 0x7B, 0x01, 0x7C, 0x16};
// Control frame with L = 3; checksum 7Bh = 08h + 01h + 72h.
const Bytes kControl = {0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16};
// 18 data bytes give L = 21 and a frame of 27 bytes.
const Bytes kLong = LongFrame(0x08, 0x05, 0x72,
                              {0x78, 0x56, 0x34, 0x12, 0x4E, 0x46, 0x01, 0x07, 0x01, 0x00, 0x00,
                               0x00, 0x04, 0x13, 0x01, 0x00, 0x00, 0x00});
// 260 data bytes push the length above 255, so only the two-byte length form can carry it.
const Bytes kExtended = ExtendedFrame(260);

// One row of the classification table. result is compared as a plain number with the evaluation's
// return value. Every row that expects an error bit expects 0 for c, a and ci. This shows the
// evaluation overwrites the 0xEE defaults of Evaluation even on failure.
struct ClassCase {
    const char* name;
    Bytes received;
    int result;
    uint8_t c, a, ci;
    uint16_t errors; // bits added by the evaluation
    bool reverted;   // the last FCB toggle was taken back
    int length;      // reported length of the (unwrapped) frame
    bool framing = false;
};

// A house-centre unit's slave list with one entry, after its 1Bh run.
Bytes HouseCentreList() {
    Bytes b = {0x1B, 0x1B, 0x1B};
    const std::string entry =
        std::string(" ") + "  1" + "12345678" + " QHX  01 07" + "0" + std::string(7, ' ');
    b.insert(b.end(), entry.begin(), entry.end());
    b.insert(b.end(), {0x1B, 0x1B, 0x1B});
    return b;
}

// Length is the length of the frame left after unwrapping. A 16h envelope around kShort reports 5,
// and a 14h envelope reports 1. Two rows expect the length bit without a revert: repeater framing
// alone, and the 15h envelope around a bare repeater run. In every other row an added error bit
// comes with a revert.
const std::vector<ClassCase> kClassCases = {
    {"E5", {0xE5}, 0, 0, 0, 0, kNone, false, 1},
    {"E5 E5", {0xE5, 0xE5}, 4, 0, 0, 0, kLength, true, 2},
    {"A2", {0xA2}, 5, 0, 0, 0, kNone, false, 1},
    {"A2 with a second byte", {0xA2, 0x00}, 4, 0, 0, 0, kLength, true, 2},
    {"short frame", kShort, 1, 0x7B, 0x01, 0, kNone, false, 5},
    {"short frame, wrong checksum", With(kShort, 3, 0x7D), 4, 0, 0, 0, kChecksum, true, 5},
    {"short frame, wrong stop byte", With(kShort, 4, 0x15), 4, 0, 0, 0, kStop, true, 5},
    {"short frame, one byte missing", {0x10, 0x7B, 0x01, 0x7C}, 4, 0, 0, 0, kLength, true, 4},
    {"control frame", kControl, 2, 0x08, 0x01, 0x72, kNone, false, 9},
    {"long frame", kLong, 3, 0x08, 0x05, 0x72, kNone, false, static_cast<int>(kLong.size())},
    {"long frame, second length byte differs", With(kLong, 2, 0x16), 4, 0, 0, 0, kLength, true,
     static_cast<int>(kLong.size())},
    {"long frame, length disagrees with the bytes received", Bytes(kLong.begin(), kLong.end() - 1),
     4, 0, 0, 0, kLength, true, static_cast<int>(kLong.size() - 1)},
    {"long frame, last byte 15h", With(kLong, kLong.size() - 1, 0x15), 4, 0, 0, 0, kStop, true,
     static_cast<int>(kLong.size())},
    {"long frame, second start byte 69h", With(kLong, 3, 0x69), 4, 0, 0, 0, kStart, true,
     static_cast<int>(kLong.size())},
    {"long frame, wrong checksum", With(kLong, kLong.size() - 2, 0x00), 4, 0, 0, 0, kChecksum, true,
     static_cast<int>(kLong.size())},
    {"68h alone", {0x68, 0x03}, 4, 0, 0, 0, kLength, true, 2},
    {"extended long frame", kExtended, 3, 0x08, 0x02, 0x72, kNone, false,
     static_cast<int>(kExtended.size())},
    {"extended frame, second start byte wrong", With(kExtended, 5, 0x68), 4, 0, 0, 0, kStart, true,
     static_cast<int>(kExtended.size())},
    {"extended frame, repeated length differs", With(kExtended, 4, 0x02), 4, 0, 0, 0, kLength, true,
     static_cast<int>(kExtended.size())},
    {"extended frame, wrong checksum", With(kExtended, kExtended.size() - 2, 0x00), 4, 0, 0, 0,
     kChecksum, true, static_cast<int>(kExtended.size())},
    {"unknown first byte", {0x7F, 0x01}, 4, 0, 0, 0, kStart, true, 2},
    {"YMODEM byte outside YMODEM mode", {0x06}, 4, 0, 0, 0, kStart, true, 1},
    {"repeater framing around a short frame",
     {0x1B, 0x1B, 0x1B, 0x16, 0x05, 0x10, 0x40, 0x01, 0x41, 0x16},
     1,
     0x40,
     0x01,
     0,
     kNone,
     false,
     5},
    {"repeater framing alone", {0x1B, 0x1B, 0x1B}, 4, 0, 0, 0, kLength, false, 3},
    {"repeater acknowledgement 01h",
     {0x1B, 0x1B, 0x1B, 0x01},
     0,
     0,
     0,
     0,
     kNone,
     false,
     4,
     kFraming},
    {"repeater acknowledgement \"3\"", {0x1B, 0x33}, 0, 0, 0, 0, kNone, false, 2, kFraming},
    {"repeater report 13h", {0x1B, 0x1B, 0x13}, 10, 0, 0, 0, kNone, false, 3, kFraming},
    {"house-centre list", HouseCentreList(), 0, 0, 0, 0, kNone, false, 37, kFraming},
    // Noise that looks like a repeater's message is no answer on a plain
    // line, nor is a house-centre list without an entry anywhere.
    {"log-in acknowledgement on a plain line",
     {0x1B, 0x1B, 0x1B, 0x31, 0x0D},
     4,
     0,
     0,
     0,
     kUnexpected,
     true,
     5},
    {"repeater report on a plain line",
     {0x1B, 0x1B, 0x1B, 0x13, 0x0D},
     4,
     0,
     0,
     0,
     kUnexpected,
     true,
     5},
    {"lone 20h", {0x20}, 4, 0, 0, 0, kUnexpected, true, 1},
    {"lone 20h in CPU-repeater work", {0x20}, 4, 0, 0, 0, kUnexpected, true, 1, kFraming},
    {"house-centre list on a plain line", HouseCentreList(), 4, 0, 0, 0, kUnexpected, true, 37},
    {"NAK", {0x15}, 4, 0, 0, 0, kUnexpected, true, 1},
    {"repeater length envelope of length 0, framed",
     {0x1B, 0x1B, 0x1B, 0x16, 0x00},
     4,
     0,
     0,
     0,
     kUnexpected,
     true,
     5,
     kFraming},
    {"repeater framing, unknown byte", {0x1B, 0x7F}, 4, 0, 0, 0, kStart, true, 2},
    {"repeater length envelope claims more than arrived",
     {0x1B, 0x1B, 0x1B, 0x16, 0x09, 0x10, 0x40, 0x01, 0x41, 0x16},
     4,
     0,
     0,
     0,
     kLength,
     true,
     10},
    {"repeater length envelope of length 0",
     {0x1B, 0x16, 0x00, 0xE5},
     4,
     0,
     0,
     0,
     kUnexpected,
     true,
     4},
    {"repeater 14h envelope",
     {0x1B, 0x1B, 0x14, 0xAA, 0xBB, 0xE5, 0xCC, 0xDD},
     0,
     0,
     0,
     0,
     kNone,
     false,
     1},
    {"length envelope", Concat({{0x16, 0x05}, kShort}), 1, 0x7B, 0x01, 0, kNone, false, 5},
    {"length envelope of length 0", {0x16, 0x00, 0xE5}, 4, 0, 0, 0, kUnexpected, true, 3},
    {"16 00", {0x16, 0x00}, 4, 0, 0, 0, kUnexpected, true, 2},
    {"length envelope claims more than arrived", {0x16, 0x09, 0xE5}, 4, 0, 0, 0, kLength, true, 3},
    {"length envelope inside a length envelope", Concat({{0x16, 0x07, 0x16, 0x05}, kShort}), 1,
     0x7B, 0x01, 0, kNone, false, 5},
    {"14h envelope, two trailer bytes",
     {0x14, 0x01, 0x02, 0xE5, 0xAA, 0xBB},
     0,
     0,
     0,
     0,
     kNone,
     false,
     1},
    {"14h envelope, one trailer byte 00h",
     {0x14, 0x01, 0x02, 0xE5, 0x00},
     0,
     0,
     0,
     0,
     kNone,
     false,
     1},
    {"14h envelope without content", {0x14, 0x01}, 4, 0, 0, 0, kUnexpected, true, 2},
    {"14h envelope leaving nothing", {0x14, 0x01, 0x02, 0x03}, 4, 0, 0, 0, kUnexpected, true, 4},
    {"15h envelope around a long frame",
     Concat({{0x15, 1, 2, 3, 4, 5, 6, 7, 8, 9}, kLong, {0xAA, 0xBB}}), 3, 0x08, 0x05, 0x72, kNone,
     false, static_cast<int>(kLong.size())},
    {"15h envelope around a bare repeater run",
     {0x15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x1B, 0x1B, 0x1B, 0xAA, 0xBB},
     4,
     0,
     0,
     0,
     kLength,
     false,
     3},
};

// Combines the fixture, with its fresh link, with the table rows as parameters.
class Classification : public LinkTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(Classification, ReportsResultFieldsAndErrors) {
    const ClassCase& cc = GetParam();
    // A REQ_UD2 toggled the entry of address 1 to 0; a revert brings back 1.
    link->SendShortFrame(0x5B, 1);
    // Confirms the toggle to 0 took place, so that a 1 after evaluation can only come from a
    // revert.
    ASSERT_EQ(FcbReqUd[1], 0);
    link->Layer1.LineErrors = MBL1_ERR_PARITY; // line errors of the collection remain
    // Rows marked kFraming are evaluated with repeater framing switched on; all others see a plain
    // line.
    link->Layer1.RepeaterFraming = cc.framing ? 1 : 0;

    const Evaluation e = Evaluate(cc.received);
    EXPECT_EQ(e.result, cc.result);
    EXPECT_EQ(e.c, cc.c);
    EXPECT_EQ(e.a, cc.a);
    EXPECT_EQ(e.ci, cc.ci);
    // ORing with the parity bit checks that evaluation only adds bits and keeps those already
    // collected.
    EXPECT_EQ(link->Layer1.LineErrors, MBL1_ERR_PARITY | cc.errors);
    EXPECT_EQ(FcbReqUd[1], cc.reverted ? 1 : 0);
    // answered is 1 for every row, including errors and noise.
    EXPECT_EQ(e.answered, 1);
    // data always points into the receive buffer, even when the frame was unwrapped from an
    // envelope.
    EXPECT_EQ(e.data, link->Layer1.ReceiveBuffer);
    EXPECT_EQ(e.length, cc.length);
    // Evaluation empties the receive count, so the same bytes cannot be evaluated twice.
    EXPECT_EQ(link->Layer1.ReceiveCount.load(), 0);
}

// Rows are named by index, since their descriptions contain spaces and quotes that GoogleTest
// parameter names do not accept.
INSTANTIATE_TEST_SUITE_P(Link, Classification, ::testing::ValuesIn(kClassCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(LinkTest, UnwrappedFrameIsReportedAtTheStartOfTheBuffer) {
    // Nine bytes after 15h come before kLong and one trailer byte follows it. The frame must still
    // appear at data with its own length.
    const Evaluation e = Evaluate(Concat({{0x15, 1, 2, 3, 4, 5, 6, 7, 8, 9}, kLong, {0x00}}));
    EXPECT_EQ(e.result, MBL2_RESULT_LONG);
    EXPECT_EQ(e.Frame(), kLong);
}

TEST_F(LinkTest, AnAnswerIsEvaluatedOnlyOnce) {
    EXPECT_EQ(Evaluate(kShort).result, MBL2_RESULT_SHORT);
    Evaluation again;
    // No Receive comes before this call, so it sees the count of 0 left by the first evaluation.
    again.result = link->EvaluateReceived(&again.c, &again.a, &again.ci, &again.data, &again.length,
                                          &again.answered);
    EXPECT_EQ(again.result, MBL2_RESULT_ERROR);
    EXPECT_EQ(again.answered, 0); // nothing received: left as it was
    EXPECT_EQ(again.length, 0);
    // An empty buffer yields the error result without adding any line error bit.
    EXPECT_EQ(link->Layer1.LineErrors, 0);
}

TEST_F(LinkTest, ReceiveTelegramDrivesTheAnswerPhase) {
    uint8_t c, a, ci;
    uint8_t* data;
    int32_t length, answered = 0;
    // The lambda reuses the same output variables for every call; answered starts at 0.
    auto call = [&] { return link->ReceiveTelegram(&c, &a, &ci, &data, &length, &answered); };

    link->Layer1.SendBusy = 1;
    Receive(kShort);
    // A busy sender yields 255 even though bytes are already waiting.
    EXPECT_EQ(call(), 255);
    link->Layer1.SendBusy = 0;
    link->Layer1.ReceiveBusy = 1;
    EXPECT_EQ(call(), 255);
    link->Layer1.ReceiveBusy = 0;
    // With both busy flags clear, the kShort placed before is evaluated.
    EXPECT_EQ(call(), MBL2_RESULT_SHORT);

    // A transmission ended (-1): the call starts collection (without a port
    // that finds nothing), the next one evaluates.
    link->Layer1.ReceiveCount = -1;
    EXPECT_EQ(call(), 255);
    EXPECT_EQ(call(), MBL2_RESULT_ERROR);

    // DiscardReceived: the answer counts as empty, once.
    Receive(kShort);
    link->Layer1.DiscardReceived = 1;
    EXPECT_EQ(call(), MBL2_RESULT_ERROR);
    EXPECT_EQ(link->Layer1.DiscardReceived, 0);

    // Null outputs are allowed.
    Receive(kShort);
    // Every output pointer may be null; the result is still returned.
    EXPECT_EQ(link->ReceiveTelegram(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              MBL2_RESULT_SHORT);
}

TEST_F(LinkTest, TextCommandMode) {
    link->Layer1.TextCommandMode = 1;
    // 47 'x' plus a carriage return gives a 48-byte line. The cases below test that length with
    // and without the CR, and with one extra byte.
    Bytes line48(47, 'x');
    line48.push_back('\r');
    const struct {
        std::string text;
        int result;
    } cases[] = {
        {"START\r", 21},
        {"start\rmore", 21},
        {"ENDE\r", 23},
        {"Abbruch\r", 22},
        {"START", 25},
        {"STARTX\r", 25},
        {"hello\r", 25},
        {std::string(line48.begin(), line48.end()), 24},
        {std::string(48, 'x'), 25},
        {std::string(line48.begin(), line48.end()) + "x", 25},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        const Evaluation e = Evaluate(Bytes(tc.text.begin(), tc.text.end()));
        EXPECT_EQ(e.result, tc.result);
        // Result 21 reports 6, the length of "START\r", even when text follows the CR. This also
        // holds for the lowercase spelling. Every other result reports all received bytes.
        EXPECT_EQ(e.length, tc.result == 21 ? 6 : static_cast<int>(tc.text.size()));
    }
}

TEST_F(LinkTest, ErrorTextsInEveryLanguage) {
    // Names of the set bits are joined with ", " in ascending bit order, and " ERROR" follows.
    // 0x01C2, for example, lists four names, from bit 1 up to bit 8.
    const struct {
        int language;
        uint16_t flags;
        const char* text;
    } cases[] = {
        {0, 0x0001, "Timeout ERROR"},
        {0, 0x0014, "Checksum, Lengthbyte ERROR"},
        {0, 0x0000, "No ERROR found"},
        {0, 0x01C2, "Parity, Collision, Frame, UART ERROR"},
        {0, 0xF800, "No ERROR found"}, // bits above 0400h have no text
        {0, 0x0400, "unexpected bytes ERROR"},
        {1, 0x0402, "Parität, unerwartete Bytes ERROR"},
        {0, 0x0200, "Port lost ERROR"},
        {1, 0x0201, "Antwortzeit, Port verloren ERROR"},
        {1, 0x0001, "Antwortzeit ERROR"},
        {1, 0x0000, "Kein Fehler"},
        {1, 0x0032, "Parität, Längenzeichen, Stopzeichen ERROR"},
        {2, 0x0028, "Startsign, Stopsign ERROR"},
        {7, 0x0001, "Timeout ERROR"}, // out of range: English
    };
    for (const auto& tc : cases) {
        // The language is a global; the fixture resets it after each test.
        PelkaLanguage = tc.language;
        char text[MBL1_ERROR_TEXT_SIZE];
        MBL1ErrorCodeToASC(tc.flags, text);
        EXPECT_STREQ(text, tc.text);
    }
    // A null output buffer must be accepted; only the absence of a crash is checked.
    MBL1ErrorCodeToASC(0x0001, nullptr);
}

TEST_F(LinkTest, LongestErrorTextNeedsTheEnlargedBuffer) {
    // All eleven bits in German: 145 bytes in UTF-8 because of two umlauts,
    // so the 110-byte buffer of the single-byte code page is enlarged.
    PelkaLanguage = 1;
    // Eight extra bytes filled with 0x7E reveal any write past MBL1_ERROR_TEXT_SIZE.
    char text[MBL1_ERROR_TEXT_SIZE + 8];
    std::memset(text, 0x7E, sizeof text);
    MBL1ErrorCodeToASC(0x07FF, text);
    EXPECT_EQ(std::strlen(text), 145u);
    EXPECT_GT(MBL1_ERROR_TEXT_SIZE, 145);
    // The first sentinel byte just past the documented size must be untouched.
    EXPECT_EQ(text[MBL1_ERROR_TEXT_SIZE], 0x7E);
    EXPECT_STREQ(text, "Antwortzeit, Parität, Kontrollziffer, Startzeichen, Längenzeichen, "
                       "Stopzeichen, Kollision, Rahmen, UART, Port verloren, unerwartete Bytes "
                       "ERROR");
}

// Bytes that are no answer are named, so the user sees what came instead.
TEST_F(LinkTest, ReceptionErrorTextNamesUnexpectedBytes) {
    // Twenty bytes are more than are listed. The text shows sixteen and then "...".
    const Bytes many(20, 0x1B);
    const struct {
        int language;
        uint16_t flags;
        Bytes bytes;
        // Size of the output buffer handed to the function. With 11 the text is cut to the ten
        // characters of "unexpected" plus the terminator.
        int size;
        const char* text;
    } cases[] = {
        {0, MBL1_ERR_UNEXPECTED, {0x15}, 256, "unexpected byte 15h ERROR"},
        {0,
         MBL1_ERR_UNEXPECTED,
         {0x1B, 0x1B, 0x1B, 0x13, 0x0D},
         256,
         "unexpected bytes 1B 1B 1B 13 0D ERROR"},
        {0,
         MBL1_ERR_UNEXPECTED | MBL1_ERR_PARITY,
         {0x20},
         256,
         "Parity, unexpected byte 20h ERROR"},
        {0, MBL1_ERR_UNEXPECTED, many, 256,
         "unexpected bytes 1B 1B 1B 1B 1B 1B 1B 1B 1B 1B 1B 1B 1B 1B 1B 1B ... ERROR"},
        {0, MBL1_ERR_UNEXPECTED, {}, 256, "unexpected bytes ERROR"},
        {1, MBL1_ERR_UNEXPECTED, {0x16, 0x00}, 256, "unerwartete Bytes 16 00 ERROR"},
        {1, MBL1_ERR_UNEXPECTED, {0x15}, 256, "unerwartetes Byte 15h ERROR"},
        // Without the bit the bytes are not named: the texts of the bits.
        {0, MBL1_ERR_CHECKSUM, {0x10, 0x7B, 0x01, 0x7D, 0x16}, 256, "Checksum ERROR"},
        {0, 0, {0xE5}, 256, "No ERROR found"},
        {0, MBL1_ERR_UNEXPECTED, {0x15}, 11, "unexpected"},
    };
    for (const auto& tc : cases) {
        PelkaLanguage = tc.language;
        char text[256];
        MBL1ReceptionErrorText(tc.flags, tc.bytes.data(), static_cast<int>(tc.bytes.size()), text,
                               tc.size);
        EXPECT_STREQ(text, tc.text);
    }
    // Null bytes with a nonzero count, and a null output, must both be accepted without a crash.
    MBL1ReceptionErrorText(MBL1_ERR_UNEXPECTED, nullptr, 3, nullptr, 10);
}

TEST_F(LinkTest, HexDigits) {
    EXPECT_EQ(std::string(HTATab, 16), "0123456789ABCDEF");
    const struct {
        uint8_t value;
        const char* text;
    } cases[] = {{0x00, "00"}, {0x0A, "0A"}, {0x7B, "7B"}, {0xF0, "F0"}, {0xFF, "FF"}};
    for (const auto& tc : cases) {
        // No terminator is preset, so the string comparison passes only if the call writes a NUL
        // after the two digits.
        char text[3] = {'?', '?', '?'};
        MBHexToAsciiB(tc.value, text);
        EXPECT_STREQ(text, tc.text);
    }
}

} // namespace
