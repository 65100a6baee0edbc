// Records composed field by field: the bytes they give, the value text the
// editor writes back, typed bytes read back into the fields, and the joined
// text of a set; the bytes are checked again by Pelka's decoder.
#include "recordedit/DataRecordEdit.h"

#include "base/TextBasics.h"

#include "pelka/MBTelegram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace quarn;

namespace {

// Builds a fresh record with the given data field, VIF code in the current table and value text.
// snprintf cuts the text to fit Value.
StoredDataRecord Record(int field, int vif, const char* value) {
    StoredDataRecord r = NewDataRecord();
    SetDataFieldIndex(r, field);
    SetVifCode(r, vif);
    std::snprintf(r.Value, sizeof r.Value, "%s", value);
    return r;
}

// An RSP_UD of slave 1 with a long header around the records; decoded by the
// library as an answer would be.
std::vector<uint8_t> Answer(const std::vector<uint8_t>& records) {
    // Wraps the records in a long frame. The L byte appears twice as the user-data length, the
    // checksum is the user-data sum modulo 256, and 16 ends the frame.
    std::vector<uint8_t> user{0x08, 0x01, 0x72, 0x78, 0x56, 0x34, 0x12, 0x38,
                              0x6A, 0x01, 0x0E, 0x2A, 0x00, 0x00, 0x00};
    user.insert(user.end(), records.begin(), records.end());
    std::vector<uint8_t> f{0x68, static_cast<uint8_t>(user.size()),
                           static_cast<uint8_t>(user.size()), 0x68};
    uint8_t cs = 0;
    for (uint8_t b : user) {
        f.push_back(b);
        cs = static_cast<uint8_t>(cs + b);
    }
    f.push_back(cs);
    f.push_back(0x16);
    return f;
}

std::string VibDescription(MBTelegram& t, const DStruct& d) {
    char text[MBL7_VIB_TEXT_SIZE];
    // The decoder writes its description of the VIB into a buffer of MBL7_VIB_TEXT_SIZE.
    t.VIBInterpret(d.VIB, d.VIBLength, text);
    return text;
}

} // namespace

TEST(DataRecordEdit, RecordsGiveTheirBytes) {
    struct Case {
        const char* name;
        std::function<void(StoredDataRecord&)> setup;
        const char* bytes;
        const char* shownValue; // value text written back; nullptr: left as typed
    } cases[] = {
        {"B 8 volume", [](StoredDataRecord& r) { r = Record(kDrB8, 0x13, "12345678"); },
         "0C 13 78 56 34 12 ", nullptr},
        {"I 2 storage 1 tariff 1",
         [](StoredDataRecord& r) {
             r = Record(kDrI2, 0x13, "0");
             // Storage 1 and tariff 1: 02 gets the extension 80 and storage bit 0 as 40, giving
             // C2; tariff 1 in DIFE bits 4–5 gives 10.
             r.StorageNumber = 1;
             r.TariffNumber = 1;
         },
         "C2 10 13 00 00 ", nullptr},
        {"I 2 storage 2",
         [](StoredDataRecord& r) {
             r = Record(kDrI2, 0x13, "0");
             // Storage 2 has bit 0 clear, so the DIF is 82; bit 1 goes to the DIFE's low nibble as
             // 01.
             r.StorageNumber = 2;
         },
         "82 01 13 00 00 ", nullptr},
        {"all coordinates at their limits, function Err.",
         [](StoredDataRecord& r) {
             r = Record(kDrNone, 0x13, "");
             // At the limits every DIFE is full. The DIF F0 is 80 + 40 + 30 (function 3). Nine
             // DIFEs are FF, and the tenth is 7F because it has no extension bit.
             r.FunctionField = 3;
             r.StorageNumber = kMaxStorage;
             r.TariffNumber = kMaxTariff;
             r.UnitNumber = kMaxSubunit;
         },
         "F0 FF FF FF FF FF FF FF FF FF 7F 13 ", nullptr},
        {"only the subunit's top bit: DIFEs up to the tenth",
         [](StoredDataRecord& r) {
             r = Record(kDrNone, 0x13, "");
             // 512 is subunit bit 9, which sits in the tenth DIFE as 40. The nine before it carry
             // only the extension bit 80.
             r.UnitNumber = 512;
         },
         "80 80 80 80 80 80 80 80 80 80 40 13 ", nullptr},
        {"coordinates out of range count as 0",
         [](StoredDataRecord& r) {
             r = Record(kDrNone, 0x13, "");
             // Each coordinate beyond its range is written as 0, so no DIFE is needed.
             r.StorageNumber = kMaxStorage + 1;
             r.TariffNumber = -1;
             r.UnitNumber = 1024;
         },
         "00 13 ", nullptr},
        {"I 1 300 clamps", [](StoredDataRecord& r) { r = Record(kDrI1, 0x13, "300"); }, "01 13 FF ",
         "255"},
        {"I 1 -5", [](StoredDataRecord& r) { r = Record(kDrI1, 0x13, "-5"); }, "01 13 FB ",
         nullptr},
        {"I 1 -200 clamps", [](StoredDataRecord& r) { r = Record(kDrI1, 0x13, "-200"); },
         "01 13 80 ", "-128"},
        {"I 2 with letters", [](StoredDataRecord& r) { r = Record(kDrI2, 0x13, "1x2 3"); },
         "02 13 7B 00 ", "123"},
        {"I 4 upper limit", [](StoredDataRecord& r) { r = Record(kDrI4, 0x13, "99999999999"); },
         "04 13 FF FF FF FF ", "4294967295"},
        {"I 6 lower limit",
         [](StoredDataRecord& r) { r = Record(kDrI6, 0x13, "-999999999999999"); },
         "06 13 00 00 00 00 00 80 ", "-140737488355328"},
        {"I 8 of twenty characters",
         [](StoredDataRecord& r) { r = Record(kDrI8, 0x13, "00000000000000000001"); },
         "07 13 FF FF FF FF FF FF FF 7F ", "9223372036854775807"},
        {"I 8 negative beyond",
         [](StoredDataRecord& r) { r = Record(kDrI8, 0x13, "-99999999999999999999"); },
         "07 13 01 00 00 00 00 00 00 80 ", "-9223372036854775807"},
        {"B 2 clamps", [](StoredDataRecord& r) { r = Record(kDrB2, 0x13, "123"); }, "09 13 99 ",
         "99"},
        {"B12 short", [](StoredDataRecord& r) { r = Record(kDrB12, 0x13, "0042"); },
         "0E 13 42 00 00 00 00 00 ", nullptr},
        {"R 4", [](StoredDataRecord& r) { r = Record(kDrR4, 0x13, "1.5"); }, "05 13 00 00 C0 3F ",
         "1.500000"},
        {"Var. drops what is not hex",
         [](StoredDataRecord& r) { r = Record(kDrVariable, 0x13, "02 4x1 42"); }, "0D 13 02 41 42 ",
         "02 41 42 "},
        {"Sel. has no value", [](StoredDataRecord& r) { r = Record(kDrSelection, 0x13, "12"); },
         "08 13 ", nullptr},
        {"value box off",
         [](StoredDataRecord& r) {
             r = Record(kDrB8, 0x13, "1");
             // With the value box unticked, no value bytes follow the VIB.
             SetValueChecked(r, false);
         },
         "0C 13 ", nullptr},
        {"FD 17",
         [](StoredDataRecord& r) {
             r = Record(kDrNone, 0, "");
             // Two cycles go from the primary table through FB to FD.
             CycleVifTable(r);
             CycleVifTable(r);
             SetVifCode(r, 0x17);
         },
         "00 FD 17 ", nullptr},
        {"FD 97 3D",
         [](StoredDataRecord& r) {
             r = Record(kDrNone, 0, "");
             // Setting VIFFBSetting directly chooses the FD table just as cycling does.
             r.VIFFBSetting = kVifTableFD;
             SetVifCode(r, 0x17);
             SetVifeChecked(r, 0, true);
             SetVifeCode(r, 0, 0x3D);
         },
         "00 FD 97 3D ", nullptr},
        {"ten VIFEs, the last without extension bit",
         [](StoredDataRecord& r) {
             r = Record(kDrNone, 0x13, "");
             // Ten VIFEs 20..29 each carry the extension bit except the last: A0..A8, then 29.
             for (int k = 0; k < 10; ++k) {
                 SetVifeChecked(r, k, true);
                 SetVifeCode(r, k, 0x20 + k);
             }
         },
         "00 93 A0 A1 A2 A3 A4 A5 A6 A7 A8 29 ", nullptr},
        {"a gap ends the chain",
         [](StoredDataRecord& r) {
             r = Record(kDrNone, 0x13, "");
             // Box 1 is clear, so the chain stops after box 0 and 3B keeps no extension bit, even
             // though box 2 is set.
             r.VIFEOn[0] = 1;
             r.VIFE[0] = 0x3B;
             r.VIFEOn[2] = 1; // as a settings file might hold it
         },
         "00 93 3B ", nullptr},
        {"VIFE 7Fh ends the chain",
         [](StoredDataRecord& r) {
             r = Record(kDrNone, 0x13, "");
             SetVifeChecked(r, 0, true);
             SetVifeChecked(r, 1, true);
             // VIFE 7F ends the chain, so the ticked box 1 adds nothing.
             SetVifeCode(r, 0, 0x7F);
         },
         "00 93 7F ", nullptr},
        {"plain-text VIF takes no VIFE",
         [](StoredDataRecord& r) {
             r = Record(kDrNone, 0x13, "");
             SetVifeChecked(r, 0, true);
             // Choosing VIF 7C after ticking a VIFE still drops the VIFE.
             SetVifCode(r, 0x7C);
         },
         "00 7C ", nullptr},
        {"Idle whatever else is set",
         [](StoredDataRecord& r) {
             // Idle writes DIF 2F only, whatever function, storage, VIFE and value are set.
             r = Record(kDrIdle, 0x13, "5");
             r.FunctionField = 2;
             r.StorageNumber = 7;
             SetVifeChecked(r, 0, true);
         },
         "2F ", nullptr},
        {"Sp1", [](StoredDataRecord& r) { r = Record(kDrSpecial1, 0x13, "5"); }, "0F ", nullptr},
        {"Sp2", [](StoredDataRecord& r) { r = Record(kDrSpecial2, 0x13, "5"); }, "1F ", nullptr},
        {"Glob.", [](StoredDataRecord& r) { r = Record(kDrGlobal, 0x13, "5"); }, "7F ", nullptr},
        {"D+T", [](StoredDataRecord& r) { r = Record(kDrDateTime, 0x6D, "31.12.08 23:59"); },
         "04 6D 3B 17 1F 1C ", nullptr},
        {"D+T summer time",
         [](StoredDataRecord& r) { r = Record(kDrDateTime, 0x6D, "s1.2.3 4:5"); },
         "04 6D 05 84 61 02 ", "S 01.02.03 04:05"},
        {"D+T invalid date",
         [](StoredDataRecord& r) { r = Record(kDrDateTime, 0x6D, "32.12.08 23:59"); },
         "04 6D 00 0C 21 C1 ", "01.01.97 12:00"},
        {"DAT", [](StoredDataRecord& r) { r = Record(kDrDate, 0x6C, "31.12.2012"); },
         "02 6C 9F 1C ", "31.12.12"},
    };
    for (const Case& c : cases) {
        StoredDataRecord r;
        c.setup(r);
        // For D+T, 31.12.08 23:59 is minute 3B, hour 17, day 1F (year bits 000), then month C with
        // year bits 0001 as 1C. Summer time sets the hour's top bit: 4 becomes 84.
        EXPECT_EQ(RecordText(r), c.bytes) << c.name;
        const std::string typed = r.Value;
        // Normalising writes clamped or reformatted text back. For example, I8 at its lower bound
        // becomes -(2^63 − 1), I6 -2^47, and a four-digit date year is cut to two digits.
        NormaliseValueText(r);
        EXPECT_EQ(std::string(r.Value), c.shownValue ? c.shownValue : typed) << c.name;
        // What is written back gives the same bytes again.
        EXPECT_EQ(RecordText(r), c.bytes) << c.name;
    }
}

TEST(DataRecordEdit, DateFieldsAreStoredAsTheirCodeWithBit31) {
    StoredDataRecord r = NewDataRecord();
    SetDataFieldIndex(r, kDrDateTime);
    // D+T shares code 4 with I4; the kValueOnDateFlag bit in ValueOn tells them apart.
    EXPECT_EQ(r.DataField, 4);
    EXPECT_EQ(static_cast<uint32_t>(r.ValueOn), kValueOnDateFlag | 1u);
    SetDataFieldIndex(r, kDrDate);
    EXPECT_EQ(r.DataField, 2);
    EXPECT_EQ(DataFieldIndex(r), kDrDate);
    SetDataFieldIndex(r, kDrI2);
    EXPECT_EQ(DataFieldIndex(r), kDrI2);
    // Moving to a non-date field clears the flag and leaves ValueOn at 1.
    EXPECT_EQ(r.ValueOn, 1);
    r.DataField = 99; // from a damaged file
    // A code outside the list reads as no data field.
    EXPECT_EQ(DataFieldIndex(r), kDrNone);
}

TEST(DataRecordEdit, TypedBytesAreNormalisedAndReadBack) {
    // Hex digits are taken in order and paired, ignoring blanks and other characters. An odd last
    // digit gets a 0, and text with no hex digit gives an empty result.
    EXPECT_EQ(NormaliseHexText("c 13 7"), "C1 37 ");
    EXPECT_EQ(NormaliseHexText(" x"), "");
    EXPECT_EQ(NormaliseHexText("abc"), "AB C0 ");

    StoredDataRecord r = NewDataRecord();
    // C1 is VIF 41 with the extension bit, so VIFE box 0 takes 37. Since 37 has no extension bit,
    // box 1 stays clear.
    ReadVibBytes(HexTextBytes(NormaliseHexText("c 13 7")), r);
    EXPECT_EQ(VifTableOf(r), kVifPrimary);
    EXPECT_EQ(VifCodeOf(r), 0x41);
    EXPECT_EQ(r.VIFEOn[0], 1);
    EXPECT_EQ(r.VIFE[0], 0x37);
    EXPECT_EQ(r.VIFEOn[1], 0);
    EXPECT_EQ(HexBytesWithBlanks(VibBytes(r)), "C1 37 ");

    // A last byte announcing one more VIFE ticks that box with row 0.
    ReadVibBytes(HexTextBytes("FB 8A"), r);
    EXPECT_EQ(VifTableOf(r), kVifTableFB);
    EXPECT_EQ(r.VIFFB, 0x0A);
    EXPECT_EQ(HexBytesWithBlanks(VibBytes(r)), "FB 8A 00 ");
    // No bytes at all give the primary VIF 00 again.
    ReadVibBytes({}, r);
    EXPECT_EQ(HexBytesWithBlanks(VibBytes(r)), "00 ");

    SetDataFieldIndex(r, kDrDateTime);
    // F4 is 80 extension + 40 storage bit 0 + 30 for function 3 + code 4. The full DIFEs raise
    // every coordinate to its limit.
    ReadDibBytes(HexTextBytes("F4 FF FF FF FF FF FF FF FF FF 7F"), r);
    EXPECT_EQ(DataFieldIndex(r), kDrDateTime); // code 4 still fits D+T
    EXPECT_EQ(FunctionOf(r), 3);
    EXPECT_EQ(StorageOf(r), kMaxStorage);
    EXPECT_EQ(TariffOf(r), kMaxTariff);
    EXPECT_EQ(SubunitOf(r), kMaxSubunit);
    // 8C has storage bit 40 clear and code C for B8; DIFE 10 is tariff 1 with no storage bits.
    ReadDibBytes(HexTextBytes("8C 10"), r);
    EXPECT_EQ(DataFieldIndex(r), kDrB8);
    EXPECT_EQ(TariffOf(r), 1u);
    EXPECT_EQ(StorageOf(r), 0u);
    ReadDibBytes(HexTextBytes("2F 13"), r);
    EXPECT_EQ(DataFieldIndex(r), kDrIdle);

    // A command's DIB and VIB in one text.
    ReadRecordText("84 10 FD 97 3D", r);
    EXPECT_EQ(RecordText(r), "84 10 FD 97 3D ");
    // A record text holding only DIB and VIB leaves the value unticked.
    EXPECT_FALSE(ValueChecked(r));
}

TEST(DataRecordEdit, CoordinateFieldsKeepDigitsAndStopAtTheLimit) {
    struct Case {
        const char* text;
        uint64_t limit;
        const char* shown;
        uint64_t value;
        bool rewritten;
    } cases[] = {
        {"12", kMaxSubunit, "12", 12, false},
        {"1a2", kMaxSubunit, "12", 12, true},
        {"1024", kMaxSubunit, "1023", 1023, true},
        {"99999999", kMaxTariff, "1048575", 1048575, true},
        {"2199023255552", kMaxStorage, "2199023255551", kMaxStorage, true},
        {"99999999999999999999999", kMaxStorage, "2199023255551", kMaxStorage, true},
        {"", kMaxStorage, "", 0, false},
    };
    for (const Case& c : cases) {
        // The result holds the digits kept, clamped to the limit, their value, and whether the
        // text had to be rewritten. Empty text stays empty with value 0.
        const CoordinateText t = LimitCoordinateText(c.text, c.limit);
        EXPECT_EQ(t.text, c.shown) << c.text;
        EXPECT_EQ(t.value, c.value) << c.text;
        EXPECT_EQ(t.rewritten, c.rewritten) << c.text;
    }
}

TEST(DataRecordEdit, JoinedTextStopsBeforeTwoThousandCharacters) {
    DataRecordSet set;
    set.Count = 10;
    // Each record: DIB 0D, VIB 13, LVAR and 64 bytes: 67 bytes, 201 characters.
    std::string value = "40 ";
    for (int i = 0; i < 64; ++i)
        value += "AA ";
    for (StoredDataRecord& r : set.Records)
        r = Record(kDrVariable, 0x13, value.c_str());
    // Each record text is 67 bytes of three characters each: 201.
    ASSERT_EQ(RecordText(set.Records[0]).size(), 201u);
    std::string joined = JoinRecordTexts(set);
    EXPECT_EQ(joined.size(), 9u * 201); // the tenth would make 2010
    // A short last record still fits behind the nine.
    set.Records[9] = Record(kDrIdle, 0, "");
    joined = JoinRecordTexts(set);
    EXPECT_EQ(joined.size(), 9u * 201 + 3);
    EXPECT_EQ(joined.substr(joined.size() - 3), "2F ");
    // A "Var." value keeps at most 199 bytes, so its text fits the value slot.
    std::string big;
    for (int i = 0; i < 250; ++i)
        big += "AA";
    // 250 bytes typed without blanks are cut to 199.
    const DataRecordValue v = ConvertDataRecordValue(kDrVariable, big);
    EXPECT_EQ(v.bytes.size(), 199u);
    // 199 bytes shown as three characters each make 597, which fits within Value.
    EXPECT_LT(v.shown.size(), sizeof(StoredDataRecord::Value));
}

TEST(DataRecordEdit, AddAndRemoveKeepTheOrder) {
    DataRecordSet set;
    set.Count = 1;
    set.Records[0] = Record(kDrI1, 0x13, "1");
    for (int i = 1; i < 10; ++i) {
        // Adding succeeds while fewer than ten records exist. Each new record has its value ticked
        // and gives DIF 00, VIF 00.
        ASSERT_TRUE(AddDataRecord(set));
        EXPECT_TRUE(ValueChecked(set.Records[i]));
        EXPECT_EQ(RecordText(set.Records[i]), "00 00 ");
        set.Records[i] = Record(kDrI1, 0x13, std::to_string(i + 1).c_str());
    }
    // An eleventh record is refused.
    EXPECT_FALSE(AddDataRecord(set));
    // Removing record 0 moves the rest up: value 2 is now first and value 10 (0A) is last, at
    // index 8.
    ASSERT_TRUE(RemoveDataRecord(set, 0));
    EXPECT_EQ(set.Count, 9);
    EXPECT_EQ(RecordText(set.Records[0]), "01 13 02 ");
    EXPECT_EQ(RecordText(set.Records[8]), "01 13 0A ");
    while (set.Count > 1)
        ASSERT_TRUE(RemoveDataRecord(set, set.Count - 1));
    // The last record cannot be removed, and the join holds just its text.
    EXPECT_FALSE(RemoveDataRecord(set, 0));
    EXPECT_EQ(JoinRecordTexts(set), "01 13 02 ");
}

TEST(DataRecordEdit, ComposedRecordsDecodeToWhatWasEntered) {
    DataRecordSet set;
    set.Count = 4;
    set.Records[0] = Record(kDrB8, 0x13, "12345678");
    set.Records[1] = Record(kDrI2, 0x5B, "-40");
    set.Records[1].FunctionField = 1;
    set.Records[1].StorageNumber = 5;
    set.Records[1].TariffNumber = 2;
    set.Records[1].UnitNumber = 3;
    set.Records[2] = Record(kDrDateTime, 0x6D, "31.12.08 23:59");
    set.Records[3] = Record(kDrI4, 0x06, "1000");
    SetVifeChecked(set.Records[3], 0, true);
    SetVifeCode(set.Records[3], 0, 0x3D);

    MBTelegram t;
    // The joined text of all four records is turned back into bytes and framed as an answer.
    const std::vector<uint8_t> frame = Answer(HexTextBytes(JoinRecordTexts(set)));
    PelkaLanguage = 0;
    ASSERT_EQ(t.InterpretAnswer(3, 0x08, 0x01, 0x72, frame.data(), static_cast<int>(frame.size())),
              1);
    // Called before the date record's ValueText is read.
    t.MakeValueTexts();
    ASSERT_EQ(t.RecordCount, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(t.Records[i].Status, MBL7_DR_OK) << i;

    EXPECT_EQ(t.Records[0].IntValue, 12345678);
    EXPECT_EQ(VibDescription(t, t.Records[0]), "Volume [l]");

    const DStruct& d = t.Records[1];
    EXPECT_EQ(d.IntValue, -40);
    EXPECT_EQ(d.Function, 1);
    EXPECT_EQ(d.StorageNumber, 5);
    EXPECT_EQ(d.Tariff, 2);
    EXPECT_EQ(d.SubUnit, 3);
    EXPECT_EQ(VibDescription(t, d), "Flow Temperature [°C]");

    ASSERT_NE(t.Records[2].ValueText, nullptr);
    EXPECT_STREQ(t.Records[2].ValueText, "31.12.2008 23:59");

    EXPECT_EQ(t.Records[3].IntValue, 1000);
    EXPECT_EQ(VibDescription(t, t.Records[3]), "Energy [MBTU]");
}

TEST(DataRecordEdit, DamagedStoredRecordsStillGiveBytes) {
    StoredDataRecord r;
    r.DataField = -3;
    r.FunctionField = 9;
    r.VIFFBSetting = 7;
    r.VIFStandard = 500;
    for (int k = 0; k < 10; ++k) {
        r.VIFE[k] = -1;
        r.VIFEOn[k] = 5;
    }
    r.ValueOn = 0x7FFFFFFF;
    // Every out-of-range code reads as 0, the data field as none, and any nonzero VIFEOn as
    // ticked. That gives DIF 00, VIF 00 with the extension bit, nine VIFEs 80, and a last VIFE 00.
    EXPECT_EQ(RecordText(r), "00 80 80 80 80 80 80 80 80 80 80 00 ");

    // A value without its terminator, as a damaged file could leave it.
    r.DataField = kDrVariable;
    std::memset(r.Value, 'A', sizeof r.Value);
    // A value without a terminator is still cut to 199 bytes, as typed values are.
    EXPECT_EQ(ValueBytes(r).size(), 199u);
    NormaliseValueText(r);
    // Writing the 199 bytes back as text takes 597 characters and leaves room for the terminator.
    EXPECT_EQ(std::strlen(r.Value), 3u * 199);
}
