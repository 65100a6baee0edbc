// Script file text through the .MBS reader: any bytes give steps without
// harm, every step gives its list row, and what the program writes it reads
// back without a complaint and writes again byte for byte.
#include "automation/PelkaScript.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    quarn::PelkaScript script;
    const quarn::FileReport first = script.Read(text, "fuzz.MBS");
    (void)first.Text();
    for (const quarn::ScriptStepRow& row : script.Rows())
        if (row.type.empty()) __builtin_trap();
    for (const quarn::ScriptStep& step : script.Steps())
        if (step.data && (step.data->bytes.size() > quarn::kStepMaxBytes ||
                          step.data->text.find_first_of("|\r\n") != std::string::npos))
            __builtin_trap();

    const std::string written = script.FileText();
    quarn::PelkaScript again;
    const quarn::FileReport second = again.Read(written, "fuzz.MBS");
    if (again.Size() != script.Size()) __builtin_trap();
    for (const quarn::LineProblem& p : second.lines)
        if (p.what.find("skipped") != std::string::npos || p.what.find("cut") != std::string::npos)
            __builtin_trap();
    if (again.FileText() != written) __builtin_trap();
    const auto rows = script.Rows(), rowsAgain = again.Rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].description != rowsAgain[i].description || rows[i].data != rowsAgain[i].data ||
            rows[i].addr != rowsAgain[i].addr)
            __builtin_trap();
    return 0;
}
