// Reading the slave list from a CPU repeater and writing one to it, as small
// state machines on the main window's link layer. The window calls Step
// every 100 ms; one call does one step and never waits for the line.
#pragma once

#include "repeater/RepeaterList.h"

#include <cstdint>
#include <vector>

class MBLayer2;

namespace quarn {

class RepeaterTransfer {
  public:
    enum class Kind { Read, Write };
    enum class Outcome { Running, Done, Failed };

    // The repeater framing is switched off for the transfer: the commands and
    // the YMODEM packets go out as they are. rows: the list to write (unused
    // for a read).
    RepeaterTransfer(MBLayer2& link, Kind kind, const std::vector<RepeaterRow>& rows = {});
    // The framing comes back on however the transfer ended.
    ~RepeaterTransfer();
    RepeaterTransfer(const RepeaterTransfer&) = delete;
    RepeaterTransfer& operator=(const RepeaterTransfer&) = delete;

    // Whether a transfer may start on the link now (nothing being sent or
    // received).
    static bool LinkIdle(const MBLayer2& link);

    Outcome Step();
    // "&Break": the transfer ends at its next point of decision.
    void Break() { break_ = true; }
    Kind TransferKind() const { return kind_; }
    // The link went away under the transfer (its COM set was reopened):
    // nothing more is done on it, not even restoring the framing.
    void Abandon() { restored_ = true; }
    // A read's rows once it is Done.
    const std::vector<RepeaterRow>& Rows() const { return rows_; }
    // Write: index of the packet being sent (0 = block 0).
    size_t PacketIndex() const { return packet_; }
    size_t PacketCount() const { return packets_.size(); }

  private:
    Outcome ReadStep();
    Outcome WriteStep();
    Outcome Finish(bool ok);
    void Restore();
    // One evaluation of the link; false while it is still busy.
    bool Evaluate();

    MBLayer2& link_;
    Kind kind_;
    int state_ = 1;
    int tries_ = 0;
    bool break_ = false;
    bool restored_ = false;
    // What the last evaluation received.
    std::vector<uint8_t> received_;
    std::vector<std::vector<uint8_t>> packets_;
    size_t packet_ = 0;
    std::vector<RepeaterRow> rows_;
};

} // namespace quarn
