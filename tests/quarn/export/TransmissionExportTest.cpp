// The transmission-list export as the user gets it on the clipboard or in a
// file: real transactions against the virtual bus, compared line by line
// with the formatter's lines of each transaction.
#include "export/TransmissionExport.h"
#include "BusTransactions.h"
#include "pelka/MBTelegram.h"
#include "presentation/TransactionStore.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace quarn;

// Splits on CR LF, and the piece after the last separator is always pushed. So "a\r\nb" gives
// {"a","b"}, "a\r\n" gives {"a",""}, and empty text gives {""}.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find("\r\n", start);
        // At the last piece end is npos, and npos as the count makes substr take the rest of the
        // text.
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return lines;
        start = end + 2;
    }
}

// Splits on TAB with getline. Empty fields inside the line are kept, but a trailing one is not:
// "a\t\tb" gives {"a","","b"}, while "a\t" gives {"a"} and an empty line gives no fields.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, '\t');)
        fields.push_back(f);
    return fields;
}

std::string ReadFile(const std::string& path) {
    // Binary mode, so the CR LF pairs come back exactly as they were written.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class TransmissionExport : public ::testing::Test {
  protected:
    // Every test starts from the same five recorded transactions. An ASSERT in SetUp ends the test
    // before its body runs.
    void SetUp() override { ASSERT_TRUE(exporttest::RecordSampleTransactions(store_)); }
    // What the formatter writes for the transactions, header first.
    std::vector<std::string> Expected(const std::vector<size_t>& indices, const ExportOptions& o) {
        // Rebuilds what the export should be: the header line, then each transaction through
        // FormatTransactionExport when ActType is 1, or FormatTransactionRaw otherwise.
        std::string text = ExportHeaderLine(o) + "\r\n";
        for (size_t i : indices) {
            if (o.ActType == 1)
                FormatTransactionExport(text, i, store_.Requests(), store_.Answers(), o);
            else
                FormatTransactionRaw(text, i, store_.Requests(), store_.Answers(), o);
        }
        text.resize(text.size() - 2);
        return Lines(text);
    }
    TransactionStore store_;
};

TEST_F(TransmissionExport, SelectionAllAndRangesFollowTheFormatterLineByLine) {
    ASSERT_EQ(store_.Answers().size(), 5u);
    ASSERT_EQ(store_.Requests().size(), 5u);
    // text keeps the defaults. hex and dec take the raw path (ActType 0), and dec also switches
    // bytes to decimal.
    ExportOptions text, hex, dec;
    hex.ActType = dec.ActType = 0;
    dec.ActHexOrDec = 0;
    const struct {
        const char* what;
        std::vector<size_t> indices;
        std::vector<size_t> expected;
    } cases[] = {
        // Selected rows in list order, each once; the log notice's row (past
        // the records) is no transaction.
        {"selection", SelectedTransactions({3, 0, 3, 7}, 5), {0, 3}},
        {"all", AllTransactions(5), {0, 1, 2, 3, 4}},
        {"from-to", TransactionsFromTo(1, 2, 5), {1, 2}},
        {"from to the end", TransactionsFromTo(3, -1, 5), {3, 4}},
        {"range list", TransactionsOfRanges({{3, 3}, {0, 1}, {4, 2}}, 5), {3, 0, 1, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The helper's indices are checked first. In the cases above, {3,0,3,7} becomes {0,3}:
        // sorted, the duplicate dropped, and 7 (out of 5) dropped. An end of -1 runs to the last
        // index. The range {4,2} adds only 4.
        ASSERT_EQ(c.indices, c.expected);
        for (const ExportOptions* o : {&text, &hex, &dec}) {
            const std::string out = TransmissionExportText(store_, c.indices, *o);
            // An export never ends with CR LF. This relies on the export being at least two
            // characters long.
            EXPECT_NE(out.substr(out.size() - 2), "\r\n");
            EXPECT_EQ(Lines(out), Expected(c.expected, *o));
        }
    }
}

TEST_F(TransmissionExport, LinesSayWhatHappenedOnTheBus) {
    const std::vector<std::string> lines =
        Lines(TransmissionExportText(store_, AllTransactions(5), ExportOptions{}));
    ASSERT_GT(lines.size(), 16u);
    EXPECT_EQ(lines[0], "Req. / Answ.\tRC\tDate\tTime\tCount / Unit\tType / Tariff\tC / Storage\t"
                        "Adr. / Data\tCI / Value\tID / Function\tMAN / VIB\tGen.\tMedium\t"
                        "T.-Count\tStatus\tSignature\tData-R.");
    // Transaction 1: REQ_UD2 to the heat meter, its answer and 12 records.
    std::vector<std::string> f = Fields(lines[1]);
    // On a request line, field 0 gives the kind, 2 the date, 4 the transaction number and 5 the
    // request text.
    ASSERT_GE(f.size(), 6u);
    EXPECT_EQ(f[0], "Request");
    EXPECT_EQ(f[2], store_.Requests()[0].Date);
    EXPECT_EQ(f[4], "1");
    EXPECT_EQ(f[5], store_.Requests()[0].Text);
    f = Fields(lines[2]);
    ASSERT_GE(f.size(), 17u);
    // On the answer line, fields 5 to 9 hold the frame type, C, A, CI and ID, field 10 holds MAN,
    // and field 16 holds the count of data records.
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 2),
              (std::vector<std::string>{"Answer", "1"}));
    EXPECT_EQ(std::vector<std::string>(f.begin() + 5, f.begin() + 10),
              (std::vector<std::string>{"Long", "08", "01", "72", "26000001"}));
    EXPECT_EQ(f[10], "QHX");
    EXPECT_EQ(f[16], "  [+ 12 DR(s)]");
    // Record lines leave the first four fields empty.
    f = Fields(lines[4]); // energy 1000 kWh
    ASSERT_GE(f.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 4),
              (std::vector<std::string>{"", "", "", ""}));
    EXPECT_NE(f[8].find("1000"), std::string::npos) << lines[4];
    // Then SND_NKE (E5), the time-out and the others, numbered 2 … 5.
    EXPECT_EQ(Fields(lines[15])[4], "2");
    EXPECT_EQ(Fields(lines[16])[5], "E5");
    EXPECT_EQ(Fields(lines[18])[4], "3");
    EXPECT_NE(Fields(lines[18])[5].find("Timeout"), std::string::npos) << lines[18];

    // Bytes: the request 10 5B 01 5C 16 (FCB set or not) and the frame.
    const std::vector<std::string> raw =
        Lines(TransmissionExportText(store_, {0}, ExportOptions{0, 1}));
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[0], "Req. / Answ.\tRC\tDate\tTime\tCount\tData (HEX)");
    f = Fields(raw[1]);
    // The five request bytes follow five leading fields, so there are ten fields: field 5 is the
    // start byte and field 9 the stop byte.
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[5], "10");
    EXPECT_EQ(f[9], "16");
    f = Fields(raw[2]);
    EXPECT_EQ(f[5], "68");
    // The answer line has five leading fields, then one field per frame byte.
    EXPECT_EQ(f.size(), 5u + static_cast<size_t>(store_.Answers()[0]->FrameLength));
    const std::vector<std::string> decimal =
        Lines(TransmissionExportText(store_, {0}, ExportOptions{0, 0}));
    // The same start byte 0x68 written in decimal.
    EXPECT_EQ(Fields(decimal[2])[5], "104");
}

TEST_F(TransmissionExport, AnswerChoicesLeaveOutWholeTransactions) {
    // Starts at 1 to skip the header. It also skips record lines, whose first field is empty, so
    // each entry is "kind number".
    auto numbers = [&](const ExportOptions& o) {
        std::vector<std::string> seen;
        const std::vector<std::string> lines =
            Lines(TransmissionExportText(store_, AllTransactions(5), o));
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> f = Fields(lines[i]);
            if (!f.empty() && !f[0].empty()) seen.push_back(f[0] + " " + f[4]);
        }
        return seen;
    };
    ExportOptions noE5;
    noE5.ActAnswE5 = 0;
    // Leaving out E5 answers drops transaction 2 whole, its request along with its answer.
    EXPECT_EQ(numbers(noE5),
              (std::vector<std::string>{"Request 1", "Answer 1", "Request 3", "Answer 3",
                                        "Request 4", "Answer 4", "Request 5", "Answer 5"}));
    ExportOptions noErrors;
    noErrors.ActAnswError = 0;
    noErrors.ActReq = 0;
    // Transaction 3, which timed out, disappears, and with ActReq 0 no request lines remain.
    EXPECT_EQ(numbers(noErrors),
              (std::vector<std::string>{"Answer 1", "Answer 2", "Answer 4", "Answer 5"}));
    ExportOptions requestsOnly;
    requestsOnly.ActAnsw = 0;
    requestsOnly.ActAnswE5 = 0;
    // With no answers, every transaction is still listed by its request.
    EXPECT_EQ(numbers(requestsOnly),
              (std::vector<std::string>{"Request 1", "Request 2", "Request 3", "Request 4",
                                        "Request 5"}));
}

TEST_F(TransmissionExport, FileHoldsTheClipboardTextOrSaysWhyNot) {
    // The process id keeps separate runs from sharing a folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quarn-export-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Long enough to be written in several pieces.
    std::vector<size_t> many;
    // 3000 indices cycling through 0 to 4, passed as they are; repeats are allowed here.
    for (int i = 0; i < 3000; ++i)
        many.push_back(static_cast<size_t>(i % 5));
    for (const std::vector<size_t>& indices : {AllTransactions(5), many}) {
        for (const ExportOptions& o : {ExportOptions{}, ExportOptions{0, 1}}) {
            const std::string path = (dir / "MBExport.TXT").string();
            // Stale content that would show up in the comparison if the write did not replace the
            // whole file.
            std::ofstream(path) << "an older, longer export that must not survive";
            // An empty string means success; otherwise the result is the system's error text, as
            // the last two checks show.
            ASSERT_EQ(WriteTransmissionExportFile(path, store_, indices, o), "");
            EXPECT_EQ(ReadFile(path), TransmissionExportText(store_, indices, o));
        }
    }
    EXPECT_EQ(WriteTransmissionExportFile((dir / "missing/MBExport.TXT").string(), store_,
                                          AllTransactions(5), ExportOptions{}),
              "No such file or directory");
    EXPECT_EQ(WriteTextFile(dir.string(), "text"), "Is a directory");
    std::filesystem::remove_all(dir);
}

// A run that keeps no transactions writes each one as it ends: the file is
// the one the window's export writes of them all, also where the answer
// choices leave whole transactions out, and where none is left at all.
TEST_F(TransmissionExport, WriterOfEachTransactionGivesTheSameFile) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("quarn-export-writer-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "run.txt").string();
    ExportOptions noE5, requestsOnly, bytes;
    noE5.ActAnswE5 = 0;
    requestsOnly.ActAnsw = 0;
    bytes.ActType = 0;
    // Only transaction 2, the E5 one. With noE5 nothing of it is written, which is the case where
    // no transaction is left.
    const std::vector<size_t> onlyTheE5 = {1};
    for (const std::vector<size_t>& indices : {AllTransactions(5), onlyTheE5}) {
        for (const ExportOptions& o : {ExportOptions{}, noE5, requestsOnly, bytes}) {
            TransmissionExportWriter writer;
            // Begin first, then Add once per finished transaction, and Finish last.
            ASSERT_TRUE(writer.Begin(path, o));
            for (size_t i : indices)
                ASSERT_TRUE(writer.Add(static_cast<int64_t>(i) + 1, &store_.Requests()[i],
                                       store_.Answers()[i].get()));
            // Error() says why Finish failed.
            ASSERT_TRUE(writer.Finish()) << writer.Error();
            EXPECT_EQ(ReadFile(path), TransmissionExportText(store_, indices, o));
        }
    }
    TransmissionExportWriter none;
    // Begin and Finish with no Add in between leave the file empty, with no header either.
    ASSERT_TRUE(none.Begin(path, ExportOptions{}));
    ASSERT_TRUE(none.Finish());
    EXPECT_EQ(ReadFile(path), "");
    std::filesystem::remove_all(dir);
}

TEST(ExportNames, LogFileNameAndKeySequences) {
    // tm_year counts from 1900 and tm_mon from 0, so 2 becomes "03" in the name.
    std::tm t{};
    t.tm_year = 2009 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    EXPECT_EQ(LogFileName(t), "MBLogFile_20090305_070809.txt");

    ExportSettings s;
    // Choices 1 to 3 pick ExcelKeys[choice - 1] with each '!' turned into CR. An empty key, or a
    // choice of 0, 4 or -1, gives "".
    s.ExcelKeys[0] = "abc!";
    s.ExcelKeys[1] = "";
    s.ExcelKeys[2] = "!x!!";
    const struct {
        int choice;
        const char* keys;
    } cases[] = {{1, "abc\r"}, {2, ""}, {3, "\rx\r\r"}, {0, ""}, {4, ""}, {-1, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(SpreadsheetKeySequence(s, c.choice), c.keys) << c.choice;
    // A key of 998 characters comes through whole; one more character and the sequence becomes
    // empty.
    s.ExcelKeys[0] = std::string(998, 'k');
    EXPECT_EQ(SpreadsheetKeySequence(s, 1).size(), 998u);
    s.ExcelKeys[0] += 'k';
    EXPECT_EQ(SpreadsheetKeySequence(s, 1), "");
}

} // namespace
