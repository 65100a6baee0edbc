/*
 * Simulates meters on a wired M-Bus segment. Receive collects the master's bytes, cuts them into
 * short, control or long frames by start byte, length and checksum, and passes each valid frame to
 * HandleFrame. HandleFrame lets each meter running at the master's rate check the address through
 * its MBSlaveValues and build an answer. Schedule then merges answers that overlap in time, byte
 * by byte, into out_, which the caller drains with NextDue and TakeDue. Idle, timed by
 * NextIdleCheck, drops a partial frame after a silence, and trace lines wait in pendingTrace_
 * until the first byte of their answer goes out.
 */
#include "Bus.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "Texts.h"
#include "TraceText.h"
#include "pelka/MBSlaveValues.h"

namespace mbussim {
namespace {

// The single-byte acknowledgement, sent for a reset, for an accepted control or long frame and,
// where the meter is configured for it, for REQ_UD1.
constexpr uint8_t kE5 = 0xE5;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerS = 1000000000;

// A rate of zero or less falls back to 2400 baud; at 2400 one bit lasts 1000000000 / 2400 = 416666
// ns after integer division.
int64_t BitTime(int baud) {
    return kNsPerS / (baud > 0 ? baud : 2400);
}
// Eleven bit times per character (start, eight data, parity, stop); at 2400 baud that is 4583326
// ns, about 4.6 ms.
int64_t ByteTime(int baud) {
    return 11 * BitTime(baud);
}

// Copies src into a fixed char array, cut to size - 1 characters and always terminated; size must
// be at least 1.
void SetText(char* dst, size_t size, const std::string& src) {
    const size_t n = std::min(size - 1, src.size());
    src.copy(dst, n);
    dst[n] = '\0';
}

} // namespace

// Per-meter state: the configuration it came from, the library's slave values that decide
// addressing and build variable answers, the current baud rate, and a count of answers that drives
// dropEvery.
struct Bus::Meter {
    MeterConfig cfg;
    MBSlaveValues values;
    int baud = 2400;
    long answers = 0;
    // The frame-count bit (20h) of the last REQ_UD2 answered with FCV set and
    // that answer, or -1 when the next REQ_UD2 starts afresh.
    int lastFcb = -1;
    std::vector<uint8_t> lastAnswer;

    std::string Who() const { return cfg.name + " (" + std::to_string(cfg.address) + ")"; }
};

Bus::Bus(const std::vector<MeterConfig>& meters, BusOptions options) : options_(options) {
    for (const MeterConfig& c : meters) {
        auto m = std::make_unique<Meter>();
        m->cfg = c;
        m->baud = c.baud;
        MBSlaveValues& v = m->values;
        v.PrimaryAddress = c.address;
        v.SelectionByte = c.selection;
        v.RSPUDCField = c.cField;
        v.RSPUDCIField = c.ci;
        v.RSPUDDeviceID = c.id;
        v.RSPUDManufacturerID = c.manufacturer;
        SetText(v.RSPUDManufacturer, sizeof v.RSPUDManufacturer, c.manufacturerText);
        v.RSPUDGeneration = c.version;
        v.RSPUDMedium = c.medium;
        v.RSPUDStatus = c.status;
        v.RSPUDSignature = c.signature;
        v.AccessNumber = c.accessNumber;
        if (!c.fabrication.empty())
            SetText(v.RSPUDFabricationNum, sizeof v.RSPUDFabricationNum, c.fabrication);
        if (!c.customerLocation.empty())
            SetText(v.RSPUDCustomerLocation, sizeof v.RSPUDCustomerLocation, c.customerLocation);
        if (!c.customerNumber.empty())
            SetText(v.RSPUDCustomerNumber, sizeof v.RSPUDCustomerNumber, c.customerNumber);
        // The two data parts reach the library as one buffer; the packed length below tells it
        // where the first part ends.
        std::vector<uint8_t> all = c.data1;
        all.insert(all.end(), c.data2.begin(), c.data2.end());
        v.SetData(all.data(), static_cast<int>(all.size()));
        const uint32_t len1 = static_cast<uint32_t>(c.data1.size());
        const uint32_t len2 = static_cast<uint32_t>(c.data2.size());
        // Packs len1 in bits 0-7, the data2 flag in bit 8, len2 in bits 16-23 and len1 again in
        // bits 24-31; for 10 and 5 bytes with data2 set this gives 0x0A05010A.
        v.SetPackedDataLength(len1 | (c.hasData2 ? 1u : 0u) << 8 | len2 << 16 | len1 << 24);
        meters_.push_back(std::move(m));
    }
}

Bus::~Bus() = default;

// at() throws std::out_of_range for an index outside 0 to MeterCount() - 1.
int Bus::MeterBaud(int i) const {
    return meters_.at(static_cast<size_t>(i))->baud;
}

// The timestamp is the wall clock at the moment of the call; nothing is kept while tracing is off.
void Bus::TraceLine(const std::string& who, const uint8_t* data, size_t n, const char* note,
                    int64_t /*when*/) {
    if (!options_.trace) return;
    std::string line = WallClock() + "  " + who + "  " + HexText(data, n);
    if (note != nullptr) line += std::string("  [") + note + "]";
    trace_.push_back(line);
}

// Hands over the collected lines and leaves trace_ empty, so each line is returned only once.
std::vector<std::string> Bus::TakeTrace() {
    std::vector<std::string> t;
    t.swap(trace_);
    return t;
}

void Bus::Receive(const uint8_t* data, size_t n, int64_t now, int masterBaud) {
    if (n == 0) return;
    // rxFirst_ is when the first byte of the frame being gathered arrived; HandleFrame times the
    // answer from it.
    if (rx_.empty()) rxFirst_ = now;
    rxLast_ = now;
    rxBaud_ = masterBaud;
    rx_.insert(rx_.end(), data, data + n);

    const char* master = Tx(Text::Master, options_.lang);
    // Each pass either returns to wait for more bytes or removes one frame, or a run of noise,
    // from the front of rx_, so the loop always makes progress.
    while (!rx_.empty()) {
        const size_t have = rx_.size();
        size_t need = 0;
        int kind = 0;
        bool valid = false;
        const uint8_t b0 = rx_[0];
        // Short frame 10h C A CS 16h, where the checksum is the byte sum of C and A.
        if (b0 == 0x10) {
            need = 5;
            if (have < need) return;
            valid = rx_[4] == 0x16 && static_cast<uint8_t>(rx_[1] + rx_[2]) == rx_[3];
            kind = 1;
        } else if (b0 == 0x68) {
            // Long frame 68h L L 68h C A CI ... CS 16h: need is L plus six framing bytes, e.g. L =
            // 3 gives 9. L must be at least 3, and the checksum covers C up to the byte before it;
            // L = 3 makes a control frame (kind 2), more makes a long frame (kind 3).
            if (have < 4) return;
            if (rx_[3] != 0x68 || rx_[1] != rx_[2]) {
                need = have; // no frame here: a real meter waits for silence
            } else {
                need = static_cast<size_t>(rx_[1]) + 6;
                if (have < need) return;
                uint8_t sum = 0;
                for (size_t i = 4; i < need - 2; ++i)
                    sum = static_cast<uint8_t>(sum + rx_[i]);
                valid = rx_[1] >= 3 && rx_[need - 2] == sum && rx_[need - 1] == 0x16;
                kind = rx_[1] <= 3 ? 2 : 3;
            }
        } else if (b0 == 0xD8) {
            // A D8h frame carries a two-byte length, low byte first, repeated in bytes 3 and 4,
            // then D8h again; C, A and CI start at byte 6, so need is that length plus eight and
            // must be at least 11.
            if (have < 6) return;
            if (rx_[5] != 0xD8 || rx_[1] != rx_[3] || rx_[2] != rx_[4]) {
                need = have;
            } else {
                need = static_cast<size_t>(rx_[1] | rx_[2] << 8) + 8;
                if (have < need) return;
                uint8_t sum = 0;
                for (size_t i = 6; i < need - 2; ++i)
                    sum = static_cast<uint8_t>(sum + rx_[i]);
                valid = need >= 11 && rx_[need - 2] == sum && rx_[need - 1] == 0x16;
                kind = 3;
            }
        } else {
            // Any other start byte: every buffered byte is discarded as noise in one piece.
            need = have;
        }
        // The frame leaves the buffer before it is handled; a further frame already buffered is
        // timed from now instead of its real first byte.
        std::vector<uint8_t> frame(rx_.begin(), rx_.begin() + static_cast<long>(need));
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(need));
        const int64_t first = rxFirst_;
        rxFirst_ = now;
        // kind stays 0 for an unknown start byte or mismatched header and is traced as noise; a
        // recognised header with a wrong length, checksum or stop byte is traced as a faulty
        // frame.
        if (!valid) {
            TraceLine(master, frame.data(), frame.size(),
                      Tx(kind == 0 ? Text::Noise : Text::FaultyFrame, options_.lang), now);
            continue;
        }
        TraceLine(master, frame.data(), frame.size(), nullptr, now);
        HandleFrame(frame, kind, first, masterBaud);
    }
}

int64_t Bus::NextIdleCheck() const {
    // With nothing buffered there is no deadline. At 2400 baud four byte times are about 18 ms, so
    // 100 ms applies; at 300 baud they are about 147 ms and win.
    if (rx_.empty()) return -1;
    // Longer than any gap inside one frame of a master writing it in one go.
    return rxLast_ + std::max<int64_t>(100 * kNsPerMs, 4 * ByteTime(rxBaud_));
}

void Bus::Idle(int64_t now) {
    const int64_t deadline = NextIdleCheck();
    // A partial frame older than the deadline is traced as incomplete and cleared, so the next
    // byte begins a new frame.
    if (deadline < 0 || now < deadline) return;
    TraceLine(Tx(Text::Master, options_.lang), rx_.data(), rx_.size(),
              Tx(Text::Incomplete, options_.lang), now);
    rx_.clear();
}

std::vector<uint8_t> Bus::Answer(Meter& m) {
    uint8_t buf[MBSlaveValues::MinAnswerBuffer + 64];
    int n = 0;
    if (!m.cfg.isFixed) {
        // A variable-data meter has its answer built by the library into a stack buffer; the fixed
        // path below builds the long frame itself.
        m.values.PrepareRSPUD(0, 0, buf, &n);
        return std::vector<uint8_t>(buf, buf + n);
    }
    // Fixed data structure: identification, access number, status, then the
    // configured unit word and counters.
    std::vector<uint8_t> f = {0x68, 0, 0, 0x68, m.cfg.cField, m.values.PrimaryAddress, 0x73};
    // Identification number, least significant byte first.
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<uint8_t>(m.cfg.id >> (8 * i)));
    f.push_back(static_cast<uint8_t>(m.values.AccessNumber));
    f.push_back(m.cfg.status);
    // room keeps L, the bytes from C to the end of the data, at most 255: nine header bytes follow
    // the start, so at most 246 configured bytes are used and the rest is cut.
    const size_t room = 255 - (f.size() - 4);
    f.insert(f.end(), m.cfg.fixed.begin(),
             m.cfg.fixed.begin() + static_cast<long>(std::min(room, m.cfg.fixed.size())));
    uint8_t sum = 0;
    for (size_t i = 4; i < f.size(); ++i)
        sum = static_cast<uint8_t>(sum + f[i]);
    f.push_back(sum);
    f.push_back(0x16);
    // L and its copy are filled in last, once the length is known; they lie before the checksummed
    // range, so the sum above is unaffected.
    f[1] = f[2] = static_cast<uint8_t>(f.size() - 6);
    // Only this fixed path raises the access number here, wrapping from FFh to 00h.
    m.values.AccessNumber = static_cast<uint8_t>(m.values.AccessNumber + 1);
    return f;
}

std::vector<uint8_t> Bus::AnswerReqUd2(Meter& m, uint8_t c) {
    // C bit 10h is FCV and bit 20h is FCB. Without FCV, or for a meter not set to keep FCB, each
    // request builds a new answer and clears the remembered bit. Example with FCV set: FCB 20h,
    // 00h, 00h gives new, new, repeated.
    const bool fcv = (c & 0x10) != 0;
    const int fcb = c & 0x20;
    if (!m.cfg.keepsFcb || !fcv) {
        m.lastFcb = -1;
        return Answer(m);
    }
    // The master did not get the last answer and asks again with the same bit.
    if (fcb == m.lastFcb) return m.lastAnswer;
    // lastFcb starts at -1 and FCB is only 00h or 20h, so the first request after a fresh start
    // always builds a new answer.
    m.lastAnswer = Answer(m);
    m.lastFcb = fcb;
    return m.lastAnswer;
}

// A reset (SND_NKE, or an application reset) and a selection begin a new
// conversation with the meter, just as the master sets its bit anew after
// them: the next REQ_UD2 gets a new answer whatever its bit.
bool Bus::StartsAfresh(const Meter& m, int kind, uint8_t c, uint8_t a, uint8_t ci, bool wasSelected,
                       int addressed) {
    // SND_NKE (short frame, C 40h) counts for the own address, broadcasts FEh and FFh, and FDh
    // only if the meter was selected before this frame. A control or long frame whose C masked
    // with CFh is 43h counts when addressed with CI 50h, or as a selection at FDh that left the
    // meter selected.
    const uint8_t own = m.values.PrimaryAddress;
    if (kind == 1 && c == 0x40) return a == own || a >= 0xFE || (a == 0xFD && wasSelected);
    if (kind >= 2 && (c & 0xCF) == 0x43 && addressed) {
        if (ci == 0x50) return true;
        return kind == 3 && ci == m.values.SelectionByte && a == 0xFD && m.values.SelectState != 0;
    }
    return false;
}

void Bus::HandleFrame(const std::vector<uint8_t>& frame, int kind, int64_t firstByte,
                      int masterBaud) {
    // C, A and CI sit after the start bytes: at 1 and 2 for a short frame, 4 to 6 for a 68h frame,
    // 6 to 8 for a D8h frame; a short frame has no CI, which stays 0.
    uint8_t c = 0, a = 0, ci = 0;
    if (kind == 1) {
        c = frame[1];
        a = frame[2];
    } else if (frame[0] == 0x68) {
        c = frame[4];
        a = frame[5];
        ci = frame[6];
    } else {
        c = frame[6];
        a = frame[7];
        ci = frame[8];
    }
    // The request occupies the line for its own bytes; a meter answers after
    // it. So it does without line timing too: a master listens for the answer
    // only once its request is out, and would take an earlier one for the
    // echo of its own bytes.
    const int64_t requestEnd =
        firstByte + static_cast<int64_t>(frame.size()) * ByteTime(masterBaud);

    std::vector<Stream> streams;
    for (auto& mp : meters_) {
        Meter& m = *mp;
        if (m.baud != masterBaud) continue; // at another rate the frame is noise to it
        const bool selected = m.values.SelectState != 0;
        const int r =
            m.values.CheckAddress(kind, c, a, ci, frame.data(), static_cast<int>(frame.size()));
        std::vector<uint8_t> answer;
        int switchTo = 0;
        // This runs after CheckAddress, so a selection frame is judged by the state it produced,
        // while SND_NKE at FDh uses the state from before it.
        if (StartsAfresh(m, kind, c, a, ci, selected, r)) m.lastFcb = -1;
        if (kind == 1) {
            // C masked with CFh ignores FCB and FCV, so 4Bh matches REQ_UD2 and 4Ah REQ_UD1 with
            // either bit; REQ_UD1 is answered only for the own address, FEh or a selected meter at
            // FDh.
            if ((c & 0xCF) == 0x4B && r)
                answer = AnswerReqUd2(m, c);
            else if (c == 0x40 && r)
                answer = {kE5};
            else if ((c & 0xCF) == 0x4A && m.cfg.reqUd1E5 &&
                     (a == m.values.PrimaryAddress || a == 0xFE || (a == 0xFD && selected)))
                answer = {kE5};
        } else if (r) {
            answer = {kE5};
            // A control frame with CI B8h to BFh switches the meter to the rate the library stored
            // in NewBaudrate.
            if (kind == 2 && ci >= 0xB8 && ci <= 0xBF) switchTo = m.values.NewBaudrate;
        }
        if (!answer.empty()) {
            ++m.answers;
            // answers counts dropped answers too, so with dropEvery 3 the third, sixth and ninth
            // answers are traced as dropped and never sent.
            if (m.cfg.dropEvery > 0 && m.answers % m.cfg.dropEvery == 0) {
                TraceLine(m.Who(), answer.data(), answer.size(), Tx(Text::Dropped, options_.lang),
                          firstByte);
            } else {
                // Raising the byte before the stop byte spoils a frame's checksum; the single E5h
                // is left as it is.
                if (m.cfg.badChecksum && answer.size() > 2)
                    answer[answer.size() - 2] = static_cast<uint8_t>(answer[answer.size() - 2] + 1);
                // delay_ms and late_ms add up, and delay_bits adds bit times at the master's rate
                // except in fast mode.
                int64_t delay = static_cast<int64_t>(m.cfg.delayMs + m.cfg.lateMs) * kNsPerMs;
                if (!options_.fast) delay += m.cfg.delayBits * BitTime(masterBaud);
                streams.push_back({requestEnd + delay, std::move(answer), m.Who()});
            }
        }
        // The meter changes its rate once its acknowledgement is out.
        if (switchTo > 0) m.baud = switchTo;
    }
    if (!streams.empty()) Schedule(streams, masterBaud);
}

void Bus::Schedule(std::vector<Stream>& streams, int masterBaud) {
    // Stable sorting keeps meters that start at the same time in configuration order, which sets
    // the order of names in the trace.
    std::stable_sort(streams.begin(), streams.end(),
                     [](const Stream& x, const Stream& y) { return x.start < y.start; });
    // In fast mode byteTime is 0, so every stream takes slot 0 and end never grows: only answers
    // with the same start collide.
    const int64_t byteTime = options_.fast ? 0 : ByteTime(masterBaud);
    size_t i = 0;
    while (i < streams.size()) {
        // A cluster: streams that overlap in time with the first one or its followers.
        const int64_t start = streams[i].start;
        std::vector<uint8_t> bus;
        std::vector<bool> used;
        std::string who;
        int members = 0;
        int64_t end = start;
        while (i < streams.size() &&
               (members == 0 || streams[i].start < end || streams[i].start == start)) {
            const Stream& s = streams[i];
            // Start offsets round to the nearest byte slot: at 2400 baud an answer starting 1.4
            // byte times later takes slot 1, and at 1.6 takes slot 2.
            const size_t slot =
                byteTime > 0 ? static_cast<size_t>((s.start - start + byteTime / 2) / byteTime) : 0;
            if (bus.size() < slot + s.bytes.size()) {
                bus.resize(slot + s.bytes.size(), 0xFF);
                used.resize(slot + s.bytes.size(), false);
            }
            for (size_t k = 0; k < s.bytes.size(); ++k) {
                bus[slot + k] &= s.bytes[k]; // a 0 bit on the wire wins
                used[slot + k] = true;
            }
            who += (members ? " + " : "") + s.who;
            ++members;
            end = std::max(end, s.start + static_cast<int64_t>(s.bytes.size()) * byteTime);
            ++i;
        }
        std::string note = members > 1
                               ? std::string("  [") + Tx(Text::Collision, options_.lang) + "]"
                               : std::string();
        pendingTrace_.push_back(who + "  " + HexText(bus.data(), bus.size()) + note);
        // The cluster never starts before the last byte already queued, so a late cluster moves
        // back as a whole.
        int64_t due = start;
        if (!out_.empty() && out_.back().due > due) due = out_.back().due; // never reorder the line
        // Slots that no answer filled keep only their time; nothing is sent in them.
        for (size_t k = 0; k < bus.size(); ++k) {
            if (!used[k]) continue;
            // Only the first byte carries the trace line, so it prints when the answer begins on
            // the line.
            out_.push_back({due + static_cast<int64_t>(k) * byteTime, bus[k],
                            k == 0 ? static_cast<int>(pendingTrace_.size()) - 1 : -1});
        }
    }
}

int64_t Bus::NextDue() const {
    // out_ is in due order, so the front byte is the earliest.
    return out_.empty() ? -1 : out_.front().due;
}

std::vector<uint8_t> Bus::TakeDue(int64_t now) {
    std::vector<uint8_t> bytes;
    // Bytes are released in queue order until one is not yet due, each with its trace line if it
    // has one.
    while (!out_.empty() && out_.front().due <= now) {
        const OutByte& b = out_.front();
        if (b.traceIndex >= 0 && options_.trace)
            trace_.push_back(WallClock() + "  " + pendingTrace_[static_cast<size_t>(b.traceIndex)]);
        bytes.push_back(b.value);
        out_.pop_front();
    }
    // Queued bytes hold indices into pendingTrace_, so it is cleared only once none remain and
    // those indices cannot be invalidated.
    if (out_.empty()) pendingTrace_.clear();
    return bytes;
}

} // namespace mbussim
