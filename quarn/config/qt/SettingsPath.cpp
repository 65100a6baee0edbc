/*
 * Finds, through QStandardPaths, the per-user folders the program keeps its settings and data in,
 * creates a missing folder with owner-only permissions, and shows settings messages in a warning
 * box.
 */
#include "config/qt/SettingsPath.h"

#include "base/Version.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>

namespace quarn {

namespace {
std::string EnsureFolder(QStandardPaths::StandardLocation location) {
    const QString dir = QStandardPaths::writableLocation(location);
    // Permissions are set only on a folder created here; an existing folder keeps its own.
    if (!QDir(dir).exists()) {
        QDir().mkpath(dir);
        // Holds key material: keep it to the owner.
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
    }
    return QDir(dir).absolutePath().toStdString();
}
} // namespace

std::string DefaultSettingsPath() {
    return EnsureFolder(QStandardPaths::AppConfigLocation) + "/quarn.INI";
}

std::string ProgramDataDirectory() {
    return EnsureFolder(QStandardPaths::AppDataLocation);
}

std::string VirtualBusLink() {
    // Only looked at: asking for it creates no folder.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .absoluteFilePath(QStringLiteral("ttyMBUS-sim"))
        .toStdString();
}

void ShowSettingsMessage(QWidget* parent, const std::string& text) {
    // An empty text means there is nothing to report, so no box appears.
    if (text.empty()) return;
    QMessageBox::warning(parent, QString::fromUtf8(ProgramName()), QString::fromStdString(text));
}

} // namespace quarn
