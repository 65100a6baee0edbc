// Lines of the transmission-list export (clipboard, text file) and of the log
// file: fields separated by TAB, every line ended by CR LF.
#pragma once

#include "base/RequestRecord.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

class MBTelegram;

namespace quarn {

// The export settings the lines depend on (section "QuarExportSettings").
struct ExportOptions {
    int32_t ActType = 1;      // 1 interpreted text, 0 bytes
    int32_t ActHexOrDec = 1;  // bytes as hexadecimal (1) or decimal (0)
    int32_t ActReq = 1;       // interpreted export contains the requests
    int32_t ActAnsw = 1;      // ... the answers
    int32_t ActAnswE5 = 1;    // ... single-character answers (E5h, A2h)
    int32_t ActAnswError = 1; // ... failed receptions
};

// The header line, without line end.
std::string ExportHeaderLine(const ExportOptions& options);

// Appends the header line and CR LF to the file, creating it if missing.
// Returns false when the file cannot be opened or written.
bool WriteExportHeader(const std::string& fileName, const ExportOptions& options);

// Appends text to a file, creating it if missing; false on failure.
bool AppendTextToFile(const std::string& fileName, const std::string& text);

// One transaction. number is the transaction number shown (index + 1);
// request and answer may be null when the lists hold none for it. The answer
// is not changed, but describing a record needs the telegram's VIB reader.
void FormatOneTransactionExport(std::string& out, int64_t number, const RequestRecord* request,
                                MBTelegram* answer, const ExportOptions& options);
void FormatOneTransactionRaw(std::string& out, int64_t number, const RequestRecord* request,
                             const MBTelegram* answer, const ExportOptions& options);

// Whether the answer of a transaction takes part in the export (E5h/A2h and
// failed receptions only when their options are set).
bool AnswerCounts(const MBTelegram* answer, const ExportOptions& options);

namespace detail {
inline MBTelegram* TelegramOf(MBTelegram& t) {
    return &t;
}
inline MBTelegram* TelegramOf(MBTelegram* t) {
    return t;
}
inline MBTelegram* TelegramOf(const std::unique_ptr<MBTelegram>& t) {
    return t.get();
}
inline const RequestRecord* RequestOf(const RequestRecord& r) {
    return &r;
}
inline const RequestRecord* RequestOf(const RequestRecord* r) {
    return r;
}
inline const RequestRecord* RequestOf(const std::unique_ptr<RequestRecord>& r) {
    return r.get();
}
} // namespace detail

// The same over the window's request and answer lists: transaction index
// (0-based) into both lists, whatever container and element form they use.
template <class Requests, class Answers>
void FormatTransactionExport(std::string& out, std::size_t index, const Requests& requests,
                             Answers& answers, const ExportOptions& options) {
    const RequestRecord* request =
        index < std::size(requests) ? detail::RequestOf(requests[index]) : nullptr;
    MBTelegram* answer = index < std::size(answers) ? detail::TelegramOf(answers[index]) : nullptr;
    FormatOneTransactionExport(out, static_cast<int64_t>(index) + 1, request, answer, options);
}

template <class Requests, class Answers>
void FormatTransactionRaw(std::string& out, std::size_t index, const Requests& requests,
                          Answers& answers, const ExportOptions& options) {
    const RequestRecord* request =
        index < std::size(requests) ? detail::RequestOf(requests[index]) : nullptr;
    MBTelegram* answer = index < std::size(answers) ? detail::TelegramOf(answers[index]) : nullptr;
    FormatOneTransactionRaw(out, static_cast<int64_t>(index) + 1, request, answer, options);
}

} // namespace quarn
