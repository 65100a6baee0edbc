// One of the main window's eighteen script slots: slots 0 … 3 are the script
// buttons, 4 and 5 the repeat buttons "&5 REQ_UD2" and "&6 SND_UDL", 6 … 17
// the twelve user buttons.
#pragma once

#include <cstdint>
#include <string>

namespace quarn {

inline constexpr int kScriptSlotCount = 18;
inline constexpr int kScriptSlotNameChars = 259;

struct ScriptSlot {
    // Script file name (no directory, no ".MBS") or program function name;
    // empty for an unassigned slot. At most 259 characters.
    std::string Name;
    int32_t Repetitions = 1; // "ScriptRep<i>"
    int32_t Delay = 0;       // "ScriptDel<i>"; -1 marks a program function
    int32_t Export = 0;      // "ScriptExp<i>": low 16 bits target, high 16 bits key sequence

    // Export target: 0 clipboard, 1 spreadsheet, 2 text file.
    int ExportTarget() const { return static_cast<int>(static_cast<uint32_t>(Export) & 0xFFFFu); }
    // Spreadsheet key sequence: 0 none, 1 … 3.
    int ExportKeys() const { return static_cast<int>(static_cast<uint32_t>(Export) >> 16); }
    bool HoldsFunction() const { return Delay == -1; }
};

} // namespace quarn
