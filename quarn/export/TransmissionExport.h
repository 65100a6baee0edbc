// What leaves the program of the transmission list: which transactions an
// export takes (selection, all, from-to, range lists), their text (header
// line, then the interpreted or byte lines of each transaction), the proposed
// name of a log file and the key sequence meant for the spreadsheet.
#pragma once

#include "config/Settings.h"
#include "presentation/ExportFormat.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace quarn {

class TransactionStore;

// One range of a range list: 0-based transaction indices, both included. A
// last below first reaches to the last transaction.
struct TransactionRange {
    int64_t First = 0;
    int64_t Last = -1;
};

// Transaction indices an export takes, in export order; indices at or past
// count (lines without records, such as the log file's notice) are left out.
// The selected list rows, in list order, each once.
std::vector<size_t> SelectedTransactions(std::vector<int> selectedRows, size_t count);
// first … last; last -1 (or below first) = to the end. A first below 0 or at
// or past count gives nothing.
std::vector<size_t> TransactionsFromTo(int64_t first, int64_t last, size_t count);
inline std::vector<size_t> AllTransactions(size_t count) {
    return TransactionsFromTo(0, -1, count);
}
// Every transaction of every range, in range order (a transaction in two
// ranges is exported twice, as the ranges say).
std::vector<size_t> TransactionsOfRanges(const std::vector<TransactionRange>& ranges, size_t count);

// The export text: the header line by ActType and ActHexOrDec, CR LF, the
// lines of every transaction, without the final CR LF. Empty when indices is.
std::string TransmissionExportText(const TransactionStore& store,
                                   const std::vector<size_t>& indices,
                                   const ExportOptions& options);

// The same text written to a file (created or truncated) piece by piece, so
// that a long list never needs its whole text in memory. Returns "" on
// success, else the system's reason why the file could not be written.
std::string WriteTransmissionExportFile(const std::string& path, const TransactionStore& store,
                                        const std::vector<size_t>& indices,
                                        const ExportOptions& options);

// Writes text to a file (created or truncated); "" or the reason.
std::string WriteTextFile(const std::string& path, const std::string& text);

// "MBLogFile_YYYYMMDD_HHMMSS.txt" for a local time.
std::string LogFileName(const std::tm& local);

// The key sequence the spreadsheet is to receive after pasting: the sequence
// of choice 1 … 3 with every "!" turned into a carriage return. Empty for a
// choice outside 1 … 3 and for an empty sequence or one of 999 characters
// or more.
std::string SpreadsheetKeySequence(const ExportSettings& settings, int choice);
inline std::string SpreadsheetKeySequence(const ExportSettings& settings) {
    return SpreadsheetKeySequence(settings, settings.ExcelActive);
}

} // namespace quarn
