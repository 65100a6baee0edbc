// What leaves the program of the transmission list: which transactions an
// export takes (selection, all, from-to, range lists), their text (header
// line, then the interpreted or byte lines of each transaction), the proposed
// name of a log file and the key sequence meant for the spreadsheet.
#pragma once

#include "base/FileReplacement.h"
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

// The same text written to a file piece by piece, so that a long list never
// needs its whole text in memory. The file is replaced only by the complete
// text (base/FileReplacement.h): on failure the old file is untouched.
// Returns "" on success, else the system's reason why it could not be written.
std::string WriteTransmissionExportFile(const std::string& path, const TransactionStore& store,
                                        const std::vector<size_t>& indices,
                                        const ExportOptions& options);

// The export file of a run that keeps no transactions: each transaction is
// written as it ends, and the file is the same as the one
// WriteTransmissionExportFile would have written of them all. It replaces
// the target only at Finish, when it is complete; until then (and after a
// failure) the old file stays as it was.
class TransmissionExportWriter {
  public:
    // False with Error() when the file cannot be begun.
    bool Begin(const std::string& path, const ExportOptions& options);
    // One transaction (number as shown, 1-based); records may be null.
    // False with Error() once a write has failed; the rest is then dropped.
    bool Add(int64_t number, const RequestRecord* request, MBTelegram* answer);
    // Replaces the target by what was written; false with Error().
    bool Finish();
    const std::string& Error() const { return file_.Error(); }

  private:
    FileReplacement file_;
    ExportOptions options_;
    bool started_ = false;  // the header line is out
    bool lineOpen_ = false; // the last line's CR LF is still held back
    std::string text_;
};

// Replaces the file by text, as above; "" or the reason.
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
