// Where the save dialogs of the exports open: the folder the user saved to
// last in this run, else their documents folder, else their home folder -
// never the program's hidden data folder, where nobody finds a file again.
#pragma once

#include <QString>

namespace quarn {

QString ExportFolder();
// Remembers the folder of a file just saved for the next export.
void RememberExportFolder(const QString& savedFile);

} // namespace quarn
