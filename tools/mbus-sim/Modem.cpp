// The virtual modem's command interpreter and escape detection.
#include "Modem.h"

#include <algorithm>
#include <cctype>

namespace mbussim {

namespace {

constexpr size_t kMaxLine = 256; // longer command lines are cut, as a modem's buffer would

int64_t Ms(int ms) {
    return static_cast<int64_t>(ms) * 1000000;
}

// The modem's own pause between the end of a command and its result.
constexpr int kTurnAroundMs = 20;

int64_t ByteTime(int baud) {
    return 11 * Ms(1000) / (baud > 0 ? baud : 2400);
}

} // namespace

bool ParseModemResult(const std::string& value, std::string& result) {
    if (value == "connect") {
        result = "CONNECT";
    } else if (value == "no-carrier") {
        result = "NO CARRIER";
    } else if (value == "busy") {
        result = "BUSY";
    } else {
        return false;
    }
    return true;
}

const char* ModemUsage(int lang) {
    return lang == 1 ? "  --modem              ein Telefonmodem vor dem Bus (AT-Befehle, Anruf, "
                       "\"+++\", ATH)\n"
                       "  --modem-delay MS     Zeit vom Wählbefehl bis zum Ergebnis (2000)\n"
                       "  --modem-result R     connect, no-carrier oder busy (connect)\n"
                       "  --modem-guard MS     Schutzzeit vor und nach \"+++\" (1000)\n"
                     : "  --modem              a telephone modem in front of the bus (AT commands, "
                       "call, \"+++\", ATH)\n"
                       "  --modem-delay MS     time from the dial command to its result (2000)\n"
                       "  --modem-result R     connect, no-carrier or busy (connect)\n"
                       "  --modem-guard MS     guard time before and after \"+++\" (1000)\n";
}

void Modem::FromMaster(const uint8_t* data, size_t n, int64_t now, int masterBaud,
                       std::vector<uint8_t>& toBus) {
    if (n == 0) return;
    masterLineFree_ =
        std::max(masterLineFree_, now) + static_cast<int64_t>(n) * ByteTime(masterBaud);
    // What the bytes make the modem say goes out once it has heard them all.
    const int64_t replyAt = masterLineFree_ + Ms(kTurnAroundMs);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        switch (state_) {
        case State::Dialing:
            // Any key aborts the call being set up.
            dialDue_ = -1;
            state_ = State::Command;
            Reply("NO CARRIER", replyAt);
            line_.clear();
            break;
        case State::Data: {
            // The pluses still reach the line: the far modem cannot know yet
            // that they were meant for us.
            toBus.push_back(b);
            const bool quietBefore = now - lastByte_ >= Ms(options_.guardMs);
            if (b == '+' && (pluses_ == 0 ? quietBefore : pluses_ < 3 && !quietBefore)) {
                ++pluses_;
                escapeDue_ = pluses_ == 3 ? now + Ms(options_.guardMs) : -1;
            } else {
                pluses_ = 0;
                escapeDue_ = -1;
            }
            lastByte_ = now;
            break;
        }
        case State::Command:
        case State::OnlineCommand:
            if (b == '\r') {
                const std::string line = line_;
                line_.clear();
                CommandLine(line, replyAt);
            } else if (b != '\n' && line_.size() < kMaxLine) {
                line_.push_back(static_cast<char>(b));
            }
            break;
        }
    }
}

void Modem::CommandLine(const std::string& line, int64_t now) {
    // Whatever precedes "AT" (stray pluses, noise) is not part of the command.
    size_t at = std::string::npos;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(line[i])) == 'A' &&
            std::toupper(static_cast<unsigned char>(line[i + 1])) == 'T') {
            at = i;
            break;
        }
    }
    if (at == std::string::npos) return;
    const std::string command = line.substr(at);
    trace_.push_back("modem <- " + command);

    for (size_t i = 2; i < command.size(); ++i) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(command[i])));
        if (c == '&') { // &D2, &C1, ...: the letter after it is no command of its own
            ++i;
            continue;
        }
        if (c == 'D') {
            if (Carrier()) {
                Reply("ERROR", now);
                return;
            }
            // The rest of the line is the dial string.
            state_ = State::Dialing;
            dialDue_ = now + Ms(options_.connectDelayMs);
            return;
        }
        if (c == 'H' && (i + 1 >= command.size() || command[i + 1] == '0')) {
            if (Carrier()) trace_.push_back("modem: call ended");
            state_ = State::Command;
            escapeDue_ = -1;
        } else if (c == 'O' && state_ == State::OnlineCommand) {
            state_ = State::Data;
            lastByte_ = now;
            pluses_ = 0;
            Reply("CONNECT", now);
            return;
        }
        // Everything else (X3, E0, &D2, S-registers, ...) is accepted as is.
    }
    Reply("OK", now);
}

void Modem::Tick(int64_t now) {
    if (state_ == State::Dialing && dialDue_ >= 0 && now >= dialDue_) {
        dialDue_ = -1;
        if (options_.result == "CONNECT") {
            state_ = State::Data;
            lastByte_ = now;
            pluses_ = 0;
            escapeDue_ = -1;
        } else {
            state_ = State::Command;
        }
        Reply(options_.result, now);
    }
    if (state_ == State::Data && escapeDue_ >= 0 && now >= escapeDue_) {
        escapeDue_ = -1;
        pluses_ = 0;
        state_ = State::OnlineCommand;
        Reply("OK", now);
    }
}

int64_t Modem::NextDue() const {
    int64_t due = -1;
    if (state_ == State::Dialing)
        due = dialDue_;
    else if (state_ == State::Data)
        due = escapeDue_;
    if (!replies_.empty() && (due < 0 || replies_.front().due < due)) due = replies_.front().due;
    return due;
}

void Modem::Reply(const std::string& code, int64_t due) {
    trace_.push_back("modem -> " + code);
    const std::string text = "\r\n" + code + "\r\n";
    // Results leave in the order they were given.
    if (!replies_.empty()) due = std::max(due, replies_.back().due);
    replies_.push_back({due, std::vector<uint8_t>(text.begin(), text.end())});
}

std::vector<uint8_t> Modem::TakeReply(int64_t now) {
    std::vector<uint8_t> r;
    size_t taken = 0;
    for (; taken < replies_.size() && replies_[taken].due <= now; ++taken)
        r.insert(r.end(), replies_[taken].bytes.begin(), replies_[taken].bytes.end());
    replies_.erase(replies_.begin(), replies_.begin() + static_cast<long>(taken));
    return r;
}

std::vector<std::string> Modem::TakeTrace() {
    std::vector<std::string> t;
    t.swap(trace_);
    return t;
}

} // namespace mbussim
