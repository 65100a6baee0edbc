// File plumbing shared by the script and command-list files: whole-file
// reading with the reason of a failure, replacing a file without losing it,
// finding a name under either case of its extension, and the lenient number
// and text rules both readers use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::automation_files {

// Files beyond this are not automation files; refusing them keeps a wrong
// pick (a disk image named *.MBS) from taking the memory.
inline constexpr long long kMaxFileBytes = 64 * 1024 * 1024;

// Reads the whole file; false with the reason (strerror text or ours).
bool ReadWholeFile(const std::string& path, std::string& text, std::string& why);
// Writes text to a temporary file beside path, flushes it and renames it over
// path; false with the reason, the old file untouched and no temporary left.
bool ReplaceFile(const std::string& path, std::string_view text, std::string& why);
// dir/name + upperExt when that exists, else dir/name + the lower-case
// extension when that exists, else dir/name + upperExt.
std::string FindFile(const std::string& dir, const std::string& name, std::string_view upperExt);
// Names of the regular files in dir ending in upperExt or its lower case,
// without the extension, once each, sorted without regard to case.
std::vector<std::string> ListNames(const std::string& dir, std::string_view upperExt);

// The classic atoi reading: leading blanks, an optional sign, decimal digits
// up to the first other character (none gives 0); clamped to 32 bits.
int32_t ReadDecimal(std::string_view text);

} // namespace quarn::automation_files
