/*
 * Picks the folder an export save dialog opens in: the folder remembered last in this process if
 * it still exists, else the documents folder, else home.
 */
#include "export/qt/ExportFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace quarn {

namespace {

QString LastFolder;

} // namespace

QString ExportFolder() {
    // isDir also rejects a remembered folder that was removed or renamed since the last save.
    if (!LastFolder.isEmpty() && QFileInfo(LastFolder).isDir()) return LastFolder;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

void RememberExportFolder(const QString& savedFile) {
    if (!savedFile.isEmpty()) LastFolder = QFileInfo(savedFile).absolutePath();
}

} // namespace quarn
