// Answer lines and data record rows of decoded answers, built from real
// decoding of hand-made and recorded frames.
#include "FrameBuilder.h"

#include "presentation/AnswerFormat.h"
#include "presentation/ReadableValue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace presentation_test;
using quarn::RecordRow;
using Row = std::array<std::string, quarn::RecordColumnCount>;

namespace {

// The two outputs of one FormatAnswer call as the tests compare them: the answer line, and for
// each record row only its cells, with the record and dump-row indexes dropped.
struct Formatted {
    std::string line;
    std::vector<Row> rows;
};

// Formats with no slave-list sink, so only the line and rows are produced; the RecordRow vector is
// local, so each call starts from an empty one.
Formatted Format(MBTelegram& t) {
    Formatted f;
    std::vector<RecordRow> rows;
    quarn::FormatAnswer(nullptr, t, f.line, rows);
    for (const auto& r : rows)
        f.rows.push_back(r.Cells);
    return f;
}

// Three records: BCD8 volume, BCD8 volume in tariff 1, a type G date in storage 1.
const Bytes kThreeRecords = {0x0C, 0x13, 0x78, 0x56, 0x34, 0x12, 0x8C, 0x10, 0x13,
                             0x01, 0x00, 0x00, 0x00, 0x42, 0x6C, 0x1F, 0x1C};

// Fixed structure: Id 12345678, access 2Ah, status, units [kWh] and [m3] with
// medium bits 0111b (water), counters 12345678h and 4321h, optional extra bytes.
Bytes FixedFrame(uint8_t status, const Bytes& extra = {}) {
    // Every fixed answer here is C=08 to address 05 with CI=73; the second group of eight bytes
    // holds the counters read as 12345678h and 4321h, and any extra bytes end up on a row of their
    // own, as FixedStructure shows.
    return LongFrame(0x08, 0x05, 0x73,
                     Cat({{0x78, 0x56, 0x34, 0x12, 0x2A, status, 0xC5, 0x6C},
                          {0x78, 0x56, 0x34, 0x12, 0x21, 0x43, 0x00, 0x00},
                          extra}));
}

// One parameterized case: name becomes the test's name, language is written to the global
// PelkaLanguage before decoding (0 gives the English texts, 1 the German), and line is the exact
// expected answer line.
struct LineCase {
    const char* name;
    Bytes frame;
    int language;
    const char* line;
};

class AnswerLine : public ::testing::TestWithParam<LineCase> {
  protected:
    // Constructed before the test body writes PelkaLanguage, as in every test of this file that
    // changes the language.
    GlobalsGuard guard;
};

// Only the answer line is compared here; the rows of the same answers are checked by the
// RecordRows tests.
TEST_P(AnswerLine, ReadsAsTheListShowsIt) {
    const LineCase& c = GetParam();
    PelkaLanguage = c.language;
    auto t = Decode(c.frame);
    EXPECT_EQ(Format(*t).line, c.line);
}

// Cases side by side show the rules: a 1Fh after the last record turns "Long:" into "LongF:" and
// is counted, so one volume gives [+ 2 DR(s)]; CI=78 without a header shows zeros, UNK and Other;
// in fixed answers status 18h names two errors, 03h none, and E4h Power Low and Specific 5 to 7,
// each text followed by ", ".
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerLine,
    ::testing::Values(
        LineCase{"E5", {0xE5}, 0, "E5"}, LineCase{"A2", {0xA2}, 0, "A2"},
        LineCase{"Short", {0x10, 0x5B, 0x01, 0x5C, 0x16}, 0, "Short:  C=5B  A=01"},
        LineCase{"Control",
                 {0x68, 0x03, 0x03, 0x68, 0x53, 0x01, 0x51, 0xA5, 0x16},
                 0,
                 "Cntrl:  C=53  A=01  CI=51"},
        LineCase{"Variable", LongFrame(0x08, 0x01, 0x72, Cat({LongHeader(), kThreeRecords})), 0,
                 "Long:  C=08  A=01  CI=72  12345678  ABC  01  Water  2A  00  0000  [+ 3 DR(s)]"},
        LineCase{"VariableGerman", LongFrame(0x08, 0x01, 0x72, Cat({LongHeader(), kThreeRecords})),
                 1,
                 "Long:  C=08  A=01  CI=72  12345678  ABC  01  Wasser  2A  00  0000  [+ 3 DR(s)]"},
        LineCase{"MoreRecordsFollow",
                 LongFrame(0x08, 0x01, 0x72, Cat({LongHeader(), {0x0C, 0x13, 1, 2, 3, 4, 0x1F}})),
                 0,
                 "LongF: C=08  A=01  CI=72  12345678  ABC  01  Water  2A  00  0000  [+ 2 DR(s)]"},
        LineCase{"NoHeader", LongFrame(0x08, 0x01, 0x78, {0x0C, 0x13, 1, 2, 3, 4}), 0,
                 "Long:  C=08  A=01  CI=78  00000000  UNK  00  Other  00  00  0000  [+ 1 DR(s)]"},
        LineCase{"FixedErrors", FixedFrame(0x18), 0,
                 "Long:  C=08  A=05  CI=73  12345678  FIX  Water  2A  Permanent error, "
                 "Temporary error, "},
        LineCase{"FixedErrorsGerman", FixedFrame(0x18), 1,
                 "Long:  C=08  A=05  CI=73  12345678  FIX  Wasser  2A  Permanenter Fehler, "
                 "Zeitweiser Fehler, "},
        LineCase{"FixedCodingBitsOnly", FixedFrame(0x03), 0,
                 "Long:  C=08  A=05  CI=73  12345678  FIX  Water  2A  "},
        LineCase{"FixedAllSpecific", FixedFrame(0xE4), 0,
                 "Long:  C=08  A=05  CI=73  12345678  FIX  Water  2A  Power Low, Specific 5, "
                 "Specific 6, Specific 7, "},
        LineCase{"Error", LongFrame(0x08, 0x01, 0x70, {0x01, 0x02}), 0,
                 "Long:  C=08  A=01  CI=70  Error from device  01 02"},
        LineCase{"Alarm", LongFrame(0x08, 0x01, 0x71, {0x0F}), 0,
                 "Long:  C=08  A=01  CI=71  Alarm from device  0F"},
        LineCase{"Obis", LongFrame(0x08, 0x01, 0x7C, {0xAB, 0xCD}), 0,
                 "Long:  C=08  A=01  CI=7C  OBIS data  AB CD"},
        LineCase{"ErrorShortHeader", LongFrame(0x08, 0x01, 0x6E, {0x2A, 0x10, 0x34, 0x12, 0x05}), 0,
                 "Long:  C=08  A=01  CI=6E  2A  10  1234  Error from device  05"},
        LineCase{"AlarmShortHeader", LongFrame(0x08, 0x01, 0x74, {0x2A, 0x00, 0x00, 0x00}), 0,
                 "Long:  C=08  A=01  CI=74  2A  00  0000  Alarm from device "},
        LineCase{"AlarmLongHeader", LongFrame(0x08, 0x01, 0x75, Cat({LongHeader(), {0x09}})), 0,
                 "Long:  C=08  A=01  CI=75  12345678  ABC  01  Water  2A  00  0000  Alarm from "
                 "device  09"},
        LineCase{"ErrorLongHeaderGerman", LongFrame(0x08, 0x01, 0x6F, Cat({LongHeader(), {0x07}})),
                 1,
                 "Long:  C=08  A=01  CI=6F  12345678  ABC  01  Wasser  2A  00  0000  Error from "
                 "device  07"},
        // The frame form with 16-bit length carries two more length bytes.
        LineCase{"ErrorExtendedFrame", ExtendedFrame(0x08, 0x01, 0x70, {0x01, 0x02}), 0,
                 "Long:  C=08  A=01  CI=70  Error from device  01 02"},
        LineCase{"UnknownCI", LongFrame(0x08, 0x01, 0x99, {0x01, 0x02}), 0,
                 "Long:  C=08  A=01  CI=99  00000000  UNK  Unknown  00  "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerLineErrors, ReceptionFailuresShowTheLineErrorText) {
    GlobalsGuard guard;
    struct {
        uint16_t bits;
        int language;
        const char* text;
    } cases[] = {
        {0x0001, 0, "Timeout ERROR"},
        {0x0014, 0, "Checksum, Lengthbyte ERROR"},
        {0x0000, 0, "No ERROR found"},
        {0x0001, 1, "Antwortzeit ERROR"},
    };
    for (const auto& c : cases) {
        PelkaLanguage = c.language;
        // The error bits alone pick the texts: 0x0014 joins two of them before a single " ERROR",
        // and 0 gives "No ERROR found".
        auto t = Failed(c.bits);
        EXPECT_EQ(Format(*t).line, c.text) << c.bits;
    }
    // Bytes that were no answer are named.
    PelkaLanguage = 0;
    // The unexpected-byte text names the byte, so the one received byte, 15h, is handed to the
    // telegram first; ReceptionErrorText must give the same text as the answer line.
    auto nak = Failed(MBL1_ERR_UNEXPECTED);
    const uint8_t bytes[] = {0x15};
    nak->InterpretAnswer(4, 0, 0, 0, bytes, 1);
    EXPECT_EQ(Format(*nak).line, "unexpected byte 15h ERROR");
    EXPECT_EQ(quarn::ReceptionErrorText(*nak), "unexpected byte 15h ERROR");
}

// The columns are unit, tariff, storage, data type, value, function and VIB text, so the tariff-1
// volume has 1 in the second column and the storage-1 date 1 in the third; German changes only the
// texts, checked in the VIB column.
TEST(RecordRows, VariableRecordsInEnglishAndGerman) {
    GlobalsGuard guard;
    auto t = Decode(LongFrame(0x08, 0x01, 0x72, Cat({LongHeader(), kThreeRecords})));
    EXPECT_EQ(Format(*t).rows,
              (std::vector<Row>{
                  {"0", "0", "0", "BCD8", "12345678", "Inst.", "Volume [l]"},
                  {"0", "1", "0", "BCD8", "00000001", "Inst.", "Volume [l]"},
                  {"0", "0", "1", "INT2", "31.12.2008 ", "Inst.", "Time Point [Date]"},
              }));
    PelkaLanguage = 1;
    auto de = Format(*t);
    EXPECT_EQ(de.rows[0][6], "Volumen [l]");
    EXPECT_EQ(de.rows[2][6], "Zeitpunkt [Datum]");
}

TEST(RecordRows, CoordinatesFunctionsAndTypes) {
    GlobalsGuard guard;
    // DIF DIFE DIFE: maximum (DIF bits 4-5 = 1), storage 1 + 2*1, tariff 1 + 4*1,
    // subunit 1 + 2*1; REAL4 minimum; value during error; a selection (code 8).
    auto t = Decode(LongFrame(0x08, 0x01, 0x72,
                              Cat({LongHeader(),
                                   {0xDB, 0xD1, 0x50, 0x13, 0x56, 0x34, 0x12},
                                   {0x25, 0x13, 0x00, 0x00, 0xC0, 0x3F},
                                   {0x31, 0x13, 0x07},
                                   {0x08, 0x13},
                                   {0x3F, 0x13}})));
    auto f = Format(*t);
    ASSERT_EQ(f.rows.size(), 5u);
    // Worked coordinates: subunit 1 + 2*1 = 3 lands in the first column, tariff 1 + 4*1 = 5 in the
    // second, storage 1 + 2*1 = 3 in the third.
    EXPECT_EQ(f.rows[0], (Row{"3", "5", "3", "BCD6", "123456", "Max.", "Volume [l]"}));
    // The REAL4 bytes 00 00 C0 3F read as 1.5, printed with six decimals and a three-digit
    // exponent.
    EXPECT_EQ(f.rows[1], (Row{"0", "0", "0", "REAL4", "1.500000e+000", "Min.", "Volume [l]"}));
    EXPECT_EQ(f.rows[2], (Row{"0", "0", "0", "INT1", "7", "Err.", "Volume [l]"}));
    // A selection shows Select. in the data-type column, not in the function column.
    EXPECT_EQ(f.rows[3][3], "Select.");
    // An ordinary record with data field 15 has no data bytes: no byte is shown.
    EXPECT_EQ(f.rows[4], (Row{"0", "0", "0", "Special", "", "Err.", "Volume [l]"}));
}

// 40 manufacturer bytes are dumped 16 per row: 00 to 0F on the record's own row, 10 to 1F and 20
// to 27 on inserted rows marked 0001x and 0002x, whose coordinate, function and VIB cells stay
// empty.
TEST(RecordRows, ManufacturerDataContinuesOnInsertedRows) {
    GlobalsGuard guard;
    Bytes data;
    for (int i = 0; i < 40; ++i)
        data.push_back(static_cast<uint8_t>(i));
    auto t = Decode(LongFrame(0x08, 0x01, 0x72,
                              Cat({LongHeader(), {0x02, 0xFD, 0x17, 0x04, 0x00, 0x0F}, data})));
    std::string line;
    std::vector<RecordRow> rows;
    quarn::FormatAnswer(nullptr, *t, line, rows);
    // Inserted dump rows add nothing to the record count on the line: two records, four rows.
    EXPECT_EQ(line,
              "Long:  C=08  A=01  CI=72  12345678  ABC  01  Water  2A  00  0000  [+ 2 DR(s)]");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].Cells,
              (Row{"0", "0", "0", "Special", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ",
                   "Inst.", ""}));
    EXPECT_EQ(rows[2].Cells, (Row{"", "", "", "0001x",
                                  "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F ", "", ""}));
    EXPECT_EQ(rows[3].Cells, (Row{"", "", "", "0002x", "20 21 22 23 24 25 26 27 ", "", ""}));
    // Inserted rows keep the index of the record they continue, here 1, and their place in its
    // dump, where the record's own row counts as 0.
    EXPECT_EQ(rows[3].Record, 1);
    EXPECT_EQ(rows[3].DumpRow, 2);

    // The row model is reused: a shorter answer leaves no rows of the longer one.
    auto shortAnswer = Decode(LongFrame(0x08, 0x01, 0x72, Cat({LongHeader(), {0x0F}})));
    // FormatAnswer fits the vector it is given to the new answer, so the four rows of the longer
    // answer shrink to one; a 0Fh record with nothing after it has an empty value cell.
    quarn::FormatAnswer(nullptr, *shortAnswer, line, rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Cells, (Row{"0", "0", "0", "Special", "", "Inst.", ""}));
}

// Bytes of an answer that no record reads are not lost behind the record
// count: they get a row of their own, dumped as bytes like manufacturer data.
TEST(RecordRows, UnreadBytesGetARowOfTheirOwn) {
    GlobalsGuard guard;
    // The second record announces a text of 20h characters; 14 follow.
    Bytes cut = {0x01, 0x13, 0x05, 0x0D, 0x13, 0x20};
    for (int i = 0; i < 14; ++i)
        cut.push_back(static_cast<uint8_t>(0x41 + i));
    auto t = Decode(LongFrame(0x08, 0x01, 0x72, Cat({LongHeader(), cut})));
    std::string line;
    std::vector<RecordRow> rows;
    // The unread bytes are 0D 13 20 and the 14 letters 41h to 4Eh, 17 in all; their row takes a
    // record's place, hence [+ 2 DR(s)] with one decoded record, and the 17th byte, 4Eh, spills
    // onto a 0001x row.
    quarn::FormatAnswer(nullptr, *t, line, rows);
    EXPECT_EQ(line,
              "Long:  C=08  A=01  CI=72  12345678  ABC  01  Water  2A  00  0000  [+ 2 DR(s)]");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Cells, (Row{"0", "0", "0", "INT1", "5", "Inst.", "Volume [l]"}));
    EXPECT_EQ(rows[1].Cells,
              (Row{"---", "---", "---", "---", "0D 13 20 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D ",
                   "---", "Record incomplete, 17 byte(s) unread"}));
    EXPECT_EQ(rows[2].Cells, (Row{"", "", "", "0001x", "4E ", "", ""}));
    // The spill row carries record index 1, the index of the unread-bytes row it continues.
    EXPECT_EQ(rows[2].Record, 1);
    PelkaLanguage = 1;
    quarn::FormatAnswer(nullptr, *t, line, rows);
    // Formatting the same telegram again into the same vector in German changes only the
    // language-dependent text of that row.
    EXPECT_EQ(rows[1].Cells[6], "Datensatz unvollständig, 17 Byte(s) ungelesen");
}

TEST(RecordRows, FixedStructure) {
    GlobalsGuard guard;
    // Status 03h reads the counters as INT4 with function Dat., so 12345678h shows as 305419896
    // and 4321h as 17185; 18h and 00h read them as BCD8 with Act., and the German case gives the
    // same rows; extra bytes get one "---" row with the text Special.
    struct {
        uint8_t status;
        Bytes extra;
        int language;
        std::vector<Row> rows;
    } cases[] = {
        {0x18,
         {},
         0,
         {{"---", "---", "---", "BCD8", "12345678", "Act.", "[kWh]"},
          {"---", "---", "---", "BCD8", "4321", "Act.", "[m3]"}}},
        {0x03,
         {1, 2, 3, 4, 5},
         0,
         {{"---", "---", "---", "INT4", "305419896", "Dat.", "[kWh]"},
          {"---", "---", "---", "INT4", "17185", "Dat.", "[m3]"},
          {"---", "---", "---", "---", "01 02 03 04 05 ", "---", "Special"}}},
        {0x00,
         {},
         1,
         {{"---", "---", "---", "BCD8", "12345678", "Act.", "[kWh]"},
          {"---", "---", "---", "BCD8", "4321", "Act.", "[m3]"}}},
    };
    for (const auto& c : cases) {
        PelkaLanguage = c.language;
        auto t = Decode(FixedFrame(c.status, c.extra));
        EXPECT_EQ(Format(*t).rows, c.rows) << int(c.status);
    }
}

TEST(RecordRows, WireTextsCannotBreakTheColumns) {
    GlobalsGuard guard;
    // Variable-length ASCII "a<TAB>b<LF>" (received last character first).
    auto t = Decode(
        LongFrame(0x08, 0x01, 0x72, Cat({LongHeader(), {0x0D, 0x13, 0x04, '\n', 'b', '\t', 'a'}})));
    auto f = Format(*t);
    ASSERT_EQ(f.rows.size(), 1u);
    // Tab and line feed each become '.', so a text from the wire cannot add a column or a row to
    // the list.
    EXPECT_EQ(f.rows[0][4], "a.b.");
}

TEST(RecordRows, AnswersWithoutRecordsHaveNoRows) {
    GlobalsGuard guard;
    for (const Bytes& frame :
         {Bytes{0xE5}, Bytes{0x10, 0x5B, 0x01, 0x5C, 0x16}, LongFrame(0x08, 0x01, 0x70, {0x01})}) {
        auto t = Decode(frame);
        // An E5, a short frame and an error answer with CI=70 all give an empty row list.
        EXPECT_TRUE(Format(*t).rows.empty());
    }
}

// Keeps a copy of each AddSlave call, so the test can count the calls and read every field handed
// over.
class RecordingSink : public quarn::SlaveListSink {
  public:
    struct Call {
        int flag, address;
        uint32_t id;
        uint16_t manufacturer;
        int version, medium;
        std::string location, number, fabrication;
    };
    std::vector<Call> calls;
    void AddSlave(int flag, int address, uint32_t id, uint16_t manufacturer, int version,
                  int medium, const char* location, const char* number,
                  const char* fabrication) override {
        calls.push_back(
            {flag, address, id, manufacturer, version, medium, location, number, fabrication});
    }
};

TEST(SlaveList, IdentifiedLongFramesReachTheSlaveList) {
    GlobalsGuard guard;
    struct {
        const char* name;
        Bytes frame;
        int calls;
        int flag;
    } cases[] = {
        {"variable", LongFrame(0x08, 0x07, 0x72, Cat({LongHeader(), kThreeRecords})), 1, 1},
        {"fixed", FixedFrame(0), 1, 0},
        {"unclassified", LongFrame(0x08, 0x07, 0x99, {0x01}), 1, 0},
        {"error", LongFrame(0x08, 0x07, 0x70, {0x01}), 0, 0},
        {"alarm with header", LongFrame(0x08, 0x07, 0x75, Cat({LongHeader(), {0x09}})), 0, 0},
        {"obis", LongFrame(0x08, 0x07, 0x7D, {0x01}), 0, 0},
        {"short frame", {0x10, 0x5B, 0x07, 0x62, 0x16}, 0, 0},
        {"E5", {0xE5}, 0, 0},
    };
    // A new sink per case: a variable answer is reported with flag 1, a fixed or unknown-CI answer
    // with flag 0; error, alarm, OBIS, short and E5 answers are not reported, even the alarm that
    // carries a full header.
    for (const auto& c : cases) {
        RecordingSink sink;
        auto t = Decode(c.frame);
        std::string line;
        std::vector<RecordRow> rows;
        quarn::FormatAnswer(&sink, *t, line, rows);
        ASSERT_EQ(static_cast<int>(sink.calls.size()), c.calls) << c.name;
        if (c.calls) {
            EXPECT_EQ(sink.calls[0].flag, c.flag) << c.name;
        }
    }

    // Fields handed over, customer and fabrication texts included.
    RecordingSink sink;
    // The 0C 78 record gives fabrication number 87654321 from its bytes in reverse order, and the
    // 0E FD 11 record gives 567890123456 the same way.
    auto t = Decode(LongFrame(0x08, 0x07, 0x72,
                              Cat({LongHeader(),
                                   {0x0C, 0x78, 0x21, 0x43, 0x65, 0x87},
                                   {0x0E, 0xFD, 0x11, 0x56, 0x34, 0x12, 0x90, 0x78, 0x56}})));
    std::string line;
    std::vector<RecordRow> rows;
    quarn::FormatAnswer(&sink, *t, line, rows);
    ASSERT_EQ(sink.calls.size(), 1u);
    const auto& c = sink.calls[0];
    EXPECT_EQ(c.address, 7);
    EXPECT_EQ(c.id, 0x12345678u);
    // 0443h is the manufacturer "ABC" of the answer lines, packed five bits per letter: 1*1024 +
    // 2*32 + 3; medium 7 and version 1 match the "Water" and "01" of those lines.
    EXPECT_EQ(c.manufacturer, 0x0443);
    EXPECT_EQ(c.version, 1);
    EXPECT_EQ(c.medium, 7);
    EXPECT_EQ(c.fabrication, "87654321");
    EXPECT_EQ(c.number, "567890123456");
    EXPECT_EQ(c.location, "FFFFFFFFFFFF");
}

TEST(Corpus, EveryRecordedAnswerFormatsConsistently) {
    GlobalsGuard guard;
    namespace fs = std::filesystem;
    int frames = 0;
    // Each .hex file holds hex bytes separated by white space; it is decoded anew per language,
    // and each time the line must start as a long answer, no cell may hold a control character,
    // and the rows with DumpRow 0 must number RecordCount, so inserted dump rows are the only
    // extra rows.
    for (const auto& entry : fs::directory_iterator(fs::path(QP_CORPUS_DIR) / "real-meters")) {
        if (entry.path().extension() != ".hex") continue;
        std::ifstream in(entry.path());
        Bytes bytes;
        unsigned v;
        while (in >> std::hex >> v)
            bytes.push_back(static_cast<uint8_t>(v));
        for (int language : {0, 1}) {
            PelkaLanguage = language;
            auto t = Decode(bytes);
            std::string line;
            std::vector<RecordRow> rows;
            quarn::FormatAnswer(nullptr, *t, line, rows);
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(line.rfind("Long:  C=", 0) == 0 || line.rfind("LongF: C=", 0) == 0)
                << name << ": " << line;
            int own = 0;
            for (const auto& r : rows) {
                own += r.DumpRow == 0;
                for (const auto& cell : r.Cells)
                    for (char ch : cell)
                        EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << name;
            }
            EXPECT_EQ(own, t->RecordCount) << name;
            // Only the two variable answer kinds must show their record count on the line.
            if (t->AnswerKind == MBL7_KIND_VARIABLE_M1 || t->AnswerKind == MBL7_KIND_VARIABLE_M2) {
                EXPECT_NE(line.find("[+ " + std::to_string(t->RecordCount) + " DR(s)]"),
                          std::string::npos)
                    << name;
            }
        }
        ++frames;
    }
    // A floor on the number of recordings, so a folder with few or no .hex files fails instead of
    // passing with nothing checked.
    EXPECT_GT(frames, 40);
}

TEST(Corpus, KnownMeterLine) {
    GlobalsGuard guard;
    std::ifstream in(std::string(QP_CORPUS_DIR) + "/real-meters/EDC.hex");
    Bytes bytes;
    unsigned v;
    while (in >> std::hex >> v)
        bytes.push_back(static_cast<uint8_t>(v));
    auto t = Decode(bytes);
    std::string line;
    std::vector<RecordRow> rows;
    quarn::FormatAnswer(nullptr, *t, line, rows);
    // Only the text up to "[+ " is fixed; the record count after it is not compared.
    const std::string head =
        "Long:  C=28  A=01  CI=72  11120895  EDC  02  Heat_(outlet)  17  00  0000  [+ ";
    EXPECT_EQ(line.substr(0, head.size()), head);
    // Ends with DIF 0Fh and no manufacturer bytes: an empty dump.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().Cells[3], "Special");
    EXPECT_EQ(rows.back().Cells[4], "");
}

TEST(ColumnModel, HeadersAndWidths) {
    EXPECT_EQ(std::string(quarn::RecordColumns[0].Header), "Unit");
    EXPECT_EQ(quarn::RecordColumns[4].Align, quarn::ColumnAlign::Right);
    EXPECT_EQ(quarn::RecordColumns[6].Align, quarn::ColumnAlign::Left);
    EXPECT_EQ(std::string(quarn::TransmissionColumns[1].Header), "Time");
    EXPECT_EQ(quarn::TransmissionColumns[1].Align, quarn::ColumnAlign::Center);

    // One unit per character keeps the arithmetic visible.
    auto width = [](std::string_view s) { return static_cast<int>(s.size()); };
    std::vector<RecordRow> rows(1);
    rows[0].Cells = {
        "1", "2", "12345678901", "BCD8", std::string(30, 'x'), "Inst.", std::string(50, 'v')};
    auto w = quarn::RecordColumnWidths(rows, width);
    // The widths read as each column's widest text plus a margin of 15, and 60 for the value
    // column; the unit column's cell is one character yet gives 4, the length of its header
    // "Unit", so headers count too.
    EXPECT_EQ(w, (std::array<int, 7>{4 + 15, 6 + 15, 11 + 15, 5 + 15, 30 + 60, 6 + 15, 50 + 15}));
    auto tw = quarn::TransmissionColumnWidths(width);
    // Transmission widths take no rows, only the width function; the first column gets a margin of
    // 31 instead of 15.
    EXPECT_EQ(tw, (std::array<int, 5>{5 + 31, 8 + 15, 2 + 15, 52 + 15, 39 + 15}));
}

TEST(LineNumber, PaddedToTheSameWidthUpToFiveDigits) {
    struct {
        int64_t n;
        const char* text;
    } cases[] = {
        {9, "          9"}, {10, "        10"}, {999, "      999"},   {1000, "    1000"},
        {12345, "  12345"}, {123456, "123456"}, {1234567, "1234567"},
    };
    // Each extra digit takes two leading spaces away: 9 is 11 characters, 10 is 10, 999 is 9, down
    // to 12345 at 7; from six digits on there is no padding.
    for (const auto& c : cases)
        EXPECT_EQ(quarn::LineNumberText(c.n), c.text);
}

} // namespace

// The value as people read it, from the list's VIB and value texts.
TEST(ReadableValue, ScalesByTheMultiplierAndTakesOffThePrefix) {
    const struct {
        const char* vib;
        const char* value;
        const char* readable;
    } cases[] = {
        {"Flow Temperature 100 [m°C]", "0645", "64.5 °C"},
        {"Return Temperature 10 [m°C]", "-125", "-1.25 °C"},
        {"Energy [Wh]", "00012345", "12.345 kWh"},
        {"Energy 100 [Wh]", "00123456", "12.3456 MWh"},
        {"Volume 10 [l]", "00014527", "145270 l"},
        {"Volume [m3]", "12.5", "12.5 m3"}, // m3 has no prefix
        {"On Time [h]", "17", "17 h"},
        {"Power [KJ/h]", "3", "3000 J/h"},
        {"Volume Flow [ml/h]", "2500", "2.5 l/h"},
        {"Time Point (Date) [G]", "31.12.08", ""}, // not a number
        {"Fabrication No", "12345678", ""},        // no unit
        {"Energy [Wh]", "1A 2B ", ""},
    };
    // Worked cases: 0645 at 100 m°C is 64500 m°C, shown as 64.5 °C; 00123456 at 100 Wh is 12345600
    // Wh, shown as 12.3456 MWh; 3 KJ/h becomes 3000 J/h; a value that is no number, a VIB without
    // a unit, or a byte dump gives an empty text.
    for (const auto& c : cases)
        EXPECT_EQ(quarn::ReadableValue(c.vib, c.value), c.readable) << c.vib << " " << c.value;
}
