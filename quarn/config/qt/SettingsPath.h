// Where the settings file and the program's files live.
#pragma once

#include <string>

namespace quarn {

// The user's configuration folder for the program + "quarn.INI"; the folder is
// created (mode 0700) when missing. Needs the QCoreApplication to exist.
std::string DefaultSettingsPath();
// The program's directory (scripts, command lists, repeater lists): the
// user's data folder for the program, created when missing.
std::string ProgramDataDirectory();

} // namespace quarn
