// Export and log lines of transactions.
#include "FrameBuilder.h"

#include "presentation/ExportFormat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace presentation_test;
using quarn::ExportOptions;
using quarn::RequestRecord;

namespace {

// Fixed date and time so every expected line can spell out the same Date and Time columns.
RequestRecord Request(Bytes bytes, std::string text) {
    RequestRecord r;
    r.Bytes = std::move(bytes);
    r.Text = std::move(text);
    r.Time = "07:08:09";
    r.Date = "05.03.2009";
    return r;
}

// Short frames: the fourth byte is the sum of the second and third, e.g. 5B + 01 = 5C.
const Bytes kReqUd2 = {0x10, 0x5B, 0x01, 0x5C, 0x16};
const Bytes kSndNke = {0x10, 0x40, 0x01, 0x41, 0x16};

// Splits on CR LF without keeping an empty entry after the final separator, so "a\r\nb\r\n" gives
// two lines and an empty string gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
        // A tail without CR LF still becomes a line, and start then passes the end so the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// A default ExportOptions gives the interpreted header; ActType 0 switches to the raw header,
// whose last column reads HEX unless ActHexOrDec is also 0.
TEST(ExportHeader, ByExportKind) {
    ExportOptions text, hex, dec;
    hex.ActType = dec.ActType = 0;
    dec.ActHexOrDec = 0;
    EXPECT_EQ(quarn::ExportHeaderLine(text),
              "Req. / Answ.\tRC\tDate\tTime\tCount / Unit\tType / Tariff\tC / Storage\t"
              "Adr. / Data\tCI / Value\tID / Function\tMAN / VIB\tGen.\tMedium\tT.-Count\t"
              "Status\tSignature\tData-R.");
    EXPECT_EQ(quarn::ExportHeaderLine(hex), "Req. / Answ.\tRC\tDate\tTime\tCount\tData (HEX)");
    EXPECT_EQ(quarn::ExportHeaderLine(dec), "Req. / Answ.\tRC\tDate\tTime\tCount\tData (DEC)");
}

// The file name carries the process id so concurrent test runs don't write into the same file.
TEST(ExportHeader, AppendsToTheFileAndCreatesIt) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("present_export_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "MBLogFile_test.txt").string();
    ExportOptions raw;
    raw.ActType = 0;
    ASSERT_TRUE(quarn::WriteExportHeader(path, raw));
    // A second call appends rather than truncates, which is why the file must hold the line twice.
    ASSERT_TRUE(quarn::WriteExportHeader(path, raw));
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string line = "Req. / Answ.\tRC\tDate\tTime\tCount\tData (HEX)\r\n";
    EXPECT_EQ(content.str(), line + line);
    // The parent directory is not created, so a path under a missing directory makes the call
    // return false.
    EXPECT_FALSE(quarn::WriteExportHeader((dir / "missing" / "x.txt").string(), raw));
    std::filesystem::remove_all(dir);
}

// One long answer expands into a header line and one line per data record, each record line
// starting with four empty columns.
TEST(InterpretedExport, LongAnswerWithItsRecords) {
    GlobalsGuard guard;
    std::vector<RequestRecord> requests = {Request(kReqUd2, "REQ_UD2: C=5B A=01")};
    std::vector<std::unique_ptr<MBTelegram>> answers;
    Bytes data;
    // Three bytes A0 A1 A2 follow the last record and appear as its shown data.
    for (int i = 0; i < 3; ++i)
        data.push_back(static_cast<uint8_t>(0xA0 + i));
    // The answer number 2 given here is what appears in the RC column of the answer line.
    answers.push_back(Decode(
        LongFrame(
            0x08, 0x01, 0x72,
            Cat({LongHeader(), {0x0C, 0x13, 0x78, 0x56, 0x34, 0x12}, {0x3F, 0x13}, {0x0F}, data})),
        2));
    std::string out;
    // Index 0 is written as count 1, whereas FormatOneTransactionExport writes the number it is
    // given unchanged.
    quarn::FormatTransactionExport(out, 0, requests, answers, ExportOptions{});
    EXPECT_EQ(Lines(out),
              (std::vector<std::string>{
                  "Request\t\t05.03.2009\t07:08:09\t1\tREQ_UD2: C=5B A=01",
                  "Answer\t2\t05.03.2009\t07:08:09\t1\tLong\t08\t01\t72\t12345678\tABC\t01\t"
                  "Water\t2A\t00\t0000\t  [+ 3 DR(s)]",
                  "\t\t\t\t0\t0\t0\tBCD8\t12345678\tInst.\tVolume [l]",
                  // data field 15 without data bytes (DIF 3Fh): nothing to show
                  "\t\t\t\t0\t0\t0\tSpecial\t\tErr.\tVolume [l]",
                  "\t\t\t\t0\t0\t0\tSpecial\tA0 A1 A2 \tInst.\t",
              }));
}

// The answer line's fields depend on the answer kind, and a failed reception's text follows the
// language global.
TEST(InterpretedExport, AnswerKindsAndLanguage) {
    GlobalsGuard guard;
    struct {
        std::unique_ptr<MBTelegram> answer;
        int language;
        const char* fields;
    } cases[] = {
        {Decode({0xE5}), 0, "E5"},
        {Decode({0xA2}), 0, "A2"},
        {Decode({0x10, 0x7B, 0x01, 0x7C, 0x16}), 0, "Short\t7B\t01"},
        {Decode({0x68, 0x03, 0x03, 0x68, 0x53, 0x01, 0x51, 0xA5, 0x16}), 0, "Control\t53\t01\t51"},
        {Failed(0x0001), 0, "Timeout ERROR"},
        {Failed(0x0001), 1, "Antwortzeit ERROR"},
    };
    for (auto& c : cases) {
        // PelkaLanguage is a global; GlobalsGuard resets it after the test so later tests see the
        // default.
        PelkaLanguage = c.language;
        std::vector<RequestRecord> requests = {Request(kReqUd2, "REQ_UD2: C=7B A=01")};
        std::string out;
        quarn::FormatOneTransactionExport(out, 12, &requests[0], c.answer.get(), ExportOptions{});
        const auto lines = Lines(out);
        ASSERT_EQ(lines.size(), 2u) << c.fields;
        // Decode sets the answer number to 1 by default and Failed sets it to 3, so the expected
        // RC column is read from the telegram.
        const std::string answerNumber = std::to_string(c.answer->AnswerNumber);
        EXPECT_EQ(lines[1], "Answer\t" + answerNumber + "\t05.03.2009\t07:08:09\t12\t" + c.fields);
    }
}

// Which lines a transaction leaves, by the four export switches.
TEST(InterpretedExport, RequestAndAnswerSelection) {
    GlobalsGuard guard;
    auto e5 = Decode({0xE5});
    auto failed = Failed(0x0001);
    auto shortFrame = Decode({0x10, 0x5B, 0x01, 0x5C, 0x16});
    struct {
        const char* name;
        MBTelegram* answer;
        int req, answ, e5, error;
        int lines; // 0 nothing, 1 request only, 2 answer only, 3 both
    } cases[] = {
        {"E5 not wanted: nothing at all", e5.get(), 1, 1, 0, 1, 0},
        {"E5 wanted", e5.get(), 1, 1, 1, 1, 3},
        {"error not wanted: nothing at all", failed.get(), 1, 1, 1, 0, 0},
        {"error wanted", failed.get(), 1, 1, 1, 1, 3},
        {"answers off: the request stays", e5.get(), 1, 0, 0, 0, 1},
        {"answers off, requests off", shortFrame.get(), 0, 0, 1, 1, 0},
        {"requests off", shortFrame.get(), 0, 1, 1, 1, 2},
        {"no answer recorded", nullptr, 1, 1, 1, 1, 0},
        {"no answer recorded, answers off", nullptr, 1, 0, 1, 1, 1},
    };
    const RequestRecord request = Request(kSndNke, "SND_NKE:  C=40  A=01");
    for (const auto& c : cases) {
        ExportOptions o;
        o.ActReq = c.req;
        o.ActAnsw = c.answ;
        o.ActAnswE5 = c.e5;
        o.ActAnswError = c.error;
        std::string out;
        quarn::FormatOneTransactionExport(out, 1, &request, c.answer, o);
        // Bit 1 marks a request line, bit 2 an answer line, matching the lines column of the
        // cases.
        int got = 0;
        for (const auto& line : Lines(out)) {
            // rfind with position 0 only matches at the start, so this is a prefix test.
            if (line.rfind("Request\t", 0) == 0) got |= 1;
            if (line.rfind("Answer\t", 0) == 0) got |= 2;
        }
        EXPECT_EQ(got, c.lines) << c.name;
    }
}

// Tab, CR and LF inside request text or record data become '.', so they can't split a column or a
// line.
TEST(InterpretedExport, TextsFromOutsideKeepTheFieldStructure) {
    GlobalsGuard guard;
    RequestRecord request = Request(kReqUd2, "SND_UD  : C=53 A=01  CI=51  Data=a\tb\r\nc");
    // DIF 0D with length byte 03 carries the bytes LF, 'b', TAB, which must show as ".b.".
    auto answer = Decode(
        LongFrame(0x08, 0x01, 0x72, Cat({LongHeader(), {0x0D, 0x13, 0x03, '\n', 'b', '\t'}})));
    std::string out;
    quarn::FormatOneTransactionExport(out, 1, &request, answer.get(), ExportOptions{});
    const auto lines = Lines(out);
    // Request, answer header and the single record: three lines.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "Request\t\t05.03.2009\t07:08:09\t1\tSND_UD  : C=53 A=01  CI=51  Data=a.b..c");
    EXPECT_EQ(lines[2], "\t\t\t\t0\t0\t0\tVar.\t.b.\tInst.\tVolume [l]");
}

TEST(RawExport, RequestAndAnswerBytesInHexAndDecimal) {
    GlobalsGuard guard;
    std::vector<RequestRecord> requests = {Request(kReqUd2, "REQ_UD2: C=5B A=01")};
    std::vector<std::unique_ptr<MBTelegram>> answers;
    answers.push_back(Decode({0x10, 0x5B, 0x01, 0x5C, 0x16}));
    ExportOptions o;
    o.ActType = 0;
    std::string hex, dec;
    // The same bytes come out as hex pairs or as decimals, e.g. 5B is 91, 5C is 92 and 16 is 22.
    quarn::FormatTransactionRaw(hex, 0, requests, answers, o);
    o.ActHexOrDec = 0;
    quarn::FormatTransactionRaw(dec, 0, requests, answers, o);
    EXPECT_EQ(hex, "Request\t\t05.03.2009\t07:08:09\t1\t10\t5B\t01\t5C\t16\r\n"
                   "Answer\t1\t05.03.2009\t07:08:09\t1\t10\t5B\t01\t5C\t16\r\n");
    EXPECT_EQ(dec, "Request\t\t05.03.2009\t07:08:09\t1\t16\t91\t1\t92\t22\r\n"
                   "Answer\t1\t05.03.2009\t07:08:09\t1\t16\t91\t1\t92\t22\r\n");

    // The same answer rules as the interpreted export: an unwanted E5 removes
    // the whole transaction; without answers only the request is written.
    auto e5 = Decode({0xE5});
    o.ActAnswE5 = 0;
    std::string none;
    quarn::FormatOneTransactionRaw(none, 1, &requests[0], e5.get(), o);
    EXPECT_EQ(none, "");
    // With answers switched off the E5 no longer matters and the request line is kept.
    o.ActAnsw = 0;
    std::string requestOnly;
    quarn::FormatOneTransactionRaw(requestOnly, 1, &requests[0], e5.get(), o);
    EXPECT_EQ(Lines(requestOnly).size(), 1u);
}

// The first answer line holds up to 187 frame bytes, and each further line holds up to 176 after
// fifteen leading tabs.
TEST(RawExport, LongTelegramsContinueOnFurtherLines) {
    GlobalsGuard guard;
    ExportOptions o;
    o.ActType = 0;
    const RequestRecord request = Request(kReqUd2, "REQ_UD2: C=5B A=01");
    // Frame length -> bytes on the answer's first line and on each further line.
    struct {
        size_t frameLength;
        std::vector<size_t> perLine;
    } cases[] = {
        {187, {187}},
        {200, {187, 13}},
        {363, {187, 176}},
        {400, {187, 176, 37}},
    };
    for (const auto& c : cases) {
        // A long frame adds 9 bytes around its data and holds at most 255 + 6 = 261 in all, so
        // larger lengths use an extended frame, which adds 11.
        Bytes data(c.frameLength - (c.frameLength > 261 ? 11 : 9), 0x2F);
        const Bytes frame = c.frameLength > 261 ? ExtendedFrame(0x08, 0x01, 0x72, data)
                                                : LongFrame(0x08, 0x01, 0x72, data);
        ASSERT_EQ(frame.size(), c.frameLength);
        auto answer = Decode(frame);
        std::string out;
        quarn::FormatOneTransactionRaw(out, 1, &request, answer.get(), o);
        auto lines = Lines(out);
        ASSERT_EQ(lines.size(), 1 + c.perLine.size()) << c.frameLength;
        for (size_t i = 0; i < c.perLine.size(); ++i) {
            const std::string& line = lines[1 + i];
            const std::string lead =
                i == 0 ? "Answer\t1\t05.03.2009\t07:08:09\t1" : std::string(15, '\t');
            ASSERT_EQ(line.substr(0, lead.size()), lead);
            // One of those fifteen tabs is kept as the first byte's separator, so every byte
            // counts as TAB plus two digits.
            const std::string bytes = line.substr(lead.size() - (i == 0 ? 0 : 1));
            // Each byte is a TAB and two digits.
            EXPECT_EQ(bytes.size(), c.perLine[i] * 3) << c.frameLength << " line " << i;
        }
        // Only the 187-byte frame fits wholly on the first line, ending with 16; longer ones break
        // inside the 2F data bytes.
        EXPECT_EQ(lines[1].substr(lines[1].size() - 2), c.frameLength == 187 ? "16" : "2F");
    }
}

} // namespace
