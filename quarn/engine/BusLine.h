// The one owner of the protocol object. Activating a COM set replaces it;
// everything that reaches into the line's members (send and receive counts,
// the end-of-send time, the repeater framing, the modem lines) goes through
// here, so the engine, the window and the command-line master share one story
// of what the line is doing.
//
// The line is granted to one client at a time: a transaction of the engine,
// the repeater log-in, a slave-list transfer with a CPU repeater, a modem
// procedure. A client takes it before its first byte and gives it back after
// its last; everybody else is refused until then.
#pragma once

#include "config/ComActivation.h"
#include "config/ComParameterSet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MBLayer2;
class MBLayer7;

namespace quarn {

enum class LineClient {
    None,
    Engine,            // a transaction, a search, a script, slave mode
    RepeaterLogIn,     // the password frames of CPU-repeater mode
    RepeaterListRead,  // reading a CPU repeater's slave list
    RepeaterListWrite, // writing it (YMODEM)
    Modem,             // dialing or hanging up a modem
};

// What a refusal tells the user about the holder.
inline constexpr const char* kLineInUsePrefix = "Line in use: ";

class BusLine {
  public:
    BusLine();
    ~BusLine();
    BusLine(const BusLine&) = delete;
    BusLine& operator=(const BusLine&) = delete;

    // Activation of a COM set: selection 0 ... 3 a set of `sets`, 4 COM off.
    // whichSetting receives the selection (the window stores it).
    ActivationResult Activate(int selection, const ComParameterSet (&sets)[4], bool repeaterMode,
                              int& whichSetting);
    // Activation of one set that lives outside the window's four (the
    // command-line master builds its own).
    ActivationResult Activate(const ComParameterSet& set, bool repeaterMode);
    // Activates the last set again (a lost device that came back). False
    // when there is none or it still does not open.
    bool Reopen();
    // Before a request: a line whose device vanished is activated again when
    // the device is there once more. False while it is still lost.
    bool ReopenIfLost();
    bool Lost() const { return lost_ || PortLost() != 0; }
    // Destroys the protocol object (the port closes, the workers end).
    void Close();

    bool IsOpen() const { return open_; }
    // The port failed under a running line (device gone); errno, 0 = fine.
    int PortLost() const;
    // "port lost: Input/output error" for the current loss, for a gateway
    // "tcp:HOST:PORT: connection refused"; empty when none.
    std::string PortLostText() const;
    int MaxAttempts() const { return maxAttempts_; }
    // The set the line was last activated with (selection 4: none).
    int Selection() const { return selection_; }

    // The grant. Acquire fails while another client holds the line or a
    // send or receive job of an earlier holder still runs; `what` is what
    // refusals show ("CPU-repeater list write"). Release by anyone but the
    // holder does nothing.
    bool Acquire(LineClient client, std::string what);
    void Release(LineClient client);
    LineClient Holder() const { return holder_; }
    bool Held() const { return holder_ != LineClient::None; }
    bool HeldByOther(LineClient client) const { return Held() && holder_ != client; }
    const std::string& HolderName() const { return holderName_; }
    // Why Acquire would fail now ("Line in use: CPU-repeater list write");
    // empty when it would not.
    std::string RefusalText() const;
    // Called after every change of the holder (windows enable or disable
    // what would use the line). Returns an id for RemoveHolderListener.
    int AddHolderListener(std::function<void()> listener);
    void RemoveHolderListener(int id);

    // nullptr while no protocol object exists.
    MBLayer7* Protocol() const { return protocol_.get(); }
    MBLayer2* Link() const;

    bool Busy() const; // a send or receive job is running
    // Readable once a send or receive job of the line has ended since the
    // last TakeWakes (it stays the same across activations): a host sleeps
    // on it until the engine's next tick instead of polling the busy flags.
    int WakeHandle() const { return wakeFd_; }
    void TakeWakes();
    bool SendBusy() const;
    bool RepeaterFraming() const;
    void SetRepeaterFraming(bool on);
    int SendHex(const std::vector<uint8_t>& bytes);
    int SendHex(const uint8_t* bytes, int length);
    // Starts an answer collection without sending (keep listening).
    int SendNothing();
    // The slave list a CPU repeater sent (text of 51-character entries).
    bool SlaveListReady() const;
    void ClearSlaveListReady();
    std::string SlaveListText() const;
    // Modem lines.
    void ResetDTR();
    bool CarrierDetect() const;

    // The bytes the library put on the line for the last send (frame-count
    // bit and test corruptions included).
    std::vector<uint8_t> LastSentBytes() const;
    uint16_t LineErrors() const;
    // The first byte that arrived in the last reception, -1 when none.
    int FirstReceivedByte() const;
    // The link layer's ReceiveTelegram; the bytes of every evaluated
    // reception are kept, since the evaluation consumes them (and unwraps
    // envelopes in place).
    int ReceiveTelegram(uint8_t* c, uint8_t* a, uint8_t* ci, uint8_t** data, int32_t* length,
                        int32_t* answered);
    // The raw bytes of the last evaluated reception (empty when nothing
    // arrived).
    std::vector<uint8_t> LastReceivedBytes() const { return lastReceived_; }
    // A CPU repeater reported progress: the answer wait starts afresh, on the
    // line's own clock.
    void RestartAnswerWait();

  private:
    static void JobEnded(void* context);
    void WatchJobs();

    int wakeFd_ = -1;
    std::unique_ptr<MBLayer7> protocol_;
    bool open_ = false;
    int maxAttempts_ = 3;
    int selection_ = 4;
    bool repeaterMode_ = false;
    bool lost_ = false;
    ComParameterSet lastSet_{};
    std::vector<uint8_t> lastReceived_;
    LineClient holder_ = LineClient::None;
    std::string holderName_;
    std::vector<std::pair<int, std::function<void()>>> listeners_;
    int nextListener_ = 1;
    void HolderChanged();
};

} // namespace quarn
