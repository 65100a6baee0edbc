// What the three option dialogs edit, as plain values, and the steps that take
// them from Pelka's globals and the settings and write them back. The dialogs
// work on a copy; nothing here is shown or written before the user confirms,
// with one exception the user expects from the PRIOS key field (below).
//
// Use from the main window:
//   "M-Bus...":
//     CPelkaOptions dlg(quarn::TakeMBusOptions(answerListSize), this);
//     if (dlg.exec() == QDialog::Accepted) {
//         const quarn::MBusOptionsChange c =
//             quarn::ApplyMBusOptions(dlg.Values(), settings_, answerListSize);
//         if (c.LanguageChanged()) TranslateMedia(c.OldLanguage, c.NewLanguage);
//         if (c.AnswerListSizeChanged()) { answerListSize = c.NewAnswerListSize; ...relayout... }
//     }
//   "M-Bus (Slave Test)...":
//     CPelkaTestOption dlg(quarn::TakeSlaveTestOptions(), this);
//     if (dlg.exec() == QDialog::Accepted) quarn::ApplySlaveTestOptions(dlg.Values(), settings_);
//     then, OK or Cancel: the menu check from SlaveTestOptionsEnabled(), the title.
//   "Slave Mode Properties...":
//     quarn::SlaveModeSettings values;  quarn::LoadSlaveModeSettings(path, values);
//     CPelkaSlaveValues dlg(values, this);
//     if (dlg.exec() == QDialog::Accepted) quarn::SaveSlaveModeSettings(path, dlg.Values());
//
// Key material passes through these values; none of it is ever logged.
#pragma once

#include "config/Settings.h"
#include "pelka/Pelka.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

// ----- M-Bus Options --------------------------------------------------------

struct MBusOptionValues {
    PelkaOptionStruct Options{}; // ShowMessages is not edited
    int32_t Language = 0;        // PelkaLanguage
    int32_t AnswerListSize = 65; // height of the data-record list, dialog units
    uint8_t DESKey[8] = {};
    uint8_t PRIOSKey[8] = {};
    int32_t PRIOSKeyLength = 0; // hexadecimal digits of the PRIOS key
    int32_t PRIOSOption = 0;    // 0 none, 1 standard key, 2 user key
    int32_t AESOption = 0;      // EnableAES128Decryption
    uint8_t AESKey[16] = {};
    uint8_t AESWrapKey[16] = {};
    uint8_t AESWrapIV[8] = {};
};

// The values as Pelka holds them now, with the list height the window uses.
// A SearchByte outside 0 … 3 is first corrected to 0 in PelkaOption itself,
// so the search uses what the dialog shows even when it is cancelled.
MBusOptionValues TakeMBusOptions(int answerListSize);

struct MBusOptionsChange {
    int OldLanguage = 0, NewLanguage = 0;
    int OldAnswerListSize = 65, NewAnswerListSize = 65;
    bool LanguageChanged() const { return OldLanguage != NewLanguage; }
    bool AnswerListSizeChanged() const { return OldAnswerListSize != NewAnswerListSize; }
};

// OK: writes Pelka's option record, language and key material, keeps the
// settings' copies in step (options, language, keys, "AnswerListSize"), then
// re-wraps the AES key (VumoKeyWrapStandard). FCB modes outside 0 … 4 become 1,
// a language outside 0 … 2 becomes 0, flags are written as 0 or 1.
// currentAnswerListSize is the height the window uses now.
MBusOptionsChange ApplyMBusOptions(const MBusOptionValues& values, Settings& settings,
                                   int currentAnswerListSize);

// Leaving the PRIOS key field takes its length at once, whether the dialog is
// then confirmed or cancelled: the decryption uses the key bytes it already
// has with the length the user has just typed. The exit save takes it from
// Pelka.
void SetPRIOSKeyLengthAtOnce(int length);

// Key texts. Shown: every byte as two upper-case digits; the PRIOS key shows
// byte k only while length > 2k.
std::string KeyBytesText(const uint8_t* bytes, int count);
std::string PRIOSKeyText(const uint8_t (&key)[8], int length);

// Leaving the fields. DES: always 16 digits (FFh filled in). PRIOS: at most
// 16 characters, of which length receives the count before anything is
// dropped. AES key and wrap key (32), wrap IV (16): cut, then filtered.
std::string NormaliseDESKeyText(std::string_view text);
std::string NormalisePRIOSKeyText(std::string_view text, int& length);
std::string NormaliseKeyText(std::string_view text, int maxChars);

// One key byte from a character pair: both hex digits give their byte, an
// empty pair FFh, one digit d alone F0h + d, a non-digit first 00h, a digit
// followed by a non-digit that digit × 16.
uint8_t ReadStrictKeyPair(std::string_view pair);
// The text completed with fillChars "F" and read pairwise into count bytes.
void ReadKeyText(std::string_view text, int fillChars, uint8_t* bytes, int count);

// ----- Slave Test Options ---------------------------------------------------

PelkaTestOptionStruct TakeSlaveTestOptions();
// OK: PelkaTestOption and the settings' copy.
void ApplySlaveTestOptions(const PelkaTestOptionStruct& values, Settings& settings);

// ----- Slave Mode Properties ------------------------------------------------

inline constexpr int kSlaveDataTextChars = 800; // each of the two answer texts
inline constexpr int kSlaveDataBufferChars = 1600;

// The dialog's fields as text, so that showing and reading follow one rule.
struct SlaveModeTexts {
    std::string CField, CIField;
    int SelectionIndex = 0; // "CI=52H", "CI=56H", "CI=51H", "CI=55H"
    int PrimaryAddress = 1;
    std::string Status, Signature, DeviceID, Manufacturer, Generation, Medium;
    std::string Fabrication, CustomerA, CustomerN;
    std::string FirstData, SecondData; // the two answers, "0C 13 78 " …
    std::string HiddenSecondData;      // the second answer while "Same as" hides it
    bool SameAsFirst = true;
};

SlaveModeTexts SlaveModeTextsOf(const SlaveModeSettings& values);
// OK: the values from the texts (PrimaryAddress taken as its low byte).
void ReadSlaveModeTexts(const SlaveModeTexts& texts, SlaveModeSettings& values);
// The "Same as for C-Field = 7BH" rule: checked hides the second answer in
// the hidden copy, unchecked brings it back.
void ApplySameAsRule(SlaveModeTexts& texts);

// The packed "RSPUDDataLen": first part, separate-second-part flag, second
// part, its offset (= the first part), one byte each.
int32_t PackSlaveAnswerLength(int firstBytes, bool separateSecond, int secondBytes);

// Leaving the fields. C/CI-field: trimmed, one byte, "00" when empty. The
// identity fields: trimmed, padded with "F" and cut to width, each pair
// re-read ("5" → "5F"). A data text: upper case, the hex digits of its first
// 1000 characters, a blank after every pair, a lone last digit completed
// with "0" ("abc" → "AB C0 ").
std::string NormaliseSlaveByteText(std::string_view text);
std::string NormaliseSlaveHexText(std::string_view text, int width);
std::string NormaliseSlaveDataText(std::string_view text);

} // namespace quarn
