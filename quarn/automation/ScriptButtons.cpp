/*
 * Builds the texts and bytes the buttons need: captions cut to the caption limit, function names
 * looked up both ways through one table, the Key Wrap telegram data from a local time and a
 * wrapped key, and a running script's status line.
 */
#include "automation/ScriptButtons.h"

#include <cstdio>

namespace quarn {

std::string ScriptButtonCaption(int button, const std::string& name) {
    static const char* const kPrefixes[kScriptButtonCount] = {"&7 ", "&8 ", "&9 ", "&0 "};
    // A button outside 0…3 takes slot 0's prefix "&7 ".
    const int b = button < 0 || button >= kScriptButtonCount ? 0 : button;
    std::string caption = kPrefixes[b] + (name.empty() ? std::string(kEmptySlotName) : name);
    // The prefix counts toward the limit, so a name keeps 9 characters: "&7 " + "DailyReadout"
    // becomes "&7 DailyRead".
    if (caption.size() > kButtonCaptionChars) caption.resize(kButtonCaptionChars);
    return caption;
}

std::string UserButtonCaption(const std::string& name) {
    return name.substr(0, kButtonCaptionChars);
}

namespace {
const char* const kFunctionNames[kFunctionCount] = {
    "Exit",        "Data Rec.",   "Com. Lists",  "Scripts",      "Slave List", "Res.Sl.List",
    "Res.Tr.List", "Res.Wd.Size", "Opt.Export",  "Opt.M-Bus",    "Opt.Test",   "Enable Test",
    "List Slider", "Show Script", "Slave Prop.", "Remote Conn.", "Key Wrap",
};
} // namespace

const char* ProgramFunctionName(ProgramFunction function) {
    const int i = static_cast<int>(function);
    // None (-1) and any other value outside the table give an empty name.
    return i >= 0 && i < kFunctionCount ? kFunctionNames[i] : "";
}

ProgramFunction ProgramFunctionOf(const std::string& name) {
    // Only an exact, case-sensitive match counts; any other name gives None.
    for (int i = 0; i < kFunctionCount; ++i)
        if (name == kFunctionNames[i]) return static_cast<ProgramFunction>(i);
    return ProgramFunction::None;
}

std::vector<uint8_t> KeyWrapData(const std::tm& local, const uint8_t (&wrapped)[24]) {
    std::vector<uint8_t> d(kKeyWrapDataLength, 0);
    // Two-digit year: 2024 gives 24.
    const unsigned year = static_cast<unsigned>((local.tm_year + 1900) % 100);
    d[4] = 0x06;
    d[5] = 0x6D;
    d[6] = static_cast<uint8_t>(local.tm_sec);
    d[7] = static_cast<uint8_t>(local.tm_min);
    d[8] = static_cast<uint8_t>(local.tm_hour);
    // The year's low three bits sit above the 5-bit day, and its upper bits above the month: for
    // 24 (11000b) the day byte is the day alone and the month byte gets 0x30.
    d[9] = static_cast<uint8_t>((static_cast<unsigned>(local.tm_mday) | (year << 5)) & 0xFF);
    d[10] = static_cast<uint8_t>(static_cast<unsigned>(local.tm_mon + 1) | ((year >> 3) << 4));
    for (size_t block = 0; block < 3; ++block) {
        // Records start at 12, 23 and 34, so the last one fills bytes 34…44; bytes 0…3 and 11 stay
        // zero.
        const size_t at = 12 + block * 11;
        d[at] = 0x07;
        d[at + 1] = 0xFD;
        d[at + 2] = 0x19;
        for (size_t i = 0; i < 8; ++i)
            d[at + 3 + i] = wrapped[block * 8 + 7 - i];
    }
    return d;
}

std::string ScriptStatusText(const std::string& name, int delayTenths, int pass, int repeat) {
    char delay[64];
    // 0.03 is added before printing to one decimal: 20 tenths give 2.03, shown as "2.0".
    std::snprintf(delay, sizeof delay, "%#.1f", delayTenths / 10.0 + 0.03);
    return "Active Script: \"" + name + "\"    Delay: " + delay +
           "s   Repeat Count: " + std::to_string(pass) + " / " +
           (repeat <= 0 ? std::string("infinite") : std::to_string(repeat));
}

} // namespace quarn
