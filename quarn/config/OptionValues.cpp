/*
 * Moves option and key values between the library's global state, the settings and the texts of
 * option dialogs. The Take functions copy globals into a value struct; the Apply functions
 * normalise flags and ranges, write the globals and mirror them into Settings. The Normalise and
 * Read functions turn field text into hex digits or bytes with fixed fill rules. SlaveModeTextsOf
 * and ReadSlaveModeTexts convert slave-mode settings into texts and back, with ApplySameAsRule
 * hiding or restoring the second data text.
 */
#include "config/OptionValues.h"

#include "base/HexInput.h"
#include "base/TextBasics.h"

#include <cstring>

namespace quarn {

namespace {

// Every character that is not ASCII as one '?', so that character pairs are
// byte pairs (none of them is a hexadecimal digit anyway).
std::string AsciiChars(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // A lead byte becomes '?' and its continuation bytes are dropped, so "é1" gives "?1".
        if (u < 0x80)
            out += c;
        else if ((u & 0xC0) != 0x80)
            out += '?';
    }
    return out;
}

// Only the hexadecimal digits, upper case.
std::string HexDigitsOnly(std::string_view s) {
    std::string out;
    for (char c : s)
        if (HexDigitValue(c) >= 0) out += kHexDigitChars[HexDigitValue(c)];
    return out;
}

int32_t Flag(int32_t v) {
    return v != 0 ? 1 : 0;
}

int32_t FcbMode(int32_t v) {
    // FCB modes outside 0 … 4 become 1.
    return v >= 0 && v <= 4 ? v : 1;
}

// The eight key bytes are separate globals; these pointer tables let loops read and write them by
// index.
uint8_t* const kDESKeyBytes[8] = {&DESKey0, &DESKey1, &DESKey2, &DESKey3,
                                  &DESKey4, &DESKey5, &DESKey6, &DESKey7};
uint8_t* const kPRIOSKeyBytes[8] = {&PRIOSKey0, &PRIOSKey1, &PRIOSKey2, &PRIOSKey3,
                                    &PRIOSKey4, &PRIOSKey5, &PRIOSKey6, &PRIOSKey7};

// A byte of the slave's identity from a pair of its text; a missing pair is 0.
uint32_t PairAt(std::string_view text, std::size_t at) {
    // The text is made ASCII first, so that at counts characters: "12AB" at 2 gives 0xAB; an
    // unreadable or missing pair gives 0.
    const std::string t = AsciiChars(text);
    uint8_t v = 0;
    if (at < t.size() && ReadHexPair(std::string_view(t).substr(at, 2), v)) return v;
    return 0;
}

uint8_t ByteOr(std::string_view text, uint8_t whenEmpty) {
    uint8_t v = 0;
    // whenEmpty is returned whenever the pair cannot be read, not only for an empty text.
    return ReadHexPair(AsciiChars(text), v) ? v : whenEmpty;
}

constexpr uint8_t kSelectionBytes[4] = {0x52, 0x56, 0x51, 0x55};

} // namespace

// ----- M-Bus Options --------------------------------------------------------

MBusOptionValues TakeMBusOptions(int answerListSize) {
    // Taking the options also writes the global: a SearchByte outside 0 … 3 is reset to 0 before
    // the copy.
    if (PelkaOption.SearchByte < 0 || PelkaOption.SearchByte > 3) PelkaOption.SearchByte = 0;
    MBusOptionValues v;
    v.Options = PelkaOption;
    v.Language = PelkaLanguage;
    v.AnswerListSize = answerListSize;
    for (int i = 0; i < 8; ++i) {
        v.DESKey[i] = *kDESKeyBytes[i];
        v.PRIOSKey[i] = *kPRIOSKeyBytes[i];
    }
    v.PRIOSKeyLength = PRIOSKeyLength;
    v.PRIOSOption = PRIOSOption;
    v.AESOption = EnableAES128Decryption;
    std::memcpy(v.AESKey, AESPassKey128, sizeof v.AESKey);
    std::memcpy(v.AESWrapKey, AESWrapKeyEncKey128, sizeof v.AESWrapKey);
    std::memcpy(v.AESWrapIV, AESWrapInitialVector, sizeof v.AESWrapIV);
    return v;
}

MBusOptionsChange ApplyMBusOptions(const MBusOptionValues& v, Settings& s,
                                   int currentAnswerListSize) {
    MBusOptionsChange change;
    change.OldLanguage = PelkaLanguage;
    change.OldAnswerListSize = currentAnswerListSize;

    PelkaOptionStruct o = v.Options;
    // ShowMessages keeps the global's value whatever the dialog holds, while the settings always
    // store 1 (see below).
    o.ShowMessages = PelkaOption.ShowMessages;
    o.ValueAfterErrorVIFE = Flag(o.ValueAfterErrorVIFE);
    o.SearchSlaveListReset = Flag(o.SearchSlaveListReset);
    o.PrimaryAddressSearch = Flag(o.PrimaryAddressSearch);
    o.SecondaryAddressSearch = Flag(o.SecondaryAddressSearch);
    o.FCBREQ_UDOption = FcbMode(o.FCBREQ_UDOption);
    o.FCBSND_UDOption = FcbMode(o.FCBSND_UDOption);
    o.FCBFCVoffat255 = Flag(o.FCBFCVoffat255);
    o.AutoREQUD2onDIF1F = Flag(o.AutoREQUD2onDIF1F);
    o.AutoREQUD1onACD = Flag(o.AutoREQUD1onACD);
    o.OnlyUnitsWithoutMultiplier = Flag(o.OnlyUnitsWithoutMultiplier);
    if (o.SearchByte < 0 || o.SearchByte > 3) o.SearchByte = 0;
    o.VIF7CInterpretation = Flag(o.VIF7CInterpretation);
    PelkaOption = o;
    // The language passes through LanguageSlot before it is stored.
    PelkaLanguage = LanguageSlot(v.Language);

    for (int i = 0; i < 8; ++i) {
        *kDESKeyBytes[i] = v.DESKey[i];
        *kPRIOSKeyBytes[i] = v.PRIOSKey[i];
    }
    PRIOSKeyLength = v.PRIOSKeyLength;
    PRIOSOption = v.PRIOSOption;
    EnableAES128Decryption = v.AESOption;
    std::memcpy(AESPassKey128, v.AESKey, sizeof v.AESKey);
    std::memcpy(AESWrapKeyEncKey128, v.AESWrapKey, sizeof v.AESWrapKey);
    std::memcpy(AESWrapInitialVector, v.AESWrapIV, sizeof v.AESWrapIV);

    // The settings take the options from the global after the assignment above, so they hold the
    // normalised values.
    s.Options = PelkaOption;
    s.Options.ShowMessages = 1;
    s.Language = PelkaLanguage;
    KeySettings& k = s.Keys;
    std::memcpy(k.DESKey, v.DESKey, sizeof k.DESKey);
    std::memcpy(k.PRIOSKey, v.PRIOSKey, sizeof k.PRIOSKey);
    k.PRIOSKeyLength = v.PRIOSKeyLength;
    k.PRIOSOption = v.PRIOSOption;
    k.AESOption = v.AESOption;
    std::memcpy(k.AESKey, v.AESKey, sizeof k.AESKey);
    std::memcpy(k.AESWrapKey, v.AESWrapKey, sizeof k.AESWrapKey);
    std::memcpy(k.AESWrapIV, v.AESWrapIV, sizeof k.AESWrapIV);

    // The up-down control cannot hold anything else.
    const int size = v.AnswerListSize >= 10 && v.AnswerListSize <= 1000 ? v.AnswerListSize : 65;
    s.Window.AnswerListSize = size;

    // Runs after the AES wrap key and IV globals have been written.
    VumoKeyWrapStandard();

    change.NewLanguage = PelkaLanguage;
    change.NewAnswerListSize = size;
    return change;
}

void SetPRIOSKeyLengthAtOnce(int length) {
    PRIOSKeyLength = length;
}

std::string KeyBytesText(const uint8_t* bytes, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        AppendHex2(out, bytes[i]);
    return out;
}

std::string PRIOSKeyText(const uint8_t (&key)[8], int length) {
    std::string out;
    // length counts hex characters, one byte per started pair: length 5 gives three bytes (six
    // digits), length 0 an empty text.
    for (int k = 0; k < 8 && length > 2 * k; ++k)
        AppendHex2(out, key[k]);
    return out;
}

std::string NormaliseDESKeyText(std::string_view text) {
    // 'F's are appended before filtering, so short or non-hex input is filled: "12G" gives "12"
    // followed by fourteen 'F's.
    std::string t(FirstChars(text, 16));
    t.append(20, 'F');
    return HexDigitsOnly(t).substr(0, 16);
}

std::string NormalisePRIOSKeyText(std::string_view text, int& length) {
    const std::string_view cut = FirstChars(text, 16);
    // length counts every kept character, non-hex ones included, while the result holds only hex
    // digits: "1x2" gives length 3 and "12".
    length = static_cast<int>(CountChars(cut));
    return HexDigitsOnly(cut);
}

std::string NormaliseKeyText(std::string_view text, int maxChars) {
    return HexDigitsOnly(FirstChars(text, maxChars < 0 ? 0 : static_cast<std::size_t>(maxChars)));
}

uint8_t ReadStrictKeyPair(std::string_view pair) {
    // An empty pair gives 0xFF; one digit d gives F0h + d ("A" gives 0xFA); a non-hex first
    // character gives 0; a non-hex second counts as 0 ("Az" gives 0xA0).
    if (pair.empty()) return 0xFF;
    const int high = HexDigitValue(pair[0]);
    if (pair.size() == 1) return high >= 0 ? static_cast<uint8_t>(0xF0 + high) : 0x00;
    if (high < 0) return 0x00;
    const int low = HexDigitValue(pair[1]);
    return static_cast<uint8_t>(high * 16 + (low >= 0 ? low : 0));
}

void ReadKeyText(std::string_view text, int fillChars, uint8_t* bytes, int count) {
    std::string t = AsciiChars(text);
    // A fill below 1 appends nothing; bytes beyond the filled text get an empty pair and so read
    // 0xFF.
    t.append(fillChars > 0 ? static_cast<std::size_t>(fillChars) : 0, 'F');
    for (int i = 0; i < count; ++i) {
        const std::size_t at = 2 * static_cast<std::size_t>(i);
        bytes[i] = ReadStrictKeyPair(at < t.size() ? std::string_view(t).substr(at, 2)
                                                   : std::string_view());
    }
}

// ----- Slave Test Options ---------------------------------------------------

PelkaTestOptionStruct TakeSlaveTestOptions() {
    return PelkaTestOption;
}

void ApplySlaveTestOptions(const PelkaTestOptionStruct& values, Settings& settings) {
    // The global and the settings receive the same values.
    PelkaTestOption = values;
    settings.TestOptions = values;
}

// ----- Slave Mode Properties ------------------------------------------------

SlaveModeTexts SlaveModeTextsOf(const SlaveModeSettings& v) {
    SlaveModeTexts t;
    t.CField = HexByte(v.RSPUDCField);
    t.CIField = HexByte(v.RSPUDCIField);
    t.SelectionIndex = 0;
    // Index 0 is the default, so a SelectionByte matching none of entries 1 … 3 shows as 0.
    for (int i = 1; i < 4; ++i)
        if (v.SelectionByte == kSelectionBytes[i]) t.SelectionIndex = i;
    t.PrimaryAddress = v.PrimaryAddress;
    // Most significant byte first: 0x1234 with count 2 gives "1234".
    auto bytes = [](uint32_t value, int count) {
        std::string out;
        for (int i = count - 1; i >= 0; --i)
            AppendHex2(out, (value >> (8 * i)) & 0xFFu);
        return out;
    };
    t.Status = bytes(static_cast<uint32_t>(v.RSPUDStatus), 1);
    t.Signature = bytes(static_cast<uint32_t>(v.RSPUDSignature), 2);
    t.DeviceID = bytes(static_cast<uint32_t>(v.RSPUDDeviceID), 4);
    t.Manufacturer = bytes(static_cast<uint32_t>(v.RSPUDManufacturerID), 2);
    t.Generation = bytes(static_cast<uint32_t>(v.RSPUDGeneration), 1);
    t.Medium = bytes(static_cast<uint32_t>(v.RSPUDMedium), 1);
    t.Fabrication = v.RSPUDFabricationNum;
    t.CustomerA = v.RSPUDCustomerLocation;
    t.CustomerN = v.RSPUDCustomerNumber;

    const uint32_t packed = static_cast<uint32_t>(v.RSPUDDataLen);
    const std::string_view data = FirstChars(v.RSPUDData, kSlaveDataBufferChars);
    // The low byte of the packed length counts the first part's bytes, three characters each ("XX
    // "): a count of 2 keeps 6 characters.
    const std::string_view first = FirstChars(data, 3 * (packed & 0xFFu));
    t.FirstData = std::string(first);
    // The rest after the first part is the second part, at most kSlaveDataTextChars characters.
    t.SecondData = std::string(FirstChars(data.substr(first.size()), kSlaveDataTextChars));
    for (std::string* text : {&t.FirstData, &t.SecondData})
        if (text->empty() || text->back() != ' ') *text += ' ';
    t.HiddenSecondData = t.SecondData;
    // Bits 8 … 15 of zero mean the second answer is the same as the first.
    t.SameAsFirst = ((packed >> 8) & 0xFFu) == 0;
    ApplySameAsRule(t);
    return t;
}

// HiddenSecondData keeps the second text while the field is cleared, so turning the rule off
// restores it.
void ApplySameAsRule(SlaveModeTexts& t) {
    if (t.SameAsFirst) {
        t.HiddenSecondData = t.SecondData;
        t.SecondData.clear();
    } else {
        t.SecondData = t.HiddenSecondData;
    }
}

void ReadSlaveModeTexts(const SlaveModeTexts& t, SlaveModeSettings& v) {
    v.PrimaryAddress = static_cast<uint8_t>(static_cast<uint32_t>(t.PrimaryAddress) & 0xFFu);
    v.SelectionByte =
        t.SelectionIndex >= 1 && t.SelectionIndex <= 3 ? kSelectionBytes[t.SelectionIndex] : 0x52;
    // Unreadable texts fall back to these defaults: 08h for the C field, 0 for status, generation
    // and medium.
    v.RSPUDCField = ByteOr(t.CField, 0x08);
    // 73h, the usual CI of a long answer, not the 72h a missing key gives.
    v.RSPUDCIField = ByteOr(t.CIField, 0x73);
    v.RSPUDStatus = ByteOr(t.Status, 0);
    // Pairs are read most significant first: "1234" gives 0x1234.
    v.RSPUDSignature = static_cast<int32_t>(PairAt(t.Signature, 0) * 256 + PairAt(t.Signature, 2));
    v.RSPUDDeviceID =
        static_cast<int32_t>((PairAt(t.DeviceID, 0) << 24) | (PairAt(t.DeviceID, 2) << 16) |
                             (PairAt(t.DeviceID, 4) << 8) | PairAt(t.DeviceID, 6));
    v.RSPUDManufacturerID =
        static_cast<int32_t>(PairAt(t.Manufacturer, 0) * 256 + PairAt(t.Manufacturer, 2));
    v.RSPUDGeneration = ByteOr(t.Generation, 0);
    v.RSPUDMedium = ByteOr(t.Medium, 0);
    v.RSPUDFabricationNum = std::string(FirstChars(t.Fabrication, 8));
    v.RSPUDCustomerLocation = std::string(FirstChars(t.CustomerA, 12));
    v.RSPUDCustomerNumber = std::string(FirstChars(t.CustomerN, 12));

    // With SameAsFirst set, the hidden second text is still stored after the first.
    const std::string& second = t.SameAsFirst ? t.HiddenSecondData : t.SecondData;
    v.RSPUDData = t.FirstData + second;
    // Byte counts are characters divided by three: "12 34 " counts 2.
    v.RSPUDDataLen =
        PackSlaveAnswerLength(static_cast<int>(CountChars(t.FirstData) / 3), !t.SameAsFirst,
                              static_cast<int>(CountChars(second) / 3));
}

int32_t PackSlaveAnswerLength(int firstBytes, bool separateSecond, int secondBytes) {
    const uint32_t first = static_cast<uint32_t>(firstBytes) & 0xFFu;
    // Bits 0 … 7 and 24 … 31 both hold the first count, bit 8 the separate flag, bits 16 … 23 the
    // second count: (2, true, 3) gives 0x02030102.
    const uint32_t packed = first | (separateSecond ? 1u : 0u) << 8 |
                            (static_cast<uint32_t>(secondBytes) & 0xFFu) << 16 | first << 24;
    return static_cast<int32_t>(packed);
}

std::string NormaliseSlaveByteText(std::string_view text) {
    uint8_t v = 0;
    // Unreadable text shows as "00".
    return ReadHexPair(AsciiChars(Trim(text)), v) ? HexByte(v) : "00";
}

std::string NormaliseSlaveHexText(std::string_view text, int width) {
    // Text shorter than width is padded with 'F': width 4 and "12" gives "12FF".
    std::string t = AsciiChars(FirstChars(Trim(text), static_cast<std::size_t>(width)));
    while (static_cast<int>(t.size()) < width)
        t += 'F';
    // Every pair through the reading the values are taken with, so that the
    // field shows what OK will store.
    std::string out;
    for (std::size_t i = 0; i < t.size(); i += 2) {
        uint8_t v = 0;
        ReadHexPair(std::string_view(t).substr(i, 2), v);
        AppendHex2(out, v);
    }
    // The result is cut back to width.
    return out.substr(0, static_cast<std::size_t>(width));
}

std::string NormaliseSlaveDataText(std::string_view text) {
    // Only hex digits of the first 1000 characters are kept, grouped as "XX " pairs; an odd last
    // digit is padded with '0', so "ABC" gives "AB C0 ".
    const std::string digits = HexDigitsOnly(FirstChars(text, 1000));
    std::string out;
    out.reserve(digits.size() * 3 / 2 + 3);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        out += digits[i];
        out += i + 1 < digits.size() ? digits[i + 1] : '0';
        out += ' ';
    }
    return out;
}

} // namespace quarn
