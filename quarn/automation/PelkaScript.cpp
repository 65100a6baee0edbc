/*
 * Holds a script as a vector of steps shared between PelkaScript copies and converts it to and
 * from .MBS text and the editor's rows. Read parses each text line on its own and adds its step
 * through AddStep, so file steps meet the same checks and cuts as steps made in the editor;
 * FileText writes the same "|" layout back and Save replaces the file with it. Every change goes
 * through Edit, which first copies the vector when another script shares it, so a copy taken
 * before an edit keeps its steps. COM settings travel as text through ComText and ParseComText.
 */
#include "automation/PelkaScript.h"

#include "automation/AutomationFiles.h"
#include "automation/ScriptEditing.h"
#include "base/TextBasics.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

namespace quarn {

using automation_files::ReadDecimal;

const char* const kScriptListColumns[5] = {"Count", "Type", "Addr.", "Description", "Data"};

// Indexed by the step kind's number; the two Select and three Search kinds share a type text and
// are told apart in the Description column.
const char* const kStepTypeTexts[kStepKindCount] = {
    "COM",    "RecStart", "RecStop", "SND_NKE", "REQ_UD1", "REQ_UD2",  "Listen", "SND_UD",
    "Select", "Select",   "Search",  "Search",  "Search",  "Send Hex", "Delay",  "Wait until"};

// These are the only periods Read accepts for a wait step; index i of this table, kWaitPeriodItems
// and kWaitPeriodTexts all name the same period.
const int kWaitPeriodMinutes[kWaitPeriodCount] = {1,  2,   5,   10,  15,  20,  30,
                                                  60, 120, 180, 240, 360, 720, 1440};
const char* const kWaitPeriodItems[kWaitPeriodCount] = {
    " minute",     " 2 minutes",  " 5 minutes", " 10 minutes", " 15 minutes",
    " 20 minutes", " 30 minutes", " hour",      " 2 hours",    " 3 hours",
    " 4 hours",    " 6 hours",    " 12 hours",  " 24 hours"};
// Short forms for the Data column; WaitPeriodText falls back to the first one for a minute count
// not in the table.
static const char* const kWaitPeriodTexts[kWaitPeriodCount] = {
    "minute", "2 min.", "5 min.", "10 min.", "15 min.", "20 min.", "30 min.",
    "hour",   "2 hour", "3 hour", "4 hour",  "6 hour",  "12 hour", "24 hour"};

// A word's index is the numeric setting it stands for: ParseComText stores the index FindWord
// returns, and ComTimingText writes the word at the setting's value.
const char* const kRtsWords[4] = {"RTS_Reset", "RTS_Set", "RTS_Handshake", "RTS_Toggle"};
const char* const kDtrWords[3] = {"DTR_Reset", "DTR_Set", "DTR_Handshake"};
const char* const kWaitWords[3] = {"NoWait", "FullWait", "PartWait"};

namespace {

// In the order SearchPrimary, SearchSecondary, SearchCustomer; RowOf indexes it by the kind's
// distance from SearchPrimary.
constexpr const char* kSearchTexts[3] = {
    "Primary Address (Standard)", "Secondary Address (Standard)", "Secondary Address (Customer)"};

bool ValidKind(int32_t kind) {
    return kind >= 0 && kind < kStepKindCount;
}

// Kinds whose steps carry ScriptStepData; FileText leaves out a step of these kinds that has none.
bool NeedsData(StepKind kind) {
    return kind == StepKind::Com || kind == StepKind::SndUd || kind == StepKind::SelectStandard ||
           kind == StepKind::SelectCustomer || kind == StepKind::SendHex;
}

// Kinds whose value is shown in the Addr. column.
bool TakesAddress(StepKind kind) {
    return kind == StepKind::SndNke || kind == StepKind::ReqUd1 || kind == StepKind::ReqUd2 ||
           kind == StepKind::SndUd;
}

// A setting outside the table gives an empty word instead of reading past its end.
const char* WordOf(const char* const* words, int count, int32_t value) {
    return value >= 0 && value < count ? words[value] : "";
}

// Uses the same numbers as ParseComText: 0 N, 1 E, 2 O; anything else writes no letter.
const char* ParityLetter(int32_t parity) {
    switch (parity) {
    case 0:
        return "N";
    case 1:
        return "E";
    case 2:
        return "O";
    default:
        return "";
    }
}

// The texts of a step are written between "|" on one file line: a "|" or a
// line break inside would split the line on reading and turn text into
// bytes, so they become blanks when the step is made. A NUL ends the text, as
// it does in the fixed text slot the format comes from.
std::string StepText(std::string_view text) {
    // Example: "ab\0cd" keeps "ab"; the rest is then cut to kStepTextChars characters.
    text = text.substr(0, text.find('\0'));
    std::string out = CutChars(text, kStepTextChars);
    for (char& c : out)
        if (c == '|' || c == '\r' || c == '\n') c = ' ';
    return out;
}

void AppendBytes(std::string& out, const std::vector<uint8_t>& bytes, const char* separator,
                 bool trailing) {
    // At most kStepMaxBytes bytes are written. With trailing set every byte is followed by the
    // separator ("0C 13 ", the file form); without it the bytes are only joined ("0C 13", the Data
    // column).
    const std::size_t n = std::min<std::size_t>(bytes.size(), kStepMaxBytes);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && !trailing) out += separator;
        AppendHex2(out, bytes[i]);
        if (trailing) out += separator;
    }
}

// Hex digits anywhere in the rest of a line: a pair gives a byte, a lone
// digit a byte of its own value; anything else separates.
std::vector<uint8_t> ScanBytes(std::string_view text) {
    std::vector<uint8_t> bytes;
    // Scanning stops at kStepReadMaxBytes, bounding the work on a long line; Read compares the
    // count with kStepMaxBytes to report a cut.
    for (std::size_t i = 0; i < text.size() && bytes.size() < kStepReadMaxBytes;) {
        const int high = HexDigitValue(text[i]);
        if (high < 0) {
            ++i;
            continue;
        }
        const int low = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
        if (low < 0) {
            // A lone digit is its own byte, so "A 5" gives 0A and 05, not A5.
            bytes.push_back(static_cast<uint8_t>(high));
            ++i;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + low));
            i += 2;
        }
    }
    return bytes;
}

// Takes the field up to the next "|" off the front of rest.
bool NextField(std::string_view& rest, std::string_view& field) {
    const std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    field = rest.substr(0, bar);
    rest.remove_prefix(bar + 1);
    return true;
}

// Only s is folded to upper case, so prefix must be given in upper case: "com3" matches "COM".
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The match is exact and case-sensitive, unlike the prefix checks; -1 means the item is not in the
// table.
int FindWord(const char* const* words, int count, std::string_view item) {
    for (int i = 0; i < count; ++i)
        if (item == words[i]) return i;
    return -1;
}

std::string Quoted(std::string_view s) {
    // Shows at most 40 characters, adding "…" when the text was longer.
    std::string shown = CutChars(s, 40);
    if (shown.size() < s.size()) shown += "…";
    return "\"" + shown + "\"";
}

} // namespace

const char* StepTypeText(StepKind kind) {
    const int32_t k = static_cast<int32_t>(kind);
    // Any number outside the table gives an empty text.
    return ValidKind(k) ? kStepTypeTexts[k] : "";
}

std::string StepAddressText(int32_t address) {
    // The three All addresses get short names; every other value, in range or not, is written in
    // decimal, e.g. 5 as "5".
    switch (address) {
    case kAddressAllPrimary:
        return "All(P)";
    case kAddressAllSecondary:
        return "All(S)";
    case kAddressAllCustomer:
        return "All(SE)";
    default:
        return std::to_string(address);
    }
}

const char* WaitPeriodText(int32_t minutes) {
    // An unknown minute count shows as the first period's text, "minute".
    for (int i = 0; i < kWaitPeriodCount; ++i)
        if (kWaitPeriodMinutes[i] == minutes) return kWaitPeriodTexts[i];
    return kWaitPeriodTexts[0];
}

std::string StandardSelectionText(std::string_view id, std::string_view manufacturer,
                                  std::string_view generation, std::string_view medium) {
    std::string s = "Standard: ";
    // Parts are joined as given, with no trimming or checks, separated by commas after "Standard:
    // ".
    s.append(id).append(",").append(manufacturer).append(",").append(generation).append(",");
    s.append(medium);
    return s;
}

std::string CustomerSelectionText(std::string_view customerAddress,
                                  std::string_view customerNumber) {
    std::string s = "Customer: ";
    s.append(customerAddress).append(",").append(customerNumber);
    return s;
}

namespace {

// "COM2,9600,8,1,E": the line part, also the Description column.
std::string ComLineText(const ComParameterSet& com) {
    // Parity 1, for instance, ends the text with ",E"; an unknown parity leaves it ending in a
    // comma, which ComText then does not double.
    return "COM" + std::to_string(com.COMPort) + "," + std::to_string(com.Baudrate) + "," +
           std::to_string(com.Databits) + "," + std::to_string(com.Stopbits) + "," +
           ParityLetter(com.Parity);
}

// "RTS_Reset,DTR_Reset,TA=330,…,HS=0": the rest, also the Data column.
std::string ComTimingText(const ComParameterSet& com) {
    std::string s = WordOf(kRtsWords, 4, com.RTS);
    s += ",";
    s += WordOf(kDtrWords, 3, com.DTR);
    s += ",TA=" + std::to_string(com.TimeoutAnswer) +
         ",TO=" + std::to_string(com.TimeoutAnswerOffset) +
         ",TB=" + std::to_string(com.TimeoutByte) + ",";
    // The wait word and its comma are left out together when TimeoutParam has no word.
    const std::string wait = WordOf(kWaitWords, 3, com.TimeoutParam);
    if (!wait.empty()) s += wait + ",";
    s += "Retries=" + std::to_string(com.Retries) + ",DT=" + std::to_string(com.DeadTime) +
         ",HS=" + std::to_string(com.HighSpeed);
    return s;
}

} // namespace

std::string ComText(const ComParameterSet& com) {
    // The parity letter brings its own comma; an unknown parity writes neither.
    std::string s = ComLineText(com);
    if (s.back() != ',') s += ",";
    return s + ComTimingText(com);
}

bool ParseComText(std::string_view text, ComParameterSet& com, std::string* why) {
    // Splits on every comma, so n commas give n + 1 items and an empty text gives one empty item;
    // the items are then read in a fixed order.
    std::vector<std::string_view> items;
    for (;;) {
        const std::size_t comma = text.find(',');
        items.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    auto fail = [&](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    std::size_t i = 0;
    // Gives an empty item past the end, so the first check can quote it without a bounds test of
    // its own.
    auto item = [&]() -> std::string_view { return i < items.size() ? items[i] : ""; };
    auto missing = [&](const char* what) { return fail(std::string(what) + " is missing"); };

    // Work is done on a copy that is written to com only after every item has passed, so a failed
    // parse leaves com as it came in; fields the text does not hold keep com's values.
    ComParameterSet c = com;
    // Only the length past "COM" is checked: "COMx" passes and ReadDecimal makes the port 0.
    if (!StartsWithNoCase(item(), "COM") || item().size() < 4)
        return fail("the port " + Quoted(item()) + " is not \"COM\" and a number");
    c.COMPort = ReadDecimal(item().substr(3));
    ++i;
    const char* numbers[3] = {"the baud rate", "the data bits", "the stop bits"};
    int32_t* fields[3] = {&c.Baudrate, &c.Databits, &c.Stopbits};
    for (int n = 0; n < 3; ++n, ++i) {
        // Numbers are read leniently: "9600baud" gives 9600 and a non-number gives 0; only an
        // absent item fails.
        if (i >= items.size()) return missing(numbers[n]);
        *fields[n] = ReadDecimal(items[i]);
    }
    if (i >= items.size()) return missing("the parity");
    {
        const std::string_view p = items[i++];
        // The parity item must be exactly one letter, in either case.
        const char letter = p.size() == 1 ? p[0] : '\0';
        if (letter == 'N' || letter == 'n')
            c.Parity = 0;
        else if (letter == 'E' || letter == 'e')
            c.Parity = 1;
        else if (letter == 'O' || letter == 'o')
            c.Parity = 2;
        else
            return fail("the parity " + Quoted(p) + " is not E, N or O");
    }
    if (i >= items.size()) return missing("the RTS setting");
    // The assignment stores the word's index as the setting before the test.
    if ((c.RTS = FindWord(kRtsWords, 4, items[i])) < 0)
        return fail("the RTS setting " + Quoted(items[i]) +
                    " is not RTS_Reset, RTS_Set, RTS_Handshake or RTS_Toggle");
    ++i;
    if (i >= items.size()) return missing("the DTR setting");
    if ((c.DTR = FindWord(kDtrWords, 3, items[i])) < 0)
        return fail("the DTR setting " + Quoted(items[i]) +
                    " is not DTR_Reset, DTR_Set or DTR_Handshake");
    ++i;
    const char* timing[3] = {"TA=", "TO=", "TB="};
    int32_t* timingFields[3] = {&c.TimeoutAnswer, &c.TimeoutAnswerOffset, &c.TimeoutByte};
    for (int n = 0; n < 3; ++n, ++i) {
        if (i >= items.size()) return missing(timing[n]);
        // The prefix is case-insensitive and at least one character must follow it: "ta=330"
        // passes, "TA=" fails.
        if (!StartsWithNoCase(items[i], timing[n]) || items[i].size() < 4)
            return fail(Quoted(items[i]) + " is not " + timing[n] + " and a number");
        *timingFields[n] = ReadDecimal(items[i].substr(3));
    }
    if (i >= items.size()) return missing("the wait mode");
    if ((c.TimeoutParam = FindWord(kWaitWords, 3, items[i])) < 0)
        return fail("the wait mode " + Quoted(items[i]) + " is not NoWait, FullWait or PartWait");
    ++i;
    if (i >= items.size()) return missing("Retries=");
    // "RETRIES=" is eight characters, so nine or more are needed for a number to follow.
    if (!StartsWithNoCase(items[i], "RETRIES=") || items[i].size() < 9)
        return fail(Quoted(items[i]) + " is not Retries= and a number");
    c.Retries = ReadDecimal(items[i].substr(8));
    ++i;
    // DT= and HS= are optional: a text without them gets 11 and 0, not com's earlier values.
    c.DeadTime = 11;
    c.HighSpeed = 0;
    // They are taken only in this order; "HS=1,DT=5" reads HS, then fails on "DT=5" as following
    // the last setting.
    if (i < items.size() && StartsWithNoCase(items[i], "DT="))
        c.DeadTime = ReadDecimal(items[i++].substr(3));
    if (i < items.size() && StartsWithNoCase(items[i], "HS="))
        c.HighSpeed = ReadDecimal(items[i++].substr(3));
    if (i < items.size()) return fail(Quoted(items[i]) + " follows the last setting");
    com = c;
    return true;
}

bool PelkaScript::AddStep(StepKind kind, int32_t count, int32_t value, const std::string* text,
                          const std::vector<uint8_t>* bytes, const ComParameterSet* com) {
    // Inserting after Size() appends, by the rule in InsertStepAfter.
    return InsertStepAfter(Size(), kind, count, value, text, bytes, com);
}

bool PelkaScript::InsertStepAfter(int index, StepKind kind, int32_t count, int32_t value,
                                  const std::string* text, const std::vector<uint8_t>* bytes,
                                  const ComParameterSet* com) {
    // Returns false with the script unchanged for an unknown kind or a kind without the data it
    // needs: COM needs com, SND_UD bytes and text, Send Hex bytes, Select text. Other kinds take
    // no data and ignore these pointers.
    if (!ValidKind(static_cast<int32_t>(kind))) return false;
    ScriptStep step;
    step.kind = kind;
    step.count = count;
    step.value = value;
    switch (kind) {
    case StepKind::Com: {
        if (com == nullptr) return false;
        auto data = std::make_shared<ScriptStepData>();
        // The settings are copied into the step, so the caller's set stays separate.
        data->com = std::make_unique<const ComParameterSet>(*com);
        step.data = std::move(data);
        break;
    }
    case StepKind::SndUd:
    case StepKind::SendHex: {
        if (bytes == nullptr || (kind == StepKind::SndUd && text == nullptr)) return false;
        // The byte count is clamped to 0 … kStepMaxBytes and then to the bytes given, and only
        // that many are copied. Example: count 5 with 3 bytes keeps 3; a count of -1 keeps none.
        step.count = std::clamp<int32_t>(count, 0, kStepMaxBytes);
        step.count = std::min<int32_t>(step.count, static_cast<int32_t>(bytes->size()));
        auto data = std::make_shared<ScriptStepData>();
        // Send Hex keeps no text even when one is passed.
        if (kind == StepKind::SndUd) data->text = StepText(*text);
        data->bytes.assign(bytes->begin(), bytes->begin() + step.count);
        step.data = std::move(data);
        break;
    }
    case StepKind::SelectStandard:
    case StepKind::SelectCustomer: {
        if (text == nullptr) return false;
        // A selection step's value is always kAddressSelect, whatever value was passed.
        step.value = kAddressSelect;
        auto data = std::make_shared<ScriptStepData>();
        data->text = StepText(*text);
        step.data = std::move(data);
        break;
    }
    default:
        break;
    }
    // Edit is called only once the step is complete, so a rejected step never copies a shared
    // vector.
    std::vector<ScriptStep>& steps = Edit();
    // The new step goes after index: with 3 steps, index 0 inserts at position 1 and index 1 at
    // position 2, while index 2, any larger index and any negative one append.
    const bool append = index < 0 || index > Size() - 2;
    steps.insert(append ? steps.end() : steps.begin() + index + 1, std::move(step));
    return true;
}

bool PelkaScript::InsertCopyAfter(int index, const ScriptStep& step) {
    // The copy goes back through InsertStepAfter, so it gets its own new data and the same checks;
    // a step of a data kind without data is refused.
    const ScriptStepData* d = step.data.get();
    return InsertStepAfter(index, step.kind, step.count, step.value, d ? &d->text : nullptr,
                           d ? &d->bytes : nullptr, d ? d->com.get() : nullptr);
}

std::vector<ScriptStep>& PelkaScript::Edit() {
    // Copy-on-write: when another script shares the vector it is copied first, and the steps' data
    // pointers are then shared by both copies.
    if (steps_.use_count() > 1) steps_ = std::make_shared<std::vector<ScriptStep>>(*steps_);
    return *steps_;
}

bool PelkaScript::RemoveStep(int index) {
    // The index is checked before Edit, so a failed removal copies nothing.
    if (index < 0 || index >= Size()) return false;
    std::vector<ScriptStep>& steps = Edit();
    steps.erase(steps.begin() + index);
    return true;
}

FileReport PelkaScript::Load(const std::string& dir, const std::string& name) {
    // Cleared first, so a load that fails leaves an empty script and a report with ok false.
    Clear();
    FileReport report;
    if (name.empty()) {
        report.error = "no script name was given";
        return report;
    }
    report.path = automation_files::FindFile(dir, name, ".MBS");
    std::string text;
    if (!automation_files::ReadWholeFile(report.path, text, report.error)) return report;
    // Two bytes or fewer, such as a lone CR LF, cannot hold a step.
    if (text.size() <= 2) {
        report.error = text.empty() ? "the file is empty" : "the file holds no step";
        return report;
    }
    FileReport read = Read(text, report.path);
    read.path = report.path;
    return read;
}

FileReport PelkaScript::Read(std::string_view text, const std::string& fileName) {
    Clear();
    FileReport report;
    // The report starts ok: line problems are listed but never make the read fail.
    report.ok = true;
    report.path = fileName;
    int lineNumber = 1;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", pos);
        const std::string_view line =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        const int number = lineNumber;
        pos = end == std::string_view::npos ? text.size() : end;
        // CR LF ends one line; a lone CR or LF ends one too.
        while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) {
            if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
            ++pos;
            ++lineNumber;
        }
        // Both lambdas capture this line's number, taken before its line ends were counted.
        auto problem = [&](std::string what) { report.Add(fileName, number, std::move(what)); };
        auto skipped = [&](const std::string& what) { problem(what + "; line skipped"); };

        std::string_view rest = line;
        std::string_view field;
        // No editor writes a NUL; a line holding one is not script text, and
        // what follows it would otherwise be read past unseen.
        if (line.find('\0') != std::string_view::npos) {
            skipped("the line holds a NUL byte");
            continue;
        }
        if (!NextField(rest, field)) {
            // A line of nothing but blanks is passed over quietly; empty lines never get here,
            // being consumed as line ends.
            if (!Trim(line).empty()) skipped("no \"|\" in the line");
            continue;
        }
        const std::string_view kindText = Trim(field);
        const int32_t k = ReadDecimal(kindText);
        // The kind must be one or two plain digits naming a known kind, so " 7 " passes after
        // trimming while "+7" and "007" are refused even though ReadDecimal would read them.
        if (kindText.empty() || kindText.size() > 2 ||
            !std::all_of(kindText.begin(), kindText.end(),
                         [](char c) { return c >= '0' && c <= '9'; }) ||
            !ValidKind(k)) {
            skipped("unknown step type " + Quoted(field));
            continue;
        }
        const auto kind = static_cast<StepKind>(k);
        switch (kind) {
        case StepKind::RecStart:
        case StepKind::RecStop:
        case StepKind::Listen:
        case StepKind::SearchPrimary:
        case StepKind::SearchSecondary:
        case StepKind::SearchCustomer:
            // Any further fields of these kinds are ignored.
            AddStep(kind, 0, 0);
            break;
        case StepKind::SndNke:
        case StepKind::ReqUd1:
        case StepKind::ReqUd2: {
            if (!NextField(rest, field)) {
                skipped("the address is not ended by \"|\"");
                break;
            }
            // The second field holds the address, as FileText writes "<kind>|<address>||".
            const int32_t address = ReadDecimal(field);
            // An address out of range is reported, but the step is kept with it, not skipped.
            if (address < 0 || address > kAddressAllCustomer)
                problem("the address " + std::to_string(address) +
                        " is not 0 … 258; the step sends to the address last used");
            AddStep(kind, 0, address);
            break;
        }
        case StepKind::Delay:
        case StepKind::WaitUntil:
            // The second field is passed over and the count taken from the third, matching
            // "<kind>||<count>|".
            if (!NextField(rest, field) || !NextField(rest, field)) {
                skipped(std::string(kind == StepKind::Delay ? "the delay" : "the period") +
                        " is not ended by \"|\"");
                break;
            }
            if (const int32_t count = ReadDecimal(field); kind == StepKind::Delay) {
                // The delay is in tenths of a second, so 25 shows as "2.5 s".
                if (count < 0 || count > kEditorDelayMax) {
                    skipped("the delay " + std::to_string(count) + " is not 0 … " +
                            std::to_string(kEditorDelayMax) + " tenths of a second");
                    break;
                }
                AddStep(kind, count, 0);
            } else {
                // Only an exact minute count from kWaitPeriodMinutes is taken.
                if (std::find(std::begin(kWaitPeriodMinutes), std::end(kWaitPeriodMinutes),
                              count) == std::end(kWaitPeriodMinutes)) {
                    skipped("the period " + std::to_string(count) +
                            " is not one of the editor's periods (1, 2, 5, 10, 15, 20, 30, 60, "
                            "120, 180, 240, 360, 720 or 1440 minutes)");
                    break;
                }
                AddStep(kind, count, 0);
            }
            break;
        case StepKind::SelectStandard:
        case StepKind::SelectCustomer: {
            if (!NextField(rest, field) || !NextField(rest, field)) {
                skipped("the selection text is not ended by \"|\"");
                break;
            }
            // The cut itself happens in StepText when the step is added; here it is only reported.
            if (CountChars(field) > kStepTextChars)
                problem("the selection text is longer than 259 characters and was cut");
            const std::string selection(field);
            AddStep(kind, 0, kAddressSelect, &selection);
            break;
        }
        case StepKind::SndUd:
        case StepKind::SendHex: {
            std::string_view address, description;
            // The second field is the address and the third the description; the bytes are scanned
            // from everything after the third "|". Send Hex reads both fields but uses neither.
            if (!NextField(rest, address) || !NextField(rest, description)) {
                skipped(kind == StepKind::SndUd
                            ? "the address and description are not each ended by \"|\""
                            : "the line has fewer than four \"|\"");
                break;
            }
            // AddStep keeps at most kStepMaxBytes of these, which is what the report below
            // describes.
            const std::vector<uint8_t> bytes = ScanBytes(rest);
            if (bytes.size() > kStepMaxBytes)
                problem("more than 1000 bytes; the first 1000 were kept");
            // Send Hex steps carry no address value.
            const int32_t value = kind == StepKind::SndUd ? ReadDecimal(address) : 0;
            if (kind == StepKind::SndUd && (value < 0 || value > kAddressAllCustomer))
                problem("the address " + std::to_string(value) +
                        " is not 0 … 258; the step sends to the address last used");
            if (kind == StepKind::SndUd && CountChars(description) > kStepTextChars)
                problem("the description is longer than 259 characters and was cut");
            const std::string d(description);
            // The count passed is the number of bytes scanned; AddStep clamps it.
            AddStep(kind, static_cast<int32_t>(bytes.size()), value, &d, &bytes);
            break;
        }
        case StepKind::Com: {
            if (!NextField(rest, field) || !NextField(rest, field)) {
                skipped("the COM settings are not ended by \"|\"");
                break;
            }
            // What the file does not hold: the program's defaults, with the
            // FIFO on as a new set has it and no description.
            ComParameterSet com = DefaultComSet(0);
            com.Description[0] = '\0';
            std::string why;
            // A failed parse skips the line, and ParseComText's reason goes into the report.
            if (!ParseComText(field, com, &why)) {
                skipped("COM settings: " + why);
                break;
            }
            RebuildShortForms(com);
            AddStep(kind, 0, 0, nullptr, nullptr, &com);
            break;
        }
        }
    }
    return report;
}

std::string PelkaScript::FileText() const {
    std::string out;
    for (const ScriptStep& step : *steps_) {
        // A step of a data kind that has no data is left out of the file rather than written
        // incomplete.
        if (NeedsData(step.kind) && !step.data) continue;
        const int32_t k = static_cast<int32_t>(step.kind);
        std::string line = std::to_string(k);
        switch (step.kind) {
        case StepKind::Com:
            // continue here moves on to the next step, so a COM step without settings is left out
            // too.
            if (!step.data->com) continue;
            // The line is the kind number, "||", the ComText string and a closing "|".
            line += "||" + ComText(*step.data->com) + "|";
            break;
        case StepKind::SndNke:
        case StepKind::ReqUd1:
        case StepKind::ReqUd2:
            // Uses the layout "<kind>|<address>||" that Read expects for these kinds.
            line += "|" + std::to_string(step.value) + "||";
            break;
        case StepKind::SndUd:
            line += "|" + std::to_string(step.value) + "|" + step.data->text + "|";
            // After the description's closing "|", each byte is followed by a blank, e.g. "0C 13
            // ".
            AppendBytes(line, step.data->bytes, " ", true);
            break;
        case StepKind::SelectStandard:
        case StepKind::SelectCustomer:
            line += "||" + step.data->text + "|";
            break;
        case StepKind::SendHex:
            line += "|||";
            AppendBytes(line, step.data->bytes, " ", true);
            break;
        case StepKind::Delay:
        case StepKind::WaitUntil:
            // The count sits in the third field, after an empty second one.
            line += "||" + std::to_string(step.count) + "|";
            break;
        default:
            // Kinds without data write three empty fields.
            line += "|||";
            break;
        }
        // Every line ends in CR LF, the last one included.
        out += line + "\r\n";
    }
    return out;
}

FileReport PelkaScript::Save(const std::string& path) const {
    FileReport report;
    report.path = path;
    report.ok = automation_files::ReplaceFile(path, FileText(), report.error);
    return report;
}

ScriptStepRow PelkaScript::RowOf(const ScriptStep& step, int index) {
    ScriptStepRow row;
    const int number = index + 1;
    // The blanks shrink by two for each extra digit of the step number: step 1 gets 12 blanks,
    // step 100 gets 8.
    const int blanks = number < 10       ? 12
                       : number < 100    ? 10
                       : number < 1000   ? 8
                       : number < 10000  ? 6
                       : number < 100000 ? 4
                                         : 2;
    row.count = std::string(static_cast<std::size_t>(blanks), ' ') + std::to_string(number);
    row.type = StepTypeText(step.kind);
    if (TakesAddress(step.kind)) row.addr = StepAddressText(step.value);
    const ScriptStepData* d = step.data.get();
    switch (step.kind) {
    case StepKind::Com:
        if (d && d->com) {
            const ComParameterSet& c = *d->com;
            // Description shows the port part and Data the timing part of the ComText string.
            row.description = ComLineText(c);
            row.data = ComTimingText(c);
        }
        break;
    case StepKind::SndUd:
        if (d) {
            row.description = d->text;
            AppendBytes(row.data, d->bytes, " ", false);
        }
        break;
    case StepKind::SendHex:
        if (d) AppendBytes(row.data, d->bytes, " ", false);
        break;
    case StepKind::SelectStandard:
    case StepKind::SelectCustomer:
        if (d) row.description = d->text;
        break;
    case StepKind::SearchPrimary:
    case StepKind::SearchSecondary:
    case StepKind::SearchCustomer:
        row.description =
            kSearchTexts[static_cast<int>(step.kind) - static_cast<int>(StepKind::SearchPrimary)];
        break;
    case StepKind::Delay: {
        char buffer[64];
        // "%#.1f" always keeps one decimal: a count of 10 shows as "1.0 s" and 5 as "0.5 s".
        std::snprintf(buffer, sizeof buffer, "%#.1f s", step.count / 10.0);
        row.description = buffer;
        break;
    }
    case StepKind::WaitUntil:
        // The period goes in the Data column and the description stays empty.
        row.data = WaitPeriodText(step.count);
        break;
    default:
        break;
    }
    return row;
}

std::vector<ScriptStepRow> PelkaScript::Rows() const {
    std::vector<ScriptStepRow> rows;
    rows.reserve(steps_->size());
    // Rows follow the vector's order, and their numbers start at 1.
    for (std::size_t i = 0; i < steps_->size(); ++i)
        rows.push_back(RowOf((*steps_)[i], static_cast<int>(i)));
    return rows;
}

std::string ScriptPath(const std::string& dir, const std::string& name) {
    // Always the upper-case extension, whichever spelling Load found.
    return (dir.empty() ? name : dir + "/" + name) + ".MBS";
}

std::vector<std::string> ListScriptNames(const std::string& dir) {
    // Both .MBS and .mbs files are listed, each name once.
    return automation_files::ListNames(dir, ".MBS");
}

} // namespace quarn
