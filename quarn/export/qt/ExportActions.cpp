/*
 * Connects the lists' popup menus to the export code. A menu entry builds an index list or a list
 * view's text when it is chosen; ExportTransmissionList or ExportListView then sends the text to a
 * file, to the clipboard, or to the clipboard followed by a workbook. Long steps run through
 * RunExportStep, which shows the wait cursor and turns an out-of-memory failure into a message;
 * write failures are reported through ShowFileError. LastWorkbook is the only state kept between
 * calls: StartSpreadsheet sets it and LastSpreadsheetPath reads it.
 */
#include "export/qt/ExportActions.h"

#include "base/Version.h"
#include "export/SpreadsheetFile.h"
#include "export/TransmissionExport.h"
#include "export/qt/ClipboardExport.h"
#include "export/qt/ExportFolder.h"
#include "presentation/ListExport.h"
#include "presentation/TransactionStore.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QMenu>

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <ctime>
#include <new>

namespace quarn {

const char* const kSpreadsheetMissingText = "Excel could not be found.";

namespace {

// Empty until a workbook has been written; a later failed write leaves the previous path in place.
QString LastWorkbook;

// The destructor restores the cursor even when the step throws, so a bad_alloc never leaves the
// wait cursor showing. Copying is deleted so that each override is restored exactly once.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The save dialog of the exports: Qt's own (the same everywhere, and one a
// test can fill in), proposing name in the export folder.
QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& name,
                       const QString& objectName) {
    const QString proposed = QDir(ExportFolder()).filePath(name);
    QFileDialog dlg(parent, title, proposed, QStringLiteral("Exported Data (*.TXT *.txt)"));
    dlg.setObjectName(objectName);
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(QStringLiteral("TXT"));
    dlg.selectFile(proposed);
    // Cancel, or a dialog that returns no file, gives an empty string, which every caller treats
    // as "no export".
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    RememberExportFolder(dlg.selectedFiles().front());
    return dlg.selectedFiles().front();
}

// Runs one step of an export under the wait cursor; a list too long for the
// memory left gives the user "Not enough memory!" and no export instead of
// ending the program.
template <class Step> bool RunExportStep(QWidget* parent, std::string& result, Step step) {
    // The WaitCursor is destroyed on leaving the try block, so the cursor is back to normal before
    // the memory warning appears. Only std::bad_alloc is caught, and result is cleared on that
    // path.
    try {
        WaitCursor wait;
        result = step();
        return true;
    } catch (const std::bad_alloc&) {
        result = std::string();
        QMessageBox::warning(parent, QString::fromUtf8(ProgramName()),
                             QStringLiteral("Not enough memory!"));
        return false;
    }
}

} // namespace

void ShowFileError(QWidget* parent, const QString& path, const std::string& reason) {
    QMessageBox::warning(parent, QString::fromUtf8(ProgramName()),
                         QStringLiteral("The file %1 could not be written:\n%2")
                             .arg(QDir::toNativeSeparators(path), QString::fromStdString(reason)));
}

bool ExportTransmissionList(QWidget* parent, const TransactionStore& store,
                            const std::vector<size_t>& indices, const ExportSettings& settings,
                            ExportTarget target) {
    const ExportOptions options = ExportOptionsOf(settings);
    // A file export never touches the clipboard, so it returns false in every case, keeping true
    // for "the clipboard received the text".
    if (target == ExportTarget::File) {
        if (indices.empty()) return false;
        const QString path =
            ChooseSaveFile(parent, QStringLiteral("Export"), QStringLiteral("MBExport.TXT"),
                           QStringLiteral("exportFileDialog"));
        if (path.isEmpty()) return false;
        std::string reason;
        // False means an out-of-memory failure that has already been reported; a non-empty reason
        // is a write failure still to report.
        if (!RunExportStep(parent, reason, [&] {
                return WriteTransmissionExportFile(path.toStdString(), store, indices, options);
            }))
            return false;
        if (!reason.empty()) ShowFileError(parent, path, reason);
        return false;
    }
    // Exporting nothing to the clipboard empties it instead of leaving older content there.
    if (indices.empty()) {
        EmptyClipboard();
        return false;
    }
    std::string text;
    if (!RunExportStep(parent, text,
                       [&] { return TransmissionExportText(store, indices, options); }))
        return false;
    // The workbook follows only when the clipboard took the text; a too-long text saved to a file,
    // declined or failed opens no spreadsheet.
    if (CopyTextToClipboard(parent, text) != ClipboardOutcome::Copied) return false;
    if (target == ExportTarget::Spreadsheet) StartSpreadsheet(parent, text);
    return true;
}

std::string ListViewExportText(const QAbstractItemView* view, int columnCount, bool selectionOnly) {
    const QAbstractItemModel* model = view->model();
    if (!model) return {};
    const QItemSelectionModel* selection = view->selectionModel();
    std::vector<std::string> titles;
    for (int c = 0; c < columnCount; ++c)
        titles.push_back(model->headerData(c, Qt::Horizontal).toString().toStdString());
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        // Only top-level rows count, because the row selection is checked against the root index.
        // Rows keep model order: with rows 0 to 4 and rows 3 and 1 selected, row 1 comes before
        // row 3. Without a selection model no row qualifies.
        if (selectionOnly && !(selection && selection->isRowSelected(r, QModelIndex()))) continue;
        std::vector<std::string> cells;
        cells.reserve(static_cast<size_t>(columnCount));
        for (int c = 0; c < columnCount; ++c)
            cells.push_back(model->index(r, c).data().toString().toStdString());
        rows.push_back(std::move(cells));
    }
    // The titles alone are never exported: with no row, the result is "".
    if (rows.empty()) return {};
    return ListExportText(titles, rows, columnCount);
}

void ExportListView(QWidget* parent, const QAbstractItemView* view, int columnCount,
                    bool selectionOnly, bool spreadsheet) {
    std::string text;
    if (!RunExportStep(parent, text,
                       [&] { return ListViewExportText(view, columnCount, selectionOnly); }))
        return;
    if (text.empty()) {
        EmptyClipboard();
        return;
    }
    if (CopyTextToClipboard(parent, text) == ClipboardOutcome::Copied && spreadsheet)
        StartSpreadsheet(parent, text);
}

void AddListExportEntries(QMenu& menu, QWidget* parent, const QAbstractItemView* view,
                          int columnCount) {
    const struct {
        const char* text;
        bool selectionOnly, spreadsheet;
    } entries[] = {{"Copy &All", false, false},
                   {"Copy &Selection", true, false},
                   {"&Excel (All)", false, true},
                   {"Ex&cel (Selection)", true, true}};
    // parent is the context object, so the action's lambda is disconnected when parent is
    // destroyed; view and columnCount are copied into the lambda.
    for (const auto& e : entries)
        menu.addAction(QString::fromLatin1(e.text), parent, [=] {
            ExportListView(parent, view, columnCount, e.selectionOnly, e.spreadsheet);
        });
}

void AddTransmissionExportEntries(QMenu& menu, QWidget* parent, const QAbstractItemView* view,
                                  const TransactionStore& store, const ExportSettings& settings) {
    const struct {
        const char* text;
        bool selectionOnly;
        ExportTarget target;
    } entries[] = {{"Copy &All", false, ExportTarget::Clipboard},
                   {"Copy &Selection", true, ExportTarget::Clipboard},
                   {"F&ile (All)", false, ExportTarget::File},
                   {"&File (Selection)", true, ExportTarget::File},
                   {"&Excel (All)", false, ExportTarget::Spreadsheet},
                   {"Ex&cel (Selection)", true, ExportTarget::Spreadsheet}};
    for (const auto& e : entries)
        menu.addAction(QString::fromLatin1(e.text), parent, [=, &store, &settings] {
            const size_t count = store.Answers().size();
            std::vector<size_t> indices;
            if (e.selectionOnly) {
                std::vector<int> rows;
                // selectedRows() may come in click order; SelectedTransactions puts them in list
                // order, keeps each once and drops rows at or past count.
                if (const QItemSelectionModel* selection = view->selectionModel())
                    for (const QModelIndex& index : selection->selectedRows())
                        rows.push_back(index.row());
                indices = SelectedTransactions(std::move(rows), count);
            } else {
                indices = AllTransactions(count);
            }
            ExportTransmissionList(parent, store, indices, settings, e.target);
        });
}

bool StartSpreadsheet(QWidget* parent, const std::string& text) {
    // A folder of its own for every workbook: the spreadsheet may still have
    // the previous one open. It stays after the program ends, for the same
    // reason; the system's temporary folder is cleaned by the system.
    const QString pattern = QDir(QDir::tempPath()).filePath(QStringLiteral("quarn-export-XXXXXX"));
    // QTemporaryDir replaces the XXXXXX with a unique suffix. Turning off auto-removal keeps the
    // folder and the workbook after folder goes out of scope at return.
    QTemporaryDir folder(pattern);
    folder.setAutoRemove(false);
    if (!folder.isValid()) {
        // The message names the pattern, because no folder path exists yet.
        ShowFileError(parent, pattern, folder.errorString().toStdString());
        return false;
    }
    const QString path = folder.filePath(QStringLiteral("MBExport.xlsx"));
    std::string reason;
    if (!RunExportStep(parent, reason,
                       [&] { return WriteSpreadsheetFile(path.toStdString(), text); }))
        return false;
    if (!reason.empty()) {
        ShowFileError(parent, path, reason);
        return false;
    }
    // Recorded before opening, so the path is known even when no application opens it.
    LastWorkbook = path;
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return true;
    // The workbook is there all the same; the user must learn where, and
    // may open it with whatever program they have.
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(ProgramName()),
                    QString::fromLatin1(kSpreadsheetMissingText), QMessageBox::Ok, parent);
    box.setInformativeText(
        QStringLiteral("The workbook was written to\n%1").arg(QDir::toNativeSeparators(path)));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* open = box.addButton(QStringLiteral("Open &Folder"), QMessageBox::ActionRole);
    open->setObjectName(QStringLiteral("openFolderButton"));
    box.exec();
    // Only "Open Folder" opens the workbook's directory; OK just closes the box.
    if (box.clickedButton() == open)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).path()));
    return false;
}

QString LastSpreadsheetPath() {
    return LastWorkbook;
}

bool OfferUnwrittenLog(QWidget* parent, const std::string& logPath, const std::string& text) {
    const QString question =
        QStringLiteral("Some transactions could not be written to the log file %1.\n"
                       "Save them to another file?")
            .arg(QDir::toNativeSeparators(QString::fromStdString(logPath)));
    // Only No ends the loop, returning false. Cancel in the save dialog, or a failed write after
    // its reason has been shown, leads back to the question.
    for (;;) {
        if (QMessageBox::question(parent, QString::fromUtf8(ProgramName()), question,
                                  QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return false;
        const QString path =
            ChooseSaveFile(parent, QStringLiteral("Save directly to file"),
                           QStringLiteral("MBLogRest.TXT"), QStringLiteral("logRestDialog"));
        if (path.isEmpty()) continue;
        std::string reason;
        {
            // The inner scope restores the cursor before any warning box appears.
            WaitCursor wait;
            reason = WriteTextFile(path.toStdString(), text);
        }
        if (reason.empty()) return true;
        ShowFileError(parent, path, reason);
    }
}

QString ChooseLogFile(QWidget* parent) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The current time, converted to local time, gives the proposed name, of the form
    // MBLogFile_YYYYMMDD_HHMMSS.txt.
    localtime_r(&now, &local);
    return ChooseSaveFile(parent, QStringLiteral("Save directly to file"),
                          QString::fromStdString(LogFileName(local)),
                          QStringLiteral("logFileDialog"));
}

} // namespace quarn
