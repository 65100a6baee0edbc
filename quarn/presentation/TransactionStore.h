// The request and answer records of the transactions, and the log file that
// takes their place while the list is switched off. The window's list, the
// export, the buffer viewer and the log writer all read them from here.
#pragma once

#include "base/RequestRecord.h"
#include "config/Settings.h"
#include "presentation/ExportFormat.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MBTelegram;

namespace quarn {

// The export options of the settings, as the log file and the exports take them.
ExportOptions ExportOptionsOf(const ExportSettings& settings);

class TransactionStore {
  public:
    TransactionStore();
    ~TransactionStore();
    TransactionStore(const TransactionStore&) = delete;
    TransactionStore& operator=(const TransactionStore&) = delete;

    void AddRequest(RequestRecord record);
    // The answer record of an attempt: a new one for the first attempt (or
    // when the list is empty after a flush), the last one for later attempts.
    MBTelegram& AnswerForAttempt(int attempt);

    const std::vector<RequestRecord>& Requests() const { return requests_; }
    const std::vector<std::unique_ptr<MBTelegram>>& Answers() const { return answers_; }
    const RequestRecord* LastRequest() const;
    // The list's text of the last transaction when it ended without a
    // decoded answer, kept with its request for the export and the log.
    void SetAnswerText(const std::string& text);
    MBTelegram* LastAnswer() const;
    void Clear();
    void Reserve(size_t transactions);

    // --- log file ---
    bool Logging() const { return !logPath_.empty(); }
    const std::string& LogPath() const { return logPath_; }
    // Starts logging into path: an existing file is replaced by one that
    // holds the head line. False (no logging, the old file untouched, the
    // reason in LogError()) when the file cannot be written.
    bool StartLog(const std::string& path, const ExportOptions& options);
    void StopLog();
    // Appends the last transaction's lines; false when the write failed.
    // What could not be written is kept and goes out, in order, with the
    // next write that succeeds, so a full disk or a vanished share loses
    // nothing while the run goes on.
    bool AppendLog(int64_t lineNumber);
    // Why the last log write failed (empty after a good one).
    const std::string& LogError() const { return logError_; }
    // Transactions whose lines are still waiting for the log file.
    int64_t UnwrittenTransactions() const { return unwrittenCount_; }
    // Ends logging after a last try to write what is waiting; returns the
    // text that still could not be written, after the head line (empty when
    // the file has it all).
    std::string StopLogKeepingUnwritten();
    // While logging, or when records are not kept, the records go after a
    // step.
    void Flush();
    // Keep every transaction's records (the window's list) or only the
    // current transaction's (a run that writes each one away as it ends and
    // must keep its memory flat). Kept by default.
    void SetKeepRecords(bool keep) { keep_ = keep; }

  private:
    std::vector<RequestRecord> requests_;
    std::vector<std::unique_ptr<MBTelegram>> answers_;
    bool WriteLog(const std::string& text);

    std::string logPath_;
    ExportOptions logOptions_;
    std::string unwritten_;
    int64_t unwrittenCount_ = 0;
    std::string logError_;
    bool keep_ = true;
};

} // namespace quarn
