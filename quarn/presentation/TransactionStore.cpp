#include "presentation/TransactionStore.h"

#include "base/FileReplacement.h"
#include "pelka/MBTelegram.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quarn {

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
    if (attempt <= 1 || answers_.empty()) {
        // The answer before is complete: a list of many transactions keeps it
        // at the size it needs.
        if (!answers_.empty()) answers_.back()->ShrinkToFit();
        answers_.push_back(std::make_unique<MBTelegram>());
    }
    return *answers_.back();
}

const RequestRecord* TransactionStore::LastRequest() const {
    return requests_.empty() ? nullptr : &requests_.back();
}

void TransactionStore::SetAnswerText(const std::string& text) {
    // The export pairs requests and answers by their index.
    if (answers_.empty() || answers_.size() > requests_.size()) return;
    requests_[answers_.size() - 1].AnswerText = text;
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
    unwritten_.clear();
    unwrittenCount_ = 0;
    // The save dialog asked whether to replace an existing file: the log
    // begins as a new file holding only the head line. Written as a whole
    // new file, so a log that cannot start leaves the old file as it was.
    logError_ = ReplaceFileWith(path, ExportHeaderLine(options) + "\r\n");
    if (!logError_.empty()) return false;
    logPath_ = path;
    logOptions_ = options;
    return true;
}

void TransactionStore::StopLog() {
    logPath_.clear();
    unwritten_.clear();
    unwrittenCount_ = 0;
}

std::string TransactionStore::StopLogKeepingUnwritten() {
    if (!unwritten_.empty() && !logPath_.empty()) WriteLog(std::string());
    // A file of its own, so it starts with the head line like the log did.
    std::string left =
        unwritten_.empty() ? std::string() : ExportHeaderLine(logOptions_) + "\r\n" + unwritten_;
    StopLog();
    return left;
}

// Plain write(2) calls, so that after a failure the exact part that reached
// the file is known and only the rest is written again.
bool TransactionStore::WriteLog(const std::string& text) {
    unwritten_ += text;
    const int fd = ::open(logPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        logError_ = std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < unwritten_.size()) {
        const ssize_t n = ::write(fd, unwritten_.data() + done, unwritten_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            logError_ = n < 0 ? std::strerror(errno) : "nothing could be written";
            break;
        }
        done += static_cast<size_t>(n);
    }
    unwritten_.erase(0, done);
    if (::close(fd) != 0 && unwritten_.empty()) logError_ = std::strerror(errno);
    if (!unwritten_.empty()) return false;
    unwrittenCount_ = 0;
    logError_.clear();
    return true;
}

bool TransactionStore::AppendLog(int64_t lineNumber) {
    if (logPath_.empty()) return false;
    std::string out;
    if (logOptions_.ActType == 1)
        FormatOneTransactionExport(out, lineNumber, LastRequest(), LastAnswer(), logOptions_);
    else
        FormatOneTransactionRaw(out, lineNumber, LastRequest(), LastAnswer(), logOptions_);
    if (WriteLog(out)) return true;
    ++unwrittenCount_;
    return false;
}

void TransactionStore::Flush() {
    if (keep_ && logPath_.empty()) return;
    Clear();
}

} // namespace quarn
