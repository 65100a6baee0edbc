// mbus-decode: its frame reading and checks, and the tool run as a process.
#include "FrameBuilder.h"
#include "FrameText.h"

#include "pelka/MBTelegram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace presentation_test;

namespace {

// Writes each byte as two upper-case hexadecimal digits, with one space between bytes and none at
// either end, so {0x10, 0x5B} gives "10 5B" and an empty vector gives "". The four-byte buffer
// holds the two digits and snprintf's terminator.
std::string HexText(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!s.empty()) s += ' ';
        s += buf;
    }
    return s;
}

// ---------------------------------------------------------------------------
// Reading and checking frames
// ---------------------------------------------------------------------------

TEST(FrameText, HexLines) {
    // Each case pairs an input line with the bytes it must yield, or with a piece of the expected
    // message. The good lines show that an h suffix in either case, tabs, no separators at all and
    // a trailing CR are accepted; the bad lines show that a 0x prefix, an odd count of digits and
    // a blank line are refused.
    struct {
        const char* text;
        Bytes bytes;
        const char* error; // part of the message, null when the line is good
    } cases[] = {
        {"10 5B 01 5C 16", {0x10, 0x5B, 0x01, 0x5C, 0x16}, nullptr},
        {"  10h 5bh\t01H 5C 16h ", {0x10, 0x5B, 0x01, 0x5C, 0x16}, nullptr},
        {"105B015C16", {0x10, 0x5B, 0x01, 0x5C, 0x16}, nullptr},
        {"e5\r", {0xE5}, nullptr},
        {"10 5G", {}, "not hexadecimal: \"5G\""},
        {"10 5B0", {}, "odd number"},
        {"0x10", {}, "not hexadecimal"},
        {"   ", {}, "no bytes"},
    };
    // The verdict must match whether an error text is given. On success the bytes are compared in
    // full, while on failure only the given piece is searched for, so the message may carry more
    // context around it.
    for (const auto& c : cases) {
        Bytes bytes;
        std::string error;
        const bool ok = mbusdecode::ParseHexLine(c.text, bytes, error);
        EXPECT_EQ(ok, c.error == nullptr) << c.text;
        if (ok)
            EXPECT_EQ(bytes, c.bytes) << c.text;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
}

// One good long frame is damaged one way per copy. From the end, size()-2 is the checksum and
// back() is the stop byte; [2] is the second length byte and [3] the second start byte. The data
// {1, 2, 3} plus C, A and CI give a length of 6, so the frame is 4 + 6 + 2 = 12 bytes; dropping
// the stop byte gives the expected "announces 12 bytes, the frame has 11".
TEST(FrameText, FrameChecks) {
    Bytes longFrame = LongFrame(0x08, 0x01, 0x72, {1, 2, 3});
    Bytes badSum = longFrame;
    badSum[badSum.size() - 2] ^= 1;
    Bytes badStop = longFrame;
    badStop.back() = 0x15;
    Bytes badLength = longFrame;
    badLength[2] = 0x07;
    Bytes badStart = longFrame;
    badStart[3] = 0x69;
    Bytes shortLength = longFrame;
    shortLength.pop_back();
    // 300 data bytes are more than a one-byte length can count; the frame must still be accepted
    // as type 3 with its C, A and CI, and flipping its checksum must still be caught.
    Bytes extended = ExtendedFrame(0x08, 0x02, 0x72, Bytes(300, 0x2F));
    Bytes extendedBadSum = extended;
    extendedBadSum[extendedBadSum.size() - 2] ^= 1;
    // Expected answer types in this table: 0 for E5, 5 for A2, 1 for a short frame, 2 for the
    // control frame and 3 for long and extended frames. The good sums trace as 7B + 01 = 7C for
    // the short frame and 53 + 01 + 51 = A5 for the control frame. E5 twice is refused because one
    // frame must fill the whole input.
    struct {
        const char* name;
        Bytes frame;
        int type; // -1: refused
        const char* error;
        uint8_t c, a, ci;
    } cases[] = {
        {"E5", {0xE5}, 0, nullptr, 0, 0, 0},
        {"A2", {0xA2}, 5, nullptr, 0, 0, 0},
        {"E5 twice", {0xE5, 0xE5}, -1, "followed by 1 more", 0, 0, 0},
        {"short", {0x10, 0x7B, 0x01, 0x7C, 0x16}, 1, nullptr, 0x7B, 0x01, 0},
        {"short checksum", {0x10, 0x7B, 0x01, 0x7D, 0x16}, -1, "checksum is 7Dh", 0, 0, 0},
        {"short stop", {0x10, 0x7B, 0x01, 0x7C, 0x17}, -1, "stop byte is 17h", 0, 0, 0},
        {"short length", {0x10, 0x7B, 0x01, 0x7C}, -1, "short frame of 4 bytes", 0, 0, 0},
        {"control",
         {0x68, 0x03, 0x03, 0x68, 0x53, 0x01, 0x51, 0xA5, 0x16},
         2,
         nullptr,
         0x53,
         1,
         0x51},
        {"long", longFrame, 3, nullptr, 0x08, 0x01, 0x72},
        {"long checksum", badSum, -1, "checksum", 0, 0, 0},
        {"long stop", badStop, -1, "stop byte is 15h", 0, 0, 0},
        {"long length bytes differ", badLength, -1, "length bytes differ", 0, 0, 0},
        {"long second start", badStart, -1, "second start byte", 0, 0, 0},
        {"long cut short", shortLength, -1, "announces 12 bytes, the frame has 11", 0, 0, 0},
        {"extended", extended, 3, nullptr, 0x08, 0x02, 0x72},
        {"extended checksum", extendedBadSum, -1, "checksum", 0, 0, 0},
        {"unknown start", {0x42, 0x00}, -1, "first byte 42h starts no frame", 0, 0, 0},
    };
    // ASSERT rather than EXPECT on the verdict, so a wrong acceptance stops before fields of an
    // unfilled CheckedFrame are read.
    for (const auto& c : cases) {
        mbusdecode::CheckedFrame out;
        std::string error;
        const bool ok = mbusdecode::CheckFrame(c.frame, out, error);
        ASSERT_EQ(ok, c.type >= 0) << c.name << ": " << error;
        if (ok) {
            EXPECT_EQ(out.AnswerType, c.type) << c.name;
            EXPECT_EQ(out.C, c.c) << c.name;
            EXPECT_EQ(out.A, c.a) << c.name;
            EXPECT_EQ(out.CI, c.ci) << c.name;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        }
    }
}

// ---------------------------------------------------------------------------
// The tool as a process
// ---------------------------------------------------------------------------

struct Result {
    // Stays -1 when the shell's wait status shows no normal exit, for example when the tool was
    // killed by a signal.
    int status = -1;
    std::string out, err;
};

// Runs the built tool through the shell. Every input file and both output streams live in one
// folder per test, which TearDown removes again.
class Tool : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the folder name keeps test processes that run side by side from
        // sharing files.
        dir_ = std::filesystem::temp_directory_path() /
               ("mbus_decode_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Written in binary so that NUL bytes, a byte order mark and CR LF line ends reach the tool
    // exactly as the test gives them.
    std::string WriteFile(const std::string& name, const std::string& content) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // Wraps s in single quotes for a POSIX shell. An embedded quote becomes '\'' (close the quote,
    // add an escaped quote, reopen it), so a'b turns into 'a'\''b' and no argument can split or
    // expand.
    static std::string Quote(const std::string& s) {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

    static std::string ReadAll(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Builds one command line: the tool, each argument quoted, standard input from a file and both
    // outputs redirected to files. The input file is written even when empty, so the tool reads
    // end of file at once instead of waiting on the terminal.
    Result Exec(const std::vector<std::string>& args, const std::string& input = "") {
        std::string cmd = Quote(MBUS_DECODE);
        for (const auto& a : args)
            cmd += " " + Quote(a);
        const auto in = WriteFile("stdin.txt", input);
        const auto out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on "literal" + string.
        for (const std::string& part :
             {std::string(" <"), Quote(in), std::string(" >"), Quote(out.string()),
              std::string(" 2>"), Quote(err.string())})
            cmd += part;
        Result r;
        // std::system returns a raw wait status, so the exit code is taken out with WEXITSTATUS
        // only after WIFEXITED confirms a normal exit.
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = ReadAll(out);
        r.err = ReadAll(err);
        return r;
    }

    std::filesystem::path dir_;
};

// getline drops each newline and yields no element after the last one, so the tool's "...\n\n"
// ending shows up as one final empty string, which several tests check.
std::vector<std::string> SplitLines(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

const std::string kCorpus = std::string(QP_CORPUS_DIR) + "/real-meters/";

// Decodes the first corpus frame as text. The first line is the answer header, each middle line is
// a record row of seven tab-separated columns, and the last is the empty line that closes every
// answer.
TEST_F(Tool, CorpusFileAsTheListsShowIt) {
    Result r = Exec({kCorpus + "EDC.hex"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto lines = SplitLines(r.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("Long:  C=28  A=01  CI=72  11120895  EDC  02  Heat_(outlet)  17  00  "
                             "0000  [+ ",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(lines.back(), "");
    for (size_t i = 1; i + 1 < lines.size(); ++i)
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 6) << lines[i];
    // "[+ n DR(s)]" matches the record rows printed (no manufacturer dump longer than a row here).
    const std::string count = std::to_string(lines.size() - 2);
    // The header and the closing empty line are not rows, hence size() - 2.
    EXPECT_NE(lines[0].find("[+ " + count + " DR(s)]"), std::string::npos) << lines[0];
}

// Sources are decoded in the order given (argument, file, then "-" for standard input), and every
// answer is followed by an empty line. Standard input ending without a newline ("E5") is still
// read.
TEST_F(Tool, FramesFromArgumentsFilesAndStandardInput) {
    const std::string shortFrame = "10 5B 01 5C 16";
    EXPECT_EQ(Exec({"10h 5Bh 01h 5Ch 16h"}).out, "Short:  C=5B  A=01\n\n");
    EXPECT_EQ(Exec({}, "E5\n" + shortFrame + "\n").out, "E5\n\nShort:  C=5B  A=01\n\n");
    // Comments, empty lines, a byte order mark and CR LF line ends are fine.
    const auto file = WriteFile("frames.txt", "\xEF\xBB\xBF# two frames\r\n\r\nA2\r\n");
    Result r = Exec({shortFrame, file, "-"}, "E5");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Short:  C=5B  A=01\n\nA2\n\nE5\n\n");
}

TEST_F(Tool, BadLinesAreNamedAndTheRestIsDecoded) {
    const auto file = WriteFile("mixed.txt", "10 5B 01 5C 16\n"
                                             "10 5B 01 ZZ 16\n"
                                             "10 5B 01 5D 16\n"
                                             "68 04 04 68 08 01 72\n"
                                             "E5\n");
    Result r = Exec({file, "notafile.hex", dir_.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Short:  C=5B  A=01\n\nE5\n\n");
    EXPECT_NE(r.err.find(file + ":2: not hexadecimal: \"ZZ\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(file + ":3: checksum is 5Dh"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(file + ":4: length byte 04h announces 10 bytes, the frame has 7"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("argument 2: \"notafile.hex\" is neither an existing file nor a "
                         "hexadecimal frame"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(dir_.string() + ": is a directory"), std::string::npos) << r.err;
}

// Input that is no frame text at all: NUL bytes are bad input, not blanks; a
// line may hold 64 KiB, a longer one ends its input; messages quote only the
// start of what was wrong.
TEST_F(Tool, InputLimits) {
    // 1000 NUL bytes count as one bad line; the message shows them escaped as \x00 rather than
    // writing raw NULs.
    Result nul = Exec({WriteFile("nul.bin", std::string(1000, '\0'))});
    EXPECT_EQ(nul.status, 1);
    EXPECT_EQ(nul.out, "");
    EXPECT_NE(nul.err.find("nul.bin:1: not hexadecimal: \"\\x00\\x00"), std::string::npos)
        << nul.err;

    // The first line is exactly 65536 bytes (2 + 65534) and is read. The second is 65537 bytes,
    // which ends the input, so the final E5 is never reached.
    const std::string longest = "E5" + std::string(64 * 1024 - 2, ' ');
    const std::string tooLong(64 * 1024 + 1, '0'); // hexadecimal, but beyond the limit
    const auto file = WriteFile("long.txt", longest + "\n" + tooLong + "\nE5\n");
    Result r = Exec({file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "E5\n\n"); // the line of 64 KiB is read, nothing after the longer one
    EXPECT_NE(r.err.find(file + ":2: line longer than 65536 bytes"), std::string::npos) << r.err;

    // Three oversized inputs: a bad 5000-character argument, 3000 Q bytes on standard input and a
    // 5000-character unknown option. Each must fail with a message under 250 bytes that marks its
    // cut with "...".
    for (const std::vector<std::string>& args : {std::vector<std::string>{std::string(5000, 'Z')},
                                                 {"-"},
                                                 {"--" + std::string(5000, 'x')}}) {
        Result bad = Exec(args, std::string(3000, 'Q') + "\n");
        EXPECT_NE(bad.status, 0);
        EXPECT_LT(bad.err.size(), 250u) << bad.err;
        EXPECT_NE(bad.err.find("..."), std::string::npos) << bad.err;
    }
}

TEST_F(Tool, WrongOptionsAreRefused) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--lang=fr", "E5"},
                                                 {"--units-without-multiplier=2", "E5"},
                                                 {"--frobnicate", "E5"},
                                                 {"--vif7c-alt"}}) {
        // Usage errors exit with 2, print nothing on standard output and point to --help.
        Result r = Exec(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_NE(r.err.find("--help"), std::string::npos) << args[0];
    }
    // --help exits with 0, and its text must name every interpretation option.
    Result help = Exec({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--lang", "--json", "--value-after-error-vife",
                               "--units-without-multiplier", "--vif7c-alt"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// Every interpretation option reaches the decoder.
TEST_F(Tool, InterpretationOptions) {
    // Each frame is LongHeader followed by one or two records. The expected rows tie each option
    // value to one reading of the same bytes; the checks below look for that row anywhere in the
    // output.
    const Bytes header = LongHeader();
    const std::string energy =
        HexText(LongFrame(0x08, 0x01, 0x72, Cat({header, {0x0C, 0x05, 0x34, 0x12, 0x00, 0x00}})));
    const std::string errorVife = HexText(LongFrame(
        0x08, 0x01, 0x72, Cat({header, {0x04, 0x93, 0x15, 0x0C, 0x13, 0x78, 0x56, 0x34, 0x12}})));
    const std::string textFirst = HexText(
        LongFrame(0x08, 0x01, 0x72, Cat({header, {0x01, 0xFC, 0x03, 'C', 'B', 'A', 0x74, 0x05}})));
    const std::string vifesFirst = HexText(
        LongFrame(0x08, 0x01, 0x72, Cat({header, {0x01, 0xFC, 0x74, 0x03, 'C', 'B', 'A', 0x05}})));
    struct {
        std::vector<std::string> args;
        const char* row; // expected record row (TAB separated)
    } cases[] = {
        {{"--units-without-multiplier=0", energy},
         "0\t0\t0\tBCD8\t00001234\tInst.\tEnergy 100 [Wh]"},
        {{"--units-without-multiplier", "1", energy},
         "0\t0\t0\tBCD8\t0000123400\tInst.\tEnergy [Wh]"},
        {{"--value-after-error-vife=0", errorVife}, "0\t0\t0\tBCD8\t12345678\tInst.\tVolume [l]"},
        {{"--value-after-error-vife=1", errorVife},
         "0\t0\t0\tINT4\t1450709772\tInst.\tVolume [l]->No Data Available"},
        {{"--vif7c-alt=1", textFirst}, "0\t0\t0\tINT1\t5\tInst.\tABC->*10E-2"},
        {{"--vif7c-alt=0", vifesFirst}, "0\t0\t0\tINT1\t5\tInst.\tABC->*10E-2"},
        {{"--lang=de", "--units-without-multiplier=0", energy},
         "0\t0\t0\tBCD8\t00001234\tInst.\tEnergie 100 [Wh]"},
    };
    for (const auto& c : cases) {
        Result r = Exec(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        auto lines = SplitLines(r.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.row), lines.end()) << c.args[0] << "\n"
                                                                             << r.out;
    }
}

// A minimal JSON reader: true when text is exactly one valid JSON value.
class JsonCheck {
  public:
    explicit JsonCheck(const std::string& s) : s_(s) {}
    // The whole text must be one JSON value with only whitespace around it, so two documents on
    // one line fail.
    bool Valid() {
        Ws();
        if (!Value()) return false;
        Ws();
        return i_ == s_.size();
    }

  private:
    void Ws() {
        while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_]))
            ++i_;
    }
    // compare stops at the end of the string, so a word cut short by the end of the input does not
    // match.
    bool Lit(const char* w) {
        const size_t n = std::strlen(w);
        if (s_.compare(i_, n, w) != 0) return false;
        i_ += n;
        return true;
    }
    bool String() {
        if (s_[i_] != '"') return false;
        for (++i_; i_ < s_.size(); ++i_) {
            const unsigned char c = s_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                ++i_;
                if (i_ >= s_.size()) return false;
                if (s_[i_] == 'u') {
                    for (int k = 0; k < 4; ++k)
                        if (++i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_])))
                            return false;
                } else if (!std::strchr("\"\\/bfnrt", s_[i_])) {
                    return false;
                }
            }
        }
        return false;
    }
    // Accepts an optional minus and then any run of digits and the characters . e E + -, requiring
    // only that it ends in a digit. "-" alone and "1e" fail.
    bool Number() {
        const size_t start = i_;
        if (s_[i_] == '-') ++i_;
        while (i_ < s_.size() &&
               (std::isdigit(static_cast<unsigned char>(s_[i_])) || std::strchr(".eE+-", s_[i_])))
            ++i_;
        return i_ > start && std::isdigit(static_cast<unsigned char>(s_[i_ - 1]));
    }
    // Objects and arrays recurse into Value. An empty one is accepted only straight after the
    // opening bracket, so a trailing comma as in [1,] fails when Value meets the closing bracket.
    bool Value() {
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++i_;
            Ws();
            if (i_ < s_.size() && s_[i_] == close) return ++i_, true;
            for (;;) {
                Ws();
                if (c == '{') {
                    if (!String()) return false;
                    Ws();
                    if (i_ >= s_.size() || s_[i_++] != ':') return false;
                    Ws();
                }
                if (!Value()) return false;
                Ws();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == close) return ++i_, true;
                if (s_[i_++] != ',') return false;
            }
        }
        if (c == '"') return String();
        if (Lit("true") || Lit("false") || Lit("null")) return true;
        return Number();
    }
    // Holds a reference, so the checked string must outlive the checker; each use here builds a
    // temporary checker over a line that is still alive.
    const std::string& s_;
    size_t i_ = 0;
};

// Three inputs give three lines, one JSON document each. The text record's wire bytes E9 01 5C 22
// contain a control byte, so the value is shown as hex in reversed order, "22 5C 01 E9".
// Manufacturer data after DIF 0F is shown as "AA BB", and 0F itself appears as specialDIF 15.
TEST_F(Tool, JsonOneDocumentPerFrame) {
    const std::string variable = HexText(
        LongFrame(0x08, 0x01, 0x72,
                  Cat({LongHeader(),
                       {0x0C, 0x13, 0x78, 0x56, 0x34, 0x12},
                       // ASCII text with a quote, a backslash, a control and a non-UTF-8 byte
                       {0x0D, 0xFD, 0x0C, 0x04, 0xE9, 0x01, '\\', '"'},
                       {0x0F, 0xAA, 0xBB}})));
    Result r = Exec({"--json", variable, "E5", kCorpus + "EDC.hex"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    for (const auto& line : lines)
        EXPECT_TRUE(JsonCheck(line).Valid()) << line;
    const std::string& doc = lines[0];
    for (const char* part : {
             "\"id\":\"12345678\"",
             "\"manufacturer\":\"ABC\"",
             "\"mediumText\":\"Water\"",
             "\"accessNumber\":42",
             "\"answerLine\":\"Long:  C=08  A=01  CI=72  12345678  ABC  01  Water  2A  00  "
             "0000  [+ 3 DR(s)]\"",
             "\"dataType\":\"BCD8\"",
             "\"intValue\":12345678",
             "\"valueText\":\"12345678\"",
             "\"vib\":\"13\"",
             "\"description\":\"Volume [l]\"",
             // a text with a control byte is no text: its bytes, as are manufacturer data
             "\"valueText\":\"22 5C 01 E9\",\"valueFormat\":\"hex\"",
             "\"valueText\":\"AA BB\",\"valueFormat\":\"hex\"",
             "\"valueFormat\":\"text\"",
             "\"unreadBytes\":null",
             "\"specialDIF\":15",
         })
        EXPECT_NE(doc.find(part), std::string::npos) << part << "\n" << doc;
    // The E5 answer carries answerType 0, and the corpus frame is recognised by its manufacturer
    // EDC.
    EXPECT_NE(lines[1].find("\"answerType\":0"), std::string::npos);
    EXPECT_NE(lines[2].find("\"manufacturer\":\"EDC\""), std::string::npos);
}

// Other tools print answers through the library: the same text and JSON as
// the tool, from the frame bytes or a decoded telegram.
TEST_F(Tool, LibraryPrintsWhatTheToolPrints) {
    // Only the first line of the corpus file is parsed, matching the single frame the tool prints
    // from it.
    Bytes edc;
    std::string error;
    {
        std::ifstream in(kCorpus + "EDC.hex");
        std::string line;
        std::getline(in, line);
        ASSERT_TRUE(mbusdecode::ParseHexLine(line, edc, error)) << error;
    }
    MBTelegram telegram;
    ASSERT_TRUE(mbusdecode::DecodeFrame(edc, telegram, error)) << error;
    EXPECT_EQ(mbusdecode::AnswerText(telegram), Exec({kCorpus + "EDC.hex"}).out);
    // The tool names standard input "<stdin>:1" in its JSON, so the library call is given the same
    // source label to make the texts equal.
    EXPECT_EQ(mbusdecode::AnswerJson(telegram, "<stdin>:1") + "\n",
              Exec({"--json"}, HexText(edc)).out);

    // Flipping the checksum makes DecodeFrame refuse the frame with a message naming the checksum.
    Bytes bad = edc;
    bad[bad.size() - 2] ^= 1;
    EXPECT_FALSE(mbusdecode::DecodeFrame(bad, telegram, error));
    EXPECT_NE(error.find("checksum"), std::string::npos) << error;
}

// Wire texts are Latin-1: they read as UTF-8 in both outputs, and a text with
// bytes that are no characters shows as those bytes in hexadecimal.
TEST_F(Tool, WireTextsAsUtf8OrBytes) {
    // 0xB0 is the Latin-1 degree sign, written as UTF-8 C2 B0, and wire text reads backwards, so
    // 'C' B0 'A' shows as "A°C". The control byte 0x01 and the C1 byte 0x85 turn values into hex.
    // A text unit after VIF 7C or FC is decoded the same way, and a unit with a control byte shows
    // as "<41 01>".
    struct {
        const char* what;
        Bytes record;
        const char* value;       // value column and JSON valueText (UTF-8)
        const char* format;      // JSON valueFormat
        const char* description; // VIB column and JSON description
    } const cases[] = {
        {"Latin-1 value",
         {0x0D, 0xFD, 0x0C, 0x03, 'C', 0xB0, 'A'},
         "A\xC2\xB0"
         "C",
         "text",
         "Model / Version"},
        {"control byte in a value",
         {0x0D, 0xFD, 0x0C, 0x02, 0x01, 'A'},
         "41 01",
         "hex",
         "Model / Version"},
        {"C1 byte in a value",
         {0x0D, 0xFD, 0x0C, 0x02, 0x85, 'A'},
         "41 85",
         "hex",
         "Model / Version"},
        {"Latin-1 unit",
         {0x01, 0xFC, 0x74, 0x02, 'C', 0xB0, 0x05},
         "5",
         "text",
         "\xC2\xB0"
         "C->*10E-2"},
        {"unit with a control byte", {0x01, 0x7C, 0x02, 0x01, 'A', 0x05}, "5", "text", "<41 01>"},
        {"ASCII unit", {0x01, 0x7C, 0x02, 'H', 'R', 0x05}, "5", "text", "RH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string frame =
            HexText(LongFrame(0x08, 0x01, 0x72, Cat({LongHeader(), c.record})));
        Result text = Exec({frame});
        ASSERT_EQ(text.status, 0) << text.err;
        auto lines = SplitLines(text.out);
        ASSERT_EQ(lines.size(), 3u) << text.out;
        // The type column reads "Var." for the DIF 0D records and "INT1" for the DIF 01 records;
        // the other columns come from the case.
        EXPECT_EQ(lines[1], std::string("0\t0\t0\t") + (c.record[0] == 0x0D ? "Var." : "INT1") +
                                "\t" + c.value + "\tInst.\t" + c.description);
        Result json = Exec({"--json", frame});
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_TRUE(JsonCheck(json.out).Valid()) << json.out;
        for (const std::string& part :
             {std::string("\"valueText\":\"") + c.value + "\",\"valueFormat\":\"" + c.format + "\"",
              std::string("\"description\":\"") + c.description + "\""})
            EXPECT_NE(json.out.find(part), std::string::npos) << part << "\n" << json.out;
    }
}

// Bytes of an answer that no record read are shown, not dropped: a row of
// their own in the list text, and in JSON as the answer's unreadBytes and a
// record with the status "incomplete" (31).
TEST_F(Tool, UnreadBytesAreShown) {
    // The second record's DIF 04 announces four data bytes, but only 01 02 follow, so its four
    // bytes 04 13 01 02 stay unread. They are counted as a second record ("[+ 2 DR(s)]") and
    // printed as hex with dashes in the other columns.
    const std::string frame = HexText(LongFrame(
        0x08, 0x01, 0x72, Cat({LongHeader(), {0x01, 0x13, 0x05}, {0x04, 0x13, 0x01, 0x02}})));
    Result text = Exec({frame});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(
        SplitLines(text.out),
        (std::vector<std::string>{
            "Long:  C=08  A=01  CI=72  12345678  ABC  01  Water  2A  00  0000  [+ 2 DR(s)]",
            "0\t0\t0\tINT1\t5\tInst.\tVolume [l]",
            "---\t---\t---\t---\t04 13 01 02 \t---\tRecord incomplete, 4 byte(s) unread", ""}));
    Result json = Exec({"--json", frame});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(JsonCheck(json.out).Valid()) << json.out;
    for (const char* part : {"\"unreadBytes\":\"04 13 01 02\"", "\"status\":31",
                             "\"valueText\":\"04 13 01 02\",\"valueFormat\":\"hex\"",
                             "\"description\":\"Record incomplete, 4 byte(s) unread\""})
        EXPECT_NE(json.out.find(part), std::string::npos) << part << "\n" << json.out;
}

// JSON numbers are exact: an INT8 in 10 Wh with the factor folded in lies
// beyond 64 bits.
TEST_F(Tool, JsonIntegerBeyondSixtyFourBits) {
    // DIF 07 is an eight-byte integer, 0x1278675645342312 = 1330927310113874706 little-endian.
    // With the factor ten of VIF 04 folded in, the value becomes 13309273101138747060, above the
    // largest signed 64-bit integer, and it must still be printed exactly.
    const std::string frame = HexText(LongFrame(
        0x08, 0x01, 0x72,
        Cat({LongHeader(), {0x07, 0x04, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x12}})));
    Result r = Exec({"--json", "--units-without-multiplier=1", frame});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"intValue\":13309273101138747060,"), std::string::npos) << r.out;
    EXPECT_TRUE(JsonCheck(r.out).Valid()) << r.out;
}

} // namespace
