/*
 * Wraps the single protocol object, an MBLayer7 whose Layer2.Layer1 is the port, in a class that
 * activates, reopens and closes it, grants the line to one LineClient at a time and tells
 * listeners when the holder changes. Most accessors check protocol_ first and return an empty or
 * idle value when there is none. An eventfd, made once in the constructor and kept across
 * activations, is bumped by the layer-1 job-end handler that WatchJobs installs after each
 * successful activation; a host polls WakeHandle and clears it with TakeWakes. ReceiveTelegram
 * copies the received bytes before the link layer evaluates them.
 */
#include "engine/BusLine.h"

#include "pelka/MBLayer7.h"
#include "pelka/Pelka.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quarn {

// Non-blocking so TakeWakes never stalls; a failed eventfd leaves -1, and WatchJobs then installs
// no handler.
BusLine::BusLine() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

BusLine::~BusLine() {
    // The workers may still tell of a job's end until the protocol object
    // has joined them.
    protocol_.reset();
    if (wakeFd_ >= 0) close(wakeFd_);
}

// Runs on the library's worker. The context is the address of wakeFd_, valid while this BusLine
// lives, and each write adds 1 to the eventfd counter.
void BusLine::JobEnded(void* context) {
    const int fd = *static_cast<const int*>(context);
    const uint64_t one = 1;
    // A full counter is readable already; nothing else can go wrong here.
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

void BusLine::WatchJobs() {
    // Needed after every activation, because the protocol object it registers with is a new one
    // each time.
    if (protocol_ && wakeFd_ >= 0) protocol_->Layer2.Layer1.SetJobEndHandler(&JobEnded, &wakeFd_);
}

void BusLine::TakeWakes() {
    uint64_t count = 0;
    // Nothing to take is EAGAIN: the descriptor never blocks.
    if (wakeFd_ >= 0 && read(wakeFd_, &count, sizeof count) < 0) count = 0;
}

ActivationResult BusLine::Activate(int selection, const ComParameterSet (&sets)[4],
                                   bool repeaterMode, int& whichSetting) {
    // ActivateComSet may change the attempt count. It is kept only when the activation is done, so
    // an activation that is not done leaves every stored field as it was.
    int attempts = maxAttempts_;
    ActivationResult r =
        ActivateComSet(protocol_, selection, sets, repeaterMode, whichSetting, attempts);
    if (!r.done) return r;
    WatchJobs();
    maxAttempts_ = attempts;
    open_ = r.comOn;
    selection_ = selection;
    repeaterMode_ = repeaterMode;
    // Only a real set is remembered; after selection 4, Reopen has nothing to activate.
    if (selection >= 0 && selection <= 3) lastSet_ = sets[selection];
    return r;
}

ActivationResult BusLine::Activate(const ComParameterSet& set, bool repeaterMode) {
    ComParameterSet sets[4] = {set, set, set, set};
    int which = 0;
    return Activate(0, sets, repeaterMode, which);
}

bool BusLine::Reopen() {
    if (selection_ < 0 || selection_ > 3) return false;
    // Filling every slot with lastSet_ makes whichever index selection_ holds activate the
    // remembered set.
    ComParameterSet sets[4] = {lastSet_, lastSet_, lastSet_, lastSet_};
    int which = 0;
    const int selection = selection_;
    Activate(selection, sets, repeaterMode_, which);
    selection_ = selection;
    return open_;
}

bool BusLine::ReopenIfLost() {
    // lost_ latches a loss once it is seen, so the line counts as lost until a reopen succeeds or
    // Close clears it.
    if (PortLost() != 0) lost_ = true;
    if (!lost_) return true;
    // Only a device that exists again is tried: a failed open would put
    // the library's message box up for every request.
    if (selection_ < 0 || selection_ > 3) return false;
    char device[512] = {};
    // When the library cannot name the device, the existence checks are skipped and the reopen is
    // tried directly.
    if (MBGetPortDevice(lastSet_.COMPort, device, static_cast<int>(sizeof device))) {
        // A TCP gateway connects again by itself with the next transmission.
        if (std::strncmp(device, "tcp:", 4) == 0) {
            lost_ = false;
            return true;
        }
        if (access(device, F_OK) != 0) return false;
    }
    if (!Reopen()) return false;
    lost_ = false;
    return true;
}

void BusLine::Close() {
    protocol_.reset();
    open_ = false;
    lost_ = false;
    lastReceived_.clear();
}

int BusLine::PortLost() const {
    if (!protocol_) return 0;
    return protocol_->Layer2.Layer1.PortLost.load(std::memory_order_acquire);
}

std::string BusLine::PortLostText() const {
    const int err = PortLost();
    if (err == 0) return {};
    char text[1024] = {};
    // A gateway is named with its address: "port lost" alone would not say
    // which one, nor why in the user's words.
    if (selection_ >= 0 && selection_ <= 3)
        MBPortLostText(lastSet_.COMPort, err, text, static_cast<int>(sizeof text));
    else
        MBL1PortLostText(err, text, static_cast<int>(sizeof text));
    return text;
}

MBLayer2* BusLine::Link() const {
    return protocol_ ? &protocol_->Layer2 : nullptr;
}

bool BusLine::Busy() const {
    if (!protocol_) return false;
    const MBLayer1& l1 = protocol_->Layer2.Layer1;
    return l1.SendBusy.load() || l1.ReceiveBusy.load();
}

bool BusLine::SendBusy() const {
    return protocol_ && protocol_->Layer2.Layer1.SendBusy.load();
}

bool BusLine::RepeaterFraming() const {
    return protocol_ && protocol_->Layer2.Layer1.RepeaterFraming != 0;
}

void BusLine::SetRepeaterFraming(bool on) {
    if (protocol_) protocol_->Layer2.Layer1.RepeaterFraming = on ? 1 : 0;
}

int BusLine::SendHex(const std::vector<uint8_t>& bytes) {
    if (!protocol_) return 0;
    return protocol_->Layer2.SendHex(bytes.data(), static_cast<int>(bytes.size()));
}

std::vector<uint8_t> BusLine::LastSentBytes() const {
    if (!protocol_) return {};
    const MBLayer1& l1 = protocol_->Layer2.Layer1;
    // SendCount is clamped into the buffer: a negative count gives an empty vector, a larger one
    // the whole buffer.
    const int n = std::clamp(l1.SendCount, 0, static_cast<int>(sizeof l1.SendBuffer));
    return std::vector<uint8_t>(l1.SendBuffer, l1.SendBuffer + n);
}

uint16_t BusLine::LineErrors() const {
    // Without a protocol object the line reports a time-out, the bit that AnswerStep does not
    // count as bus activity.
    return protocol_ ? protocol_->Layer2.Layer1.LineErrors : uint16_t{MBL1_ERR_TIMEOUT};
}

int BusLine::FirstReceivedByte() const {
    if (!protocol_) return -1;
    return protocol_->Layer2.Layer1.ReceiveBuffer[0];
}

int BusLine::ReceiveTelegram(uint8_t* c, uint8_t* a, uint8_t* ci, uint8_t** data, int32_t* length,
                             int32_t* answered) {
    if (!protocol_) return MBL2_RESULT_ERROR;
    MBLayer1& l1 = protocol_->Layer2.Layer1;
    // Only a finished collection is evaluated (-1: it has not started yet).
    if (!l1.SendBusy.load() && !l1.ReceiveBusy.load()) {
        // -1 is the not-started mark that RestartAnswerWait also stores; in that case
        // lastReceived_ keeps the previous bytes.
        const int n = l1.ReceiveCount.load(std::memory_order_acquire);
        if (n >= 0) {
            const int kept =
                l1.DiscardReceived ? 0 : std::min(n, static_cast<int>(sizeof l1.ReceiveBuffer));
            lastReceived_.assign(l1.ReceiveBuffer, l1.ReceiveBuffer + kept);
        }
    }
    return protocol_->Layer2.ReceiveTelegram(c, a, ci, data, length, answered);
}

bool BusLine::Acquire(LineClient client, std::string what) {
    // None cannot hold the line, and a second Acquire by the holder itself also fails, since
    // Held() is already true.
    if (client == LineClient::None || Held() || Busy()) return false;
    holder_ = client;
    holderName_ = std::move(what);
    HolderChanged();
    return true;
}

void BusLine::Release(LineClient client) {
    if (client == LineClient::None || holder_ != client) return;
    holder_ = LineClient::None;
    holderName_.clear();
    HolderChanged();
}

std::string BusLine::RefusalText() const {
    if (Held()) return kLineInUsePrefix + holderName_;
    // A job of the last holder that has not ended yet (a listen cut short).
    if (Busy()) return std::string(kLineInUsePrefix) + "the last transmission is still ending";
    return {};
}

int BusLine::AddHolderListener(std::function<void()> listener) {
    // Ids start at 1 and only grow, so a removed id is not handed out again.
    const int id = nextListener_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void BusLine::RemoveHolderListener(int id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void BusLine::HolderChanged() {
    // A listener may add or remove listeners (a window that closes).
    const auto listeners = listeners_;
    for (const auto& l : listeners)
        if (l.second) l.second();
}

int BusLine::SendHex(const uint8_t* bytes, int length) {
    if (!protocol_) return 0;
    return protocol_->Layer2.SendHex(bytes, length);
}

int BusLine::SendNothing() {
    if (!protocol_) return 0;
    return protocol_->Layer2.SendNothing();
}

bool BusLine::SlaveListReady() const {
    return protocol_ && protocol_->Layer2.SlaveListReady != 0;
}

void BusLine::ClearSlaveListReady() {
    if (protocol_) protocol_->Layer2.SlaveListReady = 0;
}

std::string BusLine::SlaveListText() const {
    if (!protocol_ || !protocol_->Layer2.SlaveListText) return {};
    return protocol_->Layer2.SlaveListText;
}

void BusLine::ResetDTR() {
    if (protocol_) protocol_->Layer2.Layer1.ResetDTR();
}

bool BusLine::CarrierDetect() const {
    return protocol_ && protocol_->Layer2.Layer1.GetDCDStatus() != 0;
}

void BusLine::RestartAnswerWait() {
    if (!protocol_) return;
    MBLayer1& l1 = protocol_->Layer2.Layer1;
    l1.SendCount = 0;
    // SendCount 0 and ReceiveCount -1 mark a collection that has not started, and resetting
    // SendEndTime to the line's counter makes the wait begin now.
    l1.ReceiveCount.store(-1, std::memory_order_release);
    l1.SendEndTime = MBCounterNow();
}

} // namespace quarn
