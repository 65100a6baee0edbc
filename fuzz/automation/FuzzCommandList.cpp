// Command-list text through the .MBL reader: any bytes give entries without
// harm, and the editor's rows written and read again give the same rows and
// the same file. The editor's field rules take the same bytes.
#include "automation/CommandList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Builds one editor row per parsed entry, in input order, so rows[i] and back[i] can be compared
// position by position.
std::vector<quarn::CommandListRow> Rows(const std::vector<quarn::CommandListEntry>& entries) {
    std::vector<quarn::CommandListRow> rows;
    for (const quarn::CommandListEntry& e : entries)
        rows.push_back(quarn::RowOf(e));
    return rows;
}

// Compares only these four fields; any other row members are left out of the round-trip check.
bool Same(const quarn::CommandListRow& a, const quarn::CommandListRow& b) {
    return a.description == b.description && a.ci == b.ci && a.dibVib == b.dibVib &&
           a.value == b.value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    quarn::FileReport report;
    const auto entries = quarn::ReadCommandListText(text, "fuzz.MBL", &report);
    (void)report.Text();
    for (const quarn::CommandListEntry& e : entries) {
        // Whatever the input, each entry keeps its record within kCommandMaxRecordBytes and its ci
        // to at most two characters.
        if (e.record.size() > quarn::kCommandMaxRecordBytes || e.ci.size() > 2) __builtin_trap();
        (void)quarn::ChooseCommand(e);
        (void)quarn::ComposeCommandUserData(e, text.substr(0, 64));
    }
    const auto rows = Rows(entries);
    const std::string written = quarn::CommandListFileText(rows);
    quarn::FileReport second;
    const auto back = Rows(quarn::ReadCommandListText(written, "fuzz.MBL", &second));
    // The written text must read back to as many rows, with no line reported in the second report.
    if (back.size() != rows.size() || !second.lines.empty()) __builtin_trap();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!Same(rows[i], back[i])) __builtin_trap();
    // Writing the reread rows must give the first file byte for byte.
    if (quarn::CommandListFileText(back) != written) __builtin_trap();

    const std::string dibVib = quarn::NormalizeDibVibText(text);
    // Normalizing its own output changes nothing.
    if (quarn::NormalizeDibVibText(dibVib) != dibVib) __builtin_trap();
    const std::string ci = quarn::NormalizeCiText(text);
    // The ci rule also caps its output at ten characters.
    if (ci.size() > 10 || quarn::NormalizeCiText(ci) != ci) __builtin_trap();
    return 0;
}
