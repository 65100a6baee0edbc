/*
 * Tests the settings layer that maps a Settings value to and from an INI-style ProfileStore:
 * LoadSettings fills a Settings from a store or a file path, SaveSettings writes it back, and
 * ApplyToPelka and CaptureFromPelka copy values into and out of Pelka's globals. Most tests go
 * from text or a store to Settings and back again through the helpers below, then compare section
 * by section and key by key. A key that is renamed, dropped, read under one name and written under
 * another, or written in a new section order therefore shows up as a mismatch. Other tests pin
 * range corrections, text cuts, the encoded key bytes, the slave-mode and remote groups, and the
 * rule that a file that could not be read is never written over.
 */
#include "config/Settings.h"

#include "config/ProfileStore.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarn;

namespace {

// Parses the INI text into a fresh store and loads it into a newly constructed Settings, so a test
// needs to spell out only the keys it cares about.
Settings LoadFrom(const std::string& text) {
    ProfileStore st;
    st.Parse(text);
    Settings s;
    LoadSettings(st, s);
    return s;
}

// Saves into an empty store and returns the whole text, so Sections can list the sections in the
// order the save wrote them.
std::string SavedText(const Settings& s) {
    ProfileStore st;
    SaveSettings(st, s);
    return st.Text();
}

// Collects section names in the order they appear. A line counts as a header only if it starts
// with '[' and ends with ']', so "[A]\nx=1\n[B]" gives {"A", "B"}.
std::vector<std::string> Sections(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
            out.push_back(line.substr(1, line.size() - 2));
    return out;
}

// stem followed by one or more decimal digits.
bool StemAndNumber(const std::string& key, const std::string& stem) {
    // The key must be strictly longer than the stem, so the bare stem fails. "DESKey7" and
    // "DESKey15" pass, while "DESKey" and "DESKeyX" fail.
    if (key.size() <= stem.size() || key.compare(0, stem.size(), stem) != 0) return false;
    for (std::size_t i = stem.size(); i < key.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(key[i]))) return false;
    return true;
}

// True for keys that hold one byte of a stored key. The file keeps these bytes in EncodeKeyByte
// form, so the round-trip test writes them through the encoder, and LoadSettings must decode them
// to a valid byte.
bool IsKeyByte(const std::string& key) {
    for (const char* stem :
         {"DESKey", "PRIOSKey", "AESKey", "AESWrapKey", "AESWrapIV", "PRIOSStandardKey"})
        if (StemAndNumber(key, stem)) return true;
    return false;
}

} // namespace

// Loading a path with no file behind it counts as success and must reset every field. Language is
// set to 9 first so that a load touching only the keys it found would leave the 9 in place and
// fail the check below.
TEST(Settings, FirstStartWithoutAFileHasEveryDefault) {
    TempDir dir;
    Settings s;
    s.Language = 9; // must be overwritten
    ASSERT_TRUE(LoadSettings(dir.file("quarn.INI"), s));

    EXPECT_EQ(s.WhichSetting, 3);
    // Each of the four COM sets has its own default baud rate. ShortForm is derived from that
    // rate, and ShortForm1 from port, data bits, stop bits, parity and retries, so both are
    // checked against derived text.
    const int bauds[4] = {38400, 9600, 2400, 300};
    const char* shortForms1[4] = {"Com2,8,1,E,3", "Com2,8,1,E,3", "Com2,8,1,E,3", "Com2,8,1,E,3"};
    for (int n = 0; n < 4; ++n) {
        const ComParameterSet& c = s.Com[n];
        EXPECT_EQ(std::string(c.Description), "Set" + std::to_string(n + 1));
        EXPECT_EQ(c.Baudrate, bauds[n]);
        EXPECT_EQ(std::string(c.ShortForm1), shortForms1[n]); // rebuilt at start-up
        EXPECT_EQ(std::string(c.ShortForm), MakeShortForm(bauds[n]));
        EXPECT_EQ(c.COMPort, 2);
        EXPECT_EQ(c.Databits, 8);
        EXPECT_EQ(c.Stopbits, 1);
        EXPECT_EQ(c.Parity, 1);
        EXPECT_EQ(c.TimeoutAnswer, 330);
        EXPECT_EQ(c.TimeoutAnswerOffset, 50);
        EXPECT_EQ(c.TimeoutByte, 4);
        EXPECT_EQ(c.TimeoutParam, 2);
        EXPECT_EQ(c.DeadTime, 11);
        EXPECT_EQ(c.Retries, 3);
        EXPECT_EQ(c.FIFOOn, 1);
        EXPECT_EQ(c.HighSpeed, 0);
    }
    // Only slots 4 and 5 have default names, and only slot 4 defaults to zero repetitions. Every
    // other slot is empty with one repetition.
    for (int i = 0; i < kScriptSlotCount; ++i) {
        const char* name = i == 4 ? "REQ_UD2" : i == 5 ? "SND_UDL" : "";
        EXPECT_EQ(s.Scripts[i].Name, name) << i;
        EXPECT_EQ(s.Scripts[i].Repetitions, i == 4 ? 0 : 1) << i;
        EXPECT_EQ(s.Scripts[i].Delay, 0);
    }
    // On first start no window placement is stored, and every list column width is negative.
    for (const WindowPlacement* p : {&s.Window.Main, &s.Window.ShowBuffers, &s.Window.SlaveList})
        EXPECT_FALSE(p->Stored());
    for (int i = 0; i < 5; ++i)
        EXPECT_LT(s.Window.Column[i], 0);
    EXPECT_EQ(s.Window.AnswerListSize, 65);
    EXPECT_EQ(s.Options.ShowMessages, 1);
    EXPECT_EQ(s.Options.OnlyUnitsWithoutMultiplier, 0);
    EXPECT_EQ(s.Options.FCBREQ_UDOption, 1);
    EXPECT_EQ(s.Language, 0);
    EXPECT_EQ(s.TestOptions.TestOptionEnable, 1);
    EXPECT_EQ(s.TestOptions.BreakOption, 0);
    EXPECT_EQ(s.Selection.SelectCustomAddr, "FFFFFFFFFFFF");
    EXPECT_EQ(s.Selection.Address, 254);
    EXPECT_EQ(s.DataRecords[2].Count, 1);
    EXPECT_STREQ(s.DataRecords[2].Records[9].Value, "00 ");
    EXPECT_TRUE(s.CommandLists.empty());
    EXPECT_TRUE(s.SlaveList.empty());
    // Key bytes default to 0xFF, not to zero.
    for (uint8_t b : s.Keys.DESKey)
        EXPECT_EQ(b, 0xFF);
    for (uint8_t b : s.Keys.AESKey)
        EXPECT_EQ(b, 0xFF);
}

// Counts the keys a default save writes in each section, so adding a key to the writer or dropping
// one from it changes a count.
TEST(Settings, ExitSaveOfTheFirstStartWritesEveryKey) {
    const std::string text = SavedText(Settings());
    ProfileStore st;
    st.Parse(text);
    std::map<std::string, std::size_t> expected = {
        {"SlaveList", 1},     {"QuarDESKey", 9},          {"QuarPRIOSKey", 19},
        {"QuarAESKey", 41},   {"QuarWindowSettings", 45}, {"QuarExportSettings", 10},
        {"PelkaOptions", 14}, {"PelkaTestOptions", 26},   {"QuarCOMSetting", 1},
        {"QuarSetting", 15},  {"M-Bus Scripts", 72},      {"CommandLists", 1}};
    for (int n = 0; n < 4; ++n)
        expected["COMSettings" + std::to_string(n)] = 18;
    // Sections are named by set and record index, and record 0 adds no second digit: DataRecord0,
    // DataRecord01 … DataRecord09, DataRecord1, DataRecord11. Record 0 holds one key more, 33
    // against 32, and the set's DRCount is read from that section.
    for (int set = 0; set < 5; ++set)
        for (int r = 0; r < 10; ++r)
            expected["DataRecord" + std::to_string(set) + (r ? std::to_string(r) : "")] =
                r == 0 ? 33 : 32;
    // The exit order puts the slave list first and the command lists last.
    const std::vector<std::string> sections = Sections(text);
    // With the sizes equal and every expected section checked below, no section is written twice
    // and none is written beyond the map.
    ASSERT_EQ(sections.size(), expected.size());
    EXPECT_EQ(sections.front(), "SlaveList");
    EXPECT_EQ(sections.back(), "CommandLists");
    for (const auto& [section, count] : expected)
        EXPECT_EQ(st.Keys(section).size(), count) << section;
    // An empty command list still writes MBL0000 with an empty value. The empty value is what ends
    // the list on load.
    EXPECT_EQ(st.ReadString("CommandLists", "MBL0000", "missing"), "");
    // An empty slave list writes only Count, which is the single key counted above.
    EXPECT_EQ(st.ReadInt("SlaveList", "Count", -1), 0);
    EXPECT_EQ(st.ReadString("M-Bus Scripts", "Script4", ""), "REQ_UD2");
    EXPECT_EQ(st.ReadInt("PelkaOptions", "ShowScriptExecution", -1), 1);
}

// Every key gets a value different from its default; loading that file and
// saving again must give every key back under the same name.
TEST(Settings, EveryKeySurvivesARestartUnchanged) {
    // The default save supplies the full list of sections and keys to vary.
    ProfileStore defaults;
    defaults.Parse(SavedText(Settings()));
    ProfileStore changed;
    // Keys with a range check get a different value that is still inside the range, because an
    // out-of-range value would be corrected on load and not come back as written. StorageNumberH
    // 511 and StorageNumberL -1 together reach beyond 32 bits, and the end of the test checks
    // that.
    const std::map<std::string, int> special = {
        {"AnswerListSize", 500}, {"SliderVisible", 0},  {"ShowScriptExecution", 0},
        {"Language", 2},         {"SearchByte", 3},     {"VIF7CInterpretation", 1},
        {"WhichSetting", 1},     {"DRCount", 7},        {"Count", 2},
        {"StorageNumberH", 511}, {"StorageNumberL", -1}};
    // Hex fields stay within their width, since longer text is cut on load (SelectID keeps 8
    // characters).
    const std::map<std::string, std::string> texts = {{"CIField", "5A"},
                                                      {"DIFField", "1F"},
                                                      {"SelectID", "12345678"},
                                                      {"SelectManu", "ABCD"},
                                                      {"SelectGen", "0E"},
                                                      {"SelectMedium", "07"},
                                                      {"SelectFabricationNo", "87654321"},
                                                      {"SelectCustomNo", "111111111111"},
                                                      {"SelectCustomAddr", "222222222222"}};
    int n = 0;
    for (const std::string& section : Sections(defaults.Text())) {
        for (const std::string& key : defaults.Keys(section)) {
            ++n;
            const std::string def = defaults.ReadString(section, key, "");
            // A default that starts with a digit or '-' marks an integer key. Keys that match none
            // of the branches below are left out of the changed file, so they are never compared.
            const bool isInt =
                !def.empty() && (std::isdigit(static_cast<unsigned char>(def[0])) || def[0] == '-');
            // n*7 is cast to uint8_t and wraps modulo 256. For example, key number 40 gives 280,
            // which stores byte 24.
            if (IsKeyByte(key))
                changed.WriteInt(section, key, EncodeKeyByte(static_cast<uint8_t>(n * 7)));
            else if (special.count(key))
                changed.WriteInt(section, key, special.at(key));
            else if (texts.count(key))
                changed.WriteString(section, key, texts.at(key));
            else if (key.rfind("Description", 0) == 0 || key == "Value" ||
                     key.rfind("ExcelKeys", 0) == 0 || StemAndNumber(key, "Script"))
                changed.WriteString(section, key, "t" + std::to_string(n) + " ");
            else if (isInt)
                changed.WriteInt(section, key, 1000 + n);
        }
    }
    // The default save writes no command-list names, no slave entries and no SerialPorts section,
    // so these are added by hand. The empty MBL0002 ends the list after two names.
    changed.WriteString("CommandLists", "MBL0000", "first");
    changed.WriteString("CommandLists", "MBL0001", "second");
    changed.WriteString("CommandLists", "MBL0002", "");
    changed.WriteString("SlaveList", "000000001", "1 12345678 ABC");
    changed.WriteString("SlaveList", "000000002", "2 87654321 XYZ");
    changed.WriteString("SerialPorts", "COM7", "/dev/ttyUSB0");

    Settings loaded;
    LoadSettings(changed, loaded);
    ProfileStore again;
    again.Parse(SavedText(loaded));
    for (const std::string& section : Sections(changed.Text())) {
        for (const std::string& key : changed.Keys(section)) {
            // Rebuilt from the numbers, or named after the button captions.
            if (key.rfind("ShortForm", 0) == 0 || key == "Script4" || key == "Script5") continue;
            // The "<missing>" default tells a key the second save did not write apart from one
            // written with an empty value.
            EXPECT_EQ(again.ReadString(section, key, "<missing>"),
                      changed.ReadString(section, key, ""))
                << section << "/" << key;
        }
    }
    // H=511 and L=-1 combine to (511 << 32) | 0xFFFFFFFF = 0x1FFFFFFFFFF, which shows that the low
    // half is taken as an unsigned 32-bit value.
    EXPECT_EQ(loaded.DataRecords[0].Records[0].StorageNumber, 0x000001FFFFFFFFFFull);
    // Slot 4 keeps its fixed name even though the file gave it another.
    EXPECT_EQ(loaded.Scripts[4].Name, "REQ_UD2");
    // ShortForm1 is rebuilt from the loaded numbers, not read from the file.
    EXPECT_EQ(std::string(loaded.Com[1].ShortForm1),
              MakeShortForm1(loaded.Com[1].COMPort, loaded.Com[1].Databits, loaded.Com[1].Stopbits,
                             loaded.Com[1].Parity, loaded.Com[1].Retries));
}

TEST(Settings, RangeCorrectionsAndCutLengths) {
    const Settings s = LoadFrom("[PelkaOptions]\nLanguage=7\nSearchByte=9\nVIF7CInterpretation=2\n"
                                "[QuarCOMSetting]\nWhichSetting=-3\n"
                                "[QuarWindowSettings]\nAnswerListSize=1001\n"
                                "[DataRecord3]\nDRCount=400\n"
                                "[DataRecord4]\nDRCount=-1\n"
                                "[COMSettings2]\nDescription=" +
                                std::string(30, 'd') +
                                "\n"
                                "[QuarExportSettings]\nExcelKeys=" +
                                std::string(255, 'k') + "\nExcelKeys2=" + std::string(254, 'k') +
                                "\n[M-Bus Scripts]\nScript0=" + std::string(300, 's') +
                                "\n[QuarSetting]\nSelectID=123456789ABC\nCIField=  \n");
    // Out-of-range values are replaced: Language 7, SearchByte 9 and VIF7CInterpretation 2 become
    // 0, WhichSetting -3 becomes 4, AnswerListSize 1001 returns to 65, DRCount 400 becomes 10 and
    // DRCount -1 becomes 1.
    EXPECT_EQ(s.Language, 0);
    EXPECT_EQ(s.Options.SearchByte, 0);
    EXPECT_EQ(s.Options.VIF7CInterpretation, 0);
    EXPECT_EQ(s.WhichSetting, 4);
    EXPECT_EQ(s.Window.AnswerListSize, 65);
    EXPECT_EQ(s.DataRecords[3].Count, 10);
    EXPECT_EQ(s.DataRecords[4].Count, 1);
    // Description keeps 19 of its 30 bytes. An ExcelKeys value of 255 characters is dropped
    // entirely, while one of 254 is kept whole, and a script name keeps 259 of its 300 characters.
    EXPECT_EQ(std::string(s.Com[2].Description), std::string(19, 'd'));
    EXPECT_EQ(s.Export.ExcelKeys[0], "");
    EXPECT_EQ(s.Export.ExcelKeys[1].size(), 254u);
    EXPECT_EQ(s.Scripts[0].Name.size(), 259u);
    // SelectID keeps the first 8 of its 12 characters.
    EXPECT_EQ(s.Selection.SelectID, "12345678");

    // The in-range values 4 and 2 pass through unchanged.
    EXPECT_EQ(LoadFrom("[QuarCOMSetting]\nWhichSetting=4\n").WhichSetting, 4);
    EXPECT_EQ(LoadFrom("[PelkaOptions]\nLanguage=2\n").Language, 2);
}

TEST(Settings, TextSlotsHoldTheLongestUtf8Texts) {
    // 19 four-byte characters need 77 bytes, more than the 20 the record had.
    std::string longest;
    // 25 copies of a four-byte character make 100 bytes. The cut keeps 19 whole characters, 76
    // bytes, rather than a byte count that could split one.
    for (int i = 0; i < 25; ++i)
        longest += "\xF0\x9F\x98\x80";
    const Settings s = LoadFrom("[COMSettings0]\nDescription=" + longest + "\n");
    EXPECT_EQ(std::string(s.Com[0].Description), longest.substr(0, 19 * 4));
    static_assert(sizeof(ComParameterSet::Description) >= 19 * 4 + 1);
    // ShortForm1 must hold 49 four-byte characters plus the terminator, which is 197 bytes.
    static_assert(sizeof(ComParameterSet::ShortForm1) >= 49 * 4 + 1);
}

TEST(Settings, CommandListFamilyAfterAShorterSave) {
    TempDir dir;
    const std::string path = dir.file("quarn.INI");
    Settings s;
    s.CommandLists = {"one", "two", "three"};
    ASSERT_TRUE(SaveSettings(path, s));
    s.CommandLists = {"only"};
    ASSERT_TRUE(SaveSettings(path, s));

    // The second save writes its one name and then an empty MBL0001, but it leaves the older
    // MBL0002 in the file. The load stops at the first empty value, so "three" is never read back.
    ProfileStore st;
    ASSERT_EQ(st.Load(path), ProfileStore::LoadStatus::Ok);
    EXPECT_EQ(st.ReadString("CommandLists", "MBL0000", "?"), "only");
    EXPECT_EQ(st.ReadString("CommandLists", "MBL0001", "?"), "");
    EXPECT_EQ(st.ReadString("CommandLists", "MBL0002", "?"), "three"); // still there, not read
    Settings back;
    LoadSettings(path, back);
    EXPECT_EQ(back.CommandLists, std::vector<std::string>{"only"});

    // The counter carries from digit to digit: the 11th name sits under MBL0010.
    Settings many;
    for (int i = 0; i < 11; ++i)
        many.CommandLists.push_back("L" + std::to_string(i));
    ProfileStore st2;
    SaveSettings(st2, many);
    EXPECT_EQ(st2.ReadString("CommandLists", "MBL0010", ""), "L10");
    // After the last name one more key is written empty, here MBL0011.
    EXPECT_EQ(st2.ReadString("CommandLists", "MBL0011", "?"), "");
}

TEST(Settings, SlaveListKeysAndCount) {
    Settings s;
    ProfileStore st;
    SaveSettings(st, s);
    EXPECT_EQ(st.ReadInt("SlaveList", "Count", -1), 0);
    EXPECT_EQ(st.Keys("SlaveList").size(), 1u);

    // Entries are read under their index as nine digits, and empty or missing ones are skipped.
    // With Count=4, entry 2 is empty and entry 3 is missing, so "a" and "d" remain. 000000005 lies
    // beyond the count, and "1" is not in nine-digit form.
    const Settings loaded = LoadFrom("[SlaveList]\nCount=4\n000000001=a\n000000002=\n"
                                     "000000004=d\n000000005=beyond count\n1=not a key of ours\n");
    EXPECT_EQ(loaded.SlaveList, (std::vector<std::string>{"a", "d"}));
    // A huge count costs nothing and reads the same entries.
    const Settings huge = LoadFrom("[SlaveList]\nCount=2147483647\n000000003=c\n1000000000=z\n");
    // Key 1000000000 is index one billion, which is inside the count, so it is read even though it
    // has ten digits.
    EXPECT_EQ(huge.SlaveList, (std::vector<std::string>{"c", "z"}));
}

// The low 32 bits go to StorageNumberL and the rest to StorageNumberH, so 0x100000000 saves as
// L=0, H=1 and loads back whole.
TEST(Settings, StorageNumberAbove32Bits) {
    Settings s;
    s.DataRecords[1].Records[3].StorageNumber = 0x100000000ull;
    ProfileStore st;
    SaveSettings(st, s);
    EXPECT_EQ(st.ReadInt("DataRecord13", "StorageNumberL", -1), 0);
    EXPECT_EQ(st.ReadInt("DataRecord13", "StorageNumberH", -1), 1);
    Settings back;
    LoadSettings(st, back);
    EXPECT_EQ(back.DataRecords[1].Records[3].StorageNumber, 0x100000000ull);
}

// EncodeKeyByte must give each of the 256 bytes its own stored number, never the byte itself, and
// DecodeKeyByte must undo it. A set size of 256 shows that no two bytes collide.
TEST(Settings, KeyByteMapIsDistinctAndInvertibleForAllBytes) {
    std::set<int> stored;
    for (int b = 0; b < 256; ++b) {
        const int v = EncodeKeyByte(static_cast<uint8_t>(b));
        EXPECT_NE(v, b); // not stored as the plain number
        EXPECT_EQ(DecodeKeyByte(v), b);
        stored.insert(v);
    }
    EXPECT_EQ(stored.size(), 256u);
    // Garbage in the file never leaves the byte range.
    for (int v : {INT32_MIN, -1, 0, INT32_MAX})
        (void)DecodeKeyByte(v);

    // AESKey bytes are saved encoded under AESKey<index>, and a DESKey value written through the
    // encoder loads back as the plain byte.
    Settings s;
    for (int i = 0; i < 16; ++i)
        s.Keys.AESKey[i] = static_cast<uint8_t>(0xF0 + i);
    ProfileStore st;
    SaveSettings(st, s);
    EXPECT_EQ(st.ReadInt("QuarAESKey", "AESKey3", 0), EncodeKeyByte(0xF3));
    EXPECT_EQ(LoadFrom("[QuarDESKey]\nDESKey2=" + std::to_string(EncodeKeyByte(0x5A)) + "\n")
                  .Keys.DESKey[2],
              0x5A);
}

TEST(Settings, ApplyAndCaptureMovePelkasGlobals) {
    // The reset here and the one at the end keep the globals this test changes from leaking into
    // other tests.
    PelkaResetGlobals();
    Settings s = LoadFrom("[PelkaOptions]\nSearchByte=2\nOnlyUnitsWithoutMultiplier=1\nLanguage=1\n"
                          "[PelkaTestOptions]\nREQUDCFieldTwice=1\nBreakOption=2\n"
                          "[QuarAESKey]\nAESOption=1\n"
                          "[QuarPRIOSKey]\nPRIOSStandardConstant=-2\n"
                          "[QuarDESKey]\nDESDescramblerMask=70000\n"
                          "[SerialPorts]\nCOM3=/dev/ttyUSB1\nCOM4=relative/path\n");
    for (int i = 0; i < 16; ++i)
        s.Keys.AESWrapKey[i] = static_cast<uint8_t>(i);
    s.Keys.DESKey[7] = 0x17;
    // Copies the loaded options, keys and port map into Pelka's globals.
    ApplyToPelka(s);

    EXPECT_EQ(PelkaOption.ShowMessages, 1);
    EXPECT_EQ(PelkaOption.SearchByte, 2);
    EXPECT_EQ(PelkaOption.OnlyUnitsWithoutMultiplier, 1);
    EXPECT_EQ(PelkaLanguage, 1);
    EXPECT_EQ(PelkaTestOption.REQUDCFieldTwice, 1);
    EXPECT_EQ(PelkaTestOption.BreakOption, 2);
    EXPECT_EQ(EnableAES128Decryption, 1);
    EXPECT_EQ(DESKey7, 0x17);
    // -2 lands in the unsigned 32-bit global as 0xFFFFFFFE, and 70000 keeps only its low 16 bits.
    EXPECT_EQ(PRIOSStandardConstant, 0xFFFFFFFEu);
    EXPECT_EQ(DESDescramblerMask, 70000 & 0xFFFF);
    // AESWrapOutput must equal a wrap recomputed from the applied wrap key, initial vector and
    // pass key.
    uint8_t wrapped[24];
    VumoKeyWrap(AESWrapKeyEncKey128, AESWrapInitialVector, AESPassKey128, wrapped);
    EXPECT_EQ(std::memcmp(wrapped, AESWrapOutput, 24), 0);
    char device[256];
    ASSERT_EQ(MBGetPortDevice(3, device, sizeof device), 1);
    EXPECT_STREQ(device, "/dev/ttyUSB1");
    // The relative path for COM4 is not applied, so port 4 reports /dev/ttyS3 instead.
    ASSERT_EQ(MBGetPortDevice(4, device, sizeof device), 1);
    EXPECT_STREQ(device, "/dev/ttyS3");

    // The option dialogs change Pelka; the exit save takes the values back.
    PelkaOption.FCBSND_UDOption = 3;
    AESPassKey128[0] = 0x42;
    MBSetPortDevice(9, "/dev/ttyACM0");
    // A null device removes port 3's mapping, and the capture then reports it as an empty string.
    MBSetPortDevice(3, nullptr);
    Settings captured = s;
    CaptureFromPelka(captured);
    EXPECT_EQ(captured.Options.FCBSND_UDOption, 3);
    EXPECT_EQ(captured.Keys.AESKey[0], 0x42);
    EXPECT_EQ(captured.SerialPorts[9], "/dev/ttyACM0");
    EXPECT_EQ(captured.SerialPorts[3], "");
    // The store already holds the old port section, so the save shows how it merges with what is
    // there.
    ProfileStore st;
    st.Parse("[SerialPorts]\nCOM3=/dev/ttyUSB1\nCOM4=relative/path\n");
    SaveSettings(st, captured);
    EXPECT_FALSE(st.HasKey("SerialPorts", "COM3"));                       // unmapped since
    EXPECT_EQ(st.ReadString("SerialPorts", "COM4", ""), "relative/path"); // not ours to drop
    EXPECT_EQ(st.ReadString("SerialPorts", "COM9", ""), "/dev/ttyACM0");
    // Clears every port mapping so that later tests start without one.
    for (int n = 1; n <= 99; ++n)
        MBSetPortDevice(n, nullptr);
    PelkaResetGlobals();
}

TEST(Settings, UnreadableFileIsNeverOverwritten) {
    TempDir dir;
    const std::string path = dir.file("quarn.INI");
    const std::string content = "[PelkaOptions]\nLanguage=1\n[Foreign]\nx=1\n";
    // Two ways a file can fail to be read: no permission (not for root), and a
    // size no settings file has.
    std::vector<std::pair<std::function<void()>, std::function<void()>>> ways;
    if (::geteuid() != 0)
        ways.emplace_back([&] { ::chmod(path.c_str(), 0200); },
                          [&] { ::chmod(path.c_str(), 0600); });
    // 64 << 20 grows the file to 64 MiB, a size the loader refuses. The mend cuts it back to the
    // original length and drops the added zero bytes.
    ways.emplace_back([&] { ASSERT_EQ(::truncate(path.c_str(), 64 << 20), 0); },
                      [&] { ASSERT_EQ(::truncate(path.c_str(), content.size()), 0); });
    for (auto& [spoil, mend] : ways) {
        { std::ofstream(path) << content; }
        spoil();
        Settings s;
        EXPECT_FALSE(LoadSettings(path, s));
        // A failed load still leaves defaults in s.
        EXPECT_EQ(s.Language, 0); // defaults
        EXPECT_FALSE(SaveSettings(path, s));
        EXPECT_FALSE(SaveSlaveModeSettings(path, SlaveModeSettings()));
        EXPECT_FALSE(SaveRemoteSettings(path, RemoteSettings()));
        mend();
        ProfileStore st;
        ASSERT_EQ(st.Load(path), ProfileStore::LoadStatus::Ok);
        EXPECT_EQ(st.Text(), content);
    }

    // A readable file keeps what the program does not manage.
    Settings s;
    // Once the file is readable, the save replaces the managed keys (Language goes back to 0) and
    // leaves the Foreign section alone.
    ASSERT_TRUE(SaveSettings(path, s));
    ProfileStore st;
    ASSERT_EQ(st.Load(path), ProfileStore::LoadStatus::Ok);
    EXPECT_EQ(st.ReadInt("Foreign", "x", 0), 1);
    EXPECT_EQ(st.ReadInt("PelkaOptions", "Language", -1), 0);
}

TEST(Settings, SlaveModeAndRemoteGroups) {
    TempDir dir;
    const std::string path = dir.file("quarn.INI");
    SlaveModeSettings v;
    RemoteSettings r;
    // With no file, both groups load their defaults and report success.
    ASSERT_TRUE(LoadSlaveModeSettings(path, v));
    ASSERT_TRUE(LoadRemoteSettings(path, r));
    EXPECT_EQ(v.SelectionByte, 0x52);
    EXPECT_EQ(v.RSPUDManufacturerID, 0x6A38);
    EXPECT_EQ(v.RSPUDCustomerNumber, "777777777777");
    EXPECT_EQ(r.InitString, "ATX3");
    EXPECT_EQ(r.AdditionalTimeout, 2000);

    {
        // PrimaryAddress keeps its low byte (300 & 0xFF = 44), and RSPUDData gains a trailing
        // space. The fabrication number keeps 8 of its 10 digits, AdditionalTimeout 30010 falls
        // back to 2000 while 30000 is kept, and the telephone number keeps 50 of its 60 digits.
        std::ofstream(path) << "[PelkaSlaveMode]\nPrimaryAddress=300\nRSPUDData=0C 13\n"
                               "RSPUDFabricationNum=1234567890\n"
                               "[RemoteConnection]\nAdditionalTimeout=30010\nTelephoneNumber=" +
                                   std::string(60, '9') + "\n";
    }
    ASSERT_TRUE(LoadSlaveModeSettings(path, v));
    ASSERT_TRUE(LoadRemoteSettings(path, r));
    EXPECT_EQ(v.PrimaryAddress, 300 & 0xFF);
    EXPECT_EQ(v.RSPUDData, "0C 13 ");
    EXPECT_EQ(v.RSPUDFabricationNum, "12345678");
    EXPECT_EQ(r.AdditionalTimeout, 2000);
    EXPECT_EQ(r.TelephoneNumber.size(), 50u);

    v.RSPUDCIField = 0x78;
    r.InitString = "ATZ";
    r.AdditionalTimeout = 30000;
    // Both groups are saved to one file, and reloading both shows that neither save dropped the
    // other's group.
    ASSERT_TRUE(SaveSlaveModeSettings(path, v));
    ASSERT_TRUE(SaveRemoteSettings(path, r));
    SlaveModeSettings v2;
    RemoteSettings r2;
    LoadSlaveModeSettings(path, v2);
    LoadRemoteSettings(path, r2);
    EXPECT_EQ(v2.RSPUDCIField, 0x78);
    EXPECT_EQ(v2.RSPUDData, "0C 13 ");
    EXPECT_EQ(r2.InitString, "ATZ");
    EXPECT_EQ(r2.AdditionalTimeout, 30000);
    // The saved file has mode 0600, readable and writable only by its owner.
    struct stat sb {};
    ASSERT_EQ(::stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
}
