/*
 * Keeps the request and answer records of transactions and, once a log file is started, appends
 * each transaction to that file. Requests are appended whole. Answers are telegrams created once
 * per transaction and reused across its retry attempts. StartLog writes the export header before
 * it stores the path and options, and AppendLog formats only the last request and answer. Flush
 * drops the kept records only while a log path is set.
 */
#include "engine/TransactionStore.h"

#include "pelka/MBTelegram.h"

namespace quarn {

// Copies the six export choices field by field; nothing else from the settings reaches the
// options.
ExportOptions ExportOptionsOf(const ExportSettings& e) {
    ExportOptions opt;
    opt.ActType = e.ActType;
    opt.ActHexOrDec = e.ActHexOrDec;
    opt.ActReq = e.ActReq;
    opt.ActAnsw = e.ActAnsw;
    opt.ActAnswE5 = e.ActAnswE5;
    opt.ActAnswError = e.ActAnswError;
    return opt;
}

TransactionStore::TransactionStore() = default;
TransactionStore::~TransactionStore() = default;

void TransactionStore::AddRequest(RequestRecord record) {
    requests_.push_back(std::move(record));
}

MBTelegram& TransactionStore::AnswerForAttempt(int attempt) {
    // Attempt 1, or an empty list, starts a new telegram; later attempts return the same one, so a
    // retried transaction keeps a single answer.
    if (attempt <= 1 || answers_.empty()) answers_.push_back(std::make_unique<MBTelegram>());
    return *answers_.back();
}

const RequestRecord* TransactionStore::LastRequest() const {
    return requests_.empty() ? nullptr : &requests_.back();
}

MBTelegram* TransactionStore::LastAnswer() const {
    return answers_.empty() ? nullptr : answers_.back().get();
}

void TransactionStore::Clear() {
    requests_.clear();
    answers_.clear();
}

void TransactionStore::Reserve(size_t transactions) {
    requests_.reserve(transactions);
    answers_.reserve(transactions);
}

bool TransactionStore::StartLog(const std::string& path, const ExportOptions& options) {
    // A failed header write leaves the previous path and options untouched, and the call reports
    // false.
    if (!WriteExportHeader(path, options)) return false;
    logPath_ = path;
    logOptions_ = options;
    return true;
}

void TransactionStore::StopLog() {
    logPath_.clear();
}

bool TransactionStore::AppendLog(int64_t lineNumber) {
    if (logPath_.empty()) return false;
    std::string out;
    // ActType 1 selects the export layout; any other value selects the raw layout.
    if (logOptions_.ActType == 1)
        FormatOneTransactionExport(out, lineNumber, LastRequest(), LastAnswer(), logOptions_);
    else
        FormatOneTransactionRaw(out, lineNumber, LastRequest(), LastAnswer(), logOptions_);
    return AppendTextToFile(logPath_, out);
}

void TransactionStore::Flush() {
    if (logPath_.empty()) return;
    Clear();
}

} // namespace quarn
