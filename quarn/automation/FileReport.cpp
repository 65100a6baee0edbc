/*
 * Collects a FileReport's line problems, listing up to kMaxLineProblems and only counting the
 * rest, and renders the whole report as text for the user.
 */
#include "automation/FileReport.h"

namespace quarn {

std::string FileReport::Text() const {
    std::string out;
    if (!ok) out += (path.empty() ? std::string("(no file)") : path) + ": " + error + "\n";
    for (const LineProblem& p : lines)
        out += p.file + ", line " + std::to_string(p.line) + ": " + p.what + "\n";
    // One unlisted problem gives "... and 1 more line with problems".
    if (moreProblems > 0)
        out += "... and " + std::to_string(moreProblems) + " more " +
               (moreProblems == 1 ? "line" : "lines") + " with problems\n";
    return out;
}

void FileReport::Add(const std::string& file, int line, std::string what) {
    if (static_cast<int>(lines.size()) < kMaxLineProblems)
        lines.push_back({file, line, std::move(what)});
    else
        ++moreProblems;
}

} // namespace quarn
