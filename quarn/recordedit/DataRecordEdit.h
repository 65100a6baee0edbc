// The data record editor's logic without widgets: how the fields of one
// StoredDataRecord become its DIB, VIB and value bytes, how typed bytes are
// read back into the fields, and how the records of a set are joined into
// the text the caller sends or answers with.
#pragma once

#include "config/StoredDataRecord.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// Items of the "Data Field" list, in order. 0 … 14 are the DIF's data field
// code itself; the four special ones are a whole DIF of their own.
enum DataRecordField : int {
    kDrNone = 0,
    kDrI1 = 1,
    kDrI2 = 2,
    kDrI3 = 3,
    kDrI4 = 4,
    kDrR4 = 5,
    kDrI6 = 6,
    kDrI8 = 7,
    kDrSelection = 8,
    kDrB2 = 9,
    kDrB4 = 10,
    kDrB6 = 11,
    kDrB8 = 12,
    kDrVariable = 13,
    kDrB12 = 14,
    kDrSpecial1 = 15, // DIF 0Fh
    kDrDateTime = 16, // DIF code 4, value typed as date and time (type F)
    kDrDate = 17,     // DIF code 2, value typed as date (type G)
    kDrSpecial2 = 18, // DIF 1Fh
    kDrIdle = 19,     // DIF 2Fh
    kDrGlobal = 20,   // DIF 7Fh
    kDataRecordFieldCount
};
extern const char* const kDataRecordFieldNames[kDataRecordFieldCount];
extern const char* const kDataRecordFunctionNames[4];

// The three VIF tables ("VIFFBSetting").
enum VifTable : int { kVifPrimary = 0, kVifTableFB = 1, kVifTableFD = 2 };

// Bit 31 of ValueOn: the stored data field 4 or 2 was chosen as "D+T" or "DAT".
inline constexpr uint32_t kValueOnDateFlag = 0x80000000u;
inline constexpr int kVifeCount = 10;
inline constexpr uint32_t kMaxSubunit = 1023;
inline constexpr uint32_t kMaxTariff = 0xFFFFF;
inline constexpr uint64_t kMaxStorage = (uint64_t{1} << 41) - 1;

// An index above 4 (or below 0) is set 0.
constexpr int DataRecordSetIndex(int index) {
    return index >= 0 && index < kDataRecordSetCount ? index : 0;
}

// The data field as the list shows it (0 … 20); anything unknown is "None".
int DataFieldIndex(const StoredDataRecord& r);
void SetDataFieldIndex(StoredDataRecord& r, int index);
// "Sp1", "Sp2", "Idle" and "Glob.": the record is that one byte.
bool IsSpecialDataField(int index);
bool ValueChecked(const StoredDataRecord& r);
void SetValueChecked(StoredDataRecord& r, bool on);

// Coordinates as the editor uses them: 0 when the stored number is outside
// its range.
int FunctionOf(const StoredDataRecord& r);
uint32_t SubunitOf(const StoredDataRecord& r);
uint32_t TariffOf(const StoredDataRecord& r);
uint64_t StorageOf(const StoredDataRecord& r);

// VIF table in use (a new record's -1 is the primary table) and its code.
int VifTableOf(const StoredDataRecord& r);
int VifCodeOf(const StoredDataRecord& r);
void SetVifCode(StoredDataRecord& r, int code);
// Primary, FB, FD, primary: the "&VIF" button.
void CycleVifTable(StoredDataRecord& r);
// The plain-text VIF 7Ch and the manufacturer VIF 7Fh take no VIFEs.
bool VifTakesVifes(const StoredDataRecord& r);
// Box k (0 … 9) may be ticked: the boxes before it are ticked and none of
// their VIFEs ends the chain with 7Fh.
bool VifeBoxEnabled(const StoredDataRecord& r, int k);
// VIFEs that go on the wire: the ticked boxes from the first on, while enabled.
int VifeChainLength(const StoredDataRecord& r);
// Ticks or clears box k; clearing clears every later box too. A chain ended
// by a 7Fh VIFE loses the boxes after it.
void SetVifeChecked(StoredDataRecord& r, int k, bool on);
void SetVifeCode(StoredDataRecord& r, int k, int code);

std::vector<uint8_t> DibBytes(const StoredDataRecord& r);
std::vector<uint8_t> VibBytes(const StoredDataRecord& r);

// The value typed for a data field, as bytes and as the text the field
// shows afterwards. rewritten: the shown text differs from the input
// (corrected, clamped or re-formatted).
struct DataRecordValue {
    std::vector<uint8_t> bytes;
    std::string shown;
    bool rewritten = false;
};
DataRecordValue ConvertDataRecordValue(int fieldIndex, std::string_view text);
// Value bytes of the record: none unless "Value" is ticked and the data
// field carries data.
std::vector<uint8_t> ValueBytes(const StoredDataRecord& r);
// Rewrites the stored value text with what is actually used.
void NormaliseValueText(StoredDataRecord& r);

// The typed text of a hex field: hex digits only, upper case, a blank after
// every two, an odd last digit completed with 0.
std::string NormaliseHexText(std::string_view text);
std::vector<uint8_t> HexTextBytes(std::string_view text);

// DIB, then (except for a special DIF) VIB, then the value bytes.
std::string RecordText(const StoredDataRecord& r);
// The records in use in tab order; a record whose text would make the total
// reach 2000 characters is left out.
std::string JoinRecordTexts(const DataRecordSet& set);

// Typed bytes read back into the record's fields. The DIB keeps "D+T" or
// "DAT" when the data field code still fits it.
void ReadDibBytes(const std::vector<uint8_t>& dib, StoredDataRecord& r);
void ReadVibBytes(const std::vector<uint8_t>& vib, StoredDataRecord& r);
// A DIB followed by its VIB (a command's record) into the fields; the value
// is switched off.
void ReadRecordText(std::string_view text, StoredDataRecord& r);

// A coordinate field's text: digits only; above the limit the limit.
struct CoordinateText {
    std::string text;
    uint64_t value = 0;
    bool rewritten = false;
};
CoordinateText LimitCoordinateText(std::string_view text, uint64_t limit);

// "Reset" of the DIB and of the VIB; a new record is both, with "Value" on.
void ResetDib(StoredDataRecord& r);
void ResetVib(StoredDataRecord& r);
StoredDataRecord NewDataRecord();
// "&New DR" (false when ten exist) and "Re&move DR" (false when one is left).
bool AddDataRecord(DataRecordSet& set);
bool RemoveDataRecord(DataRecordSet& set, int index);

} // namespace quarn
