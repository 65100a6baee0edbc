// A list column as the tables declare it: header, alignment and a sample text
// that sets its default width.
#pragma once

namespace quarn {

enum class ColumnAlign { Left, Right, Center };

struct ColumnInfo {
    const char* Header;
    ColumnAlign Align;
    const char* WidthSample; // default width: text width of the sample + Extra
    int Extra;
};

} // namespace quarn
