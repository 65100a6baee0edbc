// The transaction engine of the main window: one step per tick of a
// single-shot timer. Arming starts the timer; each tick kills it, runs steps
// until one starts a new timer or stops the engine.
#include "engine/qt/CQuarnDlg.h"

#include "engine/HexInput.h"
#include "engine/qt/ListModels.h"
#include "engine/qt/MainWindowParts.h"
#include "engine/qt/StatusArt.h"
#include "pelka/MBLayer7.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "presentation/ExportFormat.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableView>
#include <chrono>
#include <ctime>

using namespace quarn;

void CQuarnDlg::StartEngineTimer(int ms) {
    engineTimer_.start(ms);
    // timerId is a plain flag for Busy(); it does not identify the timer.
    timerId = 1;
}

void CQuarnDlg::KillEngineTimer() {
    engineTimer_.stop();
    timerId = 0;
}

void CQuarnDlg::StampTime() {
    // Both texts come from the same instant, so the date and time of a line always agree.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    timeText = RequestTimeText(local);
    dateText = RequestDateText(local);
}

// WriteListLine is given answerText right after this call, so the list shows what the status line
// shows.
void CQuarnDlg::SetStatus(const std::string& text) {
    answerText = text;
    statusEdit_->setText(QString::fromStdString(text));
}

void CQuarnDlg::PlayClip(int clip) {
    clip_->Play(clip, false);
}

bool CQuarnDlg::Arm(int kind) {
    // The engine refuses to arm while a transaction runs, while start-up is pending, or while
    // layer 1 is still sending or receiving.
    if (phase != PhaseIdle || startupPending) return false;
    if (protocol_ &&
        (protocol_->Layer2.Layer1.SendBusy.load() || protocol_->Layer2.Layer1.ReceiveBusy.load()))
        return false;
    // The first tick finds PhaseSend and runs the send step.
    StartEngineTimer(kArmPeriod);
    requestKind = kind;
    ReadDataField();
    phase = PhaseSend;
    EnterBusy();
    // The send step increments attempt before sending, so the first send is attempt 1.
    attempt = 0;
    SetStatus(std::string());
    // Example: a lineNumber of 4 becomes 5, and the line is shown as row index 4.
    ++lineNumber;
    lineNumberText = std::to_string(lineNumber);
    StampTime();
    nextFromSequencer = 0;
    return true;
}

void CQuarnDlg::OnBreak() {
    // Break stays possible for a second press while a primary search sends
    // SND_NKE with the secondary search to follow.
    if (!(requestKind == SearchNke && PelkaOption.SecondaryAddressSearch))
        reqUd2Button_->setEnabled(false);
    // Only a flag: the pending step is not interrupted. DecideAnswer and DecideContinuation read
    // it at the next answer.
    breakRequested = 1;
}

void CQuarnDlg::StopEngine() {
    phase = PhaseIdle;
    // Cleared here so that a break pressed during one run cannot stop the next one.
    breakRequested = 0;
    LeaveBusy();
    emit engineStopped();
}

void CQuarnDlg::FinishStartup() {
    startupPending = 0;
    if (savedPlacement_.Stored()) {
        // QRect with two corners is inclusive, hence the -1. For example, a stored left of 10 and
        // right of 110 gives a width of 100, which the next test rejects.
        QRect r(QPoint(savedPlacement_.NormalLeft, savedPlacement_.NormalTop),
                QPoint(savedPlacement_.NormalRight - 1, savedPlacement_.NormalBottom - 1));
        if (r.width() > 100 && r.height() > 100) setGeometry(r);
        if (savedPlacement_.ShowCmd == 3) showMaximized();
    }
    SetTitle();
}

void CQuarnDlg::OnTimer() {
    // Killed first, so any step that wants another tick must start the timer again.
    KillEngineTimer();
    if (startupPending) {
        FinishStartup();
        return;
    }
    if (mode != ModeMaster && mode != ModeSlave && mode != ModeRepeater) return;
    // Steps that do not touch the line continue within the same tick.
    for (int guard = 0; guard < 1000; ++guard) {
        StepResult r;
        if (phase == PhaseIdle) {
            // With a script running, idle means the next script step, not a stop.
            if (activeScript >= 0) {
                nextFromSequencer = 1;
                phase = PhaseSend;
                continue;
            }
            StopEngine();
            return;
        } else if (phase == PhaseSend) {
            r = SendStep();
        } else if (phase == PhaseAnswer) {
            r = AnswerStep();
        } else {
            StopEngine(); // slave mode is not part of this program
            return;
        }
        if (r != StepResult::Continue) return;
    }
}

CQuarnDlg::StepResult CQuarnDlg::SendStep() {
    if (mode != ModeSlave) PlayClip(ClipSending);
    // The phase moves to PhaseAnswer before sending, so the next tick reads the reply.
    ++attempt;
    phase = PhaseAnswer;
    attemptIndicator_->SetAttempt(attempt);
    emit attemptShown(attempt);
    const int spin = AddressPosition();
    const int a = FrameAddress(spin);
    if (!protocol_) {
        // COM off: nothing reaches the line; the answer step reports it.
        StartEngineTimer(kPollPeriod);
        busActivity = 0;
        return StepResult::TimerStarted;
    }
    MBLayer2& l2 = protocol_->Layer2;
    // Only the first attempt records the request; retries resend the same frame without a new
    // record.
    const bool first = attempt == 1;
    bool record = false;
    switch (requestKind) {
    case SndNke:
    case SearchNke:
        l2.SendShortFrame(0x40, static_cast<uint8_t>(a));
        requestText = SndNkeText(spin);
        record = first;
        break;
    case ReqUd1:
    case ReqUd2:
    case SearchReqUd2:
    case RepeatReqUd2: {
        // REQ_UD1 uses 0x5A as the C field; each other kind in this group uses 0x5B.
        uint8_t c = requestKind == ReqUd1 ? 0x5A : 0x5B;
        l2.SendShortFrame(c, static_cast<uint8_t>(a));
        requestText = ReqUdText(requestKind == ReqUd1 ? ReqUd1 : ReqUd2, l2.LastCField, spin);
        record = first;
        break;
    }
    case SndUd:
    case RepeatSndUd:
    case KeyWrapSndUd: {
        // The payload is built on the first attempt only, from the optional DIF byte and
        // commandData; KeyWrapSndUd sends sendData exactly as it stands.
        if (first && requestKind != KeyWrapSndUd) {
            NormalizeAllFields();
            sendData.clear();
            if (difCheck_->isChecked()) {
                uint8_t dif = 0;
                ReadHexPair(difEdit_->text().toStdString(), dif);
                sendData.push_back(dif);
            }
            sendData.insert(sendData.end(), commandData.begin(), commandData.end());
        }
        // CI is read again on every attempt; 0 when the field does not parse.
        uint8_t ci = 0x5A;
        if (requestKind != KeyWrapSndUd && !ReadHexPair(ciEdit_->text().toStdString(), ci)) ci = 0;
        l2.SendLongFrame(0x53, static_cast<uint8_t>(a), ci, sendData.data(),
                         static_cast<int>(sendData.size()), 0);
        if (first) {
            if (requestKind == KeyWrapSndUd) {
                requestText = SndUdText(l2.LastCField, spin, "5A", false, "",
                                        HexBytesWithBlanks(sendData.data(), sendData.size()));
            } else {
                requestText = SndUdText(l2.LastCField, spin, ciEdit_->text().toStdString(),
                                        difCheck_->isChecked(), difEdit_->text().toStdString(),
                                        dataEdit_->text().toStdString());
            }
            record = true;
        }
        break;
    }
    case Select:
    case SearchSelect: {
        if (first) {
            NormalizeAllFields();
            // Selection bytes are built once per transaction; retries resend the same sendData.
            std::string bytes = SelectionData(ReadSelectionFields(), PelkaOption.SearchByte);
            sendData.assign(bytes.begin(), bytes.end());
        }
        l2.SendLongFrame(0x53, static_cast<uint8_t>(a), SelectionCI(PelkaOption.SearchByte),
                         sendData.data(), static_cast<int>(sendData.size()), 1);
        if (first) {
            requestText =
                SelectionText(l2.LastCField, spin, ReadSelectionFields(), PelkaOption.SearchByte);
            record = true;
        }
        break;
    }
    case SlaveListen:
    case ListenOnly:
        l2.SendNothing();
        // In slave mode, listening records no request.
        if (mode != ModeSlave) {
            requestText = kListenOnlyText;
            record = first;
        }
        break;
    case RawHex:
        l2.SendHex(sendData.data(), static_cast<int>(sendData.size()));
        if (first) {
            requestText = SendHexText(sendData.data(), sendData.size());
            record = true;
        }
        break;
    default:
        // An unknown kind returns to idle; the loop then stops the engine, or runs the next script
        // step if a script is active.
        phase = PhaseIdle;
        return StepResult::Continue;
    }
    if (record) {
        RequestRecord rr;
        const MBLayer1& l1 = l2.Layer1;
        if (requestKind != SlaveListen && requestKind != ListenOnly) {
            // The count is clamped to the buffer size; for example, a count of -1 stores no bytes.
            int n = std::clamp(l1.SendCount, 0, static_cast<int>(sizeof l1.SendBuffer));
            rr.Bytes.assign(l1.SendBuffer, l1.SendBuffer + n);
        }
        rr.Text = requestText;
        rr.Kind = 0;
        rr.Time = timeText;
        rr.Date = dateText;
        requests.push_back(std::move(rr));
    }
    // Slave mode polls at its own period.
    StartEngineTimer(mode == ModeSlave ? kSlavePollPeriod : kPollPeriod);
    busActivity = 0;
    return StepResult::TimerStarted;
}

MBTelegram& CQuarnDlg::AnswerRecordForAttempt() {
    // Attempt 1, or an empty list after FlushToLog, adds a telegram; retries overwrite the last
    // one.
    if (attempt <= 1 || answers.empty()) answers.push_back(std::make_unique<MBTelegram>());
    return *answers.back();
}

CQuarnDlg::StepResult CQuarnDlg::AnswerStep() {
    const int a = FrameAddress(AddressPosition());
    // Without a protocol, these defaults reach DecideAnswer as nothing received with a time-out.
    int r = kReceiveNothing;
    uint16_t lineErrors = MBL1_ERR_TIMEOUT;
    receivedData = nullptr;
    receivedLength = 0;
    if (protocol_) {
        MBLayer2& l2 = protocol_->Layer2;
        MBLayer1& l1 = l2.Layer1;
        int32_t answered = 0;
        r = l2.ReceiveTelegram(&receivedC, &receivedA, &receivedCI, &receivedData, &receivedLength,
                               &answered);
        if (answered) busActivity = 1;
        // A CPU repeater reports progress with ESC-prefixed messages: keep
        // waiting, with the answer time-out counted afresh.
        if (l1.RepeaterFraming && r == MBL2_RESULT_REPEATER_REPORT && answered &&
            l1.ReceiveBuffer[0] == 0x1B) {
            // Resetting the counts and the send end time restarts the wait; the phase stays
            // PhaseAnswer, so the next tick receives again.
            l1.SendCount = 0;
            l1.ReceiveCount.store(-1, std::memory_order_release);
            l1.SendEndTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
            StartEngineTimer(kArmPeriod);
            return StepResult::TimerStarted;
        }
        // Nothing complete yet: poll again with the phase unchanged.
        if (r == kReceiveNotReady) {
            StartEngineTimer(mode == ModeSlave ? kSlavePollPeriod : kPollPeriod);
            return StepResult::TimerStarted;
        }
        lineErrors = l1.LineErrors;
    }
    // A line error other than a time-out counts as bus activity even when no device answered.
    if (!busActivity && (lineErrors & ~MBL1_ERR_TIMEOUT)) busActivity = 1;
    recordRows_.clear();
    recordModel_->Clear();
    MBTelegram& answer = AnswerRecordForAttempt();
    answer.AnswerNumber = attempt;
    answer.LinkError = static_cast<int16_t>(lineErrors);
    // For frame address 255, the telegram is not interpreted and no answer clip plays.
    if (a != 255)
        answer.InterpretAnswer(r, receivedC, receivedA, receivedCI, receivedData, receivedLength);
    NormalizeAllFields();
    // Set before deciding, so the Failure and Success paths end idle unless a continuation changes
    // the phase.
    phase = PhaseIdle;

    switch (DecideAnswer(r, a, attempt, maxAttempts, breakRequested != 0)) {
    case AnswerOutcome::Retry:
        // A retry runs in the same tick, and the send step increments attempt.
        nextFromSequencer = 0;
        phase = PhaseSend;
        return StepResult::Continue;
    case AnswerOutcome::Failure: {
        char text[MBL1_ERROR_TEXT_SIZE] = {};
        // The status text is built from the layer-1 error bits, and the list line is marked
        // failed.
        MBL1ErrorCodeToASC(lineErrors, text);
        SetStatus(text);
        WriteListLine(answerText, true);
        return AfterListLine(false);
    }
    case AnswerOutcome::Success:
    default: {
        if (a != 255) PlayClip(ClipAnswer);
        std::string line;
        // Fills the status line text and the record rows together from the stored answer.
        FormatAnswer(nullptr, answer, line, recordRows_);
        for (const RecordRow& row : recordRows_) {
            TextTableModel::Row mr;
            mr.cells.assign(row.Cells.begin(), row.Cells.end());
            recordModel_->AppendRow(std::move(mr));
        }
        if (!recordRows_.empty()) {
            // Widened to the filled rows, applied once after the last row.
            const QFontMetrics fm(recordView_->font());
            auto widths = RecordColumnWidths(recordRows_, [&](std::string_view t) {
                return fm.horizontalAdvance(
                    QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())));
            });
            for (int i = 0; i < RecordColumnCount; ++i)
                recordView_->setColumnWidth(i, widths[static_cast<size_t>(i)]);
        }
        SetStatus(line);
        WriteListLine(answerText, false);
        return AfterListLine(true);
    }
    }
}

CQuarnDlg::StepResult CQuarnDlg::AfterListLine(bool success) {
    const int a = FrameAddress(AddressPosition());
    bool moreRecords = false, accessDemand = false;
    // More-records and access-demand flags are read only after a successful answer, and only from
    // the last stored telegram.
    if (success && !answers.empty()) {
        moreRecords = answers.back()->MoreRecordsFollow != 0;
        accessDemand = answers.back()->AccessDemand != 0;
    }
    ContinuationDecision d = DecideContinuation(
        requestKind, success, breakRequested != 0, a, activeScript >= 0, moreRecords, accessDemand,
        PelkaOption.AutoREQUD2onDIF1F != 0, PelkaOption.AutoREQUD1onACD != 0);
    switch (d.next) {
    case Continuation::FollowUp:
        requestKind = d.requestKind;
        // SearchReqUd2 follow-ups pass 0; any other follow-up passes 1.
        NewTransaction(requestKind == SearchReqUd2 ? 0 : 1, false);
        return StepResult::Continue;
    case Continuation::NextScriptStep:
        nextFromSequencer = 1;
        phase = PhaseSend;
        // Before the next step, the records already written to the log file are dropped.
        FlushToLog();
        return StepResult::Continue;
    case Continuation::SearchDecision:
    case Continuation::RepeatDecision:
    case Continuation::Stop:
    default:
        // Search and repeat decisions end the run like a stop.
        nextFromSequencer = 1;
        FlushToLog();
        StopEngine();
        return StepResult::Stopped;
    }
}

void CQuarnDlg::NewTransaction(int nextFromSeq, bool clearStatus) {
    // Each follow-up is a new transaction: attempts start over, and a new line number and time are
    // taken.
    attempt = 0;
    phase = PhaseSend;
    if (clearStatus) SetStatus(std::string());
    ++lineNumber;
    lineNumberText = std::to_string(lineNumber);
    StampTime();
    // Outside scripts the follow-up is sent by the send step directly.
    nextFromSequencer = activeScript >= 0 ? nextFromSeq : 0;
    FlushToLog();
}

void CQuarnDlg::WriteListLine(const std::string& answer, bool failed) {
    // While a log file is set, the transaction goes to the file instead of the list, using the
    // last request and answer.
    if (!logPath.empty()) {
        const ExportOptions opt = LogExportOptions();
        std::string out;
        const RequestRecord* req = requests.empty() ? nullptr : &requests.back();
        MBTelegram* ans = answers.empty() ? nullptr : answers.back().get();
        // ActType 1 selects the export layout; any other value selects the raw layout.
        if (opt.ActType == 1)
            FormatOneTransactionExport(out, lineNumber, req, ans, opt);
        else
            FormatOneTransactionRaw(out, lineNumber, req, ans, opt);
        AppendTextToFile(logPath, out);
        return;
    }
    TextTableModel::Row row;
    row.cells = {LineNumberText(lineNumber), timeText, std::to_string(attempt), requestText,
                 answer};
    row.icon = LineIcon(attempt, answer, failed);
    // InsertRow appends when the index is past the end; for example, a lineNumber of 9 on a 3-row
    // list inserts at row 3.
    lastListLine_ = transModel_->InsertRow(lineNumber - 1, std::move(row));
    // Scrolled once per pass of the event loop: asking the view for a row's
    // position after every insert would re-measure the whole list each time.
    if (!scrollPending_) {
        scrollPending_ = true;
        QTimer::singleShot(0, this, [this] {
            scrollPending_ = false;
            // The list may have been reset before the deferred call runs, so the row is checked
            // again.
            if (lastListLine_ < transModel_->rowCount())
                transView_->scrollTo(transModel_->index(lastListLine_, 0));
        });
    }
}

void CQuarnDlg::FlushToLog() {
    // Without a log file, the records stay for the list and its menus.
    if (logPath.empty()) return;
    requests.clear();
    answers.clear();
}

void CQuarnDlg::AppendListLineForBench(int attemptNumber, const std::string& request,
                                       const std::string& answer) {
    // Each call takes a new line number, so every bench line becomes a new row.
    ++lineNumber;
    StampTime();
    attempt = attemptNumber;
    requestText = request;
    WriteListLine(answer, false);
}
