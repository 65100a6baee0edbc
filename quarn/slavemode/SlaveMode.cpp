/*
 * Lets the program answer as an M-Bus slave on the main line. Start fills an MBSlaveValues object
 * from the settings, switches the engine to slave mode and arms listening. It then saves the
 * active COM set into that object and reopens the line with a listen variant of the set. Each
 * reception goes through Received and Answered, which reply with an RSP_UD frame built by the
 * values object or with a single acknowledgement byte. AnswerSent applies a baud rate the master
 * asked for, and Stopped puts the saved COM set back and returns the engine to master mode.
 */
#include "slavemode/SlaveMode.h"

#include "base/TextBasics.h"
#include "engine/BusLine.h"
#include "pelka/MBLayer2.h"
#include "pelka/MBSlaveValues.h"

#include <algorithm>
#include <cstring>

namespace quarn {

namespace {

constexpr uint8_t kSndNke = 0x40;

// Compares the control byte with bits 4 and 5 cleared, so 0x4B, 0x5B, 0x6B and 0x7B all count.
bool IsReqUd2(uint8_t c) {
    return (c & 0xCF) == 0x4B;
}

// The values object keeps the COM set record field for field; the texts are
// the same slots.
static_assert(sizeof(MBSlaveComSet::Description) == sizeof(ComParameterSet::Description));
static_assert(sizeof(MBSlaveComSet::ShortForm) == sizeof(ComParameterSet::ShortForm));
static_assert(sizeof(MBSlaveComSet::ShortForm1) == sizeof(ComParameterSet::ShortForm1));

// One template serves both directions because both records use the same field names; the text
// slots are copied whole, and the size checks above keep that in bounds.
template <typename From, typename To> void CopyFields(const From& f, To& t) {
    std::memcpy(t.Description, f.Description, sizeof t.Description);
    std::memcpy(t.ShortForm, f.ShortForm, sizeof t.ShortForm);
    std::memcpy(t.ShortForm1, f.ShortForm1, sizeof t.ShortForm1);
    t.COMPort = f.COMPort;
    t.Baudrate = f.Baudrate;
    t.Databits = f.Databits;
    t.Stopbits = f.Stopbits;
    t.Parity = f.Parity;
    t.RTS = f.RTS;
    t.DTR = f.DTR;
    t.TimeoutAnswer = f.TimeoutAnswer;
    t.TimeoutAnswerOffset = f.TimeoutAnswerOffset;
    t.TimeoutByte = f.TimeoutByte;
    t.TimeoutParam = f.TimeoutParam;
    t.DeadTime = f.DeadTime;
    t.Retries = f.Retries;
    t.FIFOOn = f.FIFOOn;
    t.HighSpeed = f.HighSpeed;
}

// A text field of the values object: the first `chars` characters,
// terminated, never past the slot.
template <size_t N> void PutText(char (&slot)[N], const std::string& text, size_t chars) {
    // Copies at most chars characters and never more than the slot minus its terminator; a
    // nine-character text with chars 8 keeps its first eight.
    const size_t n = std::min({text.size(), chars, N - 1});
    std::memcpy(slot, text.data(), n);
    slot[n] = '\0';
}

} // namespace

std::vector<uint8_t> SlaveDataBytes(std::string_view text) {
    std::vector<uint8_t> bytes;
    size_t i = 0;
    // Same reading as the HEX data format: a digit pair makes a byte, a lone digit makes a byte of
    // its own, and other characters are skipped. Reading stops at kSlaveDataMaxBytes, and '1 2A3'
    // gives 01 2A 03.
    while (i < text.size() && bytes.size() < static_cast<size_t>(kSlaveDataMaxBytes)) {
        const int hi = HexDigitValue(text[i]);
        if (hi < 0) {
            ++i;
            continue;
        }
        const int lo = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
        if (lo < 0) {
            bytes.push_back(static_cast<uint8_t>(hi));
            i += 1;
        } else {
            bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
            i += 2;
        }
    }
    return bytes;
}

void FillSlaveValues(MBSlaveValues& v, const SlaveModeSettings& s) {
    v.PrimaryAddress = s.PrimaryAddress;
    v.SelectionByte = s.SelectionByte;
    v.RSPUDCField = s.RSPUDCField;
    v.RSPUDCIField = s.RSPUDCIField;
    v.RSPUDStatus = s.RSPUDStatus;
    v.RSPUDSignature = s.RSPUDSignature;
    v.RSPUDDeviceID = static_cast<uint32_t>(s.RSPUDDeviceID);
    v.RSPUDManufacturerID = static_cast<uint32_t>(s.RSPUDManufacturerID);
    v.RSPUDGeneration = s.RSPUDGeneration;
    v.RSPUDMedium = s.RSPUDMedium;
    PutText(v.RSPUDFabricationNum, s.RSPUDFabricationNum, 8);
    PutText(v.RSPUDCustomerLocation, s.RSPUDCustomerLocation, 12);
    PutText(v.RSPUDCustomerNumber, s.RSPUDCustomerNumber, 12);
    // The packed length comes from the settings as stored, independent of how many bytes the text
    // yields.
    v.SetPackedDataLength(static_cast<uint32_t>(s.RSPUDDataLen));
    // The buffer is sized from the text, so lengths stored beyond the bytes
    // the text gave read zeros, never past the buffer.
    const std::vector<uint8_t> bytes = SlaveDataBytes(s.RSPUDData);
    std::vector<uint8_t> buffer(s.RSPUDData.size() + 20, 0);
    // SlaveDataBytes yields at most one byte per character, so the copy always fits the buffer.
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    v.SetData(buffer.data(), static_cast<int>(buffer.size()));
}

ComParameterSet SlaveListenSet(const ComParameterSet& active) {
    // A copy of the active set with the listen answer offset and the FIFO off; the caller's set is
    // not touched.
    ComParameterSet set = active;
    set.TimeoutAnswerOffset = kSlaveListenTimeoutOffset;
    set.FIFOOn = 0;
    return set;
}

void CopyComSet(const ComParameterSet& from, MBSlaveComSet& to) {
    CopyFields(from, to);
}

void CopyComSet(const MBSlaveComSet& from, ComParameterSet& to) {
    CopyFields(from, to);
}

void SingleSetSlaveHost::ReopenComSet() {
    line_.Activate(set_, false);
}

SlaveMode::SlaveMode(BusLine& line, SlaveModeHost& host) : line_(line), host_(host) {}

SlaveMode::~SlaveMode() = default;

bool SlaveMode::Start(TransactionEngine& engine, const SlaveModeSettings& settings) {
    // Refuses while a transaction runs or another client holds the line, before anything is
    // changed.
    if (engine.Running() || line_.Busy()) return false;
    auto values = std::make_unique<MBSlaveValues>();
    FillSlaveValues(*values, settings);
    const ProgramMode previous = engine.Mode();
    // If arming fails, the earlier mode is put back and the new values are dropped, leaving the
    // program as it was.
    engine.SetMode(ProgramMode::Slave);
    if (!engine.ArmSlaveListen(*this)) {
        engine.SetMode(previous);
        return false;
    }
    // values_ is set only once listening is armed; Answered treats a null values_ as nothing to
    // answer.
    values_ = std::move(values);
    lastAnswer_.clear();
    if (ComParameterSet* set = host_.CurrentComSet()) {
        // The active set is saved into the values object before it is replaced, because Stopped
        // restores it from there.
        CopyComSet(*set, values_->SlaveComSet);
        *set = SlaveListenSet(*set);
        host_.ReopenComSet();
    }
    engine.PlayClip(ClipListening);
    return true;
}

// Every step sends, and any completed transaction stops the run.
RunnerStep SlaveMode::NextStep(TransactionEngine& engine) {
    (void)engine;
    return {RunnerStep::Send};
}

RunnerStep SlaveMode::AfterTransaction(TransactionEngine& engine, const TransactionResult& result) {
    (void)engine;
    (void)result;
    return {RunnerStep::Stop};
}

bool SlaveMode::Answer(TransactionEngine& engine, const uint8_t* bytes, int length) {
    // The answer is kept even when no link is open; the clip plays and true is returned either
    // way.
    lastAnswer_.assign(bytes, bytes + length);
    if (MBLayer2* l2 = line_.Link()) l2->SendHex(bytes, length);
    engine.PlayClip(ClipAnswered);
    return true;
}

EngineRunner::Listening SlaveMode::Received(TransactionEngine& engine,
                                            const SlaveReception& reception) {
    // Break is seen when a listening window closes.
    if (engine.BreakRequested()) return Listening::Stop;
    // An answered frame ends this listening window with AnswerLeaving; otherwise listening starts
    // again.
    return Answered(engine, reception) ? Listening::AnswerLeaving : Listening::Again;
}

bool SlaveMode::Answered(TransactionEngine& engine, const SlaveReception& rx) {
    if (!values_) return false;
    MBSlaveValues& v = *values_;
    const int kind = rx.result;
    bool accepted = false;
    if (kind == MBL2_RESULT_SHORT) {
        // A REQ_UD2 for this slave is answered with the values object's RSP_UD frame, its length
        // clamped to the stack buffer.
        if (IsReqUd2(rx.c)) {
            if (v.CheckAddress(kind, rx.c, rx.a, rx.ci, rx.frame, rx.length)) {
                uint8_t frame[MBSlaveValues::MinAnswerBuffer];
                int length = 0;
                v.PrepareRSPUD(rx.c, rx.a, frame, &length);
                return Answer(engine, frame, std::clamp(length, 0, static_cast<int>(sizeof frame)));
            }
        } else if (rx.c == kSndNke) {
            // SND_NKE is acknowledged only when its address check passes.
            accepted = v.CheckAddress(kind, rx.c, rx.a, rx.ci, rx.frame, rx.length) != 0;
        }
        // REQ_UD1 and any other short frame stay unanswered: a telegram on
        // the bus that is not this slave's business.
    } else if (kind == MBL2_RESULT_CONTROL || kind == MBL2_RESULT_LONG) {
        // Control and long frames are acknowledged with E5 once CheckAddress accepts them.
        accepted = v.CheckAddress(kind, rx.c, rx.a, rx.ci, rx.frame, rx.length) != 0;
    } else {
        // Any other result gets no answer; the clip tells bus activity apart from silence.
        engine.PlayClip(rx.busActivity ? ClipForeign : ClipListening);
        return false;
    }
    if (!accepted) {
        // Frames for another address and unanswered short frames play the foreign clip.
        engine.PlayClip(ClipForeign);
        return false;
    }
    static constexpr uint8_t kE5 = 0xE5;
    return Answer(engine, &kE5, 1);
}

EngineRunner::Listening SlaveMode::AnswerSent(TransactionEngine& engine) {
    if (engine.BreakRequested()) return Listening::Stop;
    // A master's baud-rate change takes effect once the acknowledgement has
    // gone out at the old rate. The rate stays in the values object, so
    // every later answer reopens the set with it.
    if (!values_ || values_->NewBaudrate == 0) return Listening::Again;
    if (ComParameterSet* set = host_.CurrentComSet()) {
        set->Baudrate = values_->NewBaudrate;
        RebuildShortForms(*set);
        host_.ReopenComSet();
    }
    return Listening::Again;
}

void SlaveMode::Stopped(TransactionEngine& engine) {
    if (values_) {
        if (ComParameterSet* set = host_.CurrentComSet()) {
            // The COM set saved by Start replaces the listen set, and the values object is then
            // dropped, so a second Stopped does not restore it again.
            CopyComSet(values_->SlaveComSet, *set);
            host_.ReopenComSet();
        }
        values_.reset();
    }
    // The engine always returns to master mode here, whatever mode it had before Start.
    engine.SetMode(ProgramMode::Master);
    host_.SlaveModeEnded();
}

} // namespace quarn
