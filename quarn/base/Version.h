#pragma once
namespace quarn {
// Program name and version shown in the title bar and "About".
const char* ProgramName();
const char* ProgramVersion();
} // namespace quarn
