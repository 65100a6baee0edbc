// Slave search: the primary search (SND_NKE, then REQ_UD2 to every address
// that acknowledged) and the secondary search (selections with wildcard
// patterns that are narrowed where several slaves answer at once). The search
// is a runner on the transaction engine; its whole state is the engine's
// request kind, the address and the pattern in the selection fields, so a
// search broken off leaves its pattern where the user can see it.
#pragma once

#include "engine/TransactionEngine.h"
#include "slaves/SlaveList.h"

#include <cstdint>
#include <functional>

namespace quarn {

// ---------------------------------------------------------------------------
// Pattern arithmetic
// ---------------------------------------------------------------------------

// One decimal wildcard position: true when it stepped to the next digit,
// false when it carried (it then holds "F"; "F" always carries).
bool DigitStep(char& digit);
// One byte position (two characters), running 00, 01 ... FE, FF: true when
// it stepped to a value other than FF, false when it carried (reached FF, or
// was FF).
bool ByteStep(char& hi, char& lo);

// Several slaves answered: fix the leftmost wildcard position to its first
// value; with no wildcard left, advance instead.
void RefinePattern(SelectionFields& pattern);
// The pattern is done: step to the next one, from the rightmost position.
void AdvancePattern(SelectionFields& pattern);
// The search is over when the leading position of every field in use has
// carried back to "F".
bool SearchFinished(const SelectionFields& pattern);
// The first pattern of a secondary search: ID "0FFFFFFF" (other fields kept),
// or with a customer box ticked its field "0FFFFFFFFFFF" (customer address
// when its box is ticked, else the customer number).
void WriteFirstPattern(SelectionFields& pattern);

// ---------------------------------------------------------------------------
// The runner
// ---------------------------------------------------------------------------

// Where the search shows its progress: the window writes the address into
// its spin box and the pattern into the selection fields.
class SearchHost {
  public:
    virtual ~SearchHost() = default;
    virtual void ShowSearchFields(int address, const SelectionFields& pattern) = 0;
};

// Which parts a search runs and whether the slave list is emptied before it
// (the M-Bus options of the moment, given at the start).
struct SearchOptions {
    bool primary = true;
    bool secondary = true;
    bool resetList = true;
};

class SlaveSearchRunner : public EngineRunner {
  public:
    explicit SlaveSearchRunner(SearchHost* host = nullptr) : host_(host) {}

    // What the search sent, for the user and the benchmark.
    struct Counts {
        int64_t nke = 0;        // SND_NKE transactions (primary part)
        int64_t selections = 0; // selection transactions (secondary part)
        int64_t reads = 0;      // REQ_UD2 transactions
        int64_t collisions =
            0; // patterns refined (or, behind a CPU repeater, skipped) after a collision
        int64_t confirmations = 0; // selections by a full address read at 253
        int64_t unconfirmed = 0;   // of them, answers no single meter gave
    };

    // Arms the engine with the search the options ask for: the primary
    // search from address 0 when it is on, else the secondary search from
    // its first pattern at address 253. False when neither search is
    // enabled or the engine does not take the request.
    bool Start(TransactionEngine& engine, const RequestFields& fields,
               const SearchOptions& options);
    // The secondary search on its own from the pattern the fields hold (a
    // script step writes the first pattern itself).
    bool StartSecondary(TransactionEngine& engine, const RequestFields& fields);
    // For a runner that holds the engine and sends the search's first
    // request itself (a script): the decisions after it follow these options.
    void Follow(const SearchOptions& options) {
        options_ = options;
        confirm_ = Confirm::None;
    }
    // The addresses of the primary part (the window: 0 ... 250; the
    // command-line scan may ask for fewer). Past `last` the primary part is
    // over. Set before Start.
    void SetPrimaryRange(int first, int last);

    RunnerStep NextStep(TransactionEngine& engine) override;
    RunnerStep AfterTransaction(TransactionEngine& engine,
                                const TransactionResult& result) override;
    void Stopped(TransactionEngine& engine) override;
    // A read at the secondary address is listed only once confirmed.
    bool ListsAnswer(const TransactionEngine& engine) const override;
    // A Break in the primary part only skips to the secondary part, when
    // that is on; the secondary part needs a Break of its own.
    bool BreakTakesSecondPress(const TransactionEngine& engine) const override;

    const Counts& Tally() const { return counts_; }

  private:
    // Confirming what a read at 253 answered: its own selection, then its
    // read once more.
    enum class Confirm { None, Selecting, Reading };
    void Show(TransactionEngine& engine);
    void CountRead(const TransactionEngine& engine);
    RunnerStep NextSelection(TransactionEngine& engine, bool pause);
    RunnerStep AfterConfirmStep(TransactionEngine& engine, const TransactionResult& result);
    void EndConfirm(TransactionEngine& engine);

    SearchHost* host_;
    SearchOptions options_;
    Counts counts_;
    int64_t readLine_ = -1; // the REQ_UD2 transaction counted last
    Confirm confirm_ = Confirm::None;
    SelectionFields pattern_;  // the pattern while its answer is confirmed
    SelectionFields identity_; // the full secondary address that answered
    int firstAddress_ = 0;
    int lastAddress_ = 250;
};

// Forwards the slaves the engine's answer formatter identifies into a slave
// list, stamped with the transaction's date and time, in the layout of the
// moment. `added` (optional) hears of every entry that was added or replaced.
class SlaveListFeed : public SlaveListSink {
  public:
    SlaveListFeed(SlaveList& list, const TransactionEngine& engine,
                  std::function<SlaveLayout()> layout);
    std::function<void(const std::string& entry)> added;

    void AddSlave(int structureFlag, int address, uint32_t id, uint16_t manufacturer, int version,
                  int medium, const char* customerLocation, const char* customerNumber,
                  const char* fabricationNumber) override;

  private:
    SlaveList& list_;
    const TransactionEngine& engine_;
    std::function<SlaveLayout()> layout_;
};

} // namespace quarn
