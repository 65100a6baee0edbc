// Exported list text as a spreadsheet workbook (.xlsx): one row per line, one
// cell per field. The desktop's spreadsheet program opens it where the
// exported text would otherwise have been pasted.
#pragma once

#include <string>
#include <string_view>

namespace quarn {

// Rows one sheet can hold; longer exports continue on further sheets, each
// beginning with the export's first line (its column titles) again.
inline constexpr int kSheetRowLimit = 1048576;
// Columns one sheet can hold.
inline constexpr int kSheetColumnLimit = 16384;
// Characters one cell can hold; longer texts are cut there.
inline constexpr size_t kCellCharacterLimit = 32767;

// Whether a list cell is a number, and its value. A cell is a number when the
// whole of it, without blanks at either end, is a plain decimal: an optional
// "-", then "0" or digits not starting with 0, then optionally "." and at
// least one digit; at most 15 digits in all, so the value is exact. Bus
// addresses such as "005", identification numbers such as "00012345",
// hexadecimal bytes, dates, and decimals with a comma stay text. With
// leadingZeros a value column's "00014527" is a number as well.
bool IsNumericCell(std::string_view cell, double* value = nullptr, bool leadingZeros = false);

// Writes text (fields separated by TAB, lines by CR LF) as a workbook at
// path, each cell typed by its column (export/CellTypes.h). Returns "" on
// success, else the reason the workbook could not be written.
std::string WriteSpreadsheetFile(const std::string& path, std::string_view text);

} // namespace quarn
