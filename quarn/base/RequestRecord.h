// RequestRecord: what the engine keeps of the request side of one transaction,
// beside the transaction's MBTelegram (the answer side). The export and log
// lines, the Show Buffers window and the script export read it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace quarn {

struct RequestRecord {
    // The bytes the library actually put on the line for the first attempt
    // (frame-count bit and test corruptions included); empty for listen kinds.
    std::vector<uint8_t> Bytes;
    // The request line as shown in the transmission list.
    std::string Text;
    // 0 for every record the engine writes; other values mark requests that
    // went out as raw text through the physical layer.
    int32_t Kind = 0;
    // Moment the transaction was armed: "hh:mm:ss" and "dd.mm.yyyy".
    std::string Time;
    std::string Date;
    // The same moment in milliseconds since the epoch, for what draws
    // transactions on a time axis (many fall into one second); 0 = unknown.
    int64_t Moment = 0;
    // The list's text of a transaction that ended without a decoded answer
    // (a failure, a broadcast nobody answered), so that the export and the
    // log say what the list said; empty otherwise.
    std::string AnswerText;
};

// "hh:mm:ss", every field two digits with leading 0.
inline std::string RequestTimeText(const std::tm& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour % 100, t.tm_min % 100,
                  t.tm_sec % 100);
    return buf;
}

// "dd.mm.yyyy".
inline std::string RequestDateText(const std::tm& t) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", t.tm_mday % 100, (t.tm_mon + 1) % 100,
                  (t.tm_year + 1900) % 10000);
    return buf;
}

// Fills Time and Date from a local time.
inline void StampRequestRecord(RequestRecord& r, const std::tm& local) {
    r.Time = RequestTimeText(local);
    r.Date = RequestDateText(local);
}

} // namespace quarn
