/*
 * Builds the progress and end texts of a slave search and collects the search's finds.
 * SearchFinds::Add stores each entry cut at its seventh blank, or whole when it has fewer blanks.
 */
#include "slaves/SearchProgress.h"

namespace quarn {

namespace {

// At this address the progress text shows the selection pattern; at any other it shows the address
// number.
constexpr int kSecondaryAddress = 253;

// Only exactly 1 is singular: 0 gives "0 slaves".
std::string Slaves(int found) {
    return std::to_string(found) + (found == 1 ? " slave" : " slaves");
}

} // namespace

// For example, address 5 with 1 found gives "Slave search: address 5, 1 slave found so far". For
// address 253, customer fields replace the identity fields whenever CustomerSelect() holds.
std::string SearchProgressText(int address, const SelectionFields& pattern, int found) {
    std::string where;
    if (address != kSecondaryAddress) {
        where = "address " + std::to_string(address);
    } else if (pattern.CustomerSelect()) {
        where = "pattern";
        if (pattern.customerAddressChecked) where += " " + pattern.customerAddress;
        if (pattern.customerNumberChecked) where += " " + pattern.customerNumber;
    } else {
        where = "pattern " + pattern.id + " " + pattern.manufacturer + " " + pattern.generation +
                " " + pattern.medium;
        if (pattern.fabricationChecked) where += " " + pattern.fabrication;
    }
    return "Slave search: " + where + ", " + Slaves(found) + " found so far";
}

std::string SearchEndText(int found, bool stoppedByBreak) {
    return std::string(stoppedByBreak ? "Slave search stopped by Break: "
                                      : "Slave search finished: ") +
           Slaves(found) + " found";
}

// Each pass searches from just past the previous blank, so after seven passes end is the seventh
// blank. For example, "01 02 03 04 05 06 07 08" is stored as "01 02 03 04 05 06 07".
void SearchFinds::Add(const std::string& entry) {
    size_t end = 0;
    for (int token = 0; token < 7 && end != std::string::npos; ++token)
        end = entry.find(' ', end == 0 ? 0 : end + 1);
    slaves_.insert(entry.substr(0, end));
}

} // namespace quarn
