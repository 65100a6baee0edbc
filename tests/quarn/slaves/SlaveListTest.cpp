// The slave list's texts and rules: entries, matching and replacing, the
// fields an entry selects, layouts, languages, exports and the dialog rows.
#include "slaves/SlaveList.h"

#include <pelka/Pelka.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace quarn;

namespace {

// Three letters packed five bits each by their place in the alphabet, Q=17, H=8, X=24: 17*1024 +
// 8*32 + 24 = 17688, which is 0x4518, the hex text the entry parser writes into the manufacturer
// field in EntrySelectsFields.
constexpr uint16_t kQHX = 17 * 1024 + 8 * 32 + 24; // "QHX"
// Same packing with A=1, B=2, C=3: 1024 + 64 + 3 = 1091.
constexpr uint16_t kABC = 1 * 1024 + 2 * 32 + 3;   // "ABC"

// Only the address, ID and fabrication number vary between slaves built here. Manufacturer,
// version and medium stay fixed, so most expected texts differ just in their first tokens and the
// last one.
FoundSlave Slave(int address, uint32_t id, std::string fabrication = "00001111") {
    FoundSlave s;
    s.address = address;
    s.id = id;
    s.manufacturer = kQHX;
    s.version = 1;
    s.medium = 7; // "Water"
    s.fabrication = std::move(fabrication);
    return s;
}

// Medium and manufacturer texts depend on the library's language.
class SlaveListTest : public ::testing::Test {
  protected:
    // PelkaLanguage is a library global that SlaveEntryText reads for the medium texts. Forcing 0
    // makes the English texts in the cases independent of test order. TearDown restores the old
    // value, also after a test that switches the language midway.
    void SetUp() override {
        savedLanguage_ = PelkaLanguage;
        PelkaLanguage = 0;
    }
    void TearDown() override { PelkaLanguage = savedLanguage_; }

  private:
    int32_t savedLanguage_ = 0;
};

// Fields that no entry would write, to see which ones an entry touched.
SelectionFields Untouched() {
    // Each field gets its own digit pattern at its real width: 8 for ID, 4 for manufacturer, 2 for
    // generation and medium, 8 for fabrication, 12 for each customer field. Any expected value
    // that differs from these shows exactly which fields ApplySlaveEntry wrote.
    SelectionFields f;
    f.id = "11111111";
    f.manufacturer = "2222";
    f.generation = "33";
    f.medium = "44";
    f.fabrication = "55555555";
    f.customerAddress = "666666666666";
    f.customerNumber = "777777777777";
    return f;
}

} // namespace

TEST_F(SlaveListTest, EntryTextOfBothLayouts) {
    FoundSlave fixed = Slave(0, 0x00ABCDEF);
    // With a fixed structure the text shows FIX and generation 00 in place of the manufacturer
    // letters and version, as the second case expects, though manufacturer and version are still
    // set.
    fixed.variable = false;
    fixed.medium = 4;
    FoundSlave customer = Slave(250, 0x12345678, "42");
    customer.manufacturer = kABC;
    // The version prints as two upper-case hex digits, so 0x2C gives "2C".
    customer.version = 0x2C;
    customer.customerAddress = "123";
    customer.customerNumber = "000000004711";
    struct Case {
        FoundSlave slave;
        SlaveLayout layout;
        const char* text;
    } cases[] = {
        {Slave(5, 0x12345678), SlaveLayout::Standard,
         "005 12345678 QHX 01 Water FFFFFFFFFFFF FFFFFFFFFFFF 14.12.2026 10:00:00 00001111"},
        {fixed, SlaveLayout::Standard,
         "000 00ABCDEF FIX 00 Heat FFFFFFFFFFFF FFFFFFFFFFFF 14.12.2026 10:00:00 00001111"},
        // Short identification texts keep their width with leading zeros.
        {customer, SlaveLayout::Standard,
         "250 12345678 ABC 2C Water 000000000123 000000004711 14.12.2026 10:00:00 00000042"},
        {customer, SlaveLayout::Customer,
         "000000000123 000000004711 250 12345678 ABC 2C Water 14.12.2026 10:00:00 00000042"},
    };
    // Date and time are passed in rather than read from a clock, so the expected texts are fixed.
    // Customer fields left empty print as twelve F's, and "42" is padded to "00000042".
    for (const Case& c : cases)
        EXPECT_EQ(SlaveEntryText(c.slave, c.layout, "14.12.2026", "10:00:00"), c.text);
}

TEST_F(SlaveListTest, SameSlaveKeptOrReplaced) {
    for (SlaveLayout layout : {SlaveLayout::Standard, SlaveLayout::Customer}) {
        SCOPED_TRACE(static_cast<int>(layout));
        SlaveList list;
        const FoundSlave meter = Slave(5, 0x12345678);
        list.Add(meter, layout, "01.01.2026", "08:00:00");
        list.Add(Slave(7, 0x87654321), layout, "01.01.2026", "08:00:01");
        const std::string first = SlaveEntryText(meter, layout, "01.01.2026", "08:00:00");
        // The count includes the all-slaves entry at index 0, so two slaves give 3.
        ASSERT_EQ(list.Count(), 3);

        // Answering again without customer numbers: the entry stays as found.
        list.Add(meter, layout, "02.01.2026", "09:00:00");
        EXPECT_EQ(list.Count(), 3);
        EXPECT_NE(list.IndexOf(first), -1);

        // Real customer numbers replace it, with the new stamp.
        FoundSlave numbered = meter;
        numbered.customerNumber = "000000004711";
        // The selection is set before the replacing Add to show that it survives it.
        list.Select(2);
        // This differs from meter only in the customer number. The old entry goes, the new text
        // with the new stamp comes in, and the count stays 3.
        list.Add(numbered, layout, "03.01.2026", "10:00:00");
        EXPECT_EQ(list.Count(), 3);
        EXPECT_EQ(list.IndexOf(first), -1);
        EXPECT_NE(list.IndexOf(SlaveEntryText(numbered, layout, "03.01.2026", "10:00:00")), -1);
        EXPECT_EQ(list.Selected(), 2);

        // Another address is another slave.
        list.Add(Slave(6, 0x12345678), layout, "03.01.2026", "10:00:01");
        EXPECT_EQ(list.Count(), 4);
    }
}

// The second slave has the same address and ID but another fabrication number and customer
// address. The Standard layout keeps both (count 3), while in the Customer layout it matches the
// first (count 2).
TEST_F(SlaveListTest, FabricationNumberSeparatesSlavesOnlyInStandardLayout) {
    const struct {
        SlaveLayout layout;
        int count;
    } cases[] = {{SlaveLayout::Standard, 3}, {SlaveLayout::Customer, 2}};
    for (const auto& c : cases) {
        SlaveList list;
        list.Add(Slave(5, 0x12345678, "00001111"), c.layout, "01.01.2026", "08:00:00");
        FoundSlave other = Slave(5, 0x12345678, "00002222");
        other.customerAddress = "000000000001";
        list.Add(other, c.layout, "01.01.2026", "08:00:01");
        EXPECT_EQ(list.Count(), c.count) << static_cast<int>(c.layout);
    }
}

// Without a customer address a sorts as FFFFFFFFFFFF, behind b's 000000000005, so the list starts
// as [all, b, a] and index 1 is b. After a gets 000000000001 and replaces its entry, it sorts
// before b and index 1 is now a.
TEST_F(SlaveListTest, ReplacingRestoresTheSelectionIndex) {
    // In the customer layout a replaced entry can move; the selection keeps
    // its place in the list, not its slave.
    SlaveList list;
    FoundSlave a = Slave(1, 0x11111111);
    FoundSlave b = Slave(2, 0x22222222);
    b.customerAddress = "000000000005";
    list.Add(a, SlaveLayout::Customer, "01.01.2026", "08:00:00");
    list.Add(b, SlaveLayout::Customer, "01.01.2026", "08:00:01");
    ASSERT_EQ(list.Entries()[1].substr(0, 12), "000000000005");
    list.Select(1);
    a.customerAddress = "000000000001";
    list.Add(a, SlaveLayout::Customer, "02.01.2026", "08:00:00");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Entries()[1].substr(0, 12), "000000000001");
    EXPECT_EQ(list.Selected(), 1);
}

// Load drops empty and blank texts and sorts by byte value, so "!first by bytes" ('!' is 0x21)
// comes before "002 A" ('0' is 0x30). A new list selects index 0, the all-slaves entry.
TEST(SlaveListEntries, SortedBehindAllSlavesAndSelectionFollows) {
    SlaveList list;
    EXPECT_EQ(list.Entries(), std::vector<std::string>{kAllSlavesEntry});
    EXPECT_EQ(list.Selected(), 0);
    list.Load({"010 B", "", "   ", "002 A", "!first by bytes"});
    EXPECT_EQ(list.Entries(),
              (std::vector<std::string>{kAllSlavesEntry, "!first by bytes", "002 A", "010 B"}));
    list.Select(2);
    // "001 Z" sorts between "!first by bytes" and "002 A", landing at 2. The selection moves from
    // 2 to 3 so that it still points at "002 A".
    EXPECT_EQ(list.Insert("001 Z"), 2);
    EXPECT_EQ(list.Entries()[list.Selected()], "002 A");
    // Removing index 1 shifts the selection down to keep it on "002 A".
    list.Remove(1);
    EXPECT_EQ(list.Entries()[list.Selected()], "002 A");
    list.Remove(0); // item 0 stays
    EXPECT_EQ(list.Entries()[0], kAllSlavesEntry);
    // Removing the selected entry leaves no selection, -1. Stored returns the entries without the
    // all-slaves item.
    list.Remove(list.Selected());
    EXPECT_EQ(list.Selected(), -1);
    EXPECT_EQ(list.Stored(), (std::vector<std::string>{"001 Z", "010 B"}));

    // Replace sorts the given texts behind the all-slaves entry and selects the given text, here
    // at index 2.
    list.Replace({"030 C", "020 D"}, "030 C");
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{kAllSlavesEntry, "020 D", "030 C"}));
    EXPECT_EQ(list.Selected(), 2);
    // "020 D" is no longer in the list, so the selection falls back to 0.
    list.Replace({"030 C"}, "020 D");
    EXPECT_EQ(list.Selected(), 0);
    // An index beyond the list gives -1 rather than clamping.
    list.Select(9);
    EXPECT_EQ(list.Selected(), -1);
    // Reset leaves only the all-slaves entry, selected.
    list.Reset();
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Selected(), 0);
}

// Each case gives the entry, its layout, the customer-address box state before the call, the
// expected {allSlaves, fixedStructure, address}, and the fields expected after starting from
// Untouched.
TEST_F(SlaveListTest, EntrySelectsFields) {
    struct Case {
        const char* entry;
        SlaveLayout layout;
        bool customerBox;
        EntryChoice choice;
        SelectionFields fields;
    };
    // Expected fields start from Untouched, so each case names only the fields the entry writes.
    const auto with = [](auto change) {
        SelectionFields f = Untouched();
        change(f);
        return f;
    };
    const Case cases[] = {
        {"005 12345678 QHX 01 Water 000000000123 FFFFFFFFFFFF 14.12.2026 10:00:00 00001111",
         SlaveLayout::Standard,
         false,
         {false, false, 5},
         with([](SelectionFields& f) {
             // Standard layout with the box off: the customer address 000000000123 in the text is
             // not copied, and both customer fields keep their Untouched values.
             f.id = "12345678";
             f.manufacturer = "4518";
             f.generation = "01";
             f.medium = "07";
             f.fabrication = "00001111";
         })},
        {"000 00ABCDEF FIX 00 Heat FFFFFFFFFFFF FFFFFFFFFFFF 14.12.2026 10:00:00 00001111",
         SlaveLayout::Standard,
         false,
         {false, true, 0},
         with([](SelectionFields& f) {
             // A fixed-structure entry takes only the ID; the other standard fields get F
             // wildcards.
             f.id = "00ABCDEF";
             f.manufacturer = "FFFF";
             f.generation = "FF";
             f.medium = "FF";
             f.fabrication = "FFFFFFFF";
         })},
        {"000000000123 000000004711 250 12345678 ABC 2C Water 14.12.2026 10:00:00 00000042",
         SlaveLayout::Customer,
         true,
         {false, false, 250},
         with([](SelectionFields& f) {
             // Customer layout with the box checked writes only the two customer tokens. The ID,
             // manufacturer and the rest in the same text stay Untouched.
             f.customerAddress = "000000000123";
             f.customerNumber = "000000004711";
         })},
        // Hand-written texts: the ID is normalised, parsing stops at the
        // first token it cannot read and keeps what it read.
        {"7 abc", SlaveLayout::Standard, false, {false, false, 7}, with([](SelectionFields& f) {
             // "abc" is padded to eight digits and upper-cased.
             f.id = "00000ABC";
         })},
        {"005 1234567Z QHX 01 Water", SlaveLayout::Standard, false, {false, false, 5}, Untouched()},
        {"005 12345678 QH 01 Water",
         SlaveLayout::Standard,
         false,
         {false, false, 5},
         with([](SelectionFields& f) { f.id = "12345678"; })},
        {"005 12345678 QHX 1G Water",
         SlaveLayout::Standard,
         false,
         {false, false, 5},
         with([](SelectionFields& f) {
             // "1G" is not a hex generation, so parsing stops there; the ID and manufacturer read
             // before it stay written.
             f.id = "12345678";
             f.manufacturer = "4518";
         })},
        {"000000000123 0000004711 250",
         SlaveLayout::Customer,
         true,
         {false, false, -1},
         with([](SelectionFields& f) { f.customerAddress = "000000000123"; })},
        // Nothing readable from the first token: all slaves.
        {kAllSlavesEntry,
         SlaveLayout::Standard,
         false,
         {true, false, -1},
         with([](SelectionFields& f) {
             // Every all-slaves case sets the standard fields to wildcards. The customer fields
             // stay Untouched here because the box is off.
             f.id = "FFFFFFFF";
             f.manufacturer = "FFFF";
             f.generation = "FF";
             f.medium = "FF";
             f.fabrication = "FFFFFFFF";
         })},
        {"", SlaveLayout::Customer, true, {true, false, -1}, with([](SelectionFields& f) {
             // An empty text in the Customer layout with the box on gives wildcards in the two
             // customer fields only.
             f.customerAddress = "FFFFFFFFFFFF";
             f.customerNumber = "FFFFFFFFFFFF";
         })},
        {"256 12345678",
         SlaveLayout::Standard,
         false,
         {true, false, -1},
         with([](SelectionFields& f) {
             // 256 is not taken as an address, so this entry acts like kAllSlavesEntry.
             f.id = "FFFFFFFF";
             f.manufacturer = "FFFF";
             f.generation = "FF";
             f.medium = "FF";
             f.fabrication = "FFFFFFFF";
         })},
    };
    // The box state is set per case, and the last check shows that ApplySlaveEntry leaves it as it
    // was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        SelectionFields f = Untouched();
        f.customerAddressChecked = c.customerBox;
        const EntryChoice choice = ApplySlaveEntry(c.entry, c.layout, f);
        EXPECT_EQ(choice.allSlaves, c.choice.allSlaves);
        EXPECT_EQ(choice.fixedStructure, c.choice.fixedStructure);
        EXPECT_EQ(choice.address, c.choice.address);
        EXPECT_EQ(f.id, c.fields.id);
        EXPECT_EQ(f.manufacturer, c.fields.manufacturer);
        EXPECT_EQ(f.generation, c.fields.generation);
        EXPECT_EQ(f.medium, c.fields.medium);
        EXPECT_EQ(f.fabrication, c.fields.fabrication);
        EXPECT_EQ(f.customerAddress, c.fields.customerAddress);
        EXPECT_EQ(f.customerNumber, c.fields.customerNumber);
        EXPECT_EQ(f.customerAddressChecked, c.customerBox);
    }
}

// The customer addresses are chosen against the slave addresses: in Standard, a (address 1) sorts
// before b (address 2), while in Customer, b (000000000001) sorts before a (000000000009). The
// entry order therefore changes between layouts.
TEST_F(SlaveListTest, RebuildKeepsSelectedSlaveAndRoundTrips) {
    SlaveList list;
    FoundSlave a = Slave(1, 0x11111111);
    a.customerAddress = "000000000009";
    FoundSlave b = Slave(2, 0x22222222);
    b.customerAddress = "000000000001";
    list.Add(a, SlaveLayout::Standard, "01.01.2026", "08:00:00");
    list.Add(b, SlaveLayout::Standard, "01.01.2026", "08:00:01");
    // "short entry" cannot be read as a slave; Rebuild keeps it as written, and it sorts last in
    // both layouts.
    list.Insert("short entry");
    const std::vector<std::string> standard = list.Entries();
    const std::string selected = SlaveEntryText(a, SlaveLayout::Standard, "01.01.2026", "08:00:00");
    list.Select(list.IndexOf(selected));

    // Rebuild rewrites each readable entry from the first layout into the second, re-sorts, and
    // moves the selection with the selected slave.
    list.Rebuild(SlaveLayout::Standard, SlaveLayout::Customer);
    const std::string aCustomer =
        SlaveEntryText(a, SlaveLayout::Customer, "01.01.2026", "08:00:00");
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{kAllSlavesEntry,
                                                        SlaveEntryText(b, SlaveLayout::Customer,
                                                                       "01.01.2026", "08:00:01"),
                                                        aCustomer, "short entry"}));
    EXPECT_EQ(list.Entries()[list.Selected()], aCustomer);

    // Rebuilding back gives the Standard texts byte for byte, selection included.
    list.Rebuild(SlaveLayout::Customer, SlaveLayout::Standard);
    EXPECT_EQ(list.Entries(), standard);
    EXPECT_EQ(list.Entries()[list.Selected()], selected);
}

TEST_F(SlaveListTest, TranslateMediaRewritesMediumToken) {
    for (SlaveLayout layout : {SlaveLayout::Standard, SlaveLayout::Customer}) {
        SlaveList list;
        FoundSlave heat = Slave(3, 0x33333333);
        heat.medium = 4; // "Heat_(outlet)"
        list.Add(Slave(5, 0x12345678), layout, "01.01.2026", "08:00:00");
        list.Add(heat, layout, "01.01.2026", "08:00:00");
        // In both layouts the entry for address 003 sorts before the one for 005 (in Customer
        // because both customer addresses are F's), so index 2 is the water meter checked for "
        // Wasser " below.
        list.Select(2);
        const std::vector<std::string> english = list.Entries();

        list.TranslateMedia(layout, 0, 3); // no such language
        EXPECT_EQ(list.Entries(), english);

        list.TranslateMedia(layout, 0, 1);
        // The expected texts are built with language 1 active, so the translated entries must
        // equal what SlaveEntryText gives in that language. Resetting to 0 before the reverse call
        // keeps the English expectation below valid.
        PelkaLanguage = 1;
        EXPECT_NE(
            list.IndexOf(SlaveEntryText(Slave(5, 0x12345678), layout, "01.01.2026", "08:00:00")),
            -1);
        EXPECT_NE(list.Entries()[list.Selected()].find(" Wasser "), std::string::npos);
        EXPECT_NE(list.IndexOf(SlaveEntryText(heat, layout, "01.01.2026", "08:00:00")), -1);
        PelkaLanguage = 0;

        // Translating back from 1 to 0 restores the original texts exactly.
        list.TranslateMedia(layout, 1, 0);
        EXPECT_EQ(list.Entries(), english);
    }
}

TEST(SlaveListExport, HeaderAndTabs) {
    const std::string standardHeader = "Address \t ID \t Man \t Gen \t Medium \t Custom-Addr.\t "
                                       "Custom-Num. \t Date \t Time \t Fab.-Num.";
    const std::string customerHeader = "Custom-Addr. \t Custom-Num. \t Address \t ID \t Man\t Gen "
                                       "\t Medium \t Date \t Time \t Fab.-Num.";
    EXPECT_EQ(SlaveListExportText({kAllSlavesEntry}, SlaveLayout::Standard), standardHeader);
    // The all-slaves entry gives no row; rows are joined by "\r\n". In "  12  34567890 ABC" the
    // leading spaces stay and the first space after each token becomes a tab, any further spaces
    // staying, giving "  12\t 34567890\tABC".
    EXPECT_EQ(SlaveListExportText({kAllSlavesEntry, "  12  34567890 ABC", "005 X  "},
                                  SlaveLayout::Customer),
              customerHeader + "\r\n  12\t 34567890\tABC\r\n005\tX\t ");
}

TEST(SlaveListDialog, CountTextsAndHeaders) {
    const struct {
        int number;
        const char* text;
    } counts[] = {
        {1, "        1"}, {42, "      42"}, {999, "    999"}, {1000, "  1000"}, {12345, "12345"}};
    // Counts are right-aligned with two spaces per digit short of five: 1 digit gets 8 spaces, 4
    // digits get 2, and 5 digits none.
    for (const auto& c : counts)
        EXPECT_EQ(SlaveCountText(c.number), c.text);

    const std::array<std::string, kSlaveListColumnCount> standard = {
        "Count",          "Addr.",         "ID",       "Man", "Gen", "Medium", "Date", "Time",
        "Customer-Addr.", "Customer-Num.", "Fab.-Num."};
    const std::array<std::string, kSlaveListColumnCount> customer = {
        "Count", "Customer-Addr.", "Customer-Num.", "Date", "Time", "Addr.", "ID", "Man",
        "Gen",   "Medium",         "Fab.-Num."};
    for (int c = 0; c < kSlaveListColumnCount; ++c) {
        EXPECT_EQ(SlaveListHeaders(SlaveLayout::Standard)[c], standard[c]);
        EXPECT_EQ(SlaveListHeaders(SlaveLayout::Customer)[c], customer[c]);
        // A column is at least as wide as its header.
        for (SlaveLayout l : {SlaveLayout::Standard, SlaveLayout::Customer})
            EXPECT_GE(std::string(SlaveListWidthSamples(l)[c]).size(),
                      std::string(SlaveListHeaders(l)[c]).size());
    }
}

TEST(SlaveListDialog, RowShowsTokenUnderItsHeader) {
    const std::string standardEntry =
        "005 12345678 QHX 01 Water 000000000123 000000004711 14.12.2026 10:00:00 00001111";
    const std::string customerEntry =
        "000000000123 000000004711 005 12345678 QHX 01 Water 14.12.2026 10:00:00 00001111";
    const struct {
        const std::string& entry;
        SlaveLayout layout;
    } cases[] = {{standardEntry, SlaveLayout::Standard}, {customerEntry, SlaveLayout::Customer}};
    // Looking columns up by header lets the same expectations cover both layouts, whatever the
    // column order. An unknown header returns "no such column", so it fails visibly.
    const auto cell = [](const SlaveListRow& row, SlaveLayout layout, const std::string& header) {
        const auto& h = SlaveListHeaders(layout);
        for (int c = 0; c < kSlaveListColumnCount; ++c)
            if (header == h[c]) return row[c];
        return std::string("no such column");
    };
    for (const auto& c : cases) {
        // Row number 3 becomes the padded count text in the Count column.
        const SlaveListRow row = SlaveListRowOf(c.entry, c.layout, 3);
        EXPECT_EQ(cell(row, c.layout, "Count"), "        3");
        EXPECT_EQ(cell(row, c.layout, "Addr."), "005");
        EXPECT_EQ(cell(row, c.layout, "ID"), "12345678");
        EXPECT_EQ(cell(row, c.layout, "Man"), "QHX");
        EXPECT_EQ(cell(row, c.layout, "Gen"), "01");
        EXPECT_EQ(cell(row, c.layout, "Medium"), "Water");
        EXPECT_EQ(cell(row, c.layout, "Date"), "14.12.2026");
        EXPECT_EQ(cell(row, c.layout, "Time"), "10:00:00");
        EXPECT_EQ(cell(row, c.layout, "Customer-Addr."), "000000000123");
        EXPECT_EQ(cell(row, c.layout, "Customer-Num."), "000000004711");
        EXPECT_EQ(cell(row, c.layout, "Fab.-Num."), "00001111");
        EXPECT_EQ(SlaveEntryOfRow(row, c.layout), c.entry);
    }
    // A short entry comes back without holes.
    EXPECT_EQ(SlaveEntryOfRow(SlaveListRowOf("005  12345678", SlaveLayout::Standard, 1),
                              SlaveLayout::Standard),
              "005 12345678");
}

namespace {

// Rows of the standard layout from (address, ID, date, fabrication); the row
// number is the position given.
std::vector<SlaveListRow> Rows(std::initializer_list<std::array<const char*, 4>> cells) {
    // Each row gets the same manufacturer, medium and time, with customer fields all F's. Its
    // count is the 1-based position, so the sorted counts show where each input row went.
    std::vector<SlaveListRow> rows;
    int n = 0;
    for (const auto& c : cells) {
        const std::string entry = std::string(c[0]) + " " + c[1] +
                                  " QHX 01 Water FFFFFFFFFFFF FFFFFFFFFFFF " + c[2] + " 10:00:00 " +
                                  c[3];
        rows.push_back(SlaveListRowOf(entry, SlaveLayout::Standard, ++n));
    }
    return rows;
}

// Row numbers in the order the sort by column leaves them.
std::vector<std::string> SortedCounts(std::vector<SlaveListRow> rows, int column) {
    // A stable sort keeps rows that SlaveRowLess finds equal in input order; the column 0 check
    // below relies on that.
    std::stable_sort(rows.begin(), rows.end(), [&](const SlaveListRow& a, const SlaveListRow& b) {
        return SlaveRowLess(a, b, column, SlaveLayout::Standard);
    });
    std::vector<std::string> counts;
    // Trim drops the count's padding so the expectations read plain numbers.
    for (const SlaveListRow& r : rows)
        counts.push_back(std::string(Trim(r[0])));
    return counts;
}

using Counts = std::vector<std::string>;

} // namespace

TEST(SlaveListDialog, SortByColumnWithTieBreak) {
    const auto rows = Rows({
        {"003", "20000000", "02.01.2026", "00000001"},
        {"001", "30000000", "31.12.2025", "00000001"},
        {"002", "10000000", "01.02.2025", "00000001"},
        {"004", "40000000", "15.01.2026", "00000001"},
    });
    // IDs 10000000 (row 3), 20000000 (row 1), 30000000 (row 2) and 40000000 (row 4).
    EXPECT_EQ(SortedCounts(rows, 2), (Counts{"3", "1", "2", "4"})); // ID
    // Date: year, month, day, not the text's order.
    EXPECT_EQ(SortedCounts(rows, 6), (Counts{"3", "2", "1", "4"}));
    EXPECT_EQ(SortedCounts(rows, 1), (Counts{"2", "3", "1", "4"})); // Addr.
    // Column 0 does not sort.
    EXPECT_EQ(SortedCounts(rows, 0), (Counts{"1", "2", "3", "4"}));

    // Equal from Man on: the following columns decide (Date), wrapping past
    // Fab.-Num. to the count, which compares as a number.
    std::vector<SlaveListRow> many;
    // Ten copies of row 1 with counts 10 down to 1, equal in every other column. Sorting by
    // Fab.-Num. (column 10) wraps straight to the count and orders them 1 to 10.
    for (int i = 1; i <= 10; ++i) {
        SlaveListRow r = rows[0];
        r[0] = SlaveCountText(11 - i);
        many.push_back(r);
    }
    EXPECT_EQ(SortedCounts(many, 10), (Counts{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    // many[4] holds count 11 - 5 = 6. Sorting by Man, then Gen and Medium tie and Date puts count
    // 6 first. The rest tie through Fab.-Num. and fall back to the count.
    many[4][6] = "01.01.2026"; // count 6 is now the earliest
    EXPECT_EQ(SortedCounts(many, 3), (Counts{"6", "1", "2", "3", "4", "5", "7", "8", "9", "10"}));
}
