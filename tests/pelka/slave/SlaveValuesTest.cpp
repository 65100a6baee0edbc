/*
 * Table-driven checks of MBSlaveValues, the M-Bus slave model. Each Case builds a fresh object and
 * runs its setup. Its steps are either received frames, which go through Hex and Classify into
 * CheckAddress, or "RSP", which calls PrepareRSPUD and compares the answer frame. After each step
 * the expected result, SelectState, AccessNumber, AlternateData and NewBaudrate are checked where
 * not -1. LongFrame lets cases be written as bare C A CI data, and ExpectValidFrame checks the
 * framing of every answer. Separate tests cover constructor defaults, the packed length overlay
 * and the cutting of overlong data parts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pelka/MBSlaveValues.h"

namespace {

// Parses whitespace-separated hex pairs, for example "10 7B" into {0x10, 0x7B}; an empty string
// gives an empty vector. stoul throws on a non-hex token, so the step loop tests for "RSP" before
// calling this.
std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair)
        out.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
    return out;
}

// Inverse of Hex: uppercase pairs joined by single spaces with no leading or trailing space, so
// results compare as plain strings against the table. b holds a space, two digits and the
// terminator.
std::string ToHex(const uint8_t* data, int n) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
        s += b;
    }
    return s;
}

// Adds start, length, checksum and stop bytes around C A CI data.
std::string LongFrame(const std::string& body) {
    const auto b = Hex(body);
    // The checksum is the byte sum modulo 256 of the body alone, the same span ExpectValidFrame
    // sums from index 4. Example: body "53 FD 52" sums to 0x1A2, giving "68 03 03 68 53 FD 52 A2
    // 16".
    uint8_t sum = 0;
    for (uint8_t v : b)
        sum = static_cast<uint8_t>(sum + v);
    std::vector<uint8_t> f = {0x68, static_cast<uint8_t>(b.size()), static_cast<uint8_t>(b.size()),
                              0x68};
    f.insert(f.end(), b.begin(), b.end());
    f.push_back(sum);
    f.push_back(0x16);
    return ToHex(f.data(), static_cast<int>(f.size()));
}

// What ReceiveTelegram reports for a well-formed frame.
int Classify(const std::vector<uint8_t>& f, uint8_t& c, uint8_t& a, uint8_t& ci) {
    // A 5-byte frame starting 0x10 is kind 1, with C at index 1, A at index 2 and no CI. Anything
    // else is read as a long frame with C, A and CI at indexes 4 to 6, so callers pass only
    // well-formed frames. A length byte of 3 or less makes kind 2 (control frame) and a longer one
    // kind 3. Example: "68 03 03 68 53 01 BF 13 16" gives kind 2, C 53, A 01, CI BF.
    c = a = ci = 0;
    if (f.size() == 5 && f[0] == 0x10) {
        c = f[1];
        a = f[2];
        return 1;
    }
    c = f[4];
    a = f[5];
    ci = f[6];
    return f[1] <= 3 ? 2 : 3;
}

// One step: a received frame (checked result and state) or "RSP" (checked answer).
struct Step {
    // Either a hex frame fed to CheckAddress or the word "RSP". In the fields below, -1 means that
    // value is not checked after the step.
    std::string in;
    int result = -1;
    int select = -1;
    int access = -1;
    int alternate = -1;
    int baud = -1;
    std::string answer = {}; // exact frame, or "*" followed by bytes the frame must contain
};

struct Case {
    const char* name;
    // Runs on a freshly constructed object before the first step, so no case sees state left by
    // another.
    std::function<void(MBSlaveValues&)> setup;
    std::vector<Step> steps;
};

// Select frame with C 53, A FD and CI 52 (the default SelectionByte), followed by identification
// 78 56 34 12 (0x12345678 low byte first), 38 6A, 01 and 0E. These match the constructor defaults,
// so it selects an unchanged object.
const std::string kSelect = "68 0B 0B 68 53 FD 52 78 56 34 12 38 6A 01 0E 67 16";
// REQ_UD2 short frame to address FD; the table shows it is answered only while the slave is
// selected.
const std::string kReqUd2Selected = "10 7B FD 78 16";
const std::string kNoSetupDone = "";

void Nothing(MBSlaveValues&) {}

// The packed value is read low byte first as Len1, second-part flag, Len2, Offset2. So 0x02030102
// gives parts 01 02 (2 bytes at 0) and 03 04 05 (3 bytes at offset 2).
void TwoParts(MBSlaveValues& s) {
    const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    s.SetData(data, sizeof data);
    s.SetPackedDataLength(0x02030102); // first 2 bytes, second part 3 bytes at offset 2
}

// Step fields in order: input, result, select, access, alternate, baud, answer. In the first case
// the access byte after the medium is 00 and then 01 while AccessNumber reads 1 and then 2, so
// each answer carries the count from before it. Starting from AlternateData 1, the answers go
// first part, second part, first part, with AlternateData reading 0, 1, 0 after them. With
// SelectionByte 56h the identification is compared and sent high byte first.
const std::vector<Case> kCases = {
    {"selection by secondary address, then its answers",
     Nothing,
     {{kSelect, 1, 1},
      {kReqUd2Selected, 1, 1},
      {"RSP", -1, -1, 1, -1, -1, "68 0F 0F 68 08 00 72 78 56 34 12 38 6A 01 0E 00 00 00 00 3F 16"},
      {"RSP", -1, -1, 2, -1, -1,
       "68 0F 0F 68 08 00 72 78 56 34 12 38 6A 01 0E 01 00 00 00 40 16"}}},
    {"all-wildcard identification selects",
     Nothing,
     {{"68 0B 0B 68 53 FD 52 FF FF FF FF 38 6A 01 0E 13 16", 1, 1}}},
    {"wildcard nibbles in every field",
     Nothing,
     {{LongFrame("53 FD 52 F8 5F 34 1F FF 6A FF FF"), 1, 1}}},
    {"identification mismatch deselects",
     Nothing,
     {{kSelect, 1, 1},
      {"68 0B 0B 68 53 FD 52 78 56 34 13 38 6A 01 0E 68 16", 0, 0},
      {kReqUd2Selected, 0, 0}}},
    {"manufacturer, version and medium must match",
     Nothing,
     {{LongFrame("53 FD 52 78 56 34 12 39 6A 01 0E"), 0, 0},
      {LongFrame("53 FD 52 78 56 34 12 38 6A 02 0E"), 0, 0},
      {LongFrame("53 FD 52 78 56 34 12 38 6A 01 07"), 0, 0}}},
    {"selection byte 56h compares and sends high byte first",
     [](MBSlaveValues& s) { s.SelectionByte = 0x56; },
     {{LongFrame("53 FD 56 78 56 34 12 38 6A 01 0E"), 0, 0},
      {LongFrame("53 FD 56 12 34 56 78 6A 38 01 0E"), 1, 1},
      {"RSP", -1, -1, -1, -1, -1, "*08 00 72 12 34 56 78 6A 38 01 0E"}}},
    {"CI other than the selection byte is a plain SND_UD",
     [](MBSlaveValues& s) { s.SelectionByte = 0x56; },
     {{kSelect, 0, 0}, {LongFrame("53 00 52 78 56 34 12 38 6A 01 0E"), 1, 0}}},
    {"selection frame shorter than 17 bytes is a plain SND_UD",
     Nothing,
     {{LongFrame("53 FD 52 78 56 34 12 38 6A 01"), 0, 0}}},
    {"fabrication number record",
     Nothing,
     {{LongFrame("53 FD 52 78 56 34 12 38 6A 01 0E 0C 78 78 56 34 12"), 1, 2},
      {"RSP", -1, -1, -1, -1, -1, "*01 0E 00 00 00 00 0C 78 78 56 34 12"},
      {LongFrame("53 FD 52 78 56 34 12 38 6A 01 0E 0C 78 FF FF 34 12"), 1, 2},
      {LongFrame("53 FD 52 78 56 34 12 38 6A 01 0E 0C 78 79 56 34 12"), 0, 0}}},
    {"customer location, then customer number",
     Nothing,
     {{LongFrame("53 FD 52 78 56 34 12 38 6A 01 0E 06 FD 10 12 90 78 56 34 12"), 1, 3},
      {"RSP", -1, -1, -1, -1, -1, "*0E FD 10 12 90 78 56 34 12 0E FD 11 77 77 77 77 77 77"},
      {LongFrame("53 FD 52 78 56 34 12 38 6A 01 0E 06 FD 10 12 90 78 56 34 12 06 FD 11 77 77 "
                 "77 77 77 77"),
       1, 3},
      {LongFrame("53 FD 52 78 56 34 12 38 6A 01 0E 06 FD 10 12 90 78 56 34 12 06 FD 11 77 77 "
                 "77 77 77 78"),
       0, 0},
      {LongFrame("53 FD 52 78 56 34 12 38 6A 01 0E 06 FD 10 13 90 78 56 34 12"), 0, 0}}},
    {"customer number first, location second; other records keep state 1",
     Nothing,
     {{LongFrame("53 FD 52 78 56 34 12 38 6A 01 0E 06 FD 11 77 77 77 77 77 77 06 FD 10 12 90 "
                 "78 56 34 12"),
       1, 3},
      {LongFrame("53 FD 52 78 56 34 12 38 6A 01 0E 06 FD 12 00 00 00 00 00 00"), 1, 1}}},
    {"REQ_UD2 family is answered at the own, test and selected address; REQ_UD1 never",
     [](MBSlaveValues& s) { s.PrimaryAddress = 5; },
     {{"10 5B 05 60 16", 1},
      {"10 4B 05 50 16", 1},
      {"10 7B FE 79 16", 1},
      {"10 7B 06 81 16", 0},
      {kReqUd2Selected, 0},
      {"10 5A 05 5F 16", 0},
      {"10 7A 05 7F 16", 0}}},
    {"SND_NKE: reset and deselection rules",
     [](MBSlaveValues& s) {
         // Non-default access and alternate values make a reset visible. The steps show SND_NKE to
         // FF (not acknowledged) resetting access to 0 and alternate to 1. At FD it is
         // acknowledged only while selected and deselects, so a second FD gets 0. It is
         // acknowledged at the own address 5 and at FE.
         s.PrimaryAddress = 5;
         s.AccessNumber = 9;
         s.AlternateData = 0;
     },
     {{"10 40 FD 3D 16", 0, 0, 9, 0},
      {"10 40 06 46 16", 0, 0, 9, 0},
      {"10 40 FF 3F 16", 0, 0, 0, 1},
      {kSelect, 1, 1},
      {"RSP", -1, -1, 1, 0},
      {"10 40 FD 3D 16", 1, 0, 0, 1},
      {"10 40 FD 3D 16", 0, 0},
      {"10 40 05 45 16", 1, 0},
      {"10 40 FE 3E 16", 1, 0}}},
    {"control frames: SND_UD family only, application reset, baud-rate CIs",
     [](MBSlaveValues& s) {
         // As the steps expect: CI B8 sets NewBaudrate 300 and CI BF sets 38400. A C field of 5B
         // in a control frame is refused. CI 50 resets access and alternate only at the own
         // address 1. The first step leaves NewBaudrate 9600 although the frame goes to address 2
         // and gets result 0.
         s.PrimaryAddress = 1;
         s.AccessNumber = 7;
         s.AlternateData = 0;
     },
     {{"68 03 03 68 53 02 BD 12 16", 0, -1, 7, 0, 9600},
      {"68 03 03 68 73 01 B8 2C 16", 1, -1, 7, 0, 300},
      {"68 03 03 68 53 01 BF 13 16", 1, -1, 7, 0, 38400},
      {"68 03 03 68 5B 01 50 AC 16", 0, -1, 7, 0},
      {"68 03 03 68 53 02 50 A5 16", 0, -1, 7, 0},
      {"68 03 03 68 53 01 50 A4 16", 1, -1, 0, 1}}},
    {"data parts alternate; without a second part the first repeats",
     TwoParts,
     {{"RSP", -1, -1, -1, 0, -1, "*00 00 00 01 02 ?"},
      {"RSP", -1, -1, -1, 1, -1, "*00 00 00 03 04 05 ?"},
      {"RSP", -1, -1, -1, 0, -1, "*00 00 00 01 02 ?"},
      {"10 40 00 40 16", 1, -1, 0, 1},
      {"RSP", -1, -1, 1, 0, -1, "*00 00 00 01 02 ?"}}},
    {"no separate second part",
     [](MBSlaveValues& s) {
         // With the flag cleared, both answers carry only the first part, 01 02.
         TwoParts(s);
         s.RSPUDDataSecondPart = 0;
     },
     {{"RSP", -1, -1, -1, -1, -1, "*00 00 00 01 02 ?"},
      {"RSP", -1, -1, -1, -1, -1, "*00 00 00 01 02 ?"}}},
    {"part lengths beyond the data held are cut to it",
     [](MBSlaveValues& s) {
         // The first part is cut to the 5 bytes held; the second, starting at offset 4, keeps only
         // 05.
         TwoParts(s);
         s.SetPackedDataLength(0x04C80108); // first 8 of 5 bytes; second 200 at offset 4
     },
     {{"RSP", -1, -1, -1, -1, -1, "*00 00 00 01 02 03 04 05 ?"},
      {"RSP", -1, -1, -1, -1, -1, "*00 00 00 05 ?"}}},
    {"second part starting beyond the data held carries no data",
     [](MBSlaveValues& s) {
         // The second answer has no data bytes: it is the bare 15-byte header frame with access
         // byte 01, identical to the default case's second answer.
         TwoParts(s);
         s.SetPackedDataLength(0xC8030103); // second part 3 bytes at offset 200 of 5
     },
     {{"RSP", -1, -1, -1, -1, -1, "*00 00 00 01 02 03 ?"},
      {"RSP", -1, -1, -1, -1, -1,
       "68 0F 0F 68 08 00 72 78 56 34 12 38 6A 01 0E 01 00 00 00 40 16"}}},
};

// 21 bytes is the shortest answer: 4 header bytes, 15 bytes from C to the header end, checksum and
// stop. The length byte excludes those 6 framing bytes. ASSERT_GE returns only from this helper;
// the caller goes on.
void ExpectValidFrame(const uint8_t* f, int n) {
    ASSERT_GE(n, 21);
    EXPECT_EQ(f[0], 0x68);
    EXPECT_EQ(f[3], 0x68);
    EXPECT_EQ(f[1], f[2]);
    EXPECT_EQ(f[1], n - 6);
    uint8_t sum = 0;
    for (int i = 4; i < n - 2; ++i)
        sum = static_cast<uint8_t>(sum + f[i]);
    EXPECT_EQ(f[n - 2], sum);
    EXPECT_EQ(f[n - 1], 0x16);
}

} // namespace

TEST(SlaveValues, ConstructorValues) {
    MBSlaveValues s;
    EXPECT_EQ(s.SelectState, 0);
    EXPECT_EQ(s.AlternateData, 1);
    EXPECT_EQ(s.PrimaryAddress, 0);
    EXPECT_EQ(s.SelectionByte, 0x52);
    EXPECT_EQ(s.RSPUDCField, 0x08);
    EXPECT_EQ(s.RSPUDCIField, 0x72);
    EXPECT_EQ(s.RSPUDDeviceID, 0x12345678u);
    EXPECT_EQ(s.RSPUDManufacturerID, 0x6A38u);
    EXPECT_STREQ(s.RSPUDManufacturer, "ZQX");
    EXPECT_EQ(s.RSPUDGeneration, 1);
    EXPECT_EQ(s.RSPUDMedium, 0x0E);
    EXPECT_STREQ(s.RSPUDMediumText, "Bus/System");
    EXPECT_STREQ(s.RSPUDCustomerLocation, "123456789012");
    EXPECT_STREQ(s.RSPUDCustomerNumber, "777777777777");
    EXPECT_STREQ(s.RSPUDFabricationNum, "12345678");
    EXPECT_EQ(s.RSPUDData, nullptr);
    EXPECT_EQ(s.PackedDataLength(), 0u);
    EXPECT_EQ(s.SlaveComSet.COMPort, 1);
    EXPECT_EQ(s.SlaveComSet.Baudrate, 300);
    EXPECT_EQ(s.SlaveComSet.Parity, 1);
    EXPECT_EQ(s.SlaveComSet.TimeoutByte, 4);
    EXPECT_EQ(s.SlaveComSet.TimeoutParam, 2);
    EXPECT_EQ(s.SlaveComSet.FIFOOn, 1);
    EXPECT_STREQ(s.SlaveComSet.Description, "");
    EXPECT_EQ(s.NewBaudrate, 0);
    // The medium text slot takes a medium text of the code tables in UTF-8
    // ("Wärme (Vorlauf)"-style German texts exceed the 11 bytes a single-byte
    // code page needed).
    EXPECT_GE(sizeof s.RSPUDMediumText, 32u);
}

TEST(SlaveValues, PackedLengthOverlaysTheFourLengthMembers) {
    MBSlaveValues s;
    // Read low byte first, 0x06020006 gives Len1 06, SecondPart 00, Len2 02, Offset2 06. The
    // pointer difference of 3 holds only if the four members share one type and sit in this order.
    s.SetPackedDataLength(0x06020006);
    EXPECT_EQ(s.RSPUDDataLen1, 6);
    EXPECT_EQ(s.RSPUDDataSecondPart, 0);
    EXPECT_EQ(s.RSPUDDataLen2, 2);
    EXPECT_EQ(s.RSPUDDataOffset2, 6);
    EXPECT_EQ(s.PackedDataLength(), 0x06020006u);
    // The settings write the 32-bit value over the four consecutive members.
    EXPECT_EQ(&s.RSPUDDataOffset2 - &s.RSPUDDataLen1, 3);
}

TEST(SlaveValues, AddressingAndAnswerTable) {
    for (const Case& tc : kCases) {
        SCOPED_TRACE(tc.name);
        // A new object per case keeps SelectState, AccessNumber and AlternateData from leaking
        // between cases.
        MBSlaveValues s;
        tc.setup(s);
        int stepNo = 0;
        for (const Step& st : tc.steps) {
            SCOPED_TRACE("step " + std::to_string(stepNo++) + ": " + st.in);
            if (st.in == "RSP") {
                uint8_t buf[MBSlaveValues::MinAnswerBuffer];
                // Filling with AA means a frame that reports more bytes than it wrote shows AA
                // rather than plausible zeros.
                std::memset(buf, 0xAA, sizeof buf);
                int n = 0;
                s.PrepareRSPUD(0x5B, 0xFD, buf, &n);
                ExpectValidFrame(buf, n);
                const std::string got = ToHex(buf, n);
                if (!st.answer.empty() && st.answer[0] == '*') {
                    // "?" stands for the checksum byte: the data ends the frame.
                    std::string want = st.answer.substr(1);
                    // A trailing " ?" means the data must end the frame. got then ends in " CS
                    // 16", six characters after the match. For example, "01 02" matched at pos
                    // must satisfy pos + 5 + 6 == got.size().
                    const bool atEnd = want.size() >= 2 && want.substr(want.size() - 2) == " ?";
                    if (atEnd) want = want.substr(0, want.size() - 2);
                    const auto pos = got.find(want);
                    EXPECT_NE(pos, std::string::npos) << got;
                    if (atEnd && pos != std::string::npos) {
                        EXPECT_EQ(pos + want.size() + 6, got.size()) << got;
                    }
                } else if (!st.answer.empty()) {
                    EXPECT_EQ(got, st.answer);
                }
            } else {
                const auto f = Hex(st.in);
                uint8_t c, a, ci;
                // Classify supplies the kind and the C, A and CI fields; CheckAddress also gets
                // the whole frame for its identification and record comparisons.
                const int kind = Classify(f, c, a, ci);
                const int r = s.CheckAddress(kind, c, a, ci, f.data(), static_cast<int>(f.size()));
                if (st.result >= 0) {
                    EXPECT_EQ(r, st.result);
                }
            }
            if (st.select >= 0) {
                EXPECT_EQ(s.SelectState, st.select);
            }
            if (st.access >= 0) {
                EXPECT_EQ(s.AccessNumber, st.access);
            }
            if (st.alternate >= 0) {
                EXPECT_EQ(s.AlternateData, st.alternate);
            }
            if (st.baud >= 0) {
                EXPECT_EQ(s.NewBaudrate, st.baud);
            }
        }
    }
}

TEST(SlaveValues, OverlongDataPartIsCutToAValidFrame) {
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    struct {
        int selectState;
        int maxData;
    } const rows[] = {{0, 240}, {1, 240}, {2, 234}, {3, 222}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.selectState);
        MBSlaveValues s;
        ASSERT_EQ(s.SetData(data.data(), static_cast<int>(data.size())), 1);
        s.SetPackedDataLength(0x00FF01FF); // both parts 255 bytes
        s.SelectState = row.selectState;
        uint8_t buf[MBSlaveValues::MinAnswerBuffer];
        int n = 0;
        // Two answers cover both alternating parts; both start at offset 0, so the same last byte
        // is expected.
        for (int i = 0; i < 2; ++i) {
            s.PrepareRSPUD(0x7B, 0, buf, &n);
            ExpectValidFrame(buf, n);
            EXPECT_EQ(n, 261);
            EXPECT_EQ(buf[1], 0xFF);
            // data[i] == i, so the byte before the checksum shows how many data bytes were kept.
            EXPECT_EQ(buf[n - 3], static_cast<uint8_t>(row.maxData - 1)); // last byte kept
        }
    }
}
