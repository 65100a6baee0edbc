// What reading or writing one of the automation files (scripts, command
// lists) found wrong, in words a user can act on: the file, the line, and what
// the program did about it. The readers stay lenient (a bad line never stops
// the rest of the file), so the report is the only place a damaged file shows.
#pragma once

#include <string>
#include <vector>

namespace quarn {

// One line the reader could not use as it stood.
struct LineProblem {
    std::string file; // path as opened (or the name given to a text reader)
    int line = 0;     // 1-based; CR LF, a lone CR and a lone LF each end one line
    std::string what; // what is wrong and what happened ("... ; line skipped")
};

// Line problems a report lists one by one; a file of nothing but damaged
// lines (a wrong pick, a binary file) would otherwise take a report line
// for each of its millions of lines. The rest are only counted.
inline constexpr int kMaxLineProblems = 100;

struct FileReport {
    bool ok = false;   // the file was read (or written); lines may still be listed below
    std::string path;  // the file's full path
    std::string error; // when !ok: the reason, e.g. "No such file or directory"
    std::vector<LineProblem> lines;
    long long moreProblems = 0; // problems beyond kMaxLineProblems, not listed

    // Lists a line problem, or only counts it once the list is full.
    void Add(const std::string& file, int line, std::string what);

    // "<path>: <error>" for a file-level failure, then "<file>, line <n>: <what>"
    // per line problem, one per text line, and how many more there were;
    // empty when there is nothing to say.
    std::string Text() const;
};

} // namespace quarn
