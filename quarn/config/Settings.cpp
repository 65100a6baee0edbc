/*
 * Maps a Settings object to and from named sections of a ProfileStore, and moves it to and from
 * the library globals. Each group of values has a Load and a Save helper. Most helpers walk a
 * constant table that pairs a key name with a pointer-to-member, a default and sometimes a valid
 * range, so a key is read and written through the same entry. LoadSettings and SaveSettings call
 * the helpers in fixed orders; the path-based wrappers add the file round trip. A file that could
 * not be read at start leaves its reason in Settings::FileUnreadable, and that reason later blocks
 * every save of the main settings.
 */
#include "config/Settings.h"

#include "config/ComActivation.h"
#include "config/ProfileStore.h"

#include "base/TextBasics.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace quarn {

namespace {

// ----- helpers --------------------------------------------------------------

std::string Indexed(const char* stem, int i) {
    // Builds indexed key and section names by appending the decimal index, e.g. ("Column", 3)
    // gives "Column3" and ("COMSettings", 0) gives "COMSettings0".
    return stem + std::to_string(i);
}

// ----- group 1 --------------------------------------------------------------

constexpr const char* kWindowSection = "QuarWindowSettings";
// Key suffixes for one placement, in the same order as kPlacementFields; entry i of each array
// names and addresses the same field, so both arrays must change together.
constexpr const char* kPlacementNames[11] = {
    "Length", "Flags",     "ShowCmd",      "MinX",       "MinY",       "MaxX",
    "MaxY",   "NormalTop", "NormalBottom", "NormalLeft", "NormalRight"};
int32_t WindowPlacement::*const kPlacementFields[11] = {
    &WindowPlacement::Length,     &WindowPlacement::Flags,      &WindowPlacement::ShowCmd,
    &WindowPlacement::MinX,       &WindowPlacement::MinY,       &WindowPlacement::MaxX,
    &WindowPlacement::MaxY,       &WindowPlacement::NormalTop,  &WindowPlacement::NormalBottom,
    &WindowPlacement::NormalLeft, &WindowPlacement::NormalRight};

// Ties a key prefix to one WindowPlacement member of WindowSettings, so one loop over kPlacements
// covers all three placements.
struct PlacementGroup {
    const char* prefix;
    WindowPlacement WindowSettings::*placement;
};
// The empty prefix keeps the main window's keys bare ("Length", "MinX"), while the others read
// "SBLength", "SLNormalTop" and so on: 3 groups of 11 keys each.
constexpr PlacementGroup kPlacements[3] = {{"", &WindowSettings::Main},
                                           {"SB", &WindowSettings::ShowBuffers},
                                           {"SL", &WindowSettings::SlaveList}};

void LoadAnswerListAndSlider(const ProfileStore& st, WindowSettings& w) {
    w.AnswerListSize = st.ReadInt(kWindowSection, "AnswerListSize", 65);
    // An out-of-range size is replaced with the same 65 used when the key is missing, e.g. 1200 or
    // -5 both become 65.
    if (w.AnswerListSize < 0 || w.AnswerListSize > 1000) w.AnswerListSize = 65;
    w.SliderVisible = st.ReadInt(kWindowSection, "SliderVisible", 1);
}

void LoadPlacements(const ProfileStore& st, WindowSettings& w) {
    // A missing key leaves the field at -1.
    for (const PlacementGroup& g : kPlacements)
        for (int i = 0; i < 11; ++i)
            (w.*g.placement).*kPlacementFields[i] =
                st.ReadInt(kWindowSection, std::string(g.prefix) + kPlacementNames[i], -1);
}

void LoadColumns(const ProfileStore& st, WindowSettings& w) {
    // Column and ColumnA share the index, giving keys Column0…Column4 and ColumnA0…ColumnA4, each
    // -1 when missing.
    for (int i = 0; i < 5; ++i) {
        w.Column[i] = st.ReadInt(kWindowSection, Indexed("Column", i), -1);
        w.ColumnA[i] = st.ReadInt(kWindowSection, Indexed("ColumnA", i), -1);
    }
}

void SaveWindow(ProfileStore& st, const WindowSettings& w) {
    st.WriteInt(kWindowSection, "AnswerListSize", w.AnswerListSize);
    // The slider flag is stored as 0 or 1 whatever nonzero value the field holds.
    st.WriteInt(kWindowSection, "SliderVisible", w.SliderVisible ? 1 : 0);
    // Writes the same 33 placement keys that LoadPlacements reads, through the same two tables.
    for (const PlacementGroup& g : kPlacements)
        for (int i = 0; i < 11; ++i)
            st.WriteInt(kWindowSection, std::string(g.prefix) + kPlacementNames[i],
                        (w.*g.placement).*kPlacementFields[i]);
    for (int i = 0; i < 5; ++i)
        st.WriteInt(kWindowSection, Indexed("Column", i), w.Column[i]);
    for (int i = 0; i < 5; ++i)
        st.WriteInt(kWindowSection, Indexed("ColumnA", i), w.ColumnA[i]);
}

// ----- group 2 --------------------------------------------------------------

constexpr const char* kDESSection = "QuarDESKey";
constexpr const char* kPRIOSSection = "QuarPRIOSKey";
constexpr const char* kAESSection = "QuarAESKey";

// Reads count bytes from keys stem0, stem1, … and turns each stored integer back into a byte with
// DecodeKeyByte; a missing key falls back to defaultStored, which is itself in stored form.
void LoadKeyBytes(const ProfileStore& st, const char* section, const char* stem, uint8_t* bytes,
                  int count, int defaultStored) {
    for (int i = 0; i < count; ++i)
        bytes[i] = DecodeKeyByte(st.ReadInt(section, Indexed(stem, i), defaultStored));
}

// The inverse of LoadKeyBytes: each byte is written in stored form through EncodeKeyByte, so a
// save followed by a load gives back the same bytes.
void SaveKeyBytes(ProfileStore& st, const char* section, const char* stem, const uint8_t* bytes,
                  int count) {
    for (int i = 0; i < count; ++i)
        st.WriteInt(section, Indexed(stem, i), EncodeKeyByte(bytes[i]));
}

// Key order here differs from SaveKeys; since every value is looked up by section and key, the
// order of the calls does not change the result.
void LoadKeys(const ProfileStore& st, KeySettings& k) {
    // DES and the PRIOS standard key use their own stored defaults; every other byte key uses
    // kDefaultStoredKeyByte, matching the KeySettings constructor.
    LoadKeyBytes(st, kDESSection, "DESKey", k.DESKey, 8, kDefaultStoredDESKeyByte);
    LoadKeyBytes(st, kPRIOSSection, "PRIOSKey", k.PRIOSKey, 8, kDefaultStoredKeyByte);
    LoadKeyBytes(st, kAESSection, "AESKey", k.AESKey, 16, kDefaultStoredKeyByte);
    k.PRIOSOption = st.ReadInt(kPRIOSSection, "PRIOSOption", 0);
    k.PRIOSKeyLength = st.ReadInt(kPRIOSSection, "PRIOSKeyLength", 0);
    k.AESOption = st.ReadInt(kAESSection, "AESOption", 0);
    LoadKeyBytes(st, kAESSection, "AESWrapKey", k.AESWrapKey, 16, kDefaultStoredKeyByte);
    LoadKeyBytes(st, kAESSection, "AESWrapIV", k.AESWrapIV, 8, kDefaultStoredKeyByte);
    LoadKeyBytes(st, kPRIOSSection, "PRIOSStandardKey", k.PRIOSStandardKey, 8,
                 kDefaultStoredSchemeKeyByte);
    // The stored value is a signed int; casting through uint32_t keeps all 32 bits, e.g. -1
    // becomes 0xFFFFFFFF, and SaveKeys casts back so the value round-trips.
    k.PRIOSStandardConstant =
        static_cast<uint32_t>(st.ReadInt(kPRIOSSection, "PRIOSStandardConstant", 0));
    // Only the low 16 bits are kept, e.g. a stored 0x12345 loads as 0x2345.
    k.DESDescramblerMask = static_cast<uint16_t>(
        static_cast<uint32_t>(st.ReadInt(kDESSection, "DESDescramblerMask", 0)) & 0xFFFFu);
}

void SaveKeys(ProfileStore& st, const KeySettings& k) {
    SaveKeyBytes(st, kDESSection, "DESKey", k.DESKey, 8);
    st.WriteInt(kDESSection, "DESDescramblerMask", k.DESDescramblerMask);
    SaveKeyBytes(st, kPRIOSSection, "PRIOSKey", k.PRIOSKey, 8);
    st.WriteInt(kPRIOSSection, "PRIOSOption", k.PRIOSOption);
    st.WriteInt(kPRIOSSection, "PRIOSKeyLength", k.PRIOSKeyLength);
    SaveKeyBytes(st, kPRIOSSection, "PRIOSStandardKey", k.PRIOSStandardKey, 8);
    st.WriteInt(kPRIOSSection, "PRIOSStandardConstant", static_cast<int>(k.PRIOSStandardConstant));
    SaveKeyBytes(st, kAESSection, "AESKey", k.AESKey, 16);
    st.WriteInt(kAESSection, "AESOption", k.AESOption);
    SaveKeyBytes(st, kAESSection, "AESWrapKey", k.AESWrapKey, 16);
    SaveKeyBytes(st, kAESSection, "AESWrapIV", k.AESWrapIV, 8);
}

// ----- group 3 --------------------------------------------------------------

constexpr const char* kExportSection = "QuarExportSettings";
// One integer field of ExportSettings with its key and its default when the key is missing.
struct IntKey {
    const char* key;
    int32_t ExportSettings::*field;
    int def;
};
constexpr IntKey kExportInts[7] = {{"ActType", &ExportSettings::ActType, 1},
                                   {"ActReq", &ExportSettings::ActReq, 1},
                                   {"ActAnsw", &ExportSettings::ActAnsw, 1},
                                   {"ActAnswE5", &ExportSettings::ActAnswE5, 1},
                                   {"ActAnswError", &ExportSettings::ActAnswError, 1},
                                   {"ActHexOrDec", &ExportSettings::ActHexOrDec, 1},
                                   {"ExcelActive", &ExportSettings::ExcelActive, 0}};
// The three Excel key strings live under separate keys, indexed in step with
// ExportSettings::ExcelKeys.
constexpr const char* kExcelKeyNames[3] = {"ExcelKeys", "ExcelKeys2", "ExcelKeys3"};
constexpr int kExcelKeysLimit = 255;

void LoadExport(const ProfileStore& st, ExportSettings& e) {
    for (const IntKey& k : kExportInts)
        e.*k.field = st.ReadInt(kExportSection, k.key, k.def);
    for (int i = 0; i < 3; ++i) {
        std::string keys = st.ReadString(kExportSection, kExcelKeyNames[i], "");
        // A value whose CountChars result is 255 or more is dropped to an empty string rather than
        // cut, so a short value is taken whole and a long one not at all.
        e.ExcelKeys[i] = CountChars(keys) >= kExcelKeysLimit ? std::string() : keys;
    }
}

void SaveExport(ProfileStore& st, const ExportSettings& e) {
    for (const IntKey& k : kExportInts)
        st.WriteInt(kExportSection, k.key, e.*k.field);
    // Writes the strings as held, with no length check; the limit is applied only when reading.
    for (int i = 0; i < 3; ++i)
        st.WriteString(kExportSection, kExcelKeyNames[i], e.ExcelKeys[i]);
}

// ----- groups 4 and 5 -------------------------------------------------------

constexpr const char* kOptionSection = "PelkaOptions";
constexpr const char* kTestSection = "PelkaTestOptions";

struct OptionKey {
    const char* key;
    // ShowScriptExecution and Language live directly on Settings, so these entries carry no member
    // pointer and OptionTarget routes them by maxValid.
    int32_t PelkaOptionStruct::*field; // null: "ShowScriptExecution" / "Language"
    int def;
    int maxValid; // -1: no range correction (0 … maxValid else 0)
};
// Each entry is loaded, saved and used for constructor defaults through the same row, so a new
// option needs only a new row here.
constexpr OptionKey kOptionKeys[14] = {
    {"ValueAfterErrorVIFE", &PelkaOptionStruct::ValueAfterErrorVIFE, 1, -1},
    {"SearchSlaveListReset", &PelkaOptionStruct::SearchSlaveListReset, 1, -1},
    {"PrimaryAddressSearch", &PelkaOptionStruct::PrimaryAddressSearch, 1, -1},
    {"SecondaryAddressSearch", &PelkaOptionStruct::SecondaryAddressSearch, 1, -1},
    {"ShowScriptExecution", nullptr, 1, -1},
    {"Language", nullptr, 0, 2},
    {"FCBREQ_UDOption", &PelkaOptionStruct::FCBREQ_UDOption, 1, -1},
    {"FCBSND_UDOption", &PelkaOptionStruct::FCBSND_UDOption, 1, -1},
    {"FCBFCVoffat255", &PelkaOptionStruct::FCBFCVoffat255, 1, -1},
    {"AutoREQUD2onDIF1F", &PelkaOptionStruct::AutoREQUD2onDIF1F, 1, -1},
    {"AutoREQUD1onACD", &PelkaOptionStruct::AutoREQUD1onACD, 1, -1},
    {"OnlyUnitsWithoutMultiplier", &PelkaOptionStruct::OnlyUnitsWithoutMultiplier, 0, -1},
    {"SearchByte", &PelkaOptionStruct::SearchByte, 0, 3},
    {"VIF7CInterpretation", &PelkaOptionStruct::VIF7CInterpretation, 0, 1},
};

// Returns where an option entry's value lives: a member of Settings::Options when field is set,
// otherwise Language for the entry whose maxValid is 2 and ShowScriptExecution for the other null
// entry. This routing holds only while Language remains the only null-field row with maxValid 2.
int32_t* OptionTarget(Settings& s, const OptionKey& k) {
    if (k.field) return &(s.Options.*k.field);
    return k.maxValid == 2 ? &s.Language : &s.ShowScriptExecution;
}

struct TestKey {
    const char* key;
    int32_t PelkaTestOptionStruct::*field;
};
// Expands a field name into its key string and member pointer, so the key text always equals the
// field name.
#define QP_TEST_KEY(name)                                                                          \
    { #name, &PelkaTestOptionStruct::name }
constexpr TestKey kTestKeys[26] = {
    QP_TEST_KEY(TestOptionEnable),      QP_TEST_KEY(SNDUDStartByte1Wrong),
    QP_TEST_KEY(SNDUDStartByte1Twice),  QP_TEST_KEY(SNDUDStartByte2Wrong),
    QP_TEST_KEY(SNDUDStartByte2Twice),  QP_TEST_KEY(SNDUDLengthByte1Wrong),
    QP_TEST_KEY(SNDUDLengthByte1Twice), QP_TEST_KEY(SNDUDLengthByte2Wrong),
    QP_TEST_KEY(SNDUDLengthByte2Twice), QP_TEST_KEY(SNDUDCFieldWrong),
    QP_TEST_KEY(SNDUDCFieldTwice),      QP_TEST_KEY(SNDUDCIFieldWrong),
    QP_TEST_KEY(SNDUDCIFieldTwice),     QP_TEST_KEY(SNDUDChecksumWrong),
    QP_TEST_KEY(SNDUDChecksumTwice),    QP_TEST_KEY(SNDUDStopByteWrong),
    QP_TEST_KEY(SNDUDStopByteTwice),    QP_TEST_KEY(REQUDStartByteWrong),
    QP_TEST_KEY(REQUDStartByteTwice),   QP_TEST_KEY(REQUDCFieldWrong),
    QP_TEST_KEY(REQUDCFieldTwice),      QP_TEST_KEY(REQUDChecksumWrong),
    QP_TEST_KEY(REQUDChecksumTwice),    QP_TEST_KEY(REQUDStopByteWrong),
    QP_TEST_KEY(REQUDStopByteTwice),    QP_TEST_KEY(BreakOption),
};
#undef QP_TEST_KEY

// ShowMessages is not among the keys and is set to 1 on every load.
void LoadOptions(const ProfileStore& st, Settings& s) {
    s.Options.ShowMessages = 1;
    for (const OptionKey& k : kOptionKeys) {
        int v = st.ReadInt(kOptionSection, k.key, k.def);
        // Range correction applies only to rows with maxValid of 0 or more; an out-of-range value
        // becomes 0, not the default, e.g. Language 5 becomes 0 and SearchByte -1 becomes 0.
        if (k.maxValid >= 0 && (v < 0 || v > k.maxValid)) v = 0;
        *OptionTarget(s, k) = v;
    }
    // The default is the comparison result, so TestOptionEnable defaults to 1 and every other test
    // key defaults to 0.
    for (const TestKey& k : kTestKeys)
        s.TestOptions.*k.field =
            st.ReadInt(kTestSection, k.key, k.field == &PelkaTestOptionStruct::TestOptionEnable);
}

void SaveOptions(ProfileStore& st, Settings& s) {
    for (const OptionKey& k : kOptionKeys) {
        int v = *OptionTarget(s, k);
        // Only ShowScriptExecution matches here (null field, no range); its value is written as 0
        // or 1.
        if (k.field == nullptr && k.maxValid < 0) v = v ? 1 : 0; // menu check mark
        st.WriteInt(kOptionSection, k.key, v);
    }
}

// Test options are written as held, with no normalising.
void SaveTestOptions(ProfileStore& st, const Settings& s) {
    for (const TestKey& k : kTestKeys)
        st.WriteInt(kTestSection, k.key, s.TestOptions.*k.field);
}

// ----- group 6 --------------------------------------------------------------

constexpr const char* kComSelectSection = "QuarCOMSetting";
struct ComIntKey {
    const char* key;
    int32_t ComParameterSet::*field;
};
// The same fifteen integer fields are read and written for each of the four COM sections, with
// defaults taken from DefaultComSet for that section.
constexpr ComIntKey kComInts[15] = {{"COMPort", &ComParameterSet::COMPort},
                                    {"Baudrate", &ComParameterSet::Baudrate},
                                    {"Databits", &ComParameterSet::Databits},
                                    {"Stopbits", &ComParameterSet::Stopbits},
                                    {"Parity", &ComParameterSet::Parity},
                                    {"RTS", &ComParameterSet::RTS},
                                    {"DTR", &ComParameterSet::DTR},
                                    {"TimeoutAnswer", &ComParameterSet::TimeoutAnswer},
                                    {"TimeoutAnswerOffset", &ComParameterSet::TimeoutAnswerOffset},
                                    {"TimeoutByte", &ComParameterSet::TimeoutByte},
                                    {"TimeoutParam", &ComParameterSet::TimeoutParam},
                                    {"DeadTime", &ComParameterSet::DeadTime},
                                    {"Retries", &ComParameterSet::Retries},
                                    {"FIFOOn", &ComParameterSet::FIFOOn},
                                    {"HighSpeed", &ComParameterSet::HighSpeed}};

void LoadWhichSetting(const ProfileStore& st, Settings& s) {
    s.WhichSetting = st.ReadInt(kComSelectSection, "WhichSetting", 3);
    // A missing key gives 3, while a value outside 0…4 becomes 4, e.g. 7 or -1 both load as 4.
    if (s.WhichSetting < 0 || s.WhichSetting > 4) s.WhichSetting = 4;
}

// Loads sections COMSettings0 … COMSettings3 into Com[0…3]; every field that is missing takes the
// value of DefaultComSet(n) for that slot.
void LoadComSets(const ProfileStore& st, Settings& s) {
    for (int n = 0; n < 4; ++n) {
        const std::string section = Indexed("COMSettings", n);
        const ComParameterSet def = DefaultComSet(n);
        ComParameterSet& set = s.Com[n];
        // SetSlotText limits each loaded text to the slot's character count, e.g.
        // kComDescriptionChars for the description.
        SetSlotText(set.Description, st.ReadString(section, "Description", def.Description),
                    kComDescriptionChars);
        // Unlike the other two texts, ShortForm falls back to the fixed "COM2" rather than to the
        // slot's default set.
        SetSlotText(set.ShortForm, st.ReadString(section, "ShortForm", "COM2"), kComShortFormChars);
        SetSlotText(set.ShortForm1, st.ReadString(section, "ShortForm1", def.ShortForm1),
                    kComShortFormChars);
        for (const ComIntKey& k : kComInts)
            set.*k.field = st.ReadInt(section, k.key, def.*k.field);
    }
}

// Writes the same sections, texts and fifteen integers that LoadComSets reads, in the same slot
// order.
void SaveComSets(ProfileStore& st, const Settings& s) {
    for (int n = 0; n < 4; ++n) {
        const std::string section = Indexed("COMSettings", n);
        const ComParameterSet& set = s.Com[n];
        st.WriteString(section, "Description", set.Description);
        st.WriteString(section, "ShortForm", set.ShortForm);
        st.WriteString(section, "ShortForm1", set.ShortForm1);
        for (const ComIntKey& k : kComInts)
            st.WriteInt(section, k.key, set.*k.field);
    }
}

// ----- group 7 --------------------------------------------------------------

constexpr const char* kScriptSection = "M-Bus Scripts";

void LoadScripts(const ProfileStore& st, Settings& s) {
    for (int i = 0; i < kScriptSlotCount; ++i) {
        ScriptSlot& slot = s.Scripts[i];
        // The name is cut to kScriptSlotNameChars; repetitions default to 1 except in slot 4,
        // which defaults to 0 as in the Settings constructor.
        slot.Name =
            CutChars(st.ReadString(kScriptSection, Indexed("Script", i), ""), kScriptSlotNameChars);
        slot.Repetitions = st.ReadInt(kScriptSection, Indexed("ScriptRep", i), i == 4 ? 0 : 1);
        slot.Delay = st.ReadInt(kScriptSection, Indexed("ScriptDel", i), 0);
        slot.Export = st.ReadInt(kScriptSection, Indexed("ScriptExp", i), 0);
    }
    // Slots 4 and 5 always take their names from the button captions, overriding any stored name,
    // although SaveScripts still writes them.
    s.Scripts[4].Name = SlotNameFromCaption(kRepeatButtonCaption4);
    s.Scripts[5].Name = SlotNameFromCaption(kRepeatButtonCaption5);
}

void SaveScripts(ProfileStore& st, const Settings& s) {
    for (int i = 0; i < kScriptSlotCount; ++i) {
        const ScriptSlot& slot = s.Scripts[i];
        st.WriteString(kScriptSection, Indexed("Script", i), slot.Name);
        st.WriteInt(kScriptSection, Indexed("ScriptRep", i), slot.Repetitions);
        st.WriteInt(kScriptSection, Indexed("ScriptDel", i), slot.Delay);
        st.WriteInt(kScriptSection, Indexed("ScriptExp", i), slot.Export);
    }
}

// ----- group 8 --------------------------------------------------------------

std::string DataRecordSection(int set, int record) {
    // The first record of a set uses the bare set name and later records append the record number,
    // e.g. set 2 gives "DataRecord2" for record 0 and "DataRecord27" for record 7.
    std::string name = Indexed("DataRecord", set);
    if (record != 0) name += std::to_string(record);
    return name;
}

struct RecordIntKey {
    const char* key;
    int32_t StoredDataRecord::*field;
};
constexpr RecordIntKey kRecordInts[8] = {{"DataField", &StoredDataRecord::DataField},
                                         {"FunctionField", &StoredDataRecord::FunctionField},
                                         {"UnitNumber", &StoredDataRecord::UnitNumber},
                                         {"TariffNumber", &StoredDataRecord::TariffNumber},
                                         {"VIFFBSetting", &StoredDataRecord::VIFFBSetting},
                                         {"VIFStandard", &StoredDataRecord::VIFStandard},
                                         {"VIFFB", &StoredDataRecord::VIFFB},
                                         {"VIFFD", &StoredDataRecord::VIFFD}};

// Every set and every one of its kDataRecordsPerSet records is loaded, whatever DRCount says;
// DRCount is stored only in the record-0 section of each set.
void LoadDataRecords(const ProfileStore& st, Settings& s) {
    for (int set = 0; set < kDataRecordSetCount; ++set) {
        DataRecordSet& drs = s.DataRecords[set];
        drs.Count = st.ReadInt(DataRecordSection(set, 0), "DRCount", 1);
        // The editor indexes its ten records by this count.
        if (drs.Count < 1) drs.Count = 1;
        // The count is clamped to 1 … kDataRecordsPerSet, e.g. 0 loads as 1 and a count above the
        // limit loads as the limit.
        if (drs.Count > kDataRecordsPerSet) drs.Count = kDataRecordsPerSet;
        for (int r = 0; r < kDataRecordsPerSet; ++r) {
            const std::string section = DataRecordSection(set, r);
            StoredDataRecord& rec = drs.Records[r];
            for (const RecordIntKey& k : kRecordInts)
                rec.*k.field = st.ReadInt(section, k.key, 0);
            // The 64-bit storage number is kept as two 32-bit halves, e.g. L 5 and H 1 give
            // 0x100000005; the uint32_t casts keep a negative stored half from sign-extending into
            // the other half.
            const uint32_t low = static_cast<uint32_t>(st.ReadInt(section, "StorageNumberL", 0));
            const uint32_t high = static_cast<uint32_t>(st.ReadInt(section, "StorageNumberH", 0));
            rec.StorageNumber = (uint64_t{high} << 32) | low;
            // Ten VIFE values and ten on-flags per record, each 0 when missing.
            for (int i = 0; i < 10; ++i) {
                rec.VIFE[i] = st.ReadInt(section, Indexed("VIFE", i), 0);
                rec.VIFEOn[i] = st.ReadInt(section, Indexed("VIFEOn", i), 0);
            }
            // Fills the fixed char buffer Value from the stored text, with "00 " when the key is
            // missing, limited to the buffer's size.
            SetSlotText(rec.Value, sizeof rec.Value, st.ReadString(section, "Value", "00 "),
                        static_cast<int>(sizeof rec.Value));
            rec.ValueOn = st.ReadInt(section, "ValueOn", 0);
        }
    }
}

void SaveDataRecords(ProfileStore& st, const Settings& s) {
    for (int set = 0; set < kDataRecordSetCount; ++set) {
        const DataRecordSet& drs = s.DataRecords[set];
        st.WriteInt(DataRecordSection(set, 0), "DRCount", drs.Count);
        for (int r = 0; r < kDataRecordsPerSet; ++r) {
            const std::string section = DataRecordSection(set, r);
            const StoredDataRecord& rec = drs.Records[r];
            for (const RecordIntKey& k : kRecordInts)
                st.WriteInt(section, k.key, rec.*k.field);
            // Splits the storage number back into the low and high 32-bit halves that
            // LoadDataRecords joins.
            st.WriteInt(section, "StorageNumberL",
                        static_cast<int>(static_cast<uint32_t>(rec.StorageNumber)));
            st.WriteInt(section, "StorageNumberH",
                        static_cast<int>(static_cast<uint32_t>(rec.StorageNumber >> 32)));
            for (int i = 0; i < 10; ++i) {
                st.WriteInt(section, Indexed("VIFE", i), rec.VIFE[i]);
                st.WriteInt(section, Indexed("VIFEOn", i), rec.VIFEOn[i]);
            }
            // strnlen stops at the buffer size, so a Value that fills the buffer with no
            // terminating zero is still written without reading past it.
            st.WriteString(section, "Value",
                           std::string_view(rec.Value, strnlen(rec.Value, sizeof rec.Value)));
            st.WriteInt(section, "ValueOn", rec.ValueOn);
        }
    }
}

// ----- group 9 --------------------------------------------------------------

constexpr const char* kCommandListSection = "CommandLists";

// "MBL0000", "MBL0001", … the four-digit decimal counter.
std::string CommandListKey(int index) {
    char key[16];
    // The %04d field pads to four digits, e.g. index 7 gives "MBL0007"; an index of 10000 or more
    // just grows wider.
    std::snprintf(key, sizeof key, "MBL%04d", index);
    return key;
}

// Names are read from MBL0000 upward and the list ends at the first empty or missing name or at
// kMaxCommandLists, so a gap hides every later name.
void LoadCommandLists(const ProfileStore& st, Settings& s) {
    s.CommandLists.clear();
    for (int i = 0; i < kMaxCommandLists; ++i) {
        std::string name = st.ReadString(kCommandListSection, CommandListKey(i), "");
        if (name.empty()) break;
        s.CommandLists.push_back(std::move(name));
    }
}

void SaveCommandLists(ProfileStore& st, const Settings& s) {
    int i = 0;
    // Writes at most kMaxCommandLists names; extra entries in CommandLists are not saved.
    for (; i < static_cast<int>(s.CommandLists.size()) && i < kMaxCommandLists; ++i)
        st.WriteString(kCommandListSection, CommandListKey(i), s.CommandLists[i]);
    // Ends the family so that names of an earlier, longer list are not read.
    if (i < kMaxCommandLists) st.WriteString(kCommandListSection, CommandListKey(i), "");
}

// ----- group 10 -------------------------------------------------------------

constexpr const char* kSelectionSection = "QuarSetting";
struct SelIntKey {
    const char* key;
    int32_t SelectionSettings::*field;
    int def;
};
// Integer selection fields with their defaults when missing.
constexpr SelIntKey kSelectionInts[5] = {
    {"DIFChecked", &SelectionSettings::DIFChecked, 1},
    {"FabricationNoCheck", &SelectionSettings::FabricationNoCheck, 0},
    {"CustomAddrCheck", &SelectionSettings::CustomAddrCheck, 0},
    {"CustomNoCheck", &SelectionSettings::CustomNoCheck, 0},
    {"WhichMode", &SelectionSettings::WhichMode, 0}};
struct SelTextKey {
    const char* key;
    std::string SelectionSettings::*field;
    const char* def;
    int maxChars;
};
// Text selection fields; each value is cut to maxChars on load, e.g. a stored SelectID of ten
// characters keeps its first eight.
const SelTextKey kSelectionTexts[9] = {
    {"CIField", &SelectionSettings::CIField, "51", 2},
    {"DIFField", &SelectionSettings::DIFField, "0F", 2},
    {"SelectID", &SelectionSettings::SelectID, "FFFFFFFF", 8},
    {"SelectManu", &SelectionSettings::SelectManu, "FFFF", 4},
    {"SelectGen", &SelectionSettings::SelectGen, "FF", 2},
    {"SelectMedium", &SelectionSettings::SelectMedium, "FF", 2},
    {"SelectFabricationNo", &SelectionSettings::SelectFabricationNo, "FFFFFFFF", 8},
    {"SelectCustomNo", &SelectionSettings::SelectCustomNo, "FFFFFFFFFFFF", 12},
    {"SelectCustomAddr", &SelectionSettings::SelectCustomAddr, "FFFFFFFFFFFF", 12}};

void LoadSelection(const ProfileStore& st, SelectionSettings& sel) {
    for (const SelIntKey& k : kSelectionInts)
        sel.*k.field = st.ReadInt(kSelectionSection, k.key, k.def);
    for (const SelTextKey& k : kSelectionTexts)
        sel.*k.field = CutChars(st.ReadString(kSelectionSection, k.key, k.def), k.maxChars);
}

// Address is read separately from the rest of the selection, at a later point in LoadSettings, but
// saved together with it by SaveSelection.
void LoadAddress(const ProfileStore& st, SelectionSettings& sel) {
    sel.Address = st.ReadInt(kSelectionSection, "Address", 254);
}

void SaveSelection(ProfileStore& st, const SelectionSettings& sel) {
    for (const SelIntKey& k : kSelectionInts)
        st.WriteInt(kSelectionSection, k.key, sel.*k.field);
    for (const SelTextKey& k : kSelectionTexts)
        st.WriteString(kSelectionSection, k.key, sel.*k.field);
    st.WriteInt(kSelectionSection, "Address", sel.Address);
}

// ----- group 11 -------------------------------------------------------------

constexpr const char* kSlaveListSection = "SlaveList";

std::string SlaveListKey(long long entry) {
    char key[32];
    // Nine digits with leading zeros, e.g. entry 12 gives "000000012"; numbers above nine digits
    // print at their natural width.
    std::snprintf(key, sizeof key, "%09lld", entry);
    return key;
}

// The entry number a key names, or -1 for a key that is not one of ours.
long long SlaveListEntryOfKey(const std::string& key) {
    // Accepts exactly the keys SlaveListKey can produce: nine padded digits, or ten to eighteen
    // digits without a leading zero, e.g. "000000012" gives 12 while "0000000012" and "12" give
    // -1. Eighteen digits cannot exceed the range of long long, so stoll cannot overflow here.
    if (key.size() < 9 || key.size() > 18) return -1;
    for (char c : key)
        if (c < '0' || c > '9') return -1;
    if (key.size() > 9 && key[0] == '0') return -1;
    return std::stoll(key);
}

void LoadSlaveList(const ProfileStore& st, Settings& s) {
    s.SlaveList.clear();
    // Only entries numbered 1 … Count are taken, so keys from an earlier, longer list that
    // SaveSlaveList did not remove are ignored.
    const int count = st.ReadInt(kSlaveListSection, "Count", 0);
    // Walk the keys that exist rather than 1 … Count, so that a huge count
    // costs nothing; the first key of each number wins, as a lookup would.
    std::map<long long, std::string> entries;
    for (const std::string& key : st.Keys(kSlaveListSection)) {
        long long entry = SlaveListEntryOfKey(key);
        if (entry >= 1 && entry <= count && !entries.count(entry))
            entries.emplace(entry, st.ReadString(kSlaveListSection, key, ""));
    }
    // The map yields entries in ascending number, so the list keeps its stored order; entries with
    // empty text are skipped and later ones move up.
    for (auto& [entry, text] : entries)
        if (!text.empty()) s.SlaveList.push_back(std::move(text));
}

void SaveSlaveList(ProfileStore& st, const Settings& s) {
    // Entries are numbered from 1 in list order, and Count is set to their number, which bounds
    // what LoadSlaveList will read back.
    st.WriteInt(kSlaveListSection, "Count", static_cast<int>(s.SlaveList.size()));
    long long entry = 1;
    for (const std::string& text : s.SlaveList)
        st.WriteString(kSlaveListSection, SlaveListKey(entry++), text);
}

// ----- serial ports ---------------------------------------------------------

constexpr const char* kSerialPortSection = "SerialPorts";

// A device path, or a TCP gateway ("tcp:HOST:PORT").
bool UsableDevicePath(std::string_view path) {
    return UsablePortDevice(path);
}

// Slots are indexed 1 … kMaxSerialPort; index 0 is not used here.
void LoadSerialPorts(const ProfileStore& st, Settings& s) {
    for (int n = 1; n <= kMaxSerialPort; ++n) {
        std::string device = st.ReadString(kSerialPortSection, Indexed("COM", n), "");
        // A stored path that UsablePortDevice rejects leaves the slot empty, as does a missing
        // key.
        s.SerialPorts[n] = UsableDevicePath(device) ? device : std::string();
    }
}

void SaveSerialPorts(ProfileStore& st, const Settings& s) {
    for (int n = 1; n <= kMaxSerialPort; ++n) {
        const std::string key = Indexed("COM", n);
        // A mapped slot is written; an empty slot whose key in the file holds a usable path has
        // that key removed, and a key holding an unusable path is left in the file as it is.
        if (!s.SerialPorts[n].empty())
            st.WriteString(kSerialPortSection, key, s.SerialPorts[n]);
        else if (UsableDevicePath(st.ReadString(kSerialPortSection, key, "")))
            st.DeleteKey(kSerialPortSection, key); // unmapped since the start
    }
}

std::string DefaultPortDevice(int port) {
    // The default device for a port number is one lower, e.g. port 1 gives "/dev/ttyS0";
    // CaptureFromPelka uses this to leave default mappings out of the settings.
    return "/dev/ttyS" + std::to_string(port - 1);
}

// ----- file-level helpers ---------------------------------------------------

template <typename Fn>
bool UpdateFile(const std::string& path, Fn&& write, std::string* why = nullptr) {
    // Reads the current file first so that every key the writer does not touch is kept on save; an
    // unreadable file stops here with no write, while any other load status goes on to the writer
    // and Save, whose result is returned.
    ProfileStore store;
    if (store.Load(path, why) == ProfileStore::LoadStatus::Unreadable) return false;
    write(store);
    return store.Save(path, {}, why);
}

std::string UpperFirst(std::string s) {
    // Capitalises only an ASCII lowercase first letter, e.g. "permission denied" becomes
    // "Permission denied"; an empty or already capital string is returned unchanged.
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

} // namespace

// ----- public ---------------------------------------------------------------

int EncodeKeyByte(uint8_t byte) {
    // A byte b is stored as b * kKeyByteMultiplier + kKeyByteOffset; DecodeKeyByte inverts this.
    return byte * kKeyByteMultiplier + kKeyByteOffset;
}

uint8_t DecodeKeyByte(int stored) {
    // The subtraction is done in int64_t so that it cannot overflow for any stored int; the
    // quotient truncates toward zero and the cast keeps its low eight bits, so a stored value not
    // of the encoded form still decodes to some byte.
    return static_cast<uint8_t>((int64_t{stored} - kKeyByteOffset) / kKeyByteMultiplier);
}

// Fills each key with the decoded form of the same stored default LoadKeys uses, so a fresh object
// matches what loading an empty section gives.
KeySettings::KeySettings() {
    std::memset(DESKey, DecodeKeyByte(kDefaultStoredDESKeyByte), sizeof DESKey);
    const uint8_t fill = DecodeKeyByte(kDefaultStoredKeyByte);
    std::memset(PRIOSKey, fill, sizeof PRIOSKey);
    std::memset(AESKey, fill, sizeof AESKey);
    std::memset(AESWrapKey, fill, sizeof AESWrapKey);
    std::memset(AESWrapIV, fill, sizeof AESWrapIV);
    std::memset(PRIOSStandardKey, DecodeKeyByte(kDefaultStoredSchemeKeyByte),
                sizeof PRIOSStandardKey);
}

std::string SlotNameFromCaption(std::string_view caption) {
    // Drops the first three characters of the caption, e.g. "12345" gives "45"; a caption of three
    // characters or fewer gives an empty name.
    return caption.size() > 3 ? std::string(caption.substr(3)) : std::string();
}

// Sets the same defaults the load helpers fall back on for options, test options, COM sets and
// script slots 4 and 5, so a Settings built here equals one loaded from an empty store in those
// fields.
Settings::Settings() {
    Options = PelkaOptionStruct{};
    Options.ShowMessages = 1;
    for (const OptionKey& k : kOptionKeys)
        *OptionTarget(*this, k) = k.def;
    TestOptions = PelkaTestOptionStruct{};
    TestOptions.TestOptionEnable = 1;
    for (int n = 0; n < 4; ++n)
        Com[n] = DefaultComSet(n);
    Scripts[4].Repetitions = 0;
    Scripts[4].Name = SlotNameFromCaption(kRepeatButtonCaption4);
    Scripts[5].Name = SlotNameFromCaption(kRepeatButtonCaption5);
}

// Each helper reads its keys independently, so the start-up order matters only where a step uses
// earlier results: RebuildShortForms runs after all four COM sets have been loaded.
void LoadSettings(const ProfileStore& st, Settings& s) {
    // The start-up order.
    LoadAnswerListAndSlider(st, s.Window);
    LoadKeys(st, s.Keys);
    LoadPlacements(st, s.Window);
    LoadExport(st, s.Export);
    LoadOptions(st, s);
    LoadWhichSetting(st, s);
    LoadComSets(st, s);
    LoadScripts(st, s);
    LoadDataRecords(st, s);
    LoadCommandLists(st, s);
    LoadSelection(st, s.Selection);
    for (ComParameterSet& set : s.Com)
        RebuildShortForms(set);
    LoadColumns(st, s.Window);
    LoadAddress(st, s.Selection);
    LoadSlaveList(st, s);
    LoadSerialPorts(st, s);
}

bool LoadSettings(const std::string& path, Settings& settings) {
    ProfileStore store;
    // Any reason the file could not be read is left in FileUnreadable, where the save functions
    // later find it.
    const ProfileStore::LoadStatus status = store.Load(path, &settings.FileUnreadable);
    // The store is mapped into settings whatever the load status, so every field still goes
    // through the defaults and range checks of the helpers.
    LoadSettings(store, settings);
    return status != ProfileStore::LoadStatus::Unreadable;
}

void SaveSettings(ProfileStore& st, const Settings& settings) {
    // Works on a copy so that forcing ShowMessages does not change the caller's object.
    Settings s = settings;
    s.Options.ShowMessages = 1;
    // The exit order.
    SaveSlaveList(st, s);
    SaveKeys(st, s.Keys);
    SaveWindow(st, s.Window);
    SaveExport(st, s.Export);
    SaveOptions(st, s);
    SaveTestOptions(st, s);
    st.WriteInt(kComSelectSection, "WhichSetting", s.WhichSetting);
    SaveSelection(st, s.Selection);
    SaveComSets(st, s);
    SaveScripts(st, s);
    SaveDataRecords(st, s);
    SaveCommandLists(st, s);
    SaveSerialPorts(st, s);
}

bool SaveSettings(const std::string& path, const Settings& settings, std::string* why) {
    // Refuses to save when the file could not be read at start, so the file is not overwritten
    // with settings that were never loaded from it; the stored reason is passed out through why.
    if (!settings.FileUnreadable.empty()) {
        if (why) *why = settings.FileUnreadable;
        return false;
    }
    // The writer runs on the store loaded from the file, so keys outside the saved sections
    // survive.
    return UpdateFile(
        path, [&](ProfileStore& st) { SaveSettings(st, settings); }, why);
}

std::string LoadSettingsAtStart(const std::string& path, Settings& settings) {
    // An empty string means the file was read, or at least not found unreadable; otherwise the
    // message names the path and the capitalised reason.
    if (LoadSettings(path, settings)) return {};
    return "The settings file could not be read:\n" + path + "\n" +
           UpperFirst(settings.FileUnreadable) +
           ".\n\nThe program runs on its default settings and will not write over that "
           "file: the settings of this session will not be saved.";
}

std::string SaveSettingsAtExit(const std::string& path, const Settings& settings) {
    // Checked before SaveSettings so the message can say the file was unreadable at start rather
    // than give the stored reason.
    if (!settings.FileUnreadable.empty())
        return "The settings of this session were not saved: the settings file could not be "
               "read at start, and it is left as it was:\n" +
               path;
    std::string why;
    if (SaveSettings(path, settings, &why)) return {};
    // why holds whatever reason UpdateFile or the store reported, capitalised for the message.
    return "The settings of this session were not saved:\n" + path + "\n" + UpperFirst(why) + ".";
}

void ApplyToPelka(const Settings& s) {
    // Copies options, language and test options into the library globals, with ShowMessages forced
    // to 1 whatever the settings hold.
    PelkaOption = s.Options;
    PelkaOption.ShowMessages = 1;
    PelkaLanguage = s.Language;
    PelkaTestOption = s.TestOptions;

    const KeySettings& k = s.Keys;
    // The eight DES and eight PRIOS key bytes are separate globals, so pointer arrays let one loop
    // copy them by index.
    uint8_t* des[8] = {&DESKey0, &DESKey1, &DESKey2, &DESKey3,
                       &DESKey4, &DESKey5, &DESKey6, &DESKey7};
    uint8_t* prios[8] = {&PRIOSKey0, &PRIOSKey1, &PRIOSKey2, &PRIOSKey3,
                         &PRIOSKey4, &PRIOSKey5, &PRIOSKey6, &PRIOSKey7};
    for (int i = 0; i < 8; ++i) {
        *des[i] = k.DESKey[i];
        *prios[i] = k.PRIOSKey[i];
    }
    PRIOSOption = k.PRIOSOption;
    PRIOSKeyLength = k.PRIOSKeyLength;
    std::memcpy(AESPassKey128, k.AESKey, 16);
    EnableAES128Decryption = k.AESOption;
    std::memcpy(AESWrapKeyEncKey128, k.AESWrapKey, 16);
    std::memcpy(AESWrapInitialVector, k.AESWrapIV, 8);
    MBSetPRIOSStandardKey(k.PRIOSStandardKey);
    MBSetPRIOSStandardConstant(k.PRIOSStandardConstant);
    MBSetDESDescramblerMask(k.DESDescramblerMask);
    // Called after every key global and setter above has been given the new values.
    VumoKeyWrapStandard();

    for (int n = 1; n <= kMaxSerialPort; ++n)
        MBSetPortDevice(n, s.SerialPorts[n].empty() ? nullptr : s.SerialPorts[n].c_str());
}

// The reverse of ApplyToPelka: reads the library globals back into settings, e.g. before
// SaveSettingsAtExit.
void CaptureFromPelka(Settings& s) {
    s.Options = PelkaOption;
    s.Language = PelkaLanguage;
    s.TestOptions = PelkaTestOption;

    KeySettings& k = s.Keys;
    const uint8_t des[8] = {DESKey0, DESKey1, DESKey2, DESKey3, DESKey4, DESKey5, DESKey6, DESKey7};
    const uint8_t prios[8] = {PRIOSKey0, PRIOSKey1, PRIOSKey2, PRIOSKey3,
                              PRIOSKey4, PRIOSKey5, PRIOSKey6, PRIOSKey7};
    std::memcpy(k.DESKey, des, 8);
    std::memcpy(k.PRIOSKey, prios, 8);
    k.PRIOSOption = PRIOSOption;
    k.PRIOSKeyLength = PRIOSKeyLength;
    std::memcpy(k.AESKey, AESPassKey128, 16);
    k.AESOption = EnableAES128Decryption;
    std::memcpy(k.AESWrapKey, AESWrapKeyEncKey128, 16);
    std::memcpy(k.AESWrapIV, AESWrapInitialVector, 8);
    std::memcpy(k.PRIOSStandardKey, PRIOSStandardKey, 8);
    k.PRIOSStandardConstant = PRIOSStandardConstant;
    k.DESDescramblerMask = DESDescramblerMask;

    for (int n = 1; n <= kMaxSerialPort; ++n) {
        char device[4096];
        // A slot is kept only when the call returns nonzero and the device differs from
        // DefaultPortDevice, e.g. "/dev/ttyS0" for port 1 clears the slot, so only non-default
        // mappings reach the file.
        if (MBGetPortDevice(n, device, sizeof device) != 0 && DefaultPortDevice(n) != device)
            s.SerialPorts[n] = device;
        else
            s.SerialPorts[n].clear();
    }
}

// ----- groups 12 and 13 -----------------------------------------------------

namespace {
constexpr const char* kSlaveModeSection = "PelkaSlaveMode";
constexpr const char* kRemoteSection = "RemoteConnection";
} // namespace

bool LoadSlaveModeSettings(const std::string& path, SlaveModeSettings& v) {
    ProfileStore st;
    // The values below are filled from the store whatever the status; the return value only tells
    // the caller whether the file was readable.
    const bool readable = st.Load(path) != ProfileStore::LoadStatus::Unreadable;
    const char* sec = kSlaveModeSection;
    // Keeps only the low eight bits of a stored value, e.g. 0x152 loads as 0x52 and -1 as 0xFF.
    auto byteOf = [&](const char* key, int def) {
        return static_cast<uint8_t>(static_cast<uint32_t>(st.ReadInt(sec, key, def)) & 0xFFu);
    };
    v.PrimaryAddress = byteOf("PrimaryAddress", 1);
    v.SelectionByte = byteOf("SelectionByte", 0x52);
    v.RSPUDCField = byteOf("RSPUDCField", 8);
    v.RSPUDCIField = byteOf("RSPUDCIField", 0x72);
    v.RSPUDStatus = st.ReadInt(sec, "RSPUDStatus", 0);
    v.RSPUDSignature = st.ReadInt(sec, "RSPUDSignature", 0);
    v.RSPUDDeviceID = st.ReadInt(sec, "RSPUDDeviceID", 0x12345678);
    v.RSPUDManufacturerID = st.ReadInt(sec, "RSPUDManufacturerID", 0x6A38);
    v.RSPUDGeneration = st.ReadInt(sec, "RSPUDGeneration", 1);
    v.RSPUDMedium = st.ReadInt(sec, "RSPUDMedium", 0x0E);
    v.RSPUDFabricationNum = CutChars(st.ReadString(sec, "RSPUDFabricationNum", "12345678"), 8);
    v.RSPUDCustomerLocation =
        CutChars(st.ReadString(sec, "RSPUDCustomerLocation", "123456789012"), 12);
    v.RSPUDCustomerNumber = CutChars(st.ReadString(sec, "RSPUDCustomerNumber", "777777777777"), 12);
    v.RSPUDDataLen = st.ReadInt(sec, "RSPUDDataLen", 0);
    std::string data = st.ReadString(sec, "RSPUDData", "");
    // A data string longer than one character gets a trailing space if it lacks one, e.g. "01 02"
    // becomes "01 02 ", before being cut to 1600 characters; a single character is left as it is.
    if (data.size() > 1 && data.back() != ' ') data += ' ';
    v.RSPUDData = CutChars(data, 1600);
    return readable;
}

bool SaveSlaveModeSettings(const std::string& path, const SlaveModeSettings& v) {
    // Goes through UpdateFile, so an unreadable file is not written and keys outside this section
    // are kept.
    return UpdateFile(path, [&](ProfileStore& st) {
        const char* sec = kSlaveModeSection;
        st.WriteInt(sec, "PrimaryAddress", v.PrimaryAddress);
        st.WriteInt(sec, "SelectionByte", v.SelectionByte);
        st.WriteInt(sec, "RSPUDCField", v.RSPUDCField);
        st.WriteInt(sec, "RSPUDCIField", v.RSPUDCIField);
        st.WriteInt(sec, "RSPUDStatus", v.RSPUDStatus);
        st.WriteInt(sec, "RSPUDSignature", v.RSPUDSignature);
        st.WriteInt(sec, "RSPUDDeviceID", v.RSPUDDeviceID);
        st.WriteInt(sec, "RSPUDManufacturerID", v.RSPUDManufacturerID);
        st.WriteInt(sec, "RSPUDGeneration", v.RSPUDGeneration);
        st.WriteInt(sec, "RSPUDMedium", v.RSPUDMedium);
        st.WriteString(sec, "RSPUDFabricationNum", v.RSPUDFabricationNum);
        st.WriteString(sec, "RSPUDCustomerLocation", v.RSPUDCustomerLocation);
        st.WriteString(sec, "RSPUDCustomerNumber", v.RSPUDCustomerNumber);
        st.WriteInt(sec, "RSPUDDataLen", v.RSPUDDataLen);
        st.WriteString(sec, "RSPUDData", v.RSPUDData);
    });
}

bool LoadRemoteSettings(const std::string& path, RemoteSettings& v) {
    ProfileStore st;
    // As in LoadSlaveModeSettings, defaults are applied even when the file is unreadable, and the
    // caller gets readability back.
    const bool readable = st.Load(path) != ProfileStore::LoadStatus::Unreadable;
    const char* sec = kRemoteSection;
    v.DTRLine = st.ReadInt(sec, "DTRLine", 1);
    v.TouchToneDialing = st.ReadInt(sec, "TouchToneDialing", 1);
    v.ParityBit = st.ReadInt(sec, "ParityBit", 1);
    v.DialToneWait = st.ReadInt(sec, "DialToneWait", 1);
    // Texts are cut to the limits kTelephoneNumberChars and kInitStringChars; the init string
    // defaults to "ATX3" when missing.
    v.TelephoneNumber = CutChars(st.ReadString(sec, "TelephoneNumber", ""), kTelephoneNumberChars);
    v.InitString = CutChars(st.ReadString(sec, "InitString", "ATX3"), kInitStringChars);
    const int timeout = st.ReadInt(sec, "AdditionalTimeout", 2000);
    // Values the dialog's spin (0 … 30000) cannot hold are not taken over.
    v.AdditionalTimeout = (timeout >= 0 && timeout <= 30000) ? timeout : 2000;
    return readable;
}

bool SaveRemoteSettings(const std::string& path, const RemoteSettings& v) {
    // Writes all seven remote keys in one UpdateFile pass.
    return UpdateFile(path, [&](ProfileStore& st) {
        const char* sec = kRemoteSection;
        st.WriteInt(sec, "DTRLine", v.DTRLine);
        st.WriteInt(sec, "TouchToneDialing", v.TouchToneDialing);
        st.WriteInt(sec, "ParityBit", v.ParityBit);
        st.WriteInt(sec, "DialToneWait", v.DialToneWait);
        st.WriteString(sec, "TelephoneNumber", v.TelephoneNumber);
        st.WriteString(sec, "InitString", v.InitString);
        st.WriteInt(sec, "AdditionalTimeout", v.AdditionalTimeout);
    });
}

} // namespace quarn
