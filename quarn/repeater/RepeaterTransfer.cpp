/*
 * Runs a slave-list read or write against the repeater as a state machine in state_, one Step per
 * call. Start takes the line and turns repeater framing off, ReadStep or WriteStep send requests
 * and packets and check each answer through Evaluate, and Finish or the destructor restore framing
 * and release the line through Restore. holding_ makes that happen only once, and tries_ counts
 * attempts, reset whenever a stage succeeds.
 */
#include "repeater/RepeaterTransfer.h"

#include "engine/BusLine.h"

namespace quarn {
namespace {

constexpr uint8_t kACK = 0x06, kC = 0x43, kEndMark = 0xFF;
constexpr int kReadTries = 3;  // requests of the list before giving up
constexpr int kWriteTries = 9; // per packet, and for the "C"

// Bytes to send for a packet, chosen by its first byte; an empty packet or an unknown first byte
// gives 0.
size_t PacketLength(const std::vector<uint8_t>& p) {
    switch (p.empty() ? 0 : p[0]) {
    case 0x01:
        return 133;
    case 0x02:
        return 1029;
    case 0x04:
        return 1;
    default:
        return 0;
    }
}

} // namespace

RepeaterTransfer::RepeaterTransfer(BusLine& line, Kind kind, const std::vector<RepeaterRow>& rows)
    : line_(line), kind_(kind) {
    // Packets are built once here, so a write sends the rows as they were when the transfer was
    // made.
    if (kind_ == Kind::Write) packets_ = RepeaterFilePackets(rows);
}

RepeaterTransfer::~RepeaterTransfer() {
    Restore();
}

bool RepeaterTransfer::Start() {
    if (holding_ || !line_.Protocol()) return false;
    const LineClient client =
        kind_ == Kind::Read ? LineClient::RepeaterListRead : LineClient::RepeaterListWrite;
    if (!line_.Acquire(client,
                       kind_ == Kind::Read ? kRepeaterListReadHolder : kRepeaterListWriteHolder))
        return false;
    holding_ = true;
    line_.SetRepeaterFraming(false);
    // A list held from an earlier read is not this read's answer.
    if (kind_ == Kind::Read) line_.ClearSlaveListReady();
    state_ = 1;
    return true;
}

void RepeaterTransfer::Restore() {
    if (!holding_) return;
    holding_ = false;
    // Transfers run only in CPU-repeater mode, where the framing is on.
    line_.SetRepeaterFraming(true);
    line_.Release(kind_ == Kind::Read ? LineClient::RepeaterListRead
                                      : LineClient::RepeaterListWrite);
}

bool RepeaterTransfer::Evaluate() {
    uint8_t* data = nullptr;
    int32_t length = 0, answered = 0;
    uint8_t c = 0, a = 0, ci = 0;
    const int r = line_.ReceiveTelegram(&c, &a, &ci, &data, &length, &answered);
    // On 255 received_ keeps its old contents; any other result replaces it, left empty when
    // nothing answered.
    if (r == 255) return false;
    received_.clear();
    if (answered && data != nullptr && length > 0) received_.assign(data, data + length);
    return true;
}

RepeaterTransfer::Outcome RepeaterTransfer::Finish(bool ok) {
    state_ = 0;
    Restore();
    return ok ? Outcome::Done : Outcome::Failed;
}

RepeaterTransfer::Outcome RepeaterTransfer::Step() {
    // Also reached after Finish, so a Step after the end keeps reporting Failed.
    if (state_ == 0) return Outcome::Failed;
    return kind_ == Kind::Read ? ReadStep() : WriteStep();
}

RepeaterTransfer::Outcome RepeaterTransfer::ReadStep() {
    if (state_ == 1) {
        static const uint8_t request[] = {0x1B, 0x1B, 0x1B, 0x20};
        line_.SendHex(request, static_cast<int>(sizeof request));
        ++tries_;
        state_ = 2;
        return Outcome::Running;
    }
    if (!Evaluate()) return Outcome::Running;
    if (line_.SlaveListReady()) {
        rows_ = RepeaterRowsOfAnswer(line_.SlaveListText(), received_.data(), received_.size());
        return Finish(true);
    }
    if (!received_.empty()) {
        // Progress or noise from the repeater: the list may still come.
        line_.SendNothing();
        return Outcome::Running;
    }
    // Only an empty answer reaches this limit; with tries_ raised per request, the fourth empty
    // answer ends the read.
    if (tries_ > kReadTries || break_) return Finish(false);
    state_ = 1;
    return Outcome::Running;
}

RepeaterTransfer::Outcome RepeaterTransfer::WriteStep() {
    switch (state_) {
    case 1: {
        if (tries_ > kWriteTries || break_) return Finish(false);
        static const uint8_t request[] = {0x1B, 0x1B, 0x1B, 0x30};
        line_.SendHex(request, static_cast<int>(sizeof request));
        ++tries_;
        state_ = 2;
        return Outcome::Running;
    }
    case 2:
        if (!Evaluate()) return Outcome::Running;
        // Only an answer ending in the C byte starts the packets; tries_ is reset so the packets
        // get their own count.
        if (!received_.empty() && received_.back() == kC) {
            tries_ = 0;
            state_ = 3;
            return Outcome::Running;
        }
        // The receiver may ask for the file a little later.
        line_.SendNothing();
        // Each evaluation without the C counts as a try, so the wait for it is bounded by the same
        // limit.
        if (++tries_ > kWriteTries || break_) return Finish(false);
        return Outcome::Running;
    case 3: {
        // Counted per sending of the current packet, resends after a missing ACK included.
        if (++tries_ > kWriteTries || break_) return Finish(false);
        const std::vector<uint8_t>& p = packets_[packet_];
        // A packet that is empty or starts with the end mark ends the write as a success without
        // being sent.
        if (p.empty() || p[0] == kEndMark) return Finish(true);
        line_.SendHex(p.data(), static_cast<int>(PacketLength(p)));
        state_ = 4;
        return Outcome::Running;
    }
    default:
        if (!Evaluate()) return Outcome::Running;
        // Only an ACK as first byte moves on to the next packet and resets the count.
        if (!received_.empty() && received_[0] == kACK) {
            ++packet_;
            tries_ = 0;
        }
        state_ = 3; // without an ACK the same packet goes again
        return Outcome::Running;
    }
}

} // namespace quarn
