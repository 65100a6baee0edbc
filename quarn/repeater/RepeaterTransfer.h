// Reading the slave list from a CPU repeater and writing one to it, as small
// state machines on the main window's line. The window calls Step every
// 100 ms; one call does one step and never waits for the line.
#pragma once

#include "repeater/RepeaterList.h"

#include <cstdint>
#include <vector>

namespace quarn {

class BusLine;

inline constexpr const char* kRepeaterListReadHolder = "CPU-repeater list read";
inline constexpr const char* kRepeaterListWriteHolder = "CPU-repeater list write";

class RepeaterTransfer {
  public:
    enum class Kind { Read, Write };
    enum class Outcome { Running, Done, Failed };

    // rows: the list to write (unused for a read).
    RepeaterTransfer(BusLine& line, Kind kind, const std::vector<RepeaterRow>& rows = {});
    // The framing comes back on and the line is given back however the
    // transfer ended.
    ~RepeaterTransfer();
    RepeaterTransfer(const RepeaterTransfer&) = delete;
    RepeaterTransfer& operator=(const RepeaterTransfer&) = delete;

    // Takes the line for the whole transfer and switches the repeater
    // framing off: the commands and the YMODEM packets go out as they are.
    // False (nothing changed) while another client holds the line, a job of
    // an earlier one still runs, or there is no protocol object.
    bool Start();

    Outcome Step();
    // "&Break": the transfer ends at its next point of decision.
    void Break() { break_ = true; }
    Kind TransferKind() const { return kind_; }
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

    BusLine& line_;
    Kind kind_;
    int state_ = 0; // 0: not started or ended
    int tries_ = 0;
    bool break_ = false;
    bool holding_ = false;
    // What the last evaluation received.
    std::vector<uint8_t> received_;
    std::vector<std::vector<uint8_t>> packets_;
    size_t packet_ = 0;
    std::vector<RepeaterRow> rows_;
};

} // namespace quarn
