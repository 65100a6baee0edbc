// Texts of one decoded answer: the answer line of the transmission list and the
// rows of the data record list. Plain text only; the window wraps the row
// model in its own table model.
#pragma once

#include "base/ColumnInfo.h"
#include "base/TextBasics.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class MBTelegram;

namespace quarn {

// ---------------------------------------------------------------------------
// Data record list
// ---------------------------------------------------------------------------

enum RecordColumn : int {
    RecordColumnUnit = 0,
    RecordColumnTariff = 1,
    RecordColumnStorage = 2,
    RecordColumnData = 3,
    RecordColumnValue = 4,
    RecordColumnFunction = 5,
    RecordColumnVIB = 6,
    RecordColumnCount = 7,
};

// The seven columns of the data record list (main window and Show Buffers).
extern const std::array<ColumnInfo, RecordColumnCount> RecordColumns;

// The five columns of the transmission list.
enum TransmissionColumn : int {
    TransmissionColumnNumber = 0, // "Count"
    TransmissionColumnTime = 1,
    TransmissionColumnRC = 2,
    TransmissionColumnRequest = 3,
    TransmissionColumnAnswer = 4,
    TransmissionColumnCount = 5,
};
extern const std::array<ColumnInfo, TransmissionColumnCount> TransmissionColumns;

// The script-step list: "Count", "Type", "Addr.", "Description", "Data".
inline constexpr int ScriptColumnCount = 5;
extern const std::array<ColumnInfo, ScriptColumnCount> ScriptColumns;

// One row of the data record list.
struct RecordRow {
    std::array<std::string, RecordColumnCount> Cells;
    // Index of the record in MBTelegram::Records this row shows.
    int32_t Record = -1;
    // 0: the record's own row; n > 0: the n-th continuation row of a long hex dump.
    int32_t DumpRow = 0;
};

// What FormatAnswer hands to the slave list for every identified long-frame
// answer. structureFlag: 1 variable, 0 fixed (or unclassified) structure.
class SlaveListSink {
  public:
    virtual ~SlaveListSink() = default;
    virtual void AddSlave(int structureFlag, int address, uint32_t id, uint16_t manufacturer,
                          int version, int medium, const char* customerLocation,
                          const char* customerNumber, const char* fabricationNumber) = 0;
};

// Builds the answer line of a decoded telegram into answerLine and refills rows
// (rows keep their string capacity between calls). With a sink, long-frame
// answers of a data structure are passed to the slave list.
void FormatAnswer(SlaveListSink* slaveList, MBTelegram& telegram, std::string& answerLine,
                  std::vector<RecordRow>& rows);

// The pieces of FormatAnswer. PassToSlaveList hands a long-frame answer of
// a data structure to the slave list (nothing without a sink).
void PassToSlaveList(SlaveListSink* slaveList, const MBTelegram& telegram);
void FormatAnswerLine(const MBTelegram& telegram, std::string& answerLine);
// The error text of a reception that brought no answer: its line-error bits,
// with the bytes named when they were no answer ("unexpected byte 15h ERROR").
std::string ReceptionErrorText(const MBTelegram& telegram);
void FormatRecordRows(MBTelegram& telegram, std::vector<RecordRow>& rows);

// "Inst.", "Max.", "Min.", "Err.", else "Unkn.".
const char* FunctionName(int function);

// Width of each record column: the sample width + Extra, widened by every
// cell to its text width + 15 (the value column + 60). textWidth measures a
// text in the list's font.
std::array<int, RecordColumnCount>
RecordColumnWidths(const std::vector<RecordRow>& rows,
                   const std::function<int(std::string_view)>& textWidth);

// Default widths of the transmission list (settings may override them).
std::array<int, TransmissionColumnCount>
TransmissionColumnWidths(const std::function<int(std::string_view)>& textWidth);
// Default widths of the script-step list's columns.
std::array<int, ScriptColumnCount>
ScriptColumnWidths(const std::function<int(std::string_view)>& textWidth);

// Column 0 of a transmission-list line: the line number preceded by 10, 8,
// 6, 4 or 2 blanks for 1 to 5 digits, none from 6 digits on.
std::string LineNumberText(int64_t lineNumber);

} // namespace quarn
