// Where the settings file and the program's files live, and what the user is
// told about the settings file.
#pragma once

#include <string>

class QWidget;

namespace quarn {

// The user's configuration folder for the program + "quarn.INI"; the folder is
// created (mode 0700) when missing. Needs the QCoreApplication to exist.
std::string DefaultSettingsPath();
// The program's directory (scripts, command lists, repeater lists): the
// user's data folder for the program, created when missing.
std::string ProgramDataDirectory();
// Where scripts/run.sh keeps the link to the virtual bus (mbus-sim --link):
// "ttyMBUS-sim" in the program's directory.
std::string VirtualBusLink();

// A message of LoadSettingsAtStart / SaveSettingsAtExit (config/Settings.h) in
// a warning box over parent, captioned with the program's name; nothing for
// an empty text.
void ShowSettingsMessage(QWidget* parent, const std::string& text);

} // namespace quarn
