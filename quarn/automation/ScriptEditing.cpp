#include "automation/ScriptEditing.h"

#include "base/HexInput.h"
#include "base/TextBasics.h"
#include "request/DataFieldFormat.h"

#include <algorithm>

namespace quarn {

int InsertAfterRow(const std::vector<int>& selectedRows) {
    if (selectedRows.empty()) return -1;
    return *std::min_element(selectedRows.begin(), selectedRows.end());
}

int InsertedRow(int afterRow, int sizeBefore) {
    return afterRow >= 0 && afterRow <= sizeBefore - 2 ? afterRow + 1 : sizeBefore;
}

ComposedData ComposeDataArea(const DataArea& area) {
    ComposedData out;
    if (area.command) {
        out.userData = ComposeCommandUserData(*area.command, area.dataText, &out.shownData);
        if (!area.command->HasDataFormat()) out.shownData = std::string(Trim(area.dataText));
        out.text = CommandStepText(*area.command, out.shownData);
        out.shownCi = area.command->ci;
    } else {
        // The CI field reads like the main window's: an empty field is 00h.
        uint8_t ci = 0;
        if (!ReadHexPair(Trim(area.ciText), ci)) ci = 0;
        out.shownCi = HexByte(ci);
        // The data field's byte limit counts the data only, as in the main window.
        std::vector<uint8_t> data;
        out.shownData = ParseDataField(area.format, area.dataText, data);
        out.userData.push_back(ci);
        out.userData.insert(out.userData.end(), data.begin(), data.end());
    }
    if (!out.userData.empty()) out.rawData.assign(out.userData.begin() + 1, out.userData.end());
    return out;
}

} // namespace quarn
