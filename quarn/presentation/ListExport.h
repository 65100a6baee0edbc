// The text a list leaves the program as ("Copy All", "Copy Selection" of the
// lists): the column titles, then one line per list line, fields separated
// by TAB, lines by CR LF, no CR LF after the last line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quarn {

// Text of this many bytes or more does not go to the clipboard; the user is
// offered a file instead.
inline constexpr size_t kClipboardLimit = 65536;

// Header line of the first columnCount titles (each cut to 199 bytes), then
// one line per row of its first columnCount cells, each trimmed of blanks at
// both ends and cut to 1023 bytes (never inside a UTF-8 character). A row
// with fewer cells gets empty ones.
std::string ListExportText(const std::vector<std::string>& titles,
                           const std::vector<std::vector<std::string>>& rows, int columnCount);

} // namespace quarn
