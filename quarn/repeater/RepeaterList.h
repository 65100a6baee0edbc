// The CPU repeater's slave list as the list window edits it: the six column
// texts of a row, the rules that tidy the edit fields, the .MBC file, the
// repeater file that "&Write" sends, and the rows of a list the repeater
// sent. Nothing here knows a widget.
#pragma once

#include "automation/FileReport.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

enum class SlaveLayout; // slaves/SlaveList.h

inline constexpr int kRepeaterColumns = 6;
// PAdr, DeviceID, Man, Ge, Medium, Baud.
using RepeaterRow = std::array<std::string, kRepeaterColumns>;

const std::array<const char*, kRepeaterColumns>& RepeaterHeaders();

// Two characters give one byte (high digit first), a character that is not
// a hexadecimal digit counting as F; one character gives its digit; an
// empty text 0.
uint8_t RepeaterHexPair(const std::string& text);

// The edit fields as they are rewritten when they lose the focus.
std::string NormalizeRepeaterAddress(const std::string& text); // "300" -> "255", "-4" -> "0"
std::string NormalizeRepeaterId(const std::string& text);      // "12" -> "12FFFFFF"
std::string NormalizeRepeaterMan(const std::string& text);     // trimmed, upper case
std::string NormalizeRepeaterVersion(const std::string& text); // one hex pair

// The edit row: four texts and the indexes of the medium and baud boxes.
struct RepeaterFields {
    std::string address = "0";
    std::string id;
    std::string man;
    std::string version = "00";
    int medium = 0; // 0 ... 1Fh
    int baud = 0;   // 0 ... 5
};
// The row "&Add" and "&Update" make of the (already tidied) fields.
RepeaterRow RepeaterRowOf(const RepeaterFields& fields);
// What clicking a row puts into the edit fields (medium at most 1Fh, baud
// index at most 5).
RepeaterFields RepeaterFieldsOf(const RepeaterRow& row);

// The 32 entries of the medium box ("04     Heat", names in the library's
// current language) and the six of the baud box.
std::vector<std::string> RepeaterMediumTexts();
std::vector<std::string> RepeaterBaudTexts();

// --- the repeater file ---
inline constexpr size_t kRepeaterRecordSize = 16;
inline constexpr int kRecordsPerBlock = 64;
// The most rows one transfer carries: the block number is one byte and 0
// belongs to the file-name block, so 255 data blocks of 64 records.
inline constexpr size_t kRepeaterMaxRows = 255 * kRecordsPerBlock;
// One row as the repeater stores it.
std::array<uint8_t, kRepeaterRecordSize> RepeaterRecord(const RepeaterRow& row);
// The YMODEM packets of "slavlist.pmz" in sending order: block 0, the data
// blocks, EOT, the empty block 0 and the end mark {FFh}, which is not sent.
std::vector<std::vector<uint8_t>> RepeaterFilePackets(const std::vector<RepeaterRow>& rows);
uint16_t XmodemCrc16(const uint8_t* data, size_t size);

// --- .MBC files: the six texts tab-separated, lines ended by CR LF ---
std::string RepeaterListText(const std::vector<RepeaterRow>& rows);
// Why a row of a file cannot go into the list ("" when it can): it must be
// a row the edit row could have made, since it would be written to the
// repeater as it stands. PAdr a decimal 0 ... 255 (blanks around it kept),
// DeviceID 8 hexadecimal digits, Man up to three letters, Ge a hex pair,
// Medium a hex pair up to 1Fh (the medium box), Baud one digit 0 ... 5.
std::string RepeaterRowProblem(const RepeaterRow& row);
// The rows of a file's text; every line that is not a usable row is left
// out and listed with its number and the reason, and rows beyond
// kRepeaterMaxRows are not read. Empty lines are skipped silently.
FileReport ReadRepeaterList(std::string_view text, const std::string& fileName,
                            std::vector<RepeaterRow>& rows);
// Reads the file (at most the program's file limit); !ok with the reason when
// it cannot be read, rows then untouched.
FileReport LoadRepeaterList(const std::string& path, std::vector<RepeaterRow>& rows);
// Replaces the file by the list's text (never a part of it); !ok with the
// reason.
FileReport SaveRepeaterList(const std::string& path, const std::vector<RepeaterRow>& rows);

// The rows of a list the repeater sent: text is the library's converted
// list (51 characters per slave), received the answer as it arrived (its
// baud-rate characters are taken from there). The answer's entries are found
// from its start byte on, as the library found them, so an answer that lost
// some of its leading 1Bh bytes on the line still gives every row its own
// baud rate.
std::vector<RepeaterRow> RepeaterRowsOfAnswer(const std::string& text, const uint8_t* received,
                                              size_t receivedSize);

// "&Get": the rows of the main window's slave-list entries (item 0 is not a
// slave and is left out), each read by the layout the list is kept in.
std::vector<RepeaterRow> RepeaterRowsOfSlaveEntries(const std::vector<std::string>& entries,
                                                    SlaveLayout layout);

} // namespace quarn
