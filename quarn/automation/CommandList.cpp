/*
 * Converts .MBL command lists between file text, entries, editor rows and SND_UD user data.
 * ReadCommandListText cuts the text into entries of three "|"-ended fields plus a type character
 * taken from the rest of the line, adding each problem to a FileReport under the line LineCounter
 * gives; LoadCommandList finds and reads the file first. Writing runs the other way, from rows to
 * lines to file text to SaveCommandList. PredefinedCommands appends the entries of several lists
 * in load order, and EntryAt maps combo indexes to them past the two fixed items.
 */
#include "automation/CommandList.h"

#include "automation/AutomationFiles.h"
#include "base/HexInput.h"
#include "base/TextBasics.h"
#include "request/DataFieldFormat.h"

#include <algorithm>

namespace quarn {

const char* const kCommandListColumns[4] = {"Description", "CI-Field", "DIB+VIB", "Value"};
// The index of each text is the value type it stands for; TypeCharacter and RowOf compare and pick
// these exact strings, leading blanks included.
const char* const kCommandValueTypeItems[16] = {"None", "ASC",  "D+T",  "DAT",  " I 1", " I 2",
                                                " I 3", " I 4", " I 6", " I 8", " B 2", " B 4",
                                                " B 6", " B 8", " B12", " R 4"};

namespace {

// CI and DIB+VIB fields are cut to this many bytes before they are trimmed or scanned.
constexpr std::size_t kFieldBytes = 998; // CI and DIB+VIB fields are read into this much

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

std::string_view TrimEnd(std::string_view s) {
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Line numbers of positions met in increasing order; CR LF ends one line.
class LineCounter {
  public:
    explicit LineCounter(std::string_view text) : text_(text) {}
    // Scans forward only from the last position asked for, so positions must come in
    // non-decreasing order; an earlier one gets the later line. Example: in "a\r\nb", LineOf(3)
    // skips the CR of the CR LF, counts the LF and gives 2.
    int LineOf(std::size_t pos) {
        for (; at_ < pos && at_ < text_.size(); ++at_) {
            const char c = text_[at_];
            if (c == '\n' || (c == '\r' && (at_ + 1 >= text_.size() || text_[at_ + 1] != '\n')))
                ++line_;
        }
        return line_;
    }

  private:
    std::string_view text_;
    // at_ is the next position not yet scanned and line_, starting at 1, the line that holds it.
    std::size_t at_ = 0;
    int line_ = 1;
};

// Uses the same line-end rule as LineCounter; the count sizes the entry cap in
// ReadCommandListText.
int CountLineEnds(std::string_view text) {
    int ends = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++ends;
    return ends;
}

// Pairs of hex digits; a lone digit is a byte of its own value; anything
// else separates.
std::vector<uint8_t> RecordBytes(std::string_view text, bool& cut) {
    std::vector<uint8_t> bytes;
    cut = false;
    for (std::size_t i = 0; i < text.size();) {
        const int high = HexDigitValue(text[i]);
        if (high < 0) {
            ++i;
            continue;
        }
        // The cap is tested only when another digit starts a byte, so exactly 265 bytes are kept
        // without setting cut; a 266th sets it.
        if (bytes.size() == kCommandMaxRecordBytes) {
            cut = true;
            break;
        }
        const int low = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
        // Example: "0C1 3" gives 0C, 01 and 03, the 1 before the blank being a lone digit.
        bytes.push_back(static_cast<uint8_t>(low < 0 ? high : high * 16 + low));
        i += low < 0 ? 1 : 2;
    }
    return bytes;
}

// A line of the file holds its fields between " | ": a "|" or a line break
// inside one would shift every later field, so they are written as blanks.
std::string FieldText(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '|' || IsLineEnd(c)) c = ' ';
    return out;
}

// Looks the value text up among items 1 … 15 and writes its index as one hex digit: " I 2" (5)
// gives '5' and " R 4" (15) gives 'F'; "None" and any other text give 'N'.
char TypeCharacter(std::string_view value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 1; i < 16; ++i)
        if (value == kCommandValueTypeItems[i]) return kDigits[i];
    return 'N';
}

} // namespace

std::vector<CommandListEntry> ReadCommandListText(std::string_view text,
                                                  const std::string& fileName, FileReport* report) {
    std::vector<CommandListEntry> entries;
    // Only a report with no path yet is set up here; one that LoadCommandList has already filled
    // keeps its path and state, and problems are appended to it.
    if (report && report->path.empty()) {
        report->ok = true;
        report->path = fileName;
    }
    LineCounter lines(text);
    // Problem positions are entry starts, which only increase, as LineCounter requires.
    auto problem = [&](std::size_t pos, std::string what) {
        if (report) report->Add(fileName, lines.LineOf(pos), std::move(what));
    };
    // Entries are capped at the text's line-end count plus 10.
    const std::size_t maxEntries = static_cast<std::size_t>(CountLineEnds(text)) + 10;
    std::size_t pos = 0;
    while (entries.size() < maxEntries) {
        // Skips empty lines and the LF of a CR LF that the previous entry left.
        while (pos < text.size() && IsLineEnd(text[pos]))
            ++pos;
        if (pos >= text.size()) break;
        const std::size_t start = pos;
        std::string_view fields[3];
        bool complete = true;
        for (std::string_view& field : fields) {
            // The search crosses line ends, so an entry short of bars takes its remaining fields
            // from the following line; that is reported below.
            const std::size_t bar = text.find('|', pos);
            if (bar == std::string_view::npos) {
                complete = false;
                break;
            }
            field = text.substr(pos, bar - pos);
            pos = bar + 1;
        }
        if (!complete) {
            // Blank text after the last entry is not reported.
            if (!Trim(text.substr(start)).empty())
                problem(start, "the entry has fewer than three \"|\" before the end of the file; "
                               "it was left out");
            break;
        }
        const std::size_t fieldsEnd = pos;
        // The value type: the first hex digit or "N" after the third "|".
        while (pos < text.size() && HexDigitValue(text[pos]) < 0 && text[pos] != 'N' &&
               text[pos] != 'n' && !IsLineEnd(text[pos]))
            ++pos;
        CommandListEntry entry;
        // N, n, a line end or the end of the text has no hex value and so gives -1, no type; a hex
        // letter such as A gives 10.
        entry.valueType = pos < text.size() ? HexDigitValue(text[pos]) : -1;
        while (pos < text.size() && !IsLineEnd(text[pos]))
            ++pos;
        // Steps over one line-end character; the LF of a CR LF is skipped at the top of the loop.
        if (pos < text.size()) ++pos;

        // Covers the entry from its start through its third "|"; a line break inside means the
        // fields came from more than one line.
        const std::string_view spanned = text.substr(start, fieldsEnd - start);
        if (spanned.find_first_of("\r\n") != std::string_view::npos)
            problem(start, "fewer than three \"|\" on the line; the entry takes its fields from "
                           "the following line");

        std::string description(TrimEnd(CutChars(fields[0], kCommandDescriptionChars)));
        // Trailing blanks are dropped before counting, so they never trigger this report.
        if (CountChars(TrimEnd(fields[0])) > kCommandDescriptionChars)
            problem(start, "the description is longer than 98 characters and was cut");
        // A description reaching over a line end shows its line break as a blank.
        for (char& c : description)
            if (IsLineEnd(c)) c = ' ';
        entry.description = std::string(TrimEnd(description));

        const std::string_view ci = Trim(fields[1].substr(0, kFieldBytes));
        // The size is in bytes: up to two ASCII characters pass, and a longer text leaves the
        // entry's CI empty.
        if (ci.size() <= 2) {
            entry.ci = std::string(ci);
        } else {
            std::string shown = CutChars(ci, 20);
            problem(start, "the CI field \"" + shown + (shown.size() < ci.size() ? "…" : "") +
                               "\" has more than two characters; the command has no CI field");
        }
        bool cut = false;
        entry.record = RecordBytes(fields[2].substr(0, kFieldBytes), cut);
        if (cut) problem(start, "more than 265 DIB and VIB bytes; the first 265 were kept");
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<CommandListEntry> LoadCommandList(const std::string& dir, const std::string& name,
                                              FileReport* report) {
    // Without a caller's report a local one collects the result and is dropped; either way it is
    // reset first, so nothing from an earlier load remains.
    FileReport local;
    FileReport& r = report ? *report : local;
    r = FileReport{};
    if (name.empty()) {
        r.error = "no command list name was given";
        return {};
    }
    r.path = automation_files::FindFile(dir, name, ".MBL");
    std::string text;
    if (!automation_files::ReadWholeFile(r.path, text, r.error)) return {};
    // A text of 2 bytes or fewer, such as a lone CR LF, cannot hold an entry and is refused.
    if (text.size() <= 2) {
        r.error = text.empty() ? "the file is empty" : "the file holds no command";
        return {};
    }
    // ok and path are set before parsing, so ReadCommandListText keeps them and only adds line
    // problems.
    r.ok = true;
    return ReadCommandListText(text, r.path, &r);
}

CommandListRow RowOf(const CommandListEntry& entry) {
    // A type outside 1 … 15, whether -1, 0 or a larger number, shows as "None".
    return {entry.description, entry.ci, HexBytesWithBlanks(entry.record),
            entry.HasDataFormat() ? kCommandValueTypeItems[entry.valueType] : "None"};
}

// Example: {"Read", "5B", "0C 13 ", " I 2"} gives "Read | 5B | 0C 13  | 5   " and CR LF, which
// ReadCommandListText reads back to the same entry.
std::string CommandListLine(const CommandListRow& row) {
    std::string line = FieldText(row.description) + " | " + FieldText(row.ci) + " | " +
                       FieldText(row.dibVib) + " | ";
    line += TypeCharacter(row.value);
    return line + "   \r\n";
}

std::string CommandListFileText(const std::vector<CommandListRow>& rows) {
    std::string text;
    for (const CommandListRow& row : rows)
        text += CommandListLine(row);
    return text;
}

FileReport SaveCommandList(const std::string& path, const std::vector<CommandListRow>& rows) {
    FileReport report;
    report.path = path;
    report.ok = automation_files::ReplaceFile(path, CommandListFileText(rows), report.error);
    return report;
}

std::string NormalizeCiText(std::string_view text) {
    std::string out;
    int chars = 0;
    for (char c : text) {
        // UTF-8 continuation bytes are skipped, so a multi-byte character counts once and its lead
        // byte, not being hex, becomes one "0". Example: "5bx" gives "5B0".
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue; // rest of a character
        if (++chars > 10) break;
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        out += HexDigitValue(c) >= 0 ? c : '0';
    }
    return out;
}

std::string NormalizeDibVibText(std::string_view text) {
    std::string digits;
    // Only lower-case hex letters are at or above 'a', so digits and upper-case letters pass
    // unchanged.
    for (char c : text)
        if (HexDigitValue(c) >= 0) digits += c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
    // Example: "c13" gives the digits "C13", padded to "C130" and written "C1 30 ".
    if (digits.size() % 2 != 0) digits += '0';
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.append(digits, i, 2).append(" ");
    return out;
}

CommandListRow MakeCommandListRow(std::string_view description, std::string_view ci,
                                  std::string_view dibVib, int typeIndex) {
    std::string d(description);
    // Only "|" is replaced here; line breaks in the description become blanks when CommandListLine
    // writes it.
    std::replace(d.begin(), d.end(), '|', ' ');
    return {d, NormalizeCiText(ci), NormalizeDibVibText(dibVib),
            typeIndex >= 1 && typeIndex <= 15 ? kCommandValueTypeItems[typeIndex] : "None"};
}

std::string CommandListPath(const std::string& dir, const std::string& name) {
    // Always the upper-case extension, unlike FindFile, so a list read from .mbl is saved through
    // this path as .MBL.
    return (dir.empty() ? name : dir + "/" + name) + ".MBL";
}

std::vector<std::string> ListCommandListNames(const std::string& dir) {
    return automation_files::ListNames(dir, ".MBL");
}

void PredefinedCommands::Load(const std::string& dir, const std::string& name) {
    FileReport report;
    // Entries are appended, and the report is stored even when the list gave nothing, so reports
    // holds one per Load call.
    std::vector<CommandListEntry> read = LoadCommandList(dir, name, &report);
    entries.insert(entries.end(), std::make_move_iterator(read.begin()),
                   std::make_move_iterator(read.end()));
    reports.push_back(std::move(report));
}

void PredefinedCommands::LoadAll(const std::string& dir, const std::vector<std::string>& names) {
    // Reset first so the combo holds only the lists named in this call.
    Reset();
    for (const std::string& name : names)
        Load(dir, name);
}

std::vector<std::string> PredefinedCommands::ComboItems() const {
    // Item i + 2 of this list is entries[i], the mapping EntryAt reverses.
    std::vector<std::string> items{kNoPredefinedCommand, kDataRecordDialogItem};
    for (const CommandListEntry& e : entries)
        items.push_back(e.description);
    return items;
}

const CommandListEntry* PredefinedCommands::EntryAt(int comboIndex) const {
    // Example: comboIndex 2 gives entries[0]; 0, 1, negatives and indexes past the last entry give
    // nullptr.
    const long index = long{comboIndex} - kFirstCommandItem;
    if (index < 0 || index >= static_cast<long>(entries.size())) return nullptr;
    return &entries[static_cast<std::size_t>(index)];
}

CommandChoice ChooseCommand(const CommandListEntry& entry) {
    CommandChoice choice;
    choice.ciText = entry.ci;
    choice.recordText = HexBytesWithBlanks(entry.record);
    choice.takesData = entry.HasDataFormat();
    // -1 tells the caller to leave the format combo alone when the command takes no data.
    choice.dataFormat = choice.takesData ? entry.valueType : -1;
    return choice;
}

std::vector<uint8_t> ComposeCommandUserData(const CommandListEntry& entry,
                                            std::string_view dataText, std::string* shownData) {
    std::vector<uint8_t> bytes;
    // The CI byte starts at 00h; the bytes go in the order CI, then DIB and VIB, then the
    // converted data.
    uint8_t ci = 0;
    ReadHexPair(NormalizeHexField(entry.ci, 0), ci);
    bytes.push_back(ci);
    bytes.insert(bytes.end(), entry.record.begin(), entry.record.end());
    std::string shown;
    if (entry.HasDataFormat()) shown = ParseDataField(entry.valueType, dataText, bytes);
    // shownData is written even when empty, so a caller's earlier text does not remain.
    if (shownData) *shownData = shown;
    return bytes;
}

std::string CommandStepText(const CommandListEntry& entry, std::string_view dataText) {
    std::string text = entry.description;
    // No blank follows "=": description "Set" with data "5" gives "Set =5".
    if (entry.HasDataFormat()) text.append(" =").append(dataText);
    return text;
}

} // namespace quarn
