// The repeater list without the window: the edit-field rules, the records
// and YMODEM packets "&Write" sends, .MBC files, the rows of a list the
// repeater sent (through the library's converter) and "&Get".
#include "repeater/RepeaterList.h"
#include "pelka/MBLayer2.h"
#include "pelka/Pelka.h"
#include "slaves/SlaveList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace quarn;

namespace {

// Joins the bytes as two-digit upper-case hex pairs separated by single spaces, with no leading or
// trailing space, so {0x0C, 0x78} gives "0C 78" and an empty range gives "".
std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        // The four-byte buffer just holds a space, two digits and the terminator; only the first
        // byte is written without the space.
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// A test row whose address is right-aligned behind three spaces and whose ID is 10000000 plus the
// address, so address 5 gives "   5" and "10000005"; the other four fields are fixed.
RepeaterRow Row(int address) {
    char id[9];
    // Nine bytes hold eight digits and the terminator, which keeps the ID at eight characters for
    // the addresses 0 … 249 used below.
    std::snprintf(id, sizeof id, "%08d", 10000000 + address);
    return {"   " + std::to_string(address), id, "QHX", "01", "07", "3"};
}

// The CRC over a block's data and its two CRC bytes is 0.
bool CrcOk(const std::vector<uint8_t>& packet) {
    // Offset 3 skips the start byte, the block number and its complement; the packet must hold at
    // least those three bytes.
    return XmodemCrc16(packet.data() + 3, packet.size() - 3) == 0;
}

} // namespace

// Each case runs a typed text through its rule. The address is clamped to 0 … 255 and a non-number
// gives 0. The ID is padded on the right with F to eight upper-case digits, and a non-hex digit
// such as G becomes F. The version is padded on the left with 0.
TEST(RepeaterFields, EditFieldsAreTidiedAsTheyAreLeft) {
    struct Case {
        std::string (*rule)(const std::string&);
        const char* typed;
        const char* shown;
    } cases[] = {
        {NormalizeRepeaterAddress, "300", "255"},
        {NormalizeRepeaterAddress, "-4", "0"},
        {NormalizeRepeaterAddress, " 12 ", "12"},
        {NormalizeRepeaterAddress, "x", "0"},
        {NormalizeRepeaterAddress, "99999999999", "255"},
        {NormalizeRepeaterId, "12", "12FFFFFF"},
        {NormalizeRepeaterId, " 1a2b ", "1A2BFFFF"},
        {NormalizeRepeaterId, "", "FFFFFFFF"},
        {NormalizeRepeaterId, "1G345678", "1F345678"},
        {NormalizeRepeaterMan, " abc ", "ABC"},
        {NormalizeRepeaterVersion, "a", "0A"},
        {NormalizeRepeaterVersion, "", "00"},
        {NormalizeRepeaterVersion, "1z", "1F"},
    };
    // Streaming the typed text names the failing case in the test output.
    for (const Case& c : cases)
        EXPECT_EQ(c.rule(c.typed), c.shown) << c.typed;
}

// Fields to row and back again: the row right-aligns the address to five characters and writes the
// medium as two hex digits and the baud as one digit.
TEST(RepeaterFields, RowsOfTheEditFieldsAndBack) {
    RepeaterFields f;
    f.address = "12";
    f.id = "12345678";
    f.man = "ABC";
    f.version = "01";
    f.medium = 7;
    f.baud = 3;
    const RepeaterRow row = RepeaterRowOf(f);
    EXPECT_EQ(row, (RepeaterRow{"   12", "12345678", "ABC", "01", "07", "3"}));
    const RepeaterFields back = RepeaterFieldsOf(row);
    EXPECT_EQ(back.address, "12");
    EXPECT_EQ(back.medium, 7);
    EXPECT_EQ(back.baud, 3);
    // A row from a file may carry codes the boxes do not have.
    const RepeaterFields clamped = RepeaterFieldsOf({"1", "1", "A", "0", "3F", "9"});
    // 3Fh is clamped to 1Fh and 9 to 5, the last of the 32 medium and 6 baud entries the boxes
    // offer.
    EXPECT_EQ(clamped.medium, 0x1F);
    EXPECT_EQ(clamped.baud, 5);
}

TEST(RepeaterFields, MediumBoxFollowsTheLanguage) {
    // PelkaLanguage is a global that selects the text language. It is set back to 0 below so that
    // later tests see English.
    PelkaLanguage = 0;
    std::vector<std::string> en = RepeaterMediumTexts();
    ASSERT_EQ(en.size(), 32u);
    EXPECT_EQ(en[7], "07     Water");
    // Each medium entry starts with two hex digits and five spaces, even for codes that have no
    // name.
    EXPECT_EQ(en[0x1F].substr(0, 7), "1F     ");
    PelkaLanguage = 1;
    EXPECT_EQ(RepeaterMediumTexts()[7], "07     Wasser");
    PelkaLanguage = 0;
    const auto baud = RepeaterBaudTexts();
    ASSERT_EQ(baud.size(), 6u);
    EXPECT_EQ(baud.front(), "  300 Bd");
    EXPECT_EQ(baud.back(), "9600 Bd");
}

// A record is 16 bytes: the address byte, the ID as four bytes with the last pair first (12345678
// gives 78 56 34 12), two manufacturer bytes, the version, the medium, the baud, and six 20h
// bytes.
TEST(RepeaterFile, RecordOfARow) {
    struct Case {
        RepeaterRow row;
        const char* record;
    } cases[] = {
        {{"   12", "12345678", "ABC", "01", "07", "3"},
         "0C 78 56 34 12 04 43 01 07 03 20 20 20 20 20 20"},
        // Empty and non-hex fields follow the hex-pair rule.
        {{"", "12", "ABC", "", "x", "G5"}, "00 00 00 00 12 04 43 00 0F F5 20 20 20 20 20 20"},
        {{"300", "ABCDEFGH", "ABC", "1", "1F", "5"},
         "FF FF EF CD AB 04 43 01 1F 05 20 20 20 20 20 20"},
    };
    // Third case traced: address "300" clamps to FF, and "ABCDEFGH" reads as the pairs AB CD EF
    // GH. The pair GH becomes FF, and the pairs are stored reversed as FF EF CD AB.
    for (const Case& c : cases) {
        const auto r = RepeaterRecord(c.row);
        EXPECT_EQ(Hex(r.data(), r.size()), c.record) << c.row[0] << "/" << c.row[1];
    }
}

// The expected sequence is block 0 naming the file, then ceil(rows / 64) data blocks of 64 records
// each, then EOT, then an empty block 0, then one FFh byte. That is four packets besides the data
// blocks, so 65 rows give 2 data blocks and 6 packets.
TEST(RepeaterFile, PacketsForZeroOneSixtyFourAndSixtyFiveRows) {
    struct Case {
        size_t rows;
        size_t dataBlocks;
    } cases[] = {{0, 0}, {1, 1}, {64, 1}, {65, 2}, {128, 2}, {129, 3}};
    for (const Case& c : cases) {
        std::vector<RepeaterRow> rows;
        for (size_t i = 0; i < c.rows; ++i)
            rows.push_back(Row(static_cast<int>(i % 250)));
        const auto p = RepeaterFilePackets(rows);
        ASSERT_EQ(p.size(), c.dataBlocks + 4) << c.rows;
        // Block 0 names the file.
        ASSERT_EQ(p[0].size(), 133u);
        EXPECT_EQ(Hex(p[0].data(), 3), "01 00 FF");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p[0].data() + 3)), "slavlist.pmz");
        EXPECT_TRUE(CrcOk(p[0]));
        for (size_t b = 1; b <= c.dataBlocks; ++b) {
            // A data block is 1029 bytes: STX, the block number, 255 minus the number, 1024 data
            // bytes and 2 CRC bytes.
            ASSERT_EQ(p[b].size(), 1029u);
            EXPECT_EQ(p[b][0], 0x02);
            EXPECT_EQ(p[b][1], b);
            EXPECT_EQ(p[b][2], 255 - b);
            EXPECT_TRUE(CrcOk(p[b]));
            // For 65 rows, block 2 holds 65 − 64 = 1 record, so bytes 19 up to 1026 must be 1Ah
            // filler; the CRC starts at 1027.
            const size_t inBlock = std::min<size_t>(64, c.rows - (b - 1) * 64);
            // Only the first record of each block is compared; the filler loop checks where the
            // records end.
            const auto first = RepeaterRecord(rows[(b - 1) * 64]);
            EXPECT_TRUE(std::equal(first.begin(), first.end(), p[b].begin() + 3));
            for (size_t i = 3 + inBlock * 16; i < 1027; ++i)
                ASSERT_EQ(p[b][i], 0x1A) << "filler at " << i;
        }
        EXPECT_EQ(p[c.dataBlocks + 1], std::vector<uint8_t>{0x04});
        const auto& last = p[c.dataBlocks + 2];
        ASSERT_EQ(last.size(), 133u);
        EXPECT_EQ(Hex(last.data(), 3), "01 00 FF");
        EXPECT_TRUE(
            std::all_of(last.begin() + 3, last.begin() + 131, [](uint8_t b) { return !b; }));
        EXPECT_TRUE(CrcOk(last));
        EXPECT_EQ(p.back(), std::vector<uint8_t>{0xFF});
    }
}

// Feeds the first four packets (the file name, both data blocks and EOT) one at a time into the
// library's receive buffer. Each is classified, and the data of the two data blocks collects in
// YmodemMemory.
TEST(RepeaterFile, PacketsPassTheLibrarysYmodemReceiver) {
    std::vector<RepeaterRow> rows;
    for (int i = 0; i < 65; ++i)
        rows.push_back(Row(i));
    const auto p = RepeaterFilePackets(rows);
    MBLayer2 rx;
    // YmodemMode switches the receiver's framing to YMODEM blocks.
    rx.Layer1.YmodemMode = 1;
    const int expected[] = {MBL2_YMODEM_SOH, MBL2_YMODEM_STX, MBL2_YMODEM_STX, MBL2_YMODEM_EOT};
    for (int i = 0; i < 4; ++i) {
        std::copy(p[static_cast<size_t>(i)].begin(), p[static_cast<size_t>(i)].end(),
                  rx.Layer1.ReceiveBuffer);
        rx.Layer1.ReceiveCount = static_cast<int>(p[static_cast<size_t>(i)].size());
        EXPECT_EQ(rx.EvaluateReceived(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  expected[i])
            << i;
    }
    // 2048 bytes is two 1024-byte data blocks, so record 64 starts at offset 1024, the start of
    // the second block.
    ASSERT_EQ(rx.YmodemMemoryUsed, 2048);
    const auto r0 = RepeaterRecord(rows[0]), r64 = RepeaterRecord(rows[64]);
    EXPECT_TRUE(std::equal(r0.begin(), r0.end(), rx.YmodemMemory));
    EXPECT_TRUE(std::equal(r64.begin(), r64.end(), rx.YmodemMemory + 1024));
}

// The .MBC text holds one row per line, with six tab-separated fields and a CRLF ending. Leading
// blanks such as "   12" and an empty manufacturer are kept as they stand.
TEST(RepeaterFile, MbcRoundTripKeepsTheBlanks) {
    const std::vector<RepeaterRow> rows = {{"   12", "12345678", "ABC", "01", "07", "3"},
                                           {"005", "0000FFFF", "QHX", "0A", "04", "0"},
                                           {"   0", "FFFFFFFF", "", "00", "1F", "5"}};
    const std::string text = RepeaterListText(rows);
    EXPECT_EQ(text, "   12\t12345678\tABC\t01\t07\t3\r\n005\t0000FFFF\tQHX\t0A\t04\t0\r\n"
                    "   0\tFFFFFFFF\t\t00\t1F\t5\r\n");
    const auto path = std::filesystem::temp_directory_path() / "repeater-list-test.MBC";
    ASSERT_TRUE(SaveRepeaterList(path.string(), rows).ok);
    // Binary mode keeps the CR of each CRLF, so the file bytes compare exactly with the text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), text);
    std::vector<RepeaterRow> back;
    const FileReport report = LoadRepeaterList(path.string(), back);
    ASSERT_TRUE(report.ok);
    EXPECT_TRUE(report.lines.empty()) << report.Text();
    EXPECT_EQ(back, rows);
    std::filesystem::remove(path);
    const FileReport missing = LoadRepeaterList(path.string(), back);
    EXPECT_FALSE(missing.ok);
    // After the file is removed, loading fails with the system's error text, and the rows loaded
    // before are left unchanged.
    EXPECT_EQ(missing.error, "No such file or directory");
    EXPECT_EQ(back, rows); // an unreadable file leaves the list alone
}

// Lines a user could never have typed into the edit row are not loaded (they
// would be written to the repeater as they stand): each is named with its
// number and what is wrong, and the good rows around them are loaded.
TEST(RepeaterFile, UnusableLinesAreReportedAndTheGoodRowsLoaded) {
    // Each bad line is paired with the message it must produce. Bytes that cannot be printed are
    // shown escaped, as \xFF or \x00. The NUL line needs an explicit length of 22 so that the NUL
    // stays in the string.
    const struct {
        std::string line, what;
    } bad[] = {
        {"999\t12345678\tABC\t01\t07\t3", "the primary address \"999\" is not a number 0 … 255"},
        {" -4\t12345678\tABC\t01\t07\t3", "the primary address \" -4\" is not a number 0 … 255"},
        {"1\tZZZZZZZZZZZZ\tABC\t01\t07\t3",
         "the device ID \"ZZZZZZZZZZZZ\" is not 8 hexadecimal digits"},
        {"1\t1234567\tABC\t01\t07\t3", "the device ID \"1234567\" is not 8 hexadecimal digits"},
        {"1\t12345678\tA1C\t01\t07\t3", "the manufacturer \"A1C\" is not three letters"},
        {std::string("1\t12345678\tABC\t\xFF\xFE\t07\t3"),
         "the version \"\\xFF\\xFE\" is not two hexadecimal digits"},
        {"1\t12345678\tABC\t01\tFE\t3", "the medium \"FE\" is not 00 … 1F"},
        {std::string("1\t12345678\tABC\t01\t07\t\0", 22), "the baud rate \"\\x00\" is not 0 … 5"},
        {"1\t12345678\tABC\t01\t07\t6", "the baud rate \"6\" is not 0 … 5"},
        {"1\t12345678\tABC\t01\t07", "the line does not hold six fields separated by tabs"},
        {"1\t12345678\tABC\t01\t07\t3\tx", "the line does not hold six fields separated by tabs"},
    };
    // Lower-case and padded fields are accepted and loaded as typed, not tidied, as the expected
    // row shows.
    const std::string good = "  7\t0000ffff\tqhx\t0a\t04\t2\r\n";
    std::string text = good;
    for (const auto& b : bad)
        text += b.line + "\r\n";
    // The blank line before the second good row gets no report entry; only the bad lines are
    // counted.
    text += "\r\n" + good;
    std::vector<RepeaterRow> rows;
    const FileReport report = ReadRepeaterList(text, "list.MBC", rows);
    EXPECT_TRUE(report.ok);
    const RepeaterRow row = {"  7", "0000ffff", "qhx", "0a", "04", "2"};
    EXPECT_EQ(rows, (std::vector<RepeaterRow>{row, row}));
    ASSERT_EQ(report.lines.size(), std::size(bad)) << report.Text();
    for (size_t i = 0; i < std::size(bad); ++i) {
        EXPECT_EQ(report.lines[i].line, static_cast<int>(i) + 2);
        EXPECT_EQ(report.lines[i].what, bad[i].what + "; line skipped");
    }
}

// A list longer than one transfer can carry (and a file of nothing but
// junk) stays bounded: the rows stop at the transfer's limit, and the report
// lists a hundred lines and counts the rest.
TEST(RepeaterFile, LongFilesStayBounded) {
    std::string text;
    // Five more identical good lines than the limit allows.
    for (size_t i = 0; i < kRepeaterMaxRows + 5; ++i)
        text += "1\t12345678\tABC\t01\t07\t3\n";
    std::vector<RepeaterRow> rows;
    FileReport report = ReadRepeaterList(text, "long.MBC", rows);
    EXPECT_EQ(rows.size(), kRepeaterMaxRows);
    ASSERT_EQ(report.lines.size(), 1u);
    // Only the first line past the limit is reported, and the remaining four are neither loaded
    // nor counted.
    EXPECT_EQ(report.lines[0].line, static_cast<int>(kRepeaterMaxRows) + 1);
    // 16320 rows is 255 data blocks of 64 records.
    EXPECT_EQ(kRepeaterMaxRows, 16320u);

    std::string junk;
    for (int i = 0; i < 500; ++i)
        junk += "junk\n";
    report = ReadRepeaterList(junk, "junk.MBC", rows);
    // Reading replaces the rows left from the long file, so a file of nothing but junk leaves the
    // list empty.
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(report.lines.size(), static_cast<size_t>(kMaxLineProblems));
    // 500 bad lines minus the 100 listed leaves 400 to be counted.
    EXPECT_EQ(report.moreProblems, 400);
    EXPECT_NE(report.Text().find("... and 400 more lines with problems"), std::string::npos);
}

// Each entry is 34 bytes: a space, a three-character address, eight ID digits, eleven characters
// holding the manufacturer, version and medium, one baud digit, seven spaces and three 1Bh bytes.
TEST(RepeaterAnswer, RowsOfTheConvertedListWithTheirBaudRates) {
    // Two entries as a repeater sends them after its 1Bh run.
    std::string entries = " "
                          "  5"
                          "31001037"
                          " QHX  07 04"
                          "2"
                          "       \x1B\x1B\x1B";
    entries += " "
               "120"
               "1234ABCD"
               " ABC  15 22"
               "5"
               "       \x1B\x1B\x1B";
    // The answer's version and medium are decimal, and the rows carry hex: 15 becomes 0F, 22
    // becomes 16, and "  5" becomes "005".
    const std::vector<RepeaterRow> want = {{"005", "31001037", "QHX", "07", "04", "2"},
                                           {"120", "1234ABCD", "ABC", "0F", "16", "5"}};
    // The leading run as sent, shortened by bytes lost on the line, and
    // longer: each entry keeps its own baud rate.
    for (const char* lead : {"\x1B\x1B\x1B", "\x1B", "", "\x1B\x1B\x1B\x1B\x1B"}) {
        SCOPED_TRACE(std::strlen(lead));
        const std::string answer = lead + entries;
        // Converted by the library, as a read does.
        MBLayer2 rx;
        rx.Layer1.RepeaterFraming = 1; // in CPU-repeater work a list is an answer
        std::copy(answer.begin(), answer.end(), rx.Layer1.ReceiveBuffer);
        rx.Layer1.ReceiveCount = static_cast<int>(answer.size());
        // With repeater framing the list is evaluated to 0 and its converted text is left in
        // SlaveListText.
        EXPECT_EQ(rx.EvaluateReceived(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_TRUE(rx.SlaveListReady);
        // The rows take their fields from the converted text and the baud digits from the raw
        // bytes, which is why both are passed.
        EXPECT_EQ(RepeaterRowsOfAnswer(rx.SlaveListText, rx.Layer1.ReceiveBuffer, answer.size()),
                  want);
    }
    // An answer cut off before the second baud character leaves that column
    // empty rather than reading past the bytes.
    const std::string text = std::string(19, '0') + std::string(32, 'F') + std::string(19, '1');
    // After the three-byte lead, the first entry's baud digit is at offset 3 + 23 = 26 and lies
    // inside the cut. The cut keeps only 10 bytes of the second entry, so its baud digit at 34 +
    // 23 is missing.
    const std::string cut = "\x1B\x1B\x1B" + entries.substr(0, 34 + 10);
    const auto rows =
        RepeaterRowsOfAnswer(text, reinterpret_cast<const uint8_t*>(cut.data()), cut.size());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][5], "2");
    EXPECT_EQ(rows[1][5], "");
    // Empty text with no bytes gives no rows.
    EXPECT_TRUE(RepeaterRowsOfAnswer("", nullptr, 0).empty());
}

TEST(RepeaterAnswer, GetTakesTheSlaveListEntries) {
    // English texts are needed so that the medium text in each entry matches the variable table.
    PelkaLanguage = 0;
    // Entries as the program makes them, in both layouts.
    FoundSlave variable;
    variable.address = 5;
    variable.id = 0x12345678;
    // The three letters are encoded into the manufacturer field; the expected row reads them back
    // as "QHX".
    MBCalculateManufacturer("QHX", &variable.manufacturer);
    variable.version = 1;
    variable.medium = 7;
    variable.customerAddress = "123456789012";
    variable.customerNumber = "777777777777";
    FoundSlave fixed;
    fixed.variable = false;
    fixed.address = 7;
    fixed.id = 0x42;
    fixed.medium = 4; // heat in the fixed-structure table
    const RepeaterRow variableRow = {"005", "12345678", "QHX", "01", "07", "3"};
    // A fixed-structure slave gives "FIX" and version "00". The baud is "3" in both rows.
    const RepeaterRow fixedRow = {"007", "00000042", "FIX", "00", "04", "3"};
    for (const SlaveLayout layout : {SlaveLayout::Standard, SlaveLayout::Customer}) {
        SCOPED_TRACE(static_cast<int>(layout));
        const std::vector<std::string> entries = {
            kAllSlavesEntry, SlaveEntryText(variable, layout, "14.12.2026", "10:00:00"),
            SlaveEntryText(fixed, layout, "01.01.2026", "10:00:00")};
        // kAllSlavesEntry yields no row, so two entries give two rows in both layouts.
        EXPECT_EQ(RepeaterRowsOfSlaveEntries(entries, layout),
                  (std::vector<RepeaterRow>{variableRow, fixedRow}));
    }
    // A medium text the variable table does not know gives 00h.
    EXPECT_EQ(RepeaterRowsOfSlaveEntries({kAllSlavesEntry, "008 00000043 QHX 00 Heat"},
                                         SlaveLayout::Standard)[0][4],
              "00");
}
