// The script model: an ordered list of bus actions and sequencing steps, the
// .MBS file that holds it (one step per line, fields split by "|"), and the
// texts by which the editor and the script window list the steps.
//
// Files live in the program's data folder; the caller passes that folder as
// dir. The name has no extension. Scripts written by the program end in
// ".MBS"; on reading, a file ending in ".mbs" is taken when no ".MBS" file of
// that name exists, because scripts copied over from case-insensitive systems
// often arrive with the extension in lower case.
#pragma once

#include "automation/FileReport.h"
#include "config/ComParameterSet.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

enum class StepKind : int32_t {
    Com = 0,            // "COM": switch the COM parameters
    RecStart = 1,       // "RecStart": open an export range
    RecStop = 2,        // "RecStop": close it
    SndNke = 3,         // "SND_NKE"
    ReqUd1 = 4,         // "REQ_UD1"
    ReqUd2 = 5,         // "REQ_UD2"
    Listen = 6,         // "Listen"
    SndUd = 7,          // "SND_UD"
    SelectStandard = 8, // "Select" by ID, manufacturer, generation, medium
    SelectCustomer = 9, // "Select" by customer address and number
    SearchPrimary = 10, // "Search"
    SearchSecondary = 11,
    SearchCustomer = 12,
    SendHex = 13,   // "Send Hex": raw bytes
    Delay = 14,     // "Delay": count in tenths of a second
    WaitUntil = 15, // "Wait until": next full period of count minutes
};
inline constexpr int kStepKindCount = 16;

// Addresses above the primary range: expand over the slave list.
inline constexpr int32_t kAddressAllPrimary = 256;   // "All(P)"
inline constexpr int32_t kAddressAllSecondary = 257; // "All(S)"
inline constexpr int32_t kAddressAllCustomer = 258;  // "All(SE)"
inline constexpr int32_t kAddressSelect = 253;       // value of every Select step

inline constexpr int kStepTextChars = 259;     // description / selection text
inline constexpr int kStepMaxBytes = 1000;     // SND_UD and Send Hex bytes kept
inline constexpr int kStepReadMaxBytes = 1025; // a line's hex scan stops here

// The data block of the kinds that carry one (Com, SndUd, Select*, SendHex).
// It is never changed once made, so the copies of a step (a run, the
// editor's "A&gain") share it instead of copying it.
struct ScriptStepData {
    std::string text;           // SndUd description, Select selection text; at most 259 characters
    std::vector<uint8_t> bytes; // SndUd, SendHex; at most 1000
    // Com only (FIFOOn 1, description empty when read from a file); a
    // parameter set is large, and no other kind carries one.
    std::unique_ptr<const ComParameterSet> com;
};

// A step is small (a million-step script takes tens of megabytes): the kinds
// without data carry only a null pointer.
struct ScriptStep {
    StepKind kind = StepKind::RecStart;
    // SndUd/SendHex: number of bytes; Delay: tenths of a second; WaitUntil:
    // minutes. Other kinds: whatever delay the editor had set (never read).
    int32_t count = 0;
    // SndNke, ReqUd1, ReqUd2, SndUd: 0 … 255 or 256/257/258; Select*: 253.
    // Other kinds: the editor's address (never read).
    int32_t value = 0;
    std::shared_ptr<const ScriptStepData> data;
};

// One line of the five-column step list.
struct ScriptStepRow {
    std::string count; // step number from 1, blanks in front so the numbers line up
    std::string type;
    std::string addr;
    std::string description;
    std::string data;
};

// "Count", "Type", "Addr.", "Description", "Data".
extern const char* const kScriptListColumns[5];
// Type text of each kind in lists ("COM", "RecStart", … "Wait until").
extern const char* const kStepTypeTexts[kStepKindCount];
// The periods a Wait-until step offers, in minutes, and the editor's list
// items for them (" minute" … " 24 hours"), in the same order.
inline constexpr int kWaitPeriodCount = 14;
extern const int kWaitPeriodMinutes[kWaitPeriodCount];
extern const char* const kWaitPeriodItems[kWaitPeriodCount];
// Words of the COM text, indexed by the ComParameterSet field value.
extern const char* const kRtsWords[4];  // "RTS_Reset", "RTS_Set", "RTS_Handshake", "RTS_Toggle"
extern const char* const kDtrWords[3];  // "DTR_Reset", "DTR_Set", "DTR_Handshake"
extern const char* const kWaitWords[3]; // "NoWait", "FullWait", "PartWait"

// Type text of a kind; "" for a value outside 0 … 15.
const char* StepTypeText(StepKind kind);
// "All(P)" for 256 and so on, the decimal address otherwise.
std::string StepAddressText(int32_t address);
// "minute", "2 min.", … "24 hour": the Data column of a Wait-until step.
const char* WaitPeriodText(int32_t minutes);
// Selection texts of the Select steps, from the fields as typed (hex,
// upper case expected): "Standard: 12345678,FFFF,FF,FF" and
// "Customer: <address>,<number>". The customer address comes first because
// the runner reads it first and the "<All slaves>" expansion writes it so.
std::string StandardSelectionText(std::string_view id, std::string_view manufacturer,
                                  std::string_view generation, std::string_view medium);
std::string CustomerSelectionText(std::string_view customerAddress,
                                  std::string_view customerNumber);

// The COM text of a file line ("COM2,9600,8,1,E,RTS_Reset,…,HS=0").
std::string ComText(const ComParameterSet& com);
// Parses a COM text; false (com untouched) on any deviation, with the reason
// in why when given. The fields the text does not hold keep com's values.
bool ParseComText(std::string_view text, ComParameterSet& com, std::string* why = nullptr);

class PelkaScript {
  public:
    const std::vector<ScriptStep>& Steps() const { return *steps_; }
    // The steps as they stand, for a run that holds them without a copy: a
    // later change of this script (or of a copy of it) gives the script a
    // list of its own and leaves the run's list as it was.
    std::shared_ptr<const std::vector<ScriptStep>> SharedSteps() const { return steps_; }
    int Size() const { return static_cast<int>(steps_->size()); }
    bool Empty() const { return steps_->empty(); }

    // Appends a step by the creation rules: Com needs com (copied whole, text
    // emptied); SndUd needs text and bytes; Select* need text (value becomes
    // 253); SendHex needs bytes (text emptied); for SndUd/SendHex count is
    // cut to 0 … 1000 and min(count, bytes) bytes are kept; texts are cut to
    // 259 characters. Every other kind gets no data block. False (nothing
    // added) when a required input is missing or kind is outside 0 … 15.
    bool AddStep(StepKind kind, int32_t count, int32_t value, const std::string* text = nullptr,
                 const std::vector<uint8_t>* bytes = nullptr, const ComParameterSet* com = nullptr);
    // Same, inserted at index + 1; an index outside 0 … Size() - 2 appends.
    bool InsertStepAfter(int index, StepKind kind, int32_t count, int32_t value,
                         const std::string* text = nullptr,
                         const std::vector<uint8_t>* bytes = nullptr,
                         const ComParameterSet* com = nullptr);
    // Inserts a copy of an existing step (the editor's "A&gain") at index + 1,
    // through the creation rules; false when it would not be created.
    bool InsertCopyAfter(int index, const ScriptStep& step);
    // Deletes the step; false for an index outside the list.
    bool RemoveStep(int index);
    void Clear() { steps_ = std::make_shared<std::vector<ScriptStep>>(); }

    // Clears the script and reads dir/name.MBS (or .mbs, see above). Fails
    // with the script empty when the name is empty, the file cannot be read,
    // or it holds 2 bytes or fewer. Unusable lines are skipped and listed.
    FileReport Load(const std::string& dir, const std::string& name);
    // Clears the script and reads file text (what Load does after reading);
    // fileName only labels the line problems. Always ok.
    FileReport Read(std::string_view text, const std::string& fileName);
    // The whole file: one line per step, CR LF after each. Steps of kinds
    // that need a data block but have none write no line; at most 1000
    // bytes per step are written.
    std::string FileText() const;
    // Writes FileText() to a temporary file in path's folder and renames it
    // over path; on failure the old file is untouched and the reason given.
    FileReport Save(const std::string& path) const;

    // Rows of the step list, one per step.
    std::vector<ScriptStepRow> Rows() const;
    static ScriptStepRow RowOf(const ScriptStep& step, int index);

  private:
    // The list to change: this script's own (copied first while a run or a
    // copy of the script shares it).
    std::vector<ScriptStep>& Edit();

    std::shared_ptr<std::vector<ScriptStep>> steps_ = std::make_shared<std::vector<ScriptStep>>();
};

// dir + "/" + name + ".MBS": where the editor proposes to save.
std::string ScriptPath(const std::string& dir, const std::string& name);
// Names (without extension) of the scripts in dir, ".MBS" and ".mbs" alike,
// once each, sorted without regard to case.
std::vector<std::string> ListScriptNames(const std::string& dir);

} // namespace quarn
