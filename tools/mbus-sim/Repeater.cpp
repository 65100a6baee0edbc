/*
 * Puts an emulated CPU repeater between the master and the Bus: Receive buffers the master's bytes
 * and Parse splits them into ESC-led commands, YMODEM packets during a slave-list write, and plain
 * M-Bus traffic that goes straight to the bus. Replies are queued in out_ by Send, each byte with
 * its own due time. TakeDue merges them with the bus's bytes, wrapping a meter answer in the
 * repeater's frame when the request came wrapped. Idle lets a partial command or packet be settled
 * once the line has been quiet. NextDue and NextIdleCheck tell the caller when to call TakeDue and
 * Idle again.
 */
#include "Repeater.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "Texts.h"
#include "TraceText.h"

namespace mbussim {
namespace {

// Byte values of the repeater's protocol and of YMODEM; kFiller is the padding byte that marks the
// end of the list records in a received file.
constexpr uint8_t kEsc = 0x1B, kSOH = 0x01, kSTX = 0x02, kEOT = 0x04, kACK = 0x06, kNAK = 0x15,
                  kC = 0x43, kCR = 0x0D, kFiller = 0x1A;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerS = 1000000000;
// A repeater answers its commands after a pause of its own, counted from
// the command's last byte on the line. A master with the usual dead time and
// a UART FIFO ignores about 61 bit times after the driver took its bytes
// (25 ms at 2400 Bd); after a one-byte command such as EOT a shorter pause
// would land in that time, and no unit that works with such a master
// answers that fast.
constexpr int64_t kTurnAround = 30 * kNsPerMs;
// A transfer that stalls this long is given up, and the old list stays.
constexpr int64_t kYmodemGiveUp = 10 * kNsPerS;
// Size of one slave-list record in the YMODEM file.
constexpr size_t kRecord = 16;

// Line time of one byte at 11 bit times per character, in ns; a baud of 0 or less counts as 2400.
// At 2400 Bd this is 11e9 / 2400 = 4,583,333 ns, about 4.6 ms.
int64_t ByteTime(int baud) {
    return 11 * kNsPerS / (baud > 0 ? baud : 2400);
}

// Position of the baud in the repeater's rate table, as the list shows it; 2400 gives 3, and any
// rate not in the table also gives 3.
int BaudIndex(int baud) {
    static const int rates[] = {300, 600, 1200, 2400, 4800, 9600};
    for (int i = 0; i < 6; ++i)
        if (rates[i] == baud) return i;
    return 3;
}

// 8 BCD digits -> the four record bytes, least significant first.
void IdBytes(uint32_t id, uint8_t out[4]) {
    // Shifts out one byte per step, so id 0x12345678 gives {0x78, 0x56, 0x34, 0x12}.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(id >> (8 * i));
}

// Decimal digits only, no sign. At most six digits keeps v below 1,000,000, so it cannot overflow.
// value is written only when the number lies in [lo, hi].
bool ParseInt(const std::string& text, int lo, int hi, int& value) {
    if (text.empty() || text.size() > 6) return false;
    int v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + (ch - '0');
    }
    if (v < lo || v > hi) return false;
    value = v;
    return true;
}

} // namespace

// CRC-16 with polynomial 0x1021 and start value 0. Run over a block followed by its CRC, high byte
// first, it yields 0; Packet checks blocks that way.
uint16_t XmodemCrc(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

const char* RepeaterUsage(int lang) {
    return lang == 1
               ? "  --repeater[=K:W,...] ein CPU-Repeater vor dem Bus; K: password, progress,\n"
                 "                       gap (ms), fault (no-c, nak:N, nak-once:N, silence:N)\n"
               : "  --repeater[=K:V,...] a CPU repeater in front of the bus; K: password,\n"
                 "                       progress, gap (ms), fault (no-c, nak:N, nak-once:N,\n"
                 "                       silence:N)\n";
}

// Sets on even when text is empty, so a bare --repeater switches it on with the defaults. Items
// are "key:value" separated by commas. Any item without a colon, with an unknown key or with a
// value out of range fails the whole parse. Items read before the failure stay written to o.
bool ParseRepeaterOptions(const std::string& text, RepeaterOptions& o) {
    o.on = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        const size_t colon = item.find(':');
        if (colon == std::string::npos) return false;
        const std::string key = item.substr(0, colon), value = item.substr(colon + 1);
        if (key == "password") {
            if (value.size() > 14) return false;
            o.password = value;
        } else if (key == "progress") {
            if (!ParseInt(value, 0, 20, o.progress)) return false;
        } else if (key == "gap") {
            if (!ParseInt(value, 0, 5000, o.progressGapMs)) return false;
        } else if (key == "fault") {
            // The fault value is "kind" or "kind:N", and a missing N means packet 1. "nak:0" aims
            // at the header block 0.
            const size_t c2 = value.find(':');
            const std::string kind = value.substr(0, c2);
            o.faultPacket = 1;
            if (c2 != std::string::npos && !ParseInt(value.substr(c2 + 1), 0, 9999, o.faultPacket))
                return false;
            if (kind == "no-c")
                o.fault = RepeaterOptions::Fault::NoC;
            else if (kind == "nak")
                o.fault = RepeaterOptions::Fault::Nak;
            else if (kind == "nak-once")
                o.fault = RepeaterOptions::Fault::NakOnce;
            else if (kind == "silence")
                o.fault = RepeaterOptions::Fault::Silence;
            else
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// The reply to a list read is ESC ESC ESC, then one 31-character text per entry, each followed by
// ESC ESC ESC. An empty list is answered by ESC ESC ESC, 0x20 and CR instead.
std::vector<uint8_t> RepeaterListAnswer(const std::vector<RepeaterEntry>& list) {
    std::vector<uint8_t> out = {kEsc, kEsc, kEsc};
    if (list.empty()) {
        out.push_back(0x20);
        out.push_back(kCR);
        return out;
    }
    for (const RepeaterEntry& e : list) {
        char text[40];
        // Unpacks three 5-bit letter codes, each plus 64, so code 1 becomes 'A'.
        const char man[4] = {static_cast<char>(((e.manufacturer >> 10) & 0x1F) + 64),
                             static_cast<char>(((e.manufacturer >> 5) & 0x1F) + 64),
                             static_cast<char>((e.manufacturer & 0x1F) + 64), 0};
        // Version and medium go out as two decimal digits; larger values
        // do not fit the list text.
        std::snprintf(text, sizeof text, " %3u%02X%02X%02X%02X %s  %02u %02u%c       ", e.address,
                      e.id[3], e.id[2], e.id[1], e.id[0], man, std::min<unsigned>(e.version, 99),
                      std::min<unsigned>(e.medium, 99),
                      static_cast<char>('0' + std::min<unsigned>(e.baudIndex, 9)));
        // The format yields exactly 31 characters: space, a 3-digit address, 8 hex id digits
        // (highest byte first), space, 3 letters, two spaces, version, space, medium, the baud
        // digit and seven spaces.
        out.insert(out.end(), text, text + 31);
        out.insert(out.end(), {kEsc, kEsc, kEsc});
    }
    return out;
}

// The initial slave list is built from the meter file. A list written over YMODEM replaces it
// later.
Repeater::Repeater(Bus& bus, const std::vector<MeterConfig>& meters, RepeaterOptions options,
                   BusOptions busOptions)
    : bus_(bus), options_(std::move(options)), busOptions_(busOptions) {
    for (const MeterConfig& m : meters) {
        RepeaterEntry e;
        e.address = m.address;
        IdBytes(m.id, e.id);
        e.manufacturer = m.manufacturer;
        e.version = m.version;
        e.medium = m.medium;
        e.baudIndex = static_cast<uint8_t>(BaudIndex(m.baud));
        list_.push_back(e);
    }
}

// Trace lines are only collected when the bus options ask for tracing.
void Repeater::Trace(const std::string& who, const uint8_t* data, size_t n, const char* note) {
    if (!busOptions_.trace) return;
    // YMODEM blocks are long; their header says enough.
    std::string line = WallClock() + "  " + who + "  " + HexText(data, std::min<size_t>(n, 24));
    if (n > 24) line += " ... (" + std::to_string(n) + ")";
    if (note != nullptr) line += std::string("  [") + note + "]";
    trace_.push_back(line);
}

// The bus's pending lines come first, then the repeater's own, so the two are not interleaved by
// time.
std::vector<std::string> Repeater::TakeTrace() {
    std::vector<std::string> t = bus_.TakeTrace();
    t.insert(t.end(), trace_.begin(), trace_.end());
    trace_.clear();
    return t;
}

// Each byte is queued with its own due time, one byte time apart, or all at once in fast mode.
void Repeater::Send(std::vector<uint8_t> bytes, int64_t due, const char* note) {
    Trace("CPU repeater", bytes.data(), bytes.size(), note);
    // The repeater has heard the master's bytes only once they were on the
    // line, and a master listens only from then on.
    due = std::max(due, masterLineFree_ + kTurnAround);
    const int64_t byteTime = busOptions_.fast ? 0 : ByteTime(rxBaud_);
    // A reply never starts before the last byte already queued, so replies keep their order.
    if (!out_.empty() && out_.back().due > due) due = out_.back().due;
    for (size_t k = 0; k < bytes.size(); ++k)
        out_.push_back({due + static_cast<int64_t>(k) * byteTime, bytes[k]});
}

// While the repeater is off, everything goes to the bus untouched.
void Repeater::Receive(const uint8_t* data, size_t n, int64_t now, int masterBaud) {
    if (!options_.on) {
        bus_.Receive(data, n, now, masterBaud);
        return;
    }
    if (n == 0) return;
    rx_.insert(rx_.end(), data, data + n);
    // Time when the master's bytes have finished on the line. For example, 5 bytes at 2400 Bd
    // arriving at now end at now + 5 * 4.58 ms ≈ now + 22.9 ms, and Send will not answer before
    // that plus kTurnAround.
    masterLineFree_ =
        std::max(masterLineFree_, now) + static_cast<int64_t>(n) * ByteTime(masterBaud);
    rxLast_ = now;
    rxBaud_ = masterBaud;
    Parse(now, masterBaud, false);
}

// Each step consumes used bytes from the front of rx_. A step that returns false leaves rx_ as it
// is until more bytes come or idle is true.
void Repeater::Parse(int64_t now, int masterBaud, bool idle) {
    while (!rx_.empty()) {
        size_t used = 0;
        bool done = false;
        if (rx_[0] == kEsc) {
            done = Command(used, now, masterBaud, idle);
        } else if (state_ == State::Ymodem) {
            done = Packet(used, now, idle);
        } else if (rx_[0] == 0x08) {
            used = 1; // the log-in's wake-up byte
            done = true;
        } else {
            // Plain M-Bus traffic: the repeater passes it on unchanged.
            Trace("Master", rx_.data(), rx_.size(), "to the bus");
            // A plain request's answer is passed back unwrapped. The whole buffer goes to the bus
            // at once.
            wrapAnswer_ = false;
            bus_.Receive(rx_.data(), rx_.size(), now, masterBaud);
            used = rx_.size();
            done = true;
        }
        if (!done) return;
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(used));
    }
}

// Handles one ESC-led command at the front of rx_. It sets used to the bytes it covers and returns
// false while the command is still incomplete.
bool Repeater::Command(size_t& used, int64_t now, int masterBaud, bool idle) {
    size_t i = 0;
    while (i < rx_.size() && rx_[i] == kEsc)
        ++i;
    // Only ESC bytes so far: wait, and drop them if the line has gone quiet.
    if (i >= rx_.size()) {
        used = rx_.size();
        return idle; // a bare run is dropped after the silence
    }
    const uint8_t code = rx_[i];
    const char* master = "Master";
    // Any command during a transfer ends it without touching the list.
    if (state_ == State::Ymodem) {
        state_ = State::Command; // a command ends an unfinished transfer
        Trace(master, nullptr, 0, "transfer abandoned");
    }
    switch (code) {
    // 0x16 carries a length byte and then that many bytes. They are either a log-in or log-out
    // inside the envelope, or a frame for the bus.
    case 0x16: {
        if (rx_.size() < i + 2) {
            used = rx_.size();
            return idle;
        }
        const size_t inner = rx_[i + 1];
        if (rx_.size() < i + 2 + inner) {
            used = rx_.size();
            return idle;
        }
        used = i + 2 + inner;
        std::vector<uint8_t> frame(rx_.begin() + static_cast<long>(i + 2),
                                   rx_.begin() + static_cast<long>(used));
        // Inside the envelope an optional 0x08 wake-up byte may come before the ESC run.
        size_t k = 0;
        if (!frame.empty() && frame[0] == 0x08) ++k;
        size_t run = k;
        while (run < frame.size() && frame[run] == kEsc)
            ++run;
        if (run > k && run < frame.size() && frame[run] == 0x02) {
            Trace(master, rx_.data(), used, "log-in");
            std::vector<uint8_t> text(frame.begin() + static_cast<long>(run + 1), frame.end());
            LogIn(text, now);
        } else if (run > k && run < frame.size() && frame[run] == 0x03) {
            Trace(master, rx_.data(), used, "command mode ended");
            loggedIn_ = false;
        } else if (!loggedIn_) {
            Trace(master, rx_.data(), used, "not logged in");
        } else {
            Trace(master, rx_.data(), used, "to the bus");
            wrapAnswer_ = true;
            answer_.clear();
            int64_t at = now + kTurnAround;
            // With progress 2 and gap 500, progress messages leave at now + 30 ms and now + 530
            // ms, and the answer is held until now + 1030 ms.
            for (int p = 0; p < options_.progress; ++p) {
                Send({kEsc, kEsc, kEsc, 0x13, kCR}, at, "progress");
                at += static_cast<int64_t>(options_.progressGapMs) * kNsPerMs;
            }
            answerNotBefore_ = at;
            bus_.Receive(frame.data(), frame.size(), now, masterBaud);
        }
        return true;
    }
    // The log-in text runs to CR. Without a CR it waits for more bytes, and once idle it takes the
    // rest of the buffer.
    case 0x02: {
        size_t end = i + 1;
        while (end < rx_.size() && rx_[end] != kCR)
            ++end;
        if (end >= rx_.size() && !idle) {
            used = rx_.size();
            return false;
        }
        used = end < rx_.size() ? end + 1 : rx_.size();
        Trace(master, rx_.data(), used, "log-in");
        LogIn(std::vector<uint8_t>(rx_.begin() + static_cast<long>(i + 1),
                                   rx_.begin() + static_cast<long>(used)),
              now);
        return true;
    }
    case 0x03:
        if (rx_.size() < i + 2 && !idle) {
            used = rx_.size();
            return false;
        }
        // The CR after 0x03 is optional and is swallowed when present.
        used = rx_.size() >= i + 2 && rx_[i + 1] == kCR ? i + 2 : i + 1;
        Trace(master, rx_.data(), used, "command mode ended");
        loggedIn_ = false;
        return true;
    case 0x20:
        used = i + 1;
        if (!loggedIn_) {
            Trace(master, rx_.data(), used, "not logged in");
            return true;
        }
        Trace(master, rx_.data(), used, "slave list read");
        Send(RepeaterListAnswer(list_), now + kTurnAround, "slave list");
        return true;
    // 0x30 starts a YMODEM receive of the new list and resets every transfer counter.
    case 0x30:
        used = i + 1;
        if (!loggedIn_) {
            Trace(master, rx_.data(), used, "not logged in");
            return true;
        }
        Trace(master, rx_.data(), used, "slave list write");
        state_ = State::Ymodem;
        expected_ = 0;
        packetCount_ = 0;
        nakedOnce_ = false;
        fileDone_ = false;
        file_.clear();
        ymodemLast_ = now;
        // 'C' asks the sender for CRC blocks; the no-c fault leaves it unsent so the sender gets
        // no start.
        if (options_.fault != RepeaterOptions::Fault::NoC)
            Send({kC}, now + kTurnAround, nullptr);
        else
            Trace("CPU repeater", nullptr, 0, "fault: no C");
        return true;
    default:
        used = i + 1;
        Trace(master, rx_.data(), used, Tx(Text::Noise, busOptions_.lang));
        return true;
    }
}

// The password is the text up to the first CR.
void Repeater::LogIn(const std::vector<uint8_t>& text, int64_t now) {
    std::string password;
    for (uint8_t ch : text) {
        if (ch == kCR) break;
        password += static_cast<char>(ch);
    }
    // An empty configured password accepts any log-in.
    loggedIn_ = options_.password.empty() || password == options_.password;
    // Accepted: ESC "1"; refused: ESC "3".
    Send({kEsc, kEsc, kEsc, static_cast<uint8_t>(loggedIn_ ? 0x31 : 0x33), kCR}, now + kTurnAround,
         loggedIn_ ? "logged in" : "wrong password");
}

// Takes one YMODEM packet from rx_: SOH carries a 128-byte block, STX a 1024-byte block, EOT ends
// the file.
bool Repeater::Packet(size_t& used, int64_t now, bool idle) {
    const uint8_t b0 = rx_[0];
    size_t need = 0;
    // Packet sizes are start byte, block number, its complement, data and two CRC bytes, so 3 +
    // 128 + 2 = 133 for SOH.
    if (b0 == kSOH)
        need = 133;
    else if (b0 == kSTX)
        need = 1029;
    else if (b0 == kEOT)
        need = 1;
    // An unknown start byte is only judged once the line is quiet, like a short packet.
    if (need == 0 || rx_.size() < need) {
        if (!idle) {
            used = rx_.size();
            return false;
        }
        // A packet cut short or noise: refuse it once the line is quiet.
        used = rx_.size();
        Trace("Master", rx_.data(), used, "bad packet");
        Send({kNAK}, now + kTurnAround, nullptr);
        return true;
    }
    used = need;
    ymodemLast_ = now;
    // Faults are keyed on the block the repeater expects, not on the number the packet carries;
    // EOT counts as block -1.
    const int block = b0 == kEOT ? -1 : expected_;
    ++packetCount_;
    Trace("Master", rx_.data(), used, nullptr);

    using Fault = RepeaterOptions::Fault;
    // Silence answers nothing from faultPacket on. EOT (block -1) is still answered.
    if (options_.fault == Fault::Silence && block >= options_.faultPacket) return true;
    // nak refuses that block every time, so the sender never gets past it. nak-once refuses it
    // only the first time.
    if (block == options_.faultPacket &&
        (options_.fault == Fault::Nak || (options_.fault == Fault::NakOnce && !nakedOnce_))) {
        nakedOnce_ = true;
        Send({kNAK}, now + kTurnAround, "fault: NAK");
        return true;
    }

    if (b0 == kEOT) {
        // An EOT is only accepted after at least one data block and only once per file.
        if (expected_ < 1 || fileDone_) {
            Send({kNAK}, now + kTurnAround, nullptr);
            return true;
        }
        EndOfFile();
        fileDone_ = true;
        expected_ = 0;
        Send({kACK, kC}, now + kTurnAround, "file received");
        return true;
    }
    const size_t size = b0 == kSOH ? 128 : 1024;
    const uint8_t number = rx_[1];
    // A block is intact when its number byte matches its complement and the CRC over data plus
    // trailer comes out 0.
    const bool intact =
        static_cast<uint8_t>(~number) == rx_[2] && XmodemCrc(&rx_[3], size + 2) == 0;
    if (!intact) {
        Send({kNAK}, now + kTurnAround, "CRC or block number");
        return true;
    }
    // Numbers are compared as bytes, so block 256 carries number 0. A copy of the previous block
    // is ACKed again without being stored.
    if (number == static_cast<uint8_t>(expected_ - 1) && expected_ > 0) {
        Send({kACK}, now + kTurnAround, "repeated block"); // our ACK was lost
        return true;
    }
    // A transfer must open with a 128-byte block 0.
    if (number != static_cast<uint8_t>(expected_) || (expected_ == 0 && b0 != kSOH)) {
        Send({kNAK}, now + kTurnAround, "block number");
        return true;
    }
    // Block 0 before the file is the header and is ACKed with a new 'C'. Any block 0 after the EOT
    // ends the batch.
    if (expected_ == 0) {
        if (fileDone_) {
            // The empty block 0 ends the batch.
            state_ = State::Command;
            Send({kACK}, now + kTurnAround, "transfer ended");
            return true;
        }
        expected_ = 1;
        Send({kACK, kC}, now + kTurnAround, nullptr);
        return true;
    }
    // Only the data bytes are kept; padding is removed later by EndOfFile.
    file_.insert(file_.end(), rx_.begin() + 3, rx_.begin() + 3 + static_cast<long>(size));
    ++expected_;
    Send({kACK}, now + kTurnAround, nullptr);
    return true;
}

// Decodes the received file into 16-byte records. It stops at the first record made only of filler
// or at the end of the file. A trailing partial record is ignored, and the list is replaced even
// when nothing was decoded.
void Repeater::EndOfFile() {
    std::vector<RepeaterEntry> list;
    for (size_t at = 0; at + kRecord <= file_.size(); at += kRecord) {
        const uint8_t* r = &file_[at];
        if (std::all_of(r, r + kRecord, [](uint8_t b) { return b == kFiller; })) break;
        RepeaterEntry e;
        e.address = r[0];
        std::copy(r + 1, r + 5, e.id);
        // The manufacturer code is stored high byte first; bytes 10 to 15 of a record are not
        // read.
        e.manufacturer = static_cast<uint16_t>(r[5] << 8 | r[6]);
        e.version = r[7];
        e.medium = r[8];
        e.baudIndex = r[9];
        list.push_back(e);
    }
    list_ = std::move(list);
}

// The bus's idle work runs first, then the repeater's own.
void Repeater::Idle(int64_t now) {
    bus_.Idle(now);
    if (!options_.on) return;
    // A transfer with no packet for 10 s falls back to command mode, and the old list stays.
    if (state_ == State::Ymodem && now - ymodemLast_ > kYmodemGiveUp) {
        state_ = State::Command;
        Trace("CPU repeater", nullptr, 0, "transfer timed out");
    }
    // Once the master has been quiet past the deadline, pending bytes are parsed with idle set, so
    // incomplete commands and packets are settled.
    const int64_t deadline = NextIdleCheck();
    if (!rx_.empty() && deadline >= 0 && now >= deadline) Parse(now, rxBaud_, true);
}

// Returns -1 when neither side needs an idle check.
int64_t Repeater::NextIdleCheck() const {
    const int64_t busCheck = bus_.NextIdleCheck();
    if (!options_.on || rx_.empty()) return busCheck;
    // The quiet time is 4 byte times, but at least 100 ms. At 2400 Bd 4 bytes take only 18.3 ms,
    // so 100 ms applies.
    const int64_t own = rxLast_ + std::max<int64_t>(100 * kNsPerMs, 4 * ByteTime(rxBaud_));
    return busCheck >= 0 ? std::min(busCheck, own) : own;
}

// Returns the earlier of the bus's next byte and the repeater's first queued byte, or -1 when
// neither has one.
int64_t Repeater::NextDue() const {
    const int64_t busDue = bus_.NextDue();
    if (!options_.on) return busDue;
    if (out_.empty()) return busDue;
    return busDue >= 0 ? std::min(busDue, out_.front().due) : out_.front().due;
}

// Returns every byte due at now. Bus bytes come first, either straight or held back for wrapping,
// then the repeater's queued bytes that are due.
std::vector<uint8_t> Repeater::TakeDue(int64_t now) {
    std::vector<uint8_t> fromBus = bus_.TakeDue(now);
    if (!options_.on) return fromBus;
    std::vector<uint8_t> bytes;
    // A wrapped request's answer is collected until the bus has nothing more due.
    if (wrapAnswer_) {
        answer_.insert(answer_.end(), fromBus.begin(), fromBus.end());
        // Nothing is sent while answer_ is empty, so a meter that stays silent yields no envelope.
        if (!answer_.empty() && bus_.NextDue() < 0) {
            // The whole answer is in: on it goes inside the repeater's frame.
            std::vector<uint8_t> wrapped = {kEsc, kEsc, kEsc};
            // For example, a 40-byte answer goes out as ESC ESC ESC 0x16 0x28 and the 40 bytes.
            if (answer_.size() <= 255) {
                wrapped.push_back(0x16);
                wrapped.push_back(static_cast<uint8_t>(answer_.size()));
                wrapped.insert(wrapped.end(), answer_.begin(), answer_.end());
            } else {
                // Too long for the length byte: the header envelope with a
                // one-byte trailer.
                wrapped.push_back(0x14);
                // The length is given high byte first, so 300 bytes give 0x01 0x2C.
                wrapped.push_back(static_cast<uint8_t>(answer_.size() >> 8));
                wrapped.push_back(static_cast<uint8_t>(answer_.size()));
                wrapped.insert(wrapped.end(), answer_.begin(), answer_.end());
                wrapped.push_back(0x00);
            }
            // The answer goes out no earlier than the end of the progress messages.
            Send(std::move(wrapped), std::max(now, answerNotBefore_), "answer");
            answer_.clear();
            wrapAnswer_ = false;
        }
    } else {
        bytes = std::move(fromBus);
    }
    // out_ is in due order, so the loop stops at the first byte not yet due.
    while (!out_.empty() && out_.front().due <= now) {
        bytes.push_back(out_.front().value);
        out_.pop_front();
    }
    return bytes;
}

} // namespace mbussim
