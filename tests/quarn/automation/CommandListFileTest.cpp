// Command lists as the user meets them: what a .MBL line gives, the lines
// written by the editor, its field rules, the command combo of the active
// lists and the SND_UD user data of a chosen command.
#include "automation/CommandList.h"

#include "../config/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quarn;

namespace {

// Writes in binary mode so the "\r\n" endings in the test text reach the file unchanged; the
// temporary stream is flushed and closed at the end of the statement.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file back in binary mode, so saved line endings can be compared byte for byte.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Puts a row's cells in the order the editor's columns show them, so a whole row can be checked
// with one EXPECT_EQ.
std::vector<std::string> Cells(const CommandListRow& r) {
    return {r.description, r.ci, r.dibVib, r.value};
}

} // namespace

// Each case is a single line read alone, and it must give one entry and no report line. The cases
// show the reader's rules: DIB+VIB comes back as upper-case two-digit groups, each followed by a
// blank, so "0C 1" becomes "0C 01 " and "0c13" becomes "0C 13 ". A value of "N", "n", "0" or
// nothing shows "None". The description keeps its leading blanks but loses the tab before the bar.
// A last line with no line break still counts.
TEST(CommandListFile, EachLineGivesTheEntryTheEditorShows) {
    struct Case {
        const char* line;
        std::vector<std::string> cells; // Description, CI-Field, DIB+VIB, Value
    };
    const Case cases[] = {
        {"Set time | 51 | 04 6D | 2   \r\n", {"Set time", "51", "04 6D ", "D+T"}},
        {"Reset | 5 | 00 | N\r\n", {"Reset", "5", "00 ", "None"}},
        {"Reset | 51 | 00 | n\r\n", {"Reset", "51", "00 ", "None"}},
        {"Reset | 51 | 00 |\r\n", {"Reset", "51", "00 ", "None"}},
        {"Reset | 51 | 00 | 0\r\n", {"Reset", "51", "00 ", "None"}},
        {"Value | 51 | 0C 1 | f\r\n", {"Value", "51", "0C 01 ", " R 4"}},
        {"  Lead\t | 51 |  | x B\r\n", {"  Lead", "51", "", " B 4"}},
        {"Mixed | 5a | 0c13 | A\r\n", {"Mixed", "5a", "0C 13 ", " B 2"}},
        {"Last line | 51 | 01 | 9", {"Last line", "51", "01 ", " I 8"}},
    };
    for (const Case& c : cases) {
        FileReport report;
        const auto entries = ReadCommandListText(c.line, "t.MBL", &report);
        EXPECT_TRUE(report.lines.empty()) << c.line << report.Text();
        ASSERT_EQ(entries.size(), 1u) << c.line;
        EXPECT_EQ(Cells(RowOf(entries[0])), c.cells) << c.line;
    }
}

TEST(CommandListFile, DamagedLinesAreReadAsFarAsTheyGoAndReported) {
    const std::string text = "Too long | 515 | 00 | 1\r\n" // 1: three CI characters
                             "Split | 51\r\n"              // 2: continues on line 3
                             " | 02 | 4\r\n"               // 3
                             "\r\n"                        // 4
                             "Cut | 51 | " +
                             std::string(300 * 3, '1') + " | N\r\n" // 5: 450 bytes
                             + "Broken | 52\r\n";                   // 6: ends inside an entry
    FileReport report;
    const auto entries = ReadCommandListText(text, "bad.MBL", &report);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(Cells(RowOf(entries[0])), (std::vector<std::string>{"Too long", "", "00 ", "ASC"}));
    EXPECT_EQ(Cells(RowOf(entries[1])), (std::vector<std::string>{"Split", "51", "02 ", " I 1"}));
    // Only the size is checked for the cut entry. Its 900 '1' characters pair into 450 bytes, and
    // the reader keeps the first 265.
    EXPECT_EQ(entries[2].record.size(), 265u);
    // Collects each problem as a (line, message) pair, so the order and the wording are compared
    // in one go. Each problem must name the file that was passed in.
    std::vector<std::pair<int, std::string>> problems;
    for (const LineProblem& p : report.lines) {
        EXPECT_EQ(p.file, "bad.MBL");
        problems.emplace_back(p.line, p.what);
    }
    EXPECT_EQ(problems,
              (std::vector<std::pair<int, std::string>>{
                  {1, "the CI field \"515\" has more than two characters; the command has no CI "
                      "field"},
                  {2, "fewer than three \"|\" on the line; the entry takes its fields from the "
                      "following line"},
                  {5, "more than 265 DIB and VIB bytes; the first 265 were kept"},
                  {6, "the entry has fewer than three \"|\" before the end of the file; it was "
                      "left out"}}));
}

// The editor normalizers differ from the reader. A lone last digit becomes the high nibble, so "0C
// 1" gives "0C 10 ", where the reader gives "0C 01 ". In "0c-13 zz 4", "zz" is dropped. The CI
// text is upper-cased and cut to ten characters.
TEST(CommandListFile, EditorFieldsAndWrittenLines) {
    EXPECT_EQ(NormalizeDibVibText("0C 1"), "0C 10 ");
    EXPECT_EQ(NormalizeDibVibText("0c-13 zz 4"), "0C 13 40 ");
    EXPECT_EQ(NormalizeDibVibText(""), "");
    EXPECT_EQ(NormalizeCiText("5a"), "5A");
    EXPECT_EQ(NormalizeCiText("g1"), "01");
    EXPECT_EQ(NormalizeCiText("123456789ABC"), "123456789A");

    struct Case {
        CommandListRow row;
        const char* line;
    };
    // Written lines follow these rules. A "|" in the description becomes a blank. DIB+VIB is
    // normalized and gets one more blank before the bar. The type is written as one hex digit with
    // three trailing blanks. Type 16 is written as "N", the same as type 0.
    const Case cases[] = {
        {MakeCommandListRow("Set time", "51", "04 6D", 2), "Set time | 51 | 04 6D  | 2   \r\n"},
        {MakeCommandListRow("A|B", "5", "0C 1", 0), "A B | 5 | 0C 10  | N   \r\n"},
        {MakeCommandListRow("Real", "51", "", 15), "Real | 51 |  | F   \r\n"},
        {MakeCommandListRow("Odd", "51", "00", 16), "Odd | 51 | 00  | N   \r\n"},
    };
    // Round trip: each written line, read back, must give the same four cells as the row it came
    // from.
    for (const Case& c : cases) {
        EXPECT_EQ(CommandListLine(c.row), c.line);
        // What is written reads back as the same row.
        const auto entries = ReadCommandListText(c.line, "t.MBL");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(Cells(RowOf(entries[0])), Cells(c.row));
    }
    // Each type 0 … 15 must survive a write and a read. An entry without a data format counts as
    // type 0, which matches the "N" written for type 0. The row's Value cell is that type's item
    // in kCommandValueTypeItems.
    for (int type = 0; type < 16; ++type) {
        const CommandListRow row = MakeCommandListRow("T", "51", "00", type);
        const auto entries = ReadCommandListText(CommandListLine(row), "t.MBL");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].HasDataFormat() ? entries[0].valueType : 0, type);
        EXPECT_EQ(row.value, kCommandValueTypeItems[type]);
    }
}

// The rows are saved in order with "\r\n" endings. Loading by folder and bare name finds
// "Clock.MBL", so CommandListPath adds the upper-case extension.
TEST(CommandListFile, SaveAndLoadThroughTheFolder) {
    TempDir dir;
    const std::vector<CommandListRow> rows{MakeCommandListRow("Set time", "51", "04 6D", 2),
                                           MakeCommandListRow("Reset", "50", "", 0)};
    const FileReport saved = SaveCommandList(CommandListPath(dir.path(), "Clock"), rows);
    ASSERT_TRUE(saved.ok) << saved.Text();
    EXPECT_EQ(ReadFile(dir.file("Clock.MBL")),
              "Set time | 51 | 04 6D  | 2   \r\nReset | 50 |  | N   \r\n");
    FileReport report;
    const auto entries = LoadCommandList(dir.path(), "Clock", &report);
    EXPECT_TRUE(report.ok);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(Cells(RowOf(entries[1])), Cells(rows[1]));

    // A failed load returns no entries and sets ok to false. The error is the system text for a
    // missing file, or the reader's own text for "a|", which has no complete entry. The path is
    // the one tried, with ".MBL" added.
    const std::pair<const char*, const char*> unreadable[] = {
        {"missing", "No such file or directory"}, {"tiny", "the file holds no command"}};
    WriteFile(dir.file("tiny.MBL"), "a|");
    for (const auto& [name, error] : unreadable) {
        FileReport r;
        EXPECT_TRUE(LoadCommandList(dir.path(), name, &r).empty());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, error);
        EXPECT_EQ(r.path, dir.file(std::string(name) + ".MBL"));
    }
    // A lower-case ".mbl" file is loaded too. ListCommandListNames gives the bare names of both
    // spellings, in the order checked here.
    WriteFile(dir.file("lower.mbl"), "x | 51 | 00 | N\r\n");
    EXPECT_EQ(LoadCommandList(dir.path(), "lower").size(), 1u);
    EXPECT_EQ(ListCommandListNames(dir.path()),
              (std::vector<std::string>{"Clock", "lower", "tiny"}));
}

// The combo starts with two fixed items. After them come the descriptions of each named list, in
// the order the names are passed rather than by file name. EntryAt takes a combo index, so 0 and 1
// give nullptr, 5 is the fourth command "Four", and 7 is one past the last item.
TEST(CommandListFile, ActiveListsFillTheComboInOrder) {
    TempDir dir;
    WriteFile(dir.file("Three.MBL"), "One | 51 | 00 | N   \r\n"
                                     "Two | 51 | 01 | 4   \r\n"
                                     "Three | 51 | 02 | N   \r\n");
    WriteFile(dir.file("Two.MBL"), "Four | 52 | 03 | N   \r\nFive | 53 | 04 | N   \r\n");
    PredefinedCommands commands;
    commands.LoadAll(dir.path(), {"Three", "Two"});
    EXPECT_EQ(commands.ComboItems(),
              (std::vector<std::string>{"<No predefined command>", "<Data record dialog>", "One",
                                        "Two", "Three", "Four", "Five"}));
    EXPECT_EQ(commands.EntryAt(0), nullptr);
    EXPECT_EQ(commands.EntryAt(1), nullptr);
    EXPECT_EQ(commands.EntryAt(7), nullptr);
    ASSERT_NE(commands.EntryAt(5), nullptr);
    EXPECT_EQ(commands.EntryAt(5)->description, "Four");

    // Loading again starts afresh; a list that is gone adds nothing.
    commands.LoadAll(dir.path(), {"Two", "Gone"});
    // Two fixed items plus "Four" and "Five" make four. There is one report per name, in order,
    // and the missing list's report is the failed one.
    EXPECT_EQ(commands.ComboItems().size(), 4u);
    ASSERT_EQ(commands.reports.size(), 2u);
    EXPECT_TRUE(commands.reports[0].ok);
    EXPECT_FALSE(commands.reports[1].ok);
    // Reset leaves only the two fixed items.
    commands.Reset();
    EXPECT_EQ(commands.ComboItems(),
              (std::vector<std::string>{"<No predefined command>", "<Data record dialog>"}));
}

// ChooseCommand fills the request fields: the CI text, the record in the reader's hex form, and
// the data format. An entry without a data format gives -1 and takes no data.
TEST(CommandListFile, ChoosingACommandFillsTheRequest) {
    const auto entries = ReadCommandListText("Set time | 51 | 04 6D | 2   \r\n"
                                             "Reset | 50 |  | N   \r\n"
                                             "Count | 51 | 01 FD 1A | 5   \r\n",
                                             "t.MBL");
    ASSERT_EQ(entries.size(), 3u);
    const CommandChoice time = ChooseCommand(entries[0]);
    EXPECT_EQ(time.ciText, "51");
    EXPECT_EQ(time.recordText, "04 6D ");
    EXPECT_EQ(time.dataFormat, 2); // "D+T" in the format combo
    EXPECT_TRUE(time.takesData);
    const CommandChoice reset = ChooseCommand(entries[1]);
    EXPECT_EQ(reset.dataFormat, -1);
    EXPECT_FALSE(reset.takesData);

    std::string shown;
    // The user data is the CI byte, then the DIB+VIB bytes, then the value encoded by the entry's
    // type. "shown" receives the value as it was used. For "Reset", which takes no data, the typed
    // "12 34" is ignored, only 0x50 is sent, "shown" is emptied, and the step text is the
    // description alone.
    EXPECT_EQ(ComposeCommandUserData(entries[0], "31.12.08 23:59", &shown),
              (std::vector<uint8_t>{0x51, 0x04, 0x6D, 0x3B, 0x17, 0x1F, 0x1C}));
    EXPECT_EQ(shown, "31.12.08 23:59");
    EXPECT_EQ(CommandStepText(entries[0], "31.12.08 23:59"), "Set time =31.12.08 23:59");
    EXPECT_EQ(ComposeCommandUserData(entries[1], "12 34", &shown), std::vector<uint8_t>{0x50});
    EXPECT_EQ(shown, "");
    EXPECT_EQ(CommandStepText(entries[1], "12 34"), "Reset");
    // Worked number: 300 is 0x012C, which ends up as the two bytes 2C 01, low byte first.
    EXPECT_EQ(ComposeCommandUserData(entries[2], "300"),
              (std::vector<uint8_t>{0x51, 0x01, 0xFD, 0x1A, 0x2C, 0x01}));
}
