#include "slaves/SlaveSearch.h"

#include "engine/BusLine.h"
#include "pelka/MBTelegram.h"
#include "presentation/AnswerFormat.h"

#include <algorithm>

namespace quarn {

// ---------------------------------------------------------------------------
// Pattern arithmetic
// ---------------------------------------------------------------------------

bool DigitStep(char& digit) {
    if (digit == 'F') return false;
    ++digit;
    if (digit >= '0' && digit <= '9') return true;
    digit = 'F';
    return false;
}

bool ByteStep(char& hi, char& lo) {
    if (hi == 'F' && lo == 'F') return false;
    if (lo == '9') {
        lo = 'A';
        return true;
    }
    if (lo < 'F') {
        ++lo;
        // Reaching FF means the position is a wildcard again: the search
        // treats that as a carry into the position before it.
        return !(hi == 'F' && lo == 'F');
    }
    lo = '0';
    if (hi == '9') {
        hi = 'A';
        return true;
    }
    if (hi < 'F') {
        ++hi;
        return true;
    }
    hi = 'F';
    lo = 'F';
    return false;
}

namespace {

// The leftmost "F" of a digit field becomes "0"; false when there is none.
bool FixFirstWildDigit(std::string& field) {
    for (char& c : field) {
        if (c == 'F') {
            c = '0';
            return true;
        }
    }
    return false;
}

// A byte field (two characters at `at`) that is "FF" becomes "00".
bool FixWildByte(std::string& field, size_t at) {
    if (field.size() < at + 2 || field[at] != 'F' || field[at + 1] != 'F') return false;
    field[at] = '0';
    field[at + 1] = '0';
    return true;
}

// Digit steps from the last character towards the first; true at the first
// success, false when every position carried.
bool StepDigits(std::string& field) {
    for (size_t i = field.size(); i-- > 0;)
        if (DigitStep(field[i])) return true;
    return false;
}

bool StepByte(std::string& field, size_t at) {
    if (field.size() < at + 2) return false;
    return ByteStep(field[at], field[at + 1]);
}

char Leading(const std::string& field) {
    return field.empty() ? 'F' : field.front();
}

void SetLeading(std::string& field, char c) {
    if (!field.empty()) field.front() = c;
}

} // namespace

void RefinePattern(SelectionFields& p) {
    bool fixed = false;
    if (p.CustomerSelect()) {
        fixed = (p.customerAddressChecked && FixFirstWildDigit(p.customerAddress)) ||
                (p.customerNumberChecked && FixFirstWildDigit(p.customerNumber));
    } else {
        fixed = FixFirstWildDigit(p.id) || FixWildByte(p.manufacturer, 0) ||
                FixWildByte(p.manufacturer, 2) || FixWildByte(p.generation, 0) ||
                FixWildByte(p.medium, 0) ||
                (p.fabricationChecked && FixFirstWildDigit(p.fabrication));
    }
    if (!fixed) AdvancePattern(p);
}

void AdvancePattern(SelectionFields& p) {
    if (p.CustomerSelect()) {
        if (p.customerNumberChecked) {
            if (StepDigits(p.customerNumber)) return;
            if (!p.customerAddressChecked) {
                SetLeading(p.customerNumber, 'F');
                return;
            }
        }
        if (p.customerAddressChecked && !StepDigits(p.customerAddress))
            SetLeading(p.customerAddress, 'F');
        return;
    }
    if (p.fabricationChecked && StepDigits(p.fabrication)) return;
    if (StepByte(p.medium, 0) || StepByte(p.generation, 0) || StepByte(p.manufacturer, 2) ||
        StepByte(p.manufacturer, 0))
        return;
    StepDigits(p.id);
}

bool SearchFinished(const SelectionFields& p) {
    return (Leading(p.id) == 'F' || p.CustomerSelect()) &&
           (Leading(p.customerAddress) == 'F' || !p.customerAddressChecked) &&
           (Leading(p.customerNumber) == 'F' || !p.customerNumberChecked ||
            p.customerAddressChecked);
}

void WriteFirstPattern(SelectionFields& p) {
    if (!p.CustomerSelect())
        p.id = "0FFFFFFF";
    else if (p.customerAddressChecked)
        p.customerAddress = "0FFFFFFFFFFF";
    else
        p.customerNumber = "0FFFFFFFFFFF";
}

// ---------------------------------------------------------------------------
// The runner
// ---------------------------------------------------------------------------

namespace {
constexpr int kSecondaryAddress = 253;
constexpr int kLastPrimary = 250;
// After a collision the slaves that answered at once get time to fall
// silent before the next selection.
constexpr int kCollisionPauseMs = 100;

// A CPU repeater reports a collision behind it with this end of message.
bool RepeaterCollision(const std::vector<uint8_t>& bytes) {
    const size_t n = bytes.size();
    return n >= 2 && bytes[n - 2] == 0xF4 && bytes[n - 1] == 0x0D;
}

std::string HexDigits(uint32_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    return text;
}

// The full secondary address of a decoded answer as selection fields, by
// identification number (whatever the search pattern selects by); false
// when the answer names no meter the slave list would take.
bool IdentityOf(const MBTelegram* t, SelectionFields& f) {
    if (!t || t->AnswerType != MBL2_RESULT_LONG) return false;
    f = SelectionFields{};
    f.id = HexDigits(t->Id, 8);
    if (t->AnswerKind == MBL7_KIND_VARIABLE_M1 || t->AnswerKind == MBL7_KIND_VARIABLE_M2) {
        f.manufacturer = HexDigits(t->Manufacturer, 4);
        f.generation = HexDigits(static_cast<uint32_t>(t->Version) & 0xFF, 2);
        f.medium = HexDigits(static_cast<uint32_t>(t->Medium) & 0xFF, 2);
        return true;
    }
    // The fixed structure carries the identification number alone.
    return t->AnswerKind == MBL7_KIND_FIXED_M1 || t->AnswerKind == MBL7_KIND_FIXED_M2;
}

bool SameIdentity(const SelectionFields& a, const SelectionFields& b) {
    return a.id == b.id && a.manufacturer == b.manufacturer && a.generation == b.generation &&
           a.medium == b.medium;
}
} // namespace

void SlaveSearchRunner::SetPrimaryRange(int first, int last) {
    firstAddress_ = std::clamp(first, 0, kLastPrimary);
    lastAddress_ = std::clamp(last, firstAddress_, kLastPrimary);
}

void SlaveSearchRunner::Show(TransactionEngine& engine) {
    if (host_) host_->ShowSearchFields(engine.Fields().address, engine.Fields().selection);
}

bool SlaveSearchRunner::Start(TransactionEngine& engine, const RequestFields& fields,
                              const SearchOptions& options) {
    if (options.primary) {
        RequestFields f = fields;
        f.address = firstAddress_;
        if (!engine.Arm(RequestKind::SearchNke, f, this)) return false;
        options_ = options;
        counts_ = Counts{};
        readLine_ = -1;
        confirm_ = Confirm::None;
        ++counts_.nke;
        Show(engine);
        return true;
    }
    if (!options.secondary) return false;
    RequestFields f = fields;
    WriteFirstPattern(f.selection);
    if (!StartSecondary(engine, f)) return false;
    options_ = options;
    return true;
}

bool SlaveSearchRunner::StartSecondary(TransactionEngine& engine, const RequestFields& fields) {
    RequestFields f = fields;
    f.address = kSecondaryAddress;
    if (!engine.Arm(RequestKind::SearchSelect, f, this)) return false;
    options_ = SearchOptions{false, true, false};
    counts_ = Counts{};
    readLine_ = -1;
    confirm_ = Confirm::None;
    ++counts_.selections;
    Show(engine);
    return true;
}

RunnerStep SlaveSearchRunner::NextStep(TransactionEngine& engine) {
    (void)engine;
    return {RunnerStep::Send};
}

void SlaveSearchRunner::CountRead(const TransactionEngine& engine) {
    if (engine.Kind() != RequestKind::SearchReqUd2 || engine.LineNumber() == readLine_) return;
    readLine_ = engine.LineNumber();
    ++counts_.reads;
}

void SlaveSearchRunner::Stopped(TransactionEngine& engine) {
    // A Break at address 253 ends the search without asking the runner.
    CountRead(engine);
    // Broken off while confirming: the fields show the pattern, where the
    // search would go on.
    if (confirm_ != Confirm::None) EndConfirm(engine);
}

bool SlaveSearchRunner::ListsAnswer(const TransactionEngine& engine) const {
    return !(engine.Kind() == RequestKind::SearchReqUd2 &&
             FrameAddress(engine.Fields().address) == kSecondaryAddress);
}

void SlaveSearchRunner::EndConfirm(TransactionEngine& engine) {
    engine.Fields().selection = pattern_;
    confirm_ = Confirm::None;
    Show(engine);
}

RunnerStep SlaveSearchRunner::NextSelection(TransactionEngine& engine, bool pause) {
    Show(engine);
    if (SearchFinished(engine.Fields().selection)) return {RunnerStep::Stop};
    engine.SetRequest(RequestKind::SearchSelect);
    engine.BeginTransaction(true);
    ++counts_.selections;
    if (pause) return {RunnerStep::Wait, kCollisionPauseMs};
    return {RunnerStep::Send};
}

// Several meters that answer a read at 253 together merge their bytes on
// the bus; when the merged frame happens to be valid, it names a meter that
// does not exist, and taking it would skip the real ones. So the address it
// names is selected alone and read once more: only a meter that answers
// that selection, and again with the same address, counts as found.
// Anything else is a collision, and the pattern is refined.
RunnerStep SlaveSearchRunner::AfterConfirmStep(TransactionEngine& engine,
                                               const TransactionResult& result) {
    const bool clean = result.success && !result.garbledAttempt;
    if (confirm_ == Confirm::Selecting && clean) {
        confirm_ = Confirm::Reading;
        engine.SetRequest(RequestKind::SearchReqUd2);
        engine.BeginTransaction(true);
        return {RunnerStep::Send};
    }
    SelectionFields again;
    const bool confirmed = confirm_ == Confirm::Reading && clean &&
                           IdentityOf(result.answer, again) && SameIdentity(again, identity_);
    if (confirmed) PassToSlaveList(engine.SlaveList(), *result.answer);
    EndConfirm(engine);
    SelectionFields& pattern = engine.Fields().selection;
    if (confirmed) {
        AdvancePattern(pattern);
        return NextSelection(engine, false);
    }
    ++counts_.unconfirmed;
    ++counts_.collisions;
    RefinePattern(pattern);
    return NextSelection(engine, true);
}

bool SlaveSearchRunner::BreakTakesSecondPress(const TransactionEngine& engine) const {
    const RequestKind kind = engine.Kind();
    const bool primaryPart = kind == RequestKind::SearchNke ||
                             (kind == RequestKind::SearchReqUd2 &&
                              FrameAddress(engine.Fields().address) != kSecondaryAddress);
    return primaryPart && options_.secondary;
}

RunnerStep SlaveSearchRunner::AfterTransaction(TransactionEngine& engine,
                                               const TransactionResult& result) {
    // A Break at the secondary address ends the search at once.
    if (result.breakRequested && result.address == kSecondaryAddress) return {RunnerStep::Stop};
    if (confirm_ != Confirm::None) {
        CountRead(engine);
        return AfterConfirmStep(engine, result);
    }
    const bool selecting =
        result.kind == RequestKind::SearchNke || result.kind == RequestKind::SearchSelect;
    if (selecting && result.success) {
        // Whatever acknowledged is read at once.
        engine.SetRequest(RequestKind::SearchReqUd2);
        engine.BeginTransaction(true);
        return {RunnerStep::Send};
    }
    CountRead(engine);
    RequestFields& f = engine.Fields();
    const bool primary =
        result.kind == RequestKind::SearchNke ||
        (result.kind == RequestKind::SearchReqUd2 && result.address != kSecondaryAddress);
    if (primary) {
        int a = f.address;
        if (result.breakRequested && a < lastAddress_) a = lastAddress_;
        const bool secondary = options_.secondary;
        if (secondary) engine.ClearBreak();
        if (a < lastAddress_) {
            f.address = a + 1;
            engine.SetRequest(RequestKind::SearchNke);
            engine.BeginTransaction(true);
            ++counts_.nke;
            Show(engine);
            return {RunnerStep::Send};
        }
        if (engine.BreakRequested() || !secondary) return {RunnerStep::Stop};
        f.address = kSecondaryAddress;
        WriteFirstPattern(f.selection);
        Show(engine);
        if (SearchFinished(f.selection)) return {RunnerStep::Stop};
        engine.SetRequest(RequestKind::SearchSelect);
        engine.BeginTransaction(true);
        ++counts_.selections;
        return {RunnerStep::Send};
    }

    bool pause = false;
    // A read whose attempts saw garbled bytes had several meters answering.
    const bool answered =
        result.kind == RequestKind::SearchReqUd2 && result.success && !result.garbledAttempt;
    if (answered && IdentityOf(result.answer, identity_)) {
        pattern_ = f.selection;
        confirm_ = Confirm::Selecting;
        f.selection = identity_;
        ++counts_.confirmations;
        Show(engine);
        engine.SetRequest(RequestKind::SearchSelect);
        engine.BeginTransaction(true);
        ++counts_.selections;
        return {RunnerStep::Send};
    }
    if (answered) {
        AdvancePattern(f.selection);
    } else if (result.busActivity || result.garbledAttempt) {
        // Several slaves answered at once.
        ++counts_.collisions;
        pause = true;
        if (engine.Mode() == ProgramMode::Repeater &&
            RepeaterCollision(engine.Line().LastReceivedBytes()))
            AdvancePattern(f.selection);
        else
            RefinePattern(f.selection);
    } else {
        AdvancePattern(f.selection);
    }
    return NextSelection(engine, pause);
}

// ---------------------------------------------------------------------------
// The slave list feed
// ---------------------------------------------------------------------------

SlaveListFeed::SlaveListFeed(SlaveList& list, const TransactionEngine& engine,
                             std::function<SlaveLayout()> layout)
    : list_(list), engine_(engine), layout_(std::move(layout)) {}

void SlaveListFeed::AddSlave(int structureFlag, int address, uint32_t id, uint16_t manufacturer,
                             int version, int medium, const char* customerLocation,
                             const char* customerNumber, const char* fabricationNumber) {
    FoundSlave slave;
    slave.variable = structureFlag == 1;
    slave.address = address;
    slave.id = id;
    slave.manufacturer = manufacturer;
    slave.version = version;
    slave.medium = medium;
    if (customerLocation) slave.customerAddress = customerLocation;
    if (customerNumber) slave.customerNumber = customerNumber;
    if (fabricationNumber) slave.fabrication = fabricationNumber;
    const SlaveLayout layout = layout_ ? layout_() : SlaveLayout::Standard;
    const std::string& date = engine_.DateText();
    const std::string& time = engine_.TimeText();
    // An identical entry (the same answer within the same second) is no news.
    const std::string entry = SlaveEntryText(slave, layout, date, time);
    const bool known = list_.IndexOf(entry) >= 0;
    list_.Add(slave, layout, date, time);
    if (added && !known && list_.IndexOf(entry) >= 0) added(entry);
}

} // namespace quarn
