// The script editor's rules that need no widgets: what it is handed by the
// main window, where a new step goes, and the bytes and text of the SND_UD
// and Send Hex steps it composes from its data area.
#pragma once

#include "automation/CommandList.h"
#include "automation/PelkaScript.h"
#include "config/ComParameterSet.h"
#include "config/StoredDataRecord.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// What the script editor (and the assignment dialog that opens it) works
// with: copies of the main window's state.
struct ScriptEditorContext {
    std::string Folder;          // the program's directory: scripts are read and proposed here
    ComParameterSet Com{};       // the active COM set (set 0 when COM is off)
    PredefinedCommands Commands; // the main window's predefined commands
    // The record sets of the data record dialog; the editor's
    // "<Data record dialog>" works on set 2 and leaves it here.
    DataRecordSet DataRecords[kDataRecordSetCount];
};

// Ranges of the editor's numeric edits.
inline constexpr int kEditorAddressMax = 258;
inline constexpr int kEditorDelayMin = 1;
inline constexpr int kEditorDelayMax = 32760;
inline constexpr int kEditorPortCount = 20; // the port list offers COM1 … COM20

// A button adds a step only with a delay of 1 … 32760 and an address 0 … 258.
constexpr bool StepInputsValid(int delay, int address) {
    return delay >= kEditorDelayMin && delay <= kEditorDelayMax && address >= 0 &&
           address <= kEditorAddressMax;
}

// The index a new step is inserted after: the lowest selected row, or -1
// (append) when nothing is selected. InsertStepAfter appends as well when
// that row is the last one.
int InsertAfterRow(const std::vector<int>& selectedRows);
// Row the inserted step ends up in, for a script that had sizeBefore steps.
int InsertedRow(int afterRow, int sizeBefore);

// The editor's data area as the user left it.
struct DataArea {
    const CommandListEntry* command = nullptr; // the chosen predefined command, or none
    std::string ciText;                        // the CI field (used without a command)
    int format = 0;                            // data field format (DataFieldFormat)
    std::string dataText;                      // the data field
};

// What the data area gives a SND_UD or Send Hex step.
struct ComposedData {
    // The CI byte, the command's DIB and VIB, and the data field's bytes by
    // its format (the data field only when there is no command or the
    // command takes data): a SND_UD step's bytes.
    std::vector<uint8_t> userData;
    // The same without the CI byte: what "Send He&x" sends raw.
    std::vector<uint8_t> rawData;
    // The step's description: the command's name, with " =" and the data
    // text when it takes data; empty without a command (the list then shows
    // the bytes).
    std::string text;
    // The data field's and the CI field's texts as rewritten for display.
    std::string shownData;
    std::string shownCi;
};
ComposedData ComposeDataArea(const DataArea& area);

} // namespace quarn
