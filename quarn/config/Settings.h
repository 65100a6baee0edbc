// Every setting of the program as plain data, and the start-up load and exit
// save of the settings file.
//
// Use from the main window:
//   start:  quarn::Settings s;   path = quarn::DefaultSettingsPath() (config/qt/SettingsPath.h)
//           quarn::ShowSettingsMessage(window, quarn::LoadSettingsAtStart(path, s));
//           quarn::ApplyToPelka(s);   // options, language, keys, key wrap, port table
//           ... take the window groups, COM sets, slots, lists from s ...
//           quarn::ActivateComSet(...) with s.WhichSetting (config/ComActivation.h)
//   exit:   put the window's current values back into s (placements, columns,
//           slot table, slave list, ...), quarn::CaptureFromPelka(s);
//           quarn::ShowSettingsMessage(window, quarn::SaveSettingsAtExit(path, s));
// The slave-mode values and the remote-connection settings are read and
// written by their own windows (LoadSlaveModeSettings / SaveSlaveModeSettings,
// LoadRemoteSettings / SaveRemoteSettings).
#pragma once

#include "base/WindowPlacement.h"
#include "config/ComParameterSet.h"
#include "config/RemoteSettings.h"
#include "config/ScriptSlot.h"
#include "config/StoredDataRecord.h"
#include "pelka/Pelka.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

class ProfileStore;

// Group 1, "QuarWindowSettings".
struct WindowSettings {
    int32_t AnswerListSize = 65; // dialog units, 0 … 1000
    int32_t SliderVisible = 1;
    WindowPlacement Main;                      // "Length" …
    WindowPlacement ShowBuffers;               // "SBLength" …
    WindowPlacement SlaveList;                 // "SLLength" …
    int32_t Column[5] = {-1, -1, -1, -1, -1};  // transmission list; below 0 = not stored
    int32_t ColumnA[5] = {-1, -1, -1, -1, -1}; // script-step list
};

// Group 2: key material (Pelka's key globals) and the values of the meter
// makers' schemes, which the user supplies.
struct KeySettings {
    uint8_t DESKey[8];
    uint8_t PRIOSKey[8];
    int32_t PRIOSOption = 0;
    int32_t PRIOSKeyLength = 0;
    uint8_t AESKey[16];
    int32_t AESOption = 0;
    uint8_t AESWrapKey[16];
    uint8_t AESWrapIV[8];
    uint8_t PRIOSStandardKey[8] = {};   // "QuarPRIOSKey"/"PRIOSStandardKey0" … 7
    uint32_t PRIOSStandardConstant = 0; // "QuarPRIOSKey"/"PRIOSStandardConstant"
    uint16_t DESDescramblerMask = 0;    // "QuarDESKey"/"DESDescramblerMask"
    KeySettings();
};

// Key bytes are stored through a fixed affine map, not as plain numbers.
inline constexpr int kKeyByteMultiplier = 37;
inline constexpr int kKeyByteOffset = 1009;
int EncodeKeyByte(uint8_t byte);
uint8_t DecodeKeyByte(int stored);
// Stored values a missing key byte takes: DES bytes, and every other key byte
// of the original key families (both FFh); the scheme values default to 0.
inline constexpr int kDefaultStoredDESKeyByte = 255 * kKeyByteMultiplier + kKeyByteOffset;
inline constexpr int kDefaultStoredKeyByte = 255 * kKeyByteMultiplier + kKeyByteOffset;
inline constexpr int kDefaultStoredSchemeKeyByte = kKeyByteOffset;

// Group 3, "QuarExportSettings".
struct ExportSettings {
    int32_t ActType = 1, ActReq = 1, ActAnsw = 1, ActAnswE5 = 1, ActAnswError = 1, ActHexOrDec = 1;
    int32_t ExcelActive = 0;  // 0 none, 1 … 3
    std::string ExcelKeys[3]; // "ExcelKeys", "ExcelKeys2", "ExcelKeys3"; < 255 characters
};

// Group 10, "QuarSetting": the main window's selection fields.
struct SelectionSettings {
    int32_t DIFChecked = 1, FabricationNoCheck = 0, CustomAddrCheck = 0, CustomNoCheck = 0;
    int32_t WhichMode = 0; // written, never applied: every start is in master mode
    std::string CIField = "51";
    std::string DIFField = "0F";
    std::string SelectID = "FFFFFFFF";
    std::string SelectManu = "FFFF";
    std::string SelectGen = "FF";
    std::string SelectMedium = "FF";
    std::string SelectFabricationNo = "FFFFFFFF";
    std::string SelectCustomNo = "FFFFFFFFFFFF";
    std::string SelectCustomAddr = "FFFFFFFFFFFF";
    int32_t Address = 254;
};

// Captions of the two repeat buttons; slots 4 and 5 are named after them.
inline constexpr const char* kRepeatButtonCaption4 = "&5 REQ_UD2";
inline constexpr const char* kRepeatButtonCaption5 = "&6 SND_UDL";
// The caption from its fourth character on ("" for three characters or fewer).
std::string SlotNameFromCaption(std::string_view caption);

inline constexpr int kMaxSerialPort = 99;
inline constexpr int kMaxCommandLists = 10000;

struct Settings {
    WindowSettings Window;                          // group 1
    KeySettings Keys;                               // group 2
    ExportSettings Export;                          // group 3
    PelkaOptionStruct Options;                      // group 4 (ShowMessages is always set to 1)
    int32_t Language = 0;                           // group 4 "Language" -> PelkaLanguage, 0 … 2
    int32_t ShowScriptExecution = 1;                // group 4, menu check mark
    PelkaTestOptionStruct TestOptions;              // group 5
    int32_t WhichSetting = 3;                       // group 6: 0 … 3, 4 = COM off
    ComParameterSet Com[4];                         // group 6
    ScriptSlot Scripts[kScriptSlotCount];           // group 7
    DataRecordSet DataRecords[kDataRecordSetCount]; // group 8
    std::vector<std::string> CommandLists;          // group 9, load order
    SelectionSettings Selection;                    // group 10
    // Group 11: the slave list box's entries after its fixed first entry.
    std::vector<std::string> SlaveList;
    // "SerialPorts": device path of COM1 … COM99 (index 1 … 99; empty = the
    // default /dev/ttyS<n-1>). Only absolute paths and TCP gateways
    // ("tcp:HOST:PORT") are taken from the file.
    std::string SerialPorts[kMaxSerialPort + 1];

    // Not a setting: why the file could not be read at start ("" when it was
    // read or does not exist yet). The exit save then leaves that file alone,
    // so that settings the program never saw are not replaced by defaults.
    std::string FileUnreadable;

    Settings(); // every default of a first start without a file
};

// Start-up load: reads every group except the slave values and the remote
// settings, with the range corrections and cut lengths; missing keys take
// their defaults. A missing or unreadable file leaves the defaults (false for
// an unreadable one, whose reason goes to FileUnreadable). Slots 4 and 5 are
// named from the repeat buttons' captions, and the short forms of the four
// sets are rebuilt.
bool LoadSettings(const std::string& path, Settings& settings);
void LoadSettings(const ProfileStore& store, Settings& settings);

// Exit save: writes every key of those groups into the file, keeping content
// it does not manage. Refuses (false) when the file was unreadable at start
// (FileUnreadable) or is now, so that its settings are never replaced by a
// partial set, and when the file may not be replaced (ProfileStore::Save);
// otherwise false only when the file could not be written. The old file then
// stays as it was; why (when given) receives the reason in words.
bool SaveSettings(const std::string& path, const Settings& settings, std::string* why = nullptr);
void SaveSettings(ProfileStore& store, const Settings& settings);

// The program's start-up load and exit save, with what the user is to be told:
// the text of a message ("" when there is nothing to tell; a missing file at
// the first start is nothing to tell).
std::string LoadSettingsAtStart(const std::string& path, Settings& settings);
std::string SaveSettingsAtExit(const std::string& path, const Settings& settings);

// Writes Pelka's option records, language, key globals and scheme values from
// the settings (ShowMessages = 1), calls VumoKeyWrapStandard, and fills
// Pelka's port table (COM1 … COM99; empty entries fall back to the default).
void ApplyToPelka(const Settings& settings);
// Takes the option records, language, keys and port table back from Pelka
// (the option dialogs write Pelka directly); call before SaveSettings.
void CaptureFromPelka(Settings& settings);

// Group 12, "PelkaSlaveMode": values of the emulated slave.
struct SlaveModeSettings {
    uint8_t PrimaryAddress = 1;
    uint8_t SelectionByte = 0x52;
    uint8_t RSPUDCField = 0x08;
    uint8_t RSPUDCIField = 0x72;
    int32_t RSPUDStatus = 0;
    int32_t RSPUDSignature = 0;
    int32_t RSPUDDeviceID = 0x12345678;
    int32_t RSPUDManufacturerID = 0x6A38;
    int32_t RSPUDGeneration = 1;
    int32_t RSPUDMedium = 0x0E;
    std::string RSPUDFabricationNum = "12345678";       // 8 characters
    std::string RSPUDCustomerLocation = "123456789012"; // 12 characters
    std::string RSPUDCustomerNumber = "777777777777";   // 12 characters
    int32_t RSPUDDataLen = 0;
    std::string RSPUDData; // hex byte pairs separated by blanks, at most 1600 characters
};
bool LoadSlaveModeSettings(const std::string& path, SlaveModeSettings& values);
bool SaveSlaveModeSettings(const std::string& path, const SlaveModeSettings& values);

// Group 13, "RemoteConnection".
bool LoadRemoteSettings(const std::string& path, RemoteSettings& values);
bool SaveRemoteSettings(const std::string& path, const RemoteSettings& values);

} // namespace quarn
