// Command lists: named collections of predefined SND_UD commands kept in
// .MBL files (one entry a line: description | CI | DIB+VIB | type), the
// active lists loaded in order as the command combo's items, and what
// choosing one of them puts into the request fields.
//
// Files live in the program's data folder, passed as dir. As with scripts,
// a list is written as "<name>.MBL" and read from "<name>.mbl" when no
// "<name>.MBL" exists.
#pragma once

#include "automation/FileReport.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// What a file line keeps of a description, and so what the editor takes.
inline constexpr int kCommandDescriptionChars = 98;
inline constexpr int kCommandMaxRecordBytes = 265; // DIB and VIB bytes

// The two fixed items in front of the commands in every command combo.
inline constexpr const char* kNoPredefinedCommand = "<No predefined command>";
inline constexpr const char* kDataRecordDialogItem = "<Data record dialog>";
inline constexpr int kFirstCommandItem = 2;

struct CommandListEntry {
    std::string ci;              // CI field text: two characters, one, or empty
    std::string description;     // at most 98 characters, no "|"
    std::vector<uint8_t> record; // DIB and VIB bytes, at most 265
    // Value type: -1 or 0 none; 1 … 15 the data field format of that index
    // ("ASC" … " R 4", the same numbering as DataFieldFormat).
    int32_t valueType = -1;

    bool HasDataFormat() const { return valueType >= 1 && valueType <= 15; }
};

// One row of the editor's list: the four column texts.
struct CommandListRow {
    std::string description;
    std::string ci;
    std::string dibVib; // "0C 13 ": two digits and a blank per byte
    std::string value;  // "None", "ASC", … " R 4"
};

// "Description", "CI-Field", "DIB+VIB", "Value".
extern const char* const kCommandListColumns[4];
// The editor's type list: "None", "ASC", "D+T", "DAT", " I 1", … " R 4";
// the index is the value type (0 = "None").
extern const char* const kCommandValueTypeItems[16];

// Parses a whole .MBL text; entries that the data end inside are dropped
// (and reported). fileName labels the problems.
std::vector<CommandListEntry> ReadCommandListText(std::string_view text,
                                                  const std::string& fileName,
                                                  FileReport* report = nullptr);
// Reads dir/name.MBL. A missing or unreadable file, or one of 2 bytes or
// fewer, gives no entries and a report that is not ok.
std::vector<CommandListEntry> LoadCommandList(const std::string& dir, const std::string& name,
                                              FileReport* report = nullptr);

// Row texts of an entry (value "None" for none).
CommandListRow RowOf(const CommandListEntry& entry);
// "description | CI | DIB+VIB | t   " + CR LF, t the type character of the
// value text ("1" … "F", "N" for anything else).
std::string CommandListLine(const CommandListRow& row);
std::string CommandListFileText(const std::vector<CommandListRow>& rows);
// Writes the rows through a temporary file in the same folder and a rename.
FileReport SaveCommandList(const std::string& path, const std::vector<CommandListRow>& rows);

// The editor's field rules on leaving a field: CI upper case, at most 10
// characters looked at, every non-hex character becomes "0"; DIB+VIB upper
// case, non-hex characters dropped, pairs each followed by a blank, a lone
// last digit padded with "0".
std::string NormalizeCiText(std::string_view text);
std::string NormalizeDibVibText(std::string_view text);
// "&Update": the fields committed as above, every "|" of the description a
// blank, a type index outside 1 … 15 written as "None".
CommandListRow MakeCommandListRow(std::string_view description, std::string_view ci,
                                  std::string_view dibVib, int typeIndex);

// dir + "/" + name + ".MBL".
std::string CommandListPath(const std::string& dir, const std::string& name);
// Names of the lists in dir (".MBL" and ".mbl"), once each, sorted without
// regard to case.
std::vector<std::string> ListCommandListNames(const std::string& dir);

// The predefined commands: the entries of the active lists in load order,
// matching the command combo from its third item on.
struct PredefinedCommands {
    std::vector<CommandListEntry> entries;
    std::vector<FileReport> reports; // one per list loaded, in order

    // Empties the commands (the combo then holds the two fixed items only).
    void Reset() {
        entries.clear();
        reports.clear();
    }
    // Appends the entries of dir/name.MBL (nothing when it cannot be read).
    void Load(const std::string& dir, const std::string& name);
    // Reset, then every list in order.
    void LoadAll(const std::string& dir, const std::vector<std::string>& names);

    // "<No predefined command>", "<Data record dialog>", then every
    // entry's description.
    std::vector<std::string> ComboItems() const;
    // The entry of combo item index (2 and on); nullptr for the fixed items
    // and anything out of range.
    const CommandListEntry* EntryAt(int comboIndex) const;
};

// What choosing a command puts into the request fields.
struct CommandChoice {
    std::string ciText;     // the CI edit's text (the entry's CI text)
    std::string recordText; // DIB+VIB as "0C 13 " (shown nowhere but handy for texts)
    int dataFormat = -1;    // the format combo's index to select, -1: leave it
    bool takesData = false; // false: the data field adds nothing to the SND_UD
};
CommandChoice ChooseCommand(const CommandListEntry& entry);

// The SND_UD user data of a command: the CI byte (its text read as the CI
// field is, an empty text giving 00h), the DIB and VIB bytes, and, when the
// command has a data format, dataText converted by it. shownData receives the
// data field's rewritten text (empty when the command takes no data).
std::vector<uint8_t> ComposeCommandUserData(const CommandListEntry& entry,
                                            std::string_view dataText,
                                            std::string* shownData = nullptr);
// The description a SND_UD script step gets: the command's description, and
// " =" plus the data text when the command takes data.
std::string CommandStepText(const CommandListEntry& entry, std::string_view dataText);

} // namespace quarn
