// The slave list: one text line per slave that ever answered with a long
// frame, kept sorted by text behind the fixed first entry "<All slaves>".
// The window's combo box, the Slave List dialog, the settings and the
// command-line master all work on these texts; nothing here knows a widget.
#pragma once

#include "engine/Engine.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

// Item 0 of every slave list; the six blanks sort it first.
inline constexpr const char* kAllSlavesEntry = "      <All slaves>";

// Token order of an entry: standard (address first) or customer (the two
// customer tokens first), chosen by the customer boxes of the window.
enum class SlaveLayout { Standard = 0, Customer = 1 };

// What one identified long-frame answer says about its sender.
struct FoundSlave {
    bool variable = true; // variable data structure; false: fixed ("FIX 00")
    int address = 0;      // primary address of the answer
    uint32_t id = 0;
    uint16_t manufacturer = 0;
    int version = 0;
    int medium = 0;
    std::string customerAddress = "FFFFFFFFFFFF";
    std::string customerNumber = "FFFFFFFFFFFF";
    std::string fabrication = "FFFFFFFF";
};

// The complete entry text of a slave found at date (dd.mm.yyyy) and time
// (hh:mm:ss): standard "005 12345678 QHX 01 Water FFFFFFFFFFFF FFFFFFFFFFFF
// 14.12.2026 10:00:00 12345678", customer layout with the two customer tokens
// first. Medium and manufacturer texts come from the library in its current
// language.
std::string SlaveEntryText(const FoundSlave& slave, SlaveLayout layout, const std::string& date,
                           const std::string& time);

class SlaveList {
  public:
    SlaveList();

    // Entries including item 0.
    const std::vector<std::string>& Entries() const { return entries_; }
    int Count() const { return static_cast<int>(entries_.size()); }
    // Selected entry, -1 for none.
    int Selected() const { return selected_; }
    void Select(int index); // outside 0 ... Count()-1: none (-1)
    int IndexOf(const std::string& entry) const;

    // Only item 0 is left, and it is selected.
    void Reset();
    // Inserts an entry at its sorted place (behind item 0) and returns its
    // index; the selection follows its entry.
    int Insert(const std::string& entry);
    // Removes entry index (1 ... Count()-1); the selection follows its entry
    // (none when it was the removed one).
    void Remove(int index);
    // Appends the stored entries (empty ones skipped) at their sorted place.
    void Load(const std::vector<std::string>& stored);
    // Entries 1 ... Count()-1, for the settings.
    std::vector<std::string> Stored() const;
    // The list becomes item 0 followed by rows (entry texts); the entry
    // selectedText is selected again when it is still there, else item 0.
    void Replace(const std::vector<std::string>& rows, const std::string& selectedText);

    // An identified answer: adds its entry, or updates the entry of the same
    // slave. A known slave whose answer carries no customer numbers (both
    // all F) keeps its entry; otherwise its entry is replaced (new date and
    // time) and the selection index is restored.
    void Add(const FoundSlave& slave, SlaveLayout layout, const std::string& date,
             const std::string& time);

    // Every entry rewritten from layout `from` into layout `to`; the
    // selected entry stays selected.
    void Rebuild(SlaveLayout from, SlaveLayout to);
    // The medium token of every entry translated between languages (both
    // 0 ... 2, else nothing happens); the selection stays.
    void TranslateMedia(SlaveLayout layout, int oldLanguage, int newLanguage);

  private:
    std::vector<std::string> entries_;
    int selected_ = 0;
};

// The fields a "reset with fields" leaves: customer fields all F with
// customerSelect, else ID, manufacturer, generation, medium and fabrication
// all F. The ticked boxes stay as they are.
void WildcardSelection(SelectionFields& fields);

// What choosing an entry puts into the search fields and the address spin.
// Item 0, an empty text or a text that does not parse from its first token
// gives the wildcards of WildcardSelection and allSlaves. Parsing stops at
// the first missing token; what was read until then is kept.
struct EntryChoice {
    bool allSlaves = false;
    bool fixedStructure = false; // "FIX" entry
    int address = -1;            // -1: the spin stays
};
EntryChoice ApplySlaveEntry(const std::string& entry, SlaveLayout layout, SelectionFields& fields);

// ---------------------------------------------------------------------------
// Exports and the Slave List dialog
// ---------------------------------------------------------------------------

// "Copy &All" of the combo: the header of the layout, CR LF, then every entry
// but item 0, lines ended by CR LF except the last; in each entry the first
// blank of every run of blanks that follows a non-blank character becomes a
// TAB.
std::string SlaveListExportText(const std::vector<std::string>& entries, SlaveLayout layout);

// Dialog columns: 0 "Count", then ten columns whose headers depend on the
// layout.
inline constexpr int kSlaveListColumnCount = 11;
using SlaveListRow = std::array<std::string, kSlaveListColumnCount>;
const std::array<const char*, kSlaveListColumnCount>& SlaveListHeaders(SlaveLayout layout);
// Column widths are measured on these texts.
const std::array<const char*, kSlaveListColumnCount>& SlaveListWidthSamples(SlaveLayout layout);

// "Count": the number behind 8, 6, 4, 2 or no blanks for 1, 2, 3, 4 or more
// digits.
std::string SlaveCountText(int number);
// One dialog row of an entry: column 0 the count text of rowNumber, each
// further column the entry token its header names.
SlaveListRow SlaveListRowOf(const std::string& entry, SlaveLayout layout, int rowNumber);
// The entry text of a dialog row, tokens back in the layout's order.
std::string SlaveEntryOfRow(const SlaveListRow& row, SlaveLayout layout);
// Sort order of the dialog: by column (1 ... 10), then by the following
// columns in order, wrapping past 10 to 0; date columns compare as year,
// month, day; "Count" numerically.
bool SlaveRowLess(const SlaveListRow& a, const SlaveListRow& b, int column, SlaveLayout layout);

} // namespace quarn
