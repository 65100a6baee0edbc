// Script files as the user meets them: the steps a .MBS line gives and how
// the step list shows them, the lines that are skipped and reported with
// file and line, the creation rules, the bytes a save writes and a failed
// save that loses nothing.
#include "automation/PelkaScript.h"

#include "../config/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace quarn;

namespace {

// Binary mode keeps the "\r\n" and "\r" endings the tests write.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Puts a row's cells in the step list's column order: Type, Addr., Description, Data.
std::vector<std::string> Cells(const ScriptStepRow& r) {
    return {r.type, r.addr, r.description, r.data};
}

// The COM set that the expected lines are built from. Parity 1 is written as "E", RTS 0 and DTR 0
// as "RTS_Reset,DTR_Reset", TimeoutParam 2 as "PartWait", and DeadTime 11 as "DT=11".
ComParameterSet SampleCom() {
    ComParameterSet com = DefaultComSet(1);
    com.COMPort = 2;
    com.Baudrate = 9600;
    com.Databits = 8;
    com.Stopbits = 1;
    com.Parity = 1;
    com.RTS = 0;
    com.DTR = 0;
    com.TimeoutAnswer = 330;
    com.TimeoutAnswerOffset = 50;
    com.TimeoutByte = 4;
    com.TimeoutParam = 2;
    com.Retries = 3;
    com.DeadTime = 11;
    com.HighSpeed = 0;
    return com;
}

} // namespace

// One line each, as the step list shows the step it gives.
TEST(ScriptFile, EachLineGivesTheStepTheListShows) {
    // Each case is one line read alone. It must raise no report and give one step. Addresses 256 …
    // 258 show as All(P), All(S) and All(SE). A delay count shows in tenths of a second with one
    // decimal. Send Hex drops "zz", reads a lone "1" as 01 and shows no trailing blank. COM keys
    // are case-insensitive and shown upper-case. A missing "DT=" shows as 11 and a missing "HS="
    // as 0. A stop-bit count of -1 is accepted.
    struct Case {
        const char* line;
        std::vector<std::string> cells; // Type, Addr., Description, Data
    };
    const Case cases[] = {
        {"5|256||", {"REQ_UD2", "All(P)", "", ""}},
        {"4|257||", {"REQ_UD1", "All(S)", "", ""}},
        {"3|258||", {"SND_NKE", "All(SE)", "", ""}},
        {"3|254||", {"SND_NKE", "254", "", ""}},
        {"14||25|", {"Delay", "", "2.5 s", ""}},
        {"14||5|", {"Delay", "", "0.5 s", ""}},
        {"14||32760|", {"Delay", "", "3276.0 s", ""}},
        {"15||60|", {"Wait until", "", "", "hour"}},
        {"15||1440|", {"Wait until", "", "", "24 hour"}},
        {"15||15|", {"Wait until", "", "", "15 min."}},
        {"1|||", {"RecStart", "", "", ""}},
        {"2|||", {"RecStop", "", "", ""}},
        {"6|||", {"Listen", "", "", ""}},
        {"10|||", {"Search", "", "Primary Address (Standard)", ""}},
        {"11|||", {"Search", "", "Secondary Address (Standard)", ""}},
        {"12|||", {"Search", "", "Secondary Address (Customer)", ""}},
        {"8||Standard: 12345678,FFFF,FF,FF|", {"Select", "", "Standard: 12345678,FFFF,FF,FF", ""}},
        {"9||Customer: 000000000001,FFFFFFFFFFFF|",
         {"Select", "", "Customer: 000000000001,FFFFFFFFFFFF", ""}},
        {"13|||0a 0B zz 1", {"Send Hex", "", "", "0A 0B 01"}},
        {"13|||10 5B FE 59 16 ", {"Send Hex", "", "", "10 5B FE 59 16"}},
        {"7|5|Set time =31.12.08 23:59|51 04 6D 3B 17 1F 1C ",
         {"SND_UD", "5", "Set time =31.12.08 23:59", "51 04 6D 3B 17 1F 1C"}},
        {"7|256|| 51", {"SND_UD", "All(P)", "", "51"}},
        {"0||COM2,9600,8,1,E,RTS_Reset,DTR_Reset,TA=330,TO=50,TB=4,PartWait,Retries=3,DT=11,HS=0|",
         {"COM", "", "COM2,9600,8,1,E",
          "RTS_Reset,DTR_Reset,TA=330,TO=50,TB=4,PartWait,Retries=3,DT=11,HS=0"}},
        {"0||com3,2400,8,2,e,RTS_Set,DTR_Handshake,ta=11,To=0,tb=22,NoWait,retries=1|",
         {"COM", "", "COM3,2400,8,2,E",
          "RTS_Set,DTR_Handshake,TA=11,TO=0,TB=22,NoWait,Retries=1,DT=11,HS=0"}},
        {"0||COM1,38400,7,-1,O,RTS_Toggle,DTR_Set,TA=1,TO=32760,TB=999,FullWait,Retries=50,HS=1|",
         {"COM", "", "COM1,38400,7,-1,O",
          "RTS_Toggle,DTR_Set,TA=1,TO=32760,TB=999,FullWait,Retries=50,DT=11,HS=1"}},
    };
    // "\r\n" is added so that each case is a complete file line.
    for (const Case& c : cases) {
        PelkaScript script;
        const FileReport report = script.Read(std::string(c.line) + "\r\n", "t.MBS");
        EXPECT_TRUE(report.lines.empty()) << c.line << "\n" << report.Text();
        ASSERT_EQ(script.Size(), 1) << c.line;
        EXPECT_EQ(Cells(script.Rows()[0]), c.cells) << c.line;
    }
    // A period no file line can give (it is refused there) shows as "minute".
    ScriptStep odd;
    odd.kind = StepKind::WaitUntil;
    odd.count = 7;
    EXPECT_EQ(PelkaScript::RowOf(odd, 0).data, "minute");
}

// A COM line with a lower-case "e" and no DT or HS keys still gives a full set, with even parity
// and the default values checked below.
TEST(ScriptFile, ComLineFieldsAndDefaults) {
    PelkaScript script;
    script.Read("0||COM2,9600,8,1,e,RTS_Reset,DTR_Reset,TA=330,TO=50,TB=4,PartWait,Retries=3|\r\n",
                "t.MBS");
    ASSERT_EQ(script.Size(), 1);
    const ComParameterSet& com = *script.Steps()[0].data->com;
    EXPECT_EQ(com.COMPort, 2);
    EXPECT_EQ(com.Baudrate, 9600);
    EXPECT_EQ(com.Parity, 1); // "e" is even
    EXPECT_EQ(com.TimeoutParam, 2);
    EXPECT_EQ(com.Retries, 3);
    EXPECT_EQ(com.DeadTime, 11); // no "DT="
    EXPECT_EQ(com.HighSpeed, 0); // no "HS="
    // The radio caption and the text under it come from the step's values.
    EXPECT_STREQ(com.ShortForm1, MakeShortForm1(2, 8, 1, 1, 3).c_str());
}

// Lines that cannot be used are skipped, reported with file and line, and
// the lines after them are read.
TEST(ScriptFile, UnusableLinesAreSkippedAndReported) {
    TempDir dir;
    const std::string text = "5|1||\r\n"                                            // 1
                             "16|||\r\n"                                            // 2
                             "no separator here\r\n"                                // 3
                             "\r\n"                                                 // 4 blank
                             "3|7\r\n"                                              // 5
                             "0||COM2,9600,8,1,E,rts_reset,DTR_Reset,TA=330,TO=50," // 6
                             "TB=4,PartWait,Retries=3|\n"                           //
                             "0||COM2,9600,8,1,X,RTS_Reset,DTR_Reset,TA=330,TO=50," // 7
                             "TB=4,PartWait,Retries=3|\r"                           //
                             "0||COM2,9600,8,1,E,RTS_Reset,DTR_Reset,TA=,TO=50,"    // 8
                             "TB=4,PartWait,Retries=3|\r\n"                         //
                             "0||COM2,9600,8,1,E,RTS_Reset,DTR_Reset,TA=330,TO=50," // 9
                             "TB=4,PartWait,Retries=3,DT=11,HS=0,X=1|\r\n"          //
                             "14||25\r\n"                                           // 10
                             "13||\r\n"                                             // 11
                             "-1|||\r\n"                                            // 12
                             "14||-5|\r\n"                                          // 13
                             "15||7|\r\n"                                           // 14
                             "15||-7|\r\n"                                          // 15
                             "15||2147483647|\r\n"                                  // 16
                             "14||32761|\r\n"                                       // 17
                             + std::string("5\0|1||\r\n", 8) +                      // 18
                             "5x|1||\r\n"                                           // 19
                             "4|2||\r\n";                                           // 20
    WriteFile(dir.file("mixed.MBS"), text);
    PelkaScript script;
    const FileReport report = script.Load(dir.path(), "mixed");
    ASSERT_TRUE(report.ok) << report.Text();
    EXPECT_EQ(report.path, dir.file("mixed.MBS"));
    ASSERT_EQ(script.Size(), 2);
    EXPECT_EQ(Cells(script.Rows()[0]), (std::vector<std::string>{"REQ_UD2", "1", "", ""}));
    EXPECT_EQ(Cells(script.Rows()[1]), (std::vector<std::string>{"REQ_UD1", "2", "", ""}));

    std::vector<int> lines;
    for (const LineProblem& p : report.lines) {
        EXPECT_EQ(p.file, dir.file("mixed.MBS"));
        EXPECT_NE(p.what.find("line skipped"), std::string::npos) << p.what;
        lines.push_back(p.line);
    }
    EXPECT_EQ(lines,
              (std::vector<int>{2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    const std::string shown = report.Text();
    // Text() writes each problem as "path, line N: message".
    EXPECT_NE(shown.find(dir.file("mixed.MBS") + ", line 6: COM settings: the RTS setting "
                                                 "\"rts_reset\" is not"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find(", line 2: unknown step type \"16\""), std::string::npos) << shown;
    EXPECT_NE(shown.find(", line 13: the delay -5 is not 0 … 32760 tenths of a second"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find(", line 16: the period 2147483647 is not one of the editor's periods"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find(", line 18: the line holds a NUL byte"), std::string::npos) << shown;
}

// A failed load empties the script even when it held a step before, which is why Listen is added
// first. A missing file and a folder give system texts. A file without a complete step, an empty
// file and an empty name give the reader's own texts.
TEST(ScriptFile, FilesThatCannotBeReadLeaveTheScriptEmpty) {
    TempDir dir;
    ::mkdir(dir.file("folder.MBS").c_str(), 0755);
    WriteFile(dir.file("short.MBS"), "1|");
    WriteFile(dir.file("empty.MBS"), "");
    struct Case {
        const char* name;
        const char* error;
    };
    const Case cases[] = {{"missing", "No such file or directory"},
                          {"folder", "Is a directory"},
                          {"short", "the file holds no step"},
                          {"empty", "the file is empty"},
                          {"", "no script name was given"}};
    for (const Case& c : cases) {
        PelkaScript script;
        script.AddStep(StepKind::Listen, 0, 0);
        const FileReport report = script.Load(dir.path(), c.name);
        EXPECT_FALSE(report.ok) << c.name;
        EXPECT_EQ(report.error, c.error) << c.name;
        EXPECT_TRUE(script.Empty()) << c.name;
        // No path is formed for the empty name, so only the named cases check the path and Text().
        if (*c.name) {
            EXPECT_EQ(report.path, dir.file(std::string(c.name) + ".MBS"));
            // For a failed load, Text() is the path, ": ", the error and a newline.
            EXPECT_EQ(report.Text(), report.path + ": " + c.error + "\n");
        }
    }
}

// "lower.mbs" is found by its lower-case extension. When "both.mbs" and "both.MBS" both exist, the
// two-step upper-case file is the one read. ListScriptNames gives each base name once and ignores
// "other.txt".
TEST(ScriptFile, LowerCaseExtensionIsFoundAndUpperCaseWins) {
    TempDir dir;
    WriteFile(dir.file("lower.mbs"), "6|||\r\n");
    WriteFile(dir.file("both.mbs"), "6|||\r\n");
    WriteFile(dir.file("both.MBS"), "1|||\r\n2|||\r\n");
    WriteFile(dir.file("other.txt"), "6|||\r\n");
    PelkaScript script;
    EXPECT_TRUE(script.Load(dir.path(), "lower").ok);
    EXPECT_EQ(script.Size(), 1);
    EXPECT_TRUE(script.Load(dir.path(), "both").ok);
    EXPECT_EQ(script.Size(), 2);
    EXPECT_EQ(ListScriptNames(dir.path()), (std::vector<std::string>{"both", "lower"}));
}

// AddStep clips both the count and the bytes to 1000, even though 1200 is passed.
TEST(ScriptFile, ThousandBytesAreKept) {
    const std::vector<uint8_t> bytes(1200, 0xAB);
    const std::string text = "Long";
    PelkaScript script;
    ASSERT_TRUE(script.AddStep(StepKind::SndUd, 1200, 1, &text, &bytes));
    ASSERT_TRUE(script.AddStep(StepKind::SendHex, 1200, 1, nullptr, &bytes));
    for (const ScriptStep& step : script.Steps()) {
        EXPECT_EQ(step.count, 1000);
        EXPECT_EQ(step.data->bytes.size(), 1000u);
    }
    // The file holds 1000 bytes per step, and a longer line reads as 1000.
    const std::string file = script.FileText();
    const std::size_t firstEnd = file.find("\r\n");
    EXPECT_EQ(
        file.substr(0, firstEnd), "7|1|Long|" + [] {
            std::string s;
            for (int i = 0; i < 1000; ++i)
                s += "AB ";
            return s;
        }());
    // A Send Hex line of 1200 bytes, with no line break, reads as one step of 1000 bytes and
    // raises one report line.
    std::string line = "13|||";
    for (int i = 0; i < 1200; ++i)
        line += "01 ";
    PelkaScript read;
    const FileReport report = read.Read(line, "long.MBS");
    ASSERT_EQ(read.Size(), 1);
    EXPECT_EQ(read.Steps()[0].data->bytes.size(), 1000u);
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_EQ(report.lines[0].what, "more than 1000 bytes; the first 1000 were kept");
}

// AddStep returns false and adds nothing when a kind lacks what it needs. COM needs a COM set,
// SND_UD needs both text and bytes, a selection needs text, and Send Hex needs bytes. A request
// such as REQ_UD2 is made whatever it is given, and kind 16 is never made.
TEST(ScriptFile, CreationRules) {
    const std::string text = "Cmd";
    const std::vector<uint8_t> bytes{0x51, 0x01};
    const ComParameterSet com = SampleCom();
    struct Case {
        StepKind kind;
        const std::string* text;
        const std::vector<uint8_t>* bytes;
        const ComParameterSet* com;
        bool created;
    };
    const Case cases[] = {
        {StepKind::Com, nullptr, nullptr, nullptr, false},
        {StepKind::Com, &text, nullptr, &com, true},
        {StepKind::SndUd, &text, nullptr, nullptr, false},
        {StepKind::SndUd, nullptr, &bytes, nullptr, false},
        {StepKind::SndUd, &text, &bytes, nullptr, true},
        {StepKind::SelectStandard, nullptr, nullptr, nullptr, false},
        {StepKind::SelectCustomer, &text, nullptr, nullptr, true},
        {StepKind::SendHex, nullptr, nullptr, nullptr, false},
        {StepKind::SendHex, &text, &bytes, nullptr, true},
        {StepKind::ReqUd2, &text, &bytes, &com, true},
        {static_cast<StepKind>(16), nullptr, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        PelkaScript script;
        EXPECT_EQ(script.AddStep(c.kind, 2, 7, c.text, c.bytes, c.com), c.created)
            << static_cast<int>(c.kind);
        EXPECT_EQ(script.Size(), c.created ? 1 : 0);
    }
    // The same count 5 and value 7 are passed to every kind; what each kind keeps differs.
    PelkaScript script;
    script.AddStep(StepKind::Com, 5, 7, &text, nullptr, &com);
    script.AddStep(StepKind::SelectStandard, 5, 7, &text);
    script.AddStep(StepKind::SendHex, 5, 7, &text, &bytes);
    script.AddStep(StepKind::ReqUd2, 5, 7, &text, &bytes, &com);
    EXPECT_EQ(script.Steps()[0].data->text, ""); // the COM step's text is emptied
    EXPECT_EQ(script.Steps()[1].value, 253);     // a selection goes to 253
    EXPECT_EQ(script.Steps()[2].data->text, ""); // Send Hex keeps no text
    // The count is clipped to the two bytes that were given.
    EXPECT_EQ(script.Steps()[2].count, 2);       // no more bytes than given
    EXPECT_EQ(script.Steps()[3].data, nullptr);  // a request carries no data

    // Texts: 259 characters (a multi-byte character is never split), and a
    // "|" or line break, which would break the file line, becomes a blank.
    std::string longText(258, 'x');
    longText += "\xC3\xA4\xC3\xA4";
    PelkaScript texts;
    texts.AddStep(StepKind::SelectStandard, 0, 0, &longText);
    const std::string withBar = "a|b\r\nc";
    texts.AddStep(StepKind::SndUd, 1, 1, &withBar, &bytes);
    EXPECT_EQ(texts.Steps()[0].data->text, std::string(258, 'x') + "\xC3\xA4");
    // The "|", the "\r" and the "\n" each become one blank.
    EXPECT_EQ(texts.Steps()[1].data->text, "a b  c");
}

// InsertStepAfter appends when the index is the last one or out of range. RemoveStep returns false
// for 6 and -1 on a list of six steps. After step 0 is removed, the new SND_UD is at index 5, and
// its copy goes to index 1 with the same text and bytes.
TEST(ScriptFile, InsertRemoveAndCopy) {
    auto types = [](const PelkaScript& s) {
        std::string t;
        for (const ScriptStepRow& r : s.Rows())
            t += r.type + ";";
        return t;
    };
    PelkaScript s;
    s.AddStep(StepKind::RecStart, 0, 0);
    s.AddStep(StepKind::RecStop, 0, 0);
    s.AddStep(StepKind::Listen, 0, 0);
    s.InsertStepAfter(0, StepKind::ReqUd2, 0, 1);  // after the first
    s.InsertStepAfter(3, StepKind::SndNke, 0, 1);  // after the last: appended
    s.InsertStepAfter(-1, StepKind::ReqUd1, 0, 1); // outside: appended
    EXPECT_EQ(types(s), "RecStart;REQ_UD2;RecStop;Listen;SND_NKE;REQ_UD1;");
    EXPECT_FALSE(s.RemoveStep(6));
    EXPECT_FALSE(s.RemoveStep(-1));
    EXPECT_TRUE(s.RemoveStep(0));
    const std::string text = "Again";
    const std::vector<uint8_t> bytes{0x51};
    s.AddStep(StepKind::SndUd, 1, 9, &text, &bytes);
    EXPECT_TRUE(s.InsertCopyAfter(0, s.Steps()[5]));
    EXPECT_EQ(types(s), "REQ_UD2;SND_UD;RecStop;Listen;SND_NKE;REQ_UD1;SND_UD;");
    EXPECT_EQ(s.Rows()[1].description, "Again");
    EXPECT_EQ(s.Rows()[1].data, "51");
}

// The count shows the index plus one, padded with two blanks for each digit it is shy of seven. So
// 1 gets 12 blanks, 10 gets 10 and 100000 gets 2.
TEST(ScriptFile, CountColumnLinesUpTheNumbers) {
    const ScriptStep step;
    const std::pair<int, const char*> cases[] = {
        {0, "            1"}, {8, "            9"}, {9, "          10"}, {99, "        100"},
        {999, "      1000"},  {9999, "    10000"},  {99999, "  100000"},
    };
    for (const auto& [index, text] : cases)
        EXPECT_EQ(PelkaScript::RowOf(step, index).count, text);
}

// Every kind written, the file compared byte for byte, read back to the same
// file and the same list.
TEST(ScriptFile, SaveWritesEveryKindAndLoadsItBack) {
    const ComParameterSet com = SampleCom();
    const std::string description = "Set time =31.12.08 23:59";
    const std::vector<uint8_t> sndUd{0x51, 0x04, 0x6D, 0x3B, 0x17, 0x1F, 0x1C};
    // These builders give the text that the selection steps carry, as it appears in the file after
    // "8||" and "9||".
    const std::string standard = StandardSelectionText("12345678", "FFFF", "FF", "07");
    const std::string customer = CustomerSelectionText("000000000001", "FFFFFFFFFFFF");
    const std::vector<uint8_t> frame{0x10, 0x40, 0xFE, 0x3E, 0x16};
    PelkaScript script;
    script.AddStep(StepKind::Com, 5, 254, nullptr, nullptr, &com);
    script.AddStep(StepKind::RecStart, 5, 254);
    script.AddStep(StepKind::SndNke, 5, 254);
    script.AddStep(StepKind::ReqUd1, 5, 1);
    script.AddStep(StepKind::ReqUd2, 5, 256);
    script.AddStep(StepKind::Listen, 5, 254);
    script.AddStep(StepKind::SndUd, 7, 258, &description, &sndUd);
    script.AddStep(StepKind::SelectStandard, 5, 254, &standard);
    script.AddStep(StepKind::SelectCustomer, 5, 254, &customer);
    script.AddStep(StepKind::SearchPrimary, 5, 254);
    script.AddStep(StepKind::SearchSecondary, 5, 254);
    script.AddStep(StepKind::SearchCustomer, 5, 254);
    script.AddStep(StepKind::SendHex, 5, 254, nullptr, &frame);
    script.AddStep(StepKind::Delay, 25, 254);
    script.AddStep(StepKind::WaitUntil, 60, 254);
    script.AddStep(StepKind::RecStop, 5, 254);

    const std::string expected =
        "0||COM2,9600,8,1,E,RTS_Reset,DTR_Reset,TA=330,TO=50,TB=4,PartWait,Retries=3,DT=11,HS=0|"
        "\r\n"
        "1|||\r\n"
        "3|254||\r\n"
        "4|1||\r\n"
        "5|256||\r\n"
        "6|||\r\n"
        "7|258|Set time =31.12.08 23:59|51 04 6D 3B 17 1F 1C \r\n"
        "8||Standard: 12345678,FFFF,FF,07|\r\n"
        "9||Customer: 000000000001,FFFFFFFFFFFF|\r\n"
        "10|||\r\n"
        "11|||\r\n"
        "12|||\r\n"
        "13|||10 40 FE 3E 16 \r\n"
        "14||25|\r\n"
        "15||60|\r\n"
        "2|||\r\n";
    TempDir dir;
    const std::string path = ScriptPath(dir.path(), "all");
    // ScriptPath gives the path that Load later finds by folder and name.
    const FileReport saved = script.Save(path);
    ASSERT_TRUE(saved.ok) << saved.Text();
    EXPECT_EQ(ReadFile(path), expected);

    PelkaScript loaded;
    const FileReport report = loaded.Load(dir.path(), "all");
    ASSERT_TRUE(report.ok) << report.Text();
    EXPECT_TRUE(report.lines.empty()) << report.Text();
    ASSERT_EQ(loaded.Size(), script.Size());
    for (int i = 0; i < script.Size(); ++i) {
        const ScriptStepRow a = script.Rows()[i], b = loaded.Rows()[i];
        EXPECT_EQ(Cells(a), Cells(b)) << "step " << i + 1;
    }
    const ComParameterSet& back = *loaded.Steps()[0].data->com;
    auto fields = [](const ComParameterSet& c) {
        return std::vector<int32_t>{c.COMPort,     c.Baudrate,      c.Databits,
                                    c.Stopbits,    c.Parity,        c.RTS,
                                    c.DTR,         c.TimeoutAnswer, c.TimeoutAnswerOffset,
                                    c.TimeoutByte, c.TimeoutParam,  c.DeadTime,
                                    c.Retries,     c.HighSpeed};
    };
    // Every COM field read back must equal the one written, including DeadTime and HighSpeed,
    // which the line carries as "DT=" and "HS=".
    EXPECT_EQ(fields(back), fields(com));
    // Saving the loaded script over the same path must give the same bytes again.
    ASSERT_TRUE(loaded.Save(path).ok);
    EXPECT_EQ(ReadFile(path), expected);
}

TEST(ScriptFile, FailedSaveLosesNothing) {
    TempDir dir;
    // A folder stands where the file should go: the rename fails.
    ::mkdir(dir.file("taken.MBS").c_str(), 0755);
    WriteFile(dir.file("taken.MBS/inside"), "kept");
    PelkaScript script;
    script.AddStep(StepKind::Listen, 0, 0);
    // The failed save reports the path it was given and an error. The folder's contents stay as
    // they were.
    const FileReport report = script.Save(dir.file("taken.MBS"));
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.path, dir.file("taken.MBS"));
    EXPECT_FALSE(report.error.empty());
    EXPECT_EQ(ReadFile(dir.file("taken.MBS/inside")), "kept");
    // No temporary file is left behind.
    EXPECT_EQ(ListScriptNames(dir.path()), std::vector<std::string>{});
    // The folder must hold only "taken.MBS" afterwards, so no temporary file from the save is
    // left.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    // A folder that does not exist: the reason names it.
    const FileReport missing = script.Save(dir.file("none/x.MBS"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "No such file or directory");
}

// The scripts shipped as samples read without a single complaint.
TEST(ScriptFile, SampleScriptsReadCleanly) {
    // Each sample must read without a report line, and FileText must give back its exact bytes. A
    // sample therefore has to be in the form a save writes.
    const std::string dir = std::string(QP_SOURCE_DIR) + "/tools/mbus-master/samples";
    const std::vector<std::string> names = ListScriptNames(dir);
    EXPECT_EQ(names, (std::vector<std::string>{"allslaves", "readall"}));
    for (const std::string& name : names) {
        PelkaScript script;
        const FileReport report = script.Load(dir, name);
        EXPECT_TRUE(report.ok && report.lines.empty()) << report.Text();
        EXPECT_FALSE(script.Empty()) << name;
        // Written again, the file is the same bytes.
        std::ifstream in(ScriptPath(dir, name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(script.FileText(), text.str()) << name;
    }
}
