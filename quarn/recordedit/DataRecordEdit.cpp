/*
 * Turns the fields of one StoredDataRecord into its DIB, VIB and value bytes, and reads typed hex
 * back into those fields. The list index of the data field is stored as the DIF code plus a date
 * flag in bit 31 of ValueOn, whose low byte is the "Value" box. The VIF code sits in one of three
 * slots chosen by VIFFBSetting. The VIFE boxes form a chain that SetVifeChecked re-checks after
 * every change. RecordText joins DibBytes, VibBytes and ValueBytes, and ReadRecordText splits
 * typed bytes into a DIB for ReadDibBytes and the rest for ReadVibBytes.
 */
#include "recordedit/DataRecordEdit.h"

#include "base/TextBasics.h"
#include "request/DataFieldFormat.h"

#include <algorithm>
#include <cstring>

namespace quarn {

// One name per DataRecordField item, in enum order: 21 names for kDataRecordFieldCount entries, so
// a new item needs a name here at the same place.
const char* const kDataRecordFieldNames[kDataRecordFieldCount] = {
    "None", " I 1", " I 2", " I 3", " I 4", " R 4", " I 6", " I 8", "Sel.", " B 2", " B 4",
    " B 6", " B 8", "Var.", " B12", "Sp1 ", "D+T",  "DAT",  "Sp2 ", "Idle", "Glob."};

// Indexed by FunctionOf, the DIF's bits 4 and 5.
const char* const kDataRecordFunctionNames[4] = {"Inst.", "Max.", "Min.", "Err."};

namespace {

constexpr uint8_t kPlainTextVif = 0x7C;
constexpr uint8_t kManufacturerVif = 0x7F;
// A VIFE whose row is 7Fh ends the chain: VifeBoxEnabled disables every box after it.
constexpr uint8_t kManufacturerVife = 0x7F;
// The value text is a 600-byte slot; a "Var." value of this many bytes is
// shown in 597 characters.
constexpr std::size_t kMaxVariableBytes = 199;

// None of the special DIFs is 0, so IsSpecialDataField reads 0 as "not special".
uint8_t SpecialDif(int index) {
    switch (index) {
    case kDrSpecial1:
        return 0x0F;
    case kDrSpecial2:
        return 0x1F;
    case kDrIdle:
        return 0x2F;
    case kDrGlobal:
        return 0x7F;
    default:
        return 0;
    }
}

// DIF data field code of a list item that is not special.
int DataFieldCode(int index) {
    // "D+T" and "DAT" go out as codes 4 and 2; every index above kDrB12 (the special ones, which
    // DibBytes handles first) or below 0 gives 0.
    if (index == kDrDateTime) return 4;
    if (index == kDrDate) return 2;
    return index >= 0 && index <= kDrB12 ? index : 0;
}

// The slot of the table in use, so one assignment in SetVifCode writes the right field.
int32_t& VifSlot(StoredDataRecord& r) {
    switch (VifTableOf(r)) {
    case kVifTableFB:
        return r.VIFFB;
    case kVifTableFD:
        return r.VIFFD;
    default:
        return r.VIFStandard;
    }
}

// Codes are kept to 7 bits because VibBytes adds the extension bit 80h itself; anything out of
// range reads as row 0.
int Row(int32_t stored) {
    return stored >= 0 && stored <= 0x7F ? stored : 0;
}

// Digits and at most a leading minus, for the integer and BCD fields.
struct DigitInput {
    std::string digits;
    bool negative = false;
    bool corrected = false;
};

// For example, with a sign allowed, "-1a2" gives digits "12", negative and corrected; "+5" is
// corrected because a plus is not a digit.
DigitInput ReadDigits(std::string_view text, bool signAllowed) {
    DigitInput in;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            in.digits += c;
        else if (c == '-' && i == 0 && signAllowed)
            in.negative = true;
        else
            in.corrected = true;
    }
    if (in.digits.empty()) in.corrected = true; // nothing typed reads as 0
    return in;
}

// Magnitude of a digit string, saturating at UINT64_MAX.
uint64_t Magnitude(const std::string& digits) {
    uint64_t v = 0;
    for (char c : digits) {
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // v * 10 + d stays within UINT64_MAX exactly when v <= (UINT64_MAX - d) / 10, so the check
        // comes before the multiply can wrap.
        if (v > (UINT64_MAX - d) / 10) return UINT64_MAX;
        v = v * 10 + d;
    }
    return v;
}

// Bytes come from the DIF code, and kBytes[5] is never used because "R 4" goes to FormatValue. A
// positive value may use all n bytes unsigned, and a negative one reaches the signed minimum. For
// " I 1", "300" becomes 255 (FFh) and "-200" becomes -128 (80h).
DataRecordValue IntegerValue(int index, std::string_view text) {
    static constexpr int kBytes[8] = {0, 1, 2, 3, 4, 0, 6, 8}; // by DIF code
    const int n = kBytes[index];
    const DigitInput in = ReadDigits(text, true);
    int64_t value = 0;
    bool clamped = false;
    const uint64_t magnitude = Magnitude(in.digits);
    if (n == 8) {
        // Twenty characters or more never fit, whatever their digits.
        const std::size_t chars = in.digits.size() + (in.negative ? 1 : 0);
        if (chars >= 20 || magnitude > static_cast<uint64_t>(INT64_MAX)) {
            // The I8 range is symmetric: a negative overflow clamps to -INT64_MAX, not INT64_MIN.
            value = in.negative ? -INT64_MAX : INT64_MAX;
            clamped = true;
        } else {
            value =
                in.negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        }
    } else {
        // n is at most 6 here, so both shifts stay below 64 bits.
        const uint64_t upper = (uint64_t{1} << (8 * n)) - 1;
        const uint64_t lowerMagnitude = uint64_t{1} << (8 * n - 1);
        if (!in.negative && magnitude > upper) {
            value = static_cast<int64_t>(upper);
            clamped = true;
        } else if (in.negative && magnitude > lowerMagnitude) {
            value = -static_cast<int64_t>(lowerMagnitude);
            clamped = true;
        } else {
            value =
                in.negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        }
    }
    DataRecordValue out;
    const uint64_t bits = static_cast<uint64_t>(value);
    // Little-endian, two's complement cut to n bytes: -1 as " I 2" gives FF FF.
    for (int i = 0; i < n; ++i)
        out.bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    out.rewritten = in.corrected || clamped;
    // Unchanged input keeps its own spelling: "007" stays "007" and is not rewritten.
    out.shown = out.rewritten ? std::to_string(value) : std::string(text);
    return out;
}

DataRecordValue BcdValue(int index, std::string_view text) {
    // "B 2" … "B 8" give 2, 4, 6 and 8 digits; "B12" gives 12. No sign is read, so a minus only
    // marks the text corrected.
    const int digits = index == kDrB12 ? 12 : 2 * (index - kDrB2 + 1);
    const DigitInput in = ReadDigits(text, false);
    std::string number = in.digits;
    const std::size_t firstSignificant = number.find_first_not_of('0');
    const bool clamped = firstSignificant != std::string::npos &&
                         number.size() - firstSignificant > static_cast<std::size_t>(digits);
    if (clamped) number.assign(static_cast<std::size_t>(digits), '9');
    DataRecordValue out;
    // Missing digits at the front read as 0, so a short number is padded with zeros.
    auto digitAt = [&number](int fromEnd) {
        return fromEnd < static_cast<int>(number.size())
                   ? number[number.size() - 1 - static_cast<std::size_t>(fromEnd)] - '0'
                   : 0;
    };
    // Lowest digit pair first, lower digit in the low nibble: "1234" as "B 4" gives 34 12.
    for (int b = 0; b < digits / 2; ++b)
        out.bytes.push_back(static_cast<uint8_t>(digitAt(2 * b) | (digitAt(2 * b + 1) << 4)));
    out.rewritten = in.corrected || clamped;
    if (!out.rewritten) {
        out.shown = std::string(text);
    } else {
        // The number used, without the zeros a correction may have left in front.
        const std::size_t first = number.find_first_not_of('0');
        out.shown = first == std::string::npos ? "0" : number.substr(first);
    }
    return out;
}

DataRecordValue FormatValue(int format, std::string_view text) {
    DataRecordValue out;
    // ParseDataField fills the bytes and returns the text it used. Any difference from the input
    // counts as rewritten.
    out.shown = ParseDataField(format, text, out.bytes);
    out.rewritten = out.shown != text;
    return out;
}

} // namespace

// A stored code of 4 or 2 is only "D+T" or "DAT" while the date flag is set. A stored code below 0
// or above 20 shows as "None".
int DataFieldIndex(const StoredDataRecord& r) {
    const int stored = r.DataField;
    const bool dateFlag = (static_cast<uint32_t>(r.ValueOn) & kValueOnDateFlag) != 0;
    if (dateFlag && stored == 4) return kDrDateTime;
    if (dateFlag && stored == 2) return kDrDate;
    return stored >= 0 && stored < kDataRecordFieldCount ? stored : kDrNone;
}

void SetDataFieldIndex(StoredDataRecord& r, int index) {
    if (index < 0 || index >= kDataRecordFieldCount) index = kDrNone;
    // The date flag is cleared first, so leaving "D+T" keeps only the plain code. Every other bit
    // of ValueOn, including the "Value" box, stays.
    uint32_t on = static_cast<uint32_t>(r.ValueOn) & ~kValueOnDateFlag;
    if (index == kDrDateTime || index == kDrDate) {
        on |= kValueOnDateFlag;
        r.DataField = DataFieldCode(index);
    } else {
        r.DataField = index;
    }
    r.ValueOn = static_cast<int32_t>(on);
}

bool IsSpecialDataField(int index) {
    return SpecialDif(index) != 0;
}

bool ValueChecked(const StoredDataRecord& r) {
    // Only the low byte is the box; bit 31 is the date flag and must not count.
    return (r.ValueOn & 0xFF) != 0;
}

void SetValueChecked(StoredDataRecord& r, bool on) {
    // Keeps every bit above the low byte, so the date flag survives.
    const uint32_t rest = static_cast<uint32_t>(r.ValueOn) & ~0xFFu;
    r.ValueOn = static_cast<int32_t>(rest | (on ? 1u : 0u));
}

int FunctionOf(const StoredDataRecord& r) {
    return r.FunctionField >= 0 && r.FunctionField <= 3 ? r.FunctionField : 0;
}

uint32_t SubunitOf(const StoredDataRecord& r) {
    return r.UnitNumber >= 0 && static_cast<uint32_t>(r.UnitNumber) <= kMaxSubunit
               ? static_cast<uint32_t>(r.UnitNumber)
               : 0;
}

uint32_t TariffOf(const StoredDataRecord& r) {
    return r.TariffNumber >= 0 && static_cast<uint32_t>(r.TariffNumber) <= kMaxTariff
               ? static_cast<uint32_t>(r.TariffNumber)
               : 0;
}

uint64_t StorageOf(const StoredDataRecord& r) {
    // 41 bits: one in the DIF and four in each of ten DIFEs.
    return r.StorageNumber <= kMaxStorage ? r.StorageNumber : 0;
}

int VifTableOf(const StoredDataRecord& r) {
    // Any other setting, such as a new record's -1, is the primary table.
    return r.VIFFBSetting == kVifTableFB || r.VIFFBSetting == kVifTableFD ? r.VIFFBSetting
                                                                          : kVifPrimary;
}

int VifCodeOf(const StoredDataRecord& r) {
    switch (VifTableOf(r)) {
    case kVifTableFB:
        return Row(r.VIFFB);
    case kVifTableFD:
        return Row(r.VIFFD);
    default:
        return Row(r.VIFStandard);
    }
}

void SetVifCode(StoredDataRecord& r, int code) {
    // The setting is made valid first, so VifSlot and later reads use the same table. When the new
    // code takes no VIFEs, unticking box 0 clears the whole chain.
    r.VIFFBSetting = VifTableOf(r);
    VifSlot(r) = Row(code);
    if (!VifTakesVifes(r)) SetVifeChecked(r, 0, false);
}

void CycleVifTable(StoredDataRecord& r) {
    // Primary, FB, FD, then back to primary.
    r.VIFFBSetting = (VifTableOf(r) + 1) % 3;
    if (!VifTakesVifes(r)) SetVifeChecked(r, 0, false);
}

bool VifTakesVifes(const StoredDataRecord& r) {
    if (VifTableOf(r) != kVifPrimary) return true;
    const int code = VifCodeOf(r);
    return code != kPlainTextVif && code != kManufacturerVif;
}

// For example, with boxes 0 and 1 ticked and VIFE[1] = 7Fh, box 2 is disabled.
bool VifeBoxEnabled(const StoredDataRecord& r, int k) {
    if (k < 0 || k >= kVifeCount || !VifTakesVifes(r)) return false;
    for (int j = 0; j < k; ++j)
        if (r.VIFEOn[j] == 0 || Row(r.VIFE[j]) == kManufacturerVife) return false;
    return true;
}

int VifeChainLength(const StoredDataRecord& r) {
    int n = 0;
    // Counting stops at the first unticked or disabled box.
    while (n < kVifeCount && VifeBoxEnabled(r, n) && r.VIFEOn[n] != 0)
        ++n;
    return n;
}

// Callers also pass k = 0 with box 0's own state to re-check the whole chain after the VIF or a
// VIFE changed.
void SetVifeChecked(StoredDataRecord& r, int k, bool on) {
    if (k < 0 || k >= kVifeCount) return;
    r.VIFEOn[k] = on ? 1 : 0;
    if (!on) r.VIFE[k] = 0;
    // Later boxes follow the chain: cleared behind an unticked box or a 7Fh.
    for (int j = k + 1; j < kVifeCount; ++j) {
        if (!VifeBoxEnabled(r, j)) {
            r.VIFEOn[j] = 0;
            r.VIFE[j] = 0;
        }
    }
}

void SetVifeCode(StoredDataRecord& r, int k, int code) {
    if (k < 0 || k >= kVifeCount) return;
    r.VIFE[k] = Row(code);
    // Re-applies box k's current tick, so a new 7Fh code cuts the boxes after it.
    SetVifeChecked(r, k, r.VIFEOn[k] != 0);
}

// DIF = code + function * 16 + storage bit 0 * 64. DIFE k holds storage bits 4k-3 … 4k in bits
// 0–3, tariff bits 2k-2 … 2k-1 in bits 4–5 and subunit bit k-1 in bit 6. Only DIFEs up to the last
// non-zero one are sent. Example: "I 2", "Inst.", storage 3 gives 42h | 80h = C2h, then DIFE 01h.
std::vector<uint8_t> DibBytes(const StoredDataRecord& r) {
    const int index = DataFieldIndex(r);
    if (IsSpecialDataField(index)) return {SpecialDif(index)};
    const uint64_t storage = StorageOf(r);
    const uint32_t tariff = TariffOf(r);
    const uint32_t subunit = SubunitOf(r);
    std::vector<uint8_t> dib{static_cast<uint8_t>(DataFieldCode(index) + FunctionOf(r) * 16 +
                                                  static_cast<int>(storage & 1) * 64)};
    uint8_t difes[kVifeCount];
    int last = 0; // number of DIFEs up to the highest one that is not 0
    for (int k = 1; k <= 10; ++k) {
        const unsigned s = static_cast<unsigned>((storage >> (4 * k - 3)) & 0xF);
        const unsigned t = (tariff >> (2 * k - 2)) & 3;
        const unsigned u = (subunit >> (k - 1)) & 1;
        difes[k - 1] = static_cast<uint8_t>(s | (t << 4) | (u << 6));
        if (difes[k - 1] != 0) last = k;
    }
    for (int k = 0; k < last; ++k)
        dib.push_back(difes[k]);
    // Every byte but the last carries the extension bit.
    for (std::size_t i = 0; i + 1 < dib.size(); ++i)
        dib[i] |= 0x80;
    return dib;
}

// FB or FD comes first with no extension bit of its own. Example: primary code 13h with VIFEs 3Ch
// and 00h gives 93 BC 00.
std::vector<uint8_t> VibBytes(const StoredDataRecord& r) {
    const int chain = VifeChainLength(r);
    std::vector<uint8_t> vib;
    const int table = VifTableOf(r);
    if (table == kVifTableFB) vib.push_back(0xFB);
    if (table == kVifTableFD) vib.push_back(0xFD);
    vib.push_back(static_cast<uint8_t>(VifCodeOf(r) | (chain > 0 ? 0x80 : 0)));
    for (int k = 0; k < chain; ++k)
        vib.push_back(static_cast<uint8_t>(Row(r.VIFE[k]) | (k + 1 < chain ? 0x80 : 0)));
    return vib;
}

DataRecordValue ConvertDataRecordValue(int index, std::string_view text) {
    switch (index) {
    case kDrI1:
    case kDrI2:
    case kDrI3:
    case kDrI4:
    case kDrI6:
    case kDrI8:
        return IntegerValue(index, text);
    case kDrB2:
    case kDrB4:
    case kDrB6:
    case kDrB8:
    case kDrB12:
        return BcdValue(index, text);
    case kDrR4:
        return FormatValue(kFormatR4, text);
    case kDrDateTime:
        return FormatValue(kFormatDateTime, text);
    case kDrDate:
        return FormatValue(kFormatDate, text);
    case kDrVariable: {
        DataRecordValue out;
        // Non-hex characters are skipped, and anything beyond 199 bytes is cut off.
        out.bytes = HexTextBytes(text);
        if (out.bytes.size() > kMaxVariableBytes) out.bytes.resize(kMaxVariableBytes);
        out.shown = HexBytesWithBlanks(out.bytes);
        out.rewritten = out.shown != text;
        return out;
    }
    // "None", "Sel." and the special items give no bytes and keep the text as typed.
    default: {
        DataRecordValue out;
        out.shown = std::string(text);
        return out;
    }
    }
}

std::vector<uint8_t> ValueBytes(const StoredDataRecord& r) {
    const int index = DataFieldIndex(r);
    if (!ValueChecked(r) || index == kDrNone || IsSpecialDataField(index)) return {};
    // Value need not be terminated inside its array, so its length is bounded by the array size.
    const std::size_t n = strnlen(r.Value, sizeof r.Value);
    return ConvertDataRecordValue(index, std::string_view(r.Value, n)).bytes;
}

// Unlike ValueBytes, this ignores the "Value" box, so the text is corrected even while it is not
// sent.
void NormaliseValueText(StoredDataRecord& r) {
    const int index = DataFieldIndex(r);
    if (index == kDrNone || IsSpecialDataField(index)) return;
    const std::size_t n = strnlen(r.Value, sizeof r.Value);
    const DataRecordValue v = ConvertDataRecordValue(index, std::string_view(r.Value, n));
    if (!v.rewritten) return;
    // The shown text is cut to leave room for the terminating zero.
    const std::size_t len = std::min(v.shown.size(), sizeof r.Value - 1);
    std::memcpy(r.Value, v.shown.data(), len);
    r.Value[len] = '\0';
}

std::string NormaliseHexText(std::string_view text) {
    return HexBytesWithBlanks(HexTextBytes(text));
}

// Non-hex characters are skipped, so "1 2 3" gives 12h, then 30h from the odd last digit.
std::vector<uint8_t> HexTextBytes(std::string_view text) {
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        const int d = HexDigitValue(c);
        if (d < 0) continue;
        if (high < 0) {
            high = d;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0) bytes.push_back(static_cast<uint8_t>(high * 16)); // "7" is 70h
    return bytes;
}

std::string RecordText(const StoredDataRecord& r) {
    std::string text = HexBytesWithBlanks(DibBytes(r));
    if (IsSpecialDataField(DataFieldIndex(r))) return text;
    text += HexBytesWithBlanks(VibBytes(r));
    text += HexBytesWithBlanks(ValueBytes(r));
    return text;
}

std::string JoinRecordTexts(const DataRecordSet& set) {
    // A Count of 0 or below still takes record 0; above the limit, only the set's records are
    // read.
    const int count = std::clamp(set.Count, 1, kDataRecordsPerSet);
    std::string joined;
    for (int i = 0; i < count; ++i) {
        const std::string text = RecordText(set.Records[i]);
        if (joined.size() + text.size() >= static_cast<std::size_t>(kDataRecordSetTextChars))
            continue;
        joined += text;
    }
    return joined;
}

void ReadDibBytes(const std::vector<uint8_t>& dib, StoredDataRecord& r) {
    // Read before ResetDib, so re-reading a code 4 or 2 can keep "D+T" or "DAT".
    const int before = DataFieldIndex(r);
    ResetDib(r);
    if (dib.empty()) return;
    const uint8_t dif = dib[0];
    switch (dif) {
    case 0x0F:
        SetDataFieldIndex(r, kDrSpecial1);
        return;
    case 0x1F:
        SetDataFieldIndex(r, kDrSpecial2);
        return;
    case 0x2F:
        SetDataFieldIndex(r, kDrIdle);
        return;
    case 0x7F:
        SetDataFieldIndex(r, kDrGlobal);
        return;
    default:
        break;
    }
    const int code = dif & 0x0F;
    if ((code == 4 && before == kDrDateTime) || (code == 2 && before == kDrDate))
        SetDataFieldIndex(r, before);
    else
        SetDataFieldIndex(r, code); // code 15 outside the special DIFs: "Sp1 "
    r.FunctionField = (dif >> 4) & 3;
    uint64_t storage = (dif >> 6) & 1;
    uint32_t tariff = 0, subunit = 0;
    bool more = (dif & 0x80) != 0;
    // At most ten DIFEs, stopping at the first byte without the extension bit; the shifts mirror
    // DibBytes.
    for (std::size_t k = 1; more && k < dib.size() && k <= 10; ++k) {
        const uint8_t e = dib[k];
        storage |= uint64_t{e & 0x0Fu} << (4 * k - 3);
        tariff |= ((e >> 4) & 3u) << (2 * k - 2);
        subunit |= ((e >> 6) & 1u) << (k - 1);
        more = (e & 0x80) != 0;
    }
    r.StorageNumber = storage;
    r.TariffNumber = static_cast<int32_t>(tariff);
    r.UnitNumber = static_cast<int32_t>(subunit);
}

void ReadVibBytes(const std::vector<uint8_t>& vib, StoredDataRecord& r) {
    ResetVib(r);
    if (vib.empty()) return;
    std::size_t at = 0;
    // Only the prefix byte present means a VIF of 0.
    if (vib[0] == 0xFB || vib[0] == 0xFD) {
        r.VIFFBSetting = vib[0] == 0xFB ? kVifTableFB : kVifTableFD;
        at = 1;
    }
    const uint8_t vif = at < vib.size() ? vib[at] : 0;
    // Through SetVifCode, so the code is kept to 7 bits and a 7Ch or 7Fh VIF allows no VIFEs.
    SetVifCode(r, vif & 0x7F);
    bool more = (vif & 0x80) != 0;
    ++at;
    // A box ticked by the last byte's extension bit stays ticked with row 0.
    for (int k = 0; more && k < kVifeCount && VifeBoxEnabled(r, k); ++k, ++at) {
        const uint8_t e = at < vib.size() ? vib[at] : 0;
        r.VIFEOn[k] = 1;
        r.VIFE[k] = e & 0x7F;
        more = (e & 0x80) != 0;
    }
    // Re-checks the chain once all boxes are read.
    SetVifeChecked(r, 0, r.VIFEOn[0] != 0);
}

// Value bytes after the VIB only reach ReadVibBytes, which reads no further than the VIFE chain.
void ReadRecordText(std::string_view text, StoredDataRecord& r) {
    const std::vector<uint8_t> bytes = HexTextBytes(text);
    std::size_t dibLength = 0;
    if (!bytes.empty()) {
        dibLength = 1;
        const uint8_t dif = bytes[0];
        const bool special = dif == 0x0F || dif == 0x1F || dif == 0x2F || dif == 0x7F;
        if (!special)
            while (dibLength < bytes.size() && dibLength <= 10 && (bytes[dibLength - 1] & 0x80))
                ++dibLength;
    }
    ReadDibBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + dibLength), r);
    ReadVibBytes(std::vector<uint8_t>(bytes.begin() + dibLength, bytes.end()), r);
    SetValueChecked(r, false);
}

// Magnitude saturates, so any long digit string clamps to the limit. Empty input gives 0 with
// empty text, rewritten only when something was dropped.
CoordinateText LimitCoordinateText(std::string_view text, uint64_t limit) {
    CoordinateText out;
    for (char c : text)
        if (c >= '0' && c <= '9') out.text += c;
    out.rewritten = out.text.size() != text.size();
    out.value = Magnitude(out.text);
    if (out.value > limit) {
        out.value = limit;
        out.text = std::to_string(limit);
        out.rewritten = true;
    }
    return out;
}

void ResetDib(StoredDataRecord& r) {
    // Also clears the date flag; the "Value" box stays as it was.
    SetDataFieldIndex(r, kDrNone);
    r.FunctionField = 0;
    r.UnitNumber = 0;
    r.TariffNumber = 0;
    r.StorageNumber = 0;
}

void ResetVib(StoredDataRecord& r) {
    r.VIFFBSetting = kVifPrimary;
    r.VIFStandard = 0;
    r.VIFFB = 0;
    r.VIFFD = 0;
    for (int k = 0; k < kVifeCount; ++k) {
        r.VIFE[k] = 0;
        r.VIFEOn[k] = 0;
    }
}

StoredDataRecord NewDataRecord() {
    StoredDataRecord r;
    ResetDib(r);
    ResetVib(r);
    SetValueChecked(r, true);
    return r;
}

bool AddDataRecord(DataRecordSet& set) {
    // The clamped Count is written back, so the set is repaired even when the call returns false.
    set.Count = std::clamp(set.Count, 1, kDataRecordsPerSet);
    if (set.Count >= kDataRecordsPerSet) return false;
    set.Records[set.Count] = NewDataRecord();
    ++set.Count;
    return true;
}

bool RemoveDataRecord(DataRecordSet& set, int index) {
    set.Count = std::clamp(set.Count, 1, kDataRecordsPerSet);
    // At least one record always stays.
    if (set.Count < 2 || index < 0 || index >= set.Count) return false;
    // Moves the records after index down one place; the cleared last slot keeps unused slots at
    // their defaults.
    std::move(set.Records + index + 1, set.Records + kDataRecordsPerSet, set.Records + index);
    set.Records[kDataRecordsPerSet - 1] = StoredDataRecord{};
    --set.Count;
    return true;
}

} // namespace quarn
