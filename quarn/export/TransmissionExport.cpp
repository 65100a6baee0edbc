#include "export/TransmissionExport.h"

#include "presentation/TransactionStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
    return std::max(store.Requests().size(), store.Answers().size());
}

std::string FileError(int error) {
    return std::strerror(error != 0 ? error : EIO);
}

// errno of a failed write or close, never 0 (a short write may leave it unset).
int WriteErrno() {
    return errno != 0 ? errno : EIO;
}

} // namespace

std::vector<size_t> SelectedTransactions(std::vector<int> selectedRows, size_t count) {
    std::sort(selectedRows.begin(), selectedRows.end());
    selectedRows.erase(std::unique(selectedRows.begin(), selectedRows.end()), selectedRows.end());
    std::vector<size_t> out;
    out.reserve(selectedRows.size());
    for (int row : selectedRows)
        if (row >= 0 && static_cast<size_t>(row) < count) out.push_back(static_cast<size_t>(row));
    return out;
}

std::vector<size_t> TransactionsFromTo(int64_t first, int64_t last, size_t count) {
    std::vector<size_t> out;
    if (first < 0 || static_cast<uint64_t>(first) >= count) return out;
    const size_t end = last < first ? count : std::min(count, static_cast<size_t>(last) + 1);
    out.reserve(end - static_cast<size_t>(first));
    for (size_t i = static_cast<size_t>(first); i < end; ++i)
        out.push_back(i);
    return out;
}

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
    if (indices.empty()) return out;
    const size_t count = TransactionCount(store);
    out.reserve(128 + indices.size() * 256);
    out += ExportHeaderLine(options);
    out += kLineEnd;
    for (size_t index : indices)
        if (index < count) AppendTransaction(out, store, index, options);
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, kLineEnd) == 0)
        out.resize(out.size() - 2);
    return out;
}

std::string WriteTransmissionExportFile(const std::string& path, const TransactionStore& store,
                                        const std::vector<size_t>& indices,
                                        const ExportOptions& options) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return FileError(errno);
    // Everything but the final CR LF goes out as soon as a piece is full;
    // the held-back CR LF is written only when more text follows it.
    constexpr size_t kPiece = 1 << 20;
    std::string piece;
    piece.reserve(kPiece + 8192);
    int error = 0;
    auto flush = [&](bool last) {
        size_t n = piece.size();
        if (last && n >= 2 && piece.compare(n - 2, 2, kLineEnd) == 0) n -= 2;
        if (!last && n >= 2) n -= 2; // keep a possible final CR LF back
        if (error == 0 && n > 0 && std::fwrite(piece.data(), 1, n, f) != n) error = WriteErrno();
        piece.erase(0, n);
    };
    if (!indices.empty()) {
        const size_t count = TransactionCount(store);
        piece += ExportHeaderLine(options);
        piece += kLineEnd;
        for (size_t index : indices) {
            if (index < count) AppendTransaction(piece, store, index, options);
            if (piece.size() >= kPiece) flush(false);
            if (error) break;
        }
        flush(true);
    }
    if (std::fclose(f) != 0 && error == 0) error = WriteErrno();
    return error ? FileError(error) : std::string();
}

std::string WriteTextFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return FileError(errno);
    int error = 0;
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) error = WriteErrno();
    if (std::fclose(f) != 0 && error == 0) error = WriteErrno();
    return error ? FileError(error) : std::string();
}

std::string LogFileName(const std::tm& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "MBLogFile_%04d%02d%02d_%02d%02d%02d.txt",
                  (t.tm_year + 1900) % 10000, (t.tm_mon + 1) % 100, t.tm_mday % 100,
                  t.tm_hour % 100, t.tm_min % 100, t.tm_sec % 100);
    return buf;
}

std::string SpreadsheetKeySequence(const ExportSettings& settings, int choice) {
    if (choice < 1 || choice > 3) return {};
    std::string keys = settings.ExcelKeys[choice - 1];
    if (keys.empty() || keys.size() >= 999) return {};
    std::replace(keys.begin(), keys.end(), '!', '\r');
    return keys;
}

} // namespace quarn
