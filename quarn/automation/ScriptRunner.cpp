/*
 * Runs a script as an engine runner that the engine polls between transactions. Start copies the
 * slot, arms the engine and resets the run's state. Each NextStep then handles Break, hands ticks
 * to the slave search while a search step runs, resends follow-ups the engine counted, wraps
 * passes with the slot's delay, waits out delay and time-grid steps, and otherwise fetches and
 * executes one step. FetchStep expands steps addressed to all slaves into one or two steps per
 * slave list entry while stepIndex_ stays put. AfterTransaction ends a search, and Stopped closes
 * the export ranges and reports the end to the host.
 */
#include "automation/ScriptRunner.h"

#include "automation/ScriptButtons.h"
#include "base/TextBasics.h"
#include "engine/BusLine.h"

#include <algorithm>

namespace quarn {

namespace {

// The part of text after its first blank, then pieces of the given widths,
// each after one separator character.
std::vector<std::string> SelectionPieces(const std::string& text,
                                         std::initializer_list<size_t> widths) {
    std::vector<std::string> pieces;
    const size_t blank = text.find(' ');
    // Text without a blank gives only empty pieces; "Standard: 12345678,ABCD,01,07" yields
    // "12345678", "ABCD", "01" and "07", each start skipping one separator.
    size_t at = blank == std::string::npos ? text.size() : blank + 1;
    for (size_t w : widths) {
        // A text that ends early gives a short or empty piece.
        pieces.push_back(at < text.size() ? text.substr(at, w) : std::string());
        at += w + 1;
    }
    return pieces;
}

// A piece shorter than its field (a text typed short) leaves the rest of
// the field a wildcard.
void Put(std::string& field, const std::string& piece, size_t width) {
    // An empty piece keeps the field's old value.
    if (piece.empty()) return;
    // "1234" in an 8-character field becomes "1234FFFF".
    field = piece + std::string(width > piece.size() ? width - piece.size() : 0, 'F');
}

// The kinds whose address value may name all slaves, checked by FetchStep.
bool AllSlavesKind(StepKind kind) {
    return kind == StepKind::SndNke || kind == StepKind::ReqUd1 || kind == StepKind::ReqUd2 ||
           kind == StepKind::SndUd;
}

// An entry of the slave list rewritten into another layout.
std::string EntryInLayout(const std::string& entry, SlaveLayout from, SlaveLayout to) {
    if (from == to) return entry;
    SlaveList one;
    one.Replace({entry}, std::string());
    one.Rebuild(from, to);
    // The entry goes through a one-entry SlaveList rebuilt between layouts; its second entry is
    // taken as the result, and the entry comes back unchanged when the rebuilt list has no second
    // entry.
    return one.Count() > 1 ? one.Entries()[1] : entry;
}

} // namespace

void ApplyStandardSelectionText(const std::string& text, SelectionFields& f) {
    const std::vector<std::string> p = SelectionPieces(text, {8, 4, 2, 2});
    Put(f.id, p[0], 8);
    Put(f.manufacturer, p[1], 4);
    Put(f.generation, p[2], 2);
    Put(f.medium, p[3], 2);
    // The standard selection clears the fabrication box and both customer boxes.
    f.fabricationChecked = false;
    f.customerAddressChecked = false;
    f.customerNumberChecked = false;
}

void ApplyCustomerSelectionText(const std::string& text, SelectionFields& f) {
    const std::vector<std::string> p = SelectionPieces(text, {12, 12});
    Put(f.customerAddress, p[0], 12);
    Put(f.customerNumber, p[1], 12);
    // The standard fields and the fabrication box keep their values.
    f.customerAddressChecked = true;
    f.customerNumberChecked = true;
}

ScriptRunner::ScriptRunner(ScriptHost& host) : host_(host), search_(host.SearchDisplay()) {}

void ScriptRunner::ShowStatus(int pass) {
    // slot_.Delay is passed as tenths of a second.
    status_ = ScriptStatusText(slot_.Name, slot_.Delay, pass, slot_.Repetitions);
    host_.ShowScriptStatus(status_);
}

bool ScriptRunner::Start(TransactionEngine& engine, const PelkaScript& script,
                         const ScriptSlot& slot, const RequestFields& fields,
                         const SearchOptions& search) {
    // Refused before the engine is touched, so a second Start during a run changes nothing.
    if (script.Empty() || running_) return false;
    RequestFields f = fields;
    // The DIF box is not used by a script's SND_UD steps.
    f.difChecked = false;
    // Only the steps that send count a line.
    if (!engine.ArmRunner(*this, f)) return false;
    steps_ = script.SharedSteps();
    slot_ = slot;
    running_ = true;
    stepIndex_ = 0;
    currentStep_ = -1;
    repeatCount_ = 0;
    waitUntil_ = Clock::now();
    grid_ = BeginTimeGridWait(LocalMinuteNow(), 1);
    expansion_ = -1;
    selectionSent_ = false;
    searching_ = false;
    // The engine's current line becomes the baseline, so NextStep's follow-up test does not fire
    // before the first step.
    countedLine_ = engine.LineNumber();
    ranges_.clear();
    rangeOpen_ = false;
    searchOptions_ = search;
    ShowStatus(1);
    return true;
}

int64_t ScriptRunner::LocalMinuteNow() const {
    if (localClock_) return LocalMinuteOf(localClock_());
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return LocalMinuteOf(local);
}

void ScriptRunner::CloseRange(int64_t last) {
    if (!rangeOpen_) return;
    rangeOpen_ = false;
    // A range closed before any line was written holds nothing; kept, its
    // last below its first would stand for "to the end".
    if (last < rangeFirst_ || !keepRanges_) return;
    ranges_.push_back({rangeFirst_, last});
}

RunnerStep ScriptRunner::NextStep(TransactionEngine& engine) {
    // Break is checked first, even while a search runs.
    if (engine.BreakRequested()) return {RunnerStep::Stop};
    // Until AfterTransaction ends the search, every tick belongs to it.
    if (searching_) return search_.NextStep(engine);
    // A follow-up the engine counted after an answer (DIF 1Fh, ACD) goes out
    // before the next step.
    const RequestKind kind = engine.Kind();
    // A line count past countedLine_ after an REQ_UD request means the engine counted another
    // request; it goes out without moving to the next step.
    if (engine.LineNumber() != countedLine_ &&
        (kind == RequestKind::ReqUd1 || kind == RequestKind::ReqUd2)) {
        countedLine_ = engine.LineNumber();
        return {RunnerStep::Send};
    }

    const int size = static_cast<int>(steps_->size());
    if (stepIndex_ >= size) {
        // repeatCount_ counts completed passes: with 3 repetitions the third wrap stops the run; 0
        // or less never stops it.
        ++repeatCount_;
        host_.HighlightStep(0);
        if (slot_.Repetitions > 0 && repeatCount_ >= slot_.Repetitions) return {RunnerStep::Stop};
        ShowStatus(repeatCount_ + 1);
        // -1 holds the next pass behind the pass delay: 20 tenths add 2000 ms, counted from the
        // later of now and a delay step's end.
        stepIndex_ = -1;
        // The pass delay follows a delay step that ended the pass, it does
        // not replace it.
        waitUntil_ = std::max(waitUntil_, Clock::now()) +
                     std::chrono::milliseconds(int64_t{std::max(slot_.Delay, 0)} * 100);
    }
    // Skipped before the first step, so a run starts without a wait.
    if (currentStep_ >= 0) {
        // A pass delay or a Delay step's time is waited out here; once it is over, index -1
        // becomes 0.
        if (stepIndex_ < 0 || currentKind_ == StepKind::Delay) {
            if (Clock::now() < waitUntil_) return RunnerWaitUntil(waitUntil_);
            stepIndex_ = std::max(stepIndex_, 0);
        }
        // A "Wait until" as the last step is still waited for when the next
        // pass begins, after the pass delay.
        if (currentKind_ == StepKind::WaitUntil) {
            // Polled each sequencer period until TimeGridWaitOver reports the grid reached.
            if (!TimeGridWaitOver(grid_, LocalMinuteNow()))
                return {RunnerStep::Wait, kSequencerPeriod};
        }
    }
    const int index = stepIndex_;
    ScriptStep step;
    // No step at stepIndex_: the runner waits a period.
    if (!FetchStep(step)) return {RunnerStep::Wait, kSequencerPeriod};
    currentStep_ = index;
    currentKind_ = step.kind;
    const RunnerStep next = Execute(engine, step);
    host_.HighlightStep(index);
    // While an expansion runs the index stays, so the same script step is fetched for the next
    // entry; advance() sets expansion_ back to -1 after the last one.
    if (expansion_ < 0) ++stepIndex_;
    return next;
}

bool ScriptRunner::FetchStep(ScriptStep& step) {
    // The step is copied, so the expansion rewrites its value without touching the shared list.
    if (stepIndex_ < 0 || stepIndex_ >= static_cast<int>(steps_->size())) return false;
    step = (*steps_)[static_cast<size_t>(stepIndex_)];
    const int32_t all = step.value;
    // Other kinds and ordinary addresses pass unchanged and end any expansion.
    if (!AllSlavesKind(step.kind) || all < kAddressAllPrimary || all > kAddressAllCustomer) {
        expansion_ = -1;
        return true;
    }
    if (expansion_ < 0) {
        // The entries are read once per expansion; changes to the list during it are not seen
        // until the next one.
        entries_ = host_.SlaveEntries();
        layout_ = host_.SlaveEntryLayout();
        expansion_ = 0;
        selectionSent_ = false;
    }
    const int count = static_cast<int>(entries_.size());
    const bool none = count == 0;
    // An empty list still runs the step once, with an empty entry.
    const std::string entry = none ? std::string() : entries_[static_cast<size_t>(expansion_)];
    // The step after the last entry's (or the one run of an empty list) is
    // the script's next one.
    const auto advance = [&] {
        // With 3 entries expansion_ goes 0, 1, 2, then 3 ends it at -1; with none, the single run
        // ends it.
        if (++expansion_ >= std::max(count, 1)) expansion_ = -1;
    };

    if (all == kAddressAllPrimary) {
        int address = 0;
        if (!none) {
            SelectionFields ignored;
            const EntryChoice c =
                ApplySlaveEntry(EntryInLayout(entry, layout_, SlaveLayout::Standard),
                                SlaveLayout::Standard, ignored);
            // A negative address from the entry gives 0, as does an empty list.
            address = std::max(c.address, 0);
        }
        step.value = address;
        advance();
        return true;
    }
    // For the selection addresses each entry takes two fetches: first a Select step built from the
    // entry, without advance(), then the step itself.
    if (!selectionSent_) {
        selectionSent_ = true;
        ScriptStep select;
        select.value = kAddressSelect;
        auto data = std::make_shared<ScriptStepData>();
        if (all == kAddressAllSecondary) {
            select.kind = StepKind::SelectStandard;
            SelectionFields f;
            if (!none)
                ApplySlaveEntry(EntryInLayout(entry, layout_, SlaveLayout::Standard),
                                SlaveLayout::Standard, f);
            // A medium of 00 is sent as the wildcard FF.
            if (f.medium == "00") f.medium = "FF";
            // Written in the form ApplyStandardSelectionText parses: the pieces after the first
            // blank, one separator apart.
            data->text =
                "Standard: " + f.id + "," + f.manufacturer + "," + f.generation + "," + f.medium;
        } else {
            select.kind = StepKind::SelectCustomer;
            SelectionFields f;
            if (!none)
                ApplySlaveEntry(EntryInLayout(entry, layout_, SlaveLayout::Customer),
                                SlaveLayout::Customer, f);
            data->text = "Customer: " + f.customerAddress + "," + f.customerNumber;
        }
        select.data = std::move(data);
        step = select;
        return true;
    }
    // The step itself, to the slave just selected.
    selectionSent_ = false;
    // The selection address replaces the all-slaves value; with selectionSent_ cleared, the next
    // entry starts with its own Select.
    step.value = kAddressSelect;
    advance();
    return true;
}

RunnerStep ScriptRunner::NewTransaction(TransactionEngine& engine, RequestKind kind) {
    engine.SetRequest(kind);
    engine.BeginTransaction(false);
    // Taken after BeginTransaction, so the transaction just begun is not seen as a follow-up.
    countedLine_ = engine.LineNumber();
    host_.ShowStepFields(engine.Fields());
    return {RunnerStep::Send};
}

RunnerStep ScriptRunner::Execute(TransactionEngine& engine, const ScriptStep& step) {
    RequestFields& f = engine.Fields();
    const auto spin = [&] {
        // Values outside 0…255 leave the address field as it was.
        if (step.value >= 0 && step.value <= 255) f.address = step.value;
    };
    const auto searchReset = [&] {
        // The host empties the list only when the reset option is on, and the selection fields
        // then become wildcards.
        if (searchOptions_.resetList) {
            host_.ResetSlaveListForSearch();
            WildcardSelection(f.selection);
        }
    };
    switch (step.kind) {
    case StepKind::Com: {
        // A COM step without a set does nothing.
        if (!step.data || !step.data->com) return {RunnerStep::Continue};
        ComParameterSet set = *step.data->com;
        host_.AdjustComSet(set);
        BusLine& line = engine.Line();
        // Reopens the line with the host-adjusted set and the line's current repeater framing;
        // whether the port opened goes to the host.
        const bool opened = line.Activate(set, line.RepeaterFraming()).comOn;
        host_.ComSetChanged(set, opened);
        return {RunnerStep::Continue};
    }
    case StepKind::RecStart:
        // A RecStart while a range is open closes it at the previous line, so two RecStarts give
        // two ranges.
        CloseRange(engine.LineNumber() - 1);
        rangeOpen_ = true;
        rangeFirst_ = engine.LineNumber();
        return {RunnerStep::Continue};
    case StepKind::RecStop:
        CloseRange(engine.LineNumber() - 1);
        return {RunnerStep::Continue};
    case StepKind::SndNke:
        spin();
        return NewTransaction(engine, RequestKind::SndNke);
    case StepKind::ReqUd1:
        spin();
        return NewTransaction(engine, RequestKind::ReqUd1);
    case StepKind::ReqUd2:
        spin();
        return NewTransaction(engine, RequestKind::ReqUd2);
    case StepKind::Listen:
        return NewTransaction(engine, RequestKind::SlaveListen);
    case StepKind::SndUd: {
        spin();
        f.difChecked = false;
        // The first byte becomes the CI and the rest the command data; a step without bytes keeps
        // the fields from before.
        if (step.data && !step.data->bytes.empty()) {
            const std::vector<uint8_t>& b = step.data->bytes;
            f.ciText = HexByte(b[0]);
            f.commandData.assign(b.begin() + 1, b.end());
        }
        const bool described = step.data && !step.data->text.empty();
        // Without a description the data text is the command data in hex.
        f.dataText = described ? step.data->text
                               : HexBytesWithBlanks(f.commandData.data(), f.commandData.size());
        return NewTransaction(engine, RequestKind::SndUd);
    }
    case StepKind::SelectStandard:
        f.address = kAddressSelect;
        ApplyStandardSelectionText(step.data ? step.data->text : std::string(), f.selection);
        return NewTransaction(engine, RequestKind::Select);
    case StepKind::SelectCustomer:
        f.address = kAddressSelect;
        ApplyCustomerSelectionText(step.data ? step.data->text : std::string(), f.selection);
        return NewTransaction(engine, RequestKind::Select);
    case StepKind::SearchPrimary:
        searchReset();
        f.address = 0;
        // Only the run's copy changes; the options given to Start stay as they were.
        searchOptions_.primary = true;
        searchOptions_.secondary = false;
        search_.Follow(searchOptions_);
        searching_ = true;
        return NewTransaction(engine, RequestKind::SearchNke);
    case StepKind::SearchSecondary:
        searchReset();
        f.address = kAddressSelect;
        f.selection.fabricationChecked = false;
        f.selection.customerAddressChecked = false;
        f.selection.customerNumberChecked = false;
        f.selection.id = "0FFFFFFF";
        f.selection.manufacturer = "FFFF";
        f.selection.generation = "FF";
        f.selection.medium = "FF";
        searchOptions_.primary = false;
        searchOptions_.secondary = true;
        search_.Follow(searchOptions_);
        searching_ = true;
        return NewTransaction(engine, RequestKind::SearchSelect);
    case StepKind::SearchCustomer:
        searchReset();
        f.address = kAddressSelect;
        f.selection.customerAddressChecked = true;
        f.selection.customerNumberChecked = true;
        f.selection.customerAddress = "0FFFFFFFFFFF";
        f.selection.customerNumber = "FFFFFFFFFFFF";
        searchOptions_.primary = false;
        searchOptions_.secondary = true;
        search_.Follow(searchOptions_);
        searching_ = true;
        return NewTransaction(engine, RequestKind::SearchSelect);
    case StepKind::SendHex:
        spin();
        // Empty bytes keep the previous raw data.
        if (step.data && !step.data->bytes.empty()) f.rawData = step.data->bytes;
        return NewTransaction(engine, RequestKind::RawHex);
    case StepKind::Delay:
        // count is in tenths: 50 gives 5000 ms, waited out by NextStep before the next step.
        waitUntil_ = Clock::now() + std::chrono::milliseconds(int64_t{step.count} * 100);
        return {RunnerStep::Continue};
    case StepKind::WaitUntil:
        // The grid starts from the current minute with the step's count; NextStep polls it.
        grid_ = BeginTimeGridWait(LocalMinuteNow(), step.count);
        return {RunnerStep::Continue};
    default:
        return {RunnerStep::Continue};
    }
}

RunnerStep ScriptRunner::AfterTransaction(TransactionEngine& engine,
                                          const TransactionResult& result) {
    // Outside a search a finished transaction needs nothing more.
    if (!searching_) return {RunnerStep::Continue};
    const RunnerStep step = search_.AfterTransaction(engine, result);
    // The search's own transactions become the baseline, so they are not resent as follow-ups.
    countedLine_ = engine.LineNumber();
    if (step.action != RunnerStep::Stop) return step;
    // The search is over: the script goes on with its next step.
    searching_ = false;
    // The search runner's Stop ends only the search.
    return {RunnerStep::Continue};
}

bool ScriptRunner::ListsAnswer(const TransactionEngine& engine) const {
    return !searching_ || search_.ListsAnswer(engine);
}

void ScriptRunner::Stopped(TransactionEngine& engine) {
    // A second call does nothing.
    if (!running_) return;
    running_ = false;
    if (searching_) search_.Stopped(engine);
    searching_ = false;
    expansion_ = -1;
    // A range still open reaches to the end of the list.
    if (rangeOpen_) {
        rangeOpen_ = false;
        // Kept as {first, -1} only when a line was written since RecStart and ranges are kept.
        if (rangeFirst_ < engine.LineNumber() && keepRanges_) ranges_.push_back({rangeFirst_, -1});
    }
    // ranges_ stays filled until the next Start clears it.
    host_.ScriptEnded(ranges_);
}

} // namespace quarn
