// The export entries of the lists' popups, as the user meets them: the wait
// cursor, the clipboard (with the offer of a file past its limit), the save
// dialog, the spreadsheet, and a message that names the file and the reason
// whenever a file cannot be written.
//
// Use from the main window (transmission list, "Copy &Selection"):
//   auto idx = quarn::SelectedTransactions(selectedRows, store_.Answers().size());
//   quarn::ExportTransmissionList(this, store_, idx, settings_.Export,
//                                 quarn::ExportTarget::Clipboard);
// any list's "&Excel (All)":
//   if (quarn::CopyTextToClipboard(this, text) == quarn::ClipboardOutcome::Copied)
//       quarn::StartSpreadsheet(this, text);
#pragma once

#include "config/Settings.h"

#include <QString>
#include <cstddef>
#include <string>
#include <vector>

class QAbstractItemView;
class QMenu;
class QWidget;

namespace quarn {

class TransactionStore;

enum class ExportTarget {
    Clipboard,   // "Copy ..."
    File,        // "F&ile (All)", "&File (Selection)": straight to the save dialog
    Spreadsheet, // "&Excel ...": the clipboard first, then the spreadsheet
};

// Exports the transactions at indices (see export/TransmissionExport.h for
// selection, all and range lists). Nothing to export empties the clipboard
// (except for a file). Returns true only when the clipboard received the text.
bool ExportTransmissionList(QWidget* parent, const TransactionStore& store,
                            const std::vector<size_t>& indices, const ExportSettings& settings,
                            ExportTarget target);

// The text of a list view (any model): its first columnCount column titles,
// then its rows (all, or the selected ones in list order), as
// ListExportText makes it. "" when there is no row to export.
std::string ListViewExportText(const QAbstractItemView* view, int columnCount, bool selectionOnly);

// "Copy &All", "Copy &Selection", "&Excel (All)", "Ex&cel (Selection)" of a
// list: the text to the clipboard (nothing selected empties it), then, for
// the spreadsheet entries, the workbook when the clipboard took the text.
void ExportListView(QWidget* parent, const QAbstractItemView* view, int columnCount,
                    bool selectionOnly, bool spreadsheet);

// The popup entries of a list, added to menu: "Copy &All", "Copy
// &Selection", "&Excel (All)", "Ex&cel (Selection)" through ExportListView.
void AddListExportEntries(QMenu& menu, QWidget* parent, const QAbstractItemView* view,
                          int columnCount);

// The transmission list's export entries, added to menu: "Copy &All", "Copy
// &Selection", "F&ile (All)", "&File (Selection)", "&Excel (All)", "Ex&cel
// (Selection)". Row n of the view is transaction n of the store; the export
// takes the settings as they are when an entry is chosen.
void AddTransmissionExportEntries(QMenu& menu, QWidget* parent, const QAbstractItemView* view,
                                  const TransactionStore& store, const ExportSettings& settings);

// Writes text as a workbook into a new temporary folder and opens it with the
// desktop's default application for it. Shows "Excel could not be found."
// with the workbook's path and a button that opens its folder when nothing
// opens it (the clipboard keeps the text), and the path and
// reason when the workbook cannot be written. Returns true when it opened.
bool StartSpreadsheet(QWidget* parent, const std::string& text);
// Where the last StartSpreadsheet wrote its workbook ("" before the first).
QString LastSpreadsheetPath();

// The save dialog of "Save &directly to file", proposing
// "MBLogFile_<date>_<time>.txt" in the export folder; the chosen path,
// or "" on Cancel.
QString ChooseLogFile(QWidget* parent);

// Logging stopped with lines that never reached the log file: asks whether
// to save them to another file and keeps asking until they are saved or the
// user declines. True when they were saved.
bool OfferUnwrittenLog(QWidget* parent, const std::string& logPath, const std::string& text);

// "The file <path> could not be written:\n<reason>" in a warning box.
void ShowFileError(QWidget* parent, const QString& path, const std::string& reason);

// Caption and text of the message when no application opens the workbook.
extern const char* const kSpreadsheetMissingText;

} // namespace quarn
