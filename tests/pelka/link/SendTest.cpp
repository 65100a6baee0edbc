// Frame building, the FCB memory and fault injection. Without an open port
// the send operations return 0 but still build their frame in SendBuffer,
// which is what these tests read.
#include "LinkTestSupport.h"

#include <string>

namespace {

// ---------------------------------------------------------------------------
// FCB sequences
// ---------------------------------------------------------------------------

enum class Op {
    Nke,          // SND_NKE (short frame 40h)
    // Sends the step's c as a short frame to the step's address, so the same step covers the
    // REQ_UD family (5Bh/7Bh) and C-fields outside it, such as 08h in the last case.
    Req,          // short frame with the step's C (REQ_UD family or other)
    Snd,          // SND_UD long frame, CI 51h
    // Carries the 8-byte selection block with CI 52h; in every case here it is sent to FDh (253),
    // whose REQ_UD and SND_UD entries the cases then expect to start over.
    Select,       // SND_UD long frame with CI 52h to 253... the selection
    // Evaluates an empty reception, which yields MBL2_RESULT_ERROR; the cases expect the next
    // request to repeat the FCB of the request that failed.
    FailedAnswer, // an evaluation without an answer
    GoodAnswer,   // an evaluation of a received E5h
    E5,           // SendE5
    // Lets a case switch the 255 rule off partway through, so it can show the entry that kept
    // toggling while the FCB/FCV bits were being stripped.
    Off255,       // FCBFCVoffat255 = the step's c
};

// One action in an FCB sequence; addr and c are used only by the ops that send or that change the
// option, and the defaults suit the steps that need neither.
struct Step {
    Op op;
    uint8_t addr = 1;
    uint8_t c = 0;
    // Compared against byte 1 of a short frame or byte 4 of a long frame, and against LastCField;
    // a step that does not send leaves cPos at -1 and is never checked.
    int expectC = -1; // C-field sent, -1 = not checked
};

// The three PelkaOption values a sequence runs under, then its steps in order; all the steps share
// one FCB memory, so what one step does carries into the next.
struct FcbCase {
    const char* name;
    int reqMode, sndMode, off255;
    std::vector<Step> steps;
};

// Worked reading, with 20h as the FCB bit and 10h as FCV: in mode 1 a fresh REQ_UD goes out as
// 7Bh, the next one as 5Bh, and so on; mode 0 masks out both bits (7Bh becomes 4Bh); modes 3 and 4
// force FCB on or off; mode 2 starts at 5Bh.
const std::vector<FcbCase> kFcbCases = {
    {"toggle after SND_NKE; a failed answer repeats the FCB",
     1,
     1,
     1,
     {{Op::Nke, 1, 0, 0x40},
      {Op::Req, 1, 0x5B, 0x7B},
      {Op::Req, 1, 0x5B, 0x5B},
      {Op::FailedAnswer},
      {Op::Req, 1, 0x5B, 0x5B},
      {Op::Req, 1, 0x5B, 0x7B}}},
    {"a second revert does nothing",
     1,
     1,
     1,
     {{Op::Nke},
      {Op::Req, 1, 0x5B, 0x7B},
      {Op::FailedAnswer},
      {Op::FailedAnswer},
      {Op::Req, 1, 0x5B, 0x7B},
      {Op::Req, 1, 0x5B, 0x5B}}},
    {"a good answer keeps the toggle",
     1,
     1,
     1,
     {{Op::Nke}, {Op::Req, 1, 0x5B, 0x7B}, {Op::GoodAnswer}, {Op::Req, 1, 0x5B, 0x5B}}},
    {"sending E5 reverts even after a good answer",
     1,
     1,
     1,
     {{Op::Req, 2, 0x5B, 0x7B}, {Op::GoodAnswer}, {Op::E5}, {Op::Req, 2, 0x5B, 0x7B}}},
    {"inverted mode starts with FCB 0 after SND_NKE",
     2,
     2,
     1,
     {{Op::Nke}, {Op::Req, 1, 0x5B, 0x5B}, {Op::Req, 1, 0x5B, 0x7B}}},
    {"mode 0 clears FCB and FCV",
     0,
     0,
     1,
     {{Op::Req, 1, 0x7B, 0x4B}, {Op::Req, 1, 0x5B, 0x4B}, {Op::Snd, 1, 0x73, 0x43}}},
    {"mode 3 always sets FCB",
     3,
     3,
     1,
     {{Op::Req, 1, 0x5B, 0x7B}, {Op::Req, 1, 0x5B, 0x7B}, {Op::Snd, 1, 0x53, 0x73}}},
    {"mode 4 always clears FCB",
     4,
     4,
     1,
     {{Op::Req, 1, 0x7B, 0x5B}, {Op::Req, 1, 0x7B, 0x5B}, {Op::Snd, 1, 0x73, 0x53}}},
    {"address 255 goes out without FCB/FCV but its entry still toggles",
     1,
     1,
     1,
     {{Op::Req, 255, 0x5B, 0x4B}, {Op::Off255, 0, 0}, {Op::Req, 255, 0x5B, 0x5B}}},
    {"selection restarts the sequences of address 253",
     1,
     1,
     1,
     {{Op::Select, 0xFD, 0x53, 0x53}, {Op::Snd, 253, 0x53, 0x73}, {Op::Req, 253, 0x5B, 0x7B}}},
    {"selection in inverted mode",
     2,
     2,
     1,
     {{Op::Select, 0xFD, 0x53, 0x73}, {Op::Snd, 253, 0x53, 0x53}, {Op::Req, 253, 0x5B, 0x5B}}},
    {"SND_NKE to 255 resets every address",
     1,
     1,
     1,
     {{Op::Req, 7, 0x5B, 0x7B},
      {Op::Req, 7, 0x5B, 0x5B},
      {Op::Nke, 255, 0, 0x40},
      {Op::Req, 7, 0x5B, 0x7B}}},
    {"SND_UD and REQ_UD keep separate tables",
     1,
     1,
     1,
     {{Op::Nke},
      {Op::Snd, 1, 0x53, 0x73},
      {Op::Req, 1, 0x5B, 0x7B},
      {Op::Snd, 1, 0x53, 0x53},
      {Op::Req, 1, 0x5B, 0x5B}}},
    {"a C-field outside the families is sent unchanged and leaves the memory alone",
     1,
     1,
     1,
     {{Op::Nke},
      {Op::Req, 1, 0x5B, 0x7B},
      {Op::Req, 1, 0x08, 0x08},
      {Op::FailedAnswer},
      {Op::Req, 1, 0x5B, 0x7B}}},
};

class FcbSequence : public LinkTest, public ::testing::WithParamInterface<FcbCase> {};

// The options are set before the first step because the sends read them when they build each
// frame, and Off255 steps change FCBFCVoffat255 in between.
TEST_P(FcbSequence, SendsTheExpectedCFields) {
    const FcbCase& fc = GetParam();
    PelkaOption.FCBREQ_UDOption = fc.reqMode;
    PelkaOption.FCBSND_UDOption = fc.sndMode;
    PelkaOption.FCBFCVoffat255 = fc.off255;
    // Only the first byte counts for Snd, which passes length 1; Select passes all eight.
    const Bytes selection = {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
    int index = 0;
    for (const Step& s : fc.steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        int cPos = -1;
        switch (s.op) {
        case Op::Nke:
            link->SendShortFrame(0x40, s.addr);
            cPos = 1;
            break;
        case Op::Req:
            link->SendShortFrame(s.c, s.addr);
            cPos = 1;
            break;
        case Op::Snd:
            link->SendLongFrame(s.c, s.addr, 0x51, selection.data(), 1, 0);
            cPos = 4;
            break;
        case Op::Select:
            link->SendLongFrame(s.c, s.addr, 0x52, selection.data(), 8, 0);
            cPos = 4;
            break;
        case Op::FailedAnswer:
            // No answer, so the evaluation fails, and the FCB of the last request goes back; a
            // second failure does nothing, as the "second revert" case shows.
            EXPECT_EQ(Evaluate(Bytes{}).result, MBL2_RESULT_ERROR);
            break;
        case Op::GoodAnswer:
            EXPECT_EQ(Evaluate(Bytes{0xE5}).result, MBL2_RESULT_E5);
            break;
        case Op::E5:
            link->SendE5();
            break;
        case Op::Off255:
            PelkaOption.FCBFCVoffat255 = s.c;
            break;
        }
        // Both the byte on the wire and LastCField are checked, so a frame that was built but has
        // the wrong remembered C-field still fails.
        if (cPos >= 0 && s.expectC >= 0) {
            EXPECT_EQ(Sent()[cPos], s.expectC);
            EXPECT_EQ(link->LastCField, s.expectC);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Link, FcbSequence, ::testing::ValuesIn(kFcbCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Address 9 is used by no other test here, so the first object sends 7Bh; a second MBLayer2
// created afterwards sends 5Bh, which shows the toggled entry lives outside either object.
TEST_F(LinkTest, FcbMemoryIsSharedByEveryProtocolObject) {
    link->SendShortFrame(0x5B, 9);
    EXPECT_EQ(Sent()[1], 0x7B);
    auto second = std::make_unique<MBLayer2>();
    second->SendShortFrame(0x5B, 9);
    EXPECT_EQ(second->Layer1.SendBuffer[1], 0x5B);
}

// ---------------------------------------------------------------------------
// Frame layouts and limits
// ---------------------------------------------------------------------------

TEST_F(LinkTest, BuildsShortControlAndLongFrames) {
    // Short frame 10h C A checksum 16h; the checksum is C + A, so 40h + 01h = 41h.
    link->SendShortFrame(0x40, 0x01);
    EXPECT_EQ(Sent(), (Bytes{0x10, 0x40, 0x01, 0x41, 0x16}));

    // The control frame is a long frame with no data: L = 3 counts C, A and CI, and the checksum
    // 08h + 01h + 72h = 7Bh.
    link->SendControlFrame(0x08, 0x01, 0x72, 0);
    EXPECT_EQ(Sent(), (Bytes{0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16}));
    EXPECT_EQ(link->LastCField, 0x08);

    const Bytes data = {0x01, 0xFF, 0x08, 0x00};
    link->SendLongFrame(0x08, 0x05, 0x51, data.data(), 4, 0);
    EXPECT_EQ(Sent(), LongFrame(0x08, 0x05, 0x51, data));

    // 252 data bytes give L = 3 + 252 = 255, which still fits the one-byte length field, so this
    // is the longest frame that keeps the 68h layout.
    const Bytes max(252, 0xA5);
    link->SendLongFrame(0x08, 0x05, 0x51, max.data(), 252, 0);
    EXPECT_EQ(Sent(), LongFrame(0x08, 0x05, 0x51, max));
}

// 300 data bytes make L = 303 = 012Fh, too big for one byte, so the frame opens with D8h and gives
// each length low byte first; 6 header bytes + C, A, CI + 300 data + checksum + stop = 311.
TEST_F(LinkTest, ExtendedLongFrameRoundTripsThroughTheEvaluation) {
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    link->SendLongFrame(0x08, 0x03, 0x72, data.data(), 300, 0);
    const Bytes f = Sent();
    ASSERT_EQ(f.size(), 311u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{0xD8, 0x2F, 0x01, 0x2F, 0x01, 0xD8}));
    EXPECT_EQ(Bytes(f.begin() + 9, f.begin() + 309), data);
    EXPECT_EQ(f.back(), 0x16);

    const Evaluation e = Evaluate(f);
    EXPECT_EQ(e.result, MBL2_RESULT_LONG);
    EXPECT_EQ(e.c, 0x08);
    EXPECT_EQ(e.a, 0x03);
    EXPECT_EQ(e.ci, 0x72);
    EXPECT_EQ(e.length, 311);
}

// Each refused send must return 0 and change nothing: SendCount keeps the marker 4711, the SND_UD
// entry keeps its FCB, and FcbLastKind stays 255.
TEST_F(LinkTest, RefusesFramesThatDoNotFitTheSendBuffer) {
    const std::vector<uint8_t> big(65537, 0x11);
    auto refused = [&](const char* what, int length) {
        SCOPED_TRACE(what);
        link->Layer1.SendCount = 4711;
        const uint8_t before = FcbSndUd[1];
        EXPECT_EQ(link->SendLongFrame(0x53, 1, 0x51, big.data(), length, 0), 0);
        EXPECT_EQ(link->Layer1.SendCount, 4711);
        EXPECT_EQ(FcbSndUd[1], before);
        EXPECT_EQ(FcbLastKind, 255);
    };
    // 65 526 data bytes need 6 + 3 + 65 526 + 2 = 65 537 bytes, one more than the 65 536 the
    // buffer holds.
    refused("65 526 data bytes", 65526);
    refused("negative length", -1);

    // The largest frame fills the buffer exactly ...
    link->SendLongFrame(0x08, 1, 0x51, big.data(), 65525, 0);
    // 6 + 3 + 65 525 + 2 = 65 536.
    EXPECT_EQ(link->Layer1.SendCount, 65536);
    // ... so one doubled byte or the repeater header no longer fits.
    PelkaTestOption.SNDUDStopByteTwice = 1;
    refused("largest frame with a doubled stop byte", 65525);
    PelkaTestOption.SNDUDStopByteTwice = 0;
    // With repeater framing the largest accepted frame carries 65 520 data bytes, five fewer than
    // without it.
    link->Layer1.RepeaterFraming = 1;
    refused("largest frame with repeater framing", 65525);
    link->SendLongFrame(0x08, 1, 0x51, big.data(), 65520, 0);
    EXPECT_EQ(link->Layer1.SendCount, 65531);

    // Raw bytes: 65 536, or 65 531 behind the repeater header.
    link->Layer1.SendCount = 4711;
    // Under repeater framing 65 532 raw bytes are refused and 65 531 accepted.
    EXPECT_EQ(link->SendHex(big.data(), 65532), 0);
    EXPECT_EQ(link->Layer1.SendCount, 4711);
    link->SendHex(big.data(), 65531);
    EXPECT_EQ(link->Layer1.SendCount, 65531);
    link->Layer1.RepeaterFraming = 0;
    // With the framing off, 65 537 bytes are one too many, and the SendCount from the previous
    // send stays.
    EXPECT_EQ(link->SendHex(big.data(), 65537), 0);
    EXPECT_EQ(link->Layer1.SendCount, 65531);
}

// Each short frame first sets LastCField to 5Bh, so the 255 seen afterwards must come from the
// send that follows it.
TEST_F(LinkTest, E5HexAndNothingForgetTheCField) {
    const Bytes raw = {0x01, 0x02, 0x03};
    link->SendShortFrame(0x5B, 1);
    link->SendHex(raw.data(), 3);
    EXPECT_EQ(Sent(), raw);
    EXPECT_EQ(link->LastCField, 255);

    link->SendShortFrame(0x5B, 1);
    link->SendE5();
    EXPECT_EQ(Sent(), Bytes{0xE5});
    EXPECT_EQ(link->LastCField, 255);

    link->SendShortFrame(0x5B, 1);
    // SendNothing returns 1 yet leaves SendCount at 0 and ReceiveCount at -1.
    EXPECT_EQ(link->SendNothing(), 1);
    EXPECT_EQ(link->LastCField, 255);
    EXPECT_EQ(link->Layer1.SendCount, 0);
    EXPECT_EQ(link->Layer1.ReceiveCount.load(), -1);
}

// ---------------------------------------------------------------------------
// Fault injection
// ---------------------------------------------------------------------------

enum class Frame { Short, Long, Extended };

// Names one PelkaTestOption flag by member pointer, the frame it is tried on, and whether it
// doubles its bytes or alters them.
struct FaultCase {
    int32_t PelkaTestOptionStruct::*flag;
    Frame frame;
    // In the extended frame each length field is two bytes long, so one length flag changes both
    // positions, 1 and 2 or 3 and 4.
    std::vector<int> bytes; // positions in the correct frame that the flag affects
    bool twice;
};

using T = PelkaTestOptionStruct;
// Positions come from the correct frames: short 10h C A CS 16h is 0 to 4; the long frame with 2
// data bytes puts CI at 6, the checksum at 9 and the stop byte at 10; the extended frame with 254
// data bytes puts CI at 8 and the checksum at 6 + 3 + 254 = 263.
const std::vector<FaultCase> kFaultCases = {
    {&T::REQUDStartByteWrong, Frame::Short, {0}, false},
    {&T::REQUDStartByteTwice, Frame::Short, {0}, true},
    {&T::REQUDCFieldWrong, Frame::Short, {1}, false},
    {&T::REQUDCFieldTwice, Frame::Short, {1}, true},
    {&T::REQUDChecksumWrong, Frame::Short, {3}, false},
    {&T::REQUDChecksumTwice, Frame::Short, {3}, true},
    {&T::REQUDStopByteWrong, Frame::Short, {4}, false},
    {&T::REQUDStopByteTwice, Frame::Short, {4}, true},
    {&T::SNDUDStartByte1Wrong, Frame::Long, {0}, false},
    {&T::SNDUDStartByte1Twice, Frame::Long, {0}, true},
    {&T::SNDUDLengthByte1Wrong, Frame::Long, {1}, false},
    {&T::SNDUDLengthByte1Twice, Frame::Long, {1}, true},
    {&T::SNDUDLengthByte2Wrong, Frame::Long, {2}, false},
    {&T::SNDUDLengthByte2Twice, Frame::Long, {2}, true},
    {&T::SNDUDStartByte2Wrong, Frame::Long, {3}, false},
    {&T::SNDUDStartByte2Twice, Frame::Long, {3}, true},
    {&T::SNDUDCFieldWrong, Frame::Long, {4}, false},
    {&T::SNDUDCFieldTwice, Frame::Long, {4}, true},
    {&T::SNDUDCIFieldWrong, Frame::Long, {6}, false},
    {&T::SNDUDCIFieldTwice, Frame::Long, {6}, true},
    {&T::SNDUDChecksumWrong, Frame::Long, {9}, false},
    {&T::SNDUDChecksumTwice, Frame::Long, {9}, true},
    {&T::SNDUDStopByteWrong, Frame::Long, {10}, false},
    {&T::SNDUDStopByteTwice, Frame::Long, {10}, true},
    {&T::SNDUDStartByte1Twice, Frame::Extended, {0}, true},
    {&T::SNDUDLengthByte1Wrong, Frame::Extended, {1, 2}, false},
    {&T::SNDUDLengthByte1Twice, Frame::Extended, {1, 2}, true},
    {&T::SNDUDLengthByte2Wrong, Frame::Extended, {3, 4}, false},
    {&T::SNDUDLengthByte2Twice, Frame::Extended, {3, 4}, true},
    {&T::SNDUDStartByte2Wrong, Frame::Extended, {5}, false},
    {&T::SNDUDCIFieldTwice, Frame::Extended, {8}, true},
    {&T::SNDUDChecksumWrong, Frame::Extended, {263}, false},
};

class FaultInjection : public LinkTest, public ::testing::WithParamInterface<FaultCase> {
  protected:
    Bytes Build(Frame frame) {
        // 256 bytes cover the largest length used here; Extended takes 254 so that L = 257 forces
        // the D8h layout.
        static const Bytes data(256, 0x3C);
        switch (frame) {
        case Frame::Short:
            link->SendShortFrame(0x08, 0x01);
            break;
        case Frame::Long:
            link->SendLongFrame(0x08, 0x01, 0x51, data.data(), 2, 0);
            break;
        case Frame::Extended:
            link->SendLongFrame(0x08, 0x01, 0x51, data.data(), 254, 0);
            break;
        }
        return Sent();
    }
};

// Builds the frame once with every flag clear as the reference, then again with the case's flag
// set, and compares the two byte for byte.
TEST_P(FaultInjection, AltersOrDoublesExactlyItsBytes) {
    const FaultCase& fc = GetParam();
    const Bytes correct = Build(fc.frame);
    // Sets the flag through the member pointer on the global PelkaTestOption, so Build reads it.
    PelkaTestOption.*fc.flag = 1;
    const Bytes sent = Build(fc.frame);

    // Doubling inserts a copy of each listed byte right after it and leaves the rest in place; a
    // short frame with a doubled stop byte, for example, becomes 6 bytes.
    if (fc.twice) {
        Bytes expected;
        for (size_t i = 0; i < correct.size(); ++i) {
            expected.push_back(correct[i]);
            for (int b : fc.bytes)
                if (static_cast<size_t>(b) == i) expected.push_back(correct[i]);
        }
        EXPECT_EQ(sent, expected);
    } else {
        ASSERT_EQ(sent.size(), correct.size());
        // The alteration is found from the first listed byte as the difference mod 256; every
        // listed byte must move by that same amount and every other byte must stay, so both halves
        // of a length field change alike.
        const uint8_t r = static_cast<uint8_t>(sent[fc.bytes[0]] - correct[fc.bytes[0]]);
        EXPECT_NE(r, 0);
        for (size_t i = 0; i < correct.size(); ++i) {
            bool affected = false;
            for (int b : fc.bytes)
                affected = affected || static_cast<size_t>(b) == i;
            EXPECT_EQ(sent[i], affected ? static_cast<uint8_t>(correct[i] + r) : correct[i])
                << "byte " << i;
        }
    }

    // The master switch off: nothing is altered whatever the flags say.
    PelkaTestOption.TestOptionEnable = 0;
    // The case's flag is still 1 here, so an unaltered frame shows that TestOptionEnable at 0
    // overrides it.
    EXPECT_EQ(Build(fc.frame), correct);
}

INSTANTIATE_TEST_SUITE_P(Link, FaultInjection, ::testing::ValuesIn(kFaultCases));

// Only the C-field flag is set; the checksum stays 40h + 01h = 41h, the sum of the bytes the frame
// should have had.
TEST_F(LinkTest, WrongChecksumIsComputedFromTheCorrectBytes) {
    // Altering the C-field must not be folded into the checksum.
    PelkaTestOption.REQUDCFieldWrong = 1;
    link->SendShortFrame(0x40, 0x01);
    const Bytes f = Sent();
    EXPECT_NE(f[1], 0x40);
    EXPECT_EQ(f[3], 0x41);
}

} // namespace
