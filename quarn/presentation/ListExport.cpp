/*
 * Walks columnCount columns over the titles and over each row, cutting titles at 199 bytes and
 * trimmed cells at 1023; a count of zero or less gives no columns, only empty lines.
 */
#include "presentation/ListExport.h"

#include "base/TextBasics.h"

namespace quarn {

std::string ListExportText(const std::vector<std::string>& titles,
                           const std::vector<std::vector<std::string>>& rows, int columnCount) {
    const size_t columns = columnCount > 0 ? static_cast<size_t>(columnCount) : 0;
    std::string out;
    out.reserve((rows.size() + 10) * 64);
    for (size_t c = 0; c < columns; ++c) {
        if (c) out += '\t';
        if (c < titles.size()) out += CutUtf8(titles[c], 199);
    }
    out += "\r\n";
    for (const std::vector<std::string>& row : rows) {
        for (size_t c = 0; c < columns; ++c) {
            if (c) out += '\t';
            if (c < row.size()) out += CutUtf8(Trim(row[c]), 1023);
        }
        out += "\r\n";
    }
    // Drops the final CR LF; the header line always adds one, so at least two bytes are there.
    out.resize(out.size() - 2);
    return out;
}

} // namespace quarn
