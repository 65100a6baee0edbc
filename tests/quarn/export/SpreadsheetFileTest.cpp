// The workbook the spreadsheet opens, read back from its XML: the same cells
// as the exported text, numbers as numbers and everything else as text.
#include "export/SpreadsheetFile.h"
#include "BusTransactions.h"
#include "WorkbookReader.h"
#include "export/CellTypes.h"
#include "export/TransmissionExport.h"
#include "presentation/TransactionStore.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace quarn;

class Workbook : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("quarn-xlsx-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

TEST(SpreadsheetCells, OnlyPlainDecimalsAreNumbers) {
    const struct {
        const char* cell;
        bool number;
        double value;
    } cases[] = {
        {"0", true, 0},
        {"1", true, 1},
        {"1000", true, 1000},
        {"145.27", true, 145.27},
        {"0.5", true, 0.5},
        {"-12.5", true, -12.5},
        {"  42 ", true, 42},
        {"999999999999999", true, 999999999999999.0},
        {"005", false, 0},
        {"00012345", false, 0},
        {"00", false, 0},
        {"0A", false, 0},
        {"5B", false, 0},
        {"1.", false, 0},
        {".5", false, 0},
        {"1,5", false, 0},
        {"-0", false, 0},
        {"+1", false, 0},
        {"1e3", false, 0},
        {"14.12.2026", false, 0},
        {"10:30:00", false, 0},
        {"1 000", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"1234567890123456", false, 0},
    };
    for (const auto& c : cases) {
        double value = -1;
        EXPECT_EQ(IsNumericCell(c.cell, &value), c.number) << '"' << c.cell << '"';
        if (c.number) {
            EXPECT_EQ(value, c.value) << c.cell;
        }
    }
}

TEST_F(Workbook, HoldsTheCellsOfTheExportedText) {
    TransactionStore store;
    ASSERT_TRUE(exporttest::RecordSampleTransactions(store));
    for (const ExportOptions& o : {ExportOptions{}, ExportOptions{0, 1}, ExportOptions{0, 0}}) {
        const std::string text = TransmissionExportText(store, AllTransactions(5), o);
        const std::string path = Path("MBExport.xlsx");
        ASSERT_EQ(WriteSpreadsheetFile(path, text), "");
        const exporttest::Sheet sheet = exporttest::ReadSheet(path);
        const auto expected = exporttest::TextCells(text);
        const ColumnKinds kinds(text.substr(0, text.find("\r\n")));
        ASSERT_EQ(sheet.size(), expected.size());
        for (const auto& [at, field] : expected) {
            SCOPED_TRACE("row " + std::to_string(at.first) + " column " +
                         std::to_string(at.second) + ": " + field);
            const auto cell = sheet.find(at);
            ASSERT_NE(cell, sheet.end());
            double value = 0;
            const bool recordLine = expected.find({at.first, 0}) == expected.end();
            if (at.first > 0 &&
                IsNumericCellOf(kinds, static_cast<size_t>(at.second), recordLine, field, &value)) {
                EXPECT_TRUE(cell->second.number);
                EXPECT_EQ(std::stod(cell->second.text), value);
            } else {
                EXPECT_FALSE(cell->second.number);
                EXPECT_EQ(cell->second.text, field);
            }
        }
        if (o.ActType == 1) {
            // Row 2 is the heat meter's answer: attempt and count are numbers,
            // the frame's fields and the signature stay as the list shows them.
            EXPECT_TRUE(sheet.at({2, 1}).number);
            EXPECT_FALSE(sheet.at({2, 7}).number); // A "01"
            EXPECT_EQ(sheet.at({2, 7}).text, "01");
            EXPECT_EQ(sheet.at({2, 15}).text, "0000");
            EXPECT_FALSE(sheet.at({2, 2}).number); // the date
        } else if (o.ActHexOrDec == 0) {
            EXPECT_TRUE(sheet.at({2, 5}).number); // 104, the start byte
            EXPECT_EQ(sheet.at({2, 5}).text, "104");
        } else {
            // Hexadecimal bytes with a letter stay text; "68" reads the same
            // either way.
            EXPECT_EQ(sheet.at({1, 6}).text.back(), 'B'); // C field 5B or 7B
            EXPECT_FALSE(sheet.at({1, 6}).number);
        }
    }
}

// Hexadecimal columns are text in every row, whatever their digits; value
// columns are numbers wherever they hold a decimal number.
TEST_F(Workbook, TypesCellsByTheirColumn) {
    const std::string text =
        // The interpreted transmission export: an answer and two records.
        "Req. / Answ.\tRC\tDate\tTime\tCount / Unit\tType / Tariff\tC / Storage\t"
        "Adr. / Data\tCI / Value\tID / Function\tMAN / VIB\tGen.\tMedium\r\n"
        "Answer\t1\t14.12.2026\t10:30:00\t7\tLong\t08\t01\t72\t87654321\tQBX\t12\t07\r\n"
        "\t\t\t\t0\t0\t0\tBCD8\t00014527\tInst.\t13\r\n"
        "\t\t\t\t0\t1\t12\tBCD8\t645.5\tInst.\t5B\r\n"
        "Answer\t1\t14.12.2026\t10:30:01\t8\tLong\t08\t02\t72\t00014527\tQHX\t02\t04";
    const std::string path = Path("typed.xlsx");
    ASSERT_EQ(WriteSpreadsheetFile(path, text), "");
    const exporttest::Sheet sheet = exporttest::ReadSheet(path);
    const struct {
        int row, column;
        bool number;
        const char* shown;
    } cells[] = {
        {1, 1, true, "1"},          // attempt
        {1, 4, true, "7"},          // count
        {1, 6, false, "08"},        // C
        {1, 7, false, "01"},        // A
        {1, 8, false, "72"},        // CI
        {1, 9, false, "87654321"},  // ID
        {4, 9, false, "00014527"},  // ID
        {1, 11, false, "12"},       // generation
        {4, 11, false, "02"},       // generation
        {1, 12, false, "07"},       // medium code
        {2, 6, true, "0"},          // storage
        {2, 8, true, "14527"},      // value
        {3, 8, true, "645.5"},      // value
        {2, 10, false, "13"},       // VIB
        {1, 2, false, "14.12.2026"} // date
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
        const exporttest::Cell& cell = sheet.at({c.row, c.column});
        EXPECT_EQ(cell.number, c.number);
        if (c.number)
            EXPECT_EQ(std::stod(cell.text), std::stod(c.shown));
        else
            EXPECT_EQ(cell.text, c.shown);
    }

    // The slave list and the raw byte export by their own titles.
    const std::string slaves = "Address \t ID \t Man \t Gen \t Medium \t Custom-Addr.\t "
                               "Custom-Num. \t Date \t Time \t Fab.-Num.\r\n"
                               "001\t12345678\tQBX\t01\tHeat\t123456789012\t000000000001\t"
                               "14.12.2026\t10:30:00\t00014527";
    ASSERT_EQ(WriteSpreadsheetFile(path, slaves), "");
    const exporttest::Sheet list = exporttest::ReadSheet(path);
    for (int column = 0; column < 10; ++column)
        EXPECT_FALSE(list.at({1, column}).number) << column;
    const std::string raw = "Req. / Answ.\tRC\tDate\tTime\tCount\tData (DEC)\r\n"
                            "Request\t\t14.12.2026\t10:30:00\t1\t16\t123\t1\t124\t22";
    ASSERT_EQ(WriteSpreadsheetFile(path, raw), "");
    const exporttest::Sheet bytes = exporttest::ReadSheet(path);
    for (int column = 5; column <= 9; ++column)
        EXPECT_TRUE(bytes.at({1, column}).number) << column; // bytes beyond the last title
}

TEST_F(Workbook, KeepsTextTheSheetCannotMistake) {
    // Bytes from the wire that are no UTF-8, markup characters, blanks at
    // the ends of a text cell, and an overlong cell.
    const std::string text = "a\xFF"
                             "b\t<&>\"\t  x  \r\n" +
                             std::string(40000, 'z') + "\t1.50\t-7";
    const std::string path = Path("odd.xlsx");
    ASSERT_EQ(WriteSpreadsheetFile(path, text), "");
    const exporttest::Sheet sheet = exporttest::ReadSheet(path);
    EXPECT_EQ(sheet.at({0, 0}).text, "a\xEF\xBF\xBD"
                                     "b");
    EXPECT_EQ(sheet.at({0, 1}).text, "<&>\"");
    EXPECT_EQ(sheet.at({0, 2}).text, "  x  ");
    EXPECT_EQ(sheet.at({1, 0}).text, std::string(kCellCharacterLimit, 'z'));
    EXPECT_TRUE(sheet.at({1, 1}).number);
    EXPECT_EQ(std::stod(sheet.at({1, 1}).text), 1.5);
    EXPECT_EQ(sheet.at({1, 2}).text, "-7");
}

TEST_F(Workbook, LongExportsContinueOnSheetsThatBeginWithTheTitles) {
    // The titles and one line more than the first sheet holds after them.
    std::string text = "Unit\tValue";
    for (int i = 1; i <= kSheetRowLimit; ++i)
        text += "\r\n" + std::to_string(i) + "\tkWh";
    const std::string path = Path("long.xlsx");
    ASSERT_EQ(WriteSpreadsheetFile(path, text), "");
    const std::string first = exporttest::Unzip(path, "xl/worksheets/sheet1.xml");
    EXPECT_NE(first.find("<row r=\"" + std::to_string(kSheetRowLimit) + "\""), std::string::npos);
    EXPECT_NE(first.find("<v>" + std::to_string(kSheetRowLimit - 1) + "</v>"), std::string::npos);
    const exporttest::Sheet second = exporttest::ReadSheet(path, 2);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second.at({0, 0}).text, "Unit");
    EXPECT_EQ(second.at({0, 1}).text, "Value");
    EXPECT_TRUE(second.at({1, 0}).number);
    EXPECT_EQ(second.at({1, 0}).text, std::to_string(kSheetRowLimit));
}

TEST_F(Workbook, SaysWhyItCannotBeWritten) {
    EXPECT_EQ(WriteSpreadsheetFile(Path("missing/MBExport.xlsx"), "a\tb"),
              "No such file or directory");
    EXPECT_EQ(WriteSpreadsheetFile(dir_.string(), "a\tb"), "Is a directory");

    // A line wider than a sheet, found while the rows are packed: the
    // workbook before stays as it was, and no temporary file is left.
    const std::string path = Path("wide.xlsx");
    ASSERT_EQ(WriteSpreadsheetFile(path, "kept\t1"), "");
    const auto before = std::filesystem::file_size(path);
    std::string wide = "titles\r\n";
    for (int i = 0; i <= kSheetColumnLimit; ++i)
        wide += "x\t";
    EXPECT_EQ(WriteSpreadsheetFile(path, wide),
              "a line has more than " + std::to_string(kSheetColumnLimit) + " fields");
    EXPECT_EQ(std::filesystem::file_size(path), before);
    EXPECT_EQ(exporttest::ReadSheet(path).at({0, 0}).text, "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(Workbook, IsAnArchiveTheUnpackerChecksClean) {
    TransactionStore store;
    ASSERT_TRUE(exporttest::RecordSampleTransactions(store));
    const std::string path = Path("checked.xlsx");
    ASSERT_EQ(WriteSpreadsheetFile(path, TransmissionExportText(store, AllTransactions(5), {})),
              "");
    const std::string command = "unzip -tqq '" + path + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Every part the package names is in it (the unpacker reads "[" as a
    // pattern).
    for (const char* part : {"\\[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                             "xl/_rels/workbook.xml.rels", "xl/styles.xml"})
        EXPECT_FALSE(exporttest::Unzip(path, part).empty()) << part;
}

} // namespace
