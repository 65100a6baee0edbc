/*
 * Turns the transactions of a TransactionStore into the export text: a header line, then each
 * selected transaction's lines, separated by CR LF with none after the last line. The text is
 * returned as one string, streamed piece by piece into a FileReplacement, or written one
 * transaction at a time by TransmissionExportWriter, which needs Begin, then Add for each
 * transaction, then Finish. The index helpers turn selected rows or ranges into indices below the
 * transaction count. Small helpers write a text file, name a log file and prepare a spreadsheet
 * key sequence.
 */
#include "export/TransmissionExport.h"

#include "presentation/TransactionStore.h"

#include <algorithm>
#include <cstdio>

namespace quarn {

namespace {

constexpr const char* kLineEnd = "\r\n";

// Lines of one transaction, interpreted or bytes by ActType.
void AppendTransaction(std::string& out, const TransactionStore& store, size_t index,
                       const ExportOptions& options) {
    if (options.ActType == 1)
        FormatTransactionExport(out, index, store.Requests(), store.Answers(), options);
    else
        FormatTransactionRaw(out, index, store.Requests(), store.Answers(), options);
}

size_t TransactionCount(const TransactionStore& store) {
    // A request without an answer, or an answer without a request, still counts as a transaction.
    return std::max(store.Requests().size(), store.Answers().size());
}

} // namespace

// Duplicates are removed and rows outside 0 to count - 1 are dropped: {3, 1, 3, -1, 9} with count
// 5 gives {1, 3}.
std::vector<size_t> SelectedTransactions(std::vector<int> selectedRows, size_t count) {
    std::sort(selectedRows.begin(), selectedRows.end());
    selectedRows.erase(std::unique(selectedRows.begin(), selectedRows.end()), selectedRows.end());
    std::vector<size_t> out;
    out.reserve(selectedRows.size());
    for (int row : selectedRows)
        if (row >= 0 && static_cast<size_t>(row) < count) out.push_back(static_cast<size_t>(row));
    return out;
}

// A last below first means up to the end. With count 5, (2, -1) gives 2, 3, 4 and (2, 10) gives
// the same; a first of 5 or more gives nothing.
std::vector<size_t> TransactionsFromTo(int64_t first, int64_t last, size_t count) {
    std::vector<size_t> out;
    if (first < 0 || static_cast<uint64_t>(first) >= count) return out;
    const size_t end = last < first ? count : std::min(count, static_cast<size_t>(last) + 1);
    out.reserve(end - static_cast<size_t>(first));
    for (size_t i = static_cast<size_t>(first); i < end; ++i)
        out.push_back(i);
    return out;
}

// Ranges are joined in their order, so overlapping ranges repeat indices.
std::vector<size_t> TransactionsOfRanges(const std::vector<TransactionRange>& ranges,
                                         size_t count) {
    std::vector<size_t> out;
    for (const TransactionRange& r : ranges) {
        std::vector<size_t> part = TransactionsFromTo(r.First, r.Last, count);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::string TransmissionExportText(const TransactionStore& store,
                                   const std::vector<size_t>& indices,
                                   const ExportOptions& options) {
    std::string out;
    // No transactions means no header either: the text is empty.
    if (indices.empty()) return out;
    const size_t count = TransactionCount(store);
    out.reserve(128 + indices.size() * 256);
    out += ExportHeaderLine(options);
    out += kLineEnd;
    for (size_t index : indices)
        if (index < count) AppendTransaction(out, store, index, options);
    // The export ends without a final CR LF.
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, kLineEnd) == 0)
        out.resize(out.size() - 2);
    return out;
}

std::string WriteTransmissionExportFile(const std::string& path, const TransactionStore& store,
                                        const std::vector<size_t>& indices,
                                        const ExportOptions& options) {
    FileReplacement file;
    if (!file.Begin(path)) return file.Error();
    // Everything but the final CR LF goes out as soon as a piece is full;
    // the held-back CR LF is written only when more text follows it.
    constexpr size_t kPiece = 1 << 20;
    std::string piece;
    piece.reserve(kPiece + 8192);
    // A flush that is not the last writes all but the final two bytes, which may turn out to be
    // the file's final CR LF. The last flush drops them if they are.
    auto flush = [&](bool last) {
        size_t n = piece.size();
        if (last && n >= 2 && piece.compare(n - 2, 2, kLineEnd) == 0) n -= 2;
        if (!last && n >= 2) n -= 2; // keep a possible final CR LF back
        if (n > 0) file.Write(std::string_view(piece).substr(0, n));
        piece.erase(0, n);
    };
    if (!indices.empty()) {
        const size_t count = TransactionCount(store);
        piece += ExportHeaderLine(options);
        piece += kLineEnd;
        for (size_t index : indices) {
            if (index < count) AppendTransaction(piece, store, index, options);
            if (piece.size() >= kPiece) flush(false);
            // A failed write stops the export; Commit then reports it.
            if (file.Failed()) break;
        }
        flush(true);
    }
    return file.Commit() ? std::string() : file.Error();
}

bool TransmissionExportWriter::Begin(const std::string& path, const ExportOptions& options) {
    options_ = options;
    // lineOpen_ marks text already written whose line end is still held back.
    started_ = false;
    lineOpen_ = false;
    return file_.Begin(path);
}

bool TransmissionExportWriter::Add(int64_t number, const RequestRecord* request,
                                   MBTelegram* answer) {
    if (file_.Failed()) return false;
    text_.clear();
    // The header goes with the first transaction: an export without any has
    // no text at all.
    if (!started_) {
        started_ = true;
        // The header is written without its CR LF; the next transaction's text inserts it.
        text_ = ExportHeaderLine(options_);
        lineOpen_ = true;
    }
    const size_t lead = text_.size();
    if (options_.ActType == 1)
        FormatOneTransactionExport(text_, number, request, answer, options_);
    else
        FormatOneTransactionRaw(text_, number, request, answer, options_);
    if (text_.size() > lead) {
        // The final CR LF of the file is left out, so each line's end waits
        // for the line after it.
        if (lineOpen_) text_.insert(lead, kLineEnd);
        if (text_.size() >= 2 && text_.compare(text_.size() - 2, 2, kLineEnd) == 0)
            text_.resize(text_.size() - 2);
        lineOpen_ = true;
    }
    return text_.empty() || file_.Write(text_);
}

bool TransmissionExportWriter::Finish() {
    return file_.Commit();
}

std::string WriteTextFile(const std::string& path, const std::string& text) {
    return ReplaceFileWith(path, text);
}

std::string LogFileName(const std::tm& t) {
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0. The modulos keep each field within its width, so
    // the name always fits the buffer.
    std::snprintf(buf, sizeof buf, "MBLogFile_%04d%02d%02d_%02d%02d%02d.txt",
                  (t.tm_year + 1900) % 10000, (t.tm_mon + 1) % 100, t.tm_mday % 100,
                  t.tm_hour % 100, t.tm_min % 100, t.tm_sec % 100);
    return buf;
}

std::string SpreadsheetKeySequence(const ExportSettings& settings, int choice) {
    if (choice < 1 || choice > 3) return {};
    std::string keys = settings.ExcelKeys[choice - 1];
    if (keys.empty() || keys.size() >= 999) return {};
    // Each '!' in the stored keys becomes CR; an empty sequence or one of 999 characters or more
    // gives "".
    std::replace(keys.begin(), keys.end(), '!', '\r');
    return keys;
}

} // namespace quarn
