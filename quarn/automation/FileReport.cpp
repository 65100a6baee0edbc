#include "automation/FileReport.h"

namespace quarn {

std::string FileReport::Text() const {
    std::string out;
    if (!ok) out += (path.empty() ? std::string("(no file)") : path) + ": " + error + "\n";
    for (const LineProblem& p : lines)
        out += p.file + ", line " + std::to_string(p.line) + ": " + p.what + "\n";
    return out;
}

} // namespace quarn
