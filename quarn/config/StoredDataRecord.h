// The five sets of prepared data records the data record editor works on
// (set 0 main window SND_UD, 1 command list editor, 2 script editor, 3 and 4
// slave values). Field names are the settings keys.
#pragma once

#include <cstdint>
#include <string>

namespace quarn {

inline constexpr int kDataRecordSetCount = 5;
inline constexpr int kDataRecordsPerSet = 10;
inline constexpr int kDataRecordSetTextChars = 2000;

struct StoredDataRecord {
    int32_t DataField = 0;      // index 0 … 20 of the data field list
    int32_t FunctionField = 0;  // 0 Inst., 1 Max., 2 Min., 3 Err.
    int32_t UnitNumber = 0;     // subunit 0 … 1023
    int32_t TariffNumber = 0;   // 0 … 0xFFFFF
    uint64_t StorageNumber = 0; // 0 … 2^41 - 1; "StorageNumberL"/"StorageNumberH"
    int32_t VIFFBSetting = 0;   // 0 primary VIF, 1 table FB, 2 table FD, -1 new record
    int32_t VIFStandard = 0;    // selected rows 0 … 127 of the three VIF tables
    int32_t VIFFB = 0;
    int32_t VIFFD = 0;
    int32_t VIFE[10] = {};   // "VIFE0" … "VIFE9": rows 0 … 127
    int32_t VIFEOn[10] = {}; // "VIFEOn0" … "VIFEOn9": check boxes
    char Value[600] = "00 "; // the value as entered, zero-terminated
    int32_t ValueOn = 0;     // low byte "Value" check box; bit 31 data field chosen as D+T/DAT
};

struct DataRecordSet {
    StoredDataRecord Records[kDataRecordsPerSet];
    int32_t Count = 1; // records in use ("DRCount")
    // Combined hex text of the records in use; built by the editor, not stored
    // in the settings.
    std::string Text;
};

} // namespace quarn
