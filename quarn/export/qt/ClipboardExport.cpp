/*
 * Puts export text on the system clipboard, or, when it is too long, asks whether to save it to a
 * file instead and writes it there through a save dialog. Each end is reported as a
 * ClipboardOutcome, so callers can tell whether the clipboard really holds the text.
 */
#include "export/qt/ClipboardExport.h"

#include "base/Version.h"
#include "export/TransmissionExport.h"
#include "export/qt/ExportFolder.h"
#include "presentation/ListExport.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>

namespace quarn {

const char* const kClipboardTooBigQuestion = "The size of the selected data\nis to big for the "
                                             "clipboard!\nDo you want to export the\ndata into a "
                                             "file?";

void EmptyClipboard() {
    QGuiApplication::clipboard()->clear();
}

ClipboardOutcome CopyTextToClipboard(QWidget* parent, const std::string& text) {
    // The limit is exclusive: text exactly kClipboardLimit bytes long already takes the file path.
    // The bytes are read as UTF-8.
    if (text.size() < kClipboardLimit) {
        QGuiApplication::clipboard()->setText(
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        return ClipboardOutcome::Copied;
    }
    // Any answer but Yes, closing the box included, ends with Declined and leaves the clipboard as
    // it was.
    if (QMessageBox::question(
            parent, QString::fromUtf8(ProgramName()), QString::fromLatin1(kClipboardTooBigQuestion),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return ClipboardOutcome::Declined;

    const QString proposed = QDir(ExportFolder()).filePath(QStringLiteral("MBExport.TXT"));
    // Not the platform's own dialog: the same dialog everywhere, and one a
    // test can fill in.
    QFileDialog dlg(parent, QStringLiteral("Export"), proposed,
                    QStringLiteral("Exported Data (*.TXT *.txt)"));
    dlg.setObjectName(QStringLiteral("exportFileDialog"));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(QStringLiteral("TXT"));
    dlg.selectFile(proposed);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return ClipboardOutcome::Declined;
    const QString path = dlg.selectedFiles().front();
    // The folder is remembered before the write, so the next proposal uses it even when this write
    // fails.
    RememberExportFolder(path);
    const std::string reason = WriteTextFile(path.toStdString(), text);
    // WriteTextFile gives an empty reason on success; otherwise the reason is shown and Failed
    // returned.
    if (reason.empty()) return ClipboardOutcome::Saved;
    QMessageBox::warning(parent, QString::fromUtf8(ProgramName()),
                         QStringLiteral("The file %1 could not be written:\n%2")
                             .arg(QDir::toNativeSeparators(path), QString::fromStdString(reason)));
    return ClipboardOutcome::Failed;
}

} // namespace quarn
