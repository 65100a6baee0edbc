// What the script and user buttons show and do apart from running a script:
// their captions, the program functions a slot can hold instead of a script,
// the Key Wrap telegram and the status line of a running script.
#pragma once

#include "config/ScriptSlot.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace quarn {

// Slots 0 ... 3 are the script buttons, 4 and 5 the repeat buttons, 6 ... 17
// the twelve user buttons.
inline constexpr int kScriptButtonCount = 4;
inline constexpr int kUserButtonCount = 12;
inline constexpr int kFirstUserSlot = 6;
inline constexpr int kRepeatReqUd2Slot = 4;
inline constexpr int kRepeatSndUdlSlot = 5;
// A caption holds at most this many characters, its "&n " included.
inline constexpr size_t kButtonCaptionChars = 12;
inline constexpr const char* kEmptySlotName = "Empty";

// "&7 ", "&8 ", "&9 " or "&0 " and the name, cut to 12 characters;
// the name "Empty" for a slot that holds nothing.
std::string ScriptButtonCaption(int button, const std::string& name);
// The name, cut to 12 characters.
std::string UserButtonCaption(const std::string& name);

// The menu commands a slot can run instead of a script, matched by the
// slot's name exactly.
enum class ProgramFunction {
    None = -1,
    Exit,
    DataRecords,
    CommandLists,
    Scripts,
    SlaveList,
    ResetSlaveList,
    ResetTransmissionList,
    ResetWindowSize,
    ExportOptions,
    MBusOptions,
    SlaveTestOptions,
    EnableSlaveTest,
    ListSlider,
    ShowScript,
    SlaveModeProperties,
    RemoteConnection,
    KeyWrap,
};
inline constexpr int kFunctionCount = 17;
// The name of a function (the assignment dialog offers the same names).
const char* ProgramFunctionName(ProgramFunction function);
ProgramFunction ProgramFunctionOf(const std::string& name);

// The 45 bytes after CI 5Ah of the Key Wrap telegram: the local time of the
// press as a type-F date and time record, then the 24 bytes of the wrapped
// key in three records of 8 bytes, each record's bytes in reverse order.
inline constexpr size_t kKeyWrapDataLength = 45;
inline constexpr uint8_t kKeyWrapCI = 0x5A;
std::vector<uint8_t> KeyWrapData(const std::tm& local, const uint8_t (&wrapped)[24]);

// The status line of a running script: "Active Script: "name"    Delay: 2.0s
// Repeat Count: 1 / 3" ("infinite" for a repeat value of 0 or less).
std::string ScriptStatusText(const std::string& name, int delayTenths, int pass, int repeat);

} // namespace quarn
