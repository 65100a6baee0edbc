// How the cells of an exported list become workbook cells, column by column.
// A column that holds hexadecimal by nature (C, A and CI fields, IDs,
// manufacturer, generation, medium, VIB, raw bytes) is text in every row,
// so that "72" and "0A" look alike and "00014527" keeps its zeros; a value
// column is a number wherever it holds a decimal number; any other column
// is a number only where it holds a plain decimal (IsNumericCell).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn {

enum class ColumnKind { Plain, Text, Value };

// The kind of a column by its title. A title "A / B" names two columns in
// one: A on the lines that begin with a text (requests and answers), B on
// the lines that begin empty (the data records under an answer).
ColumnKind ColumnKindOf(std::string_view title, bool recordLine);

// The column kinds of one export, from its first line (the titles). Cells
// beyond the last title (raw bytes run on) take the last title's kind.
class ColumnKinds {
  public:
    ColumnKinds() = default;
    explicit ColumnKinds(std::string_view titleLine);
    ColumnKind Of(size_t column, bool recordLine) const;

  private:
    std::vector<std::string> titles_;
};

// Whether `cell` of `column` on a line (record line: its first cell is
// empty) becomes a numeric cell, and its value.
bool IsNumericCellOf(const ColumnKinds& kinds, size_t column, bool recordLine,
                     std::string_view cell, double* value = nullptr);

} // namespace quarn
