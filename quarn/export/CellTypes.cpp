/*
 * Decides, from a column's title, whether a spreadsheet cell may be written as a number.
 * ColumnKindOf normalises a title and sorts it into Text (never numeric), Value (numeric, read
 * through the leading-zero form) or Plain (the default test). ColumnKinds splits a tab-separated
 * title line once, and IsNumericCellOf looks up the kind for each cell before testing it.
 */
#include "export/CellTypes.h"

#include "base/TextBasics.h"
#include "export/SpreadsheetFile.h"

#include <algorithm>
#include <cctype>

namespace quarn {

namespace {

// Lower case, without blanks at the ends and a closing dot: "Gen." is "gen".
std::string Normal(std::string_view title) {
    // Trimmed again after the dot is removed; for example, " Gen . " becomes "Gen ", then "Gen",
    // then "gen".
    title = Trim(title);
    if (!title.empty() && title.back() == '.') title.remove_suffix(1);
    std::string s(Trim(title));
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

ColumnKind ColumnKindOf(std::string_view title, bool recordLine) {
    const size_t slash = title.find(" / ");
    // A title like "C / CI" gives "CI" for record lines and "C" otherwise.
    if (slash != std::string_view::npos)
        title = recordLine ? title.substr(slash + 3) : title.substr(0, slash);
    const std::string t = Normal(title);
    // The byte lists of the buffer window are titled by the digit 0 ... F.
    if (t.size() == 1 && HexDigitValue(t[0]) >= 0) return ColumnKind::Text;
    static const char* const kText[] = {
        "c",           "a",          "adr",           "ci",          "ci-field",
        "id",          "deviceid",   "device id",     "man",         "gen",
        "ge",          "medium",     "vib",           "dib+vib",     "data (hex)",
        "status",      "signature",  "t.-count",      "data-r",      "fab.-num",
        "custom-addr", "custom-num", "customer-addr", "customer-num"};
    static const char* const kValue[] = {"value",  "data (dec)", "count", "unit",
                                         "tariff", "storage",    "rc"};
    for (const char* name : kText)
        if (t == name) return ColumnKind::Text;
    for (const char* name : kValue)
        if (t == name) return ColumnKind::Value;
    // Titles that are in neither list fall back to the plain test.
    return ColumnKind::Plain;
}

ColumnKinds::ColumnKinds(std::string_view titleLine) {
    size_t start = 0;
    // Splits on tabs, keeping empty titles; for example, "C\tA\t" gives "C", "A" and "".
    for (;;) {
        const size_t tab = titleLine.find('\t', start);
        titles_.emplace_back(
            titleLine.substr(start, tab == titleLine.npos ? titleLine.npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
}

ColumnKind ColumnKinds::Of(size_t column, bool recordLine) const {
    if (titles_.empty()) return ColumnKind::Plain;
    // Columns past the last title use the last title; for example, with 3 titles, column 10 is
    // judged by title 2.
    return ColumnKindOf(titles_[std::min(column, titles_.size() - 1)], recordLine);
}

bool IsNumericCellOf(const ColumnKinds& kinds, size_t column, bool recordLine,
                     std::string_view cell, double* value) {
    switch (kinds.Of(column, recordLine)) {
    case ColumnKind::Text:
        return false;
    case ColumnKind::Value:
        // A meter reading "00014527" is the number 14527.
        return IsNumericCell(cell, value, true);
    case ColumnKind::Plain:
        break;
    }
    return IsNumericCell(cell, value);
}

} // namespace quarn
