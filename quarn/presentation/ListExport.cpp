#include "presentation/ListExport.h"

#include "base/TextBasics.h"

namespace quarn {

std::string CutUtf8(const std::string& s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    size_t end = maxBytes;
    // Back over continuation bytes to the start of the character that does
    // not fit whole.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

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
            if (c < row.size()) out += CutUtf8(std::string(Trim(row[c])), 1023);
        }
        out += "\r\n";
    }
    out.resize(out.size() - 2);
    return out;
}

} // namespace quarn
