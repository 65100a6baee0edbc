/*
 * Keeps and reshapes the slave-list entry texts: each entry is ten blank-separated tokens, one per
 * Field, whose positions depend on the layout through kTokenOf, while dialog columns map to fields
 * through kColumnField. EntryTokens turns a decoded answer into those tokens. SlaveList keeps them
 * sorted behind item 0, and Insert, Remove and SortEntries each adjust selected_ so it keeps
 * pointing at the same entry. ApplySlaveEntry reads an entry back into selection fields. The
 * dialog functions turn entries into rows and back, and order rows by a chosen column, wrapping on
 * through the others.
 */
#include "slaves/SlaveList.h"

#include "base/TextBasics.h"

#include <pelka/MBLayer7.h>
#include <pelka/Pelka.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string_view>
#include <tuple>

namespace quarn {

namespace {

// What an entry token says, independent of where the layout puts it.
enum Field { Address, Id, Man, Gen, Medium, CustAddr, CustNo, Date, Time, Fab, kFieldCount };

// One token per field, so a well-formed entry has exactly ten tokens; Add and Rebuild only work on
// entries of that count.
constexpr int kTokenCount = kFieldCount;
constexpr int kCustomerWidth = 12;
constexpr int kFabricationWidth = 8;
// Add treats an answer whose two customer tokens both equal this as carrying no customer data.
constexpr const char* kNoCustomer = "FFFFFFFFFFFF";

// Token position of each field in an entry.
constexpr std::array<int, kFieldCount> kTokenOf[2] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, // standard
    {2, 3, 4, 5, 6, 0, 1, 7, 8, 9}, // customer
};

// Field shown in dialog columns 1 ... 10: the header order of the layout.
constexpr std::array<Field, kFieldCount> kColumnField[2] = {
    {Address, Id, Man, Gen, Medium, Date, Time, CustAddr, CustNo, Fab},
    {CustAddr, CustNo, Date, Time, Address, Id, Man, Gen, Medium, Fab},
};

// Row index into kTokenOf and kColumnField.
int LayoutIndex(SlaveLayout layout) {
    return layout == SlaveLayout::Customer ? 1 : 0;
}
// Example: TokenOf(Customer, Address) is 2, because the customer tokens take positions 0 and 1;
// Date, Time and Fab stay at 7, 8 and 9 in both layouts.
int TokenOf(SlaveLayout layout, Field f) {
    return kTokenOf[LayoutIndex(layout)][f];
}

// Tokens are separated by runs of blanks (entries from older settings may
// carry more than one).
std::vector<std::string> SplitTokens(std::string_view text) {
    std::vector<std::string> tokens;
    size_t i = 0;
    // Leading, trailing and repeated blanks produce no empty tokens: "  005   ABC " gives {"005",
    // "ABC"}.
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ')
            ++i;
        if (i > start) tokens.emplace_back(text.substr(start, i - start));
    }
    return tokens;
}

std::string JoinTokens(const std::vector<std::string>& tokens) {
    std::string out;
    for (const std::string& t : tokens) {
        // A blank is added only once out holds text, so leading empty tokens add nothing.
        if (!out.empty()) out += ' ';
        out += t;
    }
    return out;
}

// An identification text as a token of fixed width: shorter ones get leading
// zeros, so the character positions of the customer layout hold; a blank
// would split the token, so it reads as a zero.
std::string FixedWidthToken(const std::string& text, size_t width) {
    // A longer text keeps its last width characters; "123" at width 8 becomes "00000123". Because
    // t never exceeds width, the zero count below cannot underflow.
    std::string t = text.size() > width ? text.substr(text.size() - width) : text;
    for (char& c : t)
        if (IsBlank(c)) c = '0';
    return std::string(width - t.size(), '0') + t;
}

bool AllHex(std::string_view s) {
    // An empty view passes; callers check the length themselves.
    return std::all_of(s.begin(), s.end(), [](char c) { return HexDigitValue(c) >= 0; });
}

// 1 ... maxDigits hexadecimal digits, written upper case with leading zeros.
bool NormalHex(std::string_view token, size_t digits, std::string& out) {
    if (token.empty() || token.size() > digits || !AllHex(token)) return false;
    // Example: "a5" with 8 digits gives "000000A5".
    out.assign(digits - token.size(), '0');
    for (char c : token)
        out += kHexDigitChars[HexDigitValue(c)];
    return true;
}

// A primary address of 1 ... 3 decimal digits, 0 ... 255.
bool ReadAddress(std::string_view token, int& address) {
    // "007" reads as 7; "256", signs and blanks are rejected.
    if (token.empty() || token.size() > 3) return false;
    int v = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    address = v;
    return true;
}

std::string Hex4(unsigned value) {
    std::string s;
    // High byte's two digits first, so 0x1234 gives "1234".
    AppendHex2(s, (value >> 8) & 0xFF);
    AppendHex2(s, value & 0xFF);
    return s;
}

// Entries sorted as the combo box sorts them: item 0 stays in front, the rest
// by their bytes. selected follows its entry.
void SortEntries(std::vector<std::string>& entries, int& selected) {
    // With item 0 alone there is nothing to sort, and selected is untouched.
    if (entries.size() < 2) return;
    std::vector<size_t> order(entries.size() - 1);
    // order holds indices 1 ... n-1. The stable sort keeps equal texts in their old relative
    // order.
    std::iota(order.begin(), order.end(), size_t{1});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return entries[a] < entries[b]; });
    std::vector<std::string> sorted;
    sorted.reserve(entries.size());
    sorted.push_back(std::move(entries[0]));
    // A selection of -1 stays -1. Example: {item0, "b", "a"} with selected 1 gives order {2, 1};
    // "b" lands at index 2, so selected becomes 2.
    int newSelected = selected == 0 ? 0 : -1;
    for (size_t i = 0; i < order.size(); ++i) {
        if (static_cast<int>(order[i]) == selected) newSelected = static_cast<int>(i + 1);
        sorted.push_back(std::move(entries[order[i]]));
    }
    entries = std::move(sorted);
    selected = newSelected;
}

// The tokens of a found slave's entry in the layout's order.
std::vector<std::string> EntryTokens(const FoundSlave& slave, SlaveLayout layout,
                                     const std::string& date, const std::string& time) {
    // Fields are filled by meaning first and scattered into the layout's token order at the end.
    std::array<std::string, kFieldCount> f;
    char address[16];
    // Clamped to 0 ... 999 so it always prints as three digits: 5 becomes "005".
    std::snprintf(address, sizeof address, "%03d", std::clamp(slave.address, 0, 999));
    f[Address] = address;
    // Two 16-bit halves give eight hex digits: 0x12345678 becomes "12345678".
    f[Id] = Hex4(slave.id >> 16) + Hex4(slave.id & 0xFFFF);
    if (slave.variable) {
        char man[4];
        MBLayer7::ExtractManufacturer(slave.manufacturer, man);
        f[Man] = man;
        f[Gen] = HexByte(static_cast<uint8_t>(slave.version));
    } else {
        // A fixed-structure answer gets "FIX" and "00" in place of manufacturer and generation.
        f[Man] = "FIX";
        f[Gen] = "00";
    }
    char medium[MBL7_MEDIUM_TEXT_SIZE] = {};
    MBLayer7::ExtractMedium(slave.variable ? 1 : 0, static_cast<uint8_t>(slave.medium), medium);
    f[Medium] = medium;
    f[CustAddr] = FixedWidthToken(slave.customerAddress, kCustomerWidth);
    f[CustNo] = FixedWidthToken(slave.customerNumber, kCustomerWidth);
    f[Date] = date;
    f[Time] = time;
    f[Fab] = FixedWidthToken(slave.fabrication, kFabricationWidth);

    std::vector<std::string> tokens(kTokenCount);
    for (int i = 0; i < kFieldCount; ++i)
        tokens[TokenOf(layout, static_cast<Field>(i))] = std::move(f[i]);
    return tokens;
}

} // namespace

std::string SlaveEntryText(const FoundSlave& slave, SlaveLayout layout, const std::string& date,
                           const std::string& time) {
    return JoinTokens(EntryTokens(slave, layout, date, time));
}

// ---------------------------------------------------------------------------
// SlaveList
// ---------------------------------------------------------------------------

SlaveList::SlaveList() {
    // A new list holds item 0, selected.
    Reset();
}

void SlaveList::Select(int index) {
    // Negative or too large indices both give -1.
    selected_ = index >= 0 && index < Count() ? index : -1;
}

int SlaveList::IndexOf(const std::string& entry) const {
    // Exact text match; the first equal entry wins.
    const auto it = std::find(entries_.begin(), entries_.end(), entry);
    return it == entries_.end() ? -1 : static_cast<int>(it - entries_.begin());
}

void SlaveList::Reset() {
    // Entry 0 is always kAllSlavesEntry; Insert, Remove, Stored and Add all start at index 1 on
    // that basis.
    entries_.assign(1, kAllSlavesEntry);
    selected_ = 0;
}

int SlaveList::Insert(const std::string& entry) {
    // Only entries 1 onward are searched, so they must already be sorted. An equal text goes
    // behind the existing ones.
    const auto it = std::upper_bound(entries_.begin() + 1, entries_.end(), entry);
    const int index = static_cast<int>(it - entries_.begin());
    entries_.insert(it, entry);
    // A selection at or after the insert point shifts by one; -1 and 0 stay.
    if (selected_ >= index) ++selected_;
    return index;
}

void SlaveList::Remove(int index) {
    // Item 0 and out-of-range indices are ignored.
    if (index < 1 || index >= Count()) return;
    entries_.erase(entries_.begin() + index);
    if (selected_ == index)
        selected_ = -1;
    else if (selected_ > index)
        --selected_;
}

void SlaveList::Load(const std::vector<std::string>& stored) {
    // Duplicates are kept; texts of blanks only are skipped.
    for (const std::string& e : stored)
        if (!Trim(e).empty()) Insert(e);
}

std::vector<std::string> SlaveList::Stored() const {
    // Item 0 is never stored.
    return std::vector<std::string>(entries_.begin() + 1, entries_.end());
}

void SlaveList::Replace(const std::vector<std::string>& rows, const std::string& selectedText) {
    Reset();
    entries_.insert(entries_.end(), rows.begin(), rows.end());
    // After Reset selected_ is 0, which SortEntries keeps at 0.
    SortEntries(entries_, selected_);
    const int index = IndexOf(selectedText);
    // Both -1 (not found) and 0 select item 0.
    selected_ = index >= 1 ? index : 0;
}

void SlaveList::Add(const FoundSlave& slave, SlaveLayout layout, const std::string& date,
                    const std::string& time) {
    // fresh is compared token by token with each older entry.
    const std::vector<std::string> fresh = EntryTokens(slave, layout, date, time);
    const std::string text = JoinTokens(fresh);
    // The same slave: same address, identification, manufacturer, generation
    // and medium; the standard layout also asks for the same fabrication
    // number. Customer numbers, date and time may differ.
    const auto sameSlave = [&](const std::string& entry) {
        const std::vector<std::string> old = SplitTokens(entry);
        // Entries that are not ten tokens never match.
        if (old.size() != kTokenCount) return false;
        for (Field f : {Address, Id, Man, Gen, Medium})
            if (old[TokenOf(layout, f)] != fresh[TokenOf(layout, f)]) return false;
        return layout == SlaveLayout::Customer ||
               old[TokenOf(layout, Fab)] == fresh[TokenOf(layout, Fab)];
    };
    int match = -1;
    // Only the first matching entry is updated; later matches stay as they are.
    for (int i = 1; i < Count() && match < 0; ++i)
        if (sameSlave(entries_[i])) match = i;
    if (match < 0) {
        Insert(text);
        return;
    }
    // An answer without customer numbers says nothing new about a known slave.
    if (fresh[TokenOf(layout, CustAddr)] == kNoCustomer &&
        fresh[TokenOf(layout, CustNo)] == kNoCustomer)
        return;
    // The index is restored, not the entry. If the replaced text sorts elsewhere, another entry
    // may now sit at that index. If the removed entry was the selected one, Remove sets -1 and
    // Select puts the index back.
    const int previous = selected_;
    Remove(match);
    Insert(text);
    Select(previous);
}

void SlaveList::Rebuild(SlaveLayout from, SlaveLayout to) {
    // Same layout: entries and selection stay untouched.
    if (from == to) return;
    for (size_t i = 1; i < entries_.size(); ++i) {
        const std::vector<std::string> tokens = SplitTokens(entries_[i]);
        // An entry that is not ten tokens has no place in either layout; it
        // stays as it is rather than being cut.
        if (tokens.size() != kTokenCount) continue;
        std::vector<std::string> moved(kTokenCount);
        // Each token moves from its old position to its new one; from standard to customer, token
        // 0 (the address) goes to position 2.
        for (int f = 0; f < kFieldCount; ++f)
            moved[TokenOf(to, static_cast<Field>(f))] =
                tokens[TokenOf(from, static_cast<Field>(f))];
        entries_[i] = JoinTokens(moved);
    }
    // The first token changes, so the list must be sorted again.
    SortEntries(entries_, selected_);
}

void SlaveList::TranslateMedia(SlaveLayout layout, int oldLanguage, int newLanguage) {
    // An out-of-range language leaves every entry unchanged.
    if (oldLanguage < 0 || oldLanguage > 2 || newLanguage < 0 || newLanguage > 2) return;
    // Position 4 in the standard layout, 6 in the customer layout.
    const int medium = TokenOf(layout, Medium);
    for (size_t i = 1; i < entries_.size(); ++i) {
        std::vector<std::string> tokens = SplitTokens(entries_[i]);
        if (static_cast<int>(tokens.size()) <= medium) continue;
        char text[MBL7_MEDIUM_TEXT_SIZE] = {};
        const std::string& old = tokens[medium];
        // A text that does not fit the library's buffer is no medium text of its tables.
        if (old.size() >= sizeof text) continue;
        // The buffer starts zeroed and old is shorter than it, so the copy stays terminated.
        std::memcpy(text, old.data(), old.size());
        MBLayer7::ChangeMediumLanguage(oldLanguage, newLanguage, text);
        tokens[medium] = text;
        entries_[i] = JoinTokens(tokens);
    }
    // Translated texts may sort differently.
    SortEntries(entries_, selected_);
}

// ---------------------------------------------------------------------------
// Fields of an entry
// ---------------------------------------------------------------------------

void WildcardSelection(SelectionFields& fields) {
    // CustomerSelect decides which group of fields becomes wildcards; the other group is left as
    // it is.
    if (fields.CustomerSelect()) {
        fields.customerAddress = kNoCustomer;
        fields.customerNumber = kNoCustomer;
    } else {
        fields.id = "FFFFFFFF";
        fields.manufacturer = "FFFF";
        fields.generation = "FF";
        fields.medium = "FF";
        fields.fabrication = "FFFFFFFF";
    }
}

EntryChoice ApplySlaveEntry(const std::string& entry, SlaveLayout layout, SelectionFields& fields) {
    EntryChoice choice;
    const std::vector<std::string> tokens = SplitTokens(entry);
    // Yields null past the end, so a short entry stops parsing at its first missing token.
    const auto token = [&](Field f) -> const std::string* {
        const size_t i = static_cast<size_t>(TokenOf(layout, f));
        return i < tokens.size() ? &tokens[i] : nullptr;
    };
    const auto allSlaves = [&] {
        WildcardSelection(fields);
        choice.allSlaves = true;
        return choice;
    };

    // The customer layout reads only the two customer tokens and the address. Item 0 fails the
    // first check in either layout and selects all slaves.
    if (layout == SlaveLayout::Customer) {
        const std::string* t = token(CustAddr);
        if (!t || t->size() != kCustomerWidth || !AllHex(*t)) return allSlaves();
        fields.customerAddress = *t;
        t = token(CustNo);
        // A bad customer number keeps the customer address just read and leaves the spin.
        if (!t || t->size() != kCustomerWidth || !AllHex(*t)) return choice;
        fields.customerNumber = *t;
        int address = 0;
        // The address is optional here; if it does not read, address stays -1.
        if ((t = token(Address)) && ReadAddress(*t, address)) choice.address = address;
        return choice;
    }

    int address = 0;
    const std::string* t = token(Address);
    // Item 0's first token "<All" fails ReadAddress here.
    if (!t || !ReadAddress(*t, address)) return allSlaves();
    choice.address = address;

    std::string hex;
    // The ID is normalised to eight upper-case digits.
    if (!(t = token(Id)) || !NormalHex(*t, 8, hex)) return choice;
    fields.id = hex;

    if (!(t = token(Man))) return choice;
    if (*t == "FIX") {
        // A fixed-structure answer names none of these, so they stay open.
        choice.fixedStructure = true;
        fields.manufacturer = "FFFF";
        fields.generation = "FF";
        fields.medium = "FF";
        fields.fabrication = "FFFFFFFF";
        return choice;
    }
    // Only a three-letter manufacturer text is converted.
    if (t->size() != 3) return choice;
    uint16_t man = 0;
    // The library turns the letters into a 16-bit value, written as four hex digits.
    MBLayer7::CalculateManufacturer(t->c_str(), &man);
    fields.manufacturer = Hex4(man);

    if (!(t = token(Gen)) || !NormalHex(*t, 2, hex)) return choice;
    fields.generation = hex;

    if (!(t = token(Medium))) return choice;
    uint8_t medium = 0;
    // The flag 1 matches the value EntryTokens passes to ExtractMedium for variable answers.
    MBLayer7::CalculateMedium(1, t->c_str(), &medium);
    fields.medium = HexByte(medium);

    // Read only when all ten tokens exist, so token(Fab) is not null here. A non-hex text or one
    // longer than eight digits leaves the field as it was.
    if (tokens.size() == kTokenCount && NormalHex(*token(Fab), kFabricationWidth, hex))
        fields.fabrication = hex;
    return choice;
}

// ---------------------------------------------------------------------------
// Exports and the Slave List dialog
// ---------------------------------------------------------------------------

std::string SlaveListExportText(const std::vector<std::string>& entries, SlaveLayout layout) {
    std::string out = layout == SlaveLayout::Customer
                          ? "Custom-Addr. \t Custom-Num. \t Address \t ID \t Man\t Gen \t Medium "
                            "\t Date \t Time \t Fab.-Num."
                          : "Address \t ID \t Man \t Gen \t Medium \t Custom-Addr.\t Custom-Num. "
                            "\t Date \t Time \t Fab.-Num.";
    // Item 0 is skipped.
    for (size_t i = 1; i < entries.size(); ++i) {
        out += "\r\n";
        bool afterText = false;
        for (char c : entries[i]) {
            // Only the first blank after text becomes a TAB. afterText is reset, so the rest of
            // the run is copied: "005  ABC" becomes "005", TAB, " ABC". Leading blanks are copied
            // as they are.
            if (c == ' ' && afterText) {
                out += '\t';
                afterText = false;
                continue;
            }
            out += c;
            if (c != ' ') afterText = true;
        }
    }
    return out;
}

const std::array<const char*, kSlaveListColumnCount>& SlaveListHeaders(SlaveLayout layout) {
    static constexpr std::array<const char*, kSlaveListColumnCount> standard = {
        "Count",          "Addr.",         "ID",       "Man", "Gen", "Medium", "Date", "Time",
        "Customer-Addr.", "Customer-Num.", "Fab.-Num."};
    static constexpr std::array<const char*, kSlaveListColumnCount> customer = {
        "Count", "Customer-Addr.", "Customer-Num.", "Date", "Time", "Addr.", "ID", "Man",
        "Gen",   "Medium",         "Fab.-Num."};
    // Static arrays, so the returned reference stays valid. After "Count" the order follows
    // kColumnField.
    return layout == SlaveLayout::Customer ? customer : standard;
}

const std::array<const char*, kSlaveListColumnCount>& SlaveListWidthSamples(SlaveLayout layout) {
    // The wider of header and the widest content, with a margin.
    static constexpr std::array<const char*, kSlaveListColumnCount> standard = {
        "  Count  ",       " Addr. ",    " 00000000 ",
        " Man ",           " Gen ",      " Heat_Cost_Alloc._M2 ",
        " 00.00.0000 ",    " 00:00:00 ", " Customer-Addr. ",
        " Customer-Num. ", " Fab.-Num. "};
    static constexpr std::array<const char*, kSlaveListColumnCount> customer = {
        "  Count  ",       " Customer-Addr. ",
        " Customer-Num. ", " 00.00.0000 ",
        " 00:00:00 ",      " Addr. ",
        " 00000000 ",      " Man ",
        " Gen ",           " Heat_Cost_Alloc._M2 ",
        " Fab.-Num. "};
    return layout == SlaveLayout::Customer ? customer : standard;
}

std::string SlaveCountText(int number) {
    const std::string digits = std::to_string(number);
    // 10 - 2*digits: 7 gets 8 blanks, 123 gets 4, 12345 gets none.
    const size_t blanks = digits.size() >= 5 ? 0 : 10 - 2 * digits.size();
    return std::string(blanks, ' ') + digits;
}

SlaveListRow SlaveListRowOf(const std::string& entry, SlaveLayout layout, int rowNumber) {
    SlaveListRow row;
    row[0] = SlaveCountText(rowNumber);
    const std::vector<std::string> tokens = SplitTokens(entry);
    const auto& fieldOf = kColumnField[LayoutIndex(layout)];
    for (int c = 1; c < kSlaveListColumnCount; ++c) {
        // Column c shows field kColumnField[c-1]. A missing token leaves the cell empty.
        const size_t t = static_cast<size_t>(TokenOf(layout, fieldOf[c - 1]));
        if (t < tokens.size()) row[c] = tokens[t];
    }
    return row;
}

std::string SlaveEntryOfRow(const SlaveListRow& row, SlaveLayout layout) {
    // Inverse of SlaveListRowOf; the count column is ignored.
    std::vector<std::string> tokens(kTokenCount);
    const auto& fieldOf = kColumnField[LayoutIndex(layout)];
    for (int c = 1; c < kSlaveListColumnCount; ++c)
        tokens[TokenOf(layout, fieldOf[c - 1])] = row[c];
    // A row with empty cells (an entry that was short) gives its tokens back
    // without holes.
    tokens.erase(std::remove(tokens.begin(), tokens.end(), std::string()), tokens.end());
    return JoinTokens(tokens);
}

namespace {

// A cell's sort key: readable values first in their own order, then the
// unreadable ones by text (a strict order even for garbled cells).
struct CellKey {
    bool unreadable;
    // Readable keys sort first, because false orders before true.
    long long value;
    // Views into the row's strings, so the rows must outlive the key.
    std::string_view text;
    bool operator<(const CellKey& o) const {
        return std::tie(unreadable, value, text) < std::tie(o.unreadable, o.value, o.text);
    }
};

bool TwoDigits(std::string_view s, size_t at, int& v) {
    if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9')
        return false;
    v = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}

CellKey DateKey(std::string_view s) {
    int day = 0, month = 0, yearHi = 0, yearLo = 0;
    // dd.mm.yyyy becomes yyyymmdd: "14.12.2026" gives 20261214, which orders dates
    // chronologically.
    if (s.size() == 10 && s[2] == '.' && s[5] == '.' && TwoDigits(s, 0, day) &&
        TwoDigits(s, 3, month) && TwoDigits(s, 6, yearHi) && TwoDigits(s, 8, yearLo))
        return {false, (yearHi * 100 + yearLo) * 10000LL + month * 100 + day, s};
    return {true, 0, s};
}

CellKey CountKey(std::string_view s) {
    const std::string_view t = Trim(s);
    // Trim removes the padding of SlaveCountText. At most 12 digits keeps v well inside long long.
    if (t.empty() || t.size() > 12) return {true, 0, s};
    long long v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return {true, 0, s};
        v = v * 10 + (c - '0');
    }
    return {false, v, s};
}

} // namespace

bool SlaveRowLess(const SlaveListRow& a, const SlaveListRow& b, int column, SlaveLayout layout) {
    // Column 0 or out of range makes no row less than another.
    if (column < 1 || column >= kSlaveListColumnCount) return false;
    const auto& fieldOf = kColumnField[LayoutIndex(layout)];
    for (int i = 0; i < kSlaveListColumnCount; ++i) {
        // For column 9 the cells are compared in the order 9, 10, 0, 1, ..., 8.
        const int c = (column + i) % kSlaveListColumnCount;
        // Other columns compare with value 0, so their text alone decides.
        CellKey ka{false, 0, a[c]}, kb{false, 0, b[c]};
        if (c == 0) {
            ka = CountKey(a[c]);
            kb = CountKey(b[c]);
        } else if (fieldOf[c - 1] == Date) {
            ka = DateKey(a[c]);
            kb = DateKey(b[c]);
        }
        if (ka < kb) return true;
        if (kb < ka) return false;
    }
    // Rows equal in every cell are not less.
    return false;
}

} // namespace quarn
