// A script run as a runner on the transaction engine: the steps of a script
// one after the other, each bus step one transaction (several for a step
// that goes over the slave list), the script's passes with the slot's delay
// between them, until the slot's repeat count is reached or Break is
// pressed. The runner holds the engine between the transactions, so its
// waits (delays, the time grid) and its steps without bus traffic run inside
// engine ticks like everything else; the window and the command-line master
// show the run through ScriptHost.
#pragma once

#include "automation/PelkaScript.h"
#include "automation/TimeGrid.h"
#include "config/ScriptSlot.h"
#include "engine/TransactionEngine.h"
#include "export/TransmissionExport.h"
#include "slaves/SlaveList.h"
#include "slaves/SlaveSearch.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

// What a run shows and needs of its surroundings. Every function has a
// quiet default, so a headless run implements only what it uses.
class ScriptHost {
  public:
    virtual ~ScriptHost() = default;
    // The status line of the run (ScriptStatusText), rewritten at each pass.
    virtual void ShowScriptStatus(const std::string& text) { (void)text; }
    // The step at index (0-based) runs now.
    virtual void HighlightStep(int index) { (void)index; }
    // A step set request fields the user sees (address, selection fields and
    // boxes, CI).
    virtual void ShowStepFields(const RequestFields& fields) { (void)fields; }
    // A COM step's set before it is activated: a host whose line is not one
    // of the numbered ports (the command-line master's device) keeps its own.
    virtual void AdjustComSet(ComParameterSet& set) { (void)set; }
    // A COM step activated its set on the engine's line (opened: the port
    // is open).
    virtual void ComSetChanged(const ComParameterSet& set, bool opened) {
        (void)set;
        (void)opened;
    }
    // The slave list's entries after "<All slaves>", in list order, and their
    // layout, for the steps that go over all slaves.
    virtual std::vector<std::string> SlaveEntries() { return {}; }
    virtual SlaveLayout SlaveEntryLayout() { return SlaveLayout::Standard; }
    // A search step begins and SearchSlaveListReset is on: the slave list is
    // emptied, its fields set to wildcards.
    virtual void ResetSlaveListForSearch() {}
    // Where a search step shows its progress (nullptr: nowhere).
    virtual SearchHost* SearchDisplay() { return nullptr; }
    // The run is over (last pass done or Break): ranges are the export ranges
    // it recorded (empty: nothing to export), in transaction indices.
    virtual void ScriptEnded(const std::vector<TransactionRange>& ranges) { (void)ranges; }
};

class ScriptRunner : public EngineRunner {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ScriptRunner(ScriptHost& host);

    // Starts a run of script with the repeat count, delay and name of slot:
    // the engine is armed without a transaction of its own and the first
    // step follows at once. fields are the request fields the steps start
    // from; search holds the user's search options, which the run keeps a
    // copy of (its search steps choose the parts on that copy). False
    // (nothing changed) for an empty script or when the engine does not take
    // the run.
    bool Start(TransactionEngine& engine, const PelkaScript& script, const ScriptSlot& slot,
               const RequestFields& fields, const SearchOptions& search);

    bool Running() const { return running_; }
    // An export range is open: the transaction that ends now belongs to it.
    bool RangeOpen() const { return running_ && rangeOpen_; }
    // A host that writes each transaction of a range away as it ends (see
    // RangeOpen) needs no range list at the end; without it, an endless run
    // with range steps keeps no growing list. Kept by default.
    void SetKeepRanges(bool keep) { keepRanges_ = keep; }
    // Passes completed in the current (or last) run.
    int PassesDone() const { return repeatCount_; }
    const std::string& StatusText() const { return status_; }

    // The local time the time-grid steps read (tests give a clock of their
    // own); the wall clock by default.
    void SetLocalClock(std::function<std::tm()> clock) { localClock_ = std::move(clock); }

    bool HoldsEngine() const override { return true; }
    RunnerStep NextStep(TransactionEngine& engine) override;
    RunnerStep AfterTransaction(TransactionEngine& engine,
                                const TransactionResult& result) override;
    void Stopped(TransactionEngine& engine) override;
    bool ListsAnswer(const TransactionEngine& engine) const override;

  private:
    // The step to run next, after the "<All slaves>" expansion; false when
    // there is none.
    bool FetchStep(ScriptStep& step);
    // Runs one step: a transaction (Send) or bookkeeping (Continue).
    RunnerStep Execute(TransactionEngine& engine, const ScriptStep& step);
    RunnerStep NewTransaction(TransactionEngine& engine, RequestKind kind);
    void CloseRange(int64_t last);
    int64_t LocalMinuteNow() const;
    void ShowStatus(int pass);

    ScriptHost& host_;
    // The script's own list, shared: a long script is not copied for a run.
    std::shared_ptr<const std::vector<ScriptStep>> steps_;
    ScriptSlot slot_;
    bool running_ = false;

    int stepIndex_ = 0;    // the next step; -1 at the start of a pass
    int currentStep_ = -1; // the step that ran last; -1 before the first
    StepKind currentKind_ = StepKind::RecStart;
    int repeatCount_ = 0;
    Clock::time_point waitUntil_{};
    TimeGridWait grid_{};
    std::string status_;

    // "<All slaves>": position in the entries (-1: no expansion runs), and
    // for 257/258 whether the selection of the current entry has been sent.
    int expansion_ = -1;
    bool selectionSent_ = false;
    std::vector<std::string> entries_;
    SlaveLayout layout_ = SlaveLayout::Standard;

    // Search steps are the slave search's runner inside this one.
    SlaveSearchRunner search_;
    bool searching_ = false;

    // The transaction this runner counted last: a line the engine counted
    // beyond it is a follow-up (more records, access demand) to be sent.
    int64_t countedLine_ = 0;

    std::vector<TransactionRange> ranges_;
    bool keepRanges_ = true;
    bool rangeOpen_ = false;
    int64_t rangeFirst_ = 0;

    // The run's own copy of the search options.
    SearchOptions searchOptions_;
    std::function<std::tm()> localClock_;
};

// The request a Select step sends, from its selection text: "Standard: "
// ID, manufacturer, generation, medium (8, 4, 2 and 2 characters after one
// separator each), or "Customer: " customer address and number (12 and 12).
// The fields not in the text keep their values; the boxes are set as the
// step needs them.
void ApplyStandardSelectionText(const std::string& text, SelectionFields& fields);
void ApplyCustomerSelectionText(const std::string& text, SelectionFields& fields);

} // namespace quarn
