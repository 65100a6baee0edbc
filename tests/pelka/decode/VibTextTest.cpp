// VIB descriptions, base units and multipliers, the non-metric relabelling,
// the code tables and the medium and manufacturer conversions.
#include "TestFrames.h"
#include "pelka/MBLayer7.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace decode_test;

namespace {

// Gtest builds a fresh fixture for each test, so each test starts with a new MBTelegram t.
// PelkaResetGlobals runs both before and after the test, so a language or option set in one test
// never reaches the next.
class VibText : public ::testing::Test {
  protected:
    void SetUp() override { PelkaResetGlobals(); }
    void TearDown() override { PelkaResetGlobals(); }
    // A negative length passes the whole vector. An explicit length lets the stored plain-text
    // terminator lie outside the count: the count covers VIF, LEN, the text and the VIFEs but not
    // the 0 after the text. For example, {FC, 7, 7 chars, 0, 3D} is 11 bytes long and is described
    // with 1+1+7+1 = 10.
    std::string Describe(const Bytes& vib, int length = -1) {
        char text[MBL7_VIB_TEXT_SIZE];
        // The 'x' fill means that bytes VIBInterpret leaves unwritten before its terminator would
        // show up in the returned string instead of passing unnoticed.
        std::memset(text, 'x', sizeof text);
        t.VIBInterpret(vib.data(), length < 0 ? static_cast<int>(vib.size()) : length, text);
        return text;
    }
    MBTelegram t;
};

TEST_F(VibText, DescriptionsInBothLanguages) {
    const struct {
        int lang;
        Bytes vib;
        int length; // -1: all bytes
        const char* text;
    } cases[] = {
        {0, {0x13}, -1, "Volume [l]"},
        {0, {0x93, 0x3B}, -1, "Volume [l]->Accumulation only if Positive Contribution"},
        {0, {0xFD, 0x17}, -1, "Error Flags (binary)"},
        {0, {0xFB, 0x1B}, -1, "Rel. Humidity [%]"},
        {0, {0xFF, 0x01, 0x02}, -1, "Manufacturer specific->0102"},
        {0, {0xFE, 0x22}, -1, "Any VIF->per hour"},
        {0, {0x86, 0x3D}, -1, "Energy [MBTU]"},
        {0, {0x93, 0xFC, 0x02}, -1, "Volume [l]->at phase L2"},
        {0, {0xFD, 0xC9, 0xFC, 0x01, 0x74}, -1, "Voltage [V]->at phase L1->*10E-2"},
        {0, {0x13}, 0, ""},
        {0, {0xFB}, -1, ""}, // table byte missing
        {1, {0x13}, -1, "Volumen [l]"},
        {1, {0x0B}, -1, "Energie [KJ]"},
        {1, {0x5B}, -1, "Vorlauftemperatur [°C]"},
        {1, {0x93, 0x3D}, -1, "Volumen [USgal]"},
        {1, {0xFD, 0x00}, -1, "Haben [Währung]"},
        {2, {0x13}, -1, "Volume [l]"},
        {7, {0x13}, -1, "Volume [l]"}, // out of range: English
    };
    // Language 1 gives the German texts. Language 2 and the out-of-range 7 both give English, and
    // so does language 0.
    for (const auto& c : cases) {
        PelkaLanguage = c.lang;
        EXPECT_EQ(c.text, Describe(c.vib, c.length));
    }
}

// Plain-text VIF FC takes its unit from the stored text. VIFE 3D still relabels that text, so
// "[l]" becomes "[USgal]". In the second call, BB is 3B with the extension bit set: it adds its
// own description and chains on to 3D, which is the last VIFE because its top bit is clear.
TEST_F(VibText, PlainTextWithItsVIFEs) {
    // Stored layout: VIF, LEN, text, 0, VIFEs
    EXPECT_EQ("abc [USgal]", Describe({0xFC, 7, 'a', 'b', 'c', ' ', '[', 'l', ']', 0, 0x3D}, 10));
    EXPECT_EQ("abc [USgal]->Accumulation only if Positive Contribution",
              Describe({0xFC, 7, 'a', 'b', 'c', ' ', '[', 'l', ']', 0, 0xBB, 0x3D}, 11));
    // 7C has no extension bit, so no VIFE follows and the length is 1 + 1 + 3 = 5.
    EXPECT_EQ("%RH", Describe({0x7C, 3, '%', 'R', 'H', 0}, 5));
}

TEST_F(VibText, FixedStructureUnits) {
    // With this answer kind, the byte is a fixed-structure unit code rather than a
    // variable-structure VIF.
    t.AnswerKind = MBL7_KIND_FIXED_M1;
    EXPECT_EQ("100 [Wh]", Describe({0x04}));
    EXPECT_EQ("[h,m,s]", Describe({0xC0})); // only the low six bits name the unit
    PelkaLanguage = 1;
    // Language 1 switches the same codes to the German column, as in "Keine Einheit" and the date
    // order "[T,M,J]".
    EXPECT_EQ("Keine Einheit", Describe({0x3F}));
    EXPECT_EQ("[T,M,J]", Describe({0x01}));
}

// VIBInterpret2 names the base unit of the group and the factor from the coded unit to it. For
// example, 42 is volume flow in 1e-5 m3/min, and 1e-5 × 60 gives 6e-4 m3/h. Likewise 07 is 1e4 Wh,
// which is 10 kWh. Group 99 marks units that have no base-unit conversion; their multiplier is 1.
TEST_F(VibText, BaseUnitAndMultiplier) {
    const struct {
        int kind;
        Bytes vib;
        const char* text;
        int group;
        double multiplier;
    } cases[] = {
        {1, {0x13}, "Volume [m3]", 3, 0.001},
        {1, {0x00}, "Energy [kWh]", 1, 1e-6},
        {1, {0x07}, "Energy [kWh]", 1, 10},
        {1, {0x1F}, "Mass [kg]", 4, 1e4},
        {1, {0x42}, "Volume Flow [m3/h]", 7, 6e-4},
        {1, {0x4B}, "Volume Flow [m3/h]", 7, 3.6e-3},
        {1, {0x59}, "Flow Temperature [°C]", 9, 0.01},
        {1,
         {0xE6, 0x3B},
         "External Temperature [°C]->Accumulation only if Positive Contribution",
         12,
         0.1},
        {1, {0x6E}, "Heat Cost Allocator", 14, 1},
        {1, {0xFB, 0x01}, "Energy [kWh]", 1, 1000},
        {1, {0xFB, 0x19}, "Mass [kg]", 4, 1e6},
        {1, {0xFD, 0x46}, "Voltage [V]", 15, 1e-3},
        {1, {0xFD, 0x5F}, "Current [A]", 16, 1e3},
        {1, {0x22}, "On Time [h]", 99, 1},
        {1, {0xFD, 0x17}, "Error Flags (binary)", 99, 1},
        {0, {0x05}, "Energy [kWh]", 1, 1},
        {0, {0x0A}, "Energy [kWh]", 1, 1e5},
        {0, {0x26}, "Volume [m3]", 3, 1e-6},
        {0, {0x38}, "Flow Temperature [°C]", 9, 1e-3},
        {0, {0x3E}, "historic", 99, 1},
    };
    for (const auto& c : cases) {
        t.AnswerKind = c.kind;
        char text[MBL7_VIB_TEXT_SIZE];
        // Both outputs are preset to -1, so every case shows that VIBInterpret2 writes group and
        // multiplier, including the ungrouped 99/1 results.
        int group = -1;
        double m = -1;
        t.VIBInterpret2(c.vib.data(), static_cast<int>(c.vib.size()), text, &group, &m);
        EXPECT_STREQ(c.text, text);
        EXPECT_EQ(c.group, group) << c.text;
        EXPECT_DOUBLE_EQ(c.multiplier, m) << c.text;
    }
}

// VIBMultiplierCheck returns the power of ten written inside the unit text, or 1 when there is
// none. Selector 1 reads the variable tables, where table 0 stands for the primary VIFs and FB/FD
// pick those extension tables. Selectors 0 and 2 read the fixed-structure units. The top bit of
// the VIF is ignored, so 85 answers like 05. Some rows that name a factor, such as 40 or FB 00,
// still report 1.
TEST_F(VibText, MultiplierNamedInTheUnit) {
    const struct {
        uint8_t vif, table;
        int selector, m;
    } cases[] = {
        {0x04, 0, 1, 10},                         // Energy 10 [Wh]
        {0x05, 0, 1, 100},                        // Energy 100 [Wh]
        {0x03, 0, 1, 1},                          // Energy [Wh]
        {0x85, 0x3B, 1, 100},                     // extension bit does not matter
        {0x40, 0, 1, 1},                          // Volume Flow 100 [µl/min] is excluded
        {0x7B, 0, 1, 1},      {0xFB, 0x01, 1, 1}, // Energy [MWh]
        {0xFB, 0x00, 1, 1},  // Energy 100 [kWh]: not among the FB rows that count
        {0xFB, 0x03, 1, 10}, // Reactive Energy 10 [kVARh]
        {0xFB, 0x72, 1, 100}, {0xFD, 0x03, 1, 100}, // Credit 1000 [currency]
        {0xFD, 0x17, 1, 1},   {0x03, 0, 0, 10},     // fixed: 10 [Wh]
        {0x04, 0, 2, 100},                          // fixed: 100 [Wh]
        {0x3E, 0, 0, 1},                            // historic
    };
    // On failure the case is printed in hex as VIF, table, selector.
    for (const auto& c : cases)
        EXPECT_EQ(c.m, MBTelegram::VIBMultiplierCheck(c.vif, c.table, c.selector))
            << std::hex << int(c.vif) << " " << int(c.table) << " " << c.selector;
}

TEST_F(VibText, UnitsWithoutMultiplierRewriteTheVIB) {
    // With this option set, decoding moves each record to the VIB without a factor in its name and
    // scales the value to match. For example, BCD 1234 in "Energy 100 [Wh]" becomes VIF 03 with
    // 1234 × 100 = 123400.
    PelkaOption.OnlyUnitsWithoutMultiplier = 1;
    // The last record has DIF 82 and DIFE 40. Its VIF is FD and its VIFE is C8, which carries the
    // extension bit, and VIFE 74 follows.
    Decode(t, VarFrame({0x0C, 0x05, 0x34, 0x12, 0x00, 0x00,          // Energy 100 [Wh], BCD8 1234
                        0x02, 0x40, 0x05, 0x00,                      // Volume Flow 100 [µl/min]
                        0x02, 0xFB, 0x01, 0x05, 0x00,                // Energy [MWh]
                        0x02, 0xFD, 0x03, 0x05, 0x00,                // Credit 1000 [currency]
                        0x82, 0x40, 0xFD, 0xC8, 0x74, 0x05, 0x00})); // 100 mV, VIFE kept
    ASSERT_EQ(5, t.RecordCount);
    const struct {
        Bytes vib;
        int64_t value;
        const char* text;
    } want[] = {
        {{0x03}, 123400, "0000123400"},   {{0x40}, 5, "5"},
        {{0xFB, 0x01}, 5, "5"},           {{0xFD, 0x01}, 500, "500"},
        {{0xFD, 0xC6, 0x74}, 500, "500"},
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(want[i].vib, VibOf(t.Records[i])) << i;
        EXPECT_EQ(want[i].value, t.Records[i].IntValue) << i;
        EXPECT_EQ(want[i].text, TextOf(t.Records[i])) << i;
    }
}

TEST_F(VibText, NonMetricRelabelling) {
    char text[MBL7_VIB_TEXT_SIZE];
    std::strcpy(text, "[mWh] [Wh] [kWh] [ml] [l] [m3] [µl/min] [l/min] [mW] [W] [kW] [m°C] [°C] "
                      "[mK] [K] [bar]");
    // Each bracketed metric unit is swapped for its non-metric label in place, and the prefix
    // shifts with the conversion: [Wh] becomes [kBTU] and [mW] becomes [µBTU/s]. [mK] and [K] map
    // like the Celsius units, and a unit without a mapping such as [bar] stays as it is.
    MBTelegram::VIBMetric2NonMetric(text);
    EXPECT_STREQ("[BTU] [kBTU] [MBTU] [mUSgal] [USgal] [kUSgal] [µUSgal/min] [USgal/min] "
                 "[µBTU/s] [mBTU/s] [BTU/s] [m°F] [°F] [m°F] [°F] [bar]",
                 text);
    // A small buffer is cut, never overrun.
    char small[12] = "[l][l][l]";
    // The second argument is the buffer size. Twelve bytes leave room for 11 characters and the
    // terminator, so the second "[USgal]" is cut after "[USg".
    MBTelegram::VIBMetric2NonMetric(small, sizeof small);
    EXPECT_STREQ("[USgal][USg", small);
}

TEST_F(VibText, LongestDescriptionIsCutToTheBuffer) {
    // Plain text of 255 "[l]" fragments grows with the relabelling; ten VIFEs follow.
    Bytes vib = {0xFC, 255};
    // "[l]"[i % 3] cycles through '[', 'l', ']', so the 255 text bytes make 85 "[l]" units. Each
    // one grows to "[USgal]" once VIFE 3D applies.
    for (int i = 0; i < 255; ++i)
        vib.push_back("[l]"[i % 3]);
    vib.push_back(0);
    // Nine BC bytes (3C with the extension bit) chain on to the closing 3D.
    for (int i = 0; i < 9; ++i)
        vib.push_back(0xBC);
    vib.push_back(0x3D);
    // The array is 8 bytes larger than the nominal size, so a write past MBL7_VIB_TEXT_SIZE would
    // land in memory the test can inspect.
    char text[MBL7_VIB_TEXT_SIZE + 8];
    std::memset(text, 'x', sizeof text);
    // The count excludes the stored 0 after the text: 1 + 1 + 255 + 10 VIFEs = 267.
    t.VIBInterpret(vib.data(), static_cast<int>(vib.size()) - 1, text);
    EXPECT_EQ(MBL7_VIB_TEXT_SIZE - 1, static_cast<int>(std::strlen(text)));
    // The byte at index MBL7_VIB_TEXT_SIZE, the first one past the nominal buffer, must still hold
    // the fill value.
    EXPECT_EQ('x', text[MBL7_VIB_TEXT_SIZE]);
}

// ---- Code tables ----------------------------------------------------------

template <size_t Rows, size_t Width>
void CheckTable(const char (&table)[Rows][3][Width], const char* name) {
    // For every row, each of the three language columns must be non-empty, must end within its
    // slot and must be zero from the terminator to the end of the slot. The third column must also
    // equal the first.
    SCOPED_TRACE(name);
    for (size_t r = 0; r < Rows; ++r) {
        for (size_t l = 0; l < 3; ++l) {
            const char* slot = table[r][l];
            // strnlen counts bytes, so multi-byte UTF-8 characters such as ° or ü take two bytes
            // of the slot.
            const size_t n = strnlen(slot, Width);
            ASSERT_LT(n, Width) << "row " << r << " has no terminator";
            EXPECT_GT(n, 0u) << "row " << r << " is empty";
            for (size_t i = n; i < Width; ++i)
                ASSERT_EQ(0, slot[i]) << "row " << r;
        }
        EXPECT_STREQ(table[r][0], table[r][2]) << "row " << r;
    }
}

TEST(CodeTables, EveryTextFitsItsSlotAndTheThirdColumnIsEnglish) {
    CheckTable(MBL7_VIFVar, "MBL7_VIFVar");
    CheckTable(MBL7_VIFVarFB, "MBL7_VIFVarFB");
    CheckTable(MBL7_VIFVarFD, "MBL7_VIFVarFD");
    CheckTable(MBL7_VIFEVar, "MBL7_VIFEVar");
    CheckTable(MBL7_VIFEVarFC, "MBL7_VIFEVarFC");
    CheckTable(MBL7_VIFEVarAction, "MBL7_VIFEVarAction");
    CheckTable(MBL7_FixUnits, "MBL7_FixUnits");
    CheckTable(MBL7_FixStatus, "MBL7_FixStatus");
    CheckTable(MBL7_MediumFix, "MBL7_MediumFix");
    CheckTable(MBL7_MediumVar, "MBL7_MediumVar");
    // The historical single-byte slot widths hold every UTF-8 text.
    EXPECT_EQ(40u, sizeof MBL7_VIFVar[0][0]);
    EXPECT_EQ(55u, sizeof MBL7_VIFVarFB[0][0]);
    EXPECT_EQ(15u, sizeof MBL7_FixUnits[0][0]);
    EXPECT_EQ(30u, sizeof MBL7_MediumVar[0][0]);
}

TEST(CodeTables, SampleRowsInBothLanguages) {
    const struct {
        const char* table;
        const char* en;
        const char* de;
        const char* gotEn;
        const char* gotDe;
    } rows[] = {
        {"VIFVar 00", "Energy [mWh]", "Energie [mWh]", MBL7_VIFVar[0x00][0], MBL7_VIFVar[0x00][1]},
        {"VIFVar 3E", "Volume Flow [m3/h]", "Durchfluß [m3/h]", MBL7_VIFVar[0x3E][0],
         MBL7_VIFVar[0x3E][1]},
        {"VIFVar 53", "Mass Flow [kg/h]", "Massefluß [kg/h]", MBL7_VIFVar[0x53][0],
         MBL7_VIFVar[0x53][1]},
        {"VIFVar 5F", "Return Temperature [°C]", "Rücklauftemperatur [°C]", MBL7_VIFVar[0x5F][0],
         MBL7_VIFVar[0x5F][1]},
        {"VIFVar 67", "External Temperature [°C]", "Außentemperatur [°C]", MBL7_VIFVar[0x67][0],
         MBL7_VIFVar[0x67][1]},
        {"VIFVar 6D", "Time Point [Date+Time]", "Zeitpunkt [Datum+Zeit]", MBL7_VIFVar[0x6D][0],
         MBL7_VIFVar[0x6D][1]},
        {"VIFVar 6F", "Reserved", "Reserviert", MBL7_VIFVar[0x6F][0], MBL7_VIFVar[0x6F][1]},
        {"VIFVar 78", "Fabrication Number", "Herstellernummer", MBL7_VIFVar[0x78][0],
         MBL7_VIFVar[0x78][1]},
        {"VIFVar 7F", "Manufacturer specific", "Herstellerspezifisch", MBL7_VIFVar[0x7F][0],
         MBL7_VIFVar[0x7F][1]},
        {"FB 21", "Volume 0.1 [feet3]", "Volumen 0,1 [feet3]", MBL7_VIFVarFB[0x21][0],
         MBL7_VIFVarFB[0x21][1]},
        {"FB 40", "Reserved", "Reserviert", MBL7_VIFVarFB[0x40][0], MBL7_VIFVarFB[0x40][1]},
        {"FB 7F", "Cumulation Count Max. Power 10 [kW]", "Kumulationszähler Max. Leistung 10 [kW]",
         MBL7_VIFVarFB[0x7F][0], MBL7_VIFVarFB[0x7F][1]},
        {"FD 00", "Credit [currency]", "Haben [Währung]", MBL7_VIFVarFD[0x00][0],
         MBL7_VIFVarFD[0x00][1]},
        {"FD 1A", "Digital Ouput (binary)", "Digitaler Ausgang (binär)", MBL7_VIFVarFD[0x1A][0],
         MBL7_VIFVarFD[0x1A][1]},
        {"FD 43", "Voltage [µV]", "Spannung [µV]", MBL7_VIFVarFD[0x43][0], MBL7_VIFVarFD[0x43][1]},
        {"VIFE 00", "No Error", "Kein Fehler", MBL7_VIFEVar[0x00][0], MBL7_VIFEVar[0x00][1]},
        {"VIFE 0B", "Too many VIFE's", "Zu viele VIFE's", MBL7_VIFEVar[0x0B][0],
         MBL7_VIFEVar[0x0B][1]},
        {"VIFE 3D", "Non-metric unit", "Nicht-metrische Einheit", MBL7_VIFEVar[0x3D][0],
         MBL7_VIFEVar[0x3D][1]},
        {"VIFE 7C", "Table FC", "Tabelle FC", MBL7_VIFEVar[0x7C][0], MBL7_VIFEVar[0x7C][1]},
        {"FC 01", "at phase L1", "bei Phase L1", MBL7_VIFEVarFC[0x01][0], MBL7_VIFEVarFC[0x01][1]},
        {"FC 7F", "Reserved", "Reserviert", MBL7_VIFEVarFC[0x7F][0], MBL7_VIFEVarFC[0x7F][1]},
        {"Action 00", "Write (Replace)", "Überschreibe", MBL7_VIFEVarAction[0][0],
         MBL7_VIFEVarAction[0][1]},
        {"Action 1F", "Reserved", "Reserviert", MBL7_VIFEVarAction[0x1F][0],
         MBL7_VIFEVarAction[0x1F][1]},
        {"FixUnits 01", "[D,M,Y]", "[T,M,J]", MBL7_FixUnits[0x01][0], MBL7_FixUnits[0x01][1]},
        {"FixUnits 2C", "[m3]", "[m3]", MBL7_FixUnits[0x2C][0], MBL7_FixUnits[0x2C][1]},
        {"FixUnits 39", "HCA", "HKV", MBL7_FixUnits[0x39][0], MBL7_FixUnits[0x39][1]},
        {"FixUnits 3E", "historic", "historisch", MBL7_FixUnits[0x3E][0], MBL7_FixUnits[0x3E][1]},
        {"FixStatus 3", "Permanent error", "Permanenter Fehler", MBL7_FixStatus[3][0],
         MBL7_FixStatus[3][1]},
        {"MediumFix 0E", "Heat_Cost_Alloc._M2", "Heizkostenvert._M2", MBL7_MediumFix[0x0E][0],
         MBL7_MediumFix[0x0E][1]},
        {"MediumVar 0A", "Cooling_(outlet)", "Kühlung_(Rücklauf)", MBL7_MediumVar[0x0A][0],
         MBL7_MediumVar[0x0A][1]},
        {"MediumVar 17", "Dual_Water", "Heiß/Kalt_Wasser", MBL7_MediumVar[0x17][0],
         MBL7_MediumVar[0x17][1]},
        {"MediumVar 37", "Radio_Conv_Meter", "Radio_Conv_Meter", MBL7_MediumVar[0x37][0],
         MBL7_MediumVar[0x37][1]},
        {"MediumVar 3F", "Reserved", "Reserviert", MBL7_MediumVar[0x3F][0],
         MBL7_MediumVar[0x3F][1]},
    };
    // Column 0 is English and column 1 is German. The table field only labels a failure.
    for (const auto& r : rows) {
        EXPECT_STREQ(r.en, r.gotEn) << r.table;
        EXPECT_STREQ(r.de, r.gotDe) << r.table;
    }
}

TEST(CodeTables, MediumTextsHaveNoBlanks) {
    // This checks every column of all 64 variable-structure and all 16 fixed-structure medium
    // rows. Words are joined with '_' instead, as in "Cooling_(outlet)".
    for (int r = 0; r < 64; ++r)
        for (int l = 0; l < 3; ++l)
            EXPECT_EQ(nullptr, std::strchr(MBL7_MediumVar[r][l], ' ')) << r;
    for (int r = 0; r < 16; ++r)
        for (int l = 0; l < 3; ++l)
            EXPECT_EQ(nullptr, std::strchr(MBL7_MediumFix[r][l], ' ')) << r;
}

// ---- Manufacturer and medium ---------------------------------------------

TEST(Conversions, Manufacturer) {
    const struct {
        uint16_t code;
        const char* text;
    } cases[] = {{0x0421, "AAA"}, {0x55CB, "UNK"}, {0x1938, "FIX"}, {0x8421, "AAA"}, {0, "@@@"}};
    // Each letter is its ASCII code minus 64, packed in 5 bits from the top. For AAA that gives
    // 1<<10 | 1<<5 | 1 = 0421h. Bit 15 is not part of any letter, so 8421h also gives AAA, and
    // code 0 gives three '@' (ASCII 64). Both classes must agree.
    for (const auto& c : cases) {
        // Three letters plus the terminator.
        char text[4];
        MBTelegram::ExtractManufacturer(c.code, text);
        EXPECT_STREQ(c.text, text);
        MBLayer7::ExtractManufacturer(c.code, text);
        EXPECT_STREQ(c.text, text);
    }
    uint16_t code = 0;
    MBTelegram::CalculateManufacturer("AAA", &code);
    EXPECT_EQ(0x0421, code);
    // K = 11, A = 1, M = 13: 2C00h + 20h + 0Dh = 2C2Dh.
    MBLayer7::CalculateManufacturer("KAM", &code);
    EXPECT_EQ(0x2C2D, code);
    MBLayer7::CalculateManufacturer("A", &code); // missing letters count as 0 bytes
    // The missing letters count as 0 - 64 = -64: 400h - 64<<5 - 64 wraps to 16 bits.
    EXPECT_EQ(static_cast<uint16_t>(0x0400 - 0x800 - 0x40), code);
}

TEST(Conversions, Medium) {
    // TEST has no fixture, so the defaults are restored by hand.
    PelkaResetGlobals();
    char text[MBL7_MEDIUM_TEXT_SIZE];
    const struct {
        int lang, variable;
        uint8_t code;
        const char* text;
    } cases[] = {
        {0, 1, 0x07, "Water"},   {0, 1, 0x40, "Unknown"},          {0, 0, 0x0B, "Heat_M2"},
        {0, 0, 0x10, "Unknown"}, {1, 1, 0x04, "Wärme_(Rücklauf)"}, {1, 1, 0xFF, "Unbekannt"},
        {2, 0, 0x01, "Oil"},
    };
    for (const auto& c : cases) {
        PelkaLanguage = c.lang;
        MBTelegram::ExtractMedium(c.variable, c.code, text);
        EXPECT_STREQ(c.text, text);
    }
    // CalculateMedium matches the text against the current language only and writes 0 when nothing
    // matches. The code is preset to 99 so that this 0 is shown to be written.
    PelkaLanguage = 1;
    uint8_t code = 99;
    MBLayer7::CalculateMedium(1, "Wasser", &code);
    EXPECT_EQ(0x07, code);
    MBLayer7::CalculateMedium(0, "Wärme_M2", &code);
    EXPECT_EQ(0x0B, code);
    MBLayer7::CalculateMedium(1, "Water", &code); // not German
    EXPECT_EQ(0, code);
    // The start-up language is restored here. The conversions below name both of their languages
    // explicitly.
    PelkaResetGlobals();

    const struct {
        int from, to;
        const char* in;
        const char* out;
    } changes[] = {
        {0, 1, "Water", "Wasser"},
        {0, 1, "Heat", "Wärme"}, // only in the fixed table
        {1, 0, "Kühlung_(Vorlauf)", "Cooling_(inlet)"},
        {0, 3, "Water", "Water"},
        {-1, 1, "Water", "Water"},
        {0, 1, "Lava", "Lava"},
    };
    for (const auto& c : changes) {
        std::strcpy(text, c.in);
        MBLayer7::ChangeMediumLanguage(c.from, c.to, text);
        EXPECT_STREQ(c.out, text);
    }
}

} // namespace
