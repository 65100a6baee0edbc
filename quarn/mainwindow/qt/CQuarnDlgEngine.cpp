// The window's side of the transaction engine: it arms the engine with the
// request fields, ticks it on the one single-shot timer and shows what the
// engine reports. The repeater log-in is ticked on the same timer while it
// holds the line, so the window keeps responding during its pauses.
#include "mainwindow/qt/CQuarnDlg.h"
#include "mainwindow/qt/EngineTicks.h"

#include "base/HexInput.h"
#include "export/qt/ExportActions.h"
#include "pelka/MBLayer7.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "remote/RemoteConnection.h"
#include "widgets/qt/ListModels.h"
#include "widgets/qt/MainWindowParts.h"
#include "widgets/qt/StatusArt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace quarn;

void CQuarnDlg::StartEngineTimer(int ms, bool onLine) {
    engineTimer_.start(ms);
    timerPending_ = true;
    tickOnLine_ = onLine;
}

void CQuarnDlg::KillEngineTimer() {
    engineTimer_.stop();
    timerPending_ = false;
    tickOnLine_ = false;
}

void CQuarnDlg::OnLineJobEnded() {
    line_.TakeWakes();
    if (timerPending_ && tickOnLine_) OnTimer();
}

RequestFields CQuarnDlg::TakeRequestFields() {
    ReadForm();
    RequestFields f = form_.ToRequestFields(PelkaOption.SearchByte);
    f.autoReqUd2OnDif1F = PelkaOption.AutoREQUD2onDIF1F != 0;
    f.autoReqUd1OnAcd = PelkaOption.AutoREQUD1onACD != 0;
    dataEdit_->setText(QString::fromStdString(form_.Data()));
    return f;
}

SearchOptions CQuarnDlg::TakeSearchOptions() const {
    return {PelkaOption.PrimaryAddressSearch != 0, PelkaOption.SecondaryAddressSearch != 0,
            PelkaOption.SearchSlaveListReset != 0};
}

bool CQuarnDlg::RefuseWhileLineHeld() {
    if (!line_.HeldByOther(LineClient::Engine)) return false;
    ShowStatus(line_.RefusalText());
    return true;
}

bool CQuarnDlg::Arm(RequestKind kind) {
    if (startupPending) return false;
    // The engine says itself when the line is someone else's.
    if (!engine_.Arm(kind, TakeRequestFields())) return false;
    StartEngineTimer(kFirstTickPeriod);
    return true;
}

// The search arms the engine itself with its first request and decides
// after every transaction; the window only ticks it.
void CQuarnDlg::StartSlaveSearch() {
    if (engine_.Running() || startupPending || RefuseWhileLineHeld()) return;
    const SearchOptions options = TakeSearchOptions();
    // A search that cannot run leaves the list alone.
    if (!options.primary && !options.secondary) {
        ShowStatus("Slave search is off: the M-Bus options enable neither the primary nor the "
                   "secondary address search");
        return;
    }
    if (options.resetList) ResetSlaveList(true);
    SearchHost* host = this;
    auto runner = std::make_unique<SlaveSearchRunner>(host);
    search_.running = true;
    search_.broken = false;
    search_.finds.Clear();
    if (!runner->Start(engine_, TakeRequestFields(), options)) {
        search_.running = false;
        return;
    }
    searchRunner_ = std::move(runner);
    StartEngineTimer(kFirstTickPeriod);
}

SlaveSearchRunner::Counts CQuarnDlg::SearchTally() const {
    return searchRunner_ ? searchRunner_->Tally() : SlaveSearchRunner::Counts{};
}

void CQuarnDlg::ShowSearchFields(int address, const SelectionFields& pattern) {
    form_.SetAddress(address);
    addressSpin_->setValue(form_.Address());
    WriteSelectionFields(pattern);
    search_.address = address;
    search_.pattern = pattern;
    ShowStatusLine();
}

void CQuarnDlg::OnBreak() {
    if (engine_.RequestBreak()) return; // only skipped to the secondary part
    reqUd2Button_->setEnabled(false);
    if (search_.running) search_.broken = true;
}

void CQuarnDlg::FinishStartup() {
    startupPending = false;
    if (savedPlacement_.Stored()) {
        QRect r(QPoint(savedPlacement_.NormalLeft, savedPlacement_.NormalTop),
                QPoint(savedPlacement_.NormalRight - 1, savedPlacement_.NormalBottom - 1));
        if (r.width() > 100 && r.height() > 100) setGeometry(r);
        if (savedPlacement_.ShowCmd == 3) showMaximized();
    }
    SetTitle();
}

void CQuarnDlg::OnTimer() {
    KillEngineTimer();
    if (startupPending) {
        FinishStartup();
        return;
    }
    if (login_) {
        const int next = login_->Step();
        if (next >= 0) {
            StartEngineTimer(next);
            return;
        }
        const bool logOut = login_->IsLogOut();
        login_.reset();
        if (logOut) FinishRepeaterLogOut();
        return;
    }
    const TransactionEngine::Tick t = engine_.OnTick();
    if (!t.stopped) StartEngineTimer(t.periodMs, t.onLine);
}

// --- what the engine shows ---

void CQuarnDlg::EngineBusy(bool busy) {
    if (busy) {
        EnterBusy();
        return;
    }
    LeaveBusy();
    UpdateComColours();
    if (search_.running) {
        search_.running = false;
        statusEdit_->setText(
            QString::fromStdString(SearchEndText(search_.finds.Count(), search_.broken)));
    }
    emit engineStopped();
}

void CQuarnDlg::ShowAttempt(int attempt) {
    attemptIndicator_->SetAttempt(attempt);
    emit attemptShown(attempt);
}

void CQuarnDlg::ShowStatus(const std::string& text) {
    statusText_ = text;
    ShowStatusLine();
}

void CQuarnDlg::ShowStatusLine() {
    // The list line keeps the bare error text; only the status line explains.
    const std::string answer = statusText_ + FailureHint(statusText_, engine_.Fields().address);
    if (!search_.running) {
        statusEdit_->setText(QString::fromStdString(answer));
        return;
    }
    std::string line = SearchProgressText(search_.address, search_.pattern, search_.finds.Count());
    if (!answer.empty()) line += "  \u2013  " + answer;
    statusEdit_->setText(QString::fromStdString(line));
}

void CQuarnDlg::PlayClip(Clip clip) {
    clip_->Play(clip, quarn::RemoteConnectionSet() >= 0);
}

void CQuarnDlg::ShowRecords(const std::vector<RecordRow>& rows) {
    recordModel_->Clear();
    recordKeys_.clear();
    if (rows.empty()) return;
    const MBTelegram* answer = store_.LastAnswer();
    recordKeys_.reserve(rows.size());
    for (const RecordRow& row : rows)
        recordKeys_.push_back(answer && row.DumpRow == 0 ? RecordKeyOf(*answer, row.Record)
                                                         : std::nullopt);
    for (const RecordRow& row : rows) {
        TextTableModel::Row mr;
        mr.cells.assign(row.Cells.begin(), row.Cells.end());
        recordModel_->AppendRow(std::move(mr));
    }
    // Widened to the filled rows, applied once after the last row.
    const QFontMetrics fm(recordView_->font());
    auto widths = RecordColumnWidths(rows, [&](std::string_view t) {
        return fm.horizontalAdvance(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())));
    });
    for (int i = 0; i < RecordColumnCount; ++i)
        recordView_->setColumnWidth(i, widths[static_cast<size_t>(i)]);
}

void CQuarnDlg::AddListLine(const ListLine& line) {
    TextTableModel::Row row;
    row.cells = {LineNumberText(line.lineNumber), line.time, std::to_string(line.attempt),
                 line.request, line.answer};
    row.icon = line.icon;
    lastListLine_ = transModel_->InsertRow(static_cast<int>(line.lineNumber - 1), std::move(row));
    // Scrolled once per pass of the event loop: asking the view for a row's
    // position after every insert would re-measure the whole list each time.
    if (!scrollPending_) {
        scrollPending_ = true;
        QTimer::singleShot(0, this, [this] {
            scrollPending_ = false;
            if (lastListLine_ < transModel_->rowCount())
                transView_->scrollTo(transModel_->index(lastListLine_, 0));
        });
    }
}

void CQuarnDlg::LineLost(const std::string& reason) {
    (void)reason;
    ShowLineState();
}

void CQuarnDlg::LogFailed(const std::string& path) {
    const std::string reason = store_.LogError();
    statusEdit_->setText(
        QStringLiteral("ERROR: the log file %1 could not be written: %2 (%3 transaction(s) "
                       "kept until it can)")
            .arg(QString::fromStdString(path), QString::fromStdString(reason))
            .arg(store_.UnwrittenTransactions()));
    // Once per log file in a box, so that it is not missed during a long
    // run; afterwards the status line says it for every transaction.
    // The box waits until the engine's step is over; the run goes on.
    if (logErrorShown_) return;
    logErrorShown_ = true;
    QTimer::singleShot(0, this, [this, path, reason] {
        ShowFileError(this, QString::fromStdString(path), reason);
    });
}

void CQuarnDlg::AppendListLineForBench(int attemptNumber, const std::string& request,
                                       const std::string& answer) {
    ListLine line;
    line.lineNumber = transModel_->rowCount() + 1;
    line.time = "12:00:00";
    line.attempt = attemptNumber;
    line.request = request;
    line.answer = answer;
    line.icon = LineIcon(attemptNumber, answer, false);
    AddListLine(line);
}

// --- CPU-repeater log-in ---

void CQuarnDlg::StartRepeaterLogIn() {
    QString password;
    bool ok;
    if (testPasswordSet_) {
        password = testPassword_;
        ok = testPasswordAccept_;
    } else {
        PasswordDlg dlg(this);
        ok = dlg.exec() == QDialog::Accepted;
        password = dlg.Password();
    }
    if (!ok || !line_.Protocol() || login_ || RefuseWhileLineHeld()) return;
    auto login = std::make_unique<RepeaterLogIn>(line_, password.left(14).toStdString(),
                                                 quarn::RemoteConnectionSet() >= 0);
    if (!login->Start()) return;
    login_ = std::move(login);
    StartEngineTimer(kPollPeriod);
}

void CQuarnDlg::StartRepeaterLogOut() {
    auto logOut = RepeaterLogIn::LogOut(line_);
    if (!logOut->Start()) return;
    login_ = std::move(logOut);
    StartEngineTimer(kPollPeriod);
}

void CQuarnDlg::FinishRepeaterLogOut() {
    // A modem call keeps the line it stands on.
    if (quarn::RemoteConnectionSet() < 0) ActivateSelectedComSet();
    if (mode == ProgramMode::Slave) StartSlaveMode();
}
